// The GL replay docks as the Log Viewer and the Job History show them: a line-strip window and a
// unified plot made by GpuReplayPlotFactory, shown side by side, fed a recording of 20 results per
// execution in chunks on the GUI thread as fast as they take them (an event-loop turn after each
// chunk, as a loader waits for its consumer), with their repaints while rows stream in and the
// whole range at the end. The reference in the same run: the same chunks into the same plots
// never shown (intake alone, no frame).
// BM_GlReplayDocks/compact:0 — chunks of 500 whole jobs, as the CSV log loader hands them;
// compact:1 — compact chunks of 5000 executions, as the executions loader hands them.
// Counters: values/s of the shown docks and of the reference and their ratio, the worst lateness
// of a 10 ms GUI-thread timer while the shown docks take the rows (and in the reference), and the
// 1-minute load average before and after. KORVU_BENCH_ROWS sets the executions (600000 by default:
// the rows of a 100 MB log of the CSV benchmark; 3200000 for 500 MB).
// Needs a display: xvfb-run -a -s "-screen 0 1600x1000x24" with QT_QPA_PLATFORM=xcb.
#include "../benchlateness.h"
#include "../jobs/qtbenchmain.h"
#include "gpu/glreplayplot.h"
#include "gpu/vectorwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QTest>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

constexpr int Results = 20;
constexpr qint64 Origin = 1700000000000;

qint64 rowCount()
{
    const QByteArray env = qgetenv("KORVU_BENCH_ROWS");
    return env.isEmpty() ? 600000 : std::max<qint64>(env.toLongLong(), 1000);
}

double loadAverage()
{
    double load = -1;
    return getloadavg(&load, 1) == 1 ? load : -1;
}

// Execution i: 10 ms apart, each result a slow sine with some noise.
double valueOf(qint64 i, int k)
{
    const double t = double(i) / 100.0;
    return 50 + 40 * std::sin(t * 0.05 + k) + 5 * std::sin(t * 7.3 + 2 * k);
}

CJob layoutJob()
{
    CJob job("D_MOTOR", "STATUS_MESSWERTE");
    for (int k = 0; k < Results; ++k) {
        CJobResult r;
        r.name = "STAT_RESULT_" + QByteArray::number(k) + "_WERT";
        r.format = FormatReal;
        r.type = CJobResult::typeForFormat(FormatReal);
        job.addResult(r);
    }
    return job;
}

struct Docks
{
    QWidget frame;
    std::unique_ptr<ReplayPlot> strip;
    std::unique_ptr<ReplayPlot> unified;

    explicit Docks(bool shown)
    {
        ReplayPlotFactory *factory = GpuReplayPlotFactory::instance();
        strip.reset(factory->create(ReplayPlot::Kind::LineStrip, &frame));
        unified.reset(factory->create(ReplayPlot::Kind::Unified, &frame));
        auto *layout = new QHBoxLayout(&frame);
        layout->addWidget(strip->widget());
        layout->addWidget(unified->widget());
        frame.resize(1600, 900);
        if (shown) {
            frame.show();
            (void)QTest::qWaitForWindowExposed(&frame);
        }
    }
    void each(const std::function<void(ReplayPlot &)> &f)
    {
        f(*strip);
        f(*unified);
    }
};

struct Run
{
    double seconds = 0;
    qint64 lateness = 0;
};

// Every row through both plots, an event-loop turn after each chunk; then the settled view drawn.
Run feed(Docks &docks, bool compact, qint64 rows)
{
    const CJob layout = layoutJob();
    docks.each([&](ReplayPlot &p) {
        p.setActive(false);
        p.setStartTime(Origin);
        p.onNewJob(layout);
    });
    auto replayLayout = std::make_shared<ReplayLayout>();
    replayLayout->job = CJob("D_MOTOR", "STATUS_MESSWERTE");
    replayLayout->results = layout.results;
    QList<CJob> jobs(500, layout); // reused: the plots copy the values
    const qint64 chunkRows = compact ? 5000 : jobs.size();
    LatenessProbe probe;
    QElapsedTimer clock;
    clock.start();
    for (qint64 first = 0; first < rows; first += chunkRows) {
        const qint64 n = std::min(chunkRows, rows - first);
        if (compact) {
            ReplayChunk chunk(replayLayout, n);
            for (qint64 i = first; i < first + n; ++i) {
                double *v = chunk.appendRow(Origin + i * 10, Results);
                for (int k = 0; k < Results; ++k)
                    v[k] = valueOf(i, k);
            }
            docks.each([&](ReplayPlot &p) { p.handleReplayChunk(chunk); });
        } else {
            jobs.resize(n);
            for (qint64 i = first; i < first + n; ++i) {
                CJob &job = jobs[i - first];
                job.lastExecMs = Origin + i * 10;
                for (int k = 0; k < Results; ++k)
                    job.results[k].realValue = valueOf(i, k);
            }
            const ReplayChunk chunk(jobs);
            docks.each([&](ReplayPlot &p) { p.handleReplayChunk(chunk); });
        }
        QCoreApplication::processEvents();
    }
    docks.each([](ReplayPlot &p) { p.finish(); });
    // The settled view's frame.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return {double(clock.nsecsElapsed()) / 1e9, probe.worst()};
}

void BM_GlReplayDocks(benchmark::State &state)
{
    VectorWindow::startRendererProbe();
    const bool compact = state.range(0) != 0;
    const qint64 rows = rowCount();
    const double loadBefore = loadAverage();
    Run shown, reference;
    for (auto _ : state) {
        {
            Docks hidden(false);
            reference = feed(hidden, compact, rows);
        }
        {
            Docks docks(true);
            shown = feed(docks, compact, rows);
        }
        state.SetIterationTime(shown.seconds);
    }
    const double values = double(rows) * Results;
    state.counters["docks_values_per_s"] = values / shown.seconds;
    state.counters["ref_values_per_s"] = values / reference.seconds;
    state.counters["docks_vs_ref"] = reference.seconds / shown.seconds;
    state.counters["worst_lateness_ms"] = double(shown.lateness);
    state.counters["ref_worst_lateness_ms"] = double(reference.lateness);
    state.counters["load_before"] = loadBefore;
    state.counters["load_after"] = loadAverage();
}
BENCHMARK(BM_GlReplayDocks)
    ->ArgNames({"compact"})
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    return runQtBenchmarks<QApplication>(argc, argv);
}
