/*
 * Runs QRunnerThread, owned by RunnerService, against an API double whose scripted jobs answer
 * after a set delay, or against the built-in simulation. Results are watched in four ways: through
 * a ring-buffer cursor, through TestResultWindow receivers, through the StatusLog of status
 * changes, and through the double's call trace. initTestCase moves into a temporary directory and
 * sets the settings file and the library path once. Each test starts with an empty script, and
 * cleanup ends the session and destroys the job queue. The simulation test must run first in the
 * process so the sine phase starts at 0.
 */
#include "apidouble.h"
#include "base/appsettings.h"
#include "ediabas/ediabasapi.h"
#include "jobs/datareceiver.h"
#include "jobs/ediabasjobsimulation.h"
#include "jobs/externalsourceregistry.h"
#include "jobs/jobqueue.h"
#include "jobs/jobringbuffer.h"
#include "jobs/qrunnerthread.h"
#include "jobs/runnerservice.h"
#include "logcapture.h"
#include "runnerstatuslog.h"
#include "testresultwindow.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <cmath>

namespace {

// Reads the ring through a cursor of its own.
struct RingTap
{
    // The cursor is added when the tap is constructed, so it sees only entries published after
    // that point.
    JobRingCursor *cursor = JobRingBuffer::instance().addReader();

    // Reads until tryRead reports the cursor has caught up, and keeps each job with its result
    // code.
    QList<QPair<JobPtr, int>> drain()
    {
        QList<QPair<JobPtr, int>> out;
        JobPtr job;
        int rc = 0;
        while (JobRingBuffer::instance().tryRead(cursor, job, rc))
            out.append({job, rc});
        return out;
    }
};

// Counts the drained entries whose job has the given queue key.
qsizetype countKey(const QList<QPair<JobPtr, int>> &entries, const QString &queueKey)
{
    return std::count_if(entries.cbegin(), entries.cend(),
                         [&](const QPair<JobPtr, int> &e) { return e.first->queueKey() == queueKey; });
}

// Builds a DME job named name that the double answers after busyMs with one real result,
// STAT_<name>_WERT = 1.5. For example, "ONESHOT" gives STAT_ONESHOT_WERT.
ApiDoubleJob scripted(const QByteArray &name, int busyMs = 0)
{
    ApiDoubleJob j;
    j.ecu = "DME";
    j.job = name;
    j.busyMs = busyMs;
    j.result("STAT_" + name + "_WERT", FormatReal, "1.5");
    return j;
}

// Replaces the double's whole script, so only these jobs are known to it and every other script
// field keeps its default.
void script(const QList<ApiDoubleJob> &jobs)
{
    ApiDoubleScript s;
    s.jobs = jobs;
    ApiDouble::setScript(s);
}

// The apiJob calls of the trace as "ECU JOB".
QStringList apiJobs()
{
    QStringList out;
    for (const QString &line : ApiDouble::trace(QStringLiteral("apiJob ")))
        out << line.section(QLatin1Char(' '), 1, 2);
    return out;
}

// Holds one oneShotFinished emission. result stays -1 until a signal fills it.
struct OneShotAnswer
{
    quint64 socketId = 0;
    QString requestId;
    JobPtr job;
    int result = -1;
};

} // namespace

class TestRunnerThread : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_oldCwd;

