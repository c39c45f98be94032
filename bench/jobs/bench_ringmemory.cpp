// Memory the finished-job ring keeps alive: 20,000 publishes of the 607-result simulated job
// (TEST_MANY_RESULTS), one reader that keeps up and one that is registered but paused until the
// end. Prints the process's resident size every 1000 publishes; counters give the peak and final
// RSS, what the ring retains and what each reader lost.
#include "jobs/ediabasjobsimulation.h"
#include "jobs/jobringbuffer.h"
#include "qtbenchmain.h"

#include "../benchmemory.h"

#include <QFile>

#include <atomic>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

constexpr qint64 Publishes = 20000;
constexpr qint64 CurveStep = 1000;


void BM_RingMemory(benchmark::State &state)
{
    for (auto _ : state) {
        JobRingBuffer ring;
        EdiabasJobSimulation simulator;
        JobRingCursor *paused = ring.addReader();
        JobRingCursor *keepsUp = ring.addReader();
        std::atomic<bool> done{false};
        std::atomic<qint64> read{0};
        std::thread reader([&] {
            JobPtr job;
            int rc = 0;
            qint64 results = 0;
            while (!done.load() || keepsUp->next < ring.head()) {
                if (ring.tryRead(keepsUp, job, rc)) {
                    results += job->resultCount();
                    read.store(qint64(keepsUp->next), std::memory_order_release);
                } else {
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
            }
            benchmark::DoNotOptimize(results);
        });

        std::printf("publishes  rss_mb  retained_mb\n");
        double peak = rssMb();
        std::printf("%9d  %6.1f  %11.1f\n", 0, peak, 0.0);
        for (qint64 n = 1; n <= Publishes; ++n) {
            CJob job("D73N57C0", "TEST_MANY_RESULTS");
            simulator.getJob(job);
            ring.push(JobPtr(new CJob(job)), 0);
            // The attached reader is a drain timer that keeps up: stay within 100 publishes of it.
            while (n - read.load(std::memory_order_acquire) > 100)
                std::this_thread::yield();
            if (n % CurveStep == 0) {
                const double rss = rssMb();
                peak = std::max(peak, rss);
                std::printf("%9lld  %6.1f  %11.1f\n", static_cast<long long>(n), rss,
                            double(ring.retainedBytes()) / (1024.0 * 1024.0));
                std::fflush(stdout);
            }
        }
        done = true;
        reader.join();

        JobPtr job;
        int rc = 0;
        qint64 pausedRead = 0;
        while (ring.tryRead(paused, job, rc))
            ++pausedRead;
        state.counters["results_per_job"] = double(job ? job->resultCount() : 0);
        state.counters["job_kb"] = double(job ? JobRingBuffer::approxBytes(*job) : 0) / 1024.0;
        state.counters["peak_rss_mb"] = peak;
        state.counters["final_rss_mb"] = rssMb();
        state.counters["retained_mb"] = double(ring.retainedBytes()) / (1024.0 * 1024.0);
        state.counters["lost_keeping_up"] = double(keepsUp->lost);
        state.counters["paused_read"] = double(pausedRead);
        state.counters["paused_lost"] = double(paused->lost);
    }
}

BENCHMARK(BM_RingMemory)
    ->Name("JobRing/memory607Results")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

} // namespace

KORVU_QT_BENCHMARK_MAIN()
