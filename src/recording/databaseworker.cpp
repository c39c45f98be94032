#include "recording/databaseworker.h"
#include "base/klog.h"
#include "base/logtext.h"
#include "jobs/jobringbuffer.h"
#include "jobs/jobtext.h"
#include "recording/jobdatabase.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// The writer does not wait for company once this many items are queued.
constexpr int kBatchWakeCount = 50;
// Longest time an item waits in the queue for others to share its transaction.
constexpr qint64 kMaxQueueDelayMs = 20;
// One transaction takes what queued up while the one before was written, up to this many items.
constexpr int kMaxBatchSize = 1000;
constexpr int kRingDrainMs = 5;
// While a few items wait for company, and for a while after a batch, the writer looks into the
// ring this often itself.
constexpr qint64 kWriterDrainMs = 1;
constexpr qint64 kWriterBusyMs = 50;
// Repeated errors of single items and ring overruns are summarised at most this often.
constexpr qint64 kRepeatLogMs = 5000;
// Losses this far apart belong to separate stretches, each reported once.
constexpr qint64 kLossQuietMs = 5000;

qint64 monotonicMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

QString threadIdText()
{
    return QString::number(reinterpret_cast<quintptr>(QThread::currentThreadId()));
}

// True the first time and then at most once per kRepeatLogMs; lastMs starts below 0.
bool logDue(qint64 &lastMs)
{
    const qint64 now = monotonicMs();
    if (lastMs >= 0 && now - lastMs < kRepeatLogMs)
        return false;
    lastMs = now;
    return true;
}

// Roughly the memory a queued execution keeps alive.
qint64 estimateBytes(const CJob &job)
{
    qint64 bytes = qint64(sizeof(CJob)) + job.ecu.size() + job.jobName.size() + job.virtualName.size();
    // Each value also as its JSON text: a number in about 24 bytes, a text as long as it is.
    for (const CJobResult &r : job.results)
        bytes += qint64(sizeof(CJobResult)) + r.name.size() + r.displayName.size() + r.comment.size() +
                 r.unit.size() + 3 * r.valueText.size() + 24;
    return bytes;
}

} // namespace

// What one transaction changed beyond its rows; applied to the writer's memory only after commit.
struct DatabaseWorker::BatchResult
{
    struct CacheOp
    {
        QString key; // empty: forget every cached row
        qint64 id = -1;
    };
    QList<CacheOp> cacheOps;
    QHash<qint64, RowNames> names; // rows whose names changed in this batch
    int written = 0;
    int dropped = 0;
    quint64 repeatedValues = 0; // values of a name given again in one execution, not stored
    quint64 refusedValues = 0;  // values past the row's position limit, not stored
    int cutExecutions = 0;      // executions stored without some of their values
    int rowless = 0;            // executions of a queued job whose row could not be stored
};

DatabaseWorker::DatabaseWorker(QObject *parent) : DatabaseWorker(QString(), parent) {}

DatabaseWorker::DatabaseWorker(const QString &databaseDir, QObject *parent)
    : QObject(parent),
      m_databaseDir(databaseDir.isEmpty() ? QCoreApplication::applicationDirPath() : databaseDir),
      m_today([] { return QDate::currentDate(); }), m_createdAtMs(QDateTime::currentMSecsSinceEpoch())
{
    KLOG_INFO("DB", "DatabaseWorker() thread:%s", qUtf8Printable(threadIdText()));
    initDatabase();
    // Woken only when something is published: an idle recorder does not tick.
    m_ringCursor = JobRingBuffer::instance().addReader([this] { m_drainWake.release(); });
    m_ringLostReported = m_ringCursor->lost;
    connectSources();
    startDrainThread();
}

DatabaseWorker::~DatabaseWorker()
{
    KLOG_DEBUG("DB", "> ~DatabaseWorker()");
    disconnectSources();
    stopDrainThread();
    bool writeHere = false;
    {
        QMutexLocker lock(&m_queueMutex);
        m_stop = true;
        m_queueCondition.wakeAll();
        writeHere = !m_queue.isEmpty();
    }
    // Nothing queued is lost: without a writer, what is left is written here.
    if (writeHere && claimWriter())
        runClaimedWriter();
    waitForWriter(-1);
    {
        QMutexLocker drain(&m_drainMutex);
        JobRingBuffer::instance().removeReader(std::exchange(m_ringCursor, nullptr));
    }
    KLOG_DEBUG("DB", "< ~DatabaseWorker()");
}

void DatabaseWorker::initDatabase()
{
    JobDatabase setUp(QStringLiteral("ThreadConnection-%1").arg(threadIdText()));
    // A file that cannot be written is reported by the writer, once.
    if (!setUp.open(dayDatabasePath(), JobDatabase::Role::SetUp))
        KLOG_INFO("DB", "Database set-up failed: %s", qUtf8Printable(setUp.lastError()));
}

void DatabaseWorker::startDrainThread()
{
    m_drainThread = QThread::create([this] {
        for (;;) {
            m_drainWake.acquire();
            if (m_drainQuit.tryAcquire())
                return;
            drainWhileDraining();
            // At most one drain per interval: what is published meanwhile waits for the next.
            if (m_drainQuit.tryAcquire(1, kRingDrainMs))
                return;
        }
    });
    m_drainThread->setObjectName(QStringLiteral("DatabaseWorker drain"));
    m_drainThread->start();
}

