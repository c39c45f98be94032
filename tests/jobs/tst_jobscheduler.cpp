/*
 * Tests JobScheduler, which holds one entry per queue key with its mode, interval and delivery
 * options. add() registers a job at a given time and returns its key; collectDue(now) hands out
 * the entries due at that time and advances or drops them, and count() reports what is left. The
 * table rows trace due times for interval and one-shot entries, including late collection and
 * non-positive intervals.
 */
#include "jobs/jobscheduler.h"

#include <QTest>

class TestJobScheduler : public QObject
{
    Q_OBJECT

private slots:
    // Each row: an entry added at t=10000 and a list of collection times with how many times the
    // entry is handed out at each.
    void dueTimes_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<qint64>("intervalMs");
        QTest::addColumn<QList<qint64>>("collectAt");
        QTest::addColumn<QList<int>>("dueCount");
        QTest::addColumn<int>("remaining");

        // The mode column is an int, so the enum values are converted here and cast back in
        // dueTimes().
        const int interval = ScheduledJob::Interval;
        const int once = ScheduledJob::Once;
        QTest::newRow("interval not yet due")
            << interval << qint64(2000) << QList<qint64>{10000, 11999} << QList<int>{0, 0} << 1;
        // Added at 10000 with 2000 ms: due at 12000, then next due 14000, so 13999 gives nothing.
        QTest::newRow("interval due on time")
            << interval << qint64(2000) << QList<qint64>{12000, 13999, 14000} << QList<int>{1, 0, 1} << 1;
        // 5 s late: handed out once, next due = collection time + interval.
        QTest::newRow("interval fallen behind")
            << interval << qint64(2000) << QList<qint64>{17000, 17000, 18999, 19000} << QList<int>{1, 0, 0, 1}
            << 1;
        // Slightly late: keeps its phase.
        QTest::newRow("interval keeps phase")
            << interval << qint64(2000) << QList<qint64>{12500, 13999, 14000} << QList<int>{1, 0, 1} << 1;
        // A once entry is due at its add time and removed after being handed out, leaving 0.
        QTest::newRow("once is due at once and gone")
            << once << qint64(2000) << QList<qint64>{10000, 20000} << QList<int>{1, 0} << 0;
        // At 9999 the entry, added at 10000, is not yet due.
        QTest::newRow("once before its time")
            << once << qint64(0) << QList<qint64>{9999, 10000} << QList<int>{0, 1} << 0;
        // A zero or negative interval behaves as once: handed out at 10000, then removed.
        QTest::newRow("zero interval runs once")
            << interval << qint64(0) << QList<qint64>{10000, 10001} << QList<int>{1, 0} << 0;
        QTest::newRow("negative interval runs once")
            << interval << qint64(-5) << QList<qint64>{10000, 10001} << QList<int>{1, 0} << 0;
        // First due at 10001; the repeat at 10001 finds it next due at 10002.
        QTest::newRow("1 ms interval stays")
            << interval << qint64(1) << QList<qint64>{10000, 10001, 10001} << QList<int>{0, 1, 0} << 1;
    }

    void dueTimes()
    {
        QFETCH(int, mode);
        QFETCH(qint64, intervalMs);
        QFETCH(QList<qint64>, collectAt);
        QFETCH(QList<int>, dueCount);
        QFETCH(int, remaining);

        JobScheduler scheduler;
        CJob job("DME", "STATUS");
        ScheduleOptions options;
        options.mode = ScheduledJob::Mode(mode);
        options.intervalMs = intervalMs;
        // add() returns the queue key built from job name and ECU.
        QCOMPARE(scheduler.add(job, options, 10000), QStringLiteral("STATUS.DME"));
        for (int i = 0; i < collectAt.size(); ++i) {
            const QList<DueJob> due = scheduler.collectDue(collectAt.at(i));
            QVERIFY2(due.size() == dueCount.at(i), qPrintable(QStringLiteral("collection %1").arg(i)));
        }
        QCOMPARE(scheduler.count(), remaining);
    }

    void entriesCarryTheirOptions()
    {
        JobScheduler scheduler;
        CJob a("DME", "STATUS");
        CJob b("EGS", "STATUS"); // same job on another ECU: its own entry
        CJob c("DME", "STATUS");
        // A virtual name replaces the job name in the key, giving STATUS_2.DME beside STATUS.DME.
        c.virtualName = "STATUS_2";
        ScheduleOptions options;
        options.mode = ScheduledJob::Interval;
        options.intervalMs = 2000;
        options.sink = ScheduledJob::Callback;
        options.socketId = 77;
        options.requestId = QStringLiteral("req-1");
        scheduler.add(a, options, 0);
        scheduler.add(b, options, 0);
        scheduler.add(c, options, 0);
        // Adding the same key again replaces the entry.
        options.requestId = QStringLiteral("req-2");
        // Re-adding a key keeps the count at 3 and the newest options win, checked below by req-2.
        scheduler.add(a, options, 0);
        QCOMPARE(scheduler.count(), 3);

        // All three were added at 0 with 2000 ms, so each is first due at 2000.
        const QList<DueJob> due = scheduler.collectDue(2000);
        QCOMPARE(due.size(), 3);
        QStringList keys;
        for (const DueJob &d : due) {
            keys << d.key;
            QCOMPARE(d.mode, ScheduledJob::Interval);
            QCOMPARE(d.intervalMs, qint64(2000));
            QCOMPARE(d.sink, ScheduledJob::Callback);
            QCOMPARE(d.socketId, quint64(77));
            QCOMPARE(d.key, d.job.queueKey());
            if (d.key == QLatin1String("STATUS.DME"))
                QCOMPARE(d.requestId, QStringLiteral("req-2"));
        }
        // Sorting makes the check independent of the order collectDue returns.
        keys.sort();
        QCOMPARE(keys, (QStringList{"STATUS.DME", "STATUS.EGS", "STATUS_2.DME"}));
    }

    void processInstance()
    {
        QVERIFY(JobScheduler::instance() == JobScheduler::instance());
        // After destroy(), instance() creates a fresh scheduler; the final destroy leaves none
        // behind.
        JobScheduler::destroy();
        QVERIFY(JobScheduler::instance());
        JobScheduler::destroy();
    }
};

QTEST_GUILESS_MAIN(TestJobScheduler)
#include "tst_jobscheduler.moc"
