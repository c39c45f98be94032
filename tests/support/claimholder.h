/*
 * Takes an EdiabasSessionClaim on a separate thread and keeps it there until the holder is
 * destroyed, so a test can hold a claim while its own thread tries for another.
 */
#pragma once
// An EDIABAS session claim held on a thread of its own until the holder goes.
#include "jobs/ediabassessionclaim.h"

#include <QSemaphore>
#include <QString>
#include <QThread>

#include <memory>

class QRunnerThread;

class ClaimHolder
{
public:
    explicit ClaimHolder(const QString &name, QRunnerThread *runner = nullptr)
    {
        m_thread.reset(QThread::create([this, runner, name] {
            EdiabasSessionClaim claim(runner, name);
            m_held = claim.isHeld();
            m_taken.release();
            m_release.acquire();
        }));
        m_thread->start();
        // The thread writes m_held before it releases m_taken, so held() is settled once this
        // acquire returns; the destructor then releases the thread and joins it, dropping the
        // claim on the thread that took it.
        m_taken.acquire();
    }
    ~ClaimHolder()
    {
        m_release.release();
        m_thread->wait();
    }
    ClaimHolder(const ClaimHolder &) = delete;
    ClaimHolder &operator=(const ClaimHolder &) = delete;
    bool held() const { return m_held; }

private:
    std::unique_ptr<QThread> m_thread;
    QSemaphore m_taken;
    QSemaphore m_release;
    bool m_held = false;
};