void DatabaseWorker::stopDrainThread()
{
    if (!m_drainThread)
        return;
    m_drainQuit.release();
    m_drainWake.release();
    m_drainThread->wait();
    delete m_drainThread;
    m_drainThread = nullptr;
}

void DatabaseWorker::connectSources()
{
    connectQueue();
    startDraining();
}

void DatabaseWorker::connectQueue()
{
    // Direct: a row is queued on the thread that adds the job, before the runner can publish an
    // execution of it, whatever the GUI thread is doing.
    if (!m_queueConnection)
        m_queueConnection = connect(JobQueue::instance(), &JobQueue::statusChanged, this,
                                    &DatabaseWorker::onJobQueueEvent, Qt::DirectConnection);
}

void DatabaseWorker::startDraining()
{
    m_draining = true;
    m_drainWake.release(); // a drain skipped while not draining left the ring's wake-up unarmed
}

void DatabaseWorker::disconnectSources()
{
    m_draining = false;
    // Not through JobQueue::instance(): the queue may already be gone at shut-down.
    disconnect(m_queueConnection);
    m_queueConnection = {};
}

void DatabaseWorker::setEnabled(bool enabled)
{
    // Under the drain lock, so no drain runs across the change.
    QMutexLocker drain(&m_drainMutex);
    if (!enabled) {
        // What was published while enabled is still taken in.
        drainLocked();
        m_enabled = false;
        return;
    }
    if (!m_enabled.load())
        resumeRing();
    m_enabled = true;
    m_drainWake.release(); // drains skipped while disabled left the ring's wake-up unarmed
}

void DatabaseWorker::resumeRing()
{
    // Publishes overwritten while not recording are skipped, not counted as lost; the cursor
    // itself is moved by the next drain.
    m_ringResumeAt = JobRingBuffer::instance().head();
    m_ringResumePending = true;
}

bool DatabaseWorker::isEnabled() const
{
    return m_enabled;
}

bool DatabaseWorker::isStopRequested() const
{
    QMutexLocker lock(&m_queueMutex);
    return m_stop;
}

void DatabaseWorker::requestStop(bool stop)
{
    // What was published before the request is still taken in.
    if (stop)
        drainRingBuffer();
    QMutexLocker lock(&m_queueMutex);
    m_stop = stop;
    if (stop)
        m_queueCondition.wakeAll();
}

bool DatabaseWorker::isWriterRunning() const
{
    QMutexLocker lock(&m_queueMutex);
    return m_writerActive;
}

bool DatabaseWorker::waitForWriter(int ms)
{
    QDeadlineTimer deadline(ms < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(ms));
    QMutexLocker lock(&m_queueMutex);
    while (m_writerActive) {
        if (!m_writerDone.wait(&m_queueMutex, deadline))
            return !m_writerActive;
    }
    return true;
}

QString DatabaseWorker::dayDatabasePath() const
{
    return QDir(m_databaseDir).filePath(JobDatabase::fileNameForDate(m_today()));
}

QString DatabaseWorker::currentDatabasePath() const
{
    QMutexLocker lock(&m_queueMutex);
    return m_writerPath;
}

QString DatabaseWorker::makeJobKey(const CJob &job)
{
    return JobText::toText(job.ecu) + QLatin1Char('|') + job.key();
}

void DatabaseWorker::setDateSource(std::function<QDate()> today)
{
    m_today = today ? std::move(today) : [] { return QDate::currentDate(); };
}

void DatabaseWorker::setQueueLimits(qint64 maxExecutions, qint64 maxBytes)
{
    QMutexLocker lock(&m_queueMutex);
    m_maxQueuedExecutions = std::max<qint64>(1, maxExecutions);
    m_maxQueuedBytes = std::max<qint64>(1, maxBytes);
}

void DatabaseWorker::setRetryIntervals(int firstMs, int maxMs)
{
    QMutexLocker lock(&m_queueMutex);
    m_firstRetryMs = std::max(1, firstMs);
    m_maxRetryMs = std::max(m_firstRetryMs, maxMs);
}

void DatabaseWorker::setBeforeWriteHook(std::function<void()> hook)
{
    m_beforeWrite = std::move(hook);
}

qint64 DatabaseWorker::queuedBytes() const
{
    QMutexLocker lock(&m_queueMutex);
    return m_queuedBytes;
}

