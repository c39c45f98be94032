// What a plot window keeps of a long polling session: a job of 200 real results run 100 times a
// second for 4 hours (1.44 M runs), fed to the window directly (not in real time) as the receiver
// hands runs over, none or five of the results plotted.
// Figures: what the window adds to the resident set after the runs (kept history, plotted curves
// and the curves' block cache, table) and its heap in use (2 MiB curve blocks count twice there:
// their alignment is reserved, not touched), the history's bytes per kept point and the minutes
// of runs it keeps, and the append cost per run on the GUI thread. The window refreshes at 10 Hz (runs are
// only appended; nothing is drawn). KORVU_BENCH_RUNS sets another number of runs.
#include "base/appsettings.h"
#include "plots/plothistory.h"
#include "plots/plotwidget.h"
#include "plots/plotwidgetcontainer.h"
#include "plots/plotwindow.h"
#include "plots/resulttablemodel.h"
#include "plots/resulttableview.h"

#include "../benchmemory.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>
#include <malloc.h>
#include <vector>

namespace {

constexpr int Results = 200;
constexpr qint64 PeriodMs = 10;
constexpr qint64 DefaultRuns = 1440000;

double mib(double bytes)
{
    return bytes / (1024.0 * 1024.0);
}

// Bytes in use from the heap and from mmap'ed blocks.
double heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks) + double(info.hblkhd);
}

double loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toDouble() : -1.0;
}

CJob pollJob()
{
    CJob job("D_MOTOR", "STATUS_MEMBENCH");
    job.title = "D_MOTOR STATUS_MEMBENCH";
    for (int i = 0; i < Results; ++i) {
        CJobResult r;
        r.name = "STAT_WERT_" + QByteArray::number(i);
        r.type = "real";
        r.format = FormatReal;
        r.valueText = QStringLiteral("0");
        job.addResult(r);
    }
    return job;
}

// A cycle of runs whose values move as live values do; each run reuses one of them.
std::vector<CJob> runCycle(const CJob &job)
{
    std::vector<CJob> cycle;
    for (int n = 0; n < 64; ++n) {
        CJob out = job;
        for (qsizetype i = 0; i < out.results.size(); ++i) {
            CJobResult &r = out.results[i];
            r.realValue = std::sin(double(n) * 0.1 + double(i)) * 100.0;
            r.valueText = QString::number(r.realValue, 'f', 3);
        }
        cycle.push_back(out);
    }
    return cycle;
}

void BM_PlotWindowLongSession(benchmark::State &state)
{
    const int plotted = int(state.range(0));
    const qint64 runs = qEnvironmentVariableIsSet("KORVU_BENCH_RUNS")
                            ? qEnvironmentVariable("KORVU_BENCH_RUNS").toLongLong()
                            : DefaultRuns;
    const CJob job = pollJob();
    const std::vector<CJob> cycle = runCycle(job);
    for (auto _ : state) {
        malloc_trim(0);
        const double heapBefore = heapInUse();
        const double rssBefore = rssMb();
        auto window = std::make_unique<PlotWindow>(job);
        window->onNewJobMainThread(job);
        ResultTableModel *model =
            window->findChild<ResultTableView *>(QStringLiteral("tableView"))->resultModel();
        const qint64 origin = QDateTime::currentMSecsSinceEpoch();
        QElapsedTimer clock;
        clock.start();
        qint64 appendNs = 0;
        for (qint64 k = 0; k < runs; ++k) {
            CJob run = cycle[size_t(k % qint64(cycle.size()))];
            run.lastExecMs = origin + PeriodMs * k;
            const JobPtr shared = JobPtr::create(std::move(run));
            const qint64 before = clock.nsecsElapsed();
            window->handleJobResultMainThread(shared);
            appendNs += clock.nsecsElapsed() - before;
            if (k == 0) {
                for (int row = 0; row < plotted; ++row)
                    model->setData(model->index(row * (Results / std::max(plotted, 1)), 0), Qt::Checked,
                                   Qt::CheckStateRole);
            }
        }
        const PlotHistory &history = window->history();
        const double heap = heapInUse() - heapBefore;
        const double rss = rssMb() - rssBefore;
        const double perPoint =
            history.points() > 0 ? double(history.bytes()) / double(history.points()) : 0.0;
        const double appendUs = double(appendNs) / 1000.0 / double(runs);
        state.counters["window_rss_MiB"] = rss;
        state.counters["window_heap_MiB"] = mib(heap);
        state.counters["history_MiB"] = mib(double(history.bytes()));
        state.counters["bytes_per_kept_point"] = perPoint;
        state.counters["kept_minutes"] = double(history.runs()) * double(PeriodMs) / 60000.0;
        state.counters["append_us_per_run"] = appendUs;
        state.counters["load1"] = loadAverage();
        std::fprintf(
            stderr,
            "plotted %d: %lld runs of %d results; window %.1f MiB resident (%.1f MiB of heap in use); "
            "history %.1f MiB, %.2f bytes per kept point, %lld runs kept (%.1f min), %lld dropped; "
            "append %.2f us per run\n",
            plotted, qlonglong(runs), Results, rss, mib(heap), mib(double(history.bytes())), perPoint,
            qlonglong(history.runs()), double(history.runs()) * double(PeriodMs) / 60000.0,
            qlonglong(history.droppedRuns()), appendUs);
        if (rss > 256.0)
            state.SkipWithError("the window holds more than 256 MiB");
    }
}
BENCHMARK(BM_PlotWindowLongSession)
    ->ArgNames({"plotted"})
    ->Arg(0)
    ->Arg(5)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.setLogLevel(log4cplus::WARN_LOG_LEVEL);
    root.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));
    // Settings of its own: the window stores its refresh rate.
    QTemporaryDir settings;
    AppSettings::instance().setFileName(settings.filePath(QStringLiteral("korvu.ini")));
    AppSettings::instance().setValue(QStringLiteral("graph"), QStringLiteral("FPS"), 10);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const auto printLoad = [](const char *when) {
        QFile f(QStringLiteral("/proc/loadavg"));
        const QByteArray load = f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray("?");
        std::fprintf(stderr, "load average %s: %s\n", when, load.constData());
    };
    printLoad("before");
    benchmark::RunSpecifiedBenchmarks();
    printLoad("after");
    benchmark::Shutdown();
    return 0;
}
