// The INPA window's thread takes the EDIABAS session from the polling job runner for its whole
// run and gives it back when it ends; nobody else gets it meanwhile, and nobody else's hold lets
// a Real-mode script near EDIABAS.
#include "apidouble.h"
#include "claimholder.h"
#include "ediabas/ediabasapi.h"
#include "inpahost/inparealsession.h"
#include "inparun.h"
#include "jobs/ediabaspolling.h"
#include "jobs/ediabassessionclaim.h"
#include "jobs/jobqueue.h"
#include "jobs/qrunnerthread.h"
#include "jobs/runnerservice.h"
#include "runnerstatuslog.h"

#include <QRegularExpression>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

// Returns the first space-separated word of a trace line, which is the tag of the thread that made
// the call (for example "T3" in "T3 apiInit").
QString tagOf(const QString &line)
{
    return line.section(QLatin1Char(' '), 0, 0);
}

// Linear scan from `from`; gives the index of the first line containing `text`, or -1 when none
// does or `from` is past the end.
qsizetype indexOfContaining(const QStringList &lines, const QString &text, qsizetype from = 0)
{
    for (qsizetype i = from; i < lines.size(); ++i)
        if (lines[i].contains(text))
            return i;
    return -1;
}

// An INPA window's runner thread: takes the session, runs one script, holds on until told to
// end, then gives everything back.
class InpaWindowThread
{
public:
    // Returns only after the thread has tried the claim and, if it got it, run the script, so
    // `held`, `status` and `run` can be read as soon as this returns. The thread then stays
    // parked, still holding the session, until end().
    explicit InpaWindowThread(QRunnerThread *runner)
    {
        m_thread.reset(QThread::create([this, runner] {
            // The session lives on the thread's stack, so it is given back only when the lambda
            // returns after m_end is released.
            InpaRealSession session(runner);
            // On refusal, `status` gets the reason and no script runs.
            held = session.acquire(&status);
            if (held)
                run = runScriptsHere({calls({{"INPAapiInit", {}},
                                             {"INPAapiJob", {"tMSD80", "tIDENT", "t", "t"}},
                                             {"INPAapiEnd", {}}})},
                                     {});
            // Released whether or not the claim was granted, so the constructor cannot hang on a
            // refused claim.
            m_ran.release();
            m_end.acquire();
        }));
        m_thread->start();
        m_ran.acquire();
    }
    // Leaving a test's scope is therefore the point where the session is handed back.
    ~InpaWindowThread() { end(); }
    void end()
    {
        // Wakes the parked thread, then waits until it has finished and released the session.
        m_end.release();
        m_thread->wait();
    }

    // Written by the thread before m_ran is released and read by the test only after that.
    bool held = false;
    QString status;
    InpaRun run;

private:
    std::unique_ptr<QThread> m_thread;
    // Both semaphores start at zero. m_ran signals "script done", and m_end signals "may finish".
    QSemaphore m_ran;
    QSemaphore m_end;
};

// A second INPA window trying to start: its refusal, and whether its thread called EDIABAS.
QString secondWindow(bool *calledApi)
{
    // The thread is joined before `tag` and `status` are read, so both hold the thread's final
    // values.
    QString status;
    int tag = 0;
    std::unique_ptr<QThread> t(QThread::create([&] {
        tag = ApiDouble::threadTag();
        // Built with no runner, unlike InpaWindowThread.
        InpaRealSession session;
        if (session.acquire(&status))
            status = QStringLiteral("held");
    }));
    t->start();
    t->wait();
    *calledApi = !ApiDouble::calls().filter(QRegularExpression(QStringLiteral("^T%1 ").arg(tag))).isEmpty();
    return status;
}

} // namespace

// Each test starts its own polling runner through pollJob(), and cleanup() tears it down again.
class TestInpaHandover : public QObject
{
    Q_OBJECT
    std::unique_ptr<RunnerService> m_service;
    std::unique_ptr<StatusLog> m_statuses;

    // True only after the DME POLL job is queued, polling has started, and the double has seen its
    // first poll call within 20 s. This makes sure the runner is actively using the session before
    // a window asks for it.
    bool pollJob()
    {
        m_service = std::make_unique<RunnerService>(false);
        m_statuses = std::make_unique<StatusLog>(m_service->worker());
        CJob poll("DME", "POLL");
        if (!JobQueue::instance()->addJob(poll) || !::startPolling(*m_service, *m_statuses))
            return false;
        return QTest::qWaitFor([] { return ApiDouble::trace().contains("apiJob DME POLL "); }, 20000);
    }

    QRunnerThread *runner() const { return m_service->worker(); }

private slots:
    // With a 1 ms poll and no pauses, the runner calls EDIABAS almost constantly, so any call
    // slipping in during an INPA hold shows up in the trace.
    void initTestCase()
    {
        EdiabasPolling::Pacing fast;
        fast.pollMs = 1;
        fast.initPauseMs = 0;
        fast.resetPauseMs = 0;
        EdiabasPolling::setPacing(fast);
        QVERIFY(EdiabasApi::setLibraryPath(ApiDouble::path()));
    }

    // Gives the double one answer for the runner's DME POLL job and one for the window script's
    // MSD80 IDENT job.
    void init()
    {
        ApiDoubleJob poll;
        poll.ecu = "DME";
        poll.job = "POLL";
        poll.result("STAT_WERT", 6, "1");
        ApiDoubleJob ident;
        ident.ecu = "MSD80";
        ident.job = "IDENT";
        ident.result("VARIANTE", 6, "MSD80");
        ApiDoubleScript script;
        script.jobs = {poll, ident};
        ApiDouble::setScript(script);
    }

