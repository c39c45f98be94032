/*
 * Exercises JobListFileReader against an EcuCatalogue: parsing one job block, splitting text into
 * blocks at JOBNAME lines, building CPRGFile objects from ECU files and from serial job files with
 * their custom jobs and a filter file, collecting the ECU catalogue, and reading comma-separated
 * job lists. initTestCase saves the current directory before enter() and cleanupTestCase restores
 * it, because relative names such as kFilterFile are resolved inside the catalogue. Tests run in
 * declaration order, and files they write stay there for later tests; only the filter file is
 * removed before each one.
 */
#include "ecu/cprgfile.h"
#include "ecu/joblistfilereader.h"
#include "ecucatalogue.h"
#include "jobs/cjob.h"

#include <QFile>
#include <QTest>

namespace {

// Job names in the order of prg.jobs, so one QCOMPARE checks both which jobs came back and their
// order.
QStringList jobNames(const CPRGFile &prg)
{
    QStringList names;
    for (const CJob *job : prg.jobs)
        names << QString::fromUtf8(job->jobName);
    return names;
}

// Titles in the same order; prgJobsWithTitles shows a title is taken from a translation, else the
// job comment, else the job name.
QStringList titles(const CPRGFile &prg)
{
    QStringList names;
    for (const CJob *job : prg.jobs)
        names << QString::fromUtf8(job->title);
    return names;
}

} // namespace

class TestJobListFileReader : public QObject
{
    Q_OBJECT
    EcuCatalogue m_catalogue;
    // Current directory before initTestCase, put back in cleanupTestCase so the process doesn't
    // stay inside the catalogue.
    QString m_previousCwd;

private slots:
    void initTestCase()
    {
        m_previousCwd = QDir::currentPath();
        QVERIFY(m_catalogue.build());
        QVERIFY(m_catalogue.enter());
    }
    void cleanupTestCase() { QDir::setCurrent(m_previousCwd); }
    // QTest calls init before every test function and every data row, so each filter row starts
    // without a filter file unless it writes one. The "^NOTHING$" filter of
    // serialJobsWithCustomJobsOnTop also can't reach the catalogue test.
    void init() { QFile::remove(QString::fromLatin1(JobListFileReader::kFilterFile)); }

    void parseJobFields()
    {
        // Only a line that starts exactly with a known key and a colon counts: "//
        // RESULT:COMMENTED" and "  RESULT:INDENTED" add no results, and colon-less and blank lines
        // are passed over.
        const std::unique_ptr<CJob> job = JobListFileReader::parseJob("JOBNAME:J\r\n"
                                                                      "JOBCOMMENT:\n"
                                                                      "JOBCOMMENT:first\n"
                                                                      "JOBCOMMENT:second\n"
                                                                      "// RESULT:COMMENTED\n"
                                                                      "VIRTUALNAME:V1\n"
                                                                      "VIRTUALNAME:V2\n"
                                                                      "JOBARGUMENT:a;b\n"
                                                                      "JOBARGUMENT:c\n"
                                                                      "TELEGRAM:12:34\n"
                                                                      "RESULTTYPE:int\n"
                                                                      "RESULT:A\n"
                                                                      "RESULTTYPE:real\n"
                                                                      "RESULTCOMMENT:x: y\n"
                                                                      "no colon here\n"
                                                                      "\n"
                                                                      "  RESULT:INDENTED\n"
                                                                      "ARG:ignored\n"
                                                                      "RESULT:B\n");
        // No trailing "\r": the carriage return of the CRLF first line is dropped.
        QCOMPARE(job->jobName, QByteArray("J"));
        // The empty first JOBCOMMENT is skipped and the first non-empty value wins; "second"
        // doesn't replace it.
        QCOMPARE(job->comment, QByteArray("first"));
        // VIRTUALNAME and JOBARGUMENT also keep their first value, V1 and "a;b", and the semicolon
        // doesn't split the argument.
        QCOMPARE(job->virtualName, QByteArray("V1"));
        QCOMPARE(job->argument, QByteArray("a;b"));
        QCOMPARE(job->telegram, QByteArray("12:34")); // the whole value after the first colon
        QCOMPARE(job->resultCount(), 2);
        QCOMPARE(job->resultAt(0).name, QByteArray("A"));
        // A takes "real" from the RESULTTYPE line after it. B has no type line after it and stays
        // empty, so no type from an earlier line carries over to B.
        QCOMPARE(job->resultAt(0).type, QByteArray("real"));
        QCOMPARE(job->resultAt(0).comment, QByteArray("x: y"));
        QCOMPARE(job->resultAt(1).name, QByteArray("B"));
        QCOMPARE(job->resultAt(1).type, QByteArray());
    }

