/*
 * Runs the data loggers on one dedicated thread and feeds them the jobs read from the finished-job
 * ring. The constructor starts that thread and moves the service onto it, and createLogger moves
 * each logger there too, so the service's slots and the loggers' work share one thread. addSession
 * registers a logger under an id; the first session takes a ring reader and starts the 10 ms drain
 * timer, and drainRingBuffer hands every job it reads to each session until no session is left.
 * The registry (sessions, sessionIds, m_cursor) is guarded by m_registryLock. Teardown goes
 * through stopThread, which queues shutDown onto the service thread and waits a bounded time
 * before joining.
 */
#include "recording/loggingservice.h"
#include "base/klog.h"
#include "jobs/jobringbuffer.h"
#include "recording/datalogger.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// Set only by instance(); the post routine reads it, so a service built directly with the
// constructor is never joined by that routine.
LoggingService *s_instance = nullptr;

// Runs as a Qt post routine while the application object is torn down, and joins the process-wide
// service's thread with the default bound.
void joinServiceThread()
{
    if (s_instance && s_instance->serviceThread())
        s_instance->stopThread();
}

} // namespace

LoggingService *LoggingService::instance()
{
    // The lambda runs once, on the first call. The post routine is registered only if an
    // application object already exists then; otherwise nothing joins the thread at exit. The
    // service itself is never deleted here.
    static LoggingService *service = [] {
        s_instance = new LoggingService;
        if (QCoreApplication::instance())
            qAddPostRoutine(joinServiceThread);
        return s_instance;
    }();
    return service;
}

LoggingService::LoggingService(JobRingBuffer *ring)
    : QObject(nullptr), m_ring(ring ? ring : &JobRingBuffer::instance())
{
    registerJobMetaTypes();
    m_thread = new QThread; // not a child: the service moves onto it
    m_thread->setObjectName(QStringLiteral("LoggingService"));
    m_thread->start(QThread::InheritPriority);
    // The ring is read, and the timer runs, only while there are sessions (see addSession).
    m_drainTimer = new QTimer(this);
    m_drainTimer->setInterval(10);
    connect(m_drainTimer, &QTimer::timeout, this, &LoggingService::drainRingBuffer);
    // The drain timer moves with the service as its child. From here on it belongs to m_thread,
    // which is why addSession starts it through a queued call.
    moveToThread(m_thread);
}

LoggingService::~LoggingService()
{
    // Reached when dispose fell back to deleteLater, so the service is being destroyed on its own
    // thread. It cannot wait for itself, so it only asks the loop to end. The QThread object
    // belongs to the thread that built the service, so its deletion is posted there.
    if (QThread::currentThread() == m_thread) {
        m_thread->quit();
        m_thread->deleteLater();
        return;
    }
    // Once stopThread has given up, it returns false at once, so this waits without a bound until
    // the thread really ends.
    if (!stopThread() && !m_thread->isFinished()) {
        // Something queued to this object may still run there: it must find the object alive.
        KLOG_ERROR("loggingservice",
                   "logging service deleted while its thread is busy; waiting for it to end");
        m_thread->wait();
    }
    delete m_thread;
}

void LoggingService::dispose(LoggingService *service, int timeoutMs)
{
    if (!service)
        return;
    // Deleted directly only when the thread has been joined or has already finished.
    if (service->stopThread(timeoutMs) || service->m_thread->isFinished()) {
        delete service;
        return;
    }
    // The thread is stuck and will end by itself: the object goes with it, on that thread, once
    // what was queued to it has run (its destructor then hands the thread object back for deletion).
    service->deleteLater();
}

