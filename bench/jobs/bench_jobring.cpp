// Finished-job ring against a plain mutex-protected ring of the same shape: P producers publish,
// 4 consumers drain through their own cursors (sleeping 100 us when they find nothing, as a drain
// timer would). Time is the wall time until every producer has published; publishes_per_s and
// ns_per_publish derive from it. lost_per_consumer shows publishes a consumer was lapped on.
#include "jobs/jobringbuffer.h"

#include <benchmark/benchmark.h>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Each consumer drains through its own cursor; lost_per_consumer divides by iterations times this
// count.
constexpr int Consumers = 4;
// Split evenly: 200,000, 50,000 and 25,000 publishes per producer for 1, 4 and 8 producers.
constexpr qint64 PublishesPerRound = 200000;

// The baseline: the same 8192 slots and cursors, every push and read under one mutex.
class MutexRing
{
public:
    // next counts the publishes this reader has passed and indexes slot next & SlotMask; lost adds
    // up those skipped after being lapped.
    struct Cursor
    {
        quint64 next = 0;
        quint64 lost = 0;
    };

    MutexRing() : m_slots(JobRingBuffer::SlotCount) {}

    // A reader starts at the current head, so it sees only later publishes; the deque keeps
    // earlier cursor pointers valid as more are added.
    Cursor *addReader()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_readers.push_back({m_head, 0});
        return &m_readers.back();
    }

    // The job is swapped into the slot, leaving the overwritten entry in the parameter; the first
    // push fills slot 0 and sets head to 1.
    void push(JobPtr job, int result)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Slot &slot = m_slots[m_head & JobRingBuffer::SlotMask];
        slot.job.swap(job);
        slot.result = result;
        slot.sequence = ++m_head;
        // the previous entry is released after the lock, as in the ring
        job.reset();
    }

    // False once the cursor has caught up. Lapped by more than the slot count, it moves to the
    // oldest entry held: with 8192 slots, head 10,000 and next 1,000 it jumps to 1,808 and adds
    // 808 to lost.
    bool tryRead(Cursor *cursor, JobPtr &job, int &result)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (cursor->next >= m_head)
            return false;
        if (m_head - cursor->next > JobRingBuffer::SlotCount) {
            const quint64 oldest = m_head - JobRingBuffer::SlotCount;
            cursor->lost += oldest - cursor->next;
            cursor->next = oldest;
        }
        const Slot &slot = m_slots[cursor->next & JobRingBuffer::SlotMask];
        job = slot.job;
        result = slot.result;
        ++cursor->next;
        return true;
    }

    quint64 head()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_head;
    }

private:
    struct Slot
    {
        JobPtr job;
        int result = 0;
        quint64 sequence = 0;
    };
    std::mutex m_mutex;
    quint64 m_head = 0;
    std::vector<Slot> m_slots;
    std::deque<Cursor> m_readers;
};

// LockFree and Locked give BM_Publish one shape: a ring with addReader, push and tryRead, and a
// Cursor with next and lost.
struct LockFree
{
    JobRingBuffer ring;
    using Cursor = JobRingCursor;
};

struct Locked
{
    MutexRing ring;
    using Cursor = MutexRing::Cursor;
};

// One job object per producer and publish slot, made before timing starts.
std::vector<std::vector<JobPtr>> makeJobs(int producers, qint64 perProducer)
{
    // At most 4096 jobs per producer, reused in turn when publishing, so no job is created while
    // timed.
    std::vector<std::vector<JobPtr>> jobs(producers);
    for (int p = 0; p < producers; ++p)
        for (qint64 i = 0; i < std::min<qint64>(perProducer, 4096); ++i) {
            auto job = QSharedPointer<CJob>::create(QByteArray("DME"), QByteArray("STATUS_MESSWERTE"));
            job->lastExecMs = i;
            jobs[p].push_back(job);
        }
    return jobs;
}

template <typename Impl> void BM_Publish(benchmark::State &state)
{
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::OFF_LOG_LEVEL);
    const int producers = int(state.range(0));
    // Whole publishes per producer; total is the count the consumers wait for.
    const qint64 perProducer = PublishesPerRound / producers;
    const qint64 total = perProducer * producers;
    const auto jobs = makeJobs(producers, perProducer);
    double lostTotal = 0;
    double seconds = 0;

    for (auto _ : state) {
        // A fresh ring each iteration starts at head 0, so cursors added before the threads start
        // see every publish.
        Impl impl;
        std::vector<typename Impl::Cursor *> cursors;
        for (int c = 0; c < Consumers; ++c)
            cursors.push_back(impl.ring.addReader());
        std::atomic<bool> go{false};
        std::atomic<int> producersLeft{producers};

        std::vector<std::thread> threads;
        for (int c = 0; c < Consumers; ++c)
            threads.emplace_back([&, c] {
                typename Impl::Cursor *cursor = cursors[c];
                JobPtr job;
                int rc = 0;
                while (!go.load(std::memory_order_acquire))
                    std::this_thread::yield();
                // A lapped cursor jumps forward rather than stalling, so every consumer still
                // reaches total and ends.
                while (qint64(cursor->next) < total) {
                    if (!impl.ring.tryRead(cursor, job, rc))
                        std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
            });
        std::vector<std::thread> publishers;
        for (int p = 0; p < producers; ++p)
            publishers.emplace_back([&, p] {
                const std::vector<JobPtr> &own = jobs[p];
                while (!go.load(std::memory_order_acquire))
                    std::this_thread::yield();
                for (qint64 i = 0; i < perProducer; ++i)
                    impl.ring.push(own[size_t(i) % own.size()], int(i & 3));
                producersLeft.fetch_sub(1, std::memory_order_release);
            });

        // All threads spin on go, so the clock starts just before they are released together.
        const auto start = std::chrono::steady_clock::now();
        go.store(true, std::memory_order_release);
        for (auto &t : publishers)
            t.join();
        // Read once the producers finish and before the consumers are joined, so draining the rest
        // is not timed.
        const auto published = std::chrono::steady_clock::now();
        for (auto &t : threads)
            t.join();
        const double elapsed = std::chrono::duration<double>(published - start).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        for (auto *cursor : cursors)
            lostTotal += double(cursor->lost);
    }
    state.SetItemsProcessed(state.iterations() * total);
    state.counters["publishes_per_s"] =
        benchmark::Counter(double(state.iterations() * total), benchmark::Counter::kIsRate);
    // With one iteration, 0.02 s for 200,000 publishes gives 100 ns each.
    state.counters["ns_per_publish"] = seconds * 1e9 / double(state.iterations() * total);
    // Lost counts of all cursors, averaged per consumer and iteration.
    state.counters["lost_per_consumer"] = lostTotal / double(state.iterations() * Consumers);
}

// Registers one implementation with 1, 4 and 8 producers, timed by the SetIterationTime values.
#define KORVU_RING_BENCH(Impl, name)                                                                         \
    BENCHMARK_TEMPLATE(BM_Publish, Impl)                                                                     \
        ->Name(name)                                                                                         \
        ->ArgName("producers")                                                                               \
        ->Arg(1)                                                                                             \
        ->Arg(4)                                                                                             \
        ->Arg(8)                                                                                             \
        ->UseManualTime()                                                                                    \
        ->Unit(benchmark::kMillisecond)

KORVU_RING_BENCH(LockFree, "Ring/lockfree");
KORVU_RING_BENCH(Locked, "Ring/mutex");

} // namespace

// Plain main with no Qt application object; each run switches logging off itself.
BENCHMARK_MAIN();
