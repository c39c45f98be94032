/*
 * Exercises the timing and gauge metrics, the process-wide StatsRegistry that collects them, and
 * PerfTimer, which feeds a timing metric and logs its own periodic report. Most tests stamp
 * samples with explicit milliseconds from T0 through recordAt or setValueAt, then read a snapshot
 * at a chosen time, so the per-second buckets, the window and the rate come out as fixed numbers.
 * These tests expect such samples to count with no subscriber, while record and setValue count
 * only while the registry has one. Registry state is shared by all tests, so cleanup removes every
 * subscription after each test function.
 */
#include "base/perftimer.h"
#include "base/statsregistry.h"
#include "logcapture.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>

using korvu::GaugeMetric;
using korvu::MetricSnapshot;
using korvu::StatMetric;
using korvu::StatsRegistry;
using korvu::TimingMetric;

namespace {
// A fixed second far from any bucket boundary trouble: 2026-01-01 00:00:00 UTC.
constexpr qint64 T0 = 1767225600000;

// Returns the first row with that name, or a default snapshot; callers read its empty name as
// meaning no row at all.
MetricSnapshot rowNamed(const QList<MetricSnapshot> &rows, const QString &name)
{
    for (const MetricSnapshot &s : rows)
        if (s.name == name)
            return s;
    return {};
}
} // namespace

class TestStats : public QObject
{
    Q_OBJECT

private slots:
    // Subscriptions nest, one unsubscribe per subscribe, so it loops until the count reaches zero.
    // Without this, a test that subscribed would leave later tests recording through record and
    // setValue.
    void cleanup()
    {
        while (StatsRegistry::instance().subscriberCount() > 0)
            StatsRegistry::instance().unsubscribe();
    }

    void freshMetricIsEmpty()
    {
        // Brackets the construction: a fresh metric's lastTimeMs is expected to be its
        // construction time, so it must fall between before and after.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        TimingMetric m(QStringLiteral("Fresh::probe"));
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        const MetricSnapshot s = m.snapshot();
        QCOMPARE(s.count, 0);
        QCOMPARE(s.avg, 0.0);
        QCOMPARE(s.windowAvg, 0.0);
        QCOMPARE(s.windowMin, 0.0);
        QCOMPARE(s.windowMax, 0.0);
        QCOMPARE(s.rate, 0.0);
        QVERIFY(s.lastTimeMs >= before && s.lastTimeMs <= after);
        QCOMPARE(s.unit, QStringLiteral("ns"));
        QCOMPARE(StatMetric::kindName(s.kind), QStringLiteral("Timing"));
    }

    // Without a subscriber the metric ignores samples; the PerfTimer's own report still counts them.
    void samplesOnlyWhileSubscribed()
    {
        // The PerfTimer writes its report to the perf logger at INFO, and the capture collects
        // those lines.
        LogCapture perf("perf", log4cplus::INFO_LOG_LEVEL);
        PerfTimer timer(QStringLiteral("Unsubscribed::method"), 2000);
        GaugeMetric gauge(QStringLiteral("Unsubscribed::fps"), QStringLiteral("fps"));
        const qint64 start = QDateTime::currentMSecsSinceEpoch();
        // The second sample is 2100 ms after start, so at least 2000 ms after the timer was built.
        // That makes the timer write one report covering both calls, even though the metric took
        // neither.
        timer.record(1000000, start + 100);
        timer.record(3000000, start + 2100);
        gauge.setValue(60.0);
        QCOMPARE(timer.metric().snapshot().count, 0);
        QCOMPARE(gauge.snapshot().value, 0.0);
        QCOMPARE(perf.matching(QStringLiteral("[timing] Unsubscribed::method: calls=2,")).size(), 1);

        StatsRegistry::instance().subscribe();
        // Timing snapshots show recorded values divided by a million: 5000000 reads as an average
        // of 5.0.
        timer.record(5000000);
        gauge.setValue(60.0);
        QCOMPARE(timer.metric().snapshot().count, 1);
        QCOMPARE(timer.metric().snapshot().avg, 5.0);
        QCOMPARE(gauge.snapshot().value, 60.0);
    }

