#include "jobs/jobringbuffer.h"

#include <QSemaphore>
#include <QTest>
#include <QThread>

namespace {
JobPtr numbered(qint64 n)
{
    auto job = QSharedPointer<CJob>::create(QByteArray("DME"), QByteArray("STATUS"));
    job->lastExecMs = n;
    return job;
}

void publish(JobRingBuffer &ring, qint64 from, qint64 to)
{
    for (qint64 n = from; n < to; ++n)
        ring.push(numbered(n), int(n % 7));
}

// Drains the cursor and returns the numbers read, checking each entry's result code.
QList<qint64> drain(JobRingBuffer &ring, JobRingCursor *cursor)
{
    QList<qint64> seen;
    JobPtr job;
    int rc = -1;
    while (ring.tryRead(cursor, job, rc)) {
        if (!job || rc != int(job->lastExecMs % 7))
            return {-1};
        seen << job->lastExecMs;
    }
    return seen;
}

QList<qint64> range(qint64 from, qint64 to)
{
    QList<qint64> r;
    for (qint64 n = from; n < to; ++n)
        r << n;
    return r;
}
} // namespace

class TestJobRingBuffer : public QObject
{
    Q_OBJECT

private slots:
    void readersStartAtRegistration()
    {
        JobRingBuffer ring;
        JobRingCursor *early = ring.addReader();
        publish(ring, 0, 100);
        JobRingCursor *late = ring.addReader();
        publish(ring, 100, 150);
        QCOMPARE(drain(ring, early), range(0, 150));
        QCOMPARE(drain(ring, late), range(100, 150));
        QCOMPARE(early->lost, quint64(0));
        QCOMPARE(ring.readerCount(), 2);
        QCOMPARE(ring.head(), quint64(150));
    }

    void nullCursor()
    {
        JobRingBuffer ring;
        publish(ring, 0, 1);
        JobPtr job = numbered(42);
        int rc = 5;
        QVERIFY(!ring.tryRead(nullptr, job, rc));
        QCOMPARE(job->lastExecMs, 42);
        QCOMPARE(rc, 5);
    }

    // A reader that keeps up reads straight across the wrap.
    void wrapWhileKeepingUp()
    {
        JobRingBuffer ring;
        JobRingCursor *cursor = ring.addReader();
        QList<qint64> seen;
        const qint64 total = 17000; // more than two laps
        for (qint64 n = 0; n < total; n += 1000) {
            publish(ring, n, n + 1000);
            seen << drain(ring, cursor);
        }
        QCOMPARE(seen, range(0, total));
        QCOMPARE(cursor->lost, quint64(0));
    }

    void exactlyFullRingIsNotLapped()
    {
        JobRingBuffer ring;
        JobRingCursor *cursor = ring.addReader();
        publish(ring, 0, JobRingBuffer::SlotCount);
        QCOMPARE(drain(ring, cursor), range(0, JobRingBuffer::SlotCount));
        QCOMPARE(cursor->lost, quint64(0));
        // The next publish overwrites slot 0 and is read normally.
        publish(ring, JobRingBuffer::SlotCount, JobRingBuffer::SlotCount + 1);
        QCOMPARE(drain(ring, cursor), range(JobRingBuffer::SlotCount, JobRingBuffer::SlotCount + 1));
    }

    // A lapped reader skips to the oldest live entry, counts the loss and never reads twice.
    void lappedReaderSkipsAhead_data()
    {
        QTest::addColumn<qint64>("published");
        QTest::newRow("one over") << qint64(JobRingBuffer::SlotCount + 1);
        QTest::newRow("one and a half rings") << qint64(JobRingBuffer::SlotCount * 3 / 2);
        QTest::newRow("five rings") << qint64(JobRingBuffer::SlotCount * 5 + 17);
    }

    void lappedReaderSkipsAhead()
    {
        QFETCH(qint64, published);
        JobRingBuffer ring;
        JobRingCursor *cursor = ring.addReader();
        publish(ring, 0, published);
        const qint64 oldest = published - qint64(JobRingBuffer::SlotCount);
        QCOMPARE(drain(ring, cursor), range(oldest, published));
        QCOMPARE(cursor->lost, quint64(oldest));
        // Later publishes arrive normally, nothing repeats.
        publish(ring, published, published + 3);
        QCOMPARE(drain(ring, cursor), range(published, published + 3));
        QCOMPARE(cursor->lost, quint64(oldest));
    }

    // A reader lapped part-way through its drain keeps in order and loses only what was overwritten.
    void lappedMidDrain()
    {
        JobRingBuffer ring;
        JobRingCursor *cursor = ring.addReader();
        publish(ring, 0, 100);
        JobPtr job;
        int rc = 0;
        for (int i = 0; i < 10; ++i)
            QVERIFY(ring.tryRead(cursor, job, rc));
        publish(ring, 100, 100 + JobRingBuffer::SlotCount);
        const QList<qint64> rest = drain(ring, cursor);
        QCOMPARE(rest.first(), qint64(100));
        QCOMPARE(rest.last(), qint64(100 + JobRingBuffer::SlotCount - 1));
        QCOMPARE(rest.size(), qsizetype(JobRingBuffer::SlotCount));
        QCOMPARE(cursor->lost, quint64(90));
    }

    void slotsReleaseOverwrittenJobs()
    {
        JobRingBuffer ring;
        JobPtr first = numbered(0);
        QWeakPointer<const CJob> watch = first;
        ring.push(std::move(first), 0);
        QVERIFY(!watch.isNull());
        publish(ring, 1, JobRingBuffer::SlotCount + 1);
        QVERIFY(watch.isNull());
    }

