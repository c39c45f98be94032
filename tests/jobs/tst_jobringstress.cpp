// Several producers and consumers on one ring. Also built with ThreadSanitizer (ctest label "tsan").
#include "jobs/jobringbuffer.h"

#include <QSemaphore>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {
constexpr int Producers = 4;
constexpr int Consumers = 4;
#ifdef KORVU_TSAN
constexpr qint64 PerProducer = 12000;
#else
constexpr qint64 PerProducer = 40000;
#endif
constexpr qint64 Total = Producers * PerProducer;

// Producer p's job number i: every field derives from (p, i), so a torn entry shows. Like the
// runner, the producer keeps its own job and publishes a copy that shares its result list until
// the next run changes it; readers walk the copy while that happens.
JobPtr makeJob(int p, qint64 i)
{
    thread_local CJob own;
    if (own.results.isEmpty())
        own.addResult(CJobResult());
    own.ecu = QByteArray("P") + QByteArray::number(p);
    own.jobName = "STRESS";
    own.lastExecMs = i;
    CJobResult &r = own.results[0];
    r.name = "N";
    r.format = FormatLong;
    r.longValue = qint32(i);
    r.valueText = QString::number(i);
    own.errorText = QByteArray::number(p * 1000003 + i);
    return JobPtr::create(own);
}

struct Outcome
{
    qint64 received = 0;
    quint64 lost = 0;
    qint64 duplicates = 0;
    qint64 outOfOrder = 0;
    qint64 torn = 0;
};

// Waiting without sched_yield(): on a busy machine the scheduler charges each yield as a whole time
// slice, so yield loops starve next to CPU-bound neighbours. Spin a little, then nap.
struct Backoff
{
    int spins = 0;
    void wait()
    {
        if (++spins < 256)
            return;
        spins = 0;
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
};

// A short pause between reads that stays on the CPU.
void pauseBriefly()
{
    for (int k = 0; k < 200; ++k)
        asm volatile("" ::: "memory");
}

enum class Pace
{
    Eager,
    Pausing,
    Sleepy,
    AfterProducers
};
} // namespace

