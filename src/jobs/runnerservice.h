#pragma once
#include <QObject>

class QRunnerThread;
class QThread;

// Owns the runner thread and its worker: the thread set-up and the shut-down sequence.
class RunnerService : public QObject
{
    Q_OBJECT
public:
    explicit RunnerService(bool simulation, QObject *parent = nullptr);
    // Shuts down if that has not been done.
    ~RunnerService() override;

    // Null after shutdown.
    QRunnerThread *worker() const { return m_worker; }
    QThread *runnerThread() const { return m_thread; }

    // Starts the thread; the worker starts paused and polls once unpaused (at once with autostart).
    void start(bool autostart);

    // Stops the worker (also out of a pause), ends its thread and waits until the thread has
    // really finished, polling every 100 ms (with a warning once warnAfterMs have passed), then
    // deletes worker and thread and returns true. Only after that may the job queue and scheduler
    // be destroyed. A loop still inside a job after timeoutMs is left running with its worker and
    // thread (they cannot be deleted under it), logged, and false is returned.
    bool shutdown(int warnAfterMs = 2000, int timeoutMs = DefaultStopTimeoutMs);

    static constexpr int DefaultStopTimeoutMs = 10000;

private:
    QThread *m_thread = nullptr;
    QRunnerThread *m_worker = nullptr;
};