    // The service is shut down before the status log built on its worker, the service object and
    // the queue singleton are destroyed. The last check catches a claim that a test left behind.
    void cleanup()
    {
        if (m_service)
            QVERIFY(m_service->shutdown());
        m_statuses.reset();
        m_service.reset();
        JobQueue::destroy();
        InpaRealSession::closeRealSessionIfOpen();
        apiEnd();
        QVERIFY(!EdiabasSessionClaim::isClaimed());
    }

    // No runner call between the INPA thread's first call and its apiEnd; polling resumes after.
    void runnerStandsAside()
    {
        QVERIFY(pollJob());
        {
            // The window is destroyed at the closing brace, which hands the session back before
            // the trace is inspected.
            InpaWindowThread window(runner());
            QVERIFY(window.held);
            QVERIFY(window.run.errors.isEmpty());
            QCOMPARE(EdiabasSessionClaim::holder(), QStringLiteral("INPA Engine"));
            QVERIFY(InpaRealSession::isOpen()); // across the script's end call
        }
        QVERIFY(!EdiabasSessionClaim::isClaimed());
        QVERIFY(!InpaRealSession::isOpen());
        // Every trace line starts with the tag of the thread that made the call.
        const QStringList trace = ApiDouble::threadTrace();
        const qsizetype job = indexOfContaining(trace, "apiJob MSD80 IDENT");
        QVERIFY(job >= 0);
        const QString inpaTag = tagOf(trace.at(job));
        // The window's calls must come from another thread than the poll calls. Otherwise the
        // checks below would prove nothing.
        QVERIFY(inpaTag != tagOf(trace.at(indexOfContaining(trace, "apiJob DME POLL"))));
        // The first and the last line carrying the INPA tag bound the window's hold.
        const qsizetype first = indexOfContaining(trace, inpaTag + " ");
        qsizetype last = first;
        for (qsizetype i = first; i < trace.size(); ++i)
            if (tagOf(trace[i]) == inpaTag)
                last = i;
        QCOMPARE(trace.at(first), inpaTag + " apiInit");
        QCOMPARE(trace.at(last), inpaTag + " apiEnd");
        // Any runner call between the INPA thread's apiInit and apiEnd would carry a different tag
        // and fail here. The message shows the whole span.
        for (qsizetype i = first; i <= last; ++i)
            QVERIFY2(tagOf(trace[i]) == inpaTag, qPrintable(trace.mid(first, last - first + 1).join('|')));
        QVERIFY(!runner()->isPaused());
        // Polling has resumed once a poll call appears after the INPA thread's last line.
        QTRY_VERIFY_WITH_TIMEOUT(indexOfContaining(ApiDouble::threadTrace(), "apiJob DME POLL", last) > last,
                                 20000);
    }

    // The runner is paused before the window takes the session. Giving the session back must not
    // resume it.
    void pausedRunnerStaysPaused()
    {
        QVERIFY(pollJob());
        QVERIFY(pauseAndWait(*m_service, *m_statuses));
        {
            InpaWindowThread window(runner());
            QVERIFY(window.held);
        }
        QVERIFY(runner()->isPaused());
        // The window's apiEnd is the last line ending in "apiEnd", and no poll may follow it.
        const qsizetype end = ApiDouble::threadTrace().lastIndexOf(QRegularExpression(".* apiEnd$"));
        QVERIFY(end >= 0);
        QTest::qWait(100); // room for a wrongly resumed runner to show up
        QCOMPARE(indexOfContaining(ApiDouble::threadTrace(), "apiJob DME POLL", end), -1);
    }

    // Refused: no script start, no EDIABAS call, the holder named.
    void secondClaimantRefused_data()
    {
        // An empty holder means the first claimant is another INPA window (named "INPA Engine").
        // Otherwise a ClaimHolder takes the claim under the given name.
        QTest::addColumn<QString>("holder");
        QTest::newRow("another INPA window") << QString();
        QTest::newRow("ECU detection") << QStringLiteral("ECU detection");
    }

    void secondClaimantRefused()
    {
        QFETCH(QString, holder);
        QVERIFY(pollJob());
        std::unique_ptr<InpaWindowThread> window;
        std::unique_ptr<ClaimHolder> other;
        if (holder.isEmpty()) {
            window = std::make_unique<InpaWindowThread>(runner());
            QVERIFY(window->held);
        } else {
            other = std::make_unique<ClaimHolder>(holder, runner());
            QVERIFY(other->held());
        }
        // Starts true, so the test fails unless secondWindow() reports that no EDIABAS call was
        // made.
        bool called = true;
        QCOMPARE(secondWindow(&called), QStringLiteral("INPA EDIABAS busy: %1")
                                            .arg(holder.isEmpty() ? QStringLiteral("INPA Engine") : holder));
        QVERIFY(!called);
    }

    // An acquire made with no runner on the GUI thread is refused with an "INPA " status and
    // leaves no claim behind.
    void refusedOnGuiThread()
    {
        InpaRealSession session;
        QString status;
        QVERIFY(!session.acquire(&status));
        QVERIFY(status.startsWith(QStringLiteral("INPA ")));
        QVERIFY(!EdiabasSessionClaim::isClaimed());
    }
};

QTEST_MAIN(TestInpaHandover)
#include "tst_inpahandover.moc"