void DatabaseWorker::enqueue(Item item)
{
    item.queuedAtMs = monotonicMs();
    bool burstStarted = false;
    quint64 burstEnded = 0;
    qint64 queued = 0, bytes = 0;
    {
        QMutexLocker lock(&m_queueMutex);
        if (item.kind == Item::Execution) {
            // Row events are never dropped: they are few, and a lost one would cost its job's executions.
            const bool full = m_queuedExecutions >= m_maxQueuedExecutions ||
                              (m_queuedExecutions > 0 && m_queuedBytes + item.bytes > m_maxQueuedBytes);
            if (full) {
                ++m_queueDropped;
                ++m_dropBurst;
                burstStarted = !std::exchange(m_dropping, true);
                queued = m_queuedExecutions;
                bytes = m_queuedBytes;
                lock.unlock();
                if (burstStarted)
                    KLOG_WARN("DB",
                              "Recorder queue full (%lld executions, %lld KB): executions are dropped and "
                              "counted until the writer catches up",
                              queued, bytes / 1024);
                noteLoss(1, QStringLiteral("the recorder's queue is full"));
                return;
            }
            // A burst ends once the writer has made real room, so a queue that hovers at its bound
            // does not log every batch.
            if (m_dropping && m_queuedExecutions < m_maxQueuedExecutions / 2 &&
                m_queuedBytes < m_maxQueuedBytes / 2) {
                m_dropping = false;
                burstEnded = std::exchange(m_dropBurst, 0);
            }
            ++m_queuedExecutions;
            m_queuedBytes += item.bytes;
            item.jobNum = m_jobNumCounter++;
        }
        m_queue.enqueue(std::move(item));
        // The first item starts the writer's delay; a full batch ends it.
        if (m_queue.size() == 1 || m_queue.size() == kBatchWakeCount)
            m_queueCondition.wakeOne();
    }
    if (burstEnded > 0)
        KLOG_WARN("DB", "Recorder queue takes executions again; %llu were dropped while it was full",
                  static_cast<unsigned long long>(burstEnded));
}

void DatabaseWorker::onJobFinished(JobPtr job, int)
{
    if (!m_enabled || !job)
        return;
    // Made here, on the draining thread, while the writer writes the batch before. A job nearly
    // always follows itself: its key is made once.
    thread_local QByteArray lastEcu, lastName;
    thread_local QString lastKey;
    thread_local QByteArray scratch;
    thread_local std::shared_ptr<const QList<QByteArray>> lastNames;
    const auto sameNames = [&job] {
        if (lastNames->size() != job->results.size())
            return false;
        for (qsizetype i = 0; i < lastNames->size(); ++i) {
            const QByteArray &a = lastNames->at(i);
            const QByteArray &b = job->results.at(i).name;
            if (a.size() != b.size() || (a.constData() != b.constData() &&
                                         std::memcmp(a.constData(), b.constData(), size_t(a.size())) != 0))
                return false;
        }
        return true;
    };
    if (!lastNames || !sameNames()) {
        auto names = std::make_shared<QList<QByteArray>>();
        names->reserve(job->results.size());
        for (const CJobResult &r : job->results)
            names->append(r.name);
        lastNames = std::move(names);
    }
    const QByteArray &name = job->virtualName.isEmpty() ? job->jobName : job->virtualName;
    if (lastKey.isNull() || job->ecu != lastEcu || name != lastName) {
        lastKey = makeJobKey(*job);
        lastEcu = job->ecu;
        lastName = name;
    }
    Item item;
    item.kind = Item::Execution;
    item.key = lastKey;
    item.names = lastNames;
    scratch.resize(0);
    DayFormat::appendValues(scratch, *job);
    item.vals = QByteArray(scratch.constData(), scratch.size());
    item.bytes = estimateBytes(*job);
    item.job = std::move(job);
    enqueue(std::move(item));
}

// Checked under the drain lock: a drain that waited for stop() takes nothing published after it.
void DatabaseWorker::drainWhileDraining()
{
    QMutexLocker drain(&m_drainMutex);
    if (m_draining.load())
        drainLocked();
}

void DatabaseWorker::drainRingBuffer()
{
    QMutexLocker drain(&m_drainMutex);
    drainLocked();
}

void DatabaseWorker::drainLocked()
{
    if (!m_enabled || !m_ringCursor)
        return; // the ring's wake-up stays unarmed: no wake-ups while not recording
    JobRingBuffer &ring = JobRingBuffer::instance();
    // Before reading: a publish from now on wakes the drain thread again.
    JobRingBuffer::rearm(m_ringCursor);
    if (m_ringResumePending.exchange(false)) {
        const quint64 resumeAt = m_ringResumeAt.load();
        const quint64 oldest = resumeAt > JobRingBuffer::SlotCount ? resumeAt - JobRingBuffer::SlotCount : 0;
        m_ringCursor->next = std::max(m_ringCursor->next, oldest);
    }
    JobPtr job;
    int result = 0;
    while (ring.tryRead(m_ringCursor, job, result))
        onJobFinished(job, result);
    const quint64 lost = m_ringCursor->lost;
    if (lost == m_ringLostReported)
        return;
    const quint64 missed = lost - m_ringLostReported;
    m_ringLostReported = lost;
    noteLoss(missed, QStringLiteral("the recorder fell behind the finished-job ring"));
}

void DatabaseWorker::flushRingBuffer()
{
    m_draining = false;
    drainRingBuffer();
}

void DatabaseWorker::jobStarted(const CJob &job)
{
    if (!m_enabled)
        return;
    KLOG_INFO("DB", "jobStarted: %s:%s", KLOG_TEXT(job.ecu), KLOG_TEXT(job.key()));
    enqueueRowEvent(Item::OpenRow, job);
}

