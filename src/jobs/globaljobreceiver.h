#pragma once
#include "jobs/cjob.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

// Process-wide registry of the latest job per queue key (job key, full stop, ECU name),
// so the same job on two ECUs keeps two entries.
class GlobalJobReceiver : public QObject
{
    Q_OBJECT
public:
    static GlobalJobReceiver *instance();

    // Inserts or replaces the job's entry; emits jobsChanged.
    void storeJob(const CJob &job);
    // Erases the job's entry if there is one; emits jobsChanged in every case.
    void removeJob(const CJob &job);
    // The stored job under a queue key (CJob::queueKey), or an empty job.
    CJob getJob(const QString &key) const;
    CJob getJob(const QString &jobKey, const QString &ecu) const;
    QList<CJob> getAllJobs() const;

signals:
    // Emitted after the registry's lock has been released, on the caller's thread.
    void jobsChanged();

private:
    GlobalJobReceiver();

    QHash<QString, CJob> m_jobs;
};
