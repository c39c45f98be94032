#include "inpahost/inpasessioncoordinator.h"

#include "base/klog.h"
#include "inpahost/inparunnerthread.h"

#include <QTimer>

#define INPA_LOG "inpaengine"

InpaSessionCoordinator::InpaSessionCoordinator(QObject *parent) : QObject(parent) {}

InpaSessionCoordinator::~InpaSessionCoordinator()
{
    releaseSession();
}

void InpaSessionCoordinator::setJobRunner(QRunnerThread *runner)
{
    m_jobRunner = runner;
}

void InpaSessionCoordinator::startScript(const QString &ipoPath)
{
    KLOG_INFO(INPA_LOG, "starting script: %s", qUtf8Printable(ipoPath));
    if (m_mode != 1 && !m_sessionPaused) {
        if (beforeStart)
            beforeStart();
        else if (!m_jobRunner)
            KLOG_WARN(INPA_LOG, "no beforeStart callback set - ensure Korvu runner is paused/idle before "
                                "starting INPA.");
        m_sessionPaused = true;
    }
    if (!m_thread) {
        m_thread = new InpaRunnerThread(this);
        m_thread->setJobRunner(m_jobRunner);
        connect(m_thread, &InpaRunnerThread::frameReady, this, &InpaSessionCoordinator::frameReady,
                Qt::QueuedConnection);
        connect(m_thread, &InpaRunnerThread::statusMessage, this, &InpaSessionCoordinator::statusMessage,
                Qt::QueuedConnection);
        connect(
            m_thread, &InpaRunnerThread::scriptExited, this,
            [this] {
                m_running = false;
                emit scriptFinished();
            },
            Qt::QueuedConnection);
    }
    m_thread->setMode(m_mode == 1 ? 1 : 0, m_simJsonPath);
    m_running = true;
    emit scriptStarted();
    m_thread->startScript(ipoPath);
}

void InpaSessionCoordinator::stopScript()
{
    // Nothing runs (never started, ended by itself, or its load failed): no stop, no watchdog.
    if (!m_thread || !m_running)
        return;
    KLOG_INFO(INPA_LOG, "stopping script (EDIABAS session kept open until window closes)");
    m_thread->stopScript();
    // Dropped with the coordinator, which is the timer's context.
    InpaRunnerThread *const watched = m_thread;
    QTimer::singleShot(StopWatchdogMs, this, [this, watched] {
        if (!m_running || watched != m_thread)
            return;
        // Only the session this window's thread holds: a Simulator window holds none, and another
        // window's job is not ours to abort.
        if (!m_thread->holdsEdiabasSession()) {
            KLOG_INFO(INPA_LOG, "stop watchdog: script still running; this window holds no EDIABAS session");
            return;
        }
        KLOG_INFO(INPA_LOG, "stop watchdog: script still running, escalating with apiBreak()");
        m_thread->breakEdiabas();
    });
}

void InpaSessionCoordinator::setMode(int mode, const QString &simJsonPath)
{
    m_mode = mode;
    m_simJsonPath = simJsonPath;
}

void InpaSessionCoordinator::sendFKey(int key)
{
    if (m_thread && m_running)
        m_thread->sendFKey(key);
}

void InpaSessionCoordinator::releaseSession()
{
    if (m_thread) {
        KLOG_INFO(INPA_LOG, "releasing EDIABAS session - tearing down INPA runner thread");
        // Does not block: the thread ends its script and session on its own, then goes.
        delete m_thread;
        m_thread = nullptr;
    }
    m_running = false;
    if (m_sessionPaused) {
        if (afterStop)
            afterStop();
        m_sessionPaused = false;
    }
}
