// Reading a CSV data log back: a generated log of 20 columns, ";" and clock times of the day
// (500 MB; KORVU_BENCH_CSV_MB sets another size), warm in the page cache.
// BM_LoadToLastRow: from PlayBack::load to the values of the last row, with the growth of the
// peak resident memory. BM_RowsIntoJobs: rows per second turned into CJob rows.
// BM_ReferenceParse is the reference for BM_LoadToLastRow: the file mapped and each row's clock
// time and numbers read with memchr and from_chars in one pass.
// Run them alternately: --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include "../jobs/qtbenchmain.h"
#include "generatedlog.h"
#include "history/playback.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace BenchLog;

void BM_LoadToLastRow(benchmark::State &state)
{
    GeneratedLog &log = generatedLog();
    qint64 growthKb = 0;
    for (auto _ : state) {
        const qint64 before = statusKb("VmRSS:");
        resetPeak();
        PlayBack playback;
        if (!playback.load(log.path) || playback.rowCount() != log.rows) {
            state.SkipWithError("the log did not load");
            return;
        }
        CsvRowValues values;
        for (int r = 0; r < log.rows; ++r) {
            if (!playback.currentValues(&values)) {
                state.SkipWithError(qPrintable(playback.rowProblem()));
                return;
            }
            playback.execOp(PlayBack::StepForward, 0);
        }
        if (values.values.back() != log.lastValue)
            state.SkipWithError("the last row reads wrong");
        growthKb = std::max(growthKb, statusKb("VmHWM:") - before);
    }
    state.SetBytesProcessed(state.iterations() * log.bytes);
    state.counters["rows"] = log.rows;
    state.counters["file_MB"] = double(log.bytes) / (1 << 20);
    state.counters["peak_growth_MB"] = double(growthKb) / 1024;
    state.counters["rows_per_s"] =
        benchmark::Counter(double(log.rows), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LoadToLastRow)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ReferenceParse(benchmark::State &state)
{
    GeneratedLog &log = generatedLog();
    for (auto _ : state) {
        if (!referenceParse(log)) {
            state.SkipWithError("the reference read it wrong");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * log.bytes);
    state.counters["rows_per_s"] =
        benchmark::Counter(double(log.rows), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReferenceParse)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RowsIntoJobs(benchmark::State &state)
{
    GeneratedLog &log = generatedLog();
    PlayBack playback;
    if (!playback.load(log.path)) {
        state.SkipWithError("the log did not load");
        return;
    }
    const int rows = std::min(log.rows, 200000);
    qint64 results = 0;
    for (auto _ : state) {
        playback.seek(0);
        for (int r = 0; r < rows; ++r) {
            const QList<CJob> jobs = playback.current();
            results += jobs.size() * ResultsPerJob;
            benchmark::DoNotOptimize(jobs);
            playback.execOp(PlayBack::StepForward, 0);
        }
    }
    state.SetItemsProcessed(state.iterations() * rows);
    state.counters["results_per_row"] = double(results) / double(state.iterations() * rows);
}
BENCHMARK(BM_RowsIntoJobs)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

KORVU_QT_BENCHMARK_MAIN()
