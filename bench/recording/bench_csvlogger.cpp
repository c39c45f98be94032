// Rows per second the CSV data logger writes (fill with last value on), with 2 and with 200 columns.
#include "jobs/cjobresultpair.h"
#include "recording/datalogger.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

namespace {

// Columns are split into jobs of at most this many results; each job fills its own set of columns.
constexpr int ResultsPerJob = 20;
constexpr int Variants = 64; // different value texts per job, so cells change from row to row

// Builds every job and the column filter up front, starts logging into a temporary folder, then
// hands one job per iteration to handleData. The log file's size after stopping gives bytes per
// row.
void rowsPerSecond(benchmark::State &state)
{
    const int columns = int(state.range(0));
    // Rounds up, so 200 columns make 10 jobs and 2 columns make 1 job.
    const int jobCount = (columns + ResultsPerJob - 1) / ResultsPerJob;
    const qint64 start = QDateTime::currentMSecsSinceEpoch();

    QList<CJobResultPair> filter;
    QList<QList<CJob>> jobs(jobCount);
    for (int j = 0; j < jobCount; ++j) {
        // The last job takes what is left: with 2 columns, min(20, 2 - 0) gives 2 results.
        const int results = std::min(ResultsPerJob, columns - j * ResultsPerJob);
        for (int v = 0; v < Variants; ++v) {
            CJob job("D_MOTOR", "STATUS_" + QByteArray::number(j));
            job.lastExecMs = start + 3600000; // after the log's start
            for (int r = 0; r < results; ++r) {
                CJobResult res;
                res.name = "RESULT_" + QByteArray::number(r);
                res.format = FormatReal;
                res.valueText = QString::number(1000.0 + v * 12.345 + r * 0.5, 'f', 3);
                job.addResult(res);
                // The filter is filled from the first variant only, so each column enters it once
                // rather than 64 times.
                if (v == 0) {
                    CJobResultPair pair(job, res.name);
                    pair.resultDisplayName = res.name;
                    pair.result = res;
                    filter.append(pair);
                }
            }
            jobs[j].append(job);
        }
    }

    QTemporaryDir dir;
    DataLogger logger;
    logger.setLogFolder(dir.path());
    logger.setSeparator(QLatin1Char(';'));
    logger.setDecimalChar(QLatin1Char('.'));
    logger.setFillAllColumns(true);
    logger.setFilters(filter);
    logger.startLogging();

    qint64 n = 0;
    for (auto _ : state) {
        // Jobs are cycled first, then variants. With 10 jobs, n = 23 picks job 3 in variant 2, and
        // the sequence repeats after 640 iterations.
        const CJob &job = jobs[n % jobCount][(n / jobCount) % Variants];
        logger.handleData(job);
        ++n;
    }
    const QString file = logger.fileName();
    logger.stopLogging();
    const qint64 bytes = QFileInfo(file).size();
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(bytes);
    state.counters["rows"] = double(state.iterations());
    // The max keeps the division defined when no iteration ran.
    state.counters["bytes_per_row"] = double(bytes) / double(std::max<qint64>(1, state.iterations()));
}

} // namespace

BENCHMARK(rowsPerSecond)->Arg(2)->Arg(200)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
int main(int argc, char **argv)
{
    log4cplus::Logger::getRoot().addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
