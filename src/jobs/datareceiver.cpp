#include "jobs/datareceiver.h"
#include "base/klog.h"
#include "jobs/datareceiverjobhandler.h"
#include "jobs/globaljobreceiver.h"
#include "jobs/jobringbuffer.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

namespace {

constexpr int ReportIntervalMs = 2000;

// The bytes of a text field up to the first NUL, as the job's QString views decode them.
QByteArrayView upToNul(const QByteArray &bytes)
{
    const qsizetype nul = bytes.indexOf('\0');
    return nul < 0 ? QByteArrayView(bytes) : QByteArrayView(bytes.constData(), nul);
}

QByteArrayView keyBytes(const CJob &job)
{
    return upToNul(job.virtualName.isEmpty() ? job.jobName : job.virtualName);
}

} // namespace

DataReceiver::DataReceiver(DataReceiverJobHandler &handler, QObject *parent)
    : QObject(parent), m_handler(handler),
      m_jobTimer(QStringLiteral("DataReceiver::onJobFinished"), ReportIntervalMs),
      m_drainTimer(QStringLiteral("DataReceiver::drainRingBuffer"), ReportIntervalMs),
      // A child, so it moves with the receiver and ticks on the receiver's own thread.
      m_timer(new QTimer(this))
{
    KLOG_DEBUG("datareceiver", ">DataReceiver()");
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &DataReceiver::drainRingBuffer);
}

DataReceiver::~DataReceiver()
{
    KLOG_DEBUG("datareceiver", "~DataReceiver()");
    // Runs on the receiver's own thread (or after it ended), where the cursor is drained.
    if (JobRingCursor *cursor = m_cursor.exchange(nullptr, std::memory_order_acq_rel))
        JobRingBuffer::instance().removeReader(cursor);
}

DataReceiver *DataReceiver::attach(DataReceiverJobHandler &handler, const CJob *job, int intervalMs)
{
    auto *receiver = new DataReceiver(handler);
    receiver->setStopped(false);
    receiver->setJob(job);
    QThread *worker = sharedWorkerThread();
    receiver->moveToThread(worker);
    receiver->m_finishedConnection = connect(worker, &QThread::finished, receiver, &QObject::deleteLater);
    receiver->startRingDrain(intervalMs);
    return receiver;
}

void DataReceiver::detach(DataReceiver *receiver)
{
    if (!receiver)
        return;
    receiver->setStopped(true);
    receiver->stopRingDrain();
    disconnect(receiver->m_finishedConnection);
    if (receiver->thread()->isRunning())
        receiver->deleteLater(); // after the queued timer stop, on the receiver's thread
    else
        delete receiver; // its thread is gone: nothing can run on it any more
}

void DataReceiver::setJob(const CJob *job)
{
    if (!job)
        return;
    KLOG_INFO("datareceiver", "DataReceiver setjob %s", qUtf8Printable(job->queueKey()));
    m_watchedJob = *job;
    m_watchedKey = keyBytes(*job).toByteArray();
    m_watchedEcu = upToNul(job->ecu).toByteArray();
    m_filterSet = true;
}

void DataReceiver::setStopped(bool stopped)
{
    m_stopped.store(stopped, std::memory_order_release);
    // Wait out a handler call in progress, so the window may go away once this returns. On the
    // receiver's own thread no other call can be running.
    if (stopped && QThread::currentThread() != thread())
        QMutexLocker wait(&m_handlerMutex);
}

JobPtr DataReceiver::lastJob() const
{
    QMutexLocker lock(&m_lastJobMutex);
    return m_lastJob;
}

void DataReceiver::startRingDrain(int intervalMs)
{
    if (m_cursor.load(std::memory_order_acquire))
        return; // started before
    m_intervalMs.store(intervalMs, std::memory_order_relaxed);
    m_draining.store(true, std::memory_order_release);
    JobRingCursor *none = nullptr;
    // Runs on a publishing thread; the cursor is removed (under the ring's lock) before this
    // object goes, and its posted events go with it.
    JobRingCursor *cursor = JobRingBuffer::instance().addReader([this] {
        QMetaObject::invokeMethod(this, &DataReceiver::onPublished, Qt::QueuedConnection);
    });
    if (!m_cursor.compare_exchange_strong(none, cursor)) {
        // Another thread started it meanwhile: hand the spare cursor back.
        JobRingBuffer::instance().removeReader(cursor);
        return;
    }
    KLOG_INFO("datareceiver", "startRingDrain started, interval=%dms", intervalMs);
}

