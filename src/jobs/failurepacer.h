#pragma once
#include <QHash>
#include <QString>

// Back-off of polled jobs whose runs fail without reaching the ECU (no library, no session, a
// serial port that does not open): such a run fails at once, and without a pause the runner
// would repeat it thousands of times a second. After each such failure the job waits at least
// the pause after a job and a back-off that doubles from FirstBackoffMs up to MaxBackoffMs while
// the failure repeats; a successful run forgets it. Times are milliseconds on a monotonic clock.
class FailurePacer
{
public:
    static constexpr qint64 FirstBackoffMs = 50;
    static constexpr qint64 MaxBackoffMs = 1000;
    static constexpr int MaxTracked = 256;

    // Records a run of the job: paced after a failure, forgotten after a success.
    void record(const QString &key, bool paced, qint64 nowMs, qint64 minPauseMs);
    // When the job may run again; 0 when it may run now.
    qint64 readyAt(const QString &key) const;
    // Consecutive paced failures of the job.
    int failures(const QString &key) const;
    void clear() { m_jobs.clear(); }

private:
    struct Entry
    {
        int failures = 0;
        qint64 readyAt = 0;
    };
    QHash<QString, Entry> m_jobs;
};
