#pragma once
#include "jobs/cjob.h"

#include <QList>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QThread>

#include <functional>
#include <utility>

// Finished jobs handed from a receiver thread to a window's own thread. One queued call takes
// everything that arrived meanwhile: a window that draws slower than jobs arrive draws once per turn
// of its event loop instead of falling behind with one queued call (and one drawing) per job.
// The inbox lives no longer than its owner (a member of it): a call queued for an owner that is gone
// is dropped by Qt.
class JobInbox
{
public:
    using Deliver = std::function<void(const QList<JobPtr> &)>;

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
            m_jobs.append(std::move(job));
            if (m_posted)
                return;
            m_posted = true;
        }
        QMetaObject::invokeMethod(
            m_owner, [this] { m_deliver(take()); }, Qt::QueuedConnection);
    }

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
};