void DatabaseWorker::enqueueRowEvent(Item::Kind kind, const CJob &job)
{
    Item item;
    item.kind = kind;
    item.job = JobPtr::create(job);
    item.key = makeJobKey(job);
    item.timeMs = QDateTime::currentMSecsSinceEpoch();
    enqueue(std::move(item));
}

void DatabaseWorker::jobStopped(const CJob &job)
{
    if (!m_enabled)
        return;
    KLOG_INFO("DB", " >> jobStopped: queue sz:%lld, batch sz:%d, curJobInBatch:%d %s:%s", queueCount(),
              m_currentBatchSize.load(), m_curJobInBatch.load(), KLOG_TEXT(job.ecu), KLOG_TEXT(job.key()));
    // Executions published before the job left the queue are queued ahead of the row's end.
    drainRingBuffer();
    enqueueRowEvent(Item::CloseRow, job);
    KLOG_INFO("DB", " << jobStopped: %s:%s", KLOG_TEXT(job.ecu), KLOG_TEXT(job.key()));
}

void DatabaseWorker::onJobQueueEvent(JobQueue::Event e, const CJob &c)
{
    if (e == JobQueue::Added)
        jobStarted(c);
    else if (e == JobQueue::Removed)
        jobStopped(c);
}

qint64 DatabaseWorker::queueCount()
{
    QMutexLocker lock(&m_queueMutex);
    return m_queuedExecutions;
}

void DatabaseWorker::stop()
{
    // What was published before the stop is still taken in, nothing published after it.
    {
        QMutexLocker drain(&m_drainMutex);
        drainLocked();
        m_draining = false;
    }
    disconnectSources();
    {
        QMutexLocker lock(&m_queueMutex);
        Item item;
        item.kind = Item::CloseAllRows;
        item.timeMs = QDateTime::currentMSecsSinceEpoch();
        item.queuedAtMs = monotonicMs();
        m_queue.enqueue(std::move(item));
        m_stop = true;
        m_queueCondition.wakeAll();
    }
    // Without a running writer the rows are closed by a short one on the pool.
    if (claimWriter())
        QThreadPool::globalInstance()->start([this] { runClaimedWriter(); });
    KLOG_INFO("DB", "DatabaseWorker::stop()");
}

void DatabaseWorker::start()
{
    {
        QMutexLocker lock(&m_queueMutex);
        if (!m_stop)
            return;
        m_stop = false;
        m_processFinished = false;
    }
    resumeRing();
    connectQueue();
    // Jobs still polled get a row again before their executions are drained, so none is dropped.
    if (m_enabled) {
        const QList<CJob> queued = JobQueue::instance()->jobs();
        for (const CJob &job : queued)
            jobStarted(job);
    }
    startDraining();
    KLOG_INFO("DB", "DatabaseWorker::start()");
}

void DatabaseWorker::process()
{
    if (!claimWriter()) {
        KLOG_INFO("DB", "_DatabaseWorker() process: writer loop already running");
        return;
    }
    runClaimedWriter();
}

bool DatabaseWorker::claimWriter()
{
    QMutexLocker lock(&m_queueMutex);
    if (m_writerActive)
        return false;
    m_writerActive = true;
    m_processFinished = false;
    return true;
}

void DatabaseWorker::runClaimedWriter()
{
    KLOG_INFO("DB", "_DatabaseWorker() process thread:%s", qUtf8Printable(threadIdText()));
    for (;;) {
        runWriter();
        QMutexLocker lock(&m_queueMutex);
        // A start between the end of the loop and here wants the writer back.
        if (m_stop && m_queue.isEmpty()) {
            KLOG_INFO("DB", "_ process() Processfinished");
            m_writerActive = false;
            m_processFinished = true;
            m_writerDone.wakeAll();
            return;
        }
    }
}

void DatabaseWorker::runWriter()
{
    const QString path = dayDatabasePath();
    JobDatabase db(QStringLiteral("worker::process-%1").arg(threadIdText()));
    {
        QMutexLocker lock(&m_queueMutex);
        m_writerPath = path;
    }
    // Row ids and their definitions belong to one file.
    m_jobIdCache.clear();
    m_rowNames.clear();
    m_ownRows.clear();
    m_noRowKeys.clear();
    m_rowFailedKeys.clear();
    m_writerDb = &db;
    openWriter(db, path);

    QList<Item> batch;
    for (;;) {
        if (m_failing.load()) {
            const bool stopping = waitForRetry();
            if (!db.isOpen() && !openWriter(db, path)) {
                if (stopping) {
                    dropQueue(db.lastError());
                    break;
                }
                continue;
            }
        }
        if (!waitForBatch(batch))
            break;
        if (m_beforeWrite)
            m_beforeWrite();
        const qsizetype done = writeBatch(db, batch);
        m_lastBatchMs = monotonicMs();
        m_lastBatchSize = batch.size();
        if (done < batch.size()) {
            // The file failed: keep what was not written, in order, for the next attempt.
            requeueFront(batch.mid(done));
            const QString reason = db.lastError();
            db.close();
            noteFileFailure(path, reason);
            if (isStopRequested()) {
                dropQueue(reason);
                break;
            }
        }
        batch.clear();
    }
    KLOG_INFO("DB", "_exiting loop: ");

    // Every run of this recorder ends closed, after all its executions are in.
    if (db.isOpen() && !m_failing.load()) {
        Item closeAll;
        closeAll.kind = Item::CloseAllRows;
        closeAll.timeMs = QDateTime::currentMSecsSinceEpoch();
        writeBatch(db, {closeAll});
    }

    m_writerDb = nullptr;
    db.close();
    QMutexLocker lock(&m_queueMutex);
    m_writerPath.clear();
}

