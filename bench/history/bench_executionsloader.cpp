// Replaying recorded jobs through the loaders, with a consumer that frees each chunk and
// resumes at once (on this thread's event loop).
// BM_DayDatabaseReplay/<results>: executions of one job written by the recorder's JobDatabase
// (1 M with 10 real results, 200 k with 50; KORVU_BENCH_EXECUTIONS sets the count), from
// requestQuery to queryFinished: executions/s and the growth of the peak resident memory.
// BM_CsvReplay: the generated 500 MB log through CsvJobExecutionsLoader: rows/s, MB/s, memory.
#include "../jobs/qtbenchmain.h"
#include "generatedlog.h"
#include "history/csvjobexecutionsloader.h"
#include "history/jobexecutionsloader.h"
#include "recording/jobdatabase.h"

#include <QEventLoop>
#include <QMap>

#include <sys/resource.h>

namespace {

using namespace BenchLog;

struct DayDatabase
{
    QTemporaryDir dir;
    QString path;
    qint64 jobId = -1;
    int executions = 0;

    explicit DayDatabase(int results)
    {
        const QByteArray env = qgetenv("KORVU_BENCH_EXECUTIONS");
        executions = !env.isEmpty() ? env.toInt() : results <= 10 ? 1000000 : 200000;
        path = dir.filePath(QStringLiteral("2026_01_10.db"));
        CJob job("D_MOTOR", "STATUS_MESSWERTE");
        for (int r = 0; r < results; ++r) {
            CJobResult res;
            res.name = "STAT_RESULT_" + QByteArray::number(r) + "_WERT";
            res.unit = "rpm";
            res.format = FormatReal;
            job.addResult(res);
        }
        JobDatabase db(QStringLiteral("bench-writer"));
        if (!db.open(path, JobDatabase::Role::Writer))
            return;
        const qint64 start = QDateTime(QDate(2026, 1, 10), QTime(6, 0)).toMSecsSinceEpoch();
        jobId = db.insertJob(job, start);
        db.insertDefinitions(jobId, job);
        QVariantList ids, nums, times, vals;
        db.beginTransaction();
        for (int i = 0; i < executions; ++i) {
            for (int r = 0; r < results; ++r)
                job.results[r].realValue =
                    (r % 4 == 0) ? double((i + r) % 7000) : std::sin(i * 0.001 + r) * 1000.0;
            ids.append(jobId);
            nums.append(i);
            times.append(start + qint64(i) * 10);
            vals.append(QString::fromUtf8(JobDatabase::encodeValues(job)));
            if (ids.size() == 20000 || i + 1 == executions) {
                db.insertExecutions(ids, nums, times, vals);
                ids.clear();
                nums.clear();
                times.clear();
                vals.clear();
            }
        }
        db.commit();
        db.closeJob(jobId, start + qint64(executions) * 10);
    }
};

DayDatabase &dayDatabase(int results)
{
    static QMap<int, DayDatabase *> made;
    if (!made.contains(results))
        made.insert(results, new DayDatabase(results));
    return *made.value(results);
}

// CPU seconds of all threads of the process.
double processCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs one query to its end; the number of jobs received, or -1 on an error.
int replay(ExecutionsLoader &loader, const std::function<void()> &request, qint64 *results)
{
    QEventLoop loop;
    int received = 0;
    bool failed = false;
    QObject context;
    QObject::connect(&loader, &ExecutionsLoader::queryStarted, &context,
                     [&](int, const CJob &) { loader.resume(); });
    QObject::connect(&loader, &ExecutionsLoader::chunkReady, &context, [&](QList<CJob> *chunk, int, int) {
        received += int(chunk->size());
        *results += chunk->isEmpty() ? 0 : chunk->size() * chunk->first().results.size();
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
