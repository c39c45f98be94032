/*
 * Drives CRunner through EdiabasApi into the EDIABAS test double library. Each test scripts the
 * double's jobs and results, runs jobs, and then checks the results, codes, error text, the
 * double's call trace, ring buffer entries and jobFinished signals. init points the API at the
 * double, ends any open session, removes the block-rewrite setting and clears the script, so each
 * test starts from the same state. The later tests run runners on extra threads that share the one
 * EDIABAS session, and check that each job's calls form one unbroken block.
 */
#include "apidouble.h"
#include "base/appsettings.h"
#include "ediabas/ediabasapi.h"
#include "jobs/cjobresultpair.h"
#include "jobs/crunner.h"
#include "jobs/jobringbuffer.h"
#include "jobs/jobtranslation.h"
#include "jobs/resultpostprocessor.h"
#include "qmcatalogue.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>

// Every EDIABAS run goes through the API layer into the test double library.
class TestRunner : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_oldCwd;

    // Builds a scripted job that has only its name. Results are chained on with result(name,
    // format, value).
    static ApiDoubleJob scripted(const QByteArray &name)
    {
        ApiDoubleJob j;
        j.job = name;
        return j;
    }
    // Replaces the double's whole script with these jobs.
    static void script(const QList<ApiDoubleJob> &jobs)
    {
        ApiDoubleScript s;
        s.jobs = jobs;
        ApiDouble::setScript(s);
    }
    // Every job here goes to the ECU named DME.
    static CJob makeJob(const QByteArray &job, const QByteArray &argument = {})
    {
        CJob j("DME", job);
        j.argument = argument;
        return j;
    }
    // The technical result names in result order, as text, for comparing against a QStringList.
    static QStringList names(const CJob &job)
    {
        QStringList out;
        for (const CJobResult &r : job.results)
            out.append(QString::fromUtf8(r.name));
        return out;
    }
    void setSetting(const char *group, const char *key, const QVariant &value)
    {
        QVERIFY(AppSettings::instance().setValue(QLatin1String(group), QLatin1String(key), value));
    }