bool DatabaseWorker::openWriter(JobDatabase &db, const QString &path)
{
    if (db.open(path, JobDatabase::Role::Writer))
        return true;
    const QString reason = db.lastError();
    db.close();
    noteFileFailure(path, reason);
    return false;
}

void DatabaseWorker::noteFileFailure(const QString &path, const QString &reason)
{
    int first = 0, longest = 0;
    {
        QMutexLocker lock(&m_queueMutex);
        first = m_firstRetryMs;
        longest = m_maxRetryMs;
    }
    const QString shown = QDir::toNativeSeparators(path);
    if (!m_failing.exchange(true)) {
        m_retryIntervalMs = first;
        m_lostAtFailure = m_lost.load();
        KLOG_WARN("DB",
                  "Job database %s cannot be written: %s. Recording tries again after %d ms, then less "
                  "and less often (at least every %d ms); executions that do not fit the queue meanwhile "
                  "are lost and counted",
                  qUtf8Printable(shown), qUtf8Printable(reason), first, longest);
        emit databaseFailed(shown, reason);
    } else {
        m_retryIntervalMs = std::min(std::max(m_retryIntervalMs, first) * 2, longest);
        KLOG_DEBUG("DB", "Job database %s still cannot be written: %s; next attempt in %d ms",
                   qUtf8Printable(shown), qUtf8Printable(reason), m_retryIntervalMs);
    }
    QMutexLocker lock(&m_queueMutex);
    m_retryAtMs = monotonicMs() + m_retryIntervalMs;
}

void DatabaseWorker::noteFileWritten(const QString &path)
{
    if (!m_failing.exchange(false))
        return;
    const quint64 lost = m_lost.load() - m_lostAtFailure;
    const QString shown = QDir::toNativeSeparators(path);
    KLOG_WARN("DB", "Job database %s is written again; %llu executions were lost meanwhile",
              qUtf8Printable(shown), static_cast<unsigned long long>(lost));
    emit databaseRecovered(shown, lost);
}

bool DatabaseWorker::waitForRetry()
{
    QMutexLocker lock(&m_queueMutex);
    while (!m_stop) {
        const qint64 left = m_retryAtMs - monotonicMs();
        if (left <= 0)
            return false;
        m_queueCondition.wait(&m_queueMutex, QDeadlineTimer(left));
    }
    return true;
}

void DatabaseWorker::requeueFront(const QList<Item> &items)
{
    QMutexLocker lock(&m_queueMutex);
    for (auto it = items.crbegin(); it != items.crend(); ++it) {
        if (it->kind == Item::Execution) {
            ++m_queuedExecutions;
            m_queuedBytes += it->bytes;
        }
        m_queue.prepend(*it);
    }
}

void DatabaseWorker::dropQueue(const QString &reason)
{
    qint64 executions = 0, rowEvents = 0;
    {
        QMutexLocker lock(&m_queueMutex);
        for (const Item &item : std::as_const(m_queue))
            ++(item.kind == Item::Execution ? executions : rowEvents);
        m_queue.clear();
        m_queuedExecutions = 0;
        m_queuedBytes = 0;
    }
    m_lost += quint64(executions);
    if (executions + rowEvents > 0)
        KLOG_ERROR("DB",
                   "Recording ends with the job database unwritable (%s): %lld executions and %lld job row "
                   "changes are lost",
                   qUtf8Printable(reason), executions, rowEvents);
}

void DatabaseWorker::drainFromWriter()
{
    if (!m_draining.load() || !m_drainMutex.tryLock())
        return;
    if (m_draining.load())
        drainLocked();
    m_drainMutex.unlock();
}

