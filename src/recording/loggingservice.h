#pragma once
#include "jobs/cjob.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

class DataLogger;
class JobRingBuffer;
struct JobRingCursor;
class QThread;
class QTimer;

// One logger fed from the finished-job ring by the logging service.
struct LoggingSession
{
    QString id;
    QPointer<DataLogger> logger;
    bool startImmediately = false;
    QString fileName;
    qint64 startedAtMs = 0;
};

// Host of the CSV data loggers: owns the thread every DataLogger lives on, creates the loggers and
// hands each finished job of the ring (drained every 10 ms while a session exists; not read at all
// without one) to the loggers of its sessions.
class LoggingService : public QObject
{
    Q_OBJECT
public:
    // The process-wide service, created on first use; its thread is joined when the application ends.
    static LoggingService *instance();

    // ring: the finished-job ring to drain (the process-wide one when null).
    explicit LoggingService(JobRingBuffer *ring = nullptr);
    // Call from another thread than the service's: stops every session and joins the thread
    // (see stopThread); a thread still busy after the bound is waited for, so nothing queued to the
    // service runs on a deleted object. dispose() does not wait.
    ~LoggingService() override;
    // Stops the service's thread within timeoutMs and deletes the service. When the thread is stuck,
    // returns at once and leaves the service to be deleted on its thread once that ends.
    static void dispose(LoggingService *service, int timeoutMs = DefaultStopTimeoutMs);

    // A logger on the service thread. It is deleted (on that thread) when the owner is destroyed.
    DataLogger *createLogger(QObject *owner = nullptr);
    // Feeds the logger from the ring under the id; false when the id is taken or the logger is null.
    // With startImmediately, a file's start time is the execution time of its first job.
    bool addSession(const QString &id, DataLogger *logger, bool startImmediately = false);
    QStringList sessionIdList() const;
    QThread *serviceThread() const { return m_thread; }

    static constexpr int DefaultStopTimeoutMs = 10000;
    // From another thread: shuts the sessions down and joins the service thread, waiting at most
    // timeoutMs. False when the thread is still busy (a logger stuck on its disk): that is logged
    // and the thread is left to end by itself.
    bool stopThread(int timeoutMs = DefaultStopTimeoutMs);

public slots:
    void drainRingBuffer();
    void onJobFinished(JobPtr result);
    // Stops the session's file; the session is removed (and its logger deleted) once the file is closed.
    void stopSession(const QString &id);
    void stopAllSessions();
    // Stops the drain and every session, waiting (at most 5 s) for their files to close.
    void shutDown();

signals:
    void sessionStarted(const QString &id, const QString &filename, qint64 startedAtMs);
    void sessionStopped(const QString &id, const QString &filename, int linesWritten, qint64 durationMs);
    void error(const QString &message);

private slots:
    void onLoggerFileStarted(const QString &filename);

private:
    struct Target
    {
        QPointer<DataLogger> logger;
        QSharedPointer<LoggingSession> session;
    };
    static void handOver(const Target &target, const CJob &job);
    void removeSession(DataLogger *logger);

    QThread *m_thread = nullptr;
    bool m_threadLeft = false; // stopThread gave up on it: never deleted
    mutable QMutex m_registryLock;
    QHash<QString, QSharedPointer<LoggingSession>> sessions;
    QHash<DataLogger *, QString> sessionIds;
    QTimer *m_drainTimer = nullptr;
    JobRingBuffer *m_ring = nullptr;
    JobRingCursor *m_cursor = nullptr; // while there are sessions; guarded by m_registryLock
};