    void oneSecondOfSamples()
    {
        TimingMetric m(QStringLiteral("OneSecond::probe"));
        // Ten samples 50 ms apart fall in the second starting at T0. Each is 2000000 except
        // 3000000 at i = 3 and 1000000 at i = 7, which sum to 20000000: average 2.0, minimum 1.0,
        // maximum 3.0. The last, at i = 9 and T0 + 450, is 2.0.
        for (int i = 0; i < 10; ++i)
            m.recordAt(2000000 + (i == 3 ? 1000000 : 0) - (i == 7 ? 1000000 : 0), T0 + 50 * i);
        const MetricSnapshot s = m.snapshot(T0 + 900);
        QCOMPARE(s.count, 10);
        QCOMPARE(s.windowAvg, 2.0);
        QCOMPARE(s.windowMin, 1.0);
        QCOMPARE(s.windowMax, 3.0);
        QCOMPARE(s.last, 2.0);
        QCOMPARE(s.rate, 10.0);
        QCOMPARE(s.lastTimeMs, T0 + 450);
    }

    void rate_data()
    {
        QTest::addColumn<QList<qint64>>("seconds"); // one burst of 10 samples per entry
        QTest::addColumn<qint64>("now");
        QTest::addColumn<double>("rate");
        // Bursts start at T0 plus the given milliseconds, and now is the snapshot time. One second
        // of 10 samples gives 10 per second; three seconds with 30 samples also give 10.
        QTest::newRow("one second") << QList<qint64>{0} << qint64(500) << 10.0;
        QTest::newRow("three consecutive seconds") << QList<qint64>{0, 1000, 2000} << qint64(2500) << 10.0;
        // An idle second takes no bucket: bursts 3 s apart sit side by side and span 4 s.
        QTest::newRow("gap within 5 s") << QList<qint64>{0, 3000} << qint64(3500) << 5.0;
        // Only the burst at 7000 lies within 5 s of 7500, so the burst at 0 drops out and the rate
        // is 10. At 6000 the only burst is older than 5 s, and the rate is 0.
        QTest::newRow("older burst beyond 5 s") << QList<qint64>{0, 7000} << qint64(7500) << 10.0;
        QTest::newRow("all beyond 5 s") << QList<qint64>{0} << qint64(6000) << 0.0;
    }

    void rate()
    {
        QFETCH(QList<qint64>, seconds);
        QFETCH(qint64, now);
        QFETCH(double, rate);
        TimingMetric m(QStringLiteral("Rate::probe"));
        for (qint64 second : seconds)
            for (int i = 0; i < 10; ++i)
                m.recordAt(1000, T0 + second + i * 10);
        QCOMPARE(m.snapshot(T0 + now).rate, rate);
    }

    // Old buckets leave the window, the totals keep everything; the ring holds 60 seconds.
    void windowAndTotals()
    {
        TimingMetric m(QStringLiteral("Window::probe"));
        // Read 61 s later, the one sample is outside the 60-second window, so the window figures
        // are 0 while count and avg still hold it.
        m.recordAt(4000000, T0);
        MetricSnapshot s = m.snapshot(T0 + 61000);
        QCOMPARE(s.count, 1);
        QCOMPARE(s.avg, 4.0);
        QCOMPARE(s.windowAvg, 0.0);
        QCOMPARE(s.windowMin, 0.0);
        QCOMPARE(s.windowMax, 0.0);

        // 61 busy seconds: the first one's bucket is reused by the last.
        for (int second = 1; second <= 61; ++second)
            m.recordAt(1000000.0 * second, T0 + 1000 * second);
        // Seconds 1 to 61 held 1 to 61 ms. Second 1's bucket was taken over, so the window spans
        // seconds 2 to 61, while count adds these 61 samples to the first one, giving 62.
        s = m.snapshot(T0 + 61500);
        QCOMPARE(s.count, 62);
        QCOMPARE(s.windowMin, 2.0);
        QCOMPARE(s.windowMax, 61.0);

        // A sample of an earlier second opens a new bucket rather than joining an old one.
        m.recordAt(100000000, T0 + 61000 - 5000);
        // The 100 ms sample at second 56 lands in the window and sets the maximum.
        QCOMPARE(m.snapshot(T0 + 61500).windowMax, 100.0);
    }

