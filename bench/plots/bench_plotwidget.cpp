// Live plotting: points appended per second to plotted curves, each new point painted with the
// direct painter on a shown plot (offscreen platform), and the memory the curves keep per
// million points. Run with 1 and 8 curves.
#include "plots/customqwtcurve.h"
#include "plots/customqwtcurvedata.h"
#include "plots/plotwidget.h"
#include "plots/plotwidgetdata.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>
#include <cmath>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>
#include <malloc.h>

namespace {

void quietLogging()
{
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.setLogLevel(log4cplus::WARN_LOG_LEVEL);
    root.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));
}

// Bytes in use from the heap and from mmap'ed blocks (large point lists live there).
size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// One job with a real result per curve, the values on a bounded sine.
CJob jobFor(int curves, qint64 execMs, qint64 n)
{
    CJob job("BENCH", "STATUS");
    job.lastExecMs = execMs;
    for (int c = 0; c < curves; ++c) {
        CJobResult r;
        r.name = "STAT_CURVE" + QByteArray::number(c) + "_WERT";
        r.format = FormatReal;
        r.valueText = QString::number(std::sin(double(n) * 0.05 + c), 'f', 4);
        job.addResult(r);
    }
    return job;
}

void BM_AppendAndDraw(benchmark::State &state)
{
    const int curves = int(state.range(0));
    PlotWidget plot;
    plot.setAcceptAllResults(true);
    plot.resize(800, 300);
    plot.show();
    QElapsedTimer settle;
    settle.start();
    while (plot.isResizing() && settle.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    const qint64 start = plot.feeder()->startTime();
    qint64 n = 0;
    for (auto _ : state) {
        // One run every 5 ms: a 20 s page holds 4000 runs, then the page advances (full replot).
        const CJob job = jobFor(curves, start + 5 * n, n);
        ++n;
        for (const CJobResult &r : job.results)
            plot.onJobResultUpdated(r, job);
        for (int c = 0; c < plot.curveCount(); ++c)
            plot.drawNewPoints(plot.curveAt(c));
    }
    state.SetItemsProcessed(state.iterations() * curves);
    state.counters["points_per_s"] =
        benchmark::Counter(double(state.iterations() * curves), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AppendAndDraw)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

// Heap kept by the feeder's curves after one million points per curve (below the default cap).
void BM_MemoryPerMillionPoints(benchmark::State &state)
{
    const int curves = int(state.range(0));
    constexpr qint64 Points = 1000000;
    double bytesPerPoint = 0;
    for (auto _ : state) {
        malloc_trim(0);
        const size_t before = heapInUse();
        auto *data = new PlotWidgetData;
        data->setStartTime(0);
        CJob job = jobFor(curves, 0, 0);
        for (qint64 i = 1; i < Points; ++i) {
            job.lastExecMs = i;
            for (CJobResult &r : job.results)
                data->onJobResultUpdated(r, job);
        }
        const size_t after = heapInUse();
        bytesPerPoint = double(after - before) / double(Points * curves);
        data->deleteCurves();
        delete data;
    }
    state.counters["bytes_per_point"] = bytesPerPoint;
    state.counters["MB_per_million_points"] = bytesPerPoint * 1e6 / (1024.0 * 1024.0);
    state.counters["MB_total"] = bytesPerPoint * double(Points * curves) / (1024.0 * 1024.0);
}
BENCHMARK(BM_MemoryPerMillionPoints)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    quietLogging();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
