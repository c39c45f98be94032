#pragma once
#include "jobs/cjob.h"

#include <QList>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>
#include <utility>

// Finished jobs handed from a receiver thread to a window's own thread. One queued call takes
// everything that arrived meanwhile: a window that draws slower than jobs arrive draws once per turn
// of its event loop instead of falling behind with one queued call (and one drawing) per job.
// The inbox lives no longer than its owner (a member of it): a call queued for an owner that is gone
// is dropped by Qt. An owner whose thread stalls keeps the newest MaxPending jobs; older ones are
// dropped and counted.
class JobInbox
{
public:
    using Deliver = std::function<void(const QList<JobPtr> &)>;
    // As many as the finished-job ring holds: a stall the ring would survive loses nothing here.
    static constexpr qsizetype MaxPending = 8192;

    // deliver runs on the owner's thread with the jobs in the order they were posted.
    JobInbox(QObject *owner, Deliver deliver) : m_owner(owner), m_deliver(std::move(deliver)) {}
    JobInbox(const JobInbox &) = delete;
    JobInbox &operator=(const JobInbox &) = delete;

    // Any thread. On the owner's thread the job is handed over at once; from another one it waits
    // for the queued call, which is posted only when none is pending.
    void post(JobPtr job)
    {
        if (QThread::currentThread() == m_owner->thread()) {
            m_deliver({std::move(job)});
            return;
        }
        {
            QMutexLocker lock(&m_mutex);
            if (m_jobs.size() >= MaxPending) {
                m_jobs.removeFirst();
                m_dropped.fetch_add(1, std::memory_order_relaxed);
            }
            m_jobs.append(std::move(job));
            if (m_posted)
                return;
            m_posted = true;
        }
        QMetaObject::invokeMethod(
            m_owner, [this] { m_deliver(take()); }, Qt::QueuedConnection);
    }

    // Any thread: jobs dropped because the owner had MaxPending waiting.
    quint64 droppedCount() const { return m_dropped.load(std::memory_order_relaxed); }

private:
    // Every job posted since the last take, oldest first; the next post asks for a new call.
    QList<JobPtr> take()
    {
        QMutexLocker lock(&m_mutex);
        m_posted = false;
        return std::exchange(m_jobs, {});
    }

    QObject *m_owner;
    Deliver m_deliver;
    QMutex m_mutex;
    QList<JobPtr> m_jobs;
    bool m_posted = false;
    std::atomic<quint64> m_dropped{0};
};
