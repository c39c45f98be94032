// Jobs per second through CRunner::runJob: EDIABAS jobs against the test double library
// (a job of 20 results of every format) and simulated jobs. The time column is the per-job
// overhead of the runner, the API layer and the publication into the ring.
#include "apidouble.h"
#include "base/appsettings.h"
#include "ediabas/ediabasapi.h"
#include "jobs/crunner.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

namespace {

void quietLogging()
{
    // Root logger at WARN with a null appender, so log output does not mix with the benchmark
    // table.
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.setLogLevel(log4cplus::WARN_LOG_LEVEL);
    root.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));
}

// Twenty results cycle through ten (format, value) pairs, with the suffix _WERT on even indices
// and _EINH on odd ones. For example, i = 13 gives STAT_VALUE13_EINH with format 3 and value
// "54321".
ApiDoubleJob twentyResults()
{
    ApiDoubleJob job;
    job.job = "STATUS_MESSWERTE";
    const std::pair<int, QByteArray> values[] = {
        {0, "-3"},         {1, "200"},  {2, "-1234"},  {3, "54321"},   {4, "-70000"},
        {5, "4000000000"}, {6, "OKAY"}, {7, "0AFF00"}, {8, "1.23456"}, {8, "812.5"}};
    for (int i = 0; i < 20; ++i) {
        const auto &[format, value] = values[i % 10];
        job.result("STAT_VALUE" + QByteArray::number(i) + (i % 2 ? "_EINH" : "_WERT"), format, value);
    }
    return job;
}

void BM_RunJobEdiabas(benchmark::State &state)
{
    // EdiabasApi is pointed at the test double and the script is set before the runner is built.
    EdiabasApi::setLibraryPath(ApiDouble::path());
    ApiDoubleScript script;
    script.jobs = {twentyResults()};
    ApiDouble::setScript(script);
    CRunner runner;
    CJob warmUp("DME", "STATUS_MESSWERTE");
    // The warm-up run checks the setup: a nonzero return or a count other than 20 results skips
    // the benchmark instead of timing a failing path.
    if (runner.runJob(warmUp) != 0 || warmUp.resultCount() != 20) {
        state.SkipWithError("the 20-result job did not run");
        return;
    }
    for (auto _ : state) {
        CJob job("DME", "STATUS_MESSWERTE");
        benchmark::DoNotOptimize(runner.runJob(job));
    }
    // kIsRate divides the iteration count by the elapsed time, giving jobs per second.
    state.counters["jobs_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RunJobEdiabas)->Unit(benchmark::kMicrosecond);

void BM_RunJobSimulated(benchmark::State &state, const char *ecu, const char *jobName)
{
    CRunner runner;
    runner.setSimulation(true);
    // Simulation with a pace of 0 ms; the ECU and job name choose which simulated results each
    // captured case produces.
    runner.setSimulationPaceMs(0);
    for (auto _ : state) {
        CJob job(ecu, jobName);
        benchmark::DoNotOptimize(runner.runJob(job));
    }
    state.counters["jobs_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_RunJobSimulated, STATUS_LMM_3_results, "ANY", "STATUS_LMM")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RunJobSimulated, BMS43DS0_83_results, "BMS43DS0", "STATUS_X")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RunJobSimulated, TEST_MANY_RESULTS_600, "ANY", "TEST_MANY_RESULTS")
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    quietLogging();
    QTemporaryDir dir;
    // Settings go to a file inside the temporary directory, which is removed when dir goes out of
    // scope at the end of main.
    AppSettings::instance().setFileName(dir.filePath(QStringLiteral("korvu.ini")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
