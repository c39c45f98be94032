/*
 * Runs scripts on a ScriptThread that this runner owns, and passes the thread's signals on, on the
 * runner's own thread: results and errors, job results, and console lines sent at most once per
 * ConsoleIntervalMs. For each evaluation token the thread reports, it starts a time-limit watchdog
 * and polls the growth of resident memory, and it interrupts that token when either limit is
 * reached. The error text then says which limit, or a user stop, caused it. A count of queued
 * scripts drives busyChanged on its 0↔1 transitions. On destruction the thread is stopped but
 * never terminated: it is either left to end by itself or handed to retireWorkerThread.
 */
#include "scripting/scriptrunner.h"

#include "base/appsettings.h"
#include "base/klog.h"
#include "base/logtext.h"
#include "jobs/workerthread.h"
#include "scripting/scriptthread.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

const char *const Log = "scripting";
// Used when [scripting] scriptTimeoutMs is missing, not an integer, or negative.
constexpr int DefaultTimeLimitMs = 60000;
constexpr qint64 MiB = 1024 * 1024;

// ScriptThreads started and not yet finished: raised in the constructor before start, lowered by
// the thread's finished hook.
std::atomic<int> g_liveThreads{0};

// Threads left to end by themselves; the end of the application waits for them a little, so
// that no engine is still being torn down while Qt goes away.
std::atomic<int> g_detached{0};

// Runs as a post routine while the application shuts down, polling every millisecond for at most 2
// s.
void waitForDetachedThreads()
{
    QDeadlineTimer deadline(2000);
    while (g_detached.load() > 0 && !deadline.hasExpired())
        QThread::msleep(1);
}

void detachThread(QThread *thread)
{
    // The static initializer makes sure the post routine is registered only once, on the first
    // detach.
    static const bool registered = [] {
        qAddPostRoutine(waitForDetachedThreads);
        return true;
    }();
    Q_UNUSED(registered);
    // Counted down once, whether the end is signalled or had already come.
    auto counted = std::make_shared<std::atomic_bool>(false);
    auto ended = [counted] {
        if (!counted->exchange(true))
            --g_detached;
    };
    ++g_detached;
    // A direct connection lowers the count on the ending thread itself, because the thread
    // object's own thread may be busy or gone by then.
    QObject::connect(thread, &QThread::finished, thread, ended, Qt::DirectConnection);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // A thread that had already finished will not emit finished again, so it is handled here; the
    // shared flag stops a second decrement if the signal also arrives.
    if (thread->isFinished()) {
        ended();
        thread->deleteLater();
    }
}

} // namespace

ScriptRunner::ScriptRunner(QObject *parent) : QObject(parent)
{
    KLOG_INFO(Log, "ScriptRunner creating ScriptThread");
    m_thread = new ScriptThread(this);
    connect(m_thread, &ScriptThread::scriptFinished, this, [this](const QString &result) {
        flushConsole(); // the script's lines come before its result
        KLOG_INFO(Log, "ScriptRunner: scriptCompleted, result length=%d", int(result.size()));
        emit scriptCompleted(result);
        answered();
    });
    connect(m_thread, &ScriptThread::scriptError, this, [this](const QString &thrown) {
        flushConsole();
        // A memory stop wins over a user stop. With a 512 MiB limit this gives "Script memory
        // limit of 512 MiB exceeded (<thrown>)".
        const QString error = m_memoryStopped ? QStringLiteral("Script memory limit of %1 MiB exceeded (%2)")
                                                    .arg(m_memoryLimitBytes / MiB)
                                                    .arg(thrown)
                              : m_userStopped ? QStringLiteral("Script stopped (%1)").arg(thrown)
                                              : thrown;
        // Cleared so that the next script's error keeps its own wording.
        m_memoryStopped = false;
        m_userStopped = false;
        KLOG_ERROR(Log, "ScriptRunner: scriptFailed: %s", KLOG_TEXT(error));
        emit scriptFailed(error);
        answered();
    });
    connect(m_thread, &ScriptThread::threadReady, this, [this] {
        KLOG_INFO(Log, "ScriptRunner: threadReady");
        emit threadReady();
    });
    connect(m_thread, &ScriptThread::evaluationStarted, this, &ScriptRunner::armWatchdog);
    // Timers stop only for the evaluation they were armed for; a late end from an earlier token
    // leaves the current watchdog and memory poll running.
    connect(m_thread, &ScriptThread::evaluationEnded, this, [this](quint64 token) {
        if (token == m_watched) {
            m_watchdog.stop();
            m_watched = 0;
        }
        if (token == m_evaluating) {
            m_memoryTimer.stop();
            m_evaluating = 0;
        }
    });
    connect(&m_memoryTimer, &QTimer::timeout, this, &ScriptRunner::checkMemory);
    connect(m_thread, &ScriptThread::consoleLinesWaiting, this, &ScriptRunner::consoleLinesWaiting);
    connect(m_thread, &ScriptThread::garbageCollected, this, &ScriptRunner::garbageCollected);
    connect(m_thread, &ScriptThread::engineRenewed, this, [this] {
        KLOG_INFO(Log, "ScriptRunner: engine renewed");
        emit engineRenewed();
    });

    m_watchdog.setSingleShot(true);
    connect(&m_watchdog, &QTimer::timeout, this, [this] {
        KLOG_WARN(Log, "script time limit of %d ms reached: interrupting the script", timeLimitMs());
        // Interrupts only the watched token, so a later evaluation is not hit by this expiry.
        m_thread->interruptEvaluation(m_watched);
    });
    m_consoleTimer.setSingleShot(true);
    connect(&m_consoleTimer, &QTimer::timeout, this, &ScriptRunner::flushConsole);

    // Counted before start, so the decrement that whenThreadEnded installs always has a matching
    // increment.
    ++g_liveThreads;
    whenThreadEnded([] { --g_liveThreads; });
    m_thread->start(QThread::InheritPriority);
}

