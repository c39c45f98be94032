// Replaying recorded jobs through the loaders, with a consumer that frees each chunk and
// resumes at once (on this thread's event loop).
// BM_DayDatabaseReplay/<results>: executions of one job written by the recorder's JobDatabase
// (1 M with 10 real results, 200 k with 50; KORVU_BENCH_EXECUTIONS sets the count), from
// requestQuery to queryFinished: executions/s and the growth of the peak resident memory.
// BM_CsvReplay: the generated 500 MB log through CsvJobExecutionsLoader: rows/s, MB/s, memory.
// References on the same day database: BM_ReferenceSqliteCli/<results> (the sqlite3 program
// selecting the rows into /dev/null) and BM_ReferencePython/<results> (Python's sqlite3 fetching
// them), executions/s. Run them alternately with the replay:
// --benchmark_filter=DayDatabase\|Reference --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
// BM_LoaderVsSqliteCliRound/<results>: the loader and the sqlite3 program in each of 6 rounds, the
// first query of the process included, with their ratio per round and the worst one.
#include "../jobs/qtbenchmain.h"
#include "daydatabase.h"
#include "generatedlog.h"
#include "history/csvjobexecutionsloader.h"
#include "history/jobexecutionsloader.h"
#include "recording/jobdatabase.h"

#include "../benchcpu.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QMap>
#include <QProcess>

#include <algorithm>
#include <cstdio>


namespace {

using namespace BenchLog;

// Runs one query to its end; the number of jobs received, or -1 on an error.
int replay(ExecutionsLoader &loader, const std::function<void()> &request, qint64 *results)
{
    QEventLoop loop;
    int received = 0;
    bool failed = false;
    QObject context;
    QObject::connect(&loader, &ExecutionsLoader::queryStarted, &context,
                     [&](int, const CJob &) { loader.resume(); });
    QObject::connect(&loader, &ExecutionsLoader::chunkReady, &context, [&](ReplayChunk *chunk, int, int) {
        received += int(chunk->size());
        *results += chunk->isEmpty() ? 0 : chunk->size() * chunk->count(0);
        delete chunk;
        loader.resume();
    });
    QObject::connect(&loader, &ExecutionsLoader::queryFinished, &loop, &QEventLoop::quit);
    QObject::connect(&loader, &ExecutionsLoader::error, &loop, [&] {
        failed = true;
        loop.quit();
    });
    request();
    loop.exec();
    return failed ? -1 : received;
}

void BM_DayDatabaseReplay(benchmark::State &state)
{
    DayDatabase &db = dayDatabase(int(state.range(0)));
    if (db.jobId < 0) {
        state.SkipWithError("the database was not written");
        return;
    }
    JobExecutionsLoader loader;
    qint64 growthKb = 0;
    qint64 results = 0;
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state) {
        const qint64 before = statusKb("VmRSS:");
        resetPeak();
        const int n = replay(
            loader, [&] { loader.requestQuery(int(db.jobId), db.path); }, &results);
        if (n != db.executions) {
            state.SkipWithError("not every execution arrived");
            return;
        }
        growthKb = std::max(growthKb, statusKb("VmHWM:") - before);
    }
    state.SetItemsProcessed(state.iterations() * db.executions);
    // Both threads together: what an idle machine would need.
    state.counters["cpu_us_per_execution"] =
        (processCpuSeconds() - cpuBefore) * 1e6 / double(state.iterations() * db.executions);
    state.counters["executions"] = db.executions;
    state.counters["results_per_s"] = benchmark::Counter(double(results) / double(state.iterations()),
                                                         benchmark::Counter::kIsIterationInvariantRate);
    state.counters["file_MB"] = double(QFileInfo(db.path).size()) / (1 << 20);
    state.counters["peak_growth_MB"] = double(growthKb) / 1024;
}
BENCHMARK(BM_DayDatabaseReplay)
    ->Arg(10)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// Runs program with arguments to its end, its output dropped; false when it fails.
bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

const char *const referenceSelect = "SELECT jobNum, ts, vals FROM job_executions WHERE jobId = %1";

