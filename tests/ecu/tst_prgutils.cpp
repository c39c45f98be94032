/*
 * Writes ECU files with PrgWriter into a temporary folder and reads them back through PRGUtils and
 * PrgReader: tables, the job directory, the info text and the job descriptions parsed from it.
 * initTestCase writes TESTECU.prg from standardFixture into m_dir, and later tests add more files
 * to the same folder. Damaged copies of the fixture must fail section by section, with empty
 * results and no crash. Names that point outside m_dir must give nothing, even when the file they
 * name exists.
 */
#include "ecu/prgreader.h"
#include "ecu/prgutils.h"
#include "ecu/prgwriter.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Row = PrgWriter::Row;

namespace {
// A 1500-byte cell; the "over-long cell" row expects it back whole.
const QByteArray kLongCell(1500, 'L');
// A 64-character job name that jobsRoundTrip expects back whole from listJobs.
const QByteArray kName64(64, 'N');

// Two described jobs; STATUS_LESEN has two ARGCOMMENT lines, which readJobDescriptions joins with
// a newline.
const QByteArray kInfo = "ECU:Test control unit\n"
                         "ORIGIN:Korvu fixture\n"
                         "JOBNAME:IDENT\n"
                         "JOBCOMMENT:Identification\n"
                         "RESULT:ID_NR\n"
                         "RESULTTYPE:string\n"
                         "RESULTCOMMENT:part number\n"
                         "JOBNAME:STATUS_LESEN\n"
                         "ARG:KANAL\n"
                         "ARGTYPE:int\n"
                         "ARGCOMMENT:channel\n"
                         "ARGCOMMENT:0..7\n";

// The second job gets a 10-byte code blob and a name padded with spaces and a tab. IDENT gets the
// default 4-byte blob, as jobsRoundTrip's offsets show.
PrgWriter standardFixture()
{
    PrgWriter w;
    w.addTable("FORTTEXTE",
               {{"ORT", "TEXT"}, {"0x0001", "Drosselklappe \xFC\xF7"}, {"0x0002", ""}, {"", "mid"}});
    w.addTable("LEER", {{"A", "B", "C"}});
    w.addTable("LANG", {{"K", "V"}, {"x", kLongCell}, {"y", "z"}});
    w.addJob("IDENT");
    w.addJob("  STATUS_LESEN \t", QByteArray(10, 'c'));
    w.addJob(kName64);
    w.setInfoText(kInfo);
    return w;
}

// Table, job and info results of one file, for checks that a damaged file gives nothing.
struct Outcome
{
    QStringList tables;
    // Whether FORTTEXTE could be read.
    bool firstTable = false;
    QStringList jobs;
    QString info;
};

// Each PRGUtils call opens the file on its own, so damage in one section doesn't hide the results
// of the others.
Outcome readAll(const QString &dir, const QString &file)
{
    Outcome o;
    o.tables = PRGUtils::listTables(dir, file);
    o.firstTable = PRGUtils::readTable(dir, file, QStringLiteral("FORTTEXTE")) != nullptr;
    o.jobs = PRGUtils::listJobs(dir, file);
    o.info = PRGUtils::readDescription(dir, file);
    return o;
}
} // namespace

class TestPrgUtils : public QObject
{
    Q_OBJECT
    QTemporaryDir m_tmp;
    // The ecu subfolder of m_tmp, so files written to m_tmp itself, such as OUTSIDE.prg, lie
    // outside it.
    QString m_dir;

private slots:
    void initTestCase()
    {
        m_dir = m_tmp.filePath(QStringLiteral("ecu"));
        // write has to create the missing ecu folder for this to pass.
        QVERIFY(standardFixture().write(m_dir + QStringLiteral("/TESTECU.prg")));
    }

