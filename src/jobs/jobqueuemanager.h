#pragma once
#include "jobs/cjob.h"
#include "jobs/jobstartparams.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

// Front of the job queue for remote clients and scripts. Remembers the jobs it started and
// never removes a job that another part of the program queued.
class JobQueueManager : public QObject
{
    Q_OBJECT
public:
    static JobQueueManager *instance();
    // A further manager with jobs of its own; every manager feeds the same job queue.
    explicit JobQueueManager(QObject *parent = nullptr);

    // Refused, with the reason in error, for names JobNames::startProblem does not take.
    bool startJob(const JobStartParams &params, QString *error = nullptr);
    // jobName may be the job name or the virtual name the job was started with. When several
    // managed jobs on the ECU share the job name, the virtual name is needed.
    bool stopJob(const QString &prgName, const QString &jobName, QString *error = nullptr);
    // Stops the job keyed exactly as startJob keyed these parameters.
    bool stopJob(const JobStartParams &params, QString *error = nullptr);
    QList<CJob> managedJobs() const;

    static CJob jobFor(const JobStartParams &params);

signals:
    void jobStarted(const QString &prgName, const QString &jobName);
    void jobStopped(const QString &prgName, const QString &jobName);

private:
    bool stopKey(const QString &key, const QString &prgName, const QString &jobName, QString *error);

    mutable QMutex m_mutex;
    QHash<QString, CJob> m_managed;
};
