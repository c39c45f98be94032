/*
 * Records samples into a ring of one-second buckets and into running totals, both guarded by a
 * per-probe mutex, and turns them into snapshots for the statistics view. record and setValue drop
 * the sample while the registry has no subscriber; recordAt and setValueAt always record.
 * bucketFor moves to a fresh bucket whenever the sample's second differs from the current one, so
 * each bucket holds a single second. snapshot copies the ring under the lock, then computes the
 * all-time average, the 60-second window and a recent rate without it. Timing values are scaled
 * from nanoseconds to milliseconds only there.
 */
#include "base/statmetric.h"
#include "base/statsregistry.h"

#include <QDateTime>
#include <chrono>
#include <limits>

namespace korvu {

namespace {

constexpr double Inf = std::numeric_limits<double>::infinity();

// Wall-clock milliseconds from a monotonic clock anchored once per thread, so a sample costs
// no wall-clock query.
qint64 threadClockMs()
{
    using Clock = std::chrono::steady_clock;
    // The first call on a thread reads the wall clock and the steady clock once; later calls add
    // steady elapsed time, so samples keep their order when the wall clock is changed.
    struct Anchor
    {
        qint64 baseMs = QDateTime::currentMSecsSinceEpoch();
        Clock::time_point start = Clock::now();
    };
    thread_local const Anchor anchor;
    return anchor.baseMs +
           std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - anchor.start).count();
}

double scaleFor(int kind)
{
    // Timing samples are nanoseconds, so 2,500,000 becomes 2.5 milliseconds; counters and gauges
    // keep their unit.
    return kind == StatMetric::Timing ? 0.000001 : 1.0;
}

} // namespace

void StatMetric::Bucket::reset(qint64 second)
{
    secondMs = second;
    count = 0;
    sum = 0.0;
    // Infinite limits let the first add set both min and max.
    min = Inf;
    max = -Inf;
    last = 0.0;
}

void StatMetric::Bucket::add(double x)
{
    ++count;
    sum += x;
    if (x < min)
        min = x;
    if (x > max)
        max = x;
    last = x;
}

StatMetric::StatMetric(const QString &name, int kind, const QString &unit)
    : m_name(name), m_kind(kind), m_unit(unit), m_lastTimeMs(QDateTime::currentMSecsSinceEpoch())
{
    for (Bucket &b : m_buckets)
        b.reset(0);
    StatsRegistry::instance().registerMetric(this);
}

StatMetric::~StatMetric()
{
    StatsRegistry::instance().unregisterMetric(this);
}

QString StatMetric::kindName(int kind)
{
    switch (kind) {
    case Timing:
        return QStringLiteral("Timing");
    case Counter:
        return QStringLiteral("Counter");
    case Gauge:
        return QStringLiteral("Gauge");
    default:
        return QString();
    }
}

StatMetric::Bucket &StatMetric::bucketFor(qint64 timeMs)
{
    // Rounds down to the start of the second, e.g. 12345 becomes 12000.
    const qint64 second = timeMs / 1000 * 1000;
    Bucket &current = m_buckets[m_currentIndex];
    // The count check keeps the initial buckets (second 0, no samples) from being taken as
    // current.
    if (current.secondMs == second && current.count >= 1)
        return current;
    // An idle second takes no bucket; any other second (even an earlier one) opens a new one.
    m_currentIndex = (m_currentIndex + 1) % BucketCount;
    Bucket &next = m_buckets[m_currentIndex];
    next.reset(second);
    return next;
}

void StatMetric::record(double x)
{
    if (!StatsRegistry::isActive())
        return;
    recordAt(x, threadClockMs());
}

void StatMetric::recordAt(double x, qint64 timeMs)
{
    QMutexLocker lock(&m_mutex);
    bucketFor(timeMs).add(x);
    // Only recordAt feeds the totals behind the all-time average and count.
    ++m_totalCount;
    m_totalSum += x;
    m_last = x;
    m_lastTimeMs = timeMs;
}

void StatMetric::setValue(double x)
{
    if (!StatsRegistry::isActive())
        return;
    setValueAt(x, QDateTime::currentMSecsSinceEpoch());
}

void StatMetric::setValueAt(double x, qint64 timeMs)
{
    QMutexLocker lock(&m_mutex);
    bucketFor(timeMs).add(x);
    // No count or sum is added to the totals, so a gauge's avg covers only samples given through
    // record.
    m_lastTimeMs = timeMs;
    m_value = x;
    m_last = x;
}

MetricSnapshot StatMetric::snapshot() const
{
    return snapshot(QDateTime::currentMSecsSinceEpoch());
}

MetricSnapshot StatMetric::snapshot(qint64 nowMs) const
{
    std::array<Bucket, BucketCount> buckets;
    int currentIndex = 0;
    MetricSnapshot s;
    s.name = m_name;
    s.kind = m_kind;
    s.unit = m_unit;
    double totalSum = 0.0;
    {
        QMutexLocker lock(&m_mutex);
        // The ring is copied under the lock and evaluated afterwards, so recording threads wait
        // only for the copy.
        buckets = m_buckets;
        currentIndex = m_currentIndex;
        s.count = m_totalCount;
        totalSum = m_totalSum;
        s.value = m_value;
        s.last = m_last;
        s.lastTimeMs = m_lastTimeMs;
    }

    const double scale = scaleFor(s.kind);
    // Zero samples give 0 instead of dividing by zero.
    s.avg = s.count >= 1 ? totalSum / double(s.count) * scale : 0.0;
    s.last *= scale;

    qint64 windowCount = 0;
    double windowSum = 0.0;
    double windowMin = Inf;
    double windowMax = -Inf;
    for (const Bucket &b : buckets) {
        // Empty buckets are skipped so their infinite limits never reach windowMin or windowMax.
        if (b.count == 0 || b.secondMs < nowMs - 60000)
            continue;
        windowCount += b.count;
        windowSum += b.sum;
        windowMin = std::min(windowMin, b.min);
        windowMax = std::max(windowMax, b.max);
    }
    // With no sample in the last 60 seconds the window fields stay 0.
    if (windowCount > 0) {
        s.windowAvg = windowSum / double(windowCount) * scale;
        s.windowMin = windowMin * scale;
        s.windowMax = windowMax * scale;
    }

    // Recent rate: the newest run of consecutive non-empty buckets within the last 5 s.
    qint64 n = 0;
    qint64 end = 0;
    qint64 oldest = 0;
    bool seenSample = false;
    for (int i = 0; i < BucketCount; ++i) {
        const Bucket &b = buckets[(currentIndex - i + BucketCount) % BucketCount];
        if (b.secondMs == 0 || b.secondMs < nowMs - 5000)
            break;
        if (b.count == 0) {
            if (seenSample)
                break;
            continue;
        }
        if (!seenSample)
            end = b.secondMs + 1000;
        seenSample = true;
        n += b.count;
        oldest = b.secondMs;
    }
    // Example: 3 samples at second 10000 and 2 at 11000 give end 12000, oldest 10000 and 5 × 1000
    // / 2000 = 2.5 per second; the span is never taken as less than one second.
    if (n > 0)
        s.rate = double(n) * 1000.0 / double(std::max<qint64>(end - oldest, 1000));
    return s;
}

} // namespace korvu