void ScriptRunner::whenThreadEnded(std::function<void()> ended)
{
    // The flag lets the callback run only once, because both the finished signal and the
    // isFinished check below may fire it.
    auto once = std::make_shared<std::atomic_bool>(false);
    auto fire = [once, ended = std::move(ended)] {
        if (!once->exchange(true))
            ended();
    };
    // Direct: the thread object's own thread may be busy, or gone, when the script thread ends.
    connect(m_thread, &QThread::finished, m_thread, fire, Qt::DirectConnection);
    if (m_thread->isFinished())
        fire();
}

int ScriptRunner::liveThreads()
{
    return g_liveThreads.load();
}

ScriptRunner::~ScriptRunner()
{
    KLOG_INFO(Log, "ScriptRunner destroying");
    m_watchdog.stop();
    m_memoryTimer.stop();
    m_consoleTimer.stop();
    // After this, the thread's signals no longer reach the object that is being destroyed.
    disconnect(m_thread, nullptr, this, nullptr);
    m_thread->stop();
    // Never terminated: a thread inside a native call deletes itself once it returns.
    m_thread->setParent(nullptr);
    // With m_detachedStop set, the thread deletes itself when it ends, and application exit waits
    // for it; otherwise retireWorkerThread waits up to StopWaitMs.
    if (m_detachedStop) {
        detachThread(m_thread);
        m_thread = nullptr;
        return;
    }
    retireWorkerThread(m_thread, nullptr, StopWaitMs, Log);
    m_thread = nullptr;
}

bool ScriptRunner::finish(int waitMs)
{
    m_thread->stop();
    // True only if the thread ended within waitMs.
    return m_thread->wait(waitMs);
}

void ScriptRunner::runScript(const QString &script)
{
    KLOG_INFO(Log, "ScriptRunner::runScript queued (%d chars)", int(script.size()));
    // Counted first: a script it replaces answers at once.
    if (!script.isEmpty() && m_outstanding.fetchAndAddRelaxed(1) == 0)
        emit busyChanged(true);
    m_thread->setPendingScript(script);
}

void ScriptRunner::stop()
{
    // cancel gives the token of the interrupted evaluation, or 0 when nothing was running.
    const quint64 interrupted = m_thread->cancel();
    KLOG_INFO(Log, "ScriptRunner::stop: %s", interrupted ? "running script interrupted" : "nothing running");
    if (interrupted) {
        m_userStopped = true;
        // The token is kept so that armWatchdog keeps the user-stop label only for that
        // evaluation.
        m_stoppedToken = interrupted;
        m_memoryStopped = false;
    }
}

void ScriptRunner::answered()
{
    int now = m_outstanding.loadRelaxed();
    // This compare-and-swap loop lowers the count without going below zero. busyChanged(false)
    // fires only when it went from 1 to 0; at 0 nothing changes.
    while (now > 0 && !m_outstanding.testAndSetRelaxed(now, now - 1))
        now = m_outstanding.loadRelaxed();
    if (now == 1)
        emit busyChanged(false);
}

int ScriptRunner::timeLimitMs() const
{
    // A value of zero or more set on the runner overrides the setting. Zero disables the watchdog
    // (see armWatchdog).
    if (m_timeLimitMs >= 0)
        return m_timeLimitMs;
    bool ok = false;
    const int ms =
        AppSettings::instance()
            .value(QStringLiteral("scripting"), QStringLiteral("scriptTimeoutMs"), DefaultTimeLimitMs)
            .toInt(&ok);
    return ok && ms >= 0 ? ms : DefaultTimeLimitMs;
}