    // Rows give a text and the names and comments its blocks parse to, in order; a block begins
    // only at a line that starts with JOBNAME and a colon.
    void splitBlocksOnlyAtLineStarts_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("comments");

        QTest::newRow("word inside a comment")
            << QByteArray("JOBNAME:A\nJOBCOMMENT:see JOBNAME list\nJOBNAME:B\n") << QStringList{"A", "B"}
            << QStringList{"see JOBNAME list", ""};
        // The orphan JOBCOMMENT before the first JOBNAME belongs to no block, so A's comment stays
        // empty.
        QTest::newRow("text before the first block")
            << QByteArray("ECU:x\nJOBCOMMENT:orphan\nJOBNAME:A\n") << QStringList{"A"} << QStringList{""};
        // The indented and the colon-less JOBNAME lines stay inside A's block, which is why the
        // later JOBCOMMENT:c still gives A its comment.
        QTest::newRow("indented or colon-less JOBNAME is no block")
            << QByteArray("JOBNAME:A\n  JOBNAME:B\nJOBNAME list\nJOBCOMMENT:c\n") << QStringList{"A"}
            << QStringList{"c"};
        QTest::newRow("no blocks") << QByteArray("ECU:x\nORIGIN:y\n") << QStringList{} << QStringList{};
    }
    void splitBlocksOnlyAtLineStarts()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, names);
        QFETCH(QStringList, comments);
        // Each block goes through parseJob, so a boundary in the wrong place shows up as a wrong
        // name or comment.
        const QStringList blocks = JobListFileReader::splitJobBlocks(QString::fromUtf8(text));
        QStringList gotNames, gotComments;
        for (const QString &block : blocks) {
            const std::unique_ptr<CJob> job = JobListFileReader::parseJob(block);
            gotNames << QString::fromUtf8(job->jobName);
            gotComments << QString::fromUtf8(job->comment);
        }
        QCOMPARE(gotNames, names);
        QCOMPARE(gotComments, comments);
    }

    void prgJobsWithTitles()
    {
        JobListFileReader reader;
        // The ECU is named without extension; the CPRGFile name and description come from that
        // file.
        const std::unique_ptr<CPRGFile> prg = reader.createPrgFromPrg(QStringLiteral("DME"), true);
        QVERIFY(prg);
        QCOMPARE(prg->name, QByteArray("DME"));
        QCOMPARE(prg->description, QByteArray("Engine control"));
        // The nameless block is dropped.
        QCOMPARE(jobNames(*prg), QStringList({"IDENT", "STATUS_BLOCK_LESEN", "FS_LESEN"}));
        // Translation, then comment, then name; "FS_LESEN=" is no translation.
        QCOMPARE(titles(*prg), QStringList({"Identification", "Reads a block of values", "FS_LESEN"}));
        // Every job carries the ECU name and description of the file it came from.
        for (const CJob *job : prg->jobs) {
            QCOMPARE(job->ecu, QByteArray("DME"));
            QCOMPARE(job->ecuDescription, QByteArray("Engine control"));
        }
        // Job 0 is IDENT; the comment of its one result is taken from the job description in the
        // file.
        QCOMPARE(prg->getJob(0)->resultCount(), 1);
        QCOMPARE(prg->getJob(0)->resultAt(0).comment, QByteArray("part number"));

        // A name with no file still yields an empty CPRGFile, not a null pointer, unlike
        // createPrgFromCustomJobBIV for a missing serial file.
        const std::unique_ptr<CPRGFile> missing = reader.createPrgFromPrg(QStringLiteral("MISSING"), true);
        QVERIFY(missing);
        QCOMPARE(missing->jobCount(), 0);
        QVERIFY(missing->description.isEmpty());
    }

    // Rows give the filter file text, whether filtering is asked for, and the serial jobs
    // expected. Only the first line of the file is used, as a regular expression searched anywhere
    // in each job name, regardless of case.
    void filter_data()
    {
        QTest::addColumn<QByteArray>("filterFile"); // empty: no file
        QTest::addColumn<bool>("filter");
        QTest::addColumn<QStringList>("jobs");

        const QStringList all{"IDENT", "STATUS_BLOCK_LESEN", "FS_LESEN", "status_lesen"};
        QTest::newRow("no file") << QByteArray() << true << all;
        // "IDENT" on the second line adds nothing, and "^STATUS" matches "status_lesen" as well.
        QTest::newRow("prefix, any case")
            << QByteArray("^STATUS\nIDENT\n") << true << QStringList{"STATUS_BLOCK_LESEN", "status_lesen"};
        QTest::newRow("anywhere in the name")
            << QByteArray("lesen") << true << QStringList{"STATUS_BLOCK_LESEN", "FS_LESEN", "status_lesen"};
        QTest::newRow("filtering off") << QByteArray("^STATUS") << false << all;
        // An empty first line means no filtering, even with an expression on the next line.
        QTest::newRow("empty first line") << QByteArray("\n^STATUS\n") << true << all;
        // "STATUS_(" is no valid expression, and then every job is kept rather than none.
        QTest::newRow("invalid expression shows all") << QByteArray("STATUS_(\n") << true << all;
    }
    void filter()
    {
        QFETCH(QByteArray, filterFile);
        QFETCH(bool, filter);
        QFETCH(QStringList, jobs);
        if (!filterFile.isEmpty())
            QVERIFY(m_catalogue.write(QString::fromLatin1(JobListFileReader::kFilterFile), filterFile));
        // Four serial jobs, one in lower case; the file stays in the catalogue afterwards, which
        // the catalogue test allows for.
        QVERIFY(m_catalogue.write(QStringLiteral("jobs/serialjobs/F_SERIAL.biv"),
                                  "ECU:Filter test\nJOBNAME:IDENT\nJOBNAME:STATUS_BLOCK_LESEN\n"
                                  "JOBNAME:FS_LESEN\nJOBNAME:status_lesen\n"));
        JobListFileReader reader;
        const std::unique_ptr<CPRGFile> prg =
            reader.createPrgFromCustomJobBIV(QStringLiteral("F_SERIAL.biv"), filter,
                                             QString::fromLatin1(JobListFileReader::kSerialJobsFolder));
        QVERIFY(prg);
        QCOMPARE(jobNames(*prg), jobs);
    }

    void serialJobsWithCustomJobsOnTop()
    {
        // Custom jobs pass even a filter that hides every serial job.
        QVERIFY(m_catalogue.write(QString::fromLatin1(JobListFileReader::kFilterFile), "^NOTHING$"));
        JobListFileReader reader;
        // Filtering off: custom jobs come first, then the serial jobs S1 and S2; S2 has no
        // comment, so its title falls back to its name.
        std::unique_ptr<CPRGFile> prg =
            reader.createPrgFromCustomJobBIV(QStringLiteral("D73_SERIAL.biv"), false,
                                             QString::fromLatin1(JobListFileReader::kSerialJobsFolder));
        QVERIFY(prg);
        QCOMPARE(prg->name, QByteArray("D73_SERIAL"));
        QCOMPARE(prg->description, QByteArray("Diesel serial"));
        QCOMPARE(jobNames(*prg), QStringList({"C2", "C1", "S1", "S2"}));
        QCOMPARE(titles(*prg), QStringList({"Custom two", "Custom one", "Serial one", "S2"}));
        QCOMPARE(prg->getJob(0)->virtualName, QByteArray("V2"));
        QCOMPARE(prg->getJob(0)->ecu, QByteArray("D73_SERIAL"));
        QCOMPARE(prg->getJob(2)->telegram, QByteArray("12 05 0B 03 1F"));

        // Filtering on: "^NOTHING$" hides both serial jobs while the two custom jobs remain.
        prg = reader.createPrgFromCustomJobBIV(QStringLiteral("D73_SERIAL.biv"), true,
                                               QString::fromLatin1(JobListFileReader::kSerialJobsFolder));
        QCOMPARE(jobNames(*prg), QStringList({"C2", "C1"}));

        QVERIFY(!reader.createPrgFromCustomJobBIV(QStringLiteral("NONE_SERIAL.biv"), true,
                                                  QString::fromLatin1(JobListFileReader::kSerialJobsFolder)));
    }

    void catalogue()
    {
        JobListFileReader reader;
        // ecuNames then holds names from both sources: D73_SERIAL from the serial folder and DME
        // from the list.
        reader.readBIVsFromdir(QString::fromLatin1(JobListFileReader::kSerialJobsFolder), true);
        reader.readFromPrg(QString::fromLatin1(JobListFileReader::kEcuListFile));
        // F_SERIAL comes from the filter test when it ran first.
        QStringList names = reader.ecuNames();
        names.removeAll(QStringLiteral("F_SERIAL"));
        QCOMPARE(names, QStringList({"D73_SERIAL", "DME", "GW"}));
        QCOMPARE(reader.ecuDescription(QStringLiteral("DME")), QStringLiteral("Engine control"));
        QCOMPARE(reader.ecuDescription(QStringLiteral("D73_SERIAL")), QStringLiteral("Diesel serial"));
        QCOMPARE(reader.ecuDescription(QStringLiteral("GW")), QStringLiteral("GW"));
        // MISSING is listed but has no file, so it gets no description and no place in ecuNames.
        QCOMPARE(reader.ecuDescription(QStringLiteral("MISSING")), QString());
        // The listed ECU without a file is kept with its path and the reason.
        QVERIFY(reader.ecuListFound());
        // ecuListNames counts every name in the list, MISSING included.
        QCOMPARE(reader.ecuListNames(), 3);
        QCOMPARE(reader.problems().size(), 1);
        QCOMPARE(reader.problems().first().ecu, QStringLiteral("MISSING"));
        // The reported path is the ECU folder plus the name with ".prg", in native separators.
        QCOMPARE(reader.problems().first().path,
                 QDir::toNativeSeparators(m_catalogue.ecuFolder() + QStringLiteral("/MISSING.prg")));
        QCOMPARE(reader.problems().first().reason, QStringLiteral("file not found"));

        // A listed ECU file beats a serial job file of the same name.
        QVERIFY(m_catalogue.write(QStringLiteral("other/eculist.txt"), "DME\n"));
        QVERIFY(m_catalogue.write(QStringLiteral("other/serial/DME.biv"), "ECU:Serial DME\n"));
        JobListFileReader both;
        both.readBIVsFromdir(m_catalogue.path(QStringLiteral("other/serial")), true);
        // After the serial folder alone, DME has the serial description. Reading the list
        // afterwards replaces it with "Engine control" from DME's ECU file.
        QCOMPARE(both.ecuDescription(QStringLiteral("DME")), QStringLiteral("Serial DME"));
        both.readFromPrg(m_catalogue.path(QStringLiteral("other/eculist.txt")));
        QCOMPARE(both.ecuDescription(QStringLiteral("DME")), QStringLiteral("Engine control"));

        // No ECU list: only the serial ECUs.
        JobListFileReader serialOnly;
        serialOnly.readBIVsFromdir(QString::fromLatin1(JobListFileReader::kSerialJobsFolder), true);
        // jobs/none.txt doesn't exist: ecuListFound is false and the absent list is recorded as no
        // problem.
        serialOnly.readFromPrg(m_catalogue.path(QStringLiteral("jobs/none.txt")));
        QVERIFY(serialOnly.ecuNames().contains(QStringLiteral("D73_SERIAL")));
        QVERIFY(!serialOnly.ecuNames().contains(QStringLiteral("DME")));
        QVERIFY(!serialOnly.ecuListFound());
        QVERIFY(serialOnly.problems().isEmpty());
    }

    // A serial job file and its custom jobs are opened whatever the letter case of their names
    // on disk.
    void serialJobFileNamesIgnoreCase()
    {
        // A serial folder outside kSerialJobsFolder. The custom jobs file is still looked up under
        // jobs/customjobs and is written in lower case, while the serial file on disk ends in
        // upper-case .BIV.
        const QString folder = m_catalogue.path(QStringLiteral("upper/serial"));
        QVERIFY(m_catalogue.write(QStringLiteral("upper/serial/ZKE_SERIAL.BIV"),
                                  "ECU:Body serial\nJOBNAME:S1\n"));
        QVERIFY(m_catalogue.write(QStringLiteral("jobs/customjobs/zke_serial_customjobs.biv"),
                                  "JOBNAME:C1\nJOBCOMMENT:Custom one\n"));
        JobListFileReader reader;
        reader.readBIVsFromdir(folder, true);
        QCOMPARE(reader.ecuNames(), QStringList({"ZKE_SERIAL"}));
        const std::unique_ptr<CPRGFile> prg =
            reader.createPrgFromCustomJobBIV(QStringLiteral("ZKE_SERIAL.biv"), false, folder);
        QVERIFY(prg);
        QCOMPARE(prg->name, QByteArray("ZKE_SERIAL"));
        QCOMPARE(prg->description, QByteArray("Body serial"));
        QCOMPARE(jobNames(*prg), QStringList({"C1", "S1"}));
    }

    // Rows give the text, whether only its first line is searched, whether an ECU line is found,
    // and the description returned.
    void ecuLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("firstLineOnly");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("description");
        // The description is the second colon-separated field and stops at the next colon, unlike
        // parseJob, which keeps all text after the first colon.
        QTest::newRow("second field") << "ECU:Engine control:DME\n" << true << true << "Engine control";
        // A bare "ECU" without colon is no ECU line, and with firstLineOnly the later "ECU:later"
        // isn't reached.
        QTest::newRow("bare ECU line") << "ECU\nECU:later" << true << false << "";
        QTest::newRow("bare ECU line, whole text") << "ECU\nECU:later" << false << true << "later";
        QTest::newRow("key is exact") << "ecu:x\n ECU:y\n" << false << false << "";
        QTest::newRow("CRLF") << "ECU:Gateway\r\n" << true << true << "Gateway";
    }
    void ecuLine()
    {
        QFETCH(QString, text);
        QFETCH(bool, firstLineOnly);
        QFETCH(bool, found);
        QFETCH(QString, description);
        QString got;
        // got starts empty and must stay empty in the rows that find nothing.
        QCOMPARE(JobListFileReader::findEcuLine(text, got, firstLineOnly), found);
        QCOMPARE(got, description);
    }

    void commaSeparatedJobListFiles()
    {
        // A two-field line starts an ECU (name, description), and a four-field line adds a job
        // with one result (job, result, type, label) to the last ECU. The line before any ECU and
        // the three-field line add nothing.
        QVERIFY(m_catalogue.write(QStringLiteral("lists/a.txt"), "orphan,res,int,label\n"
                                                                 "dme,engine\n"
                                                                 "ident,id_nr,string,Part number\n"
                                                                 "three,fields,only\n"
                                                                 "gw,gateway\n"
                                                                 "status,wert,real,Value\n"));
        // With the second argument false this .biv is not read, so both entries in jobListFiles
        // come from a.txt.
        QVERIFY(m_catalogue.write(QStringLiteral("lists/skip.biv"), "ECU:x\n"));
        JobListFileReader reader;
        reader.readBIVsFromdir(m_catalogue.path(QStringLiteral("lists")), false);
        // One CPRGFile per two-field line, DME and GW; the status line goes to GW.
        QCOMPARE(reader.jobListFiles().size(), 2);
        const CPRGFile *dme = reader.jobListFiles().at(0);
        QCOMPARE(dme->name, QByteArray("DME"));
        // Names, descriptions and types are upper-cased; the label keeps its case and serves as
        // job title and result display name.
        QCOMPARE(dme->description, QByteArray("ENGINE"));
        QCOMPARE(jobNames(*dme), QStringList({"IDENT"}));
        const CJob *ident = dme->getJob(0);
        QCOMPARE(ident->ecu, QByteArray("DME"));
        QCOMPARE(ident->title, QByteArray("Part number"));
        QCOMPARE(ident->resultAt(0).name, QByteArray("ID_NR"));
        QCOMPARE(ident->resultAt(0).type, QByteArray("STRING"));
        QCOMPARE(ident->resultAt(0).displayName, QByteArray("Part number"));
        // lastEcu and lastDescription report the last two-field line read.
        QCOMPARE(reader.lastEcu(), QStringLiteral("GW"));
        QCOMPARE(reader.lastDescription(), QStringLiteral("GATEWAY"));
        QVERIFY(reader.ecuNames().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestJobListFileReader)
#include "tst_joblistfilereader.moc"
