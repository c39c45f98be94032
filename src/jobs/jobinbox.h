#pragma once
#include "jobs/cjob.h"

#include <QList>
#include <QMutex>

#include <utility>

// Finished jobs handed from a receiver thread to a window's own thread. One queued call takes
// everything that arrived meanwhile: a window that draws slower than jobs arrive draws once per turn
// of its event loop instead of falling behind with one queued call (and one drawing) per job.
class JobInbox
{
public:
    // Adds the job; true when the caller must post the call that takes them (none is pending).
    bool post(JobPtr job)
    {
        QMutexLocker lock(&m_mutex);
        m_jobs.append(std::move(job));
        if (m_posted)
            return false;
        m_posted = true;
        return true;
    }
    // Every job posted since the last take, oldest first; the next post asks for a new call.
    QList<JobPtr> take()
    {
        QMutexLocker lock(&m_mutex);
        m_posted = false;
        return std::exchange(m_jobs, {});
    }

private:
    QMutex m_mutex;
    QList<JobPtr> m_jobs;
    bool m_posted = false;
};