    void gaugeKeepsTotalsAtZero()
    {
        // Gauge values are stored as given, not scaled, and count and avg stay 0. The value and
        // last are the latest setting, 70. The window sees both: average 60, minimum 50, and two
        // settings in one second give rate 2.
        GaugeMetric fps(QStringLiteral("Gauge::fps"), QStringLiteral("fps"));
        fps.setValueAt(50.0, T0 + 100);
        fps.setValueAt(70.0, T0 + 200);
        const MetricSnapshot s = fps.snapshot(T0 + 500);
        QCOMPARE(s.kind, int(StatMetric::Gauge));
        QCOMPARE(s.unit, QStringLiteral("fps"));
        QCOMPARE(s.count, 0);
        QCOMPARE(s.avg, 0.0);
        QCOMPARE(s.value, 70.0);
        QCOMPARE(s.last, 70.0);
        QCOMPARE(s.windowAvg, 60.0);
        QCOMPARE(s.windowMin, 50.0);
        QCOMPARE(s.rate, 2.0);
    }

    void snapshotsMergeAlikeNames()
    {
        // Two metrics share the name Merge::b, and Merge::a is created later yet must come first,
        // so rows are expected in name order, not creation order. unique_ptr lets the test destroy
        // b midway.
        auto a = std::make_unique<TimingMetric>(QStringLiteral("Merge::b"));
        auto b = std::make_unique<TimingMetric>(QStringLiteral("Merge::b"));
        auto first = std::make_unique<TimingMetric>(QStringLiteral("Merge::a"));
        for (int i = 0; i < 10; ++i)
            a->recordAt(1000000, T0 + i);
        for (int i = 0; i < 30; ++i)
            b->recordAt(3000000, T0 + 100 + i);
        b->recordAt(5000000, T0 + 50);
        a->recordAt(7000000, T0 + 800);

        // a holds 11 samples and b holds 31, 42 in all, all within one second, so the rate is 42.
        // The merged last comes from a's sample at T0 + 800, later than any of b's.
        const QList<MetricSnapshot> rows = StatsRegistry::instance().snapshots(T0 + 900);
        qsizetype posA = -1, posB = -1, countB = 0;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (rows[i].name == QLatin1String("Merge::a"))
                posA = i;
            if (rows[i].name == QLatin1String("Merge::b")) {
                posB = i;
                ++countB;
            }
        }
        QCOMPARE(countB, 1);
        QVERIFY(posA >= 0 && posA < posB);
        const MetricSnapshot row = rows[posB];
        QCOMPARE(row.count, 42);
        QCOMPARE(row.rate, 42.0);
        QCOMPARE(row.avg, (10 * 1.0 + 30 * 3.0 + 5.0 + 7.0) / 42);
        QCOMPARE(row.windowMin, 1.0);
        QCOMPARE(row.windowMax, 7.0);
        QCOMPARE(row.last, 7.0); // from the probe with the later sample
        QCOMPARE(row.lastTimeMs, T0 + 800);