class TestJobRingStress : public QObject
{
    Q_OBJECT

private slots:
    void manyProducersManyConsumers()
    {
        JobRingBuffer ring;
        // The two fast consumers report progress, and producers stay within half a ring of the
        // slower of the two, so those two keep up on any machine load. The other two may be lapped.
        std::atomic<qint64> progress[2] = {0, 0};
        std::atomic<bool> producersDone{false};
        std::atomic<int> ready{0};

        std::vector<JobRingCursor *> cursors;
        for (int c = 0; c < Consumers; ++c)
            cursors.push_back(ring.addReader());
        const Pace paces[Consumers] = {Pace::Eager, Pace::Pausing, Pace::Sleepy, Pace::AfterProducers};
        Outcome outcomes[Consumers];

        std::vector<std::thread> threads;
        for (int c = 0; c < Consumers; ++c) {
            threads.emplace_back([&, c] {
                Outcome &out = outcomes[c];
                JobRingCursor *cursor = cursors[c];
                std::vector<qint64> lastSeen(Producers, -1);
                std::vector<std::vector<bool>> seen(Producers, std::vector<bool>(PerProducer, false));
                ++ready;
                if (paces[c] == Pace::AfterProducers)
                    while (!producersDone.load())
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                JobPtr job;
                int rc = -1;
                qint64 sinceNap = 0;
                Backoff idle;
                while (qint64(cursor->next) < Total) {
                    if (!ring.tryRead(cursor, job, rc)) {
                        idle.wait();
                        continue;
                    }
                    ++out.received;
                    const int p = rc;
                    const qint64 i = job->lastExecMs;
                    const bool whole = p >= 0 && p < Producers && i >= 0 && i < PerProducer &&
                                       job->ecu == QByteArray("P") + QByteArray::number(p) &&
                                       job->resultCount() == 1 && job->resultAt(0).longValue == qint32(i) &&
                                       std::all_of(job->results.begin(), job->results.end(),
                                                   [](const CJobResult &r) { return r.name == "N"; }) &&
                                       job->resultAt(0).valueText == QString::number(i) &&
                                       job->errorText == QByteArray::number(p * 1000003 + i);
                    if (!whole) {
                        ++out.torn;
                        continue;
                    }
                    if (seen[p][i])
                        ++out.duplicates;
                    seen[p][i] = true;
                    if (i <= lastSeen[p])
                        ++out.outOfOrder;
                    lastSeen[p] = i;
                    if (c < 2)
                        progress[c].store(qint64(cursor->next), std::memory_order_release);
                    else if (paces[c] == Pace::Sleepy && ++sinceNap == 5000) {
                        sinceNap = 0;
                        std::this_thread::sleep_for(std::chrono::milliseconds(3));
                    }
                    if (paces[c] == Pace::Pausing)
                        pauseBriefly();
                }
                out.lost = cursor->lost;
                if (c < 2)
                    progress[c].store(Total);
            });
        }
        for (Backoff starting; ready.load() < Consumers;)
            starting.wait();

        std::vector<std::thread> producers;
        for (int p = 0; p < Producers; ++p) {
            producers.emplace_back([&, p] {
                Backoff ahead;
                for (qint64 i = 0; i < PerProducer; ++i) {
                    const qint64 slowest = std::min(progress[0].load(std::memory_order_acquire),
                                                    progress[1].load(std::memory_order_acquire));
                    if (qint64(ring.head()) - slowest > qint64(JobRingBuffer::SlotCount / 2)) {
                        ahead.wait();
                        --i;
                        continue;
                    }
                    ring.push(makeJob(p, i), p);
                }
            });
        }
        for (auto &t : producers)
            t.join();
        producersDone = true;
        for (auto &t : threads)
            t.join();

        QCOMPARE(qint64(ring.head()), Total);
        for (int c = 0; c < Consumers; ++c)
            qInfo("consumer %d: received %lld, lost %llu", c, outcomes[c].received,
                  static_cast<unsigned long long>(outcomes[c].lost));
        for (int c = 0; c < Consumers; ++c) {
            const Outcome &o = outcomes[c];
            const QByteArray who = "consumer " + QByteArray::number(c);
            QVERIFY2(o.torn == 0, who);
            QVERIFY2(o.duplicates == 0, who);
            QVERIFY2(o.outOfOrder == 0, who);
            QVERIFY2(o.received + qint64(o.lost) == Total, who);
        }
        // The consumers that kept up got every publish exactly once.
        QCOMPARE(outcomes[0].received, Total);
        QCOMPARE(outcomes[1].received, Total);
        // The one that started after the producers lost all but the last ring.
        QCOMPARE(outcomes[3].received, qint64(JobRingBuffer::SlotCount));
        QCOMPARE(outcomes[3].lost, quint64(Total - qint64(JobRingBuffer::SlotCount)));
    }

    // A consumer that reads only when the ring wakes it (re-arm, then read until empty), against
    // several producers kept within half a ring of it: every publish arrives once and in each
    // producer's order, and no wake-up is missed (a missed one stalls it until the timeout).
    void wokenConsumerUnderContention()
    {
        JobRingBuffer ring;
        QSemaphore woken;
        JobRingCursor *cursor = ring.addReader([&woken] { woken.release(); });
        std::atomic<qint64> progress{0};
        Outcome out;
        bool stalled = false;
        std::thread consumer([&] {
            std::vector<qint64> lastSeen(Producers, -1);
            JobPtr job;
            int rc = -1;
            while (qint64(cursor->next) < Total) {
                if (!woken.tryAcquire(1, 10000)) {
                    stalled = true;
                    progress.store(2 * Total); // the producers finish without it
                    return;
                }
                JobRingBuffer::rearm(cursor);
                while (ring.tryRead(cursor, job, rc)) {
                    ++out.received;
                    const qint64 i = job->lastExecMs;
                    if (rc < 0 || rc >= Producers || job->ecu != QByteArray("P") + QByteArray::number(rc) ||
                        job->errorText != QByteArray::number(rc * 1000003 + i)) {
                        ++out.torn;
                        continue;
                    }
                    if (i <= lastSeen[rc])
                        ++out.outOfOrder;
                    lastSeen[rc] = i;
                    progress.store(qint64(cursor->next), std::memory_order_release);
                }
            }
            out.lost = cursor->lost;
        });
        std::vector<std::thread> producers;
        for (int p = 0; p < Producers; ++p) {
            producers.emplace_back([&, p] {
                Backoff ahead;
                for (qint64 i = 0; i < PerProducer; ++i) {
                    while (qint64(ring.head()) - progress.load(std::memory_order_acquire) >
                           qint64(JobRingBuffer::SlotCount / 2))
                        ahead.wait();
                    ring.push(makeJob(p, i), p);
                }
            });
        }
        for (auto &t : producers)
            t.join();
        consumer.join();
        QVERIFY(!stalled);
        QCOMPARE(out.torn, 0);
        QCOMPARE(out.outOfOrder, 0);
        QCOMPARE(out.lost, quint64(0));
        QCOMPARE(out.received, Total);
    }

