// Frame rate and process CPU of the gauge and bar windows at 1280 x 760 while one job with 20 (or
// 30) real "...WERT" results arrives at 50 Hz (BM_Gauges20Fast: 200 Hz), and of the same windows
// while nothing changes. Needs a display: run under xvfb-run with
// QT_QPA_PLATFORM=xcb; KORVU_GL_SAMPLES picks the sample count (0 and 4 are the figures of note).
#include "../jobs/qtbenchmain.h"
#include "gpu/nanobargraphwindow.h"
#include "gpu/qnanogaugegrid.h"
#include "gpu/qnanomultigaugewindow.h"
#include "gpu/vectorwindow.h"

#include "../benchcpu.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <cmath>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

namespace {

CJob jobWith(int results, qint64 n)
{
    CJob job("BENCH", "STATUS");
    for (int i = 0; i < results; ++i) {
        CJobResult r;
        r.name = "STAT_VALUE" + QByteArray::number(i) + "_WERT";
        r.format = FormatReal;
        r.type = "real";
        r.realValue = 50 + 45 * std::sin(n * 0.05 + i);
        r.unit = i % 2 ? "rpm" : "°C";
        job.addResult(r);
    }
    return job;
}

// Runs the event loop for ms: QTest::qWait sleeps up to 10 ms between passes, which would hold
// back every frame the window asks for.
void runEventLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Feeds the window at 50 Hz for the given seconds and reports frames per second and CPU cores.
template <typename Feed>
void measure(benchmark::State &state, VectorWindow &window, Feed feed, double seconds, int feedMs = 20)
{
    qint64 n = 0;
    QTimer feeder;
    QObject::connect(&feeder, &QTimer::timeout, [&] { feed(n++); });
    feeder.start(feedMs);
    runEventLoop(500); // first frames and static pictures
    for (auto _ : state) {
        const qint64 frames0 = window.framesSwapped();
        const double cpu0 = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        runEventLoop(int(seconds * 1000));
        const double elapsed = wall.nsecsElapsed() / 1e9;
        state.counters["fps"] = (window.framesSwapped() - frames0) / elapsed;
        state.counters["cores"] = (processCpuSeconds() - cpu0) / elapsed;
    }
    state.counters["samples"] = VectorWindow::sampleCount();
    feeder.stop();
}

void BM_Gauges20(benchmark::State &state)
{
    QNanoGaugeGrid grid;
    grid.resize(1280, 760);
    grid.show();
    (void)QTest::qWaitForWindowExposed(&grid);
    measure(
        state, *grid.gaugeWindow(), [&](qint64 n) { grid.handleJobResultMainThread(jobWith(20, n)); }, 10.0);
}
BENCHMARK(BM_Gauges20)->Iterations(1)->Unit(benchmark::kSecond);

// The same 20 gauges fed at 200 Hz: every frame has a new value, so the figure is what the window
// can draw (paced to the screen's 60 Hz), not the feed's rate.
void BM_Gauges20Fast(benchmark::State &state)
{
    QNanoGaugeGrid grid;
    grid.resize(1280, 760);
    grid.show();
    (void)QTest::qWaitForWindowExposed(&grid);
    measure(
        state, *grid.gaugeWindow(), [&](qint64 n) { grid.handleJobResultMainThread(jobWith(20, n)); }, 10.0, 5);
}
BENCHMARK(BM_Gauges20Fast)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Bars30(benchmark::State &state)
{
    NanoBarGraphWindow bars;
    bars.resize(1280, 760);
    bars.show();
    (void)QTest::qWaitForWindowExposed(&bars);
    measure(
        state, bars, [&](qint64 n) { bars.processJob(jobWith(30, n)); }, 10.0);
}
BENCHMARK(BM_Bars30)->Iterations(1)->Unit(benchmark::kSecond);

// Nothing changes: 20 gauges whose values stay put, and an empty bar window.
void BM_Gauges20Static(benchmark::State &state)
{
    QNanoGaugeGrid grid;
    grid.resize(1280, 760);
    grid.show();
    (void)QTest::qWaitForWindowExposed(&grid);
    measure(
        state, *grid.gaugeWindow(), [&](qint64) { grid.handleJobResultMainThread(jobWith(20, 0)); }, 5.0);
}
BENCHMARK(BM_Gauges20Static)->Iterations(1)->Unit(benchmark::kSecond);

void BM_BarsEmpty(benchmark::State &state)
{
    NanoBarGraphWindow bars;
    bars.resize(1280, 760);
    bars.show();
    (void)QTest::qWaitForWindowExposed(&bars);
    measure(
        state, bars, [](qint64) {}, 5.0);
}
BENCHMARK(BM_BarsEmpty)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    return runQtBenchmarks<QApplication>(argc, argv);
}
