#pragma once
#include "base/statmetric.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <atomic>

class QTimer;

namespace korvu {

// The process-wide list of probes, the refresh timer of the statistics views and the snapshot
// of all probes. Probes take samples only while at least one view subscribes.
class StatsRegistry : public QObject
{
    Q_OBJECT
public:
    static constexpr int MinIntervalMs = 50;

    // Created on first call (thread-safe); lives until process exit.
    static StatsRegistry &instance();

    // Null is ignored; a pointer is listed once.
    void registerMetric(StatMetric *metric);
    // Removes every occurrence; null is ignored.
    void unregisterMetric(StatMetric *metric);

    // GUI thread. The timer runs while the count is above 0.
    void subscribe();
    void unsubscribe();
    int subscriberCount() const { return s_subscribers.load(std::memory_order_relaxed); }
    // Cheap check made by every sample.
    static bool isActive() { return s_subscribers.load(std::memory_order_relaxed) > 0; }

    // At least MinIntervalMs; shared by every subscriber.
    void setInterval(int ms);
    int interval() const;
    bool isTimerActive() const;

    // One row per distinct probe name, ordered by name; probes named alike are merged.
    QList<MetricSnapshot> snapshots() const;
    QList<MetricSnapshot> snapshots(qint64 nowMs) const;
    int metricCount() const;

    // Folds one probe's snapshot into the row of an earlier probe of the same name.
    static void merge(MetricSnapshot &into, const MetricSnapshot &other);

signals:
    void metricsUpdated();

private:
    StatsRegistry();
    ~StatsRegistry() override;
    void onTick();

    static std::atomic<int> s_subscribers;

    mutable QMutex m_mutex;
    QList<StatMetric *> m_metrics;
    QTimer *m_timer = nullptr;
    int m_intervalMs = 500;
};

} // namespace korvu
