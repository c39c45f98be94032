// Frame rate and process CPU of the gauge and bar windows at 1280 x 760 while one job with 20 (or
// 30) real "...WERT" results arrives at 50 Hz (BM_Gauges20Polling: 100 Hz; BM_Gauges20Fast: 200 Hz;
// BM_Gauges20FewMove: 200 Hz with two of the twenty moving; BM_Gauges65Small: 65 at 480 x 300;
// BM_GaugesScroll: grids scrolled from top to end as their values move), and of the
// same windows while nothing changes.
// Each gauge figure is printed beside a reference taken in the same run: an empty window of the same size
// that clears on every refresh (its frame rate is what the machine allows now), with the load. Needs a
// display: run under xvfb-run -a -s "-screen 0 1280x800x24" with QT_QPA_PLATFORM=xcb;
// KORVU_GL_SAMPLES picks the sample count (0 and 4 are the figures of note).
#include "../benchlateness.h"
#include "../jobs/qtbenchmain.h"
#include "gpu/nanobargraphwindow.h"
#include "gpu/qnanogaugegrid.h"
#include "gpu/qnanomultigaugewindow.h"
#include "gpu/vectorwindow.h"

#include "../benchcpu.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QOpenGLFunctions>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

namespace {

// moving: how many of the results change with n (the others stay at their first value).
CJob jobWith(int results, qint64 n, int moving = -1)
{
    CJob job("BENCH", "STATUS");
    for (int i = 0; i < results; ++i) {
        CJobResult r;
        r.name = "STAT_VALUE" + QByteArray::number(i) + "_WERT";
        r.format = FormatReal;
        r.type = "real";
        const bool moves = moving < 0 || i < moving;
        r.realValue = 50 + 45 * std::sin((moves ? n : 0) * 0.05 + i);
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

QByteArray loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0) : QByteArray("?");
}

struct Figures
{
    double fps = 0, cores = 0, frameMs = 0, worstFrameMs = 0;
    double movesPerS = 0; // feed updates that moved needles, per second
};

// feeds: the feed's update count, when the window is fed.
Figures run(VectorWindow &window, FrameTimer &frames, double seconds, const qint64 *feeds = nullptr)
{
    frames.clear();
    const qint64 frames0 = window.framesSwapped();
    const qint64 feeds0 = feeds ? *feeds : 0;
    const double cpu0 = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    runEventLoop(int(seconds * 1000));
    const double elapsed = wall.nsecsElapsed() / 1e9;
    return Figures{(window.framesSwapped() - frames0) / elapsed, (processCpuSeconds() - cpu0) / elapsed,
                   frames.meanMs(), frames.worstNs / 1e6, feeds ? (*feeds - feeds0) / elapsed : 0};
}

// Clears and nothing else, on every refresh: the frame rate and cost the machine allows now.
class ClearWindow : public VectorWindow, protected QOpenGLFunctions
{
protected:
    void initializeGL() override
    {
        VectorWindow::initializeGL();
        initializeOpenGLFunctions();
    }
    void paintGL() override
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
};

// The reference of a figure: an empty window of the same size, embedded as the gauges are.
Figures emptyWindowFigures(QSize size, double seconds)
{
    QWidget host;
    auto *window = new ClearWindow;
    QWidget *container = QWidget::createWindowContainer(window, &host);
    host.resize(size);
    container->resize(size);
    host.show();
    (void)QTest::qWaitForWindowExposed(&host);
    FrameTimer frames;
    window->installEventFilter(&frames);
    window->setContinuousUpdates(true);
    runEventLoop(300);
    return run(*window, frames, seconds);
}

// Feeds the window every feedMs for the given seconds and reports frames per second, CPU cores and
// the frame's cost on the GUI thread, then the same of an empty window of its size.
// The window draws a frame when a needle moved (needles jump to their value, they are not
// animated), at most one per refresh: while needles move, the frames it can show are the fewer of
// the needle moves and the empty window's frames. "of possible" is its frame rate over that.
template <typename Feed>
void measure(benchmark::State &state, const char *what, VectorWindow &window, Feed feed, double seconds,
             int feedMs = 20, bool moving = true)
{
    qint64 n = 0;
    QTimer feeder;
    feeder.setTimerType(Qt::PreciseTimer);
    QObject::connect(&feeder, &QTimer::timeout, [&] { feed(n++); });
    feeder.start(feedMs);
    FrameTimer frames;
    window.installEventFilter(&frames);
    runEventLoop(500); // first frames and static pictures
    for (auto _ : state) {
        const Figures f = run(window, frames, seconds, moving ? &n : nullptr);
        const QByteArray load = loadAverage();
        state.counters["fps"] = f.fps;
        state.counters["cores"] = f.cores;
        state.counters["frameMs"] = f.frameMs;
        state.counters["frameWorstMs"] = f.worstFrameMs;
        feeder.stop();
        const Figures ref = emptyWindowFigures(window.size(), std::min(seconds, 5.0));
        state.counters["emptyFps"] = ref.fps;
        state.counters["emptyCores"] = ref.cores;
        state.counters["emptyFrameMs"] = ref.frameMs;
        const double possible = moving ? std::min(f.movesPerS, ref.fps) : 0;
        state.counters["needleMovesPerS"] = f.movesPerS;
        state.counters["fpsOfPossible"] = possible > 0 ? f.fps / possible : 0;
        std::printf("%s: %.1f fps at %.2f cores, frame %.2f ms (worst %.1f), load %s | empty window %dx%d: "
                    "%.1f fps at %.2f cores, frame %.2f ms, load %s\n",
                    what, f.fps, f.cores, f.frameMs, f.worstFrameMs, load.constData(), window.width(),
                    window.height(), ref.fps, ref.cores, ref.frameMs, loadAverage().constData());
        if (moving)
            std::printf("  while needles move: %.1f fps, needles moved %.1f times/s, %.1f frames possible "
                        "(the fewer of moves and empty-window frames): %.2f of possible\n",
                        f.fps, f.movesPerS, possible, possible > 0 ? f.fps / possible : 0);
        std::fflush(stdout);
    }
    state.counters["samples"] = VectorWindow::sampleCount();
    window.removeEventFilter(&frames);
}

void BM_Gauges20(benchmark::State &state)
{
    QNanoGaugeGrid grid;
    grid.resize(1280, 760);
    grid.show();
    (void)QTest::qWaitForWindowExposed(&grid);
    measure(
        state, "20 gauges, 50 Hz", *grid.gaugeWindow(),
        [&](qint64 n) { grid.handleJobResultMainThread(jobWith(20, n)); }, 10.0);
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
        state, "20 gauges, 200 Hz", *grid.gaugeWindow(),
        [&](qint64 n) { grid.handleJobResultMainThread(jobWith(20, n)); }, 10.0, 5);
}
BENCHMARK(BM_Gauges20Fast)->Iterations(1)->Unit(benchmark::kSecond);

