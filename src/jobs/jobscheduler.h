#pragma once
#include "jobs/cjob.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>

struct ScheduledJob
{
    enum Mode : qint32
    {
        Once = 0,
        Interval = 1
    };
    enum Sink : qint32
    {
        RingBuffer = 0,
        Callback = 1
    };

    CJob job;
    Mode mode = Once;
    qint64 intervalMs = 0;
    Sink sink = RingBuffer;
    quint64 socketId = 0;
    QString requestId;
    qint64 nextDueMs = 0;
};

struct ScheduleOptions
{
    ScheduledJob::Mode mode = ScheduledJob::Once;
    qint64 intervalMs = 0;
    ScheduledJob::Sink sink = ScheduledJob::RingBuffer;
    quint64 socketId = 0;
    QString requestId;
};

struct DueJob
{
    QString key;
    CJob job;
    ScheduledJob::Mode mode = ScheduledJob::Once;
    qint64 intervalMs = 0;
    ScheduledJob::Sink sink = ScheduledJob::RingBuffer;
    quint64 socketId = 0;
    QString requestId;
};

// Registry of scheduled entries keyed like the job queue; collectDue hands out what is due.
class JobScheduler
{
public:
    static JobScheduler *instance();
    static void destroy();

    // Inserts or replaces the entry of the job's key; returns that key.
    QString add(const CJob &job, const ScheduleOptions &options, qint64 nowMs);
    // Due entries; interval entries stay and move on, the others are erased.
    QList<DueJob> collectDue(qint64 nowMs);
    int count() const;

    JobScheduler() = default;

private:
    mutable QMutex m_mutex;
    QMap<QString, ScheduledJob> m_entries;
};