bool DatabaseWorker::waitForBatch(QList<Item> &batch)
{
    QMutexLocker lock(&m_queueMutex);
    bool drained = false;
    for (;;) {
        KLOG_DEBUG("DB", "m_stop=%d", int(m_stop));
        if (m_stop) {
            if (m_queue.isEmpty())
                return false;
            break;
        }
        if (m_queue.size() >= kBatchWakeCount)
            break;
        if (!drained && !m_queue.isEmpty()) {
            // What the ring holds now joins this batch without waiting for the drain thread's tick.
            drained = true;
            lock.unlock();
            drainFromWriter();
            lock.relock();
            continue;
        }
        drained = false;
        // Shortly after a full batch more is likely on its way: the ring is looked into again soon.
        // At a polling pace the writer sleeps until the drain thread or the delay wakes it.
        const bool busy = m_lastBatchSize >= kBatchWakeCount && monotonicMs() - m_lastBatchMs < kWriterBusyMs;
        if (m_queue.isEmpty()) {
            if (busy) {
                m_queueCondition.wait(&m_queueMutex, QDeadlineTimer(kWriterDrainMs));
                if (!m_stop && m_queue.isEmpty()) {
                    lock.unlock();
                    drainFromWriter();
                    lock.relock();
                }
            } else {
                m_queueCondition.wait(&m_queueMutex);
            }
            continue;
        }
        const qint64 waited = monotonicMs() - m_queue.head().queuedAtMs;
        if (waited >= kMaxQueueDelayMs)
            break;
        m_queueCondition.wait(&m_queueMutex,
                              QDeadlineTimer(busy ? std::min(kMaxQueueDelayMs - waited, kWriterDrainMs)
                                                  : kMaxQueueDelayMs - waited));
    }
    const int n = int(std::min<qsizetype>(m_queue.size(), kMaxBatchSize));
    batch.reserve(n);
    for (int i = 0; i < n; ++i) {
        batch.append(m_queue.dequeue());
        if (batch.last().kind == Item::Execution) {
            --m_queuedExecutions;
            m_queuedBytes -= batch.last().bytes;
        }
    }
    m_currentBatchSize = n;
    m_curJobInBatch = 0;
    KLOG_DEBUG("DB", "_CUrrentbatchsize: %d", n);
    return true;
}

qsizetype DatabaseWorker::writeBatch(JobDatabase &db, const QList<Item> &batch)
{
    QElapsedTimer stopwatch;
    stopwatch.start();
    const qsizetype done = db.isOpen() ? writeRange(db, batch, 0, batch.size()) : 0;
    if (done == batch.size())
        KLOG_DEBUG("DB", "_batch:%lld, queue:%lld, %lld ms", qint64(batch.size()), queueCount(),
                   qint64(stopwatch.elapsed()));
    m_currentBatchSize = 0;
    return done;
}

qsizetype DatabaseWorker::writeRange(JobDatabase &db, const QList<Item> &batch, qsizetype begin,
                                     qsizetype end)
{
    BatchResult result;
    switch (applyBatch(db, batch, begin, end, result)) {
    case Outcome::Written:
        commitResult(db, result);
        return end;
    case Outcome::FileFailed:
        return begin;
    case Outcome::StatementFailed:
        break;
    }
    // One item is at fault: halve the range until it stands alone, so only it is lost.
    if (end - begin == 1) {
        loseItem(batch.at(begin), db.lastError());
        return end;
    }
    const qsizetype mid = begin + (end - begin) / 2;
    const qsizetype firstDone = writeRange(db, batch, begin, mid);
    return firstDone < mid ? firstDone : writeRange(db, batch, mid, end);
}

void DatabaseWorker::commitResult(const JobDatabase &db, const BatchResult &result)
{
    for (const BatchResult::CacheOp &op : std::as_const(result.cacheOps)) {
        if (op.key.isEmpty()) {
            m_jobIdCache.clear();
            m_ownRows.clear();
        } else {
            m_jobIdCache.insert(op.key, op.id);
            m_ownRows.insert(op.id);
            m_noRowKeys.remove(op.key);
            m_rowFailedKeys.remove(op.key);
        }
    }
    for (auto it = result.names.cbegin(); it != result.names.cend(); ++it)
        m_rowNames.insert(it.key(), it.value());
    m_written += quint64(result.written);
    m_dropped += quint64(result.dropped);
    m_valuesDropped += result.repeatedValues + result.refusedValues;
    noteFileWritten(db.path());
    noteLoss(quint64(result.rowless), QStringLiteral("the job's row could not be stored"));
    // Stored, but not whole: counted and reported like the executions lost.
    noteLoss(quint64(result.cutExecutions),
             QStringLiteral("a job gives more than %1 different result names in one run; the values of "
                            "further names are not stored")
                 .arg(MaxResultPositions));
}

void DatabaseWorker::loseItem(const Item &item, const QString &error)
{
    switch (item.kind) {
    case Item::Execution:
        noteLoss(1, QStringLiteral("the job database refused an execution"));
        ++m_itemErrorsUnlogged;
        if (logDue(m_itemErrorLoggedAtMs)) {
            KLOG_ERROR("DB", "_Error inserting execution of %s:%s: %s; %llu executions lost this way",
                       KLOG_TEXT(item.job->ecu), KLOG_TEXT(item.job->key()), qUtf8Printable(error),
                       static_cast<unsigned long long>(m_itemErrorsUnlogged));
            m_itemErrorsUnlogged = 0;
        }
        break;
    case Item::OpenRow:
        KLOG_ERROR("DB", "Error inserting job %s: %s", KLOG_TEXT(item.key), qUtf8Printable(error));
        // Its executions cannot be stored: they count as lost, not as unrecorded.
        m_rowFailedKeys.insert(item.key);
        break;
    case Item::CloseRow:
        KLOG_ERROR("DB", "jobStopped error query: %s: %s", KLOG_TEXT(item.key), qUtf8Printable(error));
        break;
    case Item::CloseAllRows:
        KLOG_ERROR("DB", "stop(): failed to close the open job rows: %s", qUtf8Printable(error));
        break;
    }
}

