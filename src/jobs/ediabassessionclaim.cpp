/*
 * Keeps the claim flag, the holder's name and the count of shared runs per user under one mutex,
 * so a claim and a shared run each refuse the other. A second mutex guards the set of live
 * runners. The constructor takes the claim first, then, under the runner mutex, pauses a listed
 * runner and waits for it to end its session; if that times out, it resumes the runner and gives
 * the claim back. The destructor resumes only a runner that is still listed and was polling, and
 * only then releases the claim.
 */
#include "ediabassessionclaim.h"

#include "base/klog.h"
#include "jobs/qrunnerthread.h"

#include <QCoreApplication>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QStringList>
#include <QThread>

#include <atomic>

namespace {
// Atomic so that isClaimed can read it without the mutex; every write happens under sharedMutex.
std::atomic<bool> g_claimed{false};

// The holder's name and the shared runs in progress by user; changed together with g_claimed
// under sharedMutex().
struct SharedState
{
    QString holder;
    QMap<QString, int> runs;
};

QMutex &sharedMutex()
{
    static QMutex m;
    return m;
}

SharedState &shared()
{
    static SharedState s;
    return s;
}

// {"Script", "Job Tool"} gives "EDIABAS is busy: Script, Job Tool are using the session".
QString busyText(const QStringList &users)
{
    return QStringLiteral("EDIABAS is busy: %1 %2 using the session")
        .arg(users.join(QStringLiteral(", ")),
             users.size() > 1 ? QStringLiteral("are") : QStringLiteral("is"));
}

// Used for both holders and run users, so a begin and an end with the same empty name match.
QString nameOr(const QString &name)
{
    return name.isEmpty() ? QStringLiteral("another tool") : name;
}

// The one rule between a claim and the shared runs.
bool takeClaim(const QString &holder, QString &error)
{
    QMutexLocker lock(&sharedMutex());
    SharedState &s = shared();
    if (g_claimed) {
        error = busyText({nameOr(s.holder)});
        return false;
    }
    if (!s.runs.isEmpty()) {
        // Names every user with a run in progress, in QMap key order.
        error = busyText(s.runs.keys());
        return false;
    }
    s.holder = holder;
    g_claimed = true;
    return true;
}

void giveClaimBack()
{
    QMutexLocker lock(&sharedMutex());
    shared().holder.clear();
    g_claimed = false;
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

EdiabasSessionClaim::EdiabasSessionClaim(QRunnerThread *runner, const QString &holder, int releaseTimeoutMs)
    : m_runner(runner)
{
    // Without an application object the thread check is skipped.
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        m_error = QStringLiteral("The EDIABAS session cannot be claimed on the GUI thread");
        KLOG_ERROR("ediabas", "EdiabasSessionClaim: %s", qUtf8Printable(m_error));
        return;
    }
    if (!takeClaim(nameOr(holder), m_error)) {
        KLOG_WARN("ediabas", "EdiabasSessionClaim: %s", qUtf8Printable(m_error));
        return;
    }
    QMutexLocker lock(&runnerMutex());
    // A runner that is not listed counts as no runner: the claim is held without pausing anything.
    if (!liveRunners().contains(m_runner))
        m_runner = nullptr;
    if (m_runner) {
        // Remembers whether the runner was polling, so only then is it resumed.
        m_wasPolling = m_runner->pause();
        if (!m_runner->releaseEdiabasAndWait(releaseTimeoutMs)) {
            // The release request stays set: the runner ends its session once more later, harmlessly.
            if (m_wasPolling)
                m_runner->unpause();
            giveClaimBack();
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
        // Checked again, because the runner may have been destroyed while the claim was held.
        if (m_runner && m_wasPolling && liveRunners().contains(m_runner))
            m_runner->unpause();
    }
    giveClaimBack();
}

bool EdiabasSessionClaim::isClaimed()
{
    return g_claimed.load();
}

QString EdiabasSessionClaim::holder()
{
    QMutexLocker lock(&sharedMutex());
    return shared().holder;
}

bool EdiabasSessionClaim::beginSharedRun(const QString &user, QString *error)
{
    QMutexLocker lock(&sharedMutex());
    SharedState &s = shared();
    if (g_claimed) {
        if (error)
            *error = busyText({nameOr(s.holder)});
        return false;
    }
    // Counted per name, so a user that begins twice needs two ends before a claim can succeed.
    ++s.runs[nameOr(user)];
    return true;
}

void EdiabasSessionClaim::endSharedRun(const QString &user)
{
    QMutexLocker lock(&sharedMutex());
    SharedState &s = shared();
    const auto it = s.runs.find(nameOr(user));
    // Ending an unknown name does nothing; an entry is removed when its count reaches zero.
    if (it != s.runs.end() && --it.value() <= 0)
        s.runs.erase(it);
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
