#include "ediabassessionclaim.h"

#include "base/klog.h"
#include "jobs/qrunnerthread.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSet>
#include <QThread>

#include <atomic>

namespace {
std::atomic<bool> g_claimed{false};
// Shared runs in progress; changed together with g_claimed under sharedMutex().
int g_sharedRuns = 0;

QMutex &sharedMutex()
{
    static QMutex m;
    return m;
}

// The one rule between a claim and the shared runs.
bool takeClaim(QString &error)
{
    QMutexLocker lock(&sharedMutex());
    if (g_claimed) {
        error = QStringLiteral("EDIABAS is busy: another tool is using the session");
        return false;
    }
    if (g_sharedRuns > 0) {
        error = QStringLiteral("EDIABAS is busy: a Job Tool run is using the session");
        return false;
    }
    g_claimed = true;
    return true;
}

// The runners alive; a claim calls its runner only under this mutex and only while listed.
QMutex &runnerMutex()
{
    static QMutex m;
    return m;
}

QSet<QRunnerThread *> &liveRunners()
{
    static QSet<QRunnerThread *> s;
    return s;
}
} // namespace

EdiabasSessionClaim::EdiabasSessionClaim(QRunnerThread *runner, int releaseTimeoutMs) : m_runner(runner)
{
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        m_error = QStringLiteral("The EDIABAS session cannot be claimed on the GUI thread");
        KLOG_ERROR("ediabas", "EdiabasSessionClaim: %s", qUtf8Printable(m_error));
        return;
    }
    if (!takeClaim(m_error)) {
        KLOG_WARN("ediabas", "EdiabasSessionClaim: %s", qUtf8Printable(m_error));
        return;
    }
    QMutexLocker lock(&runnerMutex());
    if (!liveRunners().contains(m_runner))
        m_runner = nullptr;
    if (m_runner) {
        m_wasPolling = m_runner->pause();
        if (!m_runner->releaseEdiabasAndWait(releaseTimeoutMs)) {
            // The release request stays set: the runner ends its session once more later, harmlessly.
            if (m_wasPolling)
                m_runner->unpause();
            g_claimed = false;
            m_error = QStringLiteral("EDIABAS is busy: the job runner did not hand over the session within "
                                     "%1 ms")
                          .arg(releaseTimeoutMs);
            KLOG_WARN("ediabas", "EdiabasSessionClaim: %s", qUtf8Printable(m_error));
            return;
        }
    }
    m_held = true;
}

EdiabasSessionClaim::~EdiabasSessionClaim()
{
    if (!m_held)
        return;
    {
        QMutexLocker lock(&runnerMutex());
        if (m_runner && m_wasPolling && liveRunners().contains(m_runner))
            m_runner->unpause();
    }
    g_claimed = false;
}

bool EdiabasSessionClaim::isClaimed()
{
    return g_claimed.load();
}

bool EdiabasSessionClaim::beginSharedRun(QString *error)
{
    QMutexLocker lock(&sharedMutex());
    if (g_claimed) {
        if (error)
            *error = QStringLiteral(
                "EDIABAS is busy: ECU detection, the module scan or a connection test holds the session");
        return false;
    }
    ++g_sharedRuns;
    return true;
}

void EdiabasSessionClaim::endSharedRun()
{
    QMutexLocker lock(&sharedMutex());
    if (g_sharedRuns > 0)
        --g_sharedRuns;
}

void EdiabasSessionClaim::runnerCreated(QRunnerThread *runner)
{
    QMutexLocker lock(&runnerMutex());
    liveRunners().insert(runner);
}

void EdiabasSessionClaim::runnerDestroyed(QRunnerThread *runner)
{
    QMutexLocker lock(&runnerMutex());
    liveRunners().remove(runner);
}
