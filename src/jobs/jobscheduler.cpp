/*
 * Holds scheduled jobs by queue key in a lazily created process-wide instance guarded by one
 * mutex; add sets each entry's first due time, and collectDue hands out due entries, then
 * reschedules or erases them.
 */
#include "jobs/jobscheduler.h"

#include <QAtomicPointer>

namespace {
QMutex instanceMutex;
QAtomicPointer<JobScheduler> schedulerInstance;
} // namespace

JobScheduler *JobScheduler::instance()
{
    // Lock-free fast path; the locked re-read below keeps two first callers from both creating an
    // instance.
    JobScheduler *scheduler = schedulerInstance.loadAcquire();
    if (scheduler)
        return scheduler;
    QMutexLocker lock(&instanceMutex);
    scheduler = schedulerInstance.loadRelaxed();
    if (!scheduler) {
        scheduler = new JobScheduler;
        schedulerInstance.storeRelease(scheduler);
    }
    return scheduler;
}

void JobScheduler::destroy()
{
    QMutexLocker lock(&instanceMutex);
    delete schedulerInstance.fetchAndStoreOrdered(nullptr);
}

QString JobScheduler::add(const CJob &job, const ScheduleOptions &options, qint64 nowMs)
{
    const QString key = job.queueKey();
    ScheduledJob entry;
    entry.job = job;
    entry.mode = options.mode;
    entry.intervalMs = options.intervalMs;
    entry.sink = options.sink;
    entry.socketId = options.socketId;
    entry.requestId = options.requestId;
    // An interval entry first runs one interval later (now 1000, interval 500: due 1500); any
    // other entry is due at once.
    entry.nextDueMs = (options.mode == ScheduledJob::Interval && options.intervalMs > 0)
                          ? nowMs + options.intervalMs
                          : nowMs;
    QMutexLocker lock(&m_mutex);
    // insert replaces an existing entry with the same key.
    m_entries.insert(key, entry);
    return key;
}

QList<DueJob> JobScheduler::collectDue(qint64 nowMs)
{
    QList<DueJob> due;
    QMutexLocker lock(&m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        ScheduledJob &entry = it.value();
        if (nowMs < entry.nextDueMs) {
            ++it;
            continue;
        }
        due.append(DueJob{it.key(), entry.job, entry.mode, entry.intervalMs, entry.sink, entry.socketId,
                          entry.requestId});
        // Keeps the phase: due 1500, interval 500, now 1600 gives 2000; at now 2100 it restarts
        // from now, 2600, so missed runs come out once. An interval below 1 is erased like Once.
        if (entry.mode == ScheduledJob::Interval && entry.intervalMs >= 1) {
            entry.nextDueMs += entry.intervalMs;
            if (nowMs >= entry.nextDueMs)
                entry.nextDueMs = nowMs + entry.intervalMs;
            ++it;
        } else {
            it = m_entries.erase(it);
        }
    }
    return due;
}

int JobScheduler::count() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_entries.size());
}