void DataReceiver::onPublished()
{
    // A stopped receiver stays woken: the ring calls it no more.
    if (!m_draining.load(std::memory_order_acquire) || m_timer->isActive())
        return;
    const qint64 interval = m_intervalMs.load(std::memory_order_relaxed);
    const qint64 since = m_sinceDrain.isValid() ? m_sinceDrain.elapsed() : interval;
    if (since >= interval) {
        drainRingBuffer();
        return;
    }
    m_timer->setTimerType(interval < 20 ? Qt::PreciseTimer : Qt::CoarseTimer);
    m_timer->start(int(interval - since));
}

void DataReceiver::stopRingDrain()
{
    m_draining.store(false, std::memory_order_release);
    if (QThread::currentThread() == thread())
        stopTimer();
    else
        QMetaObject::invokeMethod(
            this, [this] { stopTimer(); }, Qt::QueuedConnection);
}

void DataReceiver::stopTimer()
{
    m_timer->stop();
}

void DataReceiver::drainRingBuffer()
{
    PerfTimer::Scope scope(&m_drainTimer);
    QElapsedTimer elapsed;
    elapsed.start();
    JobRingCursor *cursor = m_cursor.load(std::memory_order_acquire);
    JobRingBuffer &ring = JobRingBuffer::instance();
    m_sinceDrain.start();
    m_drainCount.fetch_add(1, std::memory_order_relaxed);
    // Before reading: a publish from now on wakes this receiver again.
    JobRingBuffer::rearm(cursor);
    JobPtr job;
    int result = 0;
    int count = 0;
    while (ring.tryRead(cursor, job, result)) {
        onJobFinished(std::move(job), result);
        job.reset();
        ++count;
    }
    if (count > 0)
        KLOG_TRACE("datareceiver", "drainRingBuffer consumed count=%d in %lld us", count,
                   static_cast<long long>(elapsed.nsecsElapsed() / 1000));
}

bool DataReceiver::passes(const CJob &job) const
{
    // Byte views of the queue key's parts: nothing is allocated for jobs that do not pass.
    return !m_filterSet || (keyBytes(job) == m_watchedKey && upToNul(job.ecu) == m_watchedEcu);
}

void DataReceiver::onJobFinished(JobPtr argJob, int result)
{
    PerfTimer::Scope scope(&m_jobTimer);
    if (!argJob)
        return;
    const CJob &job = *argJob;
    KLOG_DEBUG("datareceiver", ">jobFinished,job:%s,result:%d,lastExec:%lld", job.jobName.constData(), result,
               static_cast<long long>(job.lastExecMs));
    if (isStopped()) {
        KLOG_DEBUG("datareceiver", "%s",
                   qUtf8Printable(QStringLiteral("stopped: job=%1").arg(job.jobNameText())));
        return;
    }
    if (passes(job)) {
        KLOG_TRACE("datareceiver", ">iswindow");
        m_lastResult.store(result, std::memory_order_relaxed);
        m_receivedCount.fetch_add(1, std::memory_order_relaxed);
        {
            QMutexLocker lock(&m_lastJobMutex);
            m_lastJob = argJob;
        }
        if (result == 0) {
            const int n = job.resultCount();
            // Per job on its ECU: two ECUs (or two virtual jobs) of one job name have their own shapes.
            const QByteArray shapeKey = keyBytes(job).toByteArray() + '\0' + upToNul(job.ecu).toByteArray();
            const auto known = m_resultCounts.constFind(shapeKey);
            const bool newSchema = known == m_resultCounts.cend() || *known != n;
            KLOG_TRACE("datareceiver", "prev rowcount check, job:%s, newSchema:%d, cur:%llu",
                       job.jobName.constData(), int(newSchema), static_cast<unsigned long long>(n));
            if (newSchema) {
                m_resultCounts.insert(shapeKey, n);
                // The registry entry and its jobsChanged follow the new result set.
                GlobalJobReceiver::instance()->removeJob(job);
                GlobalJobReceiver::instance()->storeJob(job);
            }
            QMutexLocker calling(&m_handlerMutex);
            if (!isStopped()) {
                if (newSchema)
                    m_handler.onNewJob(argJob.data());
                m_handler.handleJobResult(argJob);
            }
        }
    }
    KLOG_DEBUG("datareceiver", "<jobFinished");
}