        // Destroying b removes its samples from the merged row, leaving a's 11.
        b.reset();
        QCOMPARE(rowNamed(StatsRegistry::instance().snapshots(T0 + 900), QStringLiteral("Merge::b")).count,
                 11);
    }

    void subscribersDriveTheTimer()
    {
        StatsRegistry &registry = StatsRegistry::instance();
        // Unsubscribing without a subscription must leave the count at 0 rather than below it.
        registry.unsubscribe(); // without a subscribe
        QCOMPARE(registry.subscriberCount(), 0);
        QVERIFY(!registry.isTimerActive());

        // Intervals below 50 ms are raised to 50: 10 reads back as 50, while 5000 is kept.
        registry.setInterval(10);
        QCOMPARE(registry.interval(), 50);
        registry.setInterval(5000);
        QCOMPARE(registry.interval(), 5000);
        // A short interval makes metricsUpdated arrive well within the 5 s wait.
        registry.setInterval(50);

        QSignalSpy updated(&registry, &StatsRegistry::metricsUpdated);
        registry.subscribe();
        registry.subscribe();
        QVERIFY(registry.isTimerActive());
        QVERIFY(updated.wait(5000));
        // The timer runs while any subscription remains and stops only with the last one.
        registry.unsubscribe();
        QVERIFY(registry.isTimerActive());
        registry.unsubscribe();
        QVERIFY(!registry.isTimerActive());
        // Leaves the interval at 500 for later tests.
        registry.setInterval(500);
    }

    void perfTimerReports()
    {
        LogCapture perf("perf", log4cplus::INFO_LOG_LEVEL);
        PerfTimer timer(QStringLiteral("Report::method"), 2000);
        // After the timer: its interval counts from its construction, which must not be later.
        const qint64 start = QDateTime::currentMSecsSinceEpoch();
        // 41 calls of 50000 ns, 100 ms apart from start. The first report comes at the 20th call,
        // 2000 ms in: 20 calls averaging 50 us, 1 ms in total, over 2 s, so 10 per second. The
        // 40th call writes the second report, and the 41st waits for a third.
        for (int i = 1; i <= 41; ++i)
            timer.record(50000, start + 100 * i);
        const QStringList lines = perf.matching(QStringLiteral("[timing] Report::method:"));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QStringLiteral("[timing] Report::method: calls=20, avg=50.000 us, "
                                          "total=1.000 ms, rate=10.0/sec"));

        PerfTimer once(QStringLiteral("Report::once"), 2000);
        // A single call right after construction is short of the 2000 ms interval, so no report
        // appears.
        once.record(10);
        QVERIFY(perf.matching(QStringLiteral("Report::once")).isEmpty());

        StatsRegistry::instance().subscribe();
        {
            // Both scopes end at the closing brace. The one given once adds a sample, now counted
            // because the registry has a subscriber; the null one adds nothing.
            PerfTimer::Scope scope(&once);
            PerfTimer::Scope none(nullptr);
        }
        QCOMPARE(once.metric().snapshot().count, 1);
    }

    // Probes come and go on their own threads while a view takes snapshots.
    void snapshotsWhileProbesDie()
    {
        // Subscribes so that the workers' record calls reach the metrics.
        StatsRegistry::instance().subscribe();
        std::atomic<bool> done{false};
        QList<QFuture<void>> workers;
        for (int t = 0; t < 4; ++t)
            workers << QtConcurrent::run([&done, t] {
                for (int i = 0; i < 300 && !done; ++i) {
                    PerfTimer timer(QStringLiteral("Churn::probe%1").arg(t), 2000);
                    for (int k = 0; k < 20; ++k)
                        timer.record(1000 + k);
                }
            });
        int rounds = 0;
        // Takes snapshots for as long as any worker runs; the point is snapshotting across
        // registrations and removals, more than the check on count.
        while (std::any_of(workers.begin(), workers.end(),
                           [](const QFuture<void> &f) { return !f.isFinished(); })) {
            for (const MetricSnapshot &s : StatsRegistry::instance().snapshots())
                QVERIFY(s.count >= 0);
            ++rounds;
        }
        done = true;
        for (QFuture<void> &f : workers)
            f.waitForFinished();
        // At least one snapshot must have been taken while workers ran.
        QVERIFY(rounds > 0);
        // With every timer gone, no Churn row should remain.
        QVERIFY(
            rowNamed(StatsRegistry::instance().snapshots(), QStringLiteral("Churn::probe0")).name.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestStats)
#include "tst_stats.moc"
