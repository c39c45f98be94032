// The line-strip window at 1280 x 760 with 20 lines fed one hour at 500 Hz of sine plus noise (1.8 M
// points per line, replayed in chunks as the history windows do), 6 strips per page. Reports the
// points covered per second of frame time (visible points / (CPU time of the frame + glFinish)) for
// the whole hour and for the newest 30 s, with and without the column reduction, the intake rate and
// the memory per line (the blocks in memory and their GL buffers). The frame is the normal one (time axis,
// value scales, labels, scroll bar, "FOLLOW"-style status), without the debug text. Needs a display: run
// under xvfb-run -a -s "-screen 0 1280x800x24" with QT_QPA_PLATFORM=xcb; KORVU_GL_SAMPLES picks the sample
// count (4 and 0 are the figures of note).
#include "gpu/linestripwindow.h"
#include "gpu/vectorwindow.h"
#include "linebench.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>
#include <memory>

namespace {

using namespace linebench;

std::unique_ptr<LineStripWindow> g_window;
double g_intakeJobsPerSecond = 0;

LineStripWindow &window()
{
    if (g_window)
        return *g_window;
    g_window = std::make_unique<LineStripWindow>();
    LineStripWindow &w = *g_window;
    w.resize(1280, 760);
    g_intakeJobsPerSecond = feedHour(w);
    // Rows mode, 6 strips per page, glFinish timed after each frame (the debug text stays off).
    w.keyPressed(Qt::Key_F12);
    while (w.paging().linesPerPage > 6)
        w.keyPressed(Qt::Key_Down);
    w.setGpuTiming(true);
    w.show();
    (void)QTest::qWaitForWindowExposed(&w);
    w.setActive(true);
    w.setFollowing(false);
    return w;
}

// The frame time of each is its CPU time plus the glFinish time.
double meanFrameMs(LineStripWindow &w, int frames, int maxMs, double *linesMs = nullptr)
{
    double lines = 0;
    int n = 0;
    const double ms = linebench::meanFrameMs(w, frames, maxMs, [&](LineStripWindow &win) {
        lines += win.linesTimeMs();
        ++n;
        return win.cpuTimeMs() + win.gpuTimeMs();
    });
    if (linesMs)
        *linesMs = n > 0 ? lines / n : 0.0;
    return ms;
}

void measureView(benchmark::State &state, float start, float end)
{
    LineStripWindow &w = window();
    const bool reduction = state.range(0) != 0;
    for (const auto &line : w.lines())
        line->setReduction(reduction);
    w.setView(start, end);
    meanFrameMs(w, 3, 60000); // uploads and settling
    for (auto _ : state) {
        double linesMs = 0;
        const int frames = qEnvironmentVariableIntValue("BENCH_FRAMES");
        const double ms = meanFrameMs(w, frames > 0 ? frames : (reduction ? 30 : 3), 60000, &linesMs);
        qint64 visible = 0;
        qint64 drawn = 0;
        for (int i = 0; i < w.paging().visibleCount(); ++i) {
            Line &line = *w.lines().at(w.paging().firstLine() + i);
            visible += line.visibleRange().width();
            drawn += line.lastDrawnVertices();
        }
        state.SetIterationTime(ms / 1000.0);
        state.counters["frame_ms"] = ms;
        state.counters["visible_points"] = double(visible);
        state.counters["drawn_vertices"] = double(drawn);
        state.counters["Mpoints_per_s"] = ms > 0 ? visible / ms / 1000.0 : 0;
        state.counters["lines_ms"] = linesMs;
        state.counters["Mpoints_per_s_lines"] = linesMs > 0 ? visible / linesMs / 1000.0 : 0;
    }
    state.counters["samples"] = VectorWindow::sampleCount();
    state.counters["reduction"] = reduction;
}

void BM_WholeHour(benchmark::State &state)
{
    measureView(state, 0, Seconds);
}
BENCHMARK(BM_WholeHour)->Arg(1)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Follow30s(benchmark::State &state)
{
    measureView(state, Seconds - 30, Seconds);
}
BENCHMARK(BM_Follow30s)->Arg(1)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Memory(benchmark::State &state)
{
    LineStripWindow &w = window();
    for (auto _ : state) {
        const Line &line = *w.lines().at(0);
        state.counters["points_per_line"] = double(line.pointCount());
        // Both copies of the points: the blocks in memory and their GL buffers.
        state.counters["MB_per_line"] = (line.memoryBytes() + line.gpuMemoryBytes()) / 1e6;
        state.counters["MB_per_line_memory"] = line.memoryBytes() / 1e6;
        state.counters["MB_per_line_gl"] = line.gpuMemoryBytes() / 1e6;
        state.counters["cap_budget_MB"] = double(line.maxPoints()) * sizeof(LineVertex) / 1e6;
        state.counters["intake_jobs_per_s"] = g_intakeJobsPerSecond;
    }
}
BENCHMARK(BM_Memory)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    log4cplus::Logger::getRoot().addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_window.reset();
    return 0;
}
