#pragma once
#include <QMutex>
#include <QString>
#include <QtGlobal>
#include <array>

namespace korvu {

// One probe as a statistics view shows it; timing values are in milliseconds.
struct MetricSnapshot
{
    QString name;
    int kind = 0;
    QString unit;
    qint64 count = 0;
    double avg = 0.0;
    double windowAvg = 0.0;
    double windowMin = 0.0;
    double windowMax = 0.0;
    double rate = 0.0;
    double value = 0.0;
    double last = 0.0;
    qint64 lastTimeMs = 0;
};

// A named probe keeping the samples of the last 60 seconds in 60 one-second buckets, plus
// running totals. Samples are taken only while a statistics view subscribes to the registry.
class StatMetric
{
public:
    enum Kind
    {
        Timing = 0,
        Counter = 1,
        Gauge = 2
    };

    static constexpr int BucketCount = 60;

    StatMetric(const QString &name, int kind, const QString &unit);
    virtual ~StatMetric();
    StatMetric(const StatMetric &) = delete;
    StatMetric &operator=(const StatMetric &) = delete;

    // Adds one sample (durations in nanoseconds for timing probes). Any thread.
    void record(double x);
    void record(qint64 x) { record(double(x)); }
    // Sets a gauge value: one sample in the buckets, none in the totals. Any thread.
    void setValue(double x);

    // The same at an explicit time (milliseconds since the epoch), whatever the subscribers.
    void recordAt(double x, qint64 timeMs);
    void setValueAt(double x, qint64 timeMs);

    MetricSnapshot snapshot() const;
    MetricSnapshot snapshot(qint64 nowMs) const;

    QString name() const { return m_name; }
    int kind() const { return m_kind; }
    QString unit() const { return m_unit; }

    // "Timing", "Counter", "Gauge"; empty for an unknown kind.
    static QString kindName(int kind);

    struct Bucket
    {
        qint64 secondMs = 0;
        qint64 count = 0;
        double sum = 0.0;
        double min = 0.0;
        double max = 0.0;
        double last = 0.0;

        void reset(qint64 second);
        void add(double x);
    };

private:
    Bucket &bucketFor(qint64 timeMs);

    const QString m_name;
    const int m_kind;
    const QString m_unit;
    mutable QMutex m_mutex;
    std::array<Bucket, BucketCount> m_buckets;
    int m_currentIndex = 0;
    qint64 m_totalCount = 0;
    double m_totalSum = 0.0;
    double m_value = 0.0;
    double m_last = 0.0;
    qint64 m_lastTimeMs = 0;
};

// Durations in nanoseconds, shown in milliseconds.
class TimingMetric : public StatMetric
{
public:
    explicit TimingMetric(const QString &name) : StatMetric(name, Timing, QStringLiteral("ns")) {}
};

// A value set with setValue (frames per second, for example).
class GaugeMetric : public StatMetric
{
public:
    GaugeMetric(const QString &name, const QString &unit) : StatMetric(name, Gauge, unit) {}
};

} // namespace korvu
