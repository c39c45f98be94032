// Rows per second of the Data Logger's result table: setJobs plus applyPreset for 10 jobs of 600
// results each, with a preset naming every result (all match) or one result per job.
#include "../jobs/qtbenchmain.h"
#include "recording/dataloggerset.h"
#include "recording/dataloggerutils.h"
#include "recordingui/loggingresulttableview.h"

#include <QApplication>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

namespace {

// Jobs times ResultsPerJob gives 6000 rows per table fill, which is the figure the rate counter
// below counts for each iteration.
constexpr int Jobs = 10;
constexpr int ResultsPerJob = 600;

// Each job gets results named STAT_RESULT_<r>_WERT with the real value r * 0.5 and the same number
// as text; for example, r = 3 gives 1.5 and "1.5".
QList<CJob> manyResultJobs()
{
    QList<CJob> jobs;
    for (int j = 0; j < Jobs; ++j) {
        CJob job("D_MOTOR", "TEST_MANY_RESULTS_" + QByteArray::number(j));
        for (int r = 0; r < ResultsPerJob; ++r) {
            CJobResult result;
            result.name = "STAT_RESULT_" + QByteArray::number(r) + "_WERT";
            result.format = FormatReal;
            result.realValue = r * 0.5;
            result.valueText = QString::number(result.realValue);
            job.addResult(result);
        }
        jobs.append(job);
    }
    return jobs;
}

void setJobsAndPreset(benchmark::State &state)
{
    const bool everyResult = state.range(0) != 0;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("datalogger.json"));
    const QList<CJob> jobs = manyResultJobs();
    QVariantList entries;
    for (const CJob &job : jobs) {
        // The step is 1 when every result is named, and ResultsPerJob otherwise, so in that case
        // only r = 0 runs: 10 preset entries instead of 6000.
        for (int r = 0; r < ResultsPerJob; r += everyResult ? 1 : ResultsPerJob)
            entries.append(
                DataLoggerSet::entry(job.ecuText(), job.key(), QString::fromUtf8(job.results.at(r).name)));
    }
    if (!DataLoggerUtils::savePreset(QStringLiteral("P"), entries, file)) {
        state.SkipWithError("preset not written");
        return;
    }
    LoggingResultTableView view;
    view.resize(800, 600);
    view.setPresetFile(file);
    const int part = int(state.range(1)); // 0 both, 1 setJobs only, 2 applyPreset only
    // Filled once before the loop so that part 2, which only applies the preset, has rows to work
    // on.
    view.setJobs(jobs);
    for (auto _ : state) {
        if (part != 2)
            view.setJobs(jobs);
        if (part != 1)
            view.applyPreset(QStringLiteral("P"));
        benchmark::DoNotOptimize(view.model()->rowCount());
    }
    // kIsRate divides by the elapsed time; 6000 rows are counted per iteration for every part,
    // including part 2, which does not refill the table.
    state.counters["rows_per_s"] = benchmark::Counter(
        double(Jobs * ResultsPerJob) * double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(setJobsAndPreset)
    ->Name("LoggingResultTable/setJobs+applyPreset")
    ->ArgNames({"presetNamesEveryResult", "part"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return runQtBenchmarks<QApplication>(argc, argv);
}
