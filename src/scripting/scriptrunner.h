#pragma once
#include <QAtomicInt>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class ScriptThread;

// The owner's handle on one JavaScript engine running on a thread of its own. Scripts given by
// runScript run one after another in the same engine (globals persist between them, until Stop or
// the memory limit ends a script and a fresh engine follows); results, errors, console lines and
// job completions come back as signals on the owner's thread. A script running longer than the
// time limit is interrupted.
class ScriptRunner : public QObject
{
    Q_OBJECT
public:
    // The owner takes console lines at most this often, in one batch.
    static constexpr int ConsoleIntervalMs = 50;
    // How long destruction waits for the thread before leaving it to end on its own.
    static constexpr int StopWaitMs = 90;

    explicit ScriptRunner(QObject *parent = nullptr);
    // Interrupts a running script and returns within StopWaitMs; a thread still inside a native
    // call (an EDIABAS job) ends on its own later.
    ~ScriptRunner() override;

    // Destruction does not wait for the thread at all: it ends and deletes itself through the
    // event loop of the runner's thread, which must run one (the GUI thread).
    void setDetachedStop(bool detached) { m_detachedStop = detached; }

    // Ends the script thread (a running script is interrupted) and waits for it up to waitMs, for
    // owners that may block: the command line, the end of the process. True once it has ended;
    // the runner then runs no more scripts.
    bool finish(int waitMs);

    // Runs ended once the script thread has ended and its engine is gone: on that thread, or at
    // once when it already has. Holds after the runner's destruction too, for a thread left to end
    // on its own.
    void whenThreadEnded(std::function<void()> ended);
    // Script threads of all runners that have not ended yet, those left to end on their own
    // included.
    static int liveThreads();

    // Queues the script, replacing one that still waits. Any thread.
    void runScript(const QString &script);

    // Stops at once what runs: the waiting script is dropped and the running one interrupted
    // (it fails with "Script stopped (...)"). A script stopped while running takes its engine
    // with it: engineRenewed follows once a fresh one is ready.
    void stop();
    // True from runScript until every script given has answered (completed or failed).
    bool isBusy() const { return m_outstanding.loadRelaxed() > 0; }

    // The time limit of a script in ms, 0 for none. Unless set here it is read from
    // [scripting] scriptTimeoutMs (default 60000) as each script starts.
    void setTimeLimitMs(int ms) { m_timeLimitMs = ms; }
    int timeLimitMs() const;

    // A script that ends (or is interrupted) holding the EDIABAS session gives it back, with a
    // console line saying so, instead of keeping the job runner paused until the engine goes.
    void setEndSessionAfterScript(bool end);

    // The memory a script may take, in MiB (the growth of the process's resident memory while it
    // runs), 0 for none. Unless set here it is read from [scripting] scriptMemoryLimitMb (default
    // 512) as each script starts. Checked every MemoryCheckMs; beyond it the script is
    // interrupted with "Script memory limit of N MiB exceeded" and its engine dropped, as by
    // stop(). One native call (a split of a long text) can pass the limit before it returns.
    static constexpr int MemoryCheckMs = 20;
    static constexpr int DefaultMemoryLimitMb = 512;
    void setMemoryLimitMb(int mb) { m_memoryLimitMb = mb; }
    int memoryLimitMb() const;
    // The largest growth the checks saw during the latest script, in bytes.
    qint64 peakMemoryGrowth() const { return m_peakGrowth; }

    // How deep the runner's scripts are nested in runScript calls of the scripting service.
    void setNestingDepth(int depth);

    // Asynchronous jobs whose callbacks have not run yet.
    int pendingAsyncJobs() const;
    // Emits the console lines written so far at once.
    void flushConsole();
    // Has the engine collect its garbage between scripts; garbageCollected follows.
    void collectGarbage();

signals:
    void scriptCompleted(const QString &result);
    void scriptFailed(const QString &error);
    void jobCompleted(const QString &jobName, const QString &result);
    void consoleOutput(const QString &text);
    void threadReady();
    void garbageCollected();
    // The engine of a script that was stopped or passed the memory limit was dropped with all it
    // held; the next script runs in a fresh one, without the globals earlier scripts defined.
    void engineRenewed();
    // isBusy changed.
    void busyChanged(bool busy);

private:
    void armWatchdog(quint64 token, qint64 startMs);
    void checkMemory();
    void consoleLinesWaiting();
    void answered();

    ScriptThread *m_thread = nullptr;
    QAtomicInt m_outstanding{0}; // scripts given and not answered yet
    bool m_userStopped = false;  // the latest evaluation was interrupted by stop()
    quint64 m_stoppedToken = 0;
    int m_timeLimitMs = -1;
    bool m_detachedStop = false;
    QTimer m_watchdog;
    quint64 m_watched = 0;
    QTimer m_memoryTimer;
    quint64 m_evaluating = 0; // token of the running evaluation
    qint64 m_memoryLimitBytes = 0;
    qint64 m_peakGrowth = 0;
    bool m_memoryStopped = false; // the latest evaluation was interrupted for its memory
    int m_memoryLimitMb = -1;
    QTimer m_consoleTimer;
    QElapsedTimer m_lastConsoleBatch;
};
