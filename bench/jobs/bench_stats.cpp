// Cost of one statistics sample: StatMetric::record and PerfTimer::record, with and without a
// subscribed statistics view. allocs_per_op counts heap allocations made by the measured call.
#include "base/perftimer.h"
#include "base/statsregistry.h"
#include "qtbenchmain.h"

#include <log4cplus/logger.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace {
// Counts calls of the replaced operator new below from every thread, so allocations made on other
// threads during a measurement count too.
std::atomic<long long> allocations{0};
}

// A zero-byte request gets one byte so it still returns a distinct pointer; failure throws as the
// standard form does.
void *operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

// Memory now comes from malloc, so both delete forms must hand it back to free.
void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

// Holds a statistics subscription for the benchmark's whole scope when the argument is 1.
class Subscription
{
public:
    explicit Subscription(bool on) : m_on(on)
    {
        if (m_on)
            korvu::StatsRegistry::instance().subscribe();
    }
    ~Subscription()
    {
        if (m_on)
            korvu::StatsRegistry::instance().unsubscribe();
    }

private:
    bool m_on;
};

void reportAllocations(benchmark::State &state, long long before)
{
    state.counters["allocs_per_op"] =
        double(allocations.load(std::memory_order_relaxed) - before) / double(state.iterations());
}

void BM_MetricRecord(benchmark::State &state)
{
    korvu::TimingMetric metric(QStringLiteral("Bench::metric"));
    Subscription subscription(state.range(0) != 0);
    qint64 x = 1000;
    // Read after setup, so constructing the metric and subscribing are not counted.
    const long long before = allocations.load();
    for (auto _ : state) {
        metric.record(x++);
        benchmark::ClobberMemory();
    }
    reportAllocations(state, before);
}

void BM_PerfTimerRecord(benchmark::State &state)
{
    log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("perf")).setLogLevel(log4cplus::WARN_LOG_LEVEL);
    PerfTimer timer(QStringLiteral("Bench::perfTimer"), 2000);
    Subscription subscription(state.range(0) != 0);
    qint64 x = 1000;
    const long long before = allocations.load();
    for (auto _ : state) {
        timer.record(x++);
        benchmark::ClobberMemory();
    }
    reportAllocations(state, before);
}

void BM_PerfTimerScope(benchmark::State &state)
{
    log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("perf")).setLogLevel(log4cplus::WARN_LOG_LEVEL);
    PerfTimer timer(QStringLiteral("Bench::scope"), 2000);
    Subscription subscription(state.range(0) != 0);
    const long long before = allocations.load();
    for (auto _ : state) {
        // Each iteration constructs and destroys a scope on the timer, so the cost of both is
        // measured.
        PerfTimer::Scope scope(&timer);
        benchmark::ClobberMemory();
    }
    reportAllocations(state, before);
}

// One snapshot of every probe, as the statistics window computes it on a pool thread.
void BM_RegistrySnapshots(benchmark::State &state)
{
    std::vector<std::unique_ptr<korvu::TimingMetric>> probes;
    const qint64 now = 1'000'000'000;
    for (int i = 0; i < state.range(0); ++i) {
        probes.push_back(std::make_unique<korvu::TimingMetric>(QStringLiteral("Bench::probe%1").arg(i)));
        // 600 samples per probe, 100 apart, from now - 60000 to now - 100.
        for (int s = 0; s < 600; ++s)
            probes.back()->recordAt(1000.0 + s, now - 60000 + s * 100);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(korvu::StatsRegistry::instance().snapshots(now));
}

BENCHMARK(BM_RegistrySnapshots)
    ->Name("Stats/StatsRegistry::snapshots")
    ->ArgName("probes")
    ->Arg(50)
    ->Unit(benchmark::kMicrosecond);
// Arg 0 runs unsubscribed, 1 subscribed.
BENCHMARK(BM_MetricRecord)->Name("Stats/StatMetric::record")->ArgName("subscribed")->Arg(0)->Arg(1);
BENCHMARK(BM_PerfTimerRecord)->Name("Stats/PerfTimer::record")->ArgName("subscribed")->Arg(0)->Arg(1);
BENCHMARK(BM_PerfTimerScope)->Name("Stats/PerfTimer::Scope")->ArgName("subscribed")->Arg(0)->Arg(1);

} // namespace

// Uses the Qt main, which sets root logging to WARN before the runs.
KORVU_QT_BENCHMARK_MAIN()
