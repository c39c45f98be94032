#include "recording/databaseworker.h"
#include "base/klog.h"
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

namespace {

// The writer does not wait for company once this many items are queued.
constexpr int kBatchWakeCount = 50;
// Longest time an item waits in the queue for others to share its transaction.
constexpr qint64 kMaxQueueDelayMs = 20;
constexpr int kMaxBatchSize = 1000;
constexpr int kRingDrainMs = 5;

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
    QSet<qint64> defined;
    int written = 0;
    int dropped = 0;
};

DatabaseWorker::DatabaseWorker(QObject *parent) : DatabaseWorker(QString(), parent) {}

DatabaseWorker::DatabaseWorker(const QString &databaseDir, QObject *parent)
    : QObject(parent),
      m_databaseDir(databaseDir.isEmpty() ? QCoreApplication::applicationDirPath() : databaseDir),
      m_today([] { return QDate::currentDate(); })
{
    KLOG_INFO("DB", "DatabaseWorker() thread:%s", qUtf8Printable(threadIdText()));
    initDatabase();
    m_ringCursor = JobRingBuffer::instance().addReader();
    m_ringLostReported = m_ringCursor->lost;
    m_ringTimer.setInterval(kRingDrainMs);
    m_ringTimer.setTimerType(Qt::PreciseTimer);
    connectSources();
}

DatabaseWorker::~DatabaseWorker()
{
    KLOG_DEBUG("DB", "> ~DatabaseWorker()");
    disconnectSources();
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
    KLOG_DEBUG("DB", "< ~DatabaseWorker()");
}

void DatabaseWorker::initDatabase()
{
    JobDatabase setUp(QStringLiteral("ThreadConnection-%1").arg(threadIdText()));
    if (!setUp.open(dayDatabasePath(), JobDatabase::Role::SetUp))
        KLOG_ERROR("DB", "Database set-up failed: %s", qUtf8Printable(setUp.lastError()));
}

void DatabaseWorker::connectSources()
{
    if (!m_queueConnection)
        m_queueConnection =
            connect(JobQueue::instance(), &JobQueue::statusChanged, this, &DatabaseWorker::onJobQueueEvent);
    connect(&m_ringTimer, &QTimer::timeout, this, &DatabaseWorker::drainRingBuffer, Qt::UniqueConnection);
    m_ringTimer.start();
}

void DatabaseWorker::disconnectSources()
{
    m_ringTimer.stop();
    disconnect(&m_ringTimer, nullptr, this, nullptr);
    // Not through JobQueue::instance(): the queue may already be gone at shut-down.
    disconnect(m_queueConnection);
    m_queueConnection = {};
}

void DatabaseWorker::setEnabled(bool enabled)
{
    // What was published while enabled is still taken in.
    if (!enabled && QThread::currentThread() == thread())
        drainRingBuffer();
    if (!m_enabled.exchange(enabled) && enabled)
        resumeRing();
}

