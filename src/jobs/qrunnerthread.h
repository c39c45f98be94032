#pragma once
#include "jobs/cjob.h"
#include "jobs/crunner.h"
#include "jobs/failurepacer.h"
#include "jobs/jobqueue.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <QWaitCondition>
#include <atomic>
#include <log4cplus/logger.h>

// A job requested once by a remote client, answered through oneShotFinished.
struct OneShotJob
{
    CJob job;
    quint64 socketId = 0;
    QString requestId;
};

// The worker that owns the process's EDIABAS session and runs every polled and one-shot job on
// its own thread. runLoop occupies that thread until stop, so everything reaches it through
// flags, mutexes and wait conditions, never through queued calls. Every finished run is
// published into the finished-job ring exactly once.
class QRunnerThread : public QObject
{
    Q_OBJECT
public:
    enum Status
    {
        Running = 2,
        Paused = 3
    };

    // With simulation the runner makes up results instead of calling EDIABAS. The worker
    // starts paused.
    explicit QRunnerThread(bool simulation = false);
    // Only once runLoop has returned (or never ran).
    ~QRunnerThread() override;

    // "simulation" among the command-line arguments.
    static bool simulationRequested(const QStringList &arguments);
    bool isSimulation() const { return m_simulation; }

    // The embedded runner, for set-up before the thread starts (the custom-expression step).
    CRunner &runner() { return m_runner; }

    // Any thread. pause is noticed at the start of the loop's next pass (a running job finishes).
    bool pause();
    bool unpause();
    bool isPaused() const;

    // Any thread but the worker's: ends the runner's EDIABAS session at the start of the loop's
    // next pass and waits for that. False after timeoutMs; the request then stays set.
    Q_INVOKABLE bool releaseEdiabasAndWait(int timeoutMs = 3000);
    // Any thread: run between two polled jobs, answered with oneShotFinished.
    Q_INVOKABLE void executeOneShot(const CJob &job, quint64 socketId, const QString &requestId);

signals:
    void statusChanged(int status);
    void oneShotFinished(quint64 socketId, const QString &requestId, JobPtr job, int result);

public slots:
    // Connected directly: runs on the thread that changed the queue.
    void onJobQueueStatusChanged(JobQueue::Event event, const CJob &job);
    void runLoop();
    // Any thread: ends the loop after the current job, also out of a pause.
    void stop();

private:
    bool serveRelease();
    bool waitWhilePaused();
    void waitForWork();
    bool hasOneShots();
    void processOneShots();
    void processScheduledDue();
    // Runs one job (the runner publishes it); a one-shot's reply, translated, goes to `finished`.
    int runJob(CJob &job, JobPtr *finished);
    // Runs the polled job unless it is backing off after failures; false when it was passed by.
    bool runPolled(CJob &job);
    // Waits until the earliest passed-by job may run, or until stop, pause, release, a one-shot
    // or a new job asks for the loop.
    void waitPaced(qint64 untilMs);

    CRunner m_runner;
    std::atomic<bool> m_stopRequested{false};
    JobQueue *m_queue = nullptr;
    std::atomic<bool> m_releaseRequested{false};
    QSemaphore m_releaseDone;
    mutable QMutex m_pauseMutex;
    log4cplus::Logger m_logger;
    QWaitCondition m_pauseCondition;
    QMutex m_loopMutex;
    QWaitCondition m_loopCondition;
    bool m_pauseActivated = true;
    const bool m_simulation;
    QList<OneShotJob> m_oneShots;
    QMutex m_oneShotMutex;
    // Runner thread only: failing jobs' back-off, and the jobs passed by since the last run.
    FailurePacer m_pacer;
    QHash<QString, qint64> m_passedBy;
    QElapsedTimer m_clock;
};
