#pragma once
#include "jobs/cjob.h"
#include "jobs/jobqueue.h"

#include <QDate>
#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QQueue>
#include <QSemaphore>
#include <QSet>
#include <QString>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>

class JobDatabase;
class QThread;
struct JobRingCursor;

// Records every execution of a queued job into the day's SQLite file. The object lives on the thread
// that creates it (the GUI thread); a drain thread of its own, woken by the finished-job ring's
// publishes, reads the ring (at most every 5 ms) into a bounded queue, and the writer loop (`process`, on a pool thread with its own connection)
// writes that queue, so a blocked GUI thread delays nothing. Job rows are opened and closed through
// the same queue, so rows and executions are written in the order they happened, on one connection,
// to one file; no caller waits for a write. A file that cannot be written is reported once (a WARN
// line and `databaseFailed`) and retried with a growing interval while the queue keeps what fits.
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

    // Counters since construction: executions committed; lost (fell off the ring, did not fit the
    // queue, refused by the file, a queued job's row could not be stored, or stored without the values
    // past the row's 4096 result names); dropped for want of a job row (jobs that are not queued).
    quint64 writtenCount() const { return m_written.load(); }
    quint64 lostCount() const { return m_lost.load(); }
    quint64 droppedCount() const { return m_dropped.load(); }
    // Result values not stored although their execution was: a name given again in the same
    // execution (its first value is kept) or one past the row's 4096 positions.
    quint64 valuesDroppedCount() const { return m_valuesDropped.load(); }

    // Executions dropped because the queue was full (also part of lostCount).
    quint64 queueDroppedCount() const { return m_queueDropped.load(); }
    // Estimated memory held by the queued executions.
    qint64 queuedBytes() const;

    // Replaces the local calendar date (tests of the day change).
    void setDateSource(std::function<QDate()> today);
    // Bounds of the queue: an execution that would pass either is dropped and counted.
    void setQueueLimits(qint64 maxExecutions, qint64 maxBytes);
    // First and longest wait between two attempts at a file that cannot be written.
    void setRetryIntervals(int firstMs, int maxMs);
    // Runs on the writer thread before each batch is written (tests stall the writer with it).
    void setBeforeWriteHook(std::function<void()> hook);
    // True from a failed write or open of the file until a batch is written again.
    bool isDatabaseFailing() const { return m_failing.load(); }

    static constexpr qint64 DefaultMaxQueuedExecutions = 100000;
    static constexpr qint64 DefaultMaxQueuedBytes = 128LL * 1024 * 1024;

signals:
    // The day's file cannot be written; emitted once until it can be written again.
    void databaseFailed(const QString &path, const QString &reason);
    // The file is written again; lost: executions lost since the failure was reported.
    void databaseRecovered(const QString &path, quint64 lost);
    // Executions were lost (fell off the ring, did not fit the queue, or were refused by the file);
    // emitted once at the start of each stretch of losses, from whichever thread noticed it.
    // total: lostCount() then; reason: what lost them.
    void executionsLost(quint64 total, const QString &reason);