bool LoggingService::stopThread(int timeoutMs)
{
    // After one give-up, later calls return false at once and queue no second shutDown.
    if (m_threadLeft)
        return false;
    if (!m_thread->isRunning())
        return true;
    // On the service thread itself a join would wait on itself, so the loop is only asked to quit.
    if (QThread::currentThread() == m_thread) {
        m_thread->quit();
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    // Queued, not blocking: a thread stuck in a write must not hold the caller with it.
    auto done = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(
        this,
        [this, done] {
            shutDown();
            done->release();
        },
        Qt::QueuedConnection);
    const bool shutDownInTime = done->tryAcquire(1, timeoutMs);
    m_thread->quit();
    // Whatever remains of the one budget goes to the join: for example, timeoutMs 10000 with
    // shutDown taking 3000 ms leaves at most 7000 ms for wait.
    const qint64 left = std::max<qint64>(0, timeoutMs - waited.elapsed());
    if (shutDownInTime && m_thread->wait(QDeadlineTimer(left)))
        return true;
    KLOG_ERROR("loggingservice", "logging thread still busy after %lld ms; leaving it to end by itself",
               static_cast<long long>(waited.elapsed()));
    m_threadLeft = true;
    return false;
}

// The drain stops and the reader is dropped first, so no job reaches a logger while it closes. The
// processEvents loop lets each logger's logFileStopped reach removeSession on this thread, in 50
// ms slices. Sessions still open at the deadline stay registered.
void LoggingService::shutDown()
{
    m_drainTimer->stop();
    {
        QMutexLocker lock(&m_registryLock);
        if (m_cursor)
            m_ring->removeReader(std::exchange(m_cursor, nullptr));
    }
    stopAllSessions();
    // Let stopping loggers write what they have queued and close their files.
    QDeadlineTimer deadline(5000);
    while (!sessionIdList().isEmpty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// The logger has no parent. Its destroyed handler uses the pointer only as a hash key and never
// dereferences it.
DataLogger *LoggingService::createLogger(QObject *owner)
{
    auto *logger = new DataLogger;
    logger->moveToThread(m_thread);
    if (owner)
        connect(owner, &QObject::destroyed, logger, [logger] { logger->deleteLater(); });
    connect(logger, &QObject::destroyed, this, [this, logger] {
        QMutexLocker lock(&m_registryLock);
        if (const QString id = sessionIds.take(logger); !id.isEmpty())
            sessions.remove(id);
    });
    return logger;
}

bool LoggingService::addSession(const QString &id, DataLogger *logger, bool startImmediately)
{
    if (!logger || id.isEmpty())
        return false;
    QMutexLocker lock(&m_registryLock);
    // A second id for the same logger is refused too, so each logger has at most one session.
    if (sessions.contains(id) || sessionIds.contains(logger))
        return false;
    auto session = QSharedPointer<LoggingSession>::create();
    session->id = id;
    session->logger = logger;
    session->startImmediately = startImmediately;
    sessions.insert(id, session);
    sessionIds.insert(logger, id);
    // On the first session only. The timer lives on the service thread, so it is started there
    // through the event loop, not from the caller's thread.
    if (!m_cursor) {
        // Jobs published from now on reach the session; the drain ends with the last session.
        m_cursor = m_ring->addReader();
        QMetaObject::invokeMethod(m_drainTimer, qOverload<>(&QTimer::start), Qt::QueuedConnection);
    }
    lock.unlock();
    connect(logger, &DataLogger::logFileStarted, this, &LoggingService::onLoggerFileStarted,
            Qt::UniqueConnection);
    // Each error is re-emitted with the session id in front, for example "s1: " followed by the
    // logger's message.
    connect(logger, &DataLogger::errorOccurred, this,
            [this, id](const QString &message) { emit error(id + QStringLiteral(": ") + message); });
    return true;
}

QStringList LoggingService::sessionIdList() const
{
    QMutexLocker lock(&m_registryLock);
    return sessions.keys();
}

// A logger with rules enabled takes the job by postJob. Otherwise the job is queued, and for a
// startImmediately session the first job of an empty file also marks its start time.
void LoggingService::handOver(const Target &target, const CJob &job)
{
    DataLogger *logger = target.logger.data();
    if (!logger)
        return;
    if (logger->isRuleEnabled()) {
        logger->postJob(job);
        return;
    }
    if (logger->lineCount() == 0 && target.session->startImmediately)
        logger->markStartTime();
    logger->queueJob(job);
}

// The targets are copied under the lock and the ring is read outside it, so handOver runs without
// holding the registry.
void LoggingService::drainRingBuffer()
{
    QElapsedTimer clock;
    clock.start();
    QList<Target> targets;
    JobRingCursor *cursor = nullptr;
    {
        QMutexLocker lock(&m_registryLock);
        if (sessions.isEmpty()) {
            // Nothing to feed: stop reading until the next session comes.
            m_drainTimer->stop();
            if (m_cursor)
                m_ring->removeReader(std::exchange(m_cursor, nullptr));
            return;
        }
        for (const auto &session : std::as_const(sessions))
            targets.append(Target{session->logger, session});
        cursor = m_cursor;
    }
    int count = 0;
    JobPtr job;
    int result = 0;
    // Every read entry is counted for the trace, including empty ones, which are skipped.
    while (m_ring->tryRead(cursor, job, result)) {
        ++count;
        if (!job)
            continue;
        for (const Target &target : std::as_const(targets))
            handOver(target, *job);
    }
    if (count > 0) {
        KLOG_TRACE("loggingservice", "drainRingBuffer consumed count=%d in %lld us", count,
                   qint64(clock.nsecsElapsed() / 1000));
    }
}

// Direct path for a finished job. Unlike the drain, it hands the job over while holding the
// registry lock.
void LoggingService::onJobFinished(JobPtr result)
{
    if (!result)
        return;
    QMutexLocker lock(&m_registryLock);
    for (const auto &session : std::as_const(sessions))
        handOver(Target{session->logger, session}, *result);
}

// The sender is the logger. The stored file name comes from the logger itself, while the signal
// passes the name it carried. The signal is emitted after the lock is released.
void LoggingService::onLoggerFileStarted(const QString &filename)
{
    auto *logger = qobject_cast<DataLogger *>(sender());
    QMutexLocker lock(&m_registryLock);
    const QString id = sessionIds.value(logger);
    const QSharedPointer<LoggingSession> session = sessions.value(id);
    if (!session)
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    session->fileName = logger->fileName();
    session->startedAtMs = now;
    lock.unlock();
    emit sessionStarted(id, filename, now);
}

void LoggingService::stopSession(const QString &id)
{
    // A call from another thread re-posts itself, so all registry changes and logger stops happen
    // on the service thread.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, id] { stopSession(id); }, Qt::QueuedConnection);
        return;
    }
    QMutexLocker lock(&m_registryLock);
    const QSharedPointer<LoggingSession> session = sessions.value(id);
    if (!session)
        return;
    QPointer<DataLogger> logger = session->logger;
    lock.unlock();
    // The logger is already destroyed, so every session whose logger is gone is purged.
    if (!logger) {
        removeSession(nullptr);
        return;
    }
    // After this, a file the logger starts while stopping raises no sessionStarted.
    disconnect(logger, &DataLogger::logFileStarted, this, &LoggingService::onLoggerFileStarted);
    // The logger lives on this thread: the stop runs here and now.
    if (logger->status() == DataLogger::STOPPED) {
        removeSession(logger);
        return;
    }
    // Connected before stopLogging so that a logFileStopped emitted during that call still removes
    // the session.
    connect(
        logger, &DataLogger::logFileStopped, this, [this, logger] { removeSession(logger); },
        Qt::SingleShotConnection);
    logger->stopLogging();
}

void LoggingService::stopAllSessions()
{
    // Iterates a copy of the ids, because stopSession may remove entries on the way.
    for (const QString &id : sessionIdList())
        stopSession(id);
}

void LoggingService::removeSession(DataLogger *logger)
{
    QMutexLocker lock(&m_registryLock);
    if (logger) {
        // For an unknown logger, take returns an empty id, and removing that key changes nothing.
        sessions.remove(sessionIds.take(logger));
    } else {
        for (auto it = sessions.begin(); it != sessions.end();) {
            if (!it.value()->logger)
                it = sessions.erase(it);
            else
                ++it;
        }
    }
    lock.unlock();
    if (logger)
        logger->deleteLater();
}
