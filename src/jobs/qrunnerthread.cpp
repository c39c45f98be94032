#include "jobs/qrunnerthread.h"
#include "base/klog.h"
#include "base/logtext.h"
#include "jobs/ediabassessionclaim.h"
#include "jobs/globaljobreceiver.h"
#include "jobs/jobringbuffer.h"
#include "jobs/jobscheduler.h"
#include "jobs/jobtranslation.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QThread>
#include <algorithm>
#include <log4cplus/loggingmacros.h>
#include <utility>

#define RLOG_DEBUG(...) LOG4CPLUS_DEBUG_FMT(m_logger, __VA_ARGS__)
#define RLOG_INFO(...) LOG4CPLUS_INFO_FMT(m_logger, __VA_ARGS__)
#define RLOG_WARN(...) LOG4CPLUS_WARN_FMT(m_logger, __VA_ARGS__)

namespace {
// A failing EDIABAS run shorter than this did not wait for any ECU: it is paced like one that
// never reached it.
constexpr qint64 FastFailureMs = 10;
} // namespace

QRunnerThread::QRunnerThread(bool simulation)
    : m_queue(JobQueue::instance()),
      m_logger(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("qrunnerthread"))), m_simulation(simulation)
{
    m_runner.setSimulation(simulation);
    m_runner.setOwnsSession(true);
    m_runner.setPublishing(CRunner::Publishing::EveryRun);
    if (!m_queue) {
        LOG4CPLUS_FATAL(m_logger, LOG4CPLUS_TEXT("Can't instantiate jobqueue"));
    } else {
        connect(m_queue, &JobQueue::statusChanged, this, &QRunnerThread::onJobQueueStatusChanged,
                Qt::DirectConnection);
        connect(m_queue, &JobQueue::statusChanged, &m_runner, &CRunner::onJobQueueStatusChanged);
    }
    GlobalJobReceiver::instance();
    EdiabasSessionClaim::runnerCreated(this);
}

QRunnerThread::~QRunnerThread()
{
    EdiabasSessionClaim::runnerDestroyed(this);
    m_stopRequested = true;
    RLOG_DEBUG("~QRunnerThread()");
    unpause();
    {
        QMutexLocker lock(&m_loopMutex);
        m_loopCondition.wakeAll();
    }
    RLOG_DEBUG("~QRunnerThread() after unpause");
}

bool QRunnerThread::simulationRequested(const QStringList &arguments)
{
    return arguments.contains(QStringLiteral("simulation"));
}

bool QRunnerThread::pause()
{
    QMutexLocker lock(&m_pauseMutex);
    RLOG_DEBUG("pause() pauseActivated=%d", int(m_pauseActivated));
    if (m_pauseActivated)
        return false;
    m_pauseActivated = true;
    lock.unlock();
    // A loop waiting out a failing job's back-off pauses at once.
    QMutexLocker loopLock(&m_loopMutex);
    m_loopCondition.wakeAll();
    return true;
}

bool QRunnerThread::unpause()
{
    QMutexLocker lock(&m_pauseMutex);
    RLOG_DEBUG("unpause() pauseActivated=%d", int(m_pauseActivated));
    m_pauseActivated = false;
    m_pauseCondition.wakeAll();
    RLOG_DEBUG("after wakeAll() pauseActivated=%d", int(m_pauseActivated));
    return true;
}

bool QRunnerThread::isPaused() const
{
    QMutexLocker lock(&m_pauseMutex);
    RLOG_DEBUG("isPaused(),pauseActivated=%d", int(m_pauseActivated));
    return m_pauseActivated;
}

void QRunnerThread::stop()
{
    RLOG_INFO("stop()");
    m_stopRequested = true;
    // A busy EDIABAS wait ends at its next check instead of running into its timeout.
    m_runner.requestStop();
    {
        QMutexLocker lock(&m_loopMutex);
        m_loopCondition.wakeAll();
    }
    // A paused worker ends too.
    QMutexLocker lock(&m_pauseMutex);
    m_pauseCondition.wakeAll();
}