public slots:
    // Appends one execution to the queue (the ring's result code is not used).
    void onJobFinished(JobPtr job, int result);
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
        QString key;           // makeJobKey of the job
        QByteArray vals;       // an execution's values in the order of its results, made when queued
        // The execution's result names; executions queued one after another with the same names
        // share one list.
        std::shared_ptr<const QList<QByteArray>> names;
        qint64 timeMs = 0;     // start or end time of a row
        qint64 queuedAtMs = 0; // monotonic time of queueing
        qint64 bytes = 0;      // estimated memory of an execution
        quint32 jobNum = 0;    // given when the writer takes the execution
    };
    // The result positions of one job row: each result name keeps the position it first got,
    // whatever an execution publishes. A name given twice in one execution keeps its first value.
    struct RowNames
    {
        QHash<QByteArray, int> positions;
        int count = 0;
        // The names of the last execution and their positions: a job nearly always repeats them.
        QList<QByteArray> lastNames;
        std::shared_ptr<const QList<QByteArray>> lastNamesShared; // the list they came from, if any
        QList<int> lastPositions;
        int lastRepeated = 0; // values of the last names left out: repeated names
        int lastRefused = 0;  // and names past the position limit
        bool repeatReported = false;
    };
    static constexpr int MaxResultPositions = 4096;
    struct BatchResult;
    enum class Outcome
    {
        Written,
        StatementFailed, // one of the items is at fault
        FileFailed,      // the file as a whole cannot be written
    };

    void enqueue(Item item);
    // A row opened or closed at this moment.
    void enqueueRowEvent(Item::Kind kind, const CJob &job);
    void connectSources();
    // The next drain starts no earlier than the oldest entry the ring holds now.
    void resumeRing();
    void disconnectSources();
    void initDatabase();
    void startDrainThread();
    // Reads the ring into the queue; the caller holds m_drainMutex.
    void drainLocked();
    void drainWhileDraining();
    void connectQueue();
    void startDraining();
    void stopDrainThread();
    // Marks the writer as running; false when one already runs.
    bool claimWriter();
    void runClaimedWriter();
    void runWriter();
    bool waitForBatch(QList<Item> &batch);
    // The writer takes in what the ring holds before it waits for company, unless a drain runs.
    void drainFromWriter();
    // True when a stop was requested; otherwise returns at the next retry time.
    bool waitForRetry();
    bool openWriter(JobDatabase &db, const QString &path);
    void noteFileFailure(const QString &path, const QString &reason);
    void noteFileWritten(const QString &path);
    // Puts items the writer took but could not write back at the front of the queue.
    void requeueFront(const QList<Item> &items);
    // Drops everything queued as lost (a stop while the file cannot be written).
    void dropQueue(const QString &reason);
    // Writes the batch; returns how many items from its front were handled (written or lost alone).
    qsizetype writeBatch(JobDatabase &db, const QList<Item> &batch);
    qsizetype writeRange(JobDatabase &db, const QList<Item> &batch, qsizetype begin, qsizetype end);
    Outcome applyBatch(JobDatabase &db, const QList<Item> &batch, qsizetype begin, qsizetype end,
                       BatchResult &out);
    void commitResult(const JobDatabase &db, const BatchResult &result);
    // One item that failed on its own.
    void loseItem(const Item &item, const QString &error);
    // Counts lost executions; the first loss of a stretch (none for kLossQuietMs before it) is
    // logged once with the count of the stretch before and reported through executionsLost.
    void noteLoss(quint64 executions, const QString &reason);
    qint64 lookupJobId(JobDatabase &db, const CJob &job, const QString &key, BatchResult &pending);
    // The positions of the job's results in the row, adding definitions for names the row has not had
    // yet; false when the file failed.
    bool resultPositions(JobDatabase &db, qint64 id, const Item &item, BatchResult &out,
                         QList<int> *positions);

    QString m_databaseDir;
    std::function<QDate()> m_today;

    // Guards the queue, the stop and writer flags and the writer's file name. Every write to the
    // file happens on the writer loop's one connection, so no write lock is needed.
    mutable QMutex m_queueMutex;
    QWaitCondition m_queueCondition;
    QWaitCondition m_writerDone;
    QQueue<Item> m_queue;
    qint64 m_queuedExecutions = 0;
    qint64 m_queuedBytes = 0;
    qint64 m_maxQueuedExecutions = DefaultMaxQueuedExecutions;
    qint64 m_maxQueuedBytes = DefaultMaxQueuedBytes;
    quint32 m_jobNumCounter = 0; // given to each execution the queue takes
    bool m_dropping = false;     // in a burst of drops
    quint64 m_dropBurst = 0;     // executions dropped in the current burst
    bool m_stop = false;
    bool m_processFinished = false;
    bool m_writerActive = false;
    std::atomic<bool> m_enabled{true};

    std::atomic<int> m_curJobInBatch{0};
    std::atomic<int> m_currentBatchSize{0};
    // The ring cursor is read by the drain thread and by the callers that drain before a change
    // (stop, job removed, disabled), one at a time under this mutex.
    QMutex m_drainMutex;
    JobRingCursor *m_ringCursor = nullptr;
    quint64 m_ringLostReported = 0;
    std::atomic<quint64> m_ringResumeAt{0};
    std::atomic<bool> m_ringResumePending{false};
    std::atomic<bool> m_draining{false};
    QThread *m_drainThread = nullptr;
    QSemaphore m_drainQuit;
    QSemaphore m_drainWake; // released by the ring after a publish, and to resume or stop
    QMetaObject::Connection m_queueConnection;

    // Writer-side state, touched only by the one running writer loop.
    QHash<QString, qint64> m_jobIdCache; // makeJobKey -> row id of the rows this recorder opened
    JobDatabase *m_writerDb = nullptr;
    QString m_writerPath;
    QHash<qint64, RowNames> m_rowNames;
    qint64 m_lastBatchMs = -1000000; // monotonic end of the last batch written
    qsizetype m_lastBatchSize = 0;
    QByteArray m_valsBuffer; // values of an execution whose results do not stand at their own positions
    QSet<qint64> m_ownRows; // rows this recorder opened in the file and has not closed with the rest
    quint64 m_positionsRefused = 0;
    std::function<void()> m_beforeWrite;
    // The failing-file state: one report per episode, retries further and further apart.
    std::atomic<bool> m_failing{false};
    qint64 m_retryAtMs = 0; // monotonic; guarded by the queue mutex
    int m_retryIntervalMs = 0;
    int m_firstRetryMs = 1000;
    int m_maxRetryMs = 30000;
    quint64 m_lostAtFailure = 0;
    // Repeated per-item errors are logged once per interval with a count.
    qint64 m_itemErrorLoggedAtMs = -1;
    quint64 m_itemErrorsUnlogged = 0;
    QHash<QString, int> m_noRowKeys; // keys already reported as having no row
    QSet<QString> m_rowFailedKeys;   // queued jobs whose row insert failed
    qint64 m_createdAtMs = 0;        // rows of the file idle since then may be taken over

    QMutex m_lossMutex; // the loss stretch below, from the drain, writer and caller threads
    qint64 m_lossLastMs = -1;
    quint64 m_lossInStretch = 0;

    std::atomic<quint64> m_written{0};
    std::atomic<quint64> m_lost{0};
    std::atomic<quint64> m_dropped{0};
    std::atomic<quint64> m_valuesDropped{0};
    std::atomic<quint64> m_queueDropped{0};
};
