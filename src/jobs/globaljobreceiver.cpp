/*
 * Holds the newest job per queue key in one shared instance created with double-checked locking;
 * store and remove change the map under the file-wide mutex and signal after releasing it, while
 * lookups return copies.
 */
#include "jobs/globaljobreceiver.h"
#include "base/klog.h"

#include <QAtomicPointer>
#include <QMutex>

namespace {
QMutex registryMutex;
QAtomicPointer<GlobalJobReceiver> registryInstance;
} // namespace

GlobalJobReceiver::GlobalJobReceiver()
{
    KLOG_DEBUG("globaljobreceiver", "GlobalJObReceiver()");
}

GlobalJobReceiver *GlobalJobReceiver::instance()
{
    // Fast path: the acquire load pairs with the release store below, so a caller that finds the
    // pointer sees a fully constructed receiver without taking the mutex.
    GlobalJobReceiver *receiver = registryInstance.loadAcquire();
    if (receiver)
        return receiver;
    QMutexLocker lock(&registryMutex);
    // Checked again under the mutex, so two threads racing on the first call create only one
    // receiver.
    receiver = registryInstance.loadRelaxed();
    if (!receiver) {
        receiver = new GlobalJobReceiver;
        registryInstance.storeRelease(receiver);
    }
    return receiver;
}

void GlobalJobReceiver::storeJob(const CJob &job)
{
    {
        QMutexLocker lock(&registryMutex);
        m_jobs.insert(job.queueKey(), job);
    }
    emit jobsChanged();
}

void GlobalJobReceiver::removeJob(const CJob &job)
{
    {
        QMutexLocker lock(&registryMutex);
        m_jobs.remove(job.queueKey());
    }
    emit jobsChanged();
}

CJob GlobalJobReceiver::getJob(const QString &key) const
{
    CJob job;
    {
        QMutexLocker lock(&registryMutex);
        job = m_jobs.value(key);
    }
    // An entry counts as found when its ECU or job name is set; an absent key gives a default job
    // with both empty.
    if (!job.ecu.isEmpty() || !job.jobName.isEmpty())
        KLOG_TRACE("globaljobreceiver", "getJob: found key='%s' prg=%s name=%s", qUtf8Printable(key),
                   job.ecu.constData(), job.jobName.constData());
    else
        KLOG_TRACE("globaljobreceiver", "getJob: not found for key='%s'", qUtf8Printable(key));
    return job;
}

CJob GlobalJobReceiver::getJob(const QString &jobKey, const QString &ecu) const
{
    // For example, job key "status" and ECU "DME" are looked up as "status.DME".
    return getJob(jobKey + QLatin1Char('.') + ecu);
}

QList<CJob> GlobalJobReceiver::getAllJobs() const
{
    QMutexLocker lock(&registryMutex);
    return m_jobs.values();
}
