#pragma once
// The numbered timers of INPA scripts: number -> deadline. One process-wide table outlives every
// run, so a timer set by one run is known to the next; engines on several threads share it, so
// every access takes the table's lock. The count of numbers is bounded.
#include <QDateTime>
#include <QMutex>

#include <map>

namespace Inpa {

class ScriptTimers
{
public:
    static constexpr size_t kMaxTimers = 1024;

    // Inserts or replaces. A number beyond the bound is refused (false, with a WARN line).
    bool set(qint32 number, const QDateTime &deadline);
    // True when the number was never set or now is at or after its deadline.
    bool expired(qint32 number, const QDateTime &now) const;
    size_t size() const;
    // Forgets every timer (a window's table, at each start of a script).
    void clear();

private:
    static constexpr int kMaxRefusalWarnings = 20; // a looping script must not flood the log

    mutable QMutex m_mutex;
    std::map<qint32, QDateTime> m_deadlines;
    int m_refusals = 0;
};

// The table every VM uses unless the host gives it another.
ScriptTimers &scriptTimers();

} // namespace Inpa
