#pragma once
#include "base/statmetric.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QString>
#include <log4cplus/logger.h>

// A named timing probe for one method: feeds the statistics and, at most once per interval,
// logs a "[timing]" summary line on the "perf" logger.
class PerfTimer
{
public:
    PerfTimer(const QString &name, int intervalMs);
    ~PerfTimer();
    PerfTimer(const PerfTimer &) = delete;
    PerfTimer &operator=(const PerfTimer &) = delete;

    // Any thread.
    void record(qint64 ns);
    // The same with an explicit wall-clock time for the report (milliseconds since the epoch).
    void record(qint64 ns, qint64 nowMs);

    QString name() const { return m_name; }
    int intervalMs() const { return m_intervalMs; }
    korvu::TimingMetric &metric() { return m_metric; }

    // Times the enclosing block; a null timer records nothing.
    class Scope
    {
    public:
        explicit Scope(PerfTimer *timer) : m_timer(timer) { m_clock.start(); }
        ~Scope()
        {
            if (m_timer)
                m_timer->record(m_clock.nsecsElapsed());
        }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        PerfTimer *m_timer;
        QElapsedTimer m_clock;
    };

private:
    // Called with m_mutex held.
    void maybeReport(qint64 nowMs);

    const QString m_name;
    const QByteArray m_nameUtf8;
    const int m_intervalMs;
    qint64 m_totalNs = 0;
    qint64 m_calls = 0;
    qint64 m_lastReportMs = 0;
    QMutex m_mutex;
    log4cplus::Logger m_logger;
    korvu::TimingMetric m_metric;
};
