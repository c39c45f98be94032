/*
 * Accumulates call times under a mutex. Once its interval has passed, record writes one summary
 * line and starts a new interval.
 */
#include "base/perftimer.h"

#include <QDateTime>
#include <log4cplus/loggingmacros.h>

PerfTimer::PerfTimer(const QString &name, int intervalMs)
    : m_name(name), m_nameUtf8(name.toUtf8()), m_intervalMs(intervalMs),
      m_lastReportMs(QDateTime::currentMSecsSinceEpoch()),
      m_logger(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("perf"))), m_metric(name)
{
}

PerfTimer::~PerfTimer() = default;

void PerfTimer::record(qint64 ns)
{
    record(ns, QDateTime::currentMSecsSinceEpoch());
}

void PerfTimer::record(qint64 ns, qint64 nowMs)
{
    // The metric first: no lock is ever held while another is taken.
    m_metric.record(ns);
    QMutexLocker lock(&m_mutex);
    m_totalNs += ns;
    ++m_calls;
    maybeReport(nowMs);
}

void PerfTimer::maybeReport(qint64 nowMs)
{
    // A clock that went back gives a negative elapsed time, so nothing is reported. Example: 2000
    // calls totalling 3e9 ns over 5000 ms report avg 1500 us, total 3000 ms and rate 400/sec.
    const qint64 elapsed = nowMs - m_lastReportMs;
    if (elapsed < m_intervalMs)
        return;
    if (m_logger.isEnabledFor(log4cplus::INFO_LOG_LEVEL)) {
        const double avgUs = m_calls > 0 ? double(m_totalNs) / 1000.0 / double(m_calls) : 0.0;
        const double totalMs = double(m_totalNs) / 1000000.0;
        const double rate = double(m_calls) * 1000.0 / double(std::max<qint64>(elapsed, 1));
        LOG4CPLUS_INFO_FMT(m_logger, "[timing] %s: calls=%llu, avg=%.3f us, total=%.3f ms, rate=%.1f/sec",
                           m_nameUtf8.constData(), static_cast<unsigned long long>(m_calls), avgUs, totalMs,
                           rate);
    }
    // The counters restart even when INFO is off, so each report covers only its own interval.
    m_totalNs = 0;
    m_calls = 0;
    m_lastReportMs = nowMs;
}