    // Content is tab-separated, with a header line and "\n" after every line. rows doesn't count
    // the header, so FORTTEXTE's four lines give 3 rows and LEER's header alone gives 0.
    void tablesRoundTrip_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("columns");
        QTest::newRow("empty cells") << "FORTTEXTE"
                                     << QByteArray("ORT\tTEXT\n0x0001\tDrosselklappe \xFC\xF7\n"
                                                   "0x0002\t\n\tmid\n")
                                     << 3 << 2;
        QTest::newRow("zero rows") << "LEER" << QByteArray("A\tB\tC\n") << 0 << 3;
        QTest::newRow("over-long cell") << "LANG"
                                        << "K\tV\nx\t" + kLongCell + "\ny\tz\n"
                                        << 2 << 2;
    }
    void tablesRoundTrip()
    {
        QFETCH(QString, table);
        QFETCH(QByteArray, content);
        QFETCH(int, rows);
        QFETCH(int, columns);
        const auto t = PRGUtils::readTable(m_dir, QStringLiteral("TESTECU.prg"), table);
        QVERIFY(t);
        // Compared as Latin-1, so every non-ASCII byte maps to one character.
        QCOMPARE(t->content(), QString::fromLatin1(content));
        QCOMPARE(t->rows, rows);
        QCOMPARE(t->columns, columns);
        QCOMPARE(t->name(), table);
        QCOMPARE(t->prgFile(), QStringLiteral("TESTECU.prg"));
    }

    // A job directory larger than one read and cells running across the reader's 64 KiB reads.
    void largeFile()
    {
        PrgWriter w;
        QStringList names;
        for (int j = 0; j < 300; ++j) {
            names << QStringLiteral("JOB_%1").arg(j);
            w.addJob(names.last().toLatin1());
        }
        QList<Row> rows{{"A", "B", "C"}};
        QByteArray expected = "A\tB\tC\n";
        for (int r = 0; r < 40; ++r) {
            // Rows 3, 10, 17, 24, 31 and 38 get a cell of 40000+r bytes, 240123 bytes together.
            // The rest get r bytes, so row 0 has an empty middle cell.
            const QByteArray big(r % 7 == 3 ? 40000 + r : r, char('a' + r % 26));
            rows.append({QByteArray::number(r), big, "\xE4"});
            expected += QByteArray::number(r) + '\t' + big + "\t\xE4\n";
        }
        w.addTable("GROSS", rows);
        QVERIFY(w.write(m_dir + QStringLiteral("/BIG.prg")));
        QCOMPARE(PRGUtils::listJobs(m_dir, QStringLiteral("BIG.prg")), names);
        QCOMPARE(PRGUtils::listJobEntries(m_dir, QStringLiteral("BIG.prg")).size(), 300);
        const auto t = PRGUtils::readTable(m_dir, QStringLiteral("BIG.prg"), QStringLiteral("GROSS"));
        QVERIFY(t);
        // Makes sure the table really spans more than three 64 KiB reads, 196608 bytes.
        QVERIFY(expected.size() > 3 * 65536);
        QCOMPARE(t->content(), QString::fromLatin1(expected));
    }

    void tableDirectory()
    {
        const QString file = QStringLiteral("TESTECU.prg");
        // Tables come back in the order they were added.
        QCOMPARE(PRGUtils::listTables(m_dir, file), QStringList({"FORTTEXTE", "LEER", "LANG"}));
        QVERIFY(!PRGUtils::readTable(m_dir, file, QStringLiteral("forttexte"))); // case-sensitive
        // An empty table name matches nothing.
        QVERIFY(!PRGUtils::readTable(m_dir, file, QString()));
        QVERIFY(!PRGUtils::readTable(m_dir, file, QStringLiteral("NONE")));
    }

    void jobsRoundTrip()
    {
        const QString file = QStringLiteral("TESTECU.prg");
        const QString padded = QStringLiteral("  STATUS_LESEN \t");
        QCOMPARE(PRGUtils::listJobs(m_dir, file),
                 QStringList({"IDENT", padded, QString::fromLatin1(kName64)}));
        const QList<PrgJobEntry> entries = PRGUtils::listJobEntries(m_dir, file);
        QCOMPARE(entries.size(), 3);
        // listJobEntries trims the name that listJobs returns as stored.
        QCOMPARE(entries.at(1).name, QStringLiteral("STATUS_LESEN"));
        // Code blobs follow the header in job order: 4 bytes, 10 bytes, ...
        QCOMPARE(entries.at(0).offset, PrgWriter::kHeaderSize);
        QCOMPARE(entries.at(1).offset, PrgWriter::kHeaderSize + 4);
        QCOMPARE(entries.at(2).offset, PrgWriter::kHeaderSize + 14);
    }

    // The ECU name may omit ".prg", and both name and extension match the file on disk whatever
    // their case.
    void infoText_data()
    {
        QTest::addColumn<QString>("ecuName");
        QTest::newRow("without extension") << "TESTECU";
        QTest::newRow("extension in other case") << "TESTECU.PRG";
        QTest::newRow("name in other case") << "testecu";
    }
    void infoText()
    {
        QFETCH(QString, ecuName);
        QCOMPARE(PRGUtils::readDescription(m_dir, ecuName), QString::fromLatin1(kInfo));
        // readEcuDescription returns only the first info line, with its "\n".
        QCOMPARE(PRGUtils::readEcuDescription(m_dir, ecuName), QStringLiteral("ECU:Test control unit\n"));
    }

    void fileNameIgnoringCase()
    {
        // The file on disk is TESTECU.prg; the file system here is case-sensitive.
        QVERIFY(!QFile::exists(m_dir + QStringLiteral("/testecu.prg")));
        // A case-insensitive match returns the absolute path of the real file name; an exact match
        // gives m_dir joined with the name.
        QCOMPARE(PRGUtils::prgFilePath(m_dir, QStringLiteral("testecu")),
                 QDir(m_dir).absoluteFilePath(QStringLiteral("TESTECU.prg")));
        QCOMPARE(PRGUtils::prgFilePath(m_dir, QStringLiteral("TESTECU")),
                 m_dir + QStringLiteral("/TESTECU.prg"));
        QCOMPARE(PRGUtils::prgFilePath(m_dir, QStringLiteral("TESTECU.prg")),
                 m_dir + QStringLiteral("/TESTECU.prg"));
        // No such file, or no folder, gives an empty path.
        QVERIFY(PRGUtils::prgFilePath(m_dir, QStringLiteral("OTHER")).isEmpty());
        QVERIFY(PRGUtils::prgFilePath(QString(), QStringLiteral("TESTECU")).isEmpty());
        QCOMPARE(PRGUtils::listJobs(m_dir, QStringLiteral("testecu.PRG")).size(), 3);
    }

    void jobDescriptionsFromFile()
    {
        const auto jobs = PRGUtils::readJobDescriptions(m_dir, QStringLiteral("TESTECU.prg"));
        QCOMPARE(jobs.size(), 2);
        const PrgJobDescription ident = jobs.value(QStringLiteral("IDENT"));
        QCOMPARE(ident.comments, QStringList({"Identification"}));
        QCOMPARE(ident.results.size(), 1);
        QCOMPARE(ident.results.at(0).name, QStringLiteral("ID_NR"));
        QCOMPARE(ident.results.at(0).type, QStringLiteral("string"));
        QCOMPARE(ident.results.at(0).comment, QStringLiteral("part number"));
        const PrgJobDescription status = jobs.value(QStringLiteral("STATUS_LESEN"));
        QCOMPARE(status.args.size(), 1);
        QCOMPARE(status.args.at(0).type, QStringLiteral("int"));
        QCOMPARE(status.args.at(0).comment, QStringLiteral("channel\n0..7"));
    }

    // Each row: info text; the job looked at; its comments; its args and results as
    // "name|type|comment" strings.
    void jobDescriptionParsing_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("job");
        QTest::addColumn<QStringList>("comments");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("results");
        // Once RESULT:R follows ARG:A, a later ARGTYPE no longer reaches A, while RESULTTYPE does
        // reach R.
        QTest::newRow("argtype after result is ignored")
            << QByteArray("JOBNAME:J\nARG:A\nRESULT:R\nARGTYPE:int\nRESULTTYPE:real\n") << "J"
            << QStringList() << QStringList({"A||"}) << QStringList({"R|real|"});
        // A repeated JOBNAME:J drops J's earlier comment and arg.
        QTest::newRow("second jobname starts afresh")
            << QByteArray("JOBNAME:J\nJOBCOMMENT:old\nARG:A\nJOBNAME:K\nJOBNAME:J\nJOBCOMMENT:new\n") << "J"
            << QStringList({"new"}) << QStringList() << QStringList();
        QTest::newRow("argcomment lines joined")
            << QByteArray("JOBNAME:J\nARG:A\nARGCOMMENT:a\nARGCOMMENT:b\n") << "J" << QStringList()
            << QStringList({"A||a\nb"}) << QStringList();
        // An empty first ARGCOMMENT is replaced, not joined, so the comment is "b" rather than
        // "\nb".
        QTest::newRow("empty first argcomment is replaced")
            << QByteArray("JOBNAME:J\nARG:A\nARGCOMMENT:\nARGCOMMENT:b\n") << "J" << QStringList()
            << QStringList({"A||b"}) << QStringList();
        // Lines before the first JOBNAME and unknown keys are dropped. Surrounding spaces and the
        // "\r" are trimmed before the key is matched, and blank lines don't detach RESULTCOMMENT
        // from R.
        QTest::newRow("lines before any job and unknown lines")
            << QByteArray("ARG:X\nJOBCOMMENT:lost\nRESULTTYPE:int\nJOBNAME:J\nFOO:bar\n  RESULT:R  "
                          "\r\n\n\nRESULTCOMMENT:c\n")
            << "J" << QStringList() << QStringList() << QStringList({"R||c"});
        QTest::newRow("prefixes are case-sensitive") << QByteArray("JOBNAME:J\narg:A\nResult:R\n") << "J"
                                                     << QStringList() << QStringList() << QStringList();
    }
    void jobDescriptionParsing()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, job);
        QFETCH(QStringList, comments);
        QFETCH(QStringList, args);
        QFETCH(QStringList, results);
        const auto jobs = PrgReader::parseJobDescriptions(text);
        QVERIFY(jobs.contains(job));
        const PrgJobDescription d = jobs.value(job);
        // Joins name, type and comment with '|', so an empty type or comment shows as adjacent
        // bars, as in "A||".
        const auto flat = [](const QList<PrgJobField> &fields) {
            QStringList out;
            for (const PrgJobField &f : fields)
                out << f.name + QLatin1Char('|') + f.type + QLatin1Char('|') + f.comment;
            return out;
        };
        QCOMPARE(d.name, job);
        QCOMPARE(d.comments, comments);
        QCOMPARE(flat(d.args), args);
        QCOMPARE(flat(d.results), results);
    }

    void noInfoBlock()
    {
        PrgWriter w;
        w.addJob("IDENT");
        QVERIFY(w.write(m_dir + QStringLiteral("/NOINFO.prg")));
        // With no info text the writer stores -1 in the info word. The readers treat that as no
        // info, while the job list still reads.
        QCOMPARE(PrgWriter::readPlainWord(w.build(), PrgWriter::kInfoWord), -1);
        QVERIFY(PRGUtils::readDescription(m_dir, QStringLiteral("NOINFO")).isEmpty());
        QVERIFY(PRGUtils::readEcuDescription(m_dir, QStringLiteral("NOINFO")).isEmpty());
        QVERIFY(PRGUtils::readJobDescriptions(m_dir, QStringLiteral("NOINFO.prg")).isEmpty());
        QCOMPARE(PRGUtils::listJobs(m_dir, QStringLiteral("NOINFO.prg")), QStringList({"IDENT"}));
    }

    void firstLineWithoutLf()
    {
        PrgWriter w;
        // No line feed at all: the first line runs to the end of the info block.
        w.setInfoText("ECU:one line only");
        QVERIFY(w.write(m_dir + QStringLiteral("/ONELINE.prg")));
        // The info block ends the fixture file: the rest of the file is the text itself.
        QCOMPARE(PRGUtils::readEcuDescription(m_dir, QStringLiteral("ONELINE")),
                 QStringLiteral("ECU:one line only"));
    }

    // A damaged file gives empty results: no crash, no read outside the file.
    void damagedFile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("tablesOk");
        QTest::addColumn<bool>("tableOk");
        QTest::addColumn<bool>("jobsOk");
        QTest::addColumn<bool>("infoOk");

        // Offsets for the damage are read from an intact build of the same fixture.
        const QByteArray good = standardFixture().build();
        const qint32 tableDir = PrgWriter::readPlainWord(good, PrgWriter::kTableDirWord);
        const qint32 jobDir = PrgWriter::readPlainWord(good, PrgWriter::kJobDirWord);
        const qint32 info = PrgWriter::readPlainWord(good, PrgWriter::kInfoWord);
        // plain stores the word as it is, while coded stores it through putXorWord.
        const auto plain = [&](int pos, qint32 v) {
            QByteArray b = good;
            PrgWriter::putPlainWord(b, pos, v);
            return b;
        };
        const auto coded = [&](int pos, qint32 v) {
            QByteArray b = good;
            PrgWriter::putXorWord(b, pos, v);
            return b;
        };
        // The table directory starts with its count word at tableDir, and the first entry follows
        // 4 bytes later. Its cell offset is at +64, its column count at +72 and its row count at
        // +76, as the row names show.
        const int firstEntry = tableDir + 4;

        // Columns: tables listed, FORTTEXTE read, jobs listed, info read. Damage in one section
        // must fail only that section.
        QTest::newRow("intact") << good << true << true << true << true;
        QTest::newRow("shorter than header") << good.left(100) << false << false << false << false;
        QTest::newRow("empty file") << QByteArray() << false << false << false << false;
        // A coded table count that can't fit the file empties the table list but leaves jobs and
        // info readable.
        QTest::newRow("table count huge") << coded(tableDir, 0x7fffffff) << false << false << true << true;
        QTest::newRow("table count negative") << coded(tableDir, -5) << false << false << true << true;
        // Points the table directory 2 bytes before the end, too short for its count word.
        QTest::newRow("table directory past end")
            << plain(PrgWriter::kTableDirWord, good.size() - 2) << false << false << true << true;
        QTest::newRow("cell offset negative") << coded(firstEntry + 64, -1) << true << false << true << true;
        QTest::newRow("cell offset past end")
            << coded(firstEntry + 64, good.size()) << true << false << true << true;
        QTest::newRow("row count huge")
            << coded(firstEntry + 76, 0x7fffffff) << true << false << true << true;
        QTest::newRow("column count zero") << coded(firstEntry + 72, 0) << true << false << true << true;
        QTest::newRow("column count huge")
            << coded(firstEntry + 72, 0x40000000) << true << false << true << true;
        // The job count is written plain, unlike the coded table count; both a huge and a negative
        // count empty the job list.
        QTest::newRow("job count huge") << plain(jobDir, 0x7fffffff) << true << true << false << true;
        QTest::newRow("job count negative") << plain(jobDir, -1) << true << true << false << true;
        QTest::newRow("job directory negative")
            << plain(PrgWriter::kJobDirWord, -8) << true << true << false << true;
        // The first job's code offset, 64 bytes into the entry after the count word, is pushed
        // past the end.
        QTest::newRow("job code offset past end")
            << coded(jobDir + 4 + 64, 1 << 30) << true << true << false << true;
        QTest::newRow("info offset past end")
            << plain(PrgWriter::kInfoWord, 1 << 30) << true << true << true << false;
        // -1 means no info block, as noInfoBlock shows; -2 must not be read as an offset.
        QTest::newRow("info offset -2") << plain(PrgWriter::kInfoWord, -2) << true << true << true << false;
        // The word at info is the text length.
        QTest::newRow("info length past end") << plain(info, good.size()) << true << true << true << false;
        QTest::newRow("info length negative") << plain(info, -1) << true << true << true << false;
        // The info text ends the file, so dropping the last 5 bytes cuts it, and then none of it
        // is returned.
        QTest::newRow("cut inside the info text")
            << good.left(good.size() - 5) << true << true << true << false;
    }
    void damagedFile()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, tablesOk);
        QFETCH(bool, tableOk);
        QFETCH(bool, jobsOk);
        QFETCH(bool, infoOk);
        const QString file = QStringLiteral("DAMAGED.prg");
        QVERIFY(TestUtil::writeFile(m_dir + QLatin1Char('/') + file, bytes));
        const Outcome o = readAll(m_dir, file);
        QCOMPARE(!o.tables.isEmpty(), tablesOk);
        QCOMPARE(o.firstTable, tableOk);
        QCOMPARE(!o.jobs.isEmpty(), jobsOk);
        QCOMPARE(!o.info.isEmpty(), infoOk);
        QCOMPARE(!PRGUtils::readJobDescriptions(m_dir, file).isEmpty(), infoOk);
        QCOMPARE(!PRGUtils::readEcuDescription(m_dir, file).isEmpty(), infoOk);
        // Where listing works, all three tables and all three jobs must still be there.
        if (tablesOk)
            QCOMPARE(o.tables.size(), 3);
        if (jobsOk)
            QCOMPARE(o.jobs.size(), 3);
    }

    // Names from scripts and remote clients never leave the ECU folder.
    void unsafeNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent") << "../OUTSIDE.prg";
        QTest::newRow("parent without extension") << "../OUTSIDE";
        QTest::newRow("backslash parent") << "..\\OUTSIDE.prg";
        QTest::newRow("sub folder") << "sub/INNER.prg";
        // An absolute path to OUTSIDE.prg, which unsafeNames writes, so an empty result can't come
        // from a missing file.
        QTest::newRow("absolute") << QString(m_tmp.filePath(QStringLiteral("OUTSIDE.prg")));
        QTest::newRow("dot dot") << "..";
        // A drive letter and colon without a slash.
        QTest::newRow("drive relative") << "C:OUTSIDE.prg";
    }
    void unsafeNames()
    {
        QFETCH(QString, name);
        // Real files at both outside targets, so only the name check can explain the empty
        // results.
        QVERIFY(standardFixture().write(m_tmp.filePath(QStringLiteral("OUTSIDE.prg"))));
        QVERIFY(standardFixture().write(m_dir + QStringLiteral("/sub/INNER.prg")));
        QVERIFY(!PRGUtils::isPlainFileName(name));
        const Outcome o = readAll(m_dir, name);
        QVERIFY(o.tables.isEmpty());
        QVERIFY(!o.firstTable);
        QVERIFY(o.jobs.isEmpty());
        QVERIFY(o.info.isEmpty());
        QVERIFY(PRGUtils::listJobEntries(m_dir, name).isEmpty());
        QVERIFY(PRGUtils::readJobDescriptions(m_dir, name).isEmpty());
        QVERIFY(PRGUtils::readEcuDescription(m_dir, name).isEmpty());
        QVERIFY(PRGUtils::prgFilePath(m_dir, name).isEmpty());
    }

    void missingFile()
    {
        const Outcome o = readAll(m_dir, QStringLiteral("ABSENT.prg"));
        QVERIFY(o.tables.isEmpty() && !o.firstTable && o.jobs.isEmpty() && o.info.isEmpty());
        // A missing folder gives empty results as well.
        QVERIFY(PRGUtils::listTables(m_tmp.filePath(QStringLiteral("nofolder")), QStringLiteral("X.prg"))
                    .isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPrgUtils)
#include "tst_prgutils.moc"