private slots:
    // Runs once for all tests: the working directory, the settings file and the API double as the
    // library stay the same throughout.
    void initTestCase()
    {
        m_oldCwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_dir.path()));
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
        QVERIFY(EdiabasApi::setLibraryPath(ApiDouble::path()));
    }

    void cleanupTestCase() { QDir::setCurrent(m_oldCwd); }

    // Clears the script so jobs scripted by one test do not answer in the next.
    void init() { ApiDouble::setScript({}); }

    void cleanup()
    {
        apiEnd();
        JobQueue::destroy();
    }

    // First in this process: the sine curves start at phase 0.
    void simulatedJobReachesItsWindow()
    {
        // Simulation is requested only when "simulation" appears among the arguments.
        QVERIFY(QRunnerThread::simulationRequested({"korvu", "simulation"}));
        QVERIFY(!QRunnerThread::simulationRequested({"korvu"}));

        // true selects the simulation. start(false) brings the worker up Running and then Paused,
        // and the unchanged ring head shows that no job ran during it.
        RunnerService service(true);
        StatusLog log(service.worker());
        CJob job("BMS46DS1", "STATUS_SIN");
        QVERIFY(JobQueue::instance()->addJob(job));
        TestResultWindow window, otherEcuWindow;
        window.attach(&job, 2);
        const CJob otherEcu("MSV70", "STATUS_SIN");
        // This window watches a job of another ECU that is never queued, so it must receive
        // nothing from the ring.
        DataReceiver *otherReceiver = otherEcuWindow.attach(&otherEcu, 2);

        const quint64 head = JobRingBuffer::instance().head();
        service.start(false);
        QTRY_COMPARE_WITH_TIMEOUT(log.statuses, (QList<int>{QRunnerThread::Running, QRunnerThread::Paused}),
                                  10000);
        QCOMPARE(JobRingBuffer::instance().head(), head); // paused: nothing ran

        QVERIFY(service.worker()->unpause());
        QTRY_VERIFY_WITH_TIMEOUT(window.guiJobs().size() >= 5, 20000);
        QVERIFY(service.worker()->pause());
        // After the pause the log holds four statuses: Running and Paused from the start, then
        // Running and Paused again.
        QTRY_COMPARE_WITH_TIMEOUT(log.statuses.size(), 4, 10000);
        QCOMPARE(log.statuses.mid(2), (QList<int>{QRunnerThread::Running, QRunnerThread::Paused}));

        const QStringList events = window.events();
        // Ten sine results of the ECU, three of the job name.
        QCOMPARE(events.first(), QStringLiteral("new:13"));
        QCOMPARE(events.at(1), QStringLiteral("result"));
        // The window receives the result layout once; every later run comes only as a result.
        QCOMPARE(events.count(QStringLiteral("new:13")), 1);
        const QList<JobPtr> results = window.results();
        for (const JobPtr &r : results)
            QCOMPARE(r->resultCount(), 13);
        for (qsizetype k = 0; k < results.size(); ++k) {
            const JobPtr &r = results.at(k);
            QCOMPARE(r->resultAt(0).name, QByteArray("STAT_SIN0_WERT"));
            // Each run advances the curves by 0.1, and the window sees every run.
            if (k >= 20)
                break; // the float phase drifts over many runs
            // Run k is expected to give sin(0.1·k) within 1e-4. For example, run 10 gives sin(1.0)
            // ≈ 0.8415.
            QVERIFY2(std::abs(r->resultAt(0).realValue - std::sin(0.1 * double(k))) < 1e-4,
                     qPrintable(QStringLiteral("run %1: %2").arg(k).arg(r->resultAt(0).realValue)));
        }

        // The blocking call runs drainRingBuffer in the receiver's thread and returns only when it
        // has finished, so the zero count that follows cannot be a read that simply has not
        // happened yet.
        QVERIFY(QMetaObject::invokeMethod(otherReceiver, "drainRingBuffer", Qt::BlockingQueuedConnection));
        QCOMPARE(otherEcuWindow.resultCount(), 0);
    }

    // FAILS ends in state 3 with error 100. Its receiver still counts each run and keeps the last
    // result code and error text, but the window gets neither results nor events. WORKS reaches
    // its window with the scripted 1.5.
    void failedRunsNeverReachTheHandler()
    {
        ApiDoubleJob fails = scripted("FAILS");
        fails.state = 3;
        fails.errorCode = 100;
        fails.errorText = "SYS-0000: broken";
        script({fails, scripted("WORKS")});
        RunnerService service(false);
        CJob failing("DME", "FAILS"), working("DME", "WORKS");
        QVERIFY(JobQueue::instance()->addJob(failing));
        QVERIFY(JobQueue::instance()->addJob(working));
        TestResultWindow failingWindow, workingWindow;
        DataReceiver *failingReceiver = failingWindow.attach(&failing, 2);
        workingWindow.attach(&working, 2);
        service.start(true);

        QTRY_VERIFY_WITH_TIMEOUT(failingReceiver->receivedCount() >= 3 && workingWindow.resultCount() >= 3,
                                 20000);
        QCOMPARE(failingWindow.resultCount(), 0);
        QVERIFY(failingWindow.events().isEmpty());
        QCOMPARE(failingReceiver->lastResult(), 100);
        QCOMPARE(failingReceiver->lastJob()->errorText, QByteArray("SYS-0000: broken"));
        QCOMPARE(workingWindow.results().first()->resultAt(0).realValue, 1.5);
    }

    void externalSourcesAreNeverRun()
    {
        // EXT_AEM is registered as an external source. Attaching with nullptr makes the window
        // take every job, and each result it gets must come from the D73N57C0 job.
        ExternalSourceRegistry::instance()->registerSource(QStringLiteral("EXT_AEM"));
        RunnerService service(true);
        CJob external("EXT_AEM", "LAMBDA"), engine("D73N57C0", "STATUS_INT");
        QVERIFY(JobQueue::instance()->addJob(external));
        QVERIFY(JobQueue::instance()->addJob(engine));
        TestResultWindow everything;
        everything.attach(nullptr, 2);
        service.start(true);
        QTRY_VERIFY_WITH_TIMEOUT(everything.resultCount() >= 10, 20000);
        for (const JobPtr &j : everything.results())
            QCOMPARE(j->ecu, QByteArray("D73N57C0"));
    }

    void publishedExactlyOnce_data()
    {
        QTest::addColumn<bool>("simulation");
        QTest::addColumn<bool>("oneShot");
        QTest::addColumn<bool>("telegram");
        // Raw serial is tested only as a one-shot, because a telegram job needs no EDIABAS session
        // to be polled.
        QTest::newRow("simulated, polled") << true << false << false;
        QTest::newRow("EDIABAS, polled") << false << false << false;
        QTest::newRow("simulated, one-shot") << true << true << false;
        QTest::newRow("EDIABAS, one-shot") << false << true << false;
        QTest::newRow("raw serial, one-shot") << false << true << true;
    }

    void publishedExactlyOnce()
    {
        QFETCH(bool, simulation);
        QFETCH(bool, oneShot);
        QFETCH(bool, telegram);
        script({scripted("ONCE")});
        RingTap tap;
        RunnerService service(simulation);
        StatusLog log(service.worker());
        CJob job("DME", "ONCE");
        if (telegram)
            job.telegram = "8312F12101";
        const QString key = job.queueKey();

        if (oneShot) {
            QList<OneShotAnswer> answers;
            connect(service.worker(), &QRunnerThread::oneShotFinished, this,
                    [&](quint64 socketId, const QString &requestId, JobPtr finished, int result) {
                        answers << OneShotAnswer{socketId, requestId, finished, result};
                    });
            service.start(true);
            service.worker()->executeOneShot(job, 7, QStringLiteral("r7"));
            QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, 20000);
            QCOMPARE(answers[0].socketId, 7u);
            QCOMPARE(answers[0].requestId, QStringLiteral("r7"));
            const int expected = telegram ? CRunner::SerialPortNotOpened : 0; // no port is set
            QCOMPARE(answers[0].result, expected);
            // The telegram job fails on the port that is not set, so it carries no results. The
            // other rows return the scripted result.
            QCOMPARE(answers[0].job->resultCount() > 0, !telegram);
            const auto entries = tap.drain();
            QCOMPARE(countKey(entries, key), 1);
            // The single ring entry carries the same result code that the one-shot answer
            // reported.
            QCOMPARE(entries.first().second, expected);
        } else {
            QVERIFY(JobQueue::instance()->addJob(job));
            QVERIFY(startPolling(service, log));
            QTRY_VERIFY_WITH_TIMEOUT(
                apiJobs().size() + service.worker()->runner().simulator()->jobCount() >= 3, 20000);
            QVERIFY(pauseAndWait(service, log));
            // After the pause no more runs happen, so the count taken here can be compared with
            // the ring without racing new entries.
            const qsizetype runs =
                simulation ? service.worker()->runner().simulator()->jobCount() : apiJobs().size();
            QCOMPARE(countKey(tap.drain(), key), runs);
        }
    }

    // A one-shot enqueued while a polled job runs goes next, before the next polled job.
    void oneShotRunsRightAfterTheCurrentJob()
    {
        // SLOW stays busy for 2 s, which leaves time to enqueue the one-shot while it runs and
        // while FAST still waits.
        script({scripted("SLOW", 2000), scripted("FAST"), scripted("ONESHOT")});
        RunnerService service(false);
        CJob slow("DME", "SLOW"), fast("DME", "FAST");
        QVERIFY(JobQueue::instance()->addJob(slow));
        QVERIFY(JobQueue::instance()->addJob(fast));
        QList<OneShotAnswer> answers;
        connect(service.worker(), &QRunnerThread::oneShotFinished, this,
                [&](quint64 socketId, const QString &requestId, JobPtr finished, int result) {
                    answers << OneShotAnswer{socketId, requestId, finished, result};
                });
        service.start(true);
        QTRY_VERIFY_WITH_TIMEOUT(apiJobs().contains(QStringLiteral("DME SLOW")), 20000);
        service.worker()->executeOneShot(CJob("DME", "ONESHOT"), 42, QStringLiteral("req-1"));
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, 20000);
        QCOMPARE(answers[0].socketId, 42u);
        QCOMPARE(answers[0].requestId, QStringLiteral("req-1"));
        QCOMPARE(answers[0].result, 0);
        QCOMPARE(answers[0].job->resultAt(0).name, QByteArray("STAT_ONESHOT_WERT"));

        const QStringList order = apiJobs();
        const qsizetype slowAt = order.indexOf(QStringLiteral("DME SLOW"));
        QVERIFY(slowAt >= 0 && slowAt + 1 < order.size());
        // The call right after SLOW must be ONESHOT, not FAST.
        QCOMPARE(order.at(slowAt + 1), QStringLiteral("DME ONESHOT"));
    }

    void releaseAfterTheRunningJob()
    {
        // BUSY takes 1.5 s, so the release is requested mid-job and still confirmed within the 3 s
        // wait.
        script({scripted("BUSY", 1500)});
        RunnerService service(false);
        CJob busy("DME", "BUSY");
        QVERIFY(JobQueue::instance()->addJob(busy));
        service.start(true);
        QTRY_VERIFY_WITH_TIMEOUT(apiJobs().contains(QStringLiteral("DME BUSY")), 20000);
        QVERIFY(service.worker()->releaseEdiabasAndWait(3000));
        // The session ended after the job, and the next job opened a new one.
        QTRY_VERIFY_WITH_TIMEOUT(apiJobs().size() >= 2, 20000);
        const QStringList trace = ApiDouble::trace();
        QList<qsizetype> jobsAt;
        for (qsizetype i = 0; i < trace.size(); ++i)
            if (trace[i].startsWith(QLatin1String("apiJob ")))
                jobsAt << i;
        // Takes the first apiEnd after the first job, then the first apiInit after that end. The
        // second job must come after both.
        const qsizetype end = trace.indexOf(QStringLiteral("apiEnd"), jobsAt[0]);
        const qsizetype init = trace.indexOf(QStringLiteral("apiInit"), end);
        QVERIFY2(end > jobsAt[0] && init > end && jobsAt[1] > init, qPrintable(trace.join('|')));
    }

    // A release that times out stays requested; the next request waits for its own confirmation.
    void releaseTimesOutDuringALongJob()
    {
        LogCapture log("qrunnerthread", log4cplus::INFO_LOG_LEVEL);
        // LONG takes 5 s, longer than the 3 s wait, so this release request must time out and log
        // the warning exactly once.
        script({scripted("LONG", 5000)});
        RunnerService service(false);
        StatusLog statuses(service.worker());
        CJob longJob("DME", "LONG");
        QVERIFY(JobQueue::instance()->addJob(longJob));
        QVERIFY(startPolling(service, statuses));
        QTRY_VERIFY_WITH_TIMEOUT(apiJobs().contains(QStringLiteral("DME LONG")), 20000);
        QVERIFY(!service.worker()->releaseEdiabasAndWait(3000));
        QCOMPARE(
            log.matching(QString::fromUtf8("releaseEdiabasAndWait() timed out \u2014 runner did not confirm "
                                           "EDIABAS release (still mid-job or stopped?)"))
                .size(),
            1);
        // Served after the job anyway.
        QVERIFY(pauseAndWait(service, statuses));
        // Pausing waits for LONG to end; by then the pending release has ended the session and has
        // been logged once.
        QVERIFY(ApiDouble::trace().contains(QStringLiteral("apiEnd")));
        QCOMPARE(log.matching(QStringLiteral("run(): releasing EDIABAS session")).size(), 1);

        // A fresh request is confirmed on its own and logged a second time.
        QVERIFY(service.worker()->releaseEdiabasAndWait(3000));
        QCOMPARE(log.matching(QStringLiteral("run(): releasing EDIABAS session")).size(), 2);
    }

    // The session coordinator's way: pause, release, later unpause. The paused worker serves the
    // release and runs nothing until it is unpaused.
    void pausedRunnerServesReleasesOnly()
    {
        script({scripted("POLL")});
        RunnerService service(false);
        StatusLog statuses(service.worker());
        CJob poll("DME", "POLL");
        QVERIFY(JobQueue::instance()->addJob(poll));
        QVERIFY(startPolling(service, statuses));
        QTRY_VERIFY_WITH_TIMEOUT(apiJobs().size() >= 2, 20000);
        QVERIFY(pauseAndWait(service, statuses));
        // A second pause returns false, since the worker is already paused.
        QVERIFY(!service.worker()->pause());
        const qsizetype statusCount = statuses.statuses.size();

        const qsizetype jobsWhilePaused = apiJobs().size();
        QVERIFY(service.worker()->releaseEdiabasAndWait(3000));
        // The session is closed, and a second release on the closed session is still confirmed.
        QVERIFY(!ApiDouble::sessionOpen());
        QVERIFY(service.worker()->releaseEdiabasAndWait(3000));
        QTest::qWait(100); // room for a wrongly run job to show up
        QCOMPARE(apiJobs().size(), jobsWhilePaused);
        QCOMPARE(statuses.statuses.size(), statusCount); // releases change no status
        QVERIFY(service.worker()->isPaused());

        QVERIFY(service.worker()->unpause());
        QTRY_VERIFY_WITH_TIMEOUT(apiJobs().size() > jobsWhilePaused, 20000);
        // Unpausing resumes polling, and the next job opens a new session.
        QVERIFY(ApiDouble::sessionOpen());
    }

    void stopEndsAPausedRunner()
    {
        RunnerService service(true);
        StatusLog statuses(service.worker());
        // A simulated runner started paused, with no jobs queued.
        service.start(false);
        QTRY_COMPARE_WITH_TIMEOUT(statuses.pauses(), 1, 20000);
        QElapsedTimer clock;
        clock.start();
        service.worker()->stop();
        service.runnerThread()->quit();
        QVERIFY(service.runnerThread()->wait(20000));
        service.shutdown();
        qInfo("paused runner ended in %lld ms", static_cast<long long>(clock.elapsed()));
        // shutdown leaves the service without a worker.
        QVERIFY(!service.worker());
        QCOMPARE(statuses.statuses.last(), int(QRunnerThread::Paused)); // not resumed on the way out
    }

    void stopBreaksOffABusyJob()
    {
        // This job never finishes by itself, so the thread can only end if stop breaks it off.
        ApiDoubleJob endless = scripted("FOREVER");
        endless.busyForever = true;
        script({endless});
        RunnerService service(false);
        CJob job("DME", "FOREVER");
        QVERIFY(JobQueue::instance()->addJob(job));
        service.start(true);
        QTRY_VERIFY_WITH_TIMEOUT(apiJobs().contains(QStringLiteral("DME FOREVER")), 20000);
        service.worker()->stop();
        service.runnerThread()->quit();
        QVERIFY(service.runnerThread()->wait(20000));
        // The break reached the library as an apiBreak call.
        QVERIFY(ApiDouble::trace().contains(QStringLiteral("apiBreak")));
    }
};

QTEST_GUILESS_MAIN(TestRunnerThread)
#include "tst_runnerthread.moc"
