// Block-read jobs: the table and column of each job's values, how an argument string is split,
// joined, extended and cut, and which job a generated ECU file offers.
#include "base/appsettings.h"
#include "custom/blockreadjobs.h"
#include "ecu/prgutils.h"
#include "ecu/prgwriter.h"
#include "jobs/cjob.h"
#include "testutil.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Builds a job for one ECU and job name with the given raw argument bytes; the tests compare
// argument as bytes.
CJob job(const QByteArray &ecu, const QByteArray &jobName, const QByteArray &argument = {})
{
    CJob j(ecu, jobName);
    j.argument = argument;
    return j;
}

} // namespace

// Runs with a temporary ECU folder that PRGUtils is made to report, so findBlockReadJob reads only
// the .prg files these tests write.
class TestBlockReadJobs : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    QString ecuFolder() const { return m_dir.filePath(QStringLiteral("ecu")); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(ecuFolder()));
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
        // With the EdiabasLib implementation chosen, the EcuPath in the config file written below
        // is expected to become the ECU folder, as the check at the end confirms.
        QVERIFY(AppSettings::instance().setValue("ediabas", "implementation", "ediabaslib"));
        QVERIFY(TestUtil::writeFile(m_dir.filePath(QStringLiteral("app/ediabaslib/EdiabasLib.config")),
                                    "<configuration><appSettings><add key=\"EcuPath\" value=\"" +
                                        ecuFolder().toUtf8() + "\"/></appSettings></configuration>\n"));
        PRGUtils::EcuPathEnvironment env;
        const QString app = m_dir.filePath(QStringLiteral("app"));
        // Points the application directory at the temporary app folder, so the config written
        // above is the one found.
        env.applicationDir = [app] { return app; };
        PRGUtils::setEcuPathEnvironment(env);
        // Fails early if the ECU folder was not picked up, since every findBlockReadJob row
        // depends on it.
        QCOMPARE(QDir(PRGUtils::refreshEcuPath()), QDir(ecuFolder()));
    }

    void tablesAndColumns_data()
    {
        QTest::addColumn<QString>("ecu");
        QTest::addColumn<QString>("jobName");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("separator");

        // MW_SELECT_LESEN_NORM reads BETRIEBSWTAB. The column is ADR only for certain ECU names,
        // matched in any case, and ADR_ALT for all others.
        QTest::newRow("norm, DDE exception any case") << "D50M57A0"
                                                      << "MW_SELECT_LESEN_NORM"
                                                      << ""
                                                      << "BETRIEBSWTAB"
                                                      << "ADR"
                                                      << "";
        QTest::newRow("norm, dde30ds0") << "dde30ds0"
                                        << "MW_SELECT_LESEN_NORM"
                                        << ""
                                        << "BETRIEBSWTAB"
                                        << "ADR"
                                        << "";
        // An ECU name that differs in its last character, or is only the start of a listed name,
        // gets ADR_ALT, so the whole name has to match.
        QTest::newRow("norm, near miss") << "D50M57A2"
                                         << "MW_SELECT_LESEN_NORM"
                                         << ""
                                         << "BETRIEBSWTAB"
                                         << "ADR_ALT"
                                         << "";
        QTest::newRow("norm, prefix of a listed name") << "d50m47"
                                                       << "MW_SELECT_LESEN_NORM"
                                                       << ""
                                                       << "BETRIEBSWTAB"
                                                       << "ADR_ALT"
                                                       << "";
        // NORM2 lists its items with a single space between them.
        QTest::newRow("norm2") << "X"
                               << "MW_SELECT_LESEN_NORM2"
                               << ""
                               << "MESSWERTETAB"
                               << "LABEL"
                               << " ";
        // For STATUS_MESSWERTBLOCK_LESEN the column follows the number before the first semicolon:
        // 3 gives ID, 0 gives ARG and 5 gives LABEL.
        QTest::newRow("status mwb mode 3") << "X"
                                           << "STATUS_MESSWERTBLOCK_LESEN"
                                           << "3"
                                           << "MESSWERTETAB"
                                           << "ID"
                                           << ";";
        QTest::newRow("status mwb mode 0") << "X"
                                           << "STATUS_MESSWERTBLOCK_LESEN"
                                           << "0;X"
                                           << "MESSWERTETAB"
                                           << "ARG"
                                           << ";";
        QTest::newRow("status mwb mode 5") << "X"
                                           << "STATUS_MESSWERTBLOCK_LESEN"
                                           << "5;X"
                                           << "MESSWERTETAB"
                                           << "LABEL"
                                           << ";";
        // Letters give the same column as mode 0. An empty argument, mode 6 and a negative mode
        // give no column at all.
        QTest::newRow("status mwb letters") << "X"
                                            << "STATUS_MESSWERTBLOCK_LESEN"
                                            << "ab;X"
                                            << "MESSWERTETAB"
                                            << "ARG"
                                            << ";";
        QTest::newRow("status mwb empty") << "X"
                                          << "STATUS_MESSWERTBLOCK_LESEN"
                                          << ""
                                          << "MESSWERTETAB"
                                          << ""
                                          << ";";
        QTest::newRow("status mwb mode 6") << "X"
                                           << "STATUS_MESSWERTBLOCK_LESEN"
                                           << "6;X"
                                           << "MESSWERTETAB"
                                           << ""
                                           << ";";
        QTest::newRow("status mwb mode -1") << "X"
                                            << "STATUS_MESSWERTBLOCK_LESEN"
                                            << "-1"
                                            << "MESSWERTETAB"
                                            << ""
                                            << ";";
        // MESSWERTBLOCK_LESEN is the only kind separated by commas.
        QTest::newRow("messwertblock") << "X"
                                       << "MESSWERTBLOCK_LESEN"
                                       << ""
                                       << "MESSWERTETAB"
                                       << "ID"
                                       << ",";
        QTest::newRow("status block") << "X"
                                      << "STATUS_BLOCK_LESEN"
                                      << ""
                                      << "SG_FUNKTIONEN"
                                      << "ID"
                                      << ";";
        // A job outside the block-read kinds gets no table, column or separator, whatever its
        // argument.
        QTest::newRow("other job") << "X"
                                   << "STATUS_LESEN"
                                   << "3"
                                   << ""
                                   << ""
                                   << "";
        // Job names are matched in their exact case, unlike ECU names.
        QTest::newRow("case matters") << "X"
                                      << "status_block_lesen"
                                      << ""
                                      << ""
                                      << ""
                                      << "";
    }

    void tablesAndColumns()
    {
        QFETCH(QString, ecu);
        QFETCH(QString, jobName);
        QFETCH(QString, argument);
        QFETCH(QString, table);
        QFETCH(QString, column);
        QFETCH(QString, separator);
        BlockReadJobs jobs;
        QCOMPARE(jobs.argumentTableName(jobName), table);
        QCOMPARE(jobs.argumentColumnName(ecu, jobName, argument), column);
        // The separator is looked up by kind, so blockReadKind decides which of the separators
        // above a job name gets.
        QCOMPARE(jobs.argumentSeparator(jobs.blockReadKind(jobName)), separator);
    }

    void initialArgument_data()
    {
        QTest::addColumn<QString>("jobName");
        QTest::addColumn<QByteArray>("ecu");
        QTest::addColumn<QString>("expected");
        // STATUS_BLOCK_LESEN starts at mode 0 when the ECU name contains N63, S55 or MEVD anywhere
        // and in any case, as in DME_N63TU and xs55x. Otherwise it starts at mode 3.
        QTest::newRow("block, N63") << "STATUS_BLOCK_LESEN" << QByteArray("DME_N63TU") << "0;JA;ID";
        QTest::newRow("block, s55") << "STATUS_BLOCK_LESEN" << QByteArray("xs55x") << "0;JA;ID";
        QTest::newRow("block, MEVD") << "STATUS_BLOCK_LESEN" << QByteArray("MEVD172") << "0;JA;ID";
        QTest::newRow("block, other") << "STATUS_BLOCK_LESEN" << QByteArray("D73N57A0") << "3;JA;ID";
        // Only the two status kinds get a starting argument; the rest start empty.
        QTest::newRow("status mwb") << "STATUS_MESSWERTBLOCK_LESEN" << QByteArray("X") << "3";
        QTest::newRow("norm") << "MW_SELECT_LESEN_NORM" << QByteArray("N63") << "";
        QTest::newRow("norm2") << "MW_SELECT_LESEN_NORM2" << QByteArray("X") << "";
        QTest::newRow("messwertblock") << "MESSWERTBLOCK_LESEN" << QByteArray("X") << "";
        QTest::newRow("other") << "STATUS_LESEN" << QByteArray("N63") << "";
    }

    void initialArgument()
    {
        QFETCH(QString, jobName);
        QFETCH(QByteArray, ecu);
        QFETCH(QString, expected);
        // The job name is passed as a string besides the job itself, so both are built from the
        // same name.
        QCOMPARE(BlockReadJobs().initialArgument(jobName, job(ecu, jobName.toUtf8())), expected);
    }

    void hexAddress_data()
    {
        QTest::addColumn<QString>("jobName");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("expected");
        // Only NORM arguments are taken as hex addresses, and only with a lowercase 0x prefix.
        QTest::newRow("0x") << "MW_SELECT_LESEN_NORM"
                            << "0x0A1B" << true;
        QTest::newRow("0X") << "MW_SELECT_LESEN_NORM"
                            << "0X0A1B" << false;
        QTest::newRow("plain") << "MW_SELECT_LESEN_NORM"
                               << "0A1B" << false;
        QTest::newRow("other job") << "STATUS_BLOCK_LESEN"
                                   << "0x0A1B" << false;
        QTest::newRow("norm2") << "MW_SELECT_LESEN_NORM2"
                               << "0x0A1B" << false;
    }

    void hexAddress()
    {
        QFETCH(QString, jobName);
        QFETCH(QString, value);
        QFETCH(bool, expected);
        QCOMPARE(BlockReadJobs().isHexAddressArgument(jobName, value), expected);
    }

    void split_data()
    {
        QTest::addColumn<QString>("jobName");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<int>("error");
        // NORM arguments are cut into four-character items. Eight characters give two items; seven
        // raise the error flag and give no items; an empty argument gives no items and no error.
        QTest::newRow("norm, eight") << "MW_SELECT_LESEN_NORM"
                                     << "0A1B0C2D" << QStringList{"0A1B", "0C2D"} << 0;
        QTest::newRow("norm, seven") << "MW_SELECT_LESEN_NORM"
                                     << "0A1B0C2" << QStringList() << 1;
        QTest::newRow("norm, empty") << "MW_SELECT_LESEN_NORM"
                                     << "" << QStringList() << 0;
        // Semicolon lists keep empty parts, including a trailing one, and an empty argument yields
        // one empty item rather than none.
        QTest::newRow("block, empty middle")
            << "STATUS_BLOCK_LESEN"
            << "3;JA;ID;A;;B" << QStringList{"3", "JA", "ID", "A", "", "B"} << 0;
        QTest::newRow("block, trailing") << "STATUS_BLOCK_LESEN"
                                         << "3;JA;ID;" << QStringList{"3", "JA", "ID", ""} << 0;
        QTest::newRow("block, empty") << "STATUS_BLOCK_LESEN"
                                      << "" << QStringList{""} << 0;
        QTest::newRow("norm2") << "MW_SELECT_LESEN_NORM2"
                               << "A B" << QStringList{"A", "B"} << 0;
        // MESSWERTBLOCK_LESEN splits only on commas, so 2;3 stays one item.
        QTest::newRow("messwertblock") << "MESSWERTBLOCK_LESEN"
                                       << "1,2;3" << QStringList{"1", "2;3"} << 0;
        // Splitting a job of another kind fails with the flag set.
        QTest::newRow("other job") << "STATUS_LESEN"
                                   << "A;B" << QStringList() << 1;
    }

    void split()
    {
        QFETCH(QString, jobName);
        QFETCH(QString, argument);
        QFETCH(QStringList, items);
        QFETCH(int, error);
        int flag = 0;
        QCOMPARE(BlockReadJobs().splitBlockArguments(jobName, argument, flag), items);
        QCOMPARE(flag, error);
        // The flag is only ever raised.
        flag = 7;
        BlockReadJobs().splitBlockArguments(jobName, argument, flag);
        QCOMPARE(flag, error ? 1 : 7);
    }

    void editArgument_data()
    {
        QTest::addColumn<QByteArray>("jobName");
        QTest::addColumn<QByteArray>("argument");
        QTest::addColumn<QString>("operation"); // "+value", "-value" or "=a|b|c" (join)
        QTest::addColumn<QByteArray>("expected");
        // Appending inserts the kind's separator, none for NORM, and no separator at all when the
        // argument was empty.
        QTest::newRow("append status mwb")
            << QByteArray("STATUS_MESSWERTBLOCK_LESEN") << QByteArray("3") << "+X" << QByteArray("3;X");
        QTest::newRow("append norm") << QByteArray("MW_SELECT_LESEN_NORM") << QByteArray("0A1B") << "+0C2D"
                                     << QByteArray("0A1B0C2D");
        QTest::newRow("append norm to empty")
            << QByteArray("MW_SELECT_LESEN_NORM") << QByteArray() << "+0C2D" << QByteArray("0C2D");
        QTest::newRow("append norm2 to empty")
            << QByteArray("MW_SELECT_LESEN_NORM2") << QByteArray() << "+A" << QByteArray("A");
        QTest::newRow("append norm2")
            << QByteArray("MW_SELECT_LESEN_NORM2") << QByteArray("A") << "+B" << QByteArray("A B");
        QTest::newRow("append messwertblock to empty")
            << QByteArray("MESSWERTBLOCK_LESEN") << QByteArray() << "+7" << QByteArray("7");
        // Non-ASCII values end up in the argument as UTF-8.
        QTest::newRow("append status block")
            << QByteArray("STATUS_BLOCK_LESEN") << QByteArray("0;JA;ID") << "+Ö" << QByteArray("0;JA;ID;Ö");
        // Other kinds leave the argument untouched on append, remove and join.
        QTest::newRow("append other job")
            << QByteArray("STATUS_LESEN") << QByteArray("A") << "+B" << QByteArray("A");
        // Removing drops every item equal to the value and rejoins the rest. An absent value
        // changes nothing, and removing the only item leaves an empty argument.
        QTest::newRow("remove every copy")
            << QByteArray("STATUS_MESSWERTBLOCK_LESEN") << QByteArray("3;A;B;A") << "-A" << QByteArray("3;B");
        QTest::newRow("remove only norm item")
            << QByteArray("MW_SELECT_LESEN_NORM") << QByteArray("0A1B") << "-0A1B" << QByteArray();
        QTest::newRow("remove absent")
            << QByteArray("STATUS_BLOCK_LESEN") << QByteArray("3;JA;ID;A") << "-B" << QByteArray("3;JA;ID;A");
        QTest::newRow("remove other job")
            << QByteArray("STATUS_LESEN") << QByteArray("A;B") << "-A" << QByteArray("A;B");
        // Joining replaces the argument outright: the old x is gone, and no items give an empty
        // argument.
        QTest::newRow("join none") << QByteArray("STATUS_BLOCK_LESEN") << QByteArray("x") << "="
                                   << QByteArray();
        QTest::newRow("join one") << QByteArray("STATUS_BLOCK_LESEN") << QByteArray("x") << "=A"
                                  << QByteArray("A");
        QTest::newRow("join three") << QByteArray("MESSWERTBLOCK_LESEN") << QByteArray() << "=A|B|C"
                                    << QByteArray("A,B,C");
        // NORM items are joined without a separator, the reverse of the four-character split.
        QTest::newRow("join norm") << QByteArray("MW_SELECT_LESEN_NORM") << QByteArray() << "=0A1B|0C2D"
                                   << QByteArray("0A1B0C2D");
        QTest::newRow("join other job")
            << QByteArray("STATUS_LESEN") << QByteArray("raw") << "=A|B" << QByteArray("raw");
    }

    void editArgument()
    {
        QFETCH(QByteArray, jobName);
        QFETCH(QByteArray, argument);
        QFETCH(QString, operation);
        QFETCH(QByteArray, expected);
        CJob j = job("DME", jobName, argument);
        const QString value = operation.mid(1);
        BlockReadJobs jobs;
        if (operation.startsWith(QLatin1Char('+'))) {
            jobs.appendBlockArgument(j, value);
        } else if (operation.startsWith(QLatin1Char('-'))) {
            jobs.removeBlockArgument(j, value);
        } else {
            // Splitting an empty string would give one empty item, so the join none row builds an
            // empty list explicitly.
            const QStringList items = value.isEmpty() ? QStringList() : value.split(QLatin1Char('|'));
            // The returned text is written back as UTF-8 before the comparison.
            j.argument = jobs.joinBlockArguments(j, items).toUtf8();
        }
        QCOMPARE(j.argument, expected);
    }

    void findBlockReadJob_data()
    {
        QTest::addColumn<QList<QByteArray>>("jobNames");
        QTest::addColumn<QList<QByteArray>>("tables");
        QTest::addColumn<QString>("ecu");
        QTest::addColumn<QString>("job");
        QTest::addColumn<QString>("table");

        using L = QList<QByteArray>;
        // Each row writes one .prg file with the listed jobs and tables. Every row uses its own
        // ECU name, so files left by earlier rows in the shared folder do not matter.
        const L all = {"MW_SELECT_LESEN_NORM", "STATUS_MESSWERTBLOCK_LESEN", "STATUS_BLOCK_LESEN"};
        const L allTables = {"BETRIEBSWTAB", "MESSWERTETAB", "SG_FUNKTIONEN"};
        // With all three jobs present, STATUS_BLOCK_LESEN is chosen. Without it,
        // STATUS_MESSWERTBLOCK_LESEN is chosen, then MW_SELECT_LESEN_NORM, each with its table.
        QTest::newRow("status block first") << all << allTables << "E1"
                                            << "STATUS_BLOCK_LESEN"
                                            << "SG_FUNKTIONEN";
        QTest::newRow("then status mwb")
            << L{"MW_SELECT_LESEN_NORM", "STATUS_MESSWERTBLOCK_LESEN"} << allTables << "E2"
            << "STATUS_MESSWERTBLOCK_LESEN"
            << "MESSWERTETAB";
        QTest::newRow("then norm") << L{"IDENT", "MW_SELECT_LESEN_NORM"} << allTables << "E3"
                                   << "MW_SELECT_LESEN_NORM"
                                   << "BETRIEBSWTAB";
        // When the preferred job's table is missing the result is empty; the search does not go on
        // to a later job whose table exists.
        QTest::newRow("first job without its table") << all << L{"BETRIEBSWTAB", "MESSWERTETAB"} << "E4"
                                                     << ""
                                                     << "";
        // NORM2 and MESSWERTBLOCK_LESEN are never offered, and job names in another case are not
        // recognised.
        QTest::newRow("norm2 and messwertblock are not found")
            << L{"MW_SELECT_LESEN_NORM2", "MESSWERTBLOCK_LESEN"} << allTables << "E5"
            << ""
            << "";
        QTest::newRow("name in another case") << L{"status_block_lesen"} << allTables << "E6"
                                              << ""
                                              << "";
        // An ECU name that already ends in .prg finds nothing, even though its file exists.
        QTest::newRow("name ending .prg") << all << allTables << "E7.prg"
                                          << ""
                                          << "";
        QTest::newRow("missing file") << all << allTables << "NOT_THERE"
                                      << ""
                                      << "";
    }

    void findBlockReadJob()
    {
        QFETCH(QList<QByteArray>, jobNames);
        QFETCH(QList<QByteArray>, tables);
        QFETCH(QString, ecu);
        QFETCH(QString, job);
        QFETCH(QString, table);

        PrgWriter prg;
        for (const QByteArray &name : jobNames)
            prg.addJob(name);
        for (const QByteArray &name : tables)
            prg.addTable(name, {{"ID", "NAME"}, {"0x01", "A"}});
        QString file = ecu;
        // Adds the extension unless the name already has it, so E7.prg is written as is.
        if (!file.endsWith(QLatin1String(".prg")))
            file += QStringLiteral(".prg");
        // No file is written for NOT_THERE, so its lookup has nothing to read.
        if (ecu != QLatin1String("NOT_THERE"))
            QVERIFY(prg.write(QDir(ecuFolder()).filePath(file)));

        // The pair holds the job name first and its table second; both are empty when nothing is
        // offered.
        const StringPair found = BlockReadJobs().findBlockReadJob(ecu);
        QCOMPARE(found.first, job);
        QCOMPARE(found.second, table);
    }
};

QTEST_GUILESS_MAIN(TestBlockReadJobs)
#include "tst_blockreadjobs.moc"