    // Large jobs shorten the ring instead of growing memory: the oldest jobs beyond the budget are
    // released, a reader that keeps up still gets every publish, and a paused one jumps past the
    // released entries, counting them lost, in order and without repeats.
    void byteBudgetBoundsRetainedJobs()
    {
        const qint64 jobBytes = JobRingBuffer::approxBytes(*numbered(0));
        const qint64 budget = 20 * jobBytes;
        JobRingBuffer ring(budget);
        JobRingCursor *keepsUp = ring.addReader();
        JobRingCursor *paused = ring.addReader();
        JobPtr first = numbered(0);
        QWeakPointer<const CJob> watchFirst = first;
        ring.push(std::move(first), 0);
        QList<qint64> upToDate = drain(ring, keepsUp);
        for (qint64 n = 1; n < 500; ++n) {
            publish(ring, n, n + 1);
            upToDate << drain(ring, keepsUp);
            QVERIFY2(ring.retainedBytes() <= budget, qPrintable(QString::number(ring.retainedBytes())));
        }
        QCOMPARE(upToDate, range(0, 500));
        QCOMPARE(keepsUp->lost, quint64(0));
        QVERIFY(watchFirst.isNull()); // released long before its slot came round again

        const QList<qint64> late = drain(ring, paused);
        QVERIFY(!late.isEmpty() && late.size() <= 20);
        QCOMPARE(late, range(500 - late.size(), 500));
        QCOMPARE(paused->lost, quint64(500 - late.size()));
        publish(ring, 500, 502);
        QCOMPARE(drain(ring, paused), range(500, 502));
    }

    // A job larger than the whole budget is still delivered; it only pushes out everything older.
    void jobLargerThanTheBudget()
    {
        JobRingBuffer ring(1);
        JobRingCursor *cursor = ring.addReader();
        publish(ring, 0, 3);
        QCOMPARE(drain(ring, cursor), range(2, 3));
        QCOMPARE(cursor->lost, quint64(2));
        QVERIFY(ring.retainedBytes() <= JobRingBuffer::approxBytes(*numbered(0)));
    }

    void removedReaderIsForgotten()
    {
        JobRingBuffer ring;
        JobRingCursor *kept = ring.addReader();
        ring.removeReader(ring.addReader());
        QCOMPARE(ring.readerCount(), 1);
        publish(ring, 0, 2);
        QCOMPARE(drain(ring, kept), range(0, 2));
    }

    // A woken reader is called once per re-arm however many publishes follow, and only for
    // publishes after its registration; a removed one is not called again.
    void wakeIsCoalescedUntilRearmed()
    {
        JobRingBuffer ring;
        publish(ring, 0, 3);
        int wakes = 0;
        JobRingCursor *cursor = ring.addReader([&wakes] { ++wakes; });
        JobRingCursor *polling = ring.addReader();
        QCOMPARE(wakes, 0);
        publish(ring, 3, 10);
        QCOMPARE(wakes, 1);
        JobRingBuffer::rearm(cursor);
        QCOMPARE(drain(ring, cursor), range(3, 10));
        QCOMPARE(wakes, 1);
        publish(ring, 10, 12);
        QCOMPARE(wakes, 2);
        QCOMPARE(drain(ring, polling), range(3, 12));
        ring.removeReader(cursor);
        JobRingBuffer::rearm(polling); // harmless on a reader without a wake-up
        publish(ring, 12, 13);
        QCOMPARE(wakes, 2);
        QCOMPARE(ring.readerCount(), 1);
    }

    // Producers on other threads against a reader that re-arms, then reads until empty, only
    // when woken: every publish is read, in order, and no wake-up is left pending unread.
    void wokenReaderMissesNothing()
    {
        JobRingBuffer ring;
        QSemaphore woken;
        JobRingCursor *cursor = ring.addReader([&woken] { woken.release(); });
        constexpr int Producers = 4;
        constexpr qint64 PerProducer = 1500; // all four fit in the ring: nothing is lapped
        QList<QThread *> producers;
        for (int p = 0; p < Producers; ++p) {
            producers << QThread::create([&ring, p] {
                for (qint64 i = 0; i < PerProducer; ++i) {
                    ring.push(numbered(p * PerProducer + i), 0);
                    if (i % 64 == 0)
                        QThread::yieldCurrentThread();
                }
            });
        }
        for (QThread *t : producers)
            t->start();
        QList<qint64> next(Producers, 0);
        qint64 read = 0;
        while (read < Producers * PerProducer && woken.tryAcquire(1, 10000)) {
            JobRingBuffer::rearm(cursor);
            JobPtr job;
            int rc = 0;
            while (ring.tryRead(cursor, job, rc)) {
                const qint64 n = job->lastExecMs;
                const int p = int(n / PerProducer);
                QCOMPARE(n % PerProducer, next[p]); // each producer's publishes in its order
                ++next[p];
                ++read;
            }
        }
        for (QThread *t : producers) {
            t->wait();
            delete t;
        }
        QCOMPARE(read, Producers * PerProducer);
        QCOMPARE(cursor->lost, quint64(0));
    }

    void processRingAndWorker()
    {
        QCOMPARE(&JobRingBuffer::instance(), &JobRingBuffer::instance());
        QThread *worker = sharedWorkerThread();
        QVERIFY(worker);
        QCOMPARE(sharedWorkerThread(), worker);
        QVERIFY(worker->isRunning());
        QVERIFY(worker != QThread::currentThread());
    }
};

QTEST_GUILESS_MAIN(TestJobRingBuffer)
#include "tst_jobringbuffer.moc"
