/*
 * Coordinates a loader's worker thread with the threads that queue, pause and cancel its work. All
 * state sits under one mutex and condition variable. Requests are counted as they are queued and
 * begin marks the one starting, while abort records how far through the queued requests cancelling
 * reaches and wakes every wait. It can also interrupt a registered SQLite connection, and the
 * thread helpers start a worker on its thread and stop it within a time limit.
 */
#include "history/loadercontrol.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QObject>
#include <QString>
#include <QThread>

#include <limits>
#include <sqlite3.h>

namespace {
// How long stopThread waits for the worker thread to end.
constexpr int joinTimeoutMs = 5000;
}

void LoaderControl::requested()
{
    std::lock_guard lock(m_mutex);
    ++m_requested;
}

void LoaderControl::resume()
{
    std::lock_guard lock(m_mutex);
    m_resume = true;
    m_condition.notify_all();
}

// Covers only requests counted so far; one queued afterwards is not aborted.
void LoaderControl::abort()
{
    std::lock_guard lock(m_mutex);
    abortThrough(m_requested);
}

// The largest value covers every request, including any queued later.
void LoaderControl::shutDown()
{
    std::lock_guard lock(m_mutex);
    abortThrough(std::numeric_limits<quint64>::max());
}

// Called with the mutex held.
void LoaderControl::abortThrough(quint64 request)
{
    // Only ever raised, never lowered. Setting m_resume also frees a worker blocked in
    // waitForResume.
    if (request > m_abortThrough.load())
        m_abortThrough.store(request, std::memory_order_release);
    m_cancel.store(true);
    m_resume = true;
    if (m_interruptTarget)
        sqlite3_interrupt(m_interruptTarget);
    m_condition.notify_all();
}

void LoaderControl::begin()
{
    std::lock_guard lock(m_mutex);
    ++m_current;
    m_resume = false;
    // The cancel flag is recomputed for the request now starting.
    m_cancel.store(aborted());
}

bool LoaderControl::waitForResume()
{
    std::unique_lock lock(m_mutex);
    m_condition.wait(lock, [this] { return m_resume || aborted(); });
    // Consumed here, so each resume releases a single wait.
    m_resume = false;
    return !aborted();
}

bool LoaderControl::pause(int ms)
{
    std::unique_lock lock(m_mutex);
    if (aborted())
        return false;
    // Returns early when resume or abort notifies; the result is false once aborted.
    m_condition.wait_for(lock, std::chrono::milliseconds(ms));
    return !aborted();
}

void LoaderControl::setInterruptTarget(sqlite3 *db)
{
    std::lock_guard lock(m_mutex);
    m_interruptTarget = db;
    // A connection registered after an abort is interrupted straight away.
    if (db && aborted())
        sqlite3_interrupt(db);
}

void LoaderControl::startThread(QThread *thread, QObject *worker)
{
    worker->moveToThread(thread);
    // The worker is deleted once the thread finishes.
    QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    thread->start();
}

void LoaderControl::stopThread(QThread *thread, LoaderControl &control, const char *className)
{
    control.shutDown();
    thread->quit();
    if (thread->wait(QDeadlineTimer(joinTimeoutMs))) {
        delete thread;
        return;
    }
    // Terminating could leave SQLite or heap locks held: the thread keeps its worker and ends alone.
    qWarning().noquote() << QStringLiteral("%1: thread did not quit within %2 ms; leaving it running")
                                .arg(QLatin1String(className))
                                .arg(joinTimeoutMs);
    // The QThread object then deletes itself when the thread finally ends.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
}
