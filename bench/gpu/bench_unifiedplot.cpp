// The unified line plot at 1280 x 760 with 20 lines fed one hour at 500 Hz of sine plus noise (1.8 M
// points per line, replayed in chunks as the history windows do), all lines on one axis. Reports the
// frame time (CPU time of the frame + glFinish) and the points covered per second of frame time for the
// whole hour and the newest 30 s, with and without the column reduction. The statistics text is on
// (it is what turns on the glFinish timing). Needs a display: run under xvfb-run -a -s "-screen 0
// 1280x800x24" with QT_QPA_PLATFORM=xcb; KORVU_GL_SAMPLES picks the sample count.
#include "gpu/line.h"
#include "gpu/unifiedlineplot.h"
#include "gpu/vectorwindow.h"
#include "linebench.h"

#include <QApplication>
#include <QKeyEvent>

#include <benchmark/benchmark.h>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>
#include <memory>

namespace {

using namespace linebench;

std::unique_ptr<UnifiedLinePlot> g_plot;
double g_intakeJobsPerSecond = 0;

UnifiedLinePlot &plot()
{
    if (g_plot)
        return *g_plot;
    g_plot = std::make_unique<UnifiedLinePlot>();
    UnifiedLinePlot &w = *g_plot;
    w.resize(1280, 760);
    g_intakeJobsPerSecond = feedHour(w);
    QKeyEvent statistics(QEvent::KeyPress, Qt::Key_D, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &statistics);
    w.show();
    (void)QTest::qWaitForWindowExposed(&w);
    w.setActive(true);
    return w;
}

void measureView(benchmark::State &state, float start, float end)
{
    UnifiedLinePlot &w = plot();
    const bool reduction = state.range(0) != 0;
    for (const auto &info : w.lines())
        info.line->setReduction(reduction);
    w.setView(start, end);
    const auto frameMs = [](UnifiedLinePlot &p) { return p.cpuTimeMs() + p.gpuTimeMs(); };
    meanFrameMs(w, 3, 60000, frameMs); // uploads and settling
    for (auto _ : state) {
        const int frames = qEnvironmentVariableIntValue("BENCH_FRAMES");
        const double ms = meanFrameMs(w, frames > 0 ? frames : (reduction ? 30 : 3), 60000, frameMs);
        qint64 visible = 0;
        qint64 drawn = 0;
        for (const auto &info : w.lines()) {
            visible += info.line->visibleRange().width();
            drawn += info.line->lastDrawnVertices();
        }
        state.SetIterationTime(ms / 1000.0);
        state.counters["frame_ms"] = ms;
        state.counters["visible_points"] = double(visible);
        state.counters["drawn_vertices"] = double(drawn);
        state.counters["Mpoints_per_s"] = ms > 0 ? visible / ms / 1000.0 : 0;
    }
    state.counters["samples"] = VectorWindow::sampleCount();
    state.counters["reduction"] = reduction;
    state.counters["intake_jobs_per_s"] = g_intakeJobsPerSecond;
}

void BM_UnifiedWholeHour(benchmark::State &state)
{
    measureView(state, 0, Seconds);
}
BENCHMARK(BM_UnifiedWholeHour)->Arg(1)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_UnifiedFollow30s(benchmark::State &state)
{
    measureView(state, Seconds - 30, Seconds);
}
BENCHMARK(BM_UnifiedFollow30s)->Arg(1)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    log4cplus::Logger::getRoot().addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_plot.reset();
    return 0;
}