private slots:
    void initTestCase()
    {
        m_oldCwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_dir.path()));
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
        // The catalogue maps one result name to a real translation and another to " - ", which
        // translateJobResultsKeepsTechnicalNames shows is treated as no translation.
        QVERIFY(QmCatalogue::write(
            m_dir.filePath(QStringLiteral("translations/jobs_all_en_EN.qm")),
            {{"RES_L", "STAT_MOTORDREHZAHL_WERT", "Engine speed"}, {"RES_L", "STAT_DASH", " - "}}));
    }
    void cleanupTestCase() { QDir::setCurrent(m_oldCwd); }

    void init()
    {
        QVERIFY(EdiabasApi::setLibraryPath(ApiDouble::path()));
        apiEnd();
        // Removed so the block-rewrite rows cannot leak into other tests.
        AppSettings::instance().remove(QStringLiteral("customjob"), QStringLiteral("clear_mw_block"));
        ApiDouble::setScript({});
    }

    void valueTextPerFormat_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("number");
        QTest::newRow("char negative") << 0 << QByteArray("-1") << QByteArray("char") << "-1" << -1.0;
        QTest::newRow("byte") << 1 << QByteArray("255") << QByteArray("byte") << "255" << 255.0;
        QTest::newRow("integer") << 2 << QByteArray("-32768") << QByteArray("integer") << "-32768"
                                 << -32768.0;
        QTest::newRow("word") << 3 << QByteArray("65535") << QByteArray("word") << "65535" << 65535.0;
        QTest::newRow("long") << 4 << QByteArray("-5") << QByteArray("long") << "-5" << -5.0;
        QTest::newRow("dword max") << 5 << QByteArray("4294967295") << QByteArray("dword") << "4294967295"
                                   << 4294967295.0;
        QTest::newRow("text") << 6 << QByteArray("Hallo Welt") << QByteArray("text") << "Hallo Welt" << 0.0;
        QTest::newRow("binary") << 7 << QByteArray("0aff00") << QByteArray("binary") << "0AFF00" << 48.0;
        // Real values are shown with three decimals and rounded: 1.23456 becomes 1.235.
        QTest::newRow("real 3 decimals")
            << 8 << QByteArray("1.23456") << QByteArray("real") << "1.235" << 1.23456;
        QTest::newRow("real negative") << 8 << QByteArray("-42") << QByteArray("real") << "-42.000" << -42.0;
        // An unknown format has no type name, shows its value unchanged and converts to 0.
        QTest::newRow("unknown format") << 12 << QByteArray("as given") << QByteArray() << "as given" << 0.0;
    }
    void valueTextPerFormat()
    {
        QFETCH(int, format);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, type);
        QFETCH(QString, text);
        QFETCH(double, number);
        // A JOB_STATUS result of format 6 follows the value, so every run gives two results.
        script({scripted("STATUS").result("STAT_X", format, value).result("JOB_STATUS", 6, "OKAY")});
        CRunner runner;
        CJob job = makeJob("STATUS");
        QCOMPARE(runner.runJob(job), 0);
        QCOMPARE(job.resultCount(), 2);
        const CJobResult r = job.resultAt(0);
        QCOMPARE(r.name, QByteArray("STAT_X"));
        QCOMPARE(r.format, format);
        QCOMPARE(r.type, type);
        QCOMPARE(r.valueText, text);
        QCOMPARE(r.toDouble(), number);
        QCOMPARE(job.resultAt(1).valueText, QStringLiteral("OKAY"));
        QVERIFY(job.errorText.isEmpty());
    }

    void translatedNamesAndUnits()
    {
        // Only the _WERT result has a catalogue entry. Its unit comes from the matching _EINH
        // result, and the lower-case name stays untranslated with no unit.
        script({scripted("STATUS_MOTOR")
                    .result("STAT_MOTORDREHZAHL_WERT", 8, "812.5")
                    .result("STAT_MOTORDREHZAHL_EINH", 6, "1/min")
                    .result("stat_oel_wert", 8, "90")});
        CRunner runner;
        CJob job = makeJob("STATUS_MOTOR");
        QCOMPARE(runner.runJob(job), 0);
        QCOMPARE(job.resultAt(0).displayName, QByteArray("Engine speed"));
        QCOMPARE(job.resultAt(0).unit, QByteArray("1/min"));
        QCOMPARE(job.resultAt(1).displayName, QByteArray("STAT_MOTORDREHZAHL_EINH"));
        QCOMPARE(job.resultAt(2).displayName, QByteArray("stat_oel_wert"));
        QVERIFY(job.resultAt(2).unit.isEmpty());

        // Later runs take the units from memory, even when the unit result is missing; a result
        // that only later runs produce has no unit.
        script({scripted("STATUS_MOTOR")
                    .result("STAT_MOTORDREHZAHL_WERT", 8, "900")
                    .result("STAT_NEU_WERT", 8, "1")
                    .result("STAT_NEU_EINH", 6, "bar")});
        // The second run has no _EINH for the engine speed but still gets 1/min from the first
        // run. STAT_NEU_WERT gets no unit although STAT_NEU_EINH is present.
        CJob again = makeJob("STATUS_MOTOR");
        QCOMPARE(runner.runJob(again), 0);
        QCOMPARE(again.resultAt(0).unit, QByteArray("1/min"));
        QVERIFY(again.resultAt(1).unit.isEmpty());
    }

    // The display-name step of the runner thread and the windows: "-" counts as no translation.
    void translateJobResultsKeepsTechnicalNames()
    {
        CJob job("DME", "STATUS");
        for (const char *name : {"stat_motordrehzahl_wert", "STAT_DASH", "Stat_Other"}) {
            CJobResult r;
            r.name = name;
            job.addResult(r);
        }
        // The lower-case name finds the upper-case catalogue entry. STAT_DASH maps to " - " and
        // keeps its own name, and an unknown name is left as it is.
        translateJobResults(job);
        QCOMPARE(job.resultAt(0).displayName, QByteArray("Engine speed"));
        QCOMPARE(job.resultAt(1).displayName, QByteArray("STAT_DASH"));
        QCOMPARE(job.resultAt(2).displayName, QByteArray("Stat_Other"));
        // translateResult fills the display name of a single name and job pair.
        CJobResultPair pair(job, "STAT_MOTORDREHZAHL_WERT");
        translateResult(pair);
        QCOMPARE(pair.resultDisplayName, QByteArray("Engine speed"));
    }

    void unitsAreLearnedFromARunWithResults()
    {
        // A failing run (state 3, code 100) returns the error code and has no results to learn
        // units from.
        ApiDoubleJob failing = scripted("STATUS_TEMP");
        failing.state = 3;
        failing.errorCode = 100;
        failing.errorText = "SYS-0005: OBJECT FILE NOT FOUND";
        script({failing});
        CRunner runner;
        CJob job = makeJob("STATUS_TEMP");
        QCOMPARE(runner.runJob(job), 100);
        QCOMPARE(job.resultCount(), 0);

        script(
            {scripted("STATUS_TEMP").result("STAT_TEMP_WERT", 8, "20").result("STAT_TEMP_EINH", 6, "degC")});
        // The unit is learned from the same run that produces it.
        QCOMPARE(runner.runJob(job), 0);
        QCOMPARE(job.resultAt(0).unit, QByteArray("degC"));
    }

    void resultRenames_data()
    {
        // Rules are split on ';' and each is old=new. Results are A, B, X, C.
        QTest::addColumn<QByteArray>("rules");
        QTest::addColumn<QStringList>("expected");
        // A renamed to B gives two results named B. Duplicates are kept.
        QTest::newRow("two rules") << QByteArray("A=B;X=Y") << QStringList{"B", "B", "Y", "C"};
        // A rule without '=' is skipped while the other rule still applies.
        QTest::newRow("rule without =") << QByteArray("A;X=Y") << QStringList{"A", "B", "Y", "C"};
        QTest::newRow("empty rules") << QByteArray(";;X=Y;") << QStringList{"A", "B", "Y", "C"};
        // A lone '=' renames nothing.
        QTest::newRow("lone =") << QByteArray("=") << QStringList{"A", "B", "X", "C"};
        QTest::newRow("none") << QByteArray() << QStringList{"A", "B", "X", "C"};
    }
    void resultRenames()
    {
        QFETCH(QByteArray, rules);
        QFETCH(QStringList, expected);
        script({scripted("RENAME")
                    .result("A", 6, "a")
                    .result("B", 6, "b")
                    .result("X", 6, "x")
                    .result("C", 6, "c")});
        CRunner runner;
        CJob job = makeJob("RENAME");
        job.resultRenames = rules;
        QCOMPARE(runner.runJob(job), 0);
        QCOMPARE(names(job), expected);
        // Renames change name but not displayName: in the first row result 0 is named B and still
        // shown as A.
        QCOMPARE(job.resultAt(0).displayName, QByteArray("A"));
    }

    void blockArgumentRewrite_data()
    {
        QTest::addColumn<int>("clearMwBlock");
        QTest::addColumn<QByteArray>("job");
        QTest::addColumn<QByteArray>("argument");
        QTest::addColumn<QByteArray>("fromFourthRun");
        // Rows are the setting value, job, queued argument, and the argument EDIABAS receives from
        // the fourth run on. The first three runs always send the queued argument.
        QTest::newRow("block JA") << 1 << QByteArray("STATUS_BLOCK_LESEN") << QByteArray("1;JA;2")
                                  << QByteArray("1;NEIN;2");
        QTest::newRow("block off") << 0 << QByteArray("STATUS_BLOCK_LESEN") << QByteArray("1;JA;2")
                                   << QByteArray("1;JA;2");
        // A third field left empty stops the rewrite.
        QTest::newRow("block short") << 1 << QByteArray("STATUS_BLOCK_LESEN") << QByteArray("1;JA;")
                                     << QByteArray("1;JA;");
        // For the Messwertblock job the first field 3 becomes 2. A first field of 1 is left alone.
        QTest::newRow("messwert 3") << 1 << QByteArray("STATUS_MESSWERTBLOCK_LESEN") << QByteArray("3;7")
                                    << QByteArray("2;7");
        QTest::newRow("messwert 1") << 1 << QByteArray("STATUS_MESSWERTBLOCK_LESEN") << QByteArray("1;7")
                                    << QByteArray("1;7");
        QTest::newRow("other job") << 1 << QByteArray("STATUS_LESEN") << QByteArray("3;JA;1")
                                   << QByteArray("3;JA;1");
    }
    void blockArgumentRewrite()
    {
        QFETCH(int, clearMwBlock);
        QFETCH(QByteArray, job);
        QFETCH(QByteArray, argument);
        QFETCH(QByteArray, fromFourthRun);
        setSetting("customjob", "clear_mw_block", clearMwBlock);
        CRunner runner;
        auto runs = [&](int count) {
            for (int i = 0; i < count; ++i) {
                CJob j = makeJob(job, argument); // the queue hands out a fresh copy every time
                runner.runJob(j);
            }
        };
        // The double traces each apiJob as ECU, job and argument, separated by spaces.
        const QString first =
            QStringLiteral("apiJob DME %1 %2").arg(QString::fromUtf8(job), QString::fromUtf8(argument));
        const QString later =
            QStringLiteral("apiJob DME %1 %2").arg(QString::fromUtf8(job), QString::fromUtf8(fromFourthRun));
        runs(5);
        QCOMPARE(ApiDouble::trace(QStringLiteral("apiJob")),
                 QStringList({first, first, first, later, later}));

        // Removed from and added to the queue again: counting restarts.
        runner.onJobQueueStatusChanged(JobQueue::Removed, makeJob(job));
        // Clears the trace so only the runs after the removal are compared.
        ApiDouble::setScript({});
        runs(4);
        QCOMPARE(ApiDouble::trace(QStringLiteral("apiJob")), QStringList({first, first, first, later}));
    }

    void errorPathCarriesCodeAndText()
    {
        // Busy for two polls, then an error state with code 19. The scripted result must not be
        // read.
        ApiDoubleJob failing = scripted("IDENT");
        failing.busyPolls = 2;
        failing.state = 3;
        failing.errorCode = 19;
        failing.errorText = "IFH-0009: NO RESPONSE FROM CONTROLUNIT";
        failing.result("SHOULD_NOT_BE_READ", 6, "x");
        script({failing, scripted("STATUS").result("OK", 6, "1")});

        JobRingCursor *reader = JobRingBuffer::instance().addReader();
        CRunner runner;
        QSignalSpy finished(&runner, &CRunner::jobFinished);
        CJob job = makeJob("IDENT");
        QCOMPARE(runner.runJob(job), 19);
        QCOMPARE(job.errorText, QByteArray("IFH-0009: NO RESPONSE FROM CONTROLUNIT"));
        QCOMPARE(job.resultCount(), 0);
        // The failed run still records its execution time.
        QVERIFY(job.lastExecMs > 0);
        QCOMPARE(finished.size(), 1);
        // The signal's second argument is the return code.
        QCOMPARE(finished.at(0).at(1).toInt(), 19);

        // Published exactly once, with the same code.
        JobPtr published;
        int code = 0;
        // The ring holds exactly one entry for the run, with the same code and error text.
        QVERIFY(JobRingBuffer::instance().tryRead(reader, published, code));
        QCOMPARE(code, 19);
        QCOMPARE(published->errorText, job.errorText);
        QVERIFY(!JobRingBuffer::instance().tryRead(reader, published, code));

        // The next run starts with a clean error text.
        job.jobName = "STATUS";
        QCOMPARE(runner.runJob(job), 0);
        QVERIFY(job.errorText.isEmpty());
        QCOMPARE(names(job), QStringList{"OK"});
    }

    void failedInitIsRetried()
    {
        // apiInit fails with code 133 and its own text.
        ApiDoubleScript failing;
        failing.initOk = false;
        failing.initErrorCode = 133;
        failing.initErrorText = "IFH-0003: INTERFACE NOT FOUND";
        ApiDouble::setScript(failing);
        CRunner runner;
        // A back-off of 60 s keeps every run inside it from initialising again.
        runner.setInitRetryBackoff(60000);
        CJob job = makeJob("STATUS");
        QCOMPARE(runner.runJob(job), 133);
        QCOMPARE(job.errorText, QByteArray("IFH-0003: INTERFACE NOT FOUND"));
        // Within the back-off the run fails at once with the same error; nothing reaches EDIABAS.
        QCOMPARE(runner.runJob(job), 133);
        QCOMPARE(job.errorText, QByteArray("IFH-0003: INTERFACE NOT FOUND"));
        // Only the first run called apiInit. The second failed with the stored code and text
        // without touching the library.
        QCOMPARE(ApiDouble::trace(), QStringList{"apiInit"});

        // After the back-off the next run initialises again.
        runner.setInitRetryBackoff(0);
        script({scripted("STATUS").result("OK", 6, "1")});
        QCOMPARE(runner.runJob(job), 0);
        QVERIFY(job.errorText.isEmpty());
        // A successful init sets IfhTrace and ApiTrace to 0 before the job. An empty argument
        // leaves a trailing space in the traced call.
        QCOMPARE(ApiDouble::trace(), QStringList({"apiInit", "apiSetConfig IfhTrace=0",
                                                  "apiSetConfig ApiTrace=0", "apiJob DME STATUS "}));
    }

    void sessionEndedElsewhereIsOpenedAgain()
    {
        script({scripted("STATUS").result("OK", 6, "1")});
        CRunner runner;
        CJob job = makeJob("STATUS");
        QCOMPARE(runner.runJob(job), 0);
        // The session is ended from outside the runner, and the next run opens a new one.
        apiEnd(); // another user ends the session
        QCOMPARE(runner.runJob(job), 0);
        QCOMPARE(job.resultCount(), 1);
        QCOMPARE(ApiDouble::trace(QStringLiteral("apiInit")).size(), 2);
        // endApi makes the following run initialise a third time.
        runner.endApi();
        QCOMPARE(runner.runJob(job), 0);
        QCOMPARE(ApiDouble::trace(QStringLiteral("apiInit")).size(), 3);
        // These markers in the trace would show calls on a dead handle or a second init over an
        // open session.
        QVERIFY(ApiDouble::trace(QStringLiteral("BADHANDLE")).isEmpty());
        QVERIFY(ApiDouble::trace(QStringLiteral("INIT WHILE OPEN")).isEmpty());
    }

    void busyJobIsWaitedForWhateverTheSetting()
    {
        // Even with serial/waitbusy off, a busy job is waited for until it ends.
        setSetting("serial", "waitbusy", false);
        ApiDoubleJob slow = scripted("SLOW");
        // 25 busy polls before the result, with no apiBreak in between.
        slow.busyPolls = 25;
        slow.result("STAT_WERT", 4, "7");
        script({slow});
        CRunner runner;
        CJob job = makeJob("SLOW");
        QCOMPARE(runner.runJob(job), 0);
        QCOMPARE(names(job), QStringList{"STAT_WERT"});
        QVERIFY(ApiDouble::trace(QStringLiteral("apiBreak")).isEmpty());
    }

    void busyBeyondTheBoundIsBrokenOff_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::addColumn<QString>("text");
        // The timeout text names the 50 ms bound set below.
        QTest::newRow("timeout") << false << "still busy after 50 ms";
        QTest::newRow("stop request") << true << "the runner is stopping";
    }
    void busyBeyondTheBoundIsBrokenOff()
    {
        QFETCH(bool, stop);
        QFETCH(QString, text);
        ApiDoubleJob hanging = scripted("HANG");
        // The job never leaves busy, so only the bound or a stop ends it.
        hanging.busyForever = true;
        hanging.result("NEVER", 6, "x");
        script({hanging, scripted("STATUS").result("OK", 6, "1")});
        CRunner runner;
        runner.setBusyTimeout(50);
        // The stop is requested before the run. The job is still started, and then broken off at
        // its first busy check.
        if (stop)
            runner.requestStop();
        CJob job = makeJob("HANG");
        QCOMPARE(runner.runJob(job), int(EdiabasApi::JobAborted));
        QCOMPARE(job.resultCount(), 0);
        QVERIFY2(QString::fromUtf8(job.errorText).contains(text), job.errorText.constData());
        // The job is broken off with apiBreak after being started, and its scripted result is
        // never read.
        QCOMPARE(ApiDouble::trace(),
                 QStringList({"apiInit", "apiSetConfig IfhTrace=0", "apiSetConfig ApiTrace=0",
                              "apiJob DME HANG ", "apiBreak"}));
        // The session is still usable.
        CJob next = makeJob("STATUS");
        // The run after the break succeeds in both rows.
        QCOMPARE(runner.runJob(next), 0);
        QCOMPARE(next.resultCount(), 1);
    }

    void noLibraryFailsCleanly()
    {
        // An empty library path leaves the API with no library.
        QVERIFY(EdiabasApi::setLibraryPath(QString()));
        JobRingCursor *reader = JobRingBuffer::instance().addReader();
        CRunner runner;
        CJob job = makeJob("STATUS");
        QCOMPARE(runner.runJob(job), int(EdiabasApi::NoLibrary));
        QVERIFY2(job.errorText.contains("No EDIABAS API library is configured"), job.errorText.constData());
        QCOMPARE(job.resultCount(), 0);
        JobPtr published;
        int code = 0;
        // The no-library failure is published to the ring with its code.
        QVERIFY(JobRingBuffer::instance().tryRead(reader, published, code));
        QCOMPARE(code, int(EdiabasApi::NoLibrary));
        QVERIFY(!CRunner::initEdiabasApi());
    }

    void rawSerialJobGivesAClearError()
    {
        CRunner runner;
        QSignalSpy finished(&runner, &CRunner::jobFinished);
        CJob job = makeJob("STATUS");
        // The telegram has spaces between bytes and no port is configured.
        job.telegram = "12 05 0B 03 1F";
        AppSettings::instance().remove(QStringLiteral("serial"), QStringLiteral("port"));
        QCOMPARE(runner.runJob(job), CRunner::SerialPortNotOpened);
        QCOMPARE(job.errorText, QByteArray("Failed to open port "));
        // The raw serial failure gives no jobFinished signal and never reaches EDIABAS.
        QCOMPARE(finished.size(), 0);
        QVERIFY(ApiDouble::trace(QStringLiteral("apiJob")).isEmpty());
    }

    // Each run is published by the runner alone, as its owner set it: how many ring entries and
    // jobFinished signals one run gives.
    void publishingPerOwner_data()
    {
        // publishing is a CRunner::Publishing value as int. path selects an EDIABAS run, no
        // library, simulation or raw serial. published and signalled count ring entries and
        // jobFinished signals.
        QTest::addColumn<int>("publishing");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("published");
        QTest::addColumn<int>("signalled");
        const int ediabas = int(CRunner::Publishing::EdiabasRuns);
        const int started = int(CRunner::Publishing::StartedEdiabasRuns);
        const int every = int(CRunner::Publishing::EveryRun);
        QTest::newRow("default, EDIABAS") << ediabas << "ediabas" << 1 << 1;
        // A run without a library counts as an EDIABAS run by default, but not under
        // StartedEdiabasRuns, where it was never started.
        QTest::newRow("default, no library") << ediabas << "nolibrary" << 1 << 1;
        // Simulated runs always signal but are published only under EveryRun.
        QTest::newRow("default, simulated") << ediabas << "simulated" << 0 << 1;
        // Raw serial runs never signal. They are published only under EveryRun.
        QTest::newRow("default, raw serial") << ediabas << "serial" << 0 << 0;
        QTest::newRow("started only, EDIABAS") << started << "ediabas" << 1 << 1;
        QTest::newRow("started only, no library") << started << "nolibrary" << 0 << 1;
        QTest::newRow("started only, simulated") << started << "simulated" << 0 << 1;
        QTest::newRow("started only, raw serial") << started << "serial" << 0 << 0;
        QTest::newRow("every run, EDIABAS") << every << "ediabas" << 1 << 1;
        QTest::newRow("every run, no library") << every << "nolibrary" << 1 << 1;
        QTest::newRow("every run, simulated") << every << "simulated" << 1 << 1;
        QTest::newRow("every run, raw serial") << every << "serial" << 1 << 0;
    }
    void publishingPerOwner()
    {
        QFETCH(int, publishing);
        QFETCH(QString, path);
        QFETCH(int, published);
        QFETCH(int, signalled);
        script({scripted("STATUS")});
        if (path == QLatin1String("nolibrary"))
            QVERIFY(EdiabasApi::setLibraryPath(QString()));
        // With no port the serial row fails quickly; the counts hold either way.
        AppSettings::instance().remove(QStringLiteral("serial"), QStringLiteral("port"));
        JobRingCursor *reader = JobRingBuffer::instance().addReader();
        CRunner runner;
        runner.setPublishing(CRunner::Publishing(publishing));
        runner.setSimulation(path == QLatin1String("simulated"));
        // No simulated pacing, so the simulated row runs without delay.
        runner.setSimulationPaceMs(0);
        QSignalSpy finished(&runner, &CRunner::jobFinished);
        CJob job = makeJob("STATUS");
        if (path == QLatin1String("serial"))
            job.telegram = "12 05 0B 03 1F";
        const int rc = runner.runJob(job);
        int count = 0;
        JobPtr entry;
        int code = 0;
        // Every entry carries the run's own code, job name and result count.
        while (JobRingBuffer::instance().tryRead(reader, entry, code)) {
            ++count;
            QCOMPARE(code, rc);
            QCOMPARE(entry->jobName, job.jobName);
            QCOMPARE(entry->resultCount(), job.resultCount());
        }
        JobRingBuffer::instance().removeReader(reader);
        QCOMPARE(count, published);
        QCOMPARE(int(finished.size()), signalled);
    }

    void postProcessorRunsBeforeRenames()
    {
        struct Doubler : ResultPostProcessor
        {
            // Adds COMPUTED as twice the first result.
            void applyExpressions(CJob &job) override
            {
                CJobResult r;
                r.name = "COMPUTED";
                r.format = FormatReal;
                r.realValue = job.resultAt(0).toDouble() * 2;
                job.addResult(r);
            }
        } doubler;
        script({scripted("STATUS").result("IN", 8, "21")});
        CRunner runner;
        runner.setResultPostProcessor(&doubler);
        CJob job = makeJob("STATUS");
        // The rename can only match COMPUTED if the post-processor has already run: 21 doubled is
        // 42, under the name OUT.
        job.resultRenames = "COMPUTED=OUT";
        QCOMPARE(runner.runJob(job), 0);
        QCOMPARE(names(job), QStringList({"IN", "OUT"}));
        QCOMPARE(job.resultAt(1).realValue, 42.0);
    }

    // The pause after a job is slept without the session: another thread's job runs whole in it,
    // after the runner's job has been read whole.
    void pauseAfterJobLeavesTheSessionFree()
    {
        // The runner pauses 1500 ms after its job. The other job has to finish within half of
        // that.
        constexpr int PauseMs = 1500;
        setSetting("ediabas", "pause_after_job", PauseMs);
        ApiDoubleJob mine = scripted("MINE");
        mine.busyPolls = 2;
        mine.result("A", 4, "1").result("B", 6, "x");
        ApiDoubleJob other = scripted("OTHER");
        other.result("C", 4, "2");
        script({mine, other});

        std::atomic<int> runnerTag{0};
        std::atomic<bool> runnerDone{false};
        int runnerRc = -1;
        // The runner lives on its own thread and records that thread's tag, which marks its calls
        // in the double's call log.
        QThread *runnerThread = QThread::create([&] {
            runnerTag = ApiDouble::threadTag();
            CRunner runner;
            CJob job = makeJob("MINE");
            runnerRc = runner.runJob(job);
            runnerDone = true;
        });
        runnerThread->start();
        // Once the runner has started its job, this thread runs one of its own.
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Waits until the runner's apiJob is in the call log, so the other job starts only
                // after the runner's job has begun.
                return runnerTag != 0 &&
                       ApiDouble::calls().contains(QStringLiteral("T%1 apiJob").arg(runnerTag));
            },
            20000));
        QElapsedTimer sinceRunnerJob;
        sinceRunnerJob.start();
        quint16 count = 0;
        {
            // The lock gives this thread the session for one whole job, from apiJob to its last
            // result read.
            EdiabasApi::Lock session;
            apiJob("DME", "OTHER", "", "");
            // Polls until the double reports the job is no longer busy.
            while (apiState() == EdiabasApi::ApiBusy)
                QThread::msleep(1);
            QVERIFY(apiResultNumber(&count, 1));
            char name[ApiResultBufferSize] = {};
            QVERIFY(apiResultName(name, 1, 1));
            QCOMPARE(QByteArray(name), QByteArray("C"));
        }
        const qint64 otherDoneAfter = sinceRunnerJob.elapsed();
        // Sampled before waiting on the thread: the runner has to be still in its pause when the
        // other job is done.
        const bool runnerStillPausing = !runnerDone;
        QVERIFY(runnerThread->wait(20000));
        delete runnerThread;
        AppSettings::instance().remove(QStringLiteral("ediabas"), QStringLiteral("pause_after_job"));

        QCOMPARE(runnerRc, 0);
        QCOMPARE(count, quint16(1));
        qInfo("the other job finished %lld ms after the runner's started",
              static_cast<long long>(otherDoneAfter));
        QVERIFY(runnerStillPausing);
        // Less than 750 ms: the other job did not wait for the pause to end.
        QVERIFY2(otherDoneAfter < PauseMs / 2, qPrintable(QString::number(otherDoneAfter)));

        // Each job is one contiguous block of calls: the runner's (apiJob to apiErrorText), then this
        // thread's.
        const QString me = QStringLiteral("T%1 ").arg(ApiDouble::threadTag());
        const QString runner = QStringLiteral("T%1 ").arg(runnerTag);
        const QStringList calls = ApiDouble::calls();
        const QString all = calls.join(QLatin1Char('|'));
        // Moves forward while the next call carries the same thread tag and returns the index of
        // that thread's last call.
        auto blockEnd = [&calls](qsizetype from, const QString &tag) {
            while (from + 1 < calls.size() && calls.at(from + 1).startsWith(tag))
                ++from;
            return from;
        };
        const qsizetype runnerJob = calls.indexOf(runner + QStringLiteral("apiJob"));
        QVERIFY2(runnerJob >= 0, qPrintable(all));
        const qsizetype runnerEnd = blockEnd(runnerJob, runner);
        const QStringList runnerBlock = calls.mid(runnerJob, runnerEnd - runnerJob + 1);
        // The runner's block covers its state polls and result reads, and ends with apiErrorText.
        QVERIFY2(runnerBlock.contains(runner + QStringLiteral("apiState")) &&
                     runnerBlock.contains(runner + QStringLiteral("apiResultLong")) &&
                     runnerBlock.last() == runner + QStringLiteral("apiErrorText"),
                 qPrintable(all));
        // The first call after the runner's block is this thread's apiJob.
        QVERIFY2(runnerEnd + 1 < calls.size() && calls.at(runnerEnd + 1) == me + QStringLiteral("apiJob"),
                 qPrintable(all));
        const qsizetype otherEnd = blockEnd(runnerEnd + 1, me);
        // This thread's block ends with its last result name read.
        QCOMPARE(calls.at(otherEnd), me + QStringLiteral("apiResultName"));
        // After that only the runner's own session end.
        for (qsizetype i = otherEnd + 1; i < calls.size(); ++i)
            QVERIFY2(calls.at(i).startsWith(runner), qPrintable(all));
    }

    // Two runners on two threads share the one session: every run gets its own job's results.
    void runnersOnTwoThreadsDoNotInterleave()
    {
        ApiDoubleJob a = scripted("JOB_A");
        ApiDoubleJob b = scripted("JOB_B");
        // Different busy poll counts make the two jobs finish out of step.
        a.busyPolls = 3;
        b.busyPolls = 2;
        // Twenty results per job, each named with its job's prefix, so a result taken from the
        // other job is seen at once.
        for (int i = 0; i < 20; ++i) {
            a.result("A" + QByteArray::number(i), 4, QByteArray::number(i));
            b.result("B" + QByteArray::number(i), 4, QByteArray::number(i));
        }
        script({a, b});
        std::atomic<int> wrong{0};
        // Each thread runs its job 100 times on its own runner. Any failure, wrong count or
        // foreign name counts as wrong.
        auto work = [&wrong](QByteArray name, QChar prefix) {
            CRunner runner;
            for (int i = 0; i < 100; ++i) {
                CJob job("DME", name);
                if (runner.runJob(job) != 0 || job.resultCount() != 20)
                    ++wrong;
                for (const CJobResult &r : job.results)
                    if (!QString::fromUtf8(r.name).startsWith(prefix))
                        ++wrong;
            }
        };
        QThread *ta = QThread::create(work, QByteArray("JOB_A"), QChar('A'));
        QThread *tb = QThread::create(work, QByteArray("JOB_B"), QChar('B'));
        ta->start();
        tb->start();
        QVERIFY(ta->wait(120000));
        QVERIFY(tb->wait(120000));
        delete ta;
        delete tb;
        QCOMPARE(wrong.load(), 0);
        // No call on an invalid handle appears in the trace.
        QVERIFY(ApiDouble::trace(QStringLiteral("BADHANDLE")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestRunner)
#include "tst_runner.moc"