    // No back-pressure at all: every consumer is raced by the producers and some get lapped
    // while a producer rewrites the slot they read; with a tight byte budget producers also
    // release each other's older jobs while consumers copy them.
    void lappingUnderContention_data()
    {
        QTest::addColumn<qint64>("budget");
        QTest::newRow("slots only") << JobRingBuffer::DefaultByteBudget;
        QTest::newRow("tight byte budget") << 64 * JobRingBuffer::approxBytes(*makeJob(0, 0));
    }

    void lappingUnderContention()
    {
        QFETCH(qint64, budget);
        JobRingBuffer ring(budget);
        constexpr qint64 PerProducerFree = PerProducer / 2;
        constexpr qint64 FreeTotal = Producers * PerProducerFree;
        std::vector<JobRingCursor *> cursors;
        for (int c = 0; c < Consumers; ++c)
            cursors.push_back(ring.addReader());
        std::atomic<bool> go{false};
        Outcome outcomes[Consumers];
        std::vector<std::thread> threads;
        for (int c = 0; c < Consumers; ++c) {
            threads.emplace_back([&, c] {
                Backoff idle;
                while (!go.load())
                    idle.wait();
                std::vector<qint64> lastSeen(Producers, -1);
                JobPtr job;
                int rc = -1;
                while (qint64(cursors[c]->next) < FreeTotal) {
                    if (!ring.tryRead(cursors[c], job, rc)) {
                        idle.wait();
                        continue;
                    }
                    ++outcomes[c].received;
                    const qint64 i = job->lastExecMs;
                    if (rc < 0 || rc >= Producers || job->errorText != QByteArray::number(rc * 1000003 + i))
                        ++outcomes[c].torn;
                    else if (i <= lastSeen[rc])
                        ++outcomes[c].outOfOrder;
                    else
                        lastSeen[rc] = i;
                    if (c == Consumers - 1 && outcomes[c].received % 64 == 0)
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
                outcomes[c].lost = cursors[c]->lost;
            });
        }
        std::vector<std::thread> producers;
        for (int p = 0; p < Producers; ++p)
            producers.emplace_back([&, p] {
                for (Backoff starting; !go.load();)
                    starting.wait();
                for (qint64 i = 0; i < PerProducerFree; ++i)
                    ring.push(makeJob(p, i), p);
            });
        go = true;
        for (auto &t : producers)
            t.join();
        for (auto &t : threads)
            t.join();
        for (int c = 0; c < Consumers; ++c) {
            qInfo("consumer %d: received %lld, lost %llu", c, outcomes[c].received,
                  static_cast<unsigned long long>(outcomes[c].lost));
            const QByteArray who = "consumer " + QByteArray::number(c);
            QVERIFY2(outcomes[c].torn == 0, who);
            QVERIFY2(outcomes[c].outOfOrder == 0, who);
            QVERIFY2(outcomes[c].received + qint64(outcomes[c].lost) == FreeTotal, who);
        }
        // Slow producers may add their jobs after the others released theirs: one job each over at most.
        QVERIFY(ring.retainedBytes() <= budget + Producers * JobRingBuffer::approxBytes(*makeJob(0, 0)));
    }
};

QTEST_GUILESS_MAIN(TestJobRingStress)
#include "tst_jobringstress.moc"