void ScriptRunner::setEndSessionAfterScript(bool end)
{
    m_thread->setEndStretchAfterScript(end);
}

void ScriptRunner::setNestingDepth(int depth)
{
    m_thread->setNestingDepth(depth);
}

void ScriptRunner::collectGarbage()
{
    m_thread->requestGarbageCollection();
}

int ScriptRunner::pendingAsyncJobs() const
{
    return m_thread->pendingAsyncJobs();
}

int ScriptRunner::memoryLimitMb() const
{
    if (m_memoryLimitMb >= 0)
        return m_memoryLimitMb;
    bool ok = false;
    const int mb =
        AppSettings::instance()
            .value(QStringLiteral("scripting"), QStringLiteral("scriptMemoryLimitMb"), DefaultMemoryLimitMb)
            .toInt(&ok);
    // As with the time limit, a result of 0 means no memory limit: the byte limit becomes 0 and no
    // polling starts.
    return ok && mb >= 0 ? mb : DefaultMemoryLimitMb;
}

void ScriptRunner::checkMemory()
{
    if (m_evaluating == 0 || m_memoryLimitBytes <= 0)
        return;
    const qint64 start = m_thread->residentAtStart();
    const qint64 now = ScriptThread::residentBytes();
    // A negative reading means the size could not be read, so this tick is skipped.
    if (start < 0 || now < 0)
        return;
    const qint64 growth = now - start;
    // Also after the interruption: a native call goes on growing until it returns.
    m_peakGrowth = qMax(m_peakGrowth, growth);
    // m_memoryStopped keeps each later tick from interrupting the same evaluation again.
    if (growth <= m_memoryLimitBytes || m_memoryStopped)
        return;
    KLOG_WARN(Log, "script memory limit of %lld MiB reached (%lld MiB more): interrupting the script",
              m_memoryLimitBytes / MiB, growth / MiB);
    m_memoryStopped = true;
    m_thread->interruptEvaluation(m_evaluating, true);
}

void ScriptRunner::armWatchdog(quint64 token, qint64 startMs)
{
    m_evaluating = token;
    m_memoryStopped = false;
    // Stopped before the start of its evaluation was seen here.
    m_userStopped = m_userStopped && token == m_stoppedToken;
    m_peakGrowth = 0;
    m_memoryLimitBytes = qint64(memoryLimitMb()) * MiB;
    if (m_memoryLimitBytes > 0)
        m_memoryTimer.start(MemoryCheckMs);
    const int limit = timeLimitMs();
    if (limit <= 0)
        return;
    m_watched = token;
    // Time already spent since startMs is subtracted: with a 60000 ms limit and a start 250 ms
    // before this runs, the watchdog gets 59750 ms. It is bounded to [0, limit].
    const qint64 left = limit - (QDateTime::currentMSecsSinceEpoch() - startMs);
    m_watchdog.start(int(qBound(qint64(0), left, qint64(limit))));
}

void ScriptRunner::consoleLinesWaiting()
{
    // A flush is already scheduled, and it will take these lines.
    if (m_consoleTimer.isActive())
        return;
    // If no batch has been sent yet, this counts as a full interval and lines go out at once.
    // Otherwise the timer waits out the rest: with 30 ms elapsed it runs for ConsoleIntervalMs −
    // 30.
    const qint64 since = m_lastConsoleBatch.isValid() ? m_lastConsoleBatch.elapsed() : ConsoleIntervalMs;
    if (since >= ConsoleIntervalMs)
        flushConsole();
    else
        m_consoleTimer.start(int(ConsoleIntervalMs - since));
}

void ScriptRunner::flushConsole()
{
    m_consoleTimer.stop();
    m_lastConsoleBatch.start();
    qint64 dropped = 0;
    const QList<ScriptThread::ConsoleEntry> entries = m_thread->takeConsoleLines(&dropped);
    for (const ScriptThread::ConsoleEntry &entry : entries) {
        // Job results travel in the same queue as console lines, so they keep their order and are
        // emitted as jobCompleted.
        if (entry.job) {
            KLOG_INFO(Log, "ScriptRunner: jobCompleted job=%s", KLOG_TEXT(entry.jobName));
            emit jobCompleted(entry.jobName, entry.text);
        } else {
            emit consoleOutput(entry.text);
        }
    }
    // Lines dropped by the thread are reported as one summary line.
    if (dropped > 0)
        emit consoleOutput(QStringLiteral("[%1 lines dropped]").arg(dropped));
}