bool QRunnerThread::releaseEdiabasAndWait(int timeoutMs)
{
    RLOG_INFO("releaseEdiabasAndWait() requested, timeout=%d", timeoutMs);
    if (QThread::currentThread() == thread()) {
        // Called from the loop's own thread (between jobs): nothing runs, end it at once.
        m_runner.endApi();
        RLOG_INFO("releaseEdiabasAndWait() confirmed");
        return true;
    }
    // A confirmation left by an earlier, timed-out request must not confirm this one.
    m_releaseDone.tryAcquire(m_releaseDone.available());
    m_releaseRequested.exchange(true);
    {
        QMutexLocker lock(&m_loopMutex);
        m_loopCondition.wakeOne();
    }
    {
        QMutexLocker lock(&m_pauseMutex);
        m_pauseCondition.wakeAll();
    }
    if (m_releaseDone.tryAcquire(1, timeoutMs)) {
        RLOG_INFO("releaseEdiabasAndWait() confirmed");
        return true;
    }
    RLOG_WARN("releaseEdiabasAndWait() timed out \xE2\x80\x94 runner did not confirm EDIABAS release "
              "(still mid-job or stopped?)");
    return false;
}

void QRunnerThread::executeOneShot(const CJob &job, quint64 socketId, const QString &requestId)
{
    qsizetype size = 0;
    {
        QMutexLocker lock(&m_oneShotMutex);
        m_oneShots.append(OneShotJob{job, socketId, requestId});
        size = m_oneShots.size();
    }
    RLOG_INFO("executeOneShot enqueued: socketId=%llu prg=%s job=%s queueSize=%lld",
              static_cast<unsigned long long>(socketId), KLOG_TEXT(job.ecu), KLOG_TEXT(job.jobName),
              static_cast<long long>(size));
    QMutexLocker lock(&m_loopMutex);
    m_loopCondition.wakeOne();
}

void QRunnerThread::onJobQueueStatusChanged(JobQueue::Event event, const CJob &)
{
    const int count = m_queue ? m_queue->count() : 0;
    RLOG_INFO("onJobQueueStatusChanged: event:%d, jobsCount:%d", int(event), count);
    if (event == JobQueue::Added && count > 0) {
        RLOG_DEBUG("onJobQueueStatusChanged: wake up time");
        QMutexLocker lock(&m_loopMutex);
        m_loopCondition.wakeOne();
    }
}

bool QRunnerThread::serveRelease()
{
    if (!m_releaseRequested.exchange(false))
        return false;
    RLOG_INFO("run(): releasing EDIABAS session");
    m_runner.endApi();
    m_releaseDone.release();
    return true;
}

// Blocks while paused. A release request is served here and the wait goes on, so a paused
// worker runs no job for it. False when the loop is to end.
bool QRunnerThread::waitWhilePaused()
{
    {
        QMutexLocker lock(&m_pauseMutex);
        if (!m_pauseActivated)
            return true;
    }
    emit statusChanged(Paused);
    RLOG_DEBUG("run(): going into pause wait..");
    {
        QMutexLocker lock(&m_pauseMutex);
        for (;;) {
            while (m_pauseActivated && !m_releaseRequested && !m_stopRequested)
                m_pauseCondition.wait(&m_pauseMutex);
            if (m_stopRequested)
                return false;
            if (!m_pauseActivated)
                break;
            lock.unlock();
            serveRelease();
            lock.relock();
        }
    }
    emit statusChanged(Running);
    RLOG_DEBUG("run(): resumed from pause");
    return true;
}

bool QRunnerThread::hasOneShots()
{
    QMutexLocker lock(&m_oneShotMutex);
    return !m_oneShots.isEmpty();
}

void QRunnerThread::waitForWork()
{
    QMutexLocker lock(&m_loopMutex);
    while (m_queue && m_queue->runnableCount() == 0 && !m_stopRequested) {
        if (m_releaseRequested || hasOneShots())
            break;
        RLOG_DEBUG("Waiting for jobs...");
        // Bounded: a wake-up between the check and the wait costs at most 500 ms.
        m_loopCondition.wait(&m_loopMutex, 500);
    }
}

int QRunnerThread::runJob(CJob &job, JobPtr *finished)
{
    const int rc = m_runner.runJob(job, false);
    if (finished) {
        // The reply carries display names; the ring holds the run as the runner finished it.
        CJob reply(job);
        translateJobResults(reply);
        *finished = JobPtr::create(std::move(reply));
    }
    return rc;
}

