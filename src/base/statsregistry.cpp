#include "base/statsregistry.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QMetaMethod>
#include <QTimer>
#include <algorithm>

namespace korvu {

std::atomic<int> StatsRegistry::s_subscribers{0};

StatsRegistry::StatsRegistry() : m_timer(new QTimer(this))
{
    // The first probe may be built on any thread; the views that subscribe live on the GUI thread.
    if (QCoreApplication *app = QCoreApplication::instance())
        moveToThread(app->thread());
    m_timer->setTimerType(Qt::CoarseTimer);
    m_timer->setInterval(m_intervalMs);
    connect(m_timer, &QTimer::timeout, this, &StatsRegistry::onTick);
}

StatsRegistry::~StatsRegistry() = default;

StatsRegistry &StatsRegistry::instance()
{
    // A function-local static: every probe constructed later (statics included) registers after
    // it and is therefore destroyed before it.
    static StatsRegistry registry;
    return registry;
}

void StatsRegistry::registerMetric(StatMetric *metric)
{
    if (!metric)
        return;
    QMutexLocker lock(&m_mutex);
    if (!m_metrics.contains(metric))
        m_metrics.append(metric);
}

void StatsRegistry::unregisterMetric(StatMetric *metric)
{
    if (!metric)
        return;
    QMutexLocker lock(&m_mutex);
    m_metrics.removeAll(metric);
}

int StatsRegistry::metricCount() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_metrics.size());
}

void StatsRegistry::subscribe()
{
    if (s_subscribers.fetch_add(1) + 1 == 1)
        m_timer->start();
}

void StatsRegistry::unsubscribe()
{
    int count = s_subscribers.load();
    // Never below 0, also for an unsubscribe without a subscribe.
    while (!s_subscribers.compare_exchange_weak(count, std::max(count - 1, 0))) {
    }
    if (count - 1 <= 0)
        m_timer->stop();
}

void StatsRegistry::setInterval(int ms)
{
    m_intervalMs = std::max(ms, MinIntervalMs);
    m_timer->setInterval(m_intervalMs);
}

int StatsRegistry::interval() const
{
    return m_intervalMs;
}

bool StatsRegistry::isTimerActive() const
{
    return m_timer->isActive();
}

void StatsRegistry::onTick()
{
    if (isSignalConnected(QMetaMethod::fromSignal(&StatsRegistry::metricsUpdated)))
        emit metricsUpdated();
}

QList<MetricSnapshot> StatsRegistry::snapshots() const
{
    return snapshots(QDateTime::currentMSecsSinceEpoch());
}

QList<MetricSnapshot> StatsRegistry::snapshots(qint64 nowMs) const
{
    QList<MetricSnapshot> result;
    QHash<QString, qsizetype> rowOf;
    // Held throughout: a probe's owner may destroy it on its own thread, and unregistration
    // waits for this mutex, so no probe goes away while it is read. Recording never takes it.
    QMutexLocker lock(&m_mutex);
    QList<StatMetric *> metrics = m_metrics;
    std::stable_sort(metrics.begin(), metrics.end(),
                     [](const StatMetric *a, const StatMetric *b) { return a->name() < b->name(); });
    for (const StatMetric *metric : std::as_const(metrics)) {
        const MetricSnapshot s = metric->snapshot(nowMs);
        const auto it = rowOf.constFind(s.name);
        if (it == rowOf.cend()) {
            rowOf.insert(s.name, result.size());
            result.append(s);
        } else {
            merge(result[*it], s);
        }
    }
    return result;
}

void StatsRegistry::merge(MetricSnapshot &e, const MetricSnapshot &n)
{
    const qint64 c = e.count + n.count;
    if (c > 0)
        e.avg = (double(e.count) * e.avg + double(n.count) * n.avg) / double(c);
    e.count = c;
    const double r = e.rate + n.rate;
    if (r > 0)
        e.windowAvg = (e.rate * e.windowAvg + n.rate * n.windowAvg) / r;
    e.rate = r;
    if (n.count > 0) {
        e.windowMin = std::min(e.windowMin, n.windowMin);
        e.windowMax = std::max(e.windowMax, n.windowMax);
    }
    if (n.lastTimeMs > e.lastTimeMs) {
        e.lastTimeMs = n.lastTimeMs;
        e.last = n.last;
        e.value = n.value;
    }
}

} // namespace korvu