void BM_ReferenceSqliteCli(benchmark::State &state)
{
    DayDatabase &db = dayDatabase(int(state.range(0)));
    const QString sql = QString::fromLatin1(referenceSelect).arg(db.jobId);
    for (auto _ : state) {
        if (!runTool(QStringLiteral("sqlite3"), {db.path, sql})) {
            state.SkipWithError("sqlite3 did not run");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * db.executions);
}
BENCHMARK(BM_ReferenceSqliteCli)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ReferencePython(benchmark::State &state)
{
    DayDatabase &db = dayDatabase(int(state.range(0)));
    const QString script = QStringLiteral("import sqlite3,sys\n"
                                          "c = sqlite3.connect(sys.argv[1])\n"
                                          "n = sum(1 for _ in c.execute(sys.argv[2]))\n"
                                          "sys.exit(0 if n == int(sys.argv[3]) else 1)\n");
    const QString sql = QString::fromLatin1(referenceSelect).arg(db.jobId);
    for (auto _ : state) {
        if (!runTool(QStringLiteral("python3"), {QStringLiteral("-c"), script, db.path, sql,
                                                 QString::number(db.executions)})) {
            state.SkipWithError("python3 did not run or counted other rows");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * db.executions);
}
BENCHMARK(BM_ReferencePython)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Each round times the sqlite3 program and the loader on the same day database, in alternating
// order (the program first in round 1), and prints their ratio: what a loaded machine does to one it
// does to the other within the round. Every round counts, the first query of the process too.
void BM_LoaderVsSqliteCliRound(benchmark::State &state)
{
    DayDatabase &db = dayDatabase(int(state.range(0)));
    if (db.jobId < 0) {
        state.SkipWithError("the database was not written");
        return;
    }
    const QString sql = QString::fromLatin1(referenceSelect).arg(db.jobId);
    // The loader is made here, so its first query in the process is round 1: what a user's first
    // replay costs counts like any other.
    JobExecutionsLoader loader;
    int round = 0;
    double worst = 0;
    for (auto _ : state) {
        double cliSecs = 0, loaderSecs = 0;
        int received = 0;
        for (int step = 0; step < 2; ++step) {
            QElapsedTimer timer;
            timer.start();
            if ((round + step) % 2 == 0) {
                if (!runTool(QStringLiteral("sqlite3"), {db.path, sql})) {
                    state.SkipWithError("sqlite3 did not run");
                    return;
                }
                cliSecs = timer.nsecsElapsed() / 1e9;
            } else {
                qint64 results = 0;
                received = replay(
                    loader, [&] { loader.requestQuery(int(db.jobId), db.path); }, &results);
                loaderSecs = timer.nsecsElapsed() / 1e9;
            }
        }
        if (received != db.executions) {
            state.SkipWithError("not every execution arrived");
            return;
        }
        const double ratio = cliSecs / loaderSecs;
        worst = round == 0 ? ratio : std::min(worst, ratio);
        ++round;
        std::fprintf(stderr, "results %d round %d: loader %.0f k/s, sqlite3 %.0f k/s, ratio %.2f\n",
                     int(state.range(0)), round, db.executions / loaderSecs / 1000,
                     db.executions / cliSecs / 1000, ratio);
        state.SetIterationTime(cliSecs + loaderSecs);
    }
    state.counters["worst_loader_over_cli"] = worst;
    state.counters["executions"] = db.executions;
}
BENCHMARK(BM_LoaderVsSqliteCliRound)
    ->Arg(10)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6)
    ->UseManualTime();

void BM_CsvReplay(benchmark::State &state)
{
    GeneratedLog &log = generatedLog();
    CsvJobExecutionsLoader loader;
    qint64 growthKb = 0;
    qint64 results = 0;
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state) {
        const qint64 before = statusKb("VmRSS:");
        resetPeak();
        const int n = replay(
            loader, [&] { loader.requestQuery(log.path); }, &results);
        if (n != log.rows) {
            state.SkipWithError("not every row arrived");
            return;
        }
        growthKb = std::max(growthKb, statusKb("VmHWM:") - before);
    }
    state.SetBytesProcessed(state.iterations() * log.bytes);
    state.SetItemsProcessed(state.iterations() * log.rows);
    state.counters["cpu_us_per_row"] =
        (processCpuSeconds() - cpuBefore) * 1e6 / double(state.iterations() * log.rows);
    state.counters["rows"] = log.rows;
    state.counters["file_MB"] = double(log.bytes) / (1 << 20);
    state.counters["peak_growth_MB"] = double(growthKb) / 1024;
}
BENCHMARK(BM_CsvReplay)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace

KORVU_QT_BENCHMARK_MAIN()