void DatabaseWorker::noteLoss(quint64 executions, const QString &reason)
{
    if (executions == 0)
        return;
    const quint64 total = (m_lost += executions);
    // While the file cannot be written its own report stands for the losses.
    if (m_failing.load())
        return;
    quint64 before = 0;
    {
        QMutexLocker lock(&m_lossMutex);
        const qint64 now = monotonicMs();
        const bool fresh = m_lossLastMs < 0 || now - m_lossLastMs >= kLossQuietMs;
        m_lossLastMs = now;
        if (!fresh) {
            m_lossInStretch += executions;
            return;
        }
        before = std::exchange(m_lossInStretch, executions);
    }
    if (before > 0)
        KLOG_WARN("DB", "Recording lost executions: %s (%llu in total; %llu in the previous stretch)",
                  qUtf8Printable(reason), static_cast<unsigned long long>(total),
                  static_cast<unsigned long long>(before));
    else
        KLOG_WARN("DB", "Recording lost executions: %s (%llu in total)", qUtf8Printable(reason),
                  static_cast<unsigned long long>(total));
    emit executionsLost(total, reason);
}

DatabaseWorker::Outcome DatabaseWorker::applyBatch(JobDatabase &db, const QList<Item> &batch, qsizetype begin,
                                                   qsizetype end, BatchResult &out)
{
    KLOG_TRACE("DB", "_Transaction start");
    if (!db.beginTransaction())
        return Outcome::FileFailed;
    const qsizetype n = end - begin;

    const auto failed = [&db] {
        const Outcome outcome = db.lastErrorIsFileProblem() ? Outcome::FileFailed : Outcome::StatementFailed;
        db.rollback();
        return outcome;
    };
    int written = 0;

    for (qsizetype i = begin; i < end; ++i) {
        const Item &item = batch.at(i);
        ++m_curJobInBatch;
        switch (item.kind) {
        case Item::OpenRow: {
            const qint64 id = db.insertJob(*item.job, item.timeMs);
            if (id < 0)
                return failed();
            out.cacheOps.append({item.key, id});
            break;
        }
        case Item::CloseRow: {
            const qint64 id = lookupJobId(db, *item.job, item.key, out);
            if (id == -2)
                return failed();
            const int changed = id < 0 ? 0 : db.closeJob(id, item.timeMs);
            if (changed < 0)
                return failed();
            KLOG_INFO("DB", "Rows affected by update: %d", changed);
            if (changed != 1)
                KLOG_ERROR("DB", "Can't end update job: %lld, %s", id, KLOG_TEXT(item.key));
            break;
        }
        case Item::CloseAllRows: {
            // Only this recorder's rows: a row another process left open is not this one's to end.
            QSet<qint64> own = m_ownRows;
            for (const BatchResult::CacheOp &op : std::as_const(out.cacheOps)) {
                if (op.key.isEmpty())
                    own.clear();
                else
                    own.insert(op.id);
            }
            // Executions queued ahead of this are already in: a row counts as empty only without them.
            if (db.closeOpenJobs(QList<qint64>(own.cbegin(), own.cend()), item.timeMs) < 0)
                return failed();
            out.cacheOps.append({QString(), -1});
            break;
        }
        case Item::Execution: {
            const CJob &job = *item.job;
            const QString &key = item.key;
            const qint64 id = lookupJobId(db, job, key, out);
            KLOG_TRACE("DB", "_DatabaseWorker() jobId:%lld, batch size:%d/%d,queue:%lld", id,
                       m_curJobInBatch.load(), int(n), qint64(0));
            if (id == -2)
                return failed();
            if (id < 0) {
                // Once per job key: a job without a row would otherwise log every run.
                if (m_noRowKeys[key]++ == 0)
                    KLOG_ERROR("DB", "_Can't get jobid : %lld, %s:%s", id, KLOG_TEXT(job.ecu),
                               KLOG_TEXT(job.key()));
                // A queued job whose row could not be stored loses its executions; others (one-shot
                // jobs, sensors) are not recorded at all.
                if (m_rowFailedKeys.contains(key))
                    ++out.rowless;
                else
                    ++out.dropped;
                break;
            }
            // Values stand at their names' positions: a result an execution lacks leaves null.
            QList<int> positions;
            const quint64 refusedBefore = out.refusedValues;
            if (!resultPositions(db, id, item, out, &positions))
                return failed();
            if (out.refusedValues != refusedBefore)
                ++out.cutExecutions;
            // Values stand at their own positions nearly always: the text made when queued serves.
            bool ownPositions = !item.vals.isNull() && positions.size() == job.results.size();
            for (qsizetype p = 0; ownPositions && p < positions.size(); ++p)
                ownPositions = positions.at(p) == p;
            QByteArrayView vals = item.vals;
            if (!ownPositions) {
                m_valsBuffer.resize(0);
                DayFormat::appendValues(m_valsBuffer, job, positions);
                vals = m_valsBuffer;
            }
            if (!db.insertExecution(id, item.jobNum, job.lastExecMs, vals))
                return failed();
            ++written;
            break;
        }
        }
    }
    if (!db.commit()) {
        db.rollback();
        return Outcome::FileFailed;
    }
    KLOG_TRACE("DB", "_Transaction after commit");
    out.written = written;
    return Outcome::Written;
}

