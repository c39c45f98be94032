// The demonstration catalogue offers a block-read job with its argument table on the ECUs that
// the README lets users try custom jobs on, and the simulation answers the values a custom job
// asks for.
#include "base/appsettings.h"
#include "custom/blockreadjobs.h"
#include "ecu/demodata.h"
#include "ecu/prgtable.h"
#include "ecu/prgutils.h"
#include "jobs/cjob.h"
#include "jobs/crunner.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

// Every test in this class runs against one demonstration catalogue. It is written once into a
// temporary folder, and that folder also stays the working directory for the whole run.
class TestDemoCustomJobs : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QString error;
        // The written catalogue supplies the ECU files, and with them the argument tables that
        // roundTrip reads back. On failure, the reason that DemoData::write reports becomes the
        // failure message.
        QVERIFY2(DemoData::write(m_dir.path(), &error), qPrintable(error));
        // The working directory and the settings file both move into the temporary folder, so the
        // refreshed ECU path has to resolve to its ecu subfolder. Comparing canonical paths keeps
        // symbolic links in the temporary location from failing the check.
        QVERIFY(QDir::setCurrent(m_dir.path()));
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
        QCOMPARE(QDir(PRGUtils::refreshEcuPath()).canonicalPath(),
                 QDir(m_dir.filePath(QStringLiteral("ecu"))).canonicalPath());
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("ecu");
        QTest::addColumn<QString>("job");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QStringList>("results"); // empty: the job's own fixed set
        // Each row names an ECU, the block-read job expected on it, the argument table expected
        // with that job, and result names that the simulated run must return.
        QTest::newRow("STATUS_BLOCK_LESEN")
            << "D73N57C0"
            << "STATUS_BLOCK_LESEN"
            << "SG_FUNKTIONEN" << QStringList{"STAT_4807_WERT", "STAT_4402_WERT"};
        QTest::newRow("STATUS_MESSWERTBLOCK_LESEN")
            << "MSV70"
            << "STATUS_MESSWERTBLOCK_LESEN"
            << "MESSWERTETAB" << QStringList{"STAT_4A01_WERT", "STAT_4A02_WERT"};
        // This row has no expected names, so it relies only on the run's title being known and its
        // result list being non-empty.
        QTest::newRow("MW_SELECT_LESEN_NORM") << "BMS46DS1"
                                              << "MW_SELECT_LESEN_NORM"
                                              << "BETRIEBSWTAB" << QStringList{};
    }

    // The Custom jobs window's road: find the block-read job and its table, start the argument,
    // append two values from the table's argument column, run the job simulated.
    void roundTrip()
    {
        QFETCH(QString, ecu);
        QFETCH(QString, job);
        QFETCH(QString, table);
        QFETCH(QStringList, results);
        // findBlockReadJob returns the job name first and the table name second.
        const StringPair pair = BlockReadJobs().findBlockReadJob(ecu);
        QCOMPARE(pair.first, job);
        QCOMPARE(pair.second, table);

        const auto prgTable = PRGUtils::readTable(PRGUtils::ecuPath(), ecu + QStringLiteral(".prg"), table);
        QVERIFY(prgTable);
        // The table text is tab-separated. Its first line is the header, and at least two data
        // lines must follow because the loop below takes values from rows 1 and 2.
        const QStringList lines = prgTable->content().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(lines.size() >= 3);
        const QStringList header = lines.first().split(QLatin1Char('\t'));

        CJob custom(ecu.toUtf8(), job.toUtf8());
        custom.virtualName = "SET_1";
        // The argument column depends on the job's starting argument, so the argument has to be
        // set before its column name can be asked for.
        custom.argument = BlockReadJobs::initialArgument(job, custom).toUtf8();
        const QString column =
            BlockReadJobs::argumentColumnName(ecu, job, QString::fromUtf8(custom.argument));
        // indexOf gives -1 when the column is absent, which the next check turns into a failure
        // that names the column.
        const int index = int(header.indexOf(column));
        QVERIFY2(index >= 0, qPrintable(column));
        QStringList values;
        for (int row = 1; row <= 2; ++row) {
            // value(index) yields an empty string when a row has fewer cells than the header.
            QString value = lines.at(row).split(QLatin1Char('\t')).value(index);
            // For jobs that take hex addresses, the first two characters are dropped before
            // appending, so 0x1A2B is appended as 1A2B.
            if (BlockReadJobs::isHexAddressArgument(job, value))
                value = value.mid(2);
            values << value;
            BlockReadJobs::appendBlockArgument(custom, value);
        }
        int error = 0;
        // Splitting the built argument back into items, with error left at 0, shows that the
        // appended values survive the job's own parsing.
        const QStringList items =
            BlockReadJobs::splitBlockArguments(job, QString::fromUtf8(custom.argument), error);
        QCOMPARE(error, 0);
        for (const QString &value : std::as_const(values))
            QVERIFY2(items.contains(value), qPrintable(QString::fromUtf8(custom.argument)));

        CRunner runner;
        // A pace of 0 lets the simulated run return without waiting between steps.
        runner.setSimulation(true);
        runner.setSimulationPaceMs(0);
        // The run works on a copy, and its results and title are read from that copy.
        CJob run = custom;
        QCOMPARE(runner.runJob(run), 0);
        QStringList names;
        for (const CJobResult &r : std::as_const(run.results))
            names << QString::fromUtf8(r.name);
        // A title of "Unknown" is taken as the simulation not recognising the job. The message
        // lists whatever result names did come back.
        QVERIFY2(run.title != "Unknown", qPrintable(names.join(' ')));
        for (const QString &name : std::as_const(results))
            QVERIFY2(names.contains(name), qPrintable(names.join(' ')));
        QVERIFY(!names.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDemoCustomJobs)
#include "tst_democustomjobs.moc"
