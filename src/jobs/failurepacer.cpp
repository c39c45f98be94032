/*
 * Tracks consecutive failures and the next allowed run time per job key, doubling the back-off on
 * each paced failure and forgetting the key on success.
 */
#include "jobs/failurepacer.h"

#include <algorithm>
#include <iterator>

void FailurePacer::record(const QString &key, bool paced, qint64 nowMs, qint64 minPauseMs)
{
    if (!paced) {
        m_jobs.remove(key);
        return;
    }
    if (m_jobs.size() >= MaxTracked && !m_jobs.contains(key)) {
        // Jobs removed from the queue leave entries behind: drop those whose pause is over.
        for (auto it = m_jobs.begin(); it != m_jobs.end();)
            it = it->readyAt <= nowMs ? m_jobs.erase(it) : std::next(it);
    }
    Entry &e = m_jobs[key];
    // The failure count before this run sets the back-off: 50 ms, then 100, 200, 400, 800, and
    // 1000 ms from the sixth failure on; minPauseMs wins when it is larger.
    const int doublings = std::min(e.failures, 10);
    e.failures = std::min(e.failures + 1, 1 << 20);
    const qint64 backoff = std::min(FirstBackoffMs << doublings, MaxBackoffMs);
    e.readyAt = nowMs + std::max(backoff, minPauseMs);
}

qint64 FailurePacer::readyAt(const QString &key) const
{
    const auto it = m_jobs.constFind(key);
    return it == m_jobs.cend() ? 0 : it->readyAt;
}

int FailurePacer::failures(const QString &key) const
{
    return m_jobs.value(key).failures;
}