bool DatabaseWorker::resultPositions(JobDatabase &db, qint64 id, const Item &item, BatchResult &out,
                                     QList<int> *positions)
{
    const CJob &job = *item.job;
    auto pending = out.names.find(id);
    if (pending == out.names.end()) {
        RowNames names;
        const auto known = m_rowNames.constFind(id);
        if (known != m_rowNames.cend()) {
            names = *known;
        } else {
            // A row of the file this writer has not written yet (an earlier run's, or after a reopen).
            QList<QPair<int, QByteArray>> stored;
            if (!db.readDefinitions(id, &stored))
                return !db.lastErrorIsFileProblem();
            for (const auto &d : std::as_const(stored)) {
                names.positions.insert(d.second, d.first);
                names.count = std::max(names.count, d.first + 1);
            }
        }
        pending = out.names.insert(id, names);
    }
    RowNames &names = *pending;
    const auto sameNames = [&] {
        // One shared list: compared when it was queued.
        if (item.names && item.names == names.lastNamesShared)
            return true;
        if (names.lastNames.size() != job.results.size())
            return false;
        for (qsizetype i = 0; i < names.lastNames.size(); ++i) {
            const QByteArray &a = names.lastNames.at(i);
            const QByteArray &b = job.results.at(i).name;
            // Copies of one job share their names' bytes.
            if (a.size() != b.size() || (a.constData() != b.constData() && a != b))
                return false;
        }
        return true;
    };
    if (!names.lastNames.isEmpty() && sameNames()) {
        names.lastNamesShared = item.names;
        *positions = names.lastPositions;
        out.repeatedValues += names.lastRepeated;
        out.refusedValues += names.lastRefused;
        return true;
    }
    const quint64 repeatedBefore = out.repeatedValues;
    const quint64 refusedBefore = out.refusedValues;
    positions->reserve(job.results.size());
    QSet<QByteArray> seen;
    for (const CJobResult &r : job.results) {
        // Definitions are unique by name in a row: a name given again keeps only its first value,
        // so every stored value reads back under its own name. The drop is counted.
        const qsizetype before = seen.size();
        seen.insert(r.name);
        if (seen.size() == before) {
            ++out.repeatedValues;
            if (!names.repeatReported) {
                names.repeatReported = true;
                KLOG_WARN("DB",
                          "Job %s:%s gives the result %s more than once in one execution; only its first "
                          "value is recorded",
                          KLOG_TEXT(job.ecu), KLOG_TEXT(job.key()), KLOG_TEXT(r.name));
            }
            positions->append(-1);
            continue;
        }
        auto it = names.positions.constFind(r.name);
        if (it != names.positions.cend()) {
            positions->append(*it);
            continue;
        }
        if (names.count >= MaxResultPositions) {
            ++out.refusedValues;
            if (m_positionsRefused++ == 0)
                KLOG_ERROR("DB",
                           "Job %s:%s gives more than %d different result names in one run; the "
                           "values of further names are not recorded",
                           KLOG_TEXT(job.ecu), KLOG_TEXT(job.key()), MaxResultPositions);
            positions->append(-1);
            continue;
        }
        const int idx = names.count++;
        names.positions.insert(r.name, idx);
        if (!db.insertDefinition(id, idx, r.name, r.unit) && db.lastErrorIsFileProblem())
            return false;
        positions->append(idx);
    }
    names.lastNames.clear();
    names.lastNames.reserve(job.results.size());
    for (const CJobResult &r : job.results)
        names.lastNames.append(r.name);
    names.lastNamesShared = item.names;
    names.lastPositions = *positions;
    names.lastRepeated = int(out.repeatedValues - repeatedBefore);
    names.lastRefused = int(out.refusedValues - refusedBefore);
    return true;
}

qint64 DatabaseWorker::lookupJobId(JobDatabase &db, const CJob &job, const QString &key, BatchResult &pending)
{
    KLOG_TRACE("DB", " >getJobId:");
    bool cacheCleared = false;
    for (auto it = pending.cacheOps.crbegin(); it != pending.cacheOps.crend(); ++it) {
        if (it->key.isEmpty()) {
            cacheCleared = true;
            break;
        }
        if (it->key == key)
            return it->id;
    }
    if (!cacheCleared) {
        const auto it = m_jobIdCache.constFind(key);
        if (it != m_jobIdCache.cend()) {
            KLOG_TRACE("DB", " <getJobId (cache):%lld", *it);
            return *it;
        }
    }
    // A row left open in the file by an earlier run on the same day; never one that another
    // recorder (a second instance on the same day's file) is still writing.
    const qint64 id = db.findIdleActiveJob(job, m_createdAtMs);
    // Taken over: once written to, the row is no longer idle, and it is closed with this recorder's.
    if (id >= 0)
        pending.cacheOps.append({key, id});
    if (id == -2)
        KLOG_DEBUG("DB", "Can't get jobid : -1, %s:%s", KLOG_TEXT(job.ecu), KLOG_TEXT(key));
    KLOG_TRACE("DB", " <getJobId:%lld", id);
    return id;
}
