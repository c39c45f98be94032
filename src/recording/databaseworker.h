#pragma once
#include "jobs/cjob.h"
#include "jobs/jobqueue.h"

#include <QDate>
#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QQueue>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QWaitCondition>

#include <atomic>
#include <functional>

class JobDatabase;
struct JobRingCursor;

// Records every execution of a queued job into the day's SQLite file. Lives on the thread that
// creates it (the GUI thread), reads the finished-job ring every 5 ms into a queue, and leaves
// every write to the writer loop (`process`), which runs on a pool thread with its own connection.
// Job rows are opened and closed through the same queue, so rows and executions are written in
// the order they happened, on one connection, to one file; the owner's thread never waits for a
// write.
class DatabaseWorker : public QObject
{
    Q_OBJECT
public:
    // databaseDir: folder of the daily files; empty means the application directory.
    explicit DatabaseWorker(QObject *parent = nullptr);
    explicit DatabaseWorker(const QString &databaseDir, QObject *parent = nullptr);
    ~DatabaseWorker() override;

    void setEnabled(bool enabled);
    bool isEnabled() const;
    bool isStopRequested() const;
    // Sets or clears the stop request; a set request makes the writer write what is queued,
    // close the open job rows and return.
    void requestStop(bool stop);
    // True from the start of `process` until it has returned.
    bool isWriterRunning() const;
    // Waits (at most ms) until no writer loop runs; true when none runs.
    bool waitForWriter(int ms);

    QString databaseDir() const { return m_databaseDir; }
    // The file for the current local date in the database folder.
    QString dayDatabasePath() const;
    // The file the writer has open (empty while it has none).
    QString currentDatabasePath() const;

    // ECU name, "|" and the job key.
    static QString makeJobKey(const CJob &job);

    // Counters since construction: executions committed, lost to failed writes, dropped for want of a job
    // row.
    quint64 writtenCount() const { return m_written.load(); }
    quint64 lostCount() const { return m_lost.load(); }
    quint64 droppedCount() const { return m_dropped.load(); }

    // Replaces the local calendar date (tests of the day change).
    void setDateSource(std::function<QDate()> today);

public slots:
    // Appends one execution to the queue (the ring's result code is not used).
    void onJobFinished(QSharedPointer<CJob> job, int result);
    // The writer loop; returns when a stop was requested and everything queued is written.
    void process();
    // Stops recording: the drain timer and job events end, the writer writes what is queued,
    // closes the open job rows and returns. Does not wait for the writer.
    void stop();
    // Resumes recording after a stop and opens rows for the jobs still queued; the caller runs `process`
    // again.
    void start();
    void jobStarted(const CJob &job);
    void jobStopped(const CJob &job);
    // Executions waiting in the queue.
    qint64 queueCount();
    void onJobQueueEvent(JobQueue::Event e, const CJob &c);
    void drainRingBuffer();
    // Stops the drain timer, then drains once more.
    void flushRingBuffer();

private:
    struct Item
    {
        enum Kind
        {
            Execution,
            OpenRow,
            CloseRow,
            CloseAllRows,
        };
        Kind kind = Execution;
        JobPtr job;
        QString key;
        qint64 timeMs = 0;     // start or end time of a row
        qint64 queuedAtMs = 0; // monotonic time of queueing
    };
    struct BatchResult;

    void enqueue(Item item);
    // A row opened or closed at this moment.
    void enqueueRowEvent(Item::Kind kind, const CJob &job);
    void connectSources();
    // The next drain starts no earlier than the oldest entry the ring holds now.
    void resumeRing();
    void disconnectSources();
    void initDatabase();
    // Marks the writer as running; false when one already runs.
    bool claimWriter();
    void runClaimedWriter();
    void runWriter();
    bool waitForBatch(QList<Item> &batch);
    void writeBatch(const QList<Item> &batch);
    bool applyBatch(JobDatabase &db, const QList<Item> &batch, quint32 firstJobNum, BatchResult &out);
    qint64 lookupJobId(JobDatabase &db, const CJob &job, const QString &key, const BatchResult &pending);

    QString m_databaseDir;
    std::function<QDate()> m_today;

    // Guards the queue, the stop and writer flags and the writer's file name. Every write to the
    // file happens on the writer loop's one connection, so no write lock is needed.
    mutable QMutex m_queueMutex;
    QWaitCondition m_queueCondition;
    QWaitCondition m_writerDone;
    QQueue<Item> m_queue;
    qint64 m_queuedExecutions = 0;
    bool m_stop = false;
    bool m_processFinished = false;
    bool m_writerActive = false;
    std::atomic<bool> m_enabled{true};

    std::atomic<int> m_curJobInBatch{0};
    std::atomic<int> m_currentBatchSize{0};
    JobRingCursor *m_ringCursor = nullptr;
    quint64 m_ringLostReported = 0;
    std::atomic<quint64> m_ringResumeAt{0};
    std::atomic<bool> m_ringResumePending{false};
    QTimer m_ringTimer;
    QMetaObject::Connection m_queueConnection;

    // Writer-side state, touched only by the one running writer loop.
    QHash<QString, qint64> m_jobIdCache; // makeJobKey -> row id of the rows this recorder opened
    JobDatabase *m_writerDb = nullptr;
    QString m_writerPath;
    QSet<qint64> m_definedJobIds;
    quint32 m_jobNumCounter = 0;

    std::atomic<quint64> m_written{0};
    std::atomic<quint64> m_lost{0};
    std::atomic<quint64> m_dropped{0};
};
