// Jobs that fail before reaching the ECU are paced, logged once and do not slow down stop,
// pause or release.
#include "apidouble.h"
#include "base/appsettings.h"
#include "base/runtimelogcontroller.h"
#include "ediabas/ediabasapi.h"
#include "jobs/failurepacer.h"
#include "jobs/jobqueue.h"
#include "jobs/jobringbuffer.h"
#include "jobs/qrunnerthread.h"
#include "jobs/repeatedlog.h"
#include "jobs/runnerservice.h"
#include "logcapture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// How long each failing job stays queued. The figures the tests allow scale with it: fewer than
// 5 runs and 1 KB of log per second (50 runs and 10 KB in 10 s). KORVU_PACING_WINDOW_MS sets
// a longer window for a hand run.
int windowMs()
{
    // qEnvironmentVariableIntValue returns 0 when the variable is unset or not a number, so any
    // value that is not positive falls back to 2000 ms.
    const int ms = qEnvironmentVariableIntValue("KORVU_PACING_WINDOW_MS");
    return ms > 0 ? ms : 2000;
}

// Reads the cursor until it has caught up and counts the entries whose job has queueKey. Entries
// of other jobs are consumed and skipped, and each result code is ignored.
qint64 publishedRuns(JobRingCursor *cursor, const QString &queueKey)
{
    qint64 runs = 0;
    JobPtr job;
    int rc = 0;
    while (JobRingBuffer::instance().tryRead(cursor, job, rc))
        if (job->queueKey() == queueKey)
            ++runs;
    return runs;
}

} // namespace

class TestRunnerPacing : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_oldCwd;
    QString m_logPath;