// The same 20 gauges fed at 100 Hz, a polled job's pace: needles move more often than the screen
// refreshes.
void BM_Gauges20Polling(benchmark::State &state)
{
    QNanoGaugeGrid grid;
    grid.resize(1280, 760);
    grid.show();
    (void)QTest::qWaitForWindowExposed(&grid);
    measure(
        state, "20 gauges, 100 Hz", *grid.gaugeWindow(),
        [&](qint64 n) { grid.handleJobResultMainThread(jobWith(20, n)); }, 10.0, 10);
}
BENCHMARK(BM_Gauges20Polling)->Iterations(1)->Unit(benchmark::kSecond);

// Twenty gauges at 200 Hz of which two move: the others need no drawing.
void BM_Gauges20FewMove(benchmark::State &state)
{
    QNanoGaugeGrid grid;
    grid.resize(1280, 760);
    grid.show();
    (void)QTest::qWaitForWindowExposed(&grid);
    measure(
        state, "20 gauges, 2 moving, 200 Hz", *grid.gaugeWindow(),
        [&](qint64 n) { grid.handleJobResultMainThread(jobWith(20, n, 2)); }, 10.0, 5);
}
BENCHMARK(BM_Gauges20FewMove)->Iterations(1)->Unit(benchmark::kSecond);

// The demonstration's 65 gauges in a small window (480 x 300), every value moving at 200 Hz: a grid
// of small cells, written as text, scrolled to its middle where it scrolls.
template <typename Window> void scrollToMiddle(Window &w)
{
    if constexpr (requires(Window & x) { x.setScrollOffset(x.maximumScroll() / 2); })
        w.setScrollOffset(w.maximumScroll() / 2);
}

