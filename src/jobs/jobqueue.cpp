/*
 * Holds the polled jobs in a key-ordered map behind a mutex and walks it round-robin from a
 * remembered current key. Add and remove go through insert and erase helpers that do not signal,
 * so callers holding their own locks, such as the manager, can emit statusChanged after every lock
 * is free. takeNextJob advances the cursor and copies the job under one lock; the single instance
 * is created lazily and can be destroyed and created again.
 */
#include "jobs/jobqueue.h"
#include "base/klog.h"
#include "base/logtext.h"
#include "jobs/externalsourceregistry.h"

#include <QAtomicPointer>

namespace {
QMutex instanceMutex;
QAtomicPointer<JobQueue> queueInstance;
} // namespace

JobQueue::JobQueue(QObject *parent) : QObject(parent) {}

JobQueue::~JobQueue() = default;

JobQueue *JobQueue::instance()
{
    // Double-checked creation: the acquire load pairs with the release store, so a caller that
    // finds the pointer sees a constructed queue.
    JobQueue *queue = queueInstance.loadAcquire();
    if (queue)
        return queue;
    QMutexLocker lock(&instanceMutex);
    queue = queueInstance.loadRelaxed();
    if (!queue) {
        queue = new JobQueue;
        queueInstance.storeRelease(queue);
    }
    return queue;
}

void JobQueue::destroy()
{
    KLOG_DEBUG("jobqueue", ">destroy()");
    QMutexLocker lock(&instanceMutex);
    // The pointer is set to null in the same step that hands the old queue to delete, so a later
    // instance() call creates a fresh queue.
    delete queueInstance.fetchAndStoreOrdered(nullptr);
}

QString JobQueue::keyFor(const CJob &job)
{
    return job.queueKey();
}

bool JobQueue::insertJob(CJob &job)
{
    // The caller's job is cleared before it is copied, so the stored copy starts without results
    // too.
    job.clearResults();
    const QString key = keyFor(job);
    KLOG_DEBUG("jobqueue", ">add virtual Job: name:'%s',virtual:'%s'", KLOG_TEXT(key),
               job.virtualName.constData());
    QMutexLocker lock(&m_mutex);
    // A duplicate key leaves the stored job untouched and returns false.
    if (m_entries.contains(key))
        return false;
    m_entries.insert(key, job);
    return true;
}

std::optional<CJob> JobQueue::eraseJob(const CJob &job)
{
    const QString key = keyFor(job);
    KLOG_DEBUG("jobqueue", ">removeJob: '%s'", KLOG_TEXT(key));
    std::optional<CJob> stored;
    {
        QMutexLocker lock(&m_mutex);
        auto it = m_entries.find(key);
        if (it != m_entries.end()) {
            KLOG_TRACE("jobqueue", "Contains: '%s'", KLOG_TEXT(key));
            // The stored entry is moved out, so the Removed signal carries the queued copy rather
            // than the caller's object.
            stored = std::move(it.value());
            m_entries.erase(it);
        } else {
            KLOG_TRACE("jobqueue", "does not contain: '%s'", KLOG_TEXT(key));
        }
    }
    KLOG_DEBUG("jobqueue", "<removeJob");
    return stored;
}

bool JobQueue::addJob(CJob &job)
{
    if (!insertJob(job))
        return false;
    emit statusChanged(Added, job);
    return true;
}

void JobQueue::removeJob(CJob &job)
{
    if (const std::optional<CJob> stored = eraseJob(job))
        emit statusChanged(Removed, *stored);
}

QString JobQueue::nextKeyLocked()
{
    if (m_entries.isEmpty()) {
        m_currentKey.clear();
        return m_currentKey;
    }
    // With keys "a", "b", "c": current "b" gives "c", current "c" wraps to "a", and a current key
    // that was removed also restarts at "a".
    auto it = m_entries.constFind(m_currentKey);
    if (it == m_entries.cend() || ++it == m_entries.cend())
        it = m_entries.cbegin();
    m_currentKey = it.key();
    return m_currentKey;
}

QString JobQueue::getNextJob()
{
    KLOG_DEBUG("jobqueue", ">getNextJob()");
    QMutexLocker lock(&m_mutex);
    const QString key = nextKeyLocked();
    if (!key.isEmpty())
        KLOG_DEBUG("jobqueue", "<getNextJob()");
    return key;
}

CJob JobQueue::getJob(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_entries.value(key);
}

bool JobQueue::takeNextJob(CJob &job, bool skipExternalSources)
{
    QMutexLocker lock(&m_mutex);
    ExternalSourceRegistry *registry = ExternalSourceRegistry::instance();
    // At most one full cycle: every key is looked at once.
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const QString key = nextKeyLocked();
        // The key exists because nextKeyLocked took it from the non-empty map under this same
        // lock.
        const CJob &candidate = *m_entries.constFind(key);
        if (skipExternalSources && registry->contains(candidate.ecu))
            continue;
        job = candidate;
        return true;
    }
    return false;
}

QList<CJob> JobQueue::jobs() const
{
    QMutexLocker lock(&m_mutex);
    return m_entries.values();
}

int JobQueue::count() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_entries.size());
}

int JobQueue::runnableCount() const
{
    QMutexLocker lock(&m_mutex);
    ExternalSourceRegistry *registry = ExternalSourceRegistry::instance();
    int runnable = 0;
    // The registry takes its own mutex while the queue lock is held, so the lock order here is
    // queue, then registry.
    for (const CJob &job : m_entries)
        if (!registry->contains(job.ecu))
            ++runnable;
    return runnable;
}