void DatabaseWorker::resumeRing()
{
    // Publishes overwritten while not recording are skipped, not counted as lost; the cursor
    // itself is moved by the draining thread.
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
    if (stop && QThread::currentThread() == thread())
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

void DatabaseWorker::enqueue(Item item)
{
    item.queuedAtMs = monotonicMs();
    QMutexLocker lock(&m_queueMutex);
    if (item.kind == Item::Execution)
        ++m_queuedExecutions;
    m_queue.enqueue(std::move(item));
    // The first item starts the writer's delay; a full batch ends it.
    if (m_queue.size() == 1 || m_queue.size() == kBatchWakeCount)
        m_queueCondition.wakeOne();
}

void DatabaseWorker::onJobFinished(QSharedPointer<CJob> job, int)
{
    if (!m_enabled || !job)
        return;
    Item item;
    item.kind = Item::Execution;
    item.job = std::move(job);
    enqueue(std::move(item));
}

void DatabaseWorker::drainRingBuffer()
{
    if (!m_enabled)
        return;
    JobRingBuffer &ring = JobRingBuffer::instance();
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
    if (lost != m_ringLostReported) {
        const quint64 missed = lost - m_ringLostReported;
        m_ringLostReported = lost;
        m_lost += missed;
        KLOG_ERROR("DB",
                   "Recorder fell behind the finished-job ring: %llu executions were overwritten before "
                   "they could be recorded",
                   static_cast<unsigned long long>(missed));
    }
}

void DatabaseWorker::flushRingBuffer()
{
    m_ringTimer.stop();
    disconnect(&m_ringTimer, nullptr, this, nullptr);
    drainRingBuffer();
}

void DatabaseWorker::jobStarted(const CJob &job)
{
    if (!m_enabled)
        return;
    KLOG_INFO("DB", "jobStarted: %s:%s", job.ecu.constData(), qUtf8Printable(job.key()));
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
              m_currentBatchSize.load(), m_curJobInBatch.load(), job.ecu.constData(),
              qUtf8Printable(job.key()));
    // Executions published before the job left the queue are queued ahead of the row's end.
    drainRingBuffer();
    enqueueRowEvent(Item::CloseRow, job);
    KLOG_INFO("DB", " << jobStopped: %s:%s", job.ecu.constData(), qUtf8Printable(job.key()));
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
    // What was published before the stop is still taken in.
    drainRingBuffer();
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
    connectSources();
    // Jobs still polled get a row again, so their executions are not dropped.
    if (m_enabled) {
        const QList<CJob> queued = JobQueue::instance()->jobs();
        for (const CJob &job : queued)
            jobStarted(job);
    }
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
    if (!db.open(path, JobDatabase::Role::Writer))
        KLOG_ERROR("DB", "_Writer can't use %s: %s", qUtf8Printable(path), qUtf8Printable(db.lastError()));
    {
        QMutexLocker lock(&m_queueMutex);
        m_writerPath = path;
    }
    // Row ids and their definitions belong to one file.
    m_jobIdCache.clear();
    m_definedJobIds.clear();
    m_writerDb = &db;

    QList<Item> batch;
    while (waitForBatch(batch)) {
        writeBatch(batch);
        batch.clear();
    }
    KLOG_INFO("DB", "_exiting loop: ");

    // Every run of this recorder ends closed, after all its executions are in.
    Item closeAll;
    closeAll.kind = Item::CloseAllRows;
    closeAll.timeMs = QDateTime::currentMSecsSinceEpoch();
    writeBatch({closeAll});

    m_writerDb = nullptr;
    db.close();
    QMutexLocker lock(&m_queueMutex);
    m_writerPath.clear();
}

bool DatabaseWorker::waitForBatch(QList<Item> &batch)
{
    QMutexLocker lock(&m_queueMutex);
    for (;;) {
        KLOG_DEBUG("DB", "m_stop=%d", int(m_stop));
        if (m_stop) {
            if (m_queue.isEmpty())
                return false;
            break;
        }
        if (m_queue.size() >= kBatchWakeCount)
            break;
        if (m_queue.isEmpty()) {
            m_queueCondition.wait(&m_queueMutex);
            continue;
        }
        const qint64 waited = monotonicMs() - m_queue.head().queuedAtMs;
        if (waited >= kMaxQueueDelayMs)
            break;
        m_queueCondition.wait(&m_queueMutex, QDeadlineTimer(kMaxQueueDelayMs - waited));
    }
    const int n = int(std::min<qsizetype>(m_queue.size(), kMaxBatchSize));
    batch.reserve(n);
    for (int i = 0; i < n; ++i) {
        batch.append(m_queue.dequeue());
        if (batch.last().kind == Item::Execution)
            --m_queuedExecutions;
    }
    m_currentBatchSize = n;
    m_curJobInBatch = 0;
    KLOG_DEBUG("DB", "_CUrrentbatchsize: %d", n);
    return true;
}

void DatabaseWorker::writeBatch(const QList<Item> &batch)
{
    JobDatabase &db = *m_writerDb;
    QElapsedTimer stopwatch;
    stopwatch.start();
    int executions = 0;
    for (const Item &item : batch)
        executions += item.kind == Item::Execution;
    // Numbers are given when the batch is taken, so a retry writes the same ones.
    const quint32 firstJobNum = m_jobNumCounter;
    m_jobNumCounter += quint32(executions);

    bool ok = false;
    BatchResult result;
    for (int attempt = 1; attempt <= 2 && !ok; ++attempt) {
        if (!db.isOpen() &&
            !db.open(db.path().isEmpty() ? dayDatabasePath() : db.path(), JobDatabase::Role::Writer)) {
            KLOG_ERROR("DB", "_Batch write failed (attempt %d): %s", attempt, qUtf8Printable(db.lastError()));
            continue;
        }
        result = BatchResult();
        ok = applyBatch(db, batch, firstJobNum, result);
        if (!ok)
            KLOG_WARN("DB", "_Batch write failed (attempt %d): %s", attempt, qUtf8Printable(db.lastError()));
    }

    if (ok) {
        for (const BatchResult::CacheOp &op : std::as_const(result.cacheOps)) {
            if (op.key.isEmpty())
                m_jobIdCache.clear();
            else
                m_jobIdCache.insert(op.key, op.id);
        }
        m_definedJobIds.unite(result.defined);
        m_written += quint64(result.written);
        m_dropped += quint64(result.dropped);
        KLOG_DEBUG("DB", "_batch:%lld, queue:%lld, %lld ms", qint64(batch.size()), queueCount(),
                   qint64(stopwatch.elapsed()));
    } else {
        m_lost += quint64(executions);
        KLOG_ERROR(
            "DB",
            "_Error inserting execution batch: %s; %d executions and %d job row changes of this batch are "
            "lost",
            qUtf8Printable(db.lastError()), executions, int(batch.size()) - executions);
    }
    m_currentBatchSize = 0;
}