private slots:
    void initTestCase()
    {
        m_oldCwd = QDir::currentPath();
        // Runs once for all tests and moves into the temporary directory, so relative files such
        // as korvu.log and korvu.ini land there.
        QVERIFY(QDir::setCurrent(m_dir.path()));
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
        // The application's own log set-up: korvu.log at the default levels.
        RuntimeLogController::instance().setDirectory(m_dir.path());
        RuntimeLogController::instance().init();
        m_logPath = RuntimeLogController::instance().logFilePath();
        // The pacing test measures log growth at this path, so it must not be empty.
        QVERIFY(!m_logPath.isEmpty());
    }

    void cleanupTestCase() { QDir::setCurrent(m_oldCwd); }

    // The nolibrary row clears the library path, so each test sets it back to the API double
    // first.
    void init() { QVERIFY(EdiabasApi::setLibraryPath(ApiDouble::path())); }

    // Ends any EDIABAS session left open and destroys the job queue, so the jobs of one test do
    // not carry into the next.
    void cleanup()
    {
        apiEnd();
        JobQueue::destroy();
    }

    void backoffGrowsAndSuccessResetsIt()
    {
        FailurePacer pacer;
        const QString key = QStringLiteral("STATUS.DME");
        QList<qint64> pauses;
        for (int i = 0; i < 8; ++i) {
            pacer.record(key, true, 1000, 0);
            pauses << pacer.readyAt(key) - 1000;
        }
        // With no pause after the job, each failure doubles the wait from 50 ms up to the 1000 ms
        // cap.
        QCOMPARE(pauses, (QList<qint64>{50, 100, 200, 400, 800, 1000, 1000, 1000}));
        pacer.record(key, true, 1000, 1500); // never shorter than the pause after a job
        // 1000 + 1500: the pause after the job outweighs the capped 1000 ms back-off.
        QCOMPARE(pacer.readyAt(key), 2500);
        pacer.record(key, false, 1000, 1500);
        // A success clears the key, and the next failure starts again at 50 ms (1050). A key never
        // recorded reads 0.
        QCOMPARE(pacer.readyAt(key), 0);
        pacer.record(key, true, 1000, 0);
        QCOMPARE(pacer.readyAt(key), 1050);
        QCOMPARE(pacer.readyAt(QStringLiteral("OTHER.DME")), 0);
    }

    void repeatedErrorIsSummarised()
    {
        LogCapture log("pacingtest", log4cplus::ERROR_LOG_LEVEL);
        {
            // The first of a run of identical messages is written in full and the rest are
            // counted. The count is written as a summary when a different message arrives, on
            // flush, or when the object goes out of scope. Here the five COM3 errors give one line
            // plus "repeated 4 times". flush after a single "no library" adds nothing. The last
            // two "no library" calls give the full line and "repeated 1 times".
            RepeatedLog repeated("pacingtest");
            for (int i = 0; i < 5; ++i)
                repeated.error("port COM3 did not open");
            repeated.error("no library");
            repeated.flush();
            repeated.error("no library");
            repeated.error("no library");
        }
        QCOMPARE(log.messages(),
                 (QStringList{"port COM3 did not open", "port COM3 did not open ... repeated 4 times",
                              "no library", "no library", "no library ... repeated 1 times"}));
    }

    void failingJobIsPaced_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("no EDIABAS library") << QStringLiteral("nolibrary");
        QTest::newRow("raw serial unavailable") << QStringLiteral("rawserial");
        QTest::newRow("apiInit fails") << QStringLiteral("initfails");
    }

    void failingJobIsPaced()
    {
        QFETCH(QString, kind);
        if (kind == QLatin1String("nolibrary")) {
            QVERIFY(EdiabasApi::setLibraryPath(QString()));
        } else {
            ApiDoubleScript script;
            // In the rawserial row apiInit succeeds, so the failure must come from the port. In
            // the initfails row apiInit fails with code 133.
            script.initOk = kind != QLatin1String("initfails");
            script.initErrorCode = 133;
            script.initErrorText = "IFH-0003: INTERFACE NOT FOUND";
            ApiDouble::setScript(script);
        }
        CJob job("DME", "STATUS");
        if (kind == QLatin1String("rawserial")) {
            // A sound telegram for a port that cannot open.
            job.telegram = "83 12 F1 21 01";
            // Points the serial port at a path in the temporary directory that does not exist, so
            // opening it fails.
            AppSettings::instance().setValue(QStringLiteral("serial"), QStringLiteral("port"),
                                             m_dir.filePath(QStringLiteral("no-such-tty")));
        }
        const QString key = job.queueKey();
        // The tap is added before the service starts, so every run of the job is counted.
        JobRingCursor *tap = JobRingBuffer::instance().addReader();
        // Only bytes appended after this point are counted as growth.
        const qint64 logBefore = QFileInfo(m_logPath).size();

        RunnerService service(false);
        QList<int> statuses;
        connect(service.worker(), &QRunnerThread::statusChanged, this, [&](int s) { statuses << s; });
        QVERIFY(JobQueue::instance()->addJob(job));
        // true starts polling at once; the thread tests start with false to come up paused.
        service.start(true);
        const int window = windowMs();
        QTest::qWait(window);
        const qint64 runs = publishedRuns(tap, key);

        // Deep in its back-off the runner still pauses, releases and stops at once.
        QElapsedTimer answer;
        answer.start();
        QVERIFY(service.worker()->pause());
        // The pause counts as done only once the Paused status has been emitted.
        QVERIFY(QTest::qWaitFor([&] { return statuses.endsWith(QRunnerThread::Paused); }, 20000));
        const qint64 pauseMs = answer.restart();
        QVERIFY(service.worker()->releaseEdiabasAndWait(3000));
        const qint64 releaseMs = answer.restart();
        QVERIFY(service.worker()->unpause());
        // Gives the unpaused runner time to return to its back-off before the stop is timed.
        QTest::qWait(100);
        answer.restart();
        QVERIFY(service.shutdown());
        const qint64 stopMs = answer.elapsed();
        QFile logFile(m_logPath);
        QVERIFY(logFile.open(QIODevice::ReadOnly));
        QVERIFY(logFile.seek(logBefore));
        const QByteArray logged = logFile.readAll();
        const qint64 logGrowth = logged.size();
        JobRingBuffer::instance().removeReader(tap);

        qInfo("%s: %lld runs and %lld log bytes in %d ms; pause %lld ms, release %lld ms, stop %lld ms",
              qPrintable(kind), runs, logGrowth, window, pauseMs, releaseMs, stopMs);
        QVERIFY2(runs >= 2, "the failing job is retried");
        // With the default 2000 ms window the limits are fewer than 10 runs and 2048 bytes. With
        // 2500 ms, integer division gives 12 runs and 2560 bytes.
        QVERIFY(runs < 5 * window / 1000);
        QVERIFY2(logGrowth < 1024 * window / 1000, logged.constData());
        if (qEnvironmentVariableIsSet("KORVU_PACING_SHOW_LOG"))
            qInfo("%s", logged.constData());
        if (kind == QLatin1String("rawserial")) {
            // The port path was taken, and its failure written once, then summarised.
            QVERIFY2(!logged.contains("hexadecimal"), logged.constData());
            const qsizetype summaries = logged.count("Serial port open failed! ... repeated");
            // Full failure lines minus summary lines must be exactly one, with at most one
            // summary.
            QCOMPARE(logged.count("Serial port open failed!") - summaries, qsizetype(1));
            QVERIFY2(summaries <= 1, logged.constData());
        }
        // Generous against a loaded machine, far below the one-second back-off.
        QVERIFY(pauseMs < 500);
        QVERIFY(releaseMs < 500);
        QVERIFY(stopMs < 500);
    }
};

QTEST_GUILESS_MAIN(TestRunnerPacing)
#include "tst_runnerpacing.moc"