void QRunnerThread::processOneShots()
{
    for (;;) {
        OneShotJob entry;
        {
            QMutexLocker lock(&m_oneShotMutex);
            if (m_oneShots.isEmpty())
                return;
            entry = m_oneShots.takeFirst();
        }
        RLOG_INFO("processOneShots: socketId=%llu prg=%s job=%s",
                  static_cast<unsigned long long>(entry.socketId), entry.job.ecu.constData(),
                  entry.job.jobName.constData());
        JobPtr finished;
        const int rc = runJob(entry.job, &finished);
        if (rc != 0)
            RLOG_INFO("OneShot EDIABAS Error: %d,%s", rc, entry.job.errorText.constData());
        emit oneShotFinished(entry.socketId, entry.requestId, finished, rc);
    }
}

void QRunnerThread::processScheduledDue()
{
    const QList<DueJob> due = JobScheduler::instance()->collectDue(QDateTime::currentMSecsSinceEpoch());
    for (const DueJob &d : due) {
        RLOG_INFO("[scheduler] DUE (NOT executed) key='%s' prg='%s' job='%s' mode=%s intervalMs=%lld sink=%s "
                  "socketId=%llu",
                  KLOG_TEXT(d.key), KLOG_TEXT(d.job.ecu), KLOG_TEXT(d.job.jobName),
                  d.mode == ScheduledJob::Interval ? "Interval" : "Once",
                  static_cast<long long>(d.intervalMs),
                  d.sink == ScheduledJob::Callback ? "Callback" : "RingBuffer",
                  static_cast<unsigned long long>(d.socketId));
    }
}

bool QRunnerThread::runPolled(CJob &job)
{
    const QString key = job.queueKey();
    const qint64 readyAt = m_pacer.readyAt(key);
    if (readyAt > m_clock.elapsed()) {
        // Backing off: other jobs go on; once every job met since the last run is backing off,
        // the loop waits for the first of them.
        if (m_passedBy.contains(key)) {
            qint64 first = readyAt;
            for (const qint64 at : std::as_const(m_passedBy))
                first = std::min(first, at);
            m_passedBy.clear();
            waitPaced(first);
        } else {
            m_passedBy.insert(key, readyAt);
        }
        return false;
    }
    m_passedBy.clear();
    const int rc = runJob(job, nullptr);
    if (rc != 0)
        RLOG_INFO("EDIABAS Error: %d,%s", rc, job.errorText.constData());
    // A run that failed before reaching the ECU, or failed at once, would repeat at full speed.
    const bool paced = rc != 0 && (!m_runner.lastRunReachedEcu() || job.execTimeMs < FastFailureMs);
    m_pacer.record(key, paced, m_clock.elapsed(), m_runner.pauseAfterJob());
    return true;
}

void QRunnerThread::waitPaced(qint64 untilMs)
{
    QMutexLocker lock(&m_loopMutex);
    for (;;) {
        const qint64 left = untilMs - m_clock.elapsed();
        if (left <= 0 || m_stopRequested || m_releaseRequested || hasOneShots())
            return;
        {
            QMutexLocker pauseLock(&m_pauseMutex);
            if (m_pauseActivated)
                return;
        }
        if (m_loopCondition.wait(&m_loopMutex, QDeadlineTimer(left)))
            return; // woken: a new job, a one-shot, a stop, a pause or a release
    }
}

void QRunnerThread::runLoop()
{
    RLOG_INFO(">run()");
    m_clock.start();
    m_runner.startClock();
    emit statusChanged(Running);
    RLOG_INFO("into while loop");
    while (!m_stopRequested) {
        serveRelease();
        if (!waitWhilePaused())
            break;
        waitForWork();
        processOneShots();
        processScheduledDue();
        if (m_stopRequested) {
            RLOG_DEBUG("calling break after one-shots");
            m_runner.requestStop();
            break;
        }
        // Step and copy in one locked step, passing over external sensor sources: a key removed
        // meanwhile cannot yield an empty job.
        CJob job;
        if (m_queue && m_queue->takeNextJob(job, true)) {
            if (!runPolled(job))
                continue;
            if (m_stopRequested) {
                RLOG_INFO("calling runner.stop");
                m_runner.requestStop();
                break;
            }
        }
        RLOG_DEBUG("<while");
    }
    // The port was made on this thread and is closed here, before the thread ends.
    m_runner.closeSerialPort();
    RLOG_INFO("<run()");
}
