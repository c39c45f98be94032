/*
 * Starts and stops queue jobs for remote clients and scripts, and keeps its own keyed copy of each
 * job it started so it stops only those. A start validates the names, builds the job, and inserts
 * it into its own map and the queue under its mutex; a stop removes it from both under the same
 * mutex. Signals, including the queue's statusChanged, are emitted only after the manager's mutex
 * is released.
 */
#include "jobs/jobqueuemanager.h"
#include "base/klog.h"
#include "base/logtext.h"
#include "jobs/jobnames.h"
#include "jobs/jobqueue.h"
#include "jobs/jobtext.h"

#include <optional>

namespace {
void setError(QString *error, const char *text)
{
    if (error)
        *error = QString::fromLatin1(text);
}
} // namespace

JobQueueManager::JobQueueManager(QObject *parent) : QObject(parent) {}

JobQueueManager *JobQueueManager::instance()
{
    static JobQueueManager *const manager = new JobQueueManager;
    return manager;
}

CJob JobQueueManager::jobFor(const JobStartParams &params)
{
    // ECU and job names become UTF-8 bytes; the optional fields are set only when non-empty, so an
    // empty one keeps the value the CJob constructor gave.
    CJob job(JobText::toBytes(params.prgName), JobText::toBytes(params.jobName));
    if (!params.argument.isEmpty())
        job.argument = JobText::toBytes(params.argument);
    if (!params.virtualName.isEmpty())
        job.virtualName = JobText::toBytes(params.virtualName);
    if (!params.requestorId.isEmpty())
        job.requestorId = JobText::toBytes(params.requestorId);
    return job;
}

bool JobQueueManager::startJob(const JobStartParams &params, QString *error)
{
    // The names come from remote clients and scripts.
    const QString problem = JobNames::startProblem(params);
    if (!problem.isEmpty()) {
        if (error)
            *error = problem;
        return false;
    }
    CJob job = jobFor(params);
    const QString key = JobQueue::keyFor(job);
    JobQueue *queue = JobQueue::instance();
    {
        // Lock order: manager, then queue.
        QMutexLocker lock(&m_mutex);
        // The manager's own map is checked first, so a repeated start from this manager gets its
        // own reason rather than the queue's.
        if (m_managed.contains(key)) {
            setError(error, "job already queued");
            return false;
        }
        // insertJob does not signal, so Added is emitted below once the manager's lock is free; a
        // key queued by another part of the program is refused, not taken over.
        if (!queue->insertJob(job)) {
            setError(error, "job already present in JobQueue (added by another source)");
            return false;
        }
        // insertJob has already cleared the job's results, so the managed copy matches the queued
        // one.
        m_managed.insert(key, job);
    }
    KLOG_DEBUG("JobQueueManager", "startJob: %s / %s", KLOG_TEXT(params.prgName), KLOG_TEXT(params.jobName));
    emit queue->statusChanged(JobQueue::Added, job);
    emit jobStarted(params.prgName, params.jobName);
    return true;
}

bool JobQueueManager::stopJob(const QString &prgName, const QString &jobName, QString *error)
{
    // First tries the key the job has when it was started without a virtual name.
    QString key = JobQueue::keyFor(CJob(JobText::toBytes(prgName), JobText::toBytes(jobName)));
    {
        QMutexLocker lock(&m_mutex);
        if (!m_managed.contains(key)) {
            // Started under a virtual name: find it by its EDIABAS job name, if that is unambiguous.
            const QByteArray ecu = JobText::toBytes(prgName);
            const QByteArray name = JobText::toBytes(jobName);
            QStringList matches;
            // Linear scan over the managed jobs comparing ECU and EDIABAS job name. With no match
            // the first key stays, and stopKey reports the job as not managed.
            for (auto it = m_managed.cbegin(); it != m_managed.cend(); ++it)
                if (it->ecu == ecu && it->jobName == name)
                    matches.append(it.key());
            if (matches.size() == 1)
                key = matches.first();
            else if (matches.size() > 1) {
                setError(error, "job name is ambiguous: several managed jobs use it, give the virtual name");
                return false;
            }
        }
    }
    return stopKey(key, prgName, jobName, error);
}

bool JobQueueManager::stopJob(const JobStartParams &params, QString *error)
{
    // Rebuilds the job from the parameters, so the key includes the virtual name exactly as
    // startJob computed it.
    return stopKey(JobQueue::keyFor(jobFor(params)), params.prgName, params.jobName, error);
}

bool JobQueueManager::stopKey(const QString &key, const QString &prgName, const QString &jobName,
                              QString *error)
{
    JobQueue *queue = JobQueue::instance();
    std::optional<CJob> removed;
    {
        QMutexLocker lock(&m_mutex);
        auto it = m_managed.find(key);
        if (it == m_managed.end()) {
            setError(error, "job not managed by JobQueueManager");
            return false;
        }
        // Copied before the erase, because the erase invalidates the iterator.
        const CJob stored = it.value();
        m_managed.erase(it);
        // Still under the manager's lock, so a concurrent startJob of the same key sees a consistent state.
        removed = queue->eraseJob(stored);
    }
    // Empty when the queue no longer holds the key; the manager entry is dropped anyway, and the
    // stop still succeeds, without a Removed signal.
    if (removed)
        emit queue->statusChanged(JobQueue::Removed, *removed);
    KLOG_DEBUG("JobQueueManager", "stopJob: %s / %s", KLOG_TEXT(prgName), KLOG_TEXT(jobName));
    emit jobStopped(prgName, jobName);
    return true;
}

QList<CJob> JobQueueManager::managedJobs() const
{
    QMutexLocker lock(&m_mutex);
    return m_managed.values();
}