void BM_Gauges65Small(benchmark::State &state)
{
    QNanoGaugeGrid grid;
    grid.resize(480, 300);
    grid.show();
    (void)QTest::qWaitForWindowExposed(&grid);
    grid.handleJobResultMainThread(jobWith(65, 0));
    scrollToMiddle(*grid.gaugeWindow());
    measure(
        state, "65 small gauges, 200 Hz", *grid.gaugeWindow(),
        [&](qint64 n) { grid.handleJobResultMainThread(jobWith(65, n)); }, 10.0, 5);
}
BENCHMARK(BM_Gauges65Small)->Iterations(1)->Unit(benchmark::kSecond);

// A grid that scrolls, scrolled a row per refresh (16 ms) from its top to its end while its values
// move at 50 Hz: cells coming into view for the first time render their pictures. Reports the
// frames' cost on the GUI thread, mean and worst, and the pictures rendered on the way.
void BM_GaugesScroll(benchmark::State &state)
{
    const int count = int(state.range(0));
    QNanoGaugeGrid grid;
    grid.resize(int(state.range(1)), int(state.range(2)));
    grid.show();
    (void)QTest::qWaitForWindowExposed(&grid);
    QNanoMultiGaugeWindow &w = *grid.gaugeWindow();
    qint64 n = 0;
    grid.handleJobResultMainThread(jobWith(count, n));
    FrameTimer frames;
    w.installEventFilter(&frames);
    runEventLoop(500); // first frames and the pictures of the top rows
    for (auto _ : state) {
        frames.clear();
        const int renders0 = w.staticRenders();
        const double row = QNanoMultiGaugeWindow::gridFor(count, w.width(), w.height()).cell.height();
        QTimer feeder;
        feeder.setTimerType(Qt::PreciseTimer);
        QObject::connect(&feeder, &QTimer::timeout,
                         [&] { grid.handleJobResultMainThread(jobWith(count, ++n)); });
        feeder.start(20);
        QEventLoop loop;
        QTimer scroller;
        scroller.setTimerType(Qt::PreciseTimer);
        QObject::connect(&scroller, &QTimer::timeout, [&] {
            if (w.scrollOffset() >= w.maximumScroll() - 0.5)
                loop.quit();
            w.setScrollOffset(w.scrollOffset() + row);
        });
        scroller.start(16);
        QElapsedTimer wall;
        wall.start();
        loop.exec();
        runEventLoop(100); // the last rows' frames
        state.counters["frames"] = double(frames.count);
        state.counters["frameMs"] = frames.meanMs();
        state.counters["frameWorstMs"] = frames.worstNs / 1e6;
        state.counters["staticRenders"] = w.staticRenders() - renders0;
        std::printf(
            "%d gauges in %dx%d scrolled in %.2f s (max scroll %.0f px, rows of %.1f px): %lld frames, "
            "frame %.2f ms (worst %.1f), %d pictures rendered, load %s\n",
            count, w.width(), w.height(), wall.nsecsElapsed() / 1e9, w.maximumScroll(), row, frames.count,
            frames.meanMs(), frames.worstNs / 1e6, w.staticRenders() - renders0, loadAverage().constData());
        std::fflush(stdout);
    }
    w.removeEventFilter(&frames);
}
BENCHMARK(BM_GaugesScroll)
    ->Args({65, 480, 300})
    ->Args({74, 480, 300})
    ->Args({74, 768, 468})
    ->Args({74, 960, 588})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

void BM_Bars30(benchmark::State &state)
{
    NanoBarGraphWindow bars;
    bars.resize(1280, 760);
    bars.show();
    (void)QTest::qWaitForWindowExposed(&bars);
    measure(
        state, "30 bars, 50 Hz", bars, [&](qint64 n) { bars.processJob(jobWith(30, n)); }, 10.0);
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
        state, "20 gauges, none moving", *grid.gaugeWindow(),
        [&](qint64) { grid.handleJobResultMainThread(jobWith(20, 0)); }, 5.0, 20, false);
}
BENCHMARK(BM_Gauges20Static)->Iterations(1)->Unit(benchmark::kSecond);

void BM_BarsEmpty(benchmark::State &state)
{
    NanoBarGraphWindow bars;
    bars.resize(1280, 760);
    bars.show();
    (void)QTest::qWaitForWindowExposed(&bars);
    measure(
        state, "no bars", bars, [](qint64) {}, 5.0, 20, false);
}
BENCHMARK(BM_BarsEmpty)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    return runQtBenchmarks<QApplication>(argc, argv);
}
