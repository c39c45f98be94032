/*
 * Implements the shared timer table: each method holds the mutex for its whole body, except set,
 * which lets go of it before logging a refusal. The refusal counter only limits warnings and is
 * reset by clear.
 */
#include "inpaengine/timertable.h"

#include "base/klog.h"

#include <QMutexLocker>

#define INPA_LOG "inpaengine"

namespace Inpa {

bool ScriptTimers::set(qint32 number, const QDateTime &deadline)
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_deadlines.find(number);
    // A number already present is replaced even when the table is full.
    if (it != m_deadlines.end()) {
        it->second = deadline;
        return true;
    }
    if (m_deadlines.size() >= kMaxTimers) {
        const int refusals = ++m_refusals;
        // Unlocked before logging so other threads are not held up by log output.
        lock.unlock();
        if (refusals <= kMaxRefusalWarnings)
            KLOG_WARN(INPA_LOG, "settimer: timer %d refused, already %zu timers%s", number, kMaxTimers,
                      refusals == kMaxRefusalWarnings ? " (further refusals not logged)" : "");
        return false;
    }
    m_deadlines.emplace(number, deadline);
    return true;
}

bool ScriptTimers::expired(qint32 number, const QDateTime &now) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_deadlines.find(number);
    return it == m_deadlines.end() || now >= it->second;
}

size_t ScriptTimers::size() const
{
    QMutexLocker lock(&m_mutex);
    return m_deadlines.size();
}

ScriptTimers &scriptTimers()
{
    // A function-local static, constructed on first use with thread-safe initialisation.
    static ScriptTimers timers;
    return timers;
}

void ScriptTimers::clear()
{
    QMutexLocker lock(&m_mutex);
    m_deadlines.clear();
    m_refusals = 0;
}

} // namespace Inpa
