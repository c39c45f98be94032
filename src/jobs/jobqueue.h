#pragma once
#include "jobs/cjob.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <optional>

// The process-wide set of cyclically polled jobs, keyed by queue key (job key, full stop, ECU name).
class JobQueue : public QObject
{
    Q_OBJECT
public:
    enum Event
    {
        Removed = 0,
        Added = 1
    };
    Q_ENUM(Event)

    // Created on first call; destroy() deletes it and a later call creates a new one.
    static JobQueue *instance();
    static void destroy();

    // Clears the job's results (the caller's object too), then inserts a copy unless its key is present.
    bool addJob(CJob &job);
    void removeJob(CJob &job);
    // The next key in round-robin order, empty when the queue is empty.
    QString getNextJob();
    // A copy of the queued job, or an empty job when the key is absent.
    CJob getJob(const QString &key) const;
    // Round-robin step and copy in one locked step, so the key cannot vanish in between. With
    // skipExternalSources, jobs of external sensor sources are passed over. False when nothing is due.
    bool takeNextJob(CJob &job, bool skipExternalSources = true);
    QList<CJob> jobs() const;
    int count() const;
    // Queued jobs whose ECU is not an external sensor source.
    int runnableCount() const;

    static QString keyFor(const CJob &job);

signals:
    // Always emitted after the queue's lock has been released, on the caller's thread.
    void statusChanged(JobQueue::Event event, const CJob &job);

private:
    friend class JobQueueManager;

    explicit JobQueue(QObject *parent = nullptr);
    ~JobQueue() override;

    // Insert and erase without signalling; the caller emits statusChanged once its own locks are free.
    bool insertJob(CJob &job);
    std::optional<CJob> eraseJob(const CJob &job);
    QString nextKeyLocked();

    mutable QMutex m_mutex;
    // Ordered by key: the round-robin order stays stable when jobs are added.
    QMap<QString, CJob> m_entries;
    QString m_currentKey;
};
