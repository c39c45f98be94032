/*
 * Owns the runner thread and its worker: the constructor moves the worker onto a new QThread and
 * has the thread's started signal enter runLoop, which keeps that thread busy until stop. shutdown
 * sets stop, asks the thread to quit and waits in 100 ms slices, and deletes both only once the
 * thread has ended.
 */
#include "jobs/runnerservice.h"
#include "base/klog.h"
#include "jobs/qrunnerthread.h"

#include <QElapsedTimer>
#include <QThread>

RunnerService::RunnerService(bool simulation, QObject *parent)
    : QObject(parent), m_thread(new QThread), m_worker(new QRunnerThread(simulation))
{
    m_thread->setObjectName(QStringLiteral("QRunnerThread"));
    // runLoop then runs on the new thread, since the worker lives there before start.
    connect(m_thread, &QThread::started, m_worker, &QRunnerThread::runLoop);
    m_worker->moveToThread(m_thread);
}

RunnerService::~RunnerService()
{
    shutdown();
}

void RunnerService::start(bool autostart)
{
    // A second start, or one after a timed-out shutdown (thread null), does nothing.
    if (!m_thread || m_thread->isRunning())
        return;
    m_thread->start(QThread::InheritPriority);
    // The worker begins paused; unpause only flips its pause state, so it may be called here from
    // the starting thread.
    if (autostart)
        m_worker->unpause();
}

bool RunnerService::shutdown(int warnAfterMs, int timeoutMs)
{
    // Once shutdown has finished or given up, the worker is null, so further calls, including the
    // destructor's, return true at once.
    if (!m_worker)
        return true;
    m_worker->stop();
    // quit ends the thread's event loop only after runLoop returns to it.
    m_thread->quit();
    QElapsedTimer waited;
    waited.start();
    bool warned = false;
    // The loop may still use the queue, the scheduler and the worker: wait for it for real, but
    // not for ever.
    while (!m_thread->wait(100)) {
        KLOG_DEBUG("main", "waiting for runnerThread to finish");
        if (waited.elapsed() >= timeoutMs) {
            KLOG_ERROR("main", "runner thread still inside a job after %lld ms; leaving it running",
                       static_cast<long long>(waited.elapsed()));
            // Neither the worker nor its thread may be deleted while the loop runs.
            m_worker = nullptr;
            // Nulling both pointers leaks them but keeps the destructor from deleting them while
            // the loop is still running.
            m_thread = nullptr;
            return false;
        }
        if (!warned && waited.elapsed() >= warnAfterMs) {
            KLOG_WARN("main",
                      "runner thread has not finished after %lld ms; still waiting for its job to end",
                      static_cast<long long>(waited.elapsed()));
            warned = true;
        }
    }
    // The thread has finished, so the worker is no longer in use and can be deleted here.
    delete m_worker;
    m_worker = nullptr;
    delete m_thread;
    m_thread = nullptr;
    return true;
}