bool DatabaseWorker::applyBatch(JobDatabase &db, const QList<Item> &batch, quint32 firstJobNum,
                                BatchResult &out)
{
    KLOG_TRACE("DB", "_Transaction start");
    if (!db.beginTransaction())
        return false;
    QVariantList ids, nums, times, vals;
    ids.reserve(batch.size());
    nums.reserve(batch.size());
    times.reserve(batch.size());
    vals.reserve(batch.size());
    quint32 jobNum = firstJobNum;

    const auto failed = [&db] {
        db.rollback();
        return false;
    };
    int written = 0;
    // Inserts the executions collected so far, so statements that look at the file see them.
    const auto flushExecutions = [&] {
        if (ids.isEmpty())
            return true;
        if (!db.insertExecutions(ids, nums, times, vals))
            return false;
        written += int(ids.size());
        ids.clear();
        nums.clear();
        times.clear();
        vals.clear();
        return true;
    };

    for (const Item &item : batch) {
        ++m_curJobInBatch;
        switch (item.kind) {
        case Item::OpenRow: {
            const qint64 id = db.insertJob(*item.job, item.timeMs);
            if (id < 0) {
                KLOG_ERROR("DB", "Error inserting job %s", qUtf8Printable(db.lastError()));
                return failed();
            }
            out.cacheOps.append({item.key, id});
            break;
        }
        case Item::CloseRow: {
            const qint64 id = lookupJobId(db, *item.job, item.key, out);
            if (id == -2)
                return failed();
            const int changed = id < 0 ? 0 : db.closeJob(id, item.timeMs);
            if (changed < 0) {
                KLOG_ERROR("DB", "jobStopped error query: %s", qUtf8Printable(db.lastError()));
                return failed();
            }
            KLOG_INFO("DB", "Rows affected by update: %d", changed);
            if (changed != 1)
                KLOG_ERROR("DB", "Can't end update job: %lld, %s", id, qUtf8Printable(item.key));
            break;
        }
        case Item::CloseAllRows:
            // A row counts as empty only when the executions queued ahead of this are in.
            if (!flushExecutions() || db.closeOpenJobs(item.timeMs) < 0)
                return failed();
            out.cacheOps.append({QString(), -1});
            break;
        case Item::Execution: {
            const CJob &job = *item.job;
            const quint32 num = jobNum++;
            const qint64 id = lookupJobId(db, job, makeJobKey(job), out);
            KLOG_TRACE("DB", "_DatabaseWorker() jobId:%lld, batch size:%d/%d,queue:%lld", id,
                       m_curJobInBatch.load(), int(batch.size()), qint64(0));
            if (id == -2)
                return failed();
            if (id < 0) {
                KLOG_ERROR("DB", "_Can't get jobid : %lld, %s:%s", id, job.ecu.constData(),
                           qUtf8Printable(job.key()));
                ++out.dropped;
                break;
            }
            // Definitions once per row, from the first execution that has results.
            if (!job.results.isEmpty() && !m_definedJobIds.contains(id) && !out.defined.contains(id)) {
                if (db.insertDefinitions(id, job))
                    out.defined.insert(id);
            }
            ids.append(id);
            nums.append(num);
            times.append(job.lastExecMs);
            vals.append(QString::fromUtf8(JobDatabase::encodeValues(job)));
            break;
        }
        }
    }
    if (!flushExecutions())
        return failed();
    if (!db.commit())
        return failed();
    KLOG_TRACE("DB", "_Transaction after commit");
    out.written = written;
    return true;
}

qint64 DatabaseWorker::lookupJobId(JobDatabase &db, const CJob &job, const QString &key,
                                   const BatchResult &pending)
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
    // A row left open in the file, for example by an earlier run on the same day.
    const qint64 id = db.findActiveJob(job);
    if (id == -2)
        KLOG_ERROR("DB", "Can't get jobid : -1, %s:%s", job.ecu.constData(), qUtf8Printable(key));
    KLOG_TRACE("DB", " <getJobId:%lld", id);
    return id;
}
