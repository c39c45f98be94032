// Replays through the Job History and the CSV Analysis windows, with the Qwt plots (gl:0) or the GL
// plots users get (gl:1; needs a display with OpenGL, e.g. QT_QPA_PLATFORM=xcb under Xvfb), on the
// GUI thread:
// BM_JobHistoryWindowReplay: the 1 M-execution day database (10 results; KORVU_BENCH_EXECUTIONS
//   sets the count) from the press of its card to the opened analysis.
// BM_CsvAnalysisWindowReplay: the generated 500 MB log (KORVU_BENCH_CSV_MB) from loadCsv to every
//   point shown (the load's end and the paints it asks for); its references in the same run:
//   BM_CsvLoaderAlone, the window's loader with a consumer that only resumes it, and
//   BM_CsvReferenceParse, a plain one-pass parse of the same log.
// Counters: the worst lateness of a 10 ms GUI-thread timer (from the window's first paint on, and
// for a second after the end), the peak growth of the resident memory, the 1-minute load average
// at the end, and (…Cancel) the time from Cancel to the end of the load.
// Paired run: --benchmark_filter='Csv.*gl:0|CsvLoader|CsvReference'
#include "../benchlateness.h"
#include "../jobs/qtbenchmain.h"
#include "daydatabase.h"
#include "generatedlog.h"
#include "history/csvjobexecutionsloader.h"
#include "gpu/glreplayplot.h"
#include "gpu/vectorwindow.h"
#include "replay/csvanalysiswindow.h"
#include "replay/jobhistorywindow.h"
#include "replay/replayprogress.h"
#include "replay/replaywindowhost.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

namespace {

using namespace BenchLog;

class Host : public ReplayWindowHost
{
public:
    Host()
    {
        area.resize(1400, 1000);
        area.show();
    }
    QMdiSubWindow *addSubWindow(QWidget *widget) override { return area.addSubWindow(widget); }
    QMdiArea area;
};

// Runs the event loop until done() or the limit.
bool runUntil(const std::function<bool()> &done, int limitMs = 600000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return done();
}

ReplayPlotFactory *factoryOf(const benchmark::State &state)
{
    return state.range(1) != 0 ? GpuReplayPlotFactory::instance() : nullptr;
}

// The application starts the GL renderer probe at its start, long before a replay.
void startRendererProbe(const benchmark::State &state)
{
    if (state.range(1) != 0)
        VectorWindow::startRendererProbe();
}

JobData jobOf(const DayDatabase &db)
{
    JobData d;
    d.id = int(db.jobId);
    d.dbFile = db.path;
    d.name = QStringLiteral("STATUS_MESSWERTE");
    return d;
}

void BM_JobHistoryWindowReplay(benchmark::State &state)
{
    startRendererProbe(state);
    DayDatabase &db = dayDatabase(10);
    const bool cancel = state.range(0) != 0;
    Host host;
    JobHistoryWindow window(&host, nullptr, db.dir.path(), factoryOf(state));
    qint64 lateness = 0, growthKb = 0, cancelMs = 0;
    for (auto _ : state) {
        bool opened = false, ended = false;
        QElapsedTimer sinceCancel;
        const QMetaObject::Connection a =
            QObject::connect(&window, &JobHistoryWindow::analysisOpened, [&](QWidget *) { opened = true; });
        const QMetaObject::Connection b =
            QObject::connect(&window, &JobHistoryWindow::statusChanged, [&](const QString &text) {
                ended = ended || text.startsWith(QLatin1String("Loading cancelled")) ||
                        text.startsWith(QLatin1String("Error"));
            });
        const qint64 before = statusKb("VmRSS:");
        resetPeak();
        LatenessProbe probe;
        window.openJob(jobOf(db));
        if (cancel) {
            runUntil([&] { return window.progress()->rows() >= 100000; });
            sinceCancel.start();
            window.progress()->cancelButton()->click();
        }
        runUntil([&] { return opened || ended; });
        if (opened) // its first paint of every point
            runUntil([] { return false; }, 1000);
        if (cancel)
            cancelMs = std::max(cancelMs, sinceCancel.elapsed());
        lateness = std::max(lateness, probe.worst());
        growthKb = std::max(growthKb, statusKb("VmHWM:") - before);
        QObject::disconnect(a);
        QObject::disconnect(b);
        if (!opened && !cancel) {
            state.SkipWithError("the analysis did not open");
            return;
        }
        for (QMdiSubWindow *sub : host.area.subWindowList())
            delete sub;
    }
    state.SetItemsProcessed(cancel ? 0 : state.iterations() * db.executions);
    state.counters["worst_lateness_ms"] = double(lateness);
    state.counters["peak_growth_MB"] = double(growthKb) / 1024;
    // The points' own size: a time and a value, 8 bytes each, per result of every execution.
    state.counters["points_MB"] = double(db.executions) * 10 * 16 / (1024 * 1024);
    if (cancel)
        state.counters["cancel_to_end_ms"] = double(cancelMs);
}
BENCHMARK(BM_JobHistoryWindowReplay)
    ->ArgNames({"cancel", "gl"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_CsvAnalysisWindowReplay(benchmark::State &state)
{
    startRendererProbe(state);
    GeneratedLog &log = generatedLog();
    const bool cancel = state.range(0) != 0;
    qint64 lateness = 0, growthKb = 0, cancelMs = 0;
    Host host;
    runUntil([] { return false; }, 200); // the host's first paint
    for (auto _ : state) {
        const qint64 before = statusKb("VmRSS:");
        resetPeak();
        QElapsedTimer clock;
        clock.start();
        auto *window = new CsvAnalysisWindow(&host, nullptr, factoryOf(state));
        QMdiSubWindow *sub = host.addSubWindow(window);
        sub->show();
        LatenessProbe probe;
        window->loadCsv(log.path);
        QElapsedTimer sinceCancel;
        if (cancel) {
            runUntil([&] { return window->progress()->rows() >= 100000; });
            sinceCancel.start();
            window->progress()->cancelButton()->click();
        }
        runUntil([&] { return window->progress()->isHidden() && window->progress()->rows() > 0; });
        // The paints the end asked for: every point shown.
        QApplication::processEvents();
        QApplication::processEvents();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        if (cancel)
            cancelMs = sinceCancel.elapsed();
        runUntil([] { return false; }, 1000); // anything the end left for later
        lateness = std::max(lateness, probe.worst());
        growthKb = std::max(growthKb, statusKb("VmHWM:") - before);
        const int rows = window->progress()->rows();
        delete sub;
        if (!cancel && rows != log.rows) {
            state.SkipWithError("not every row arrived");
            return;
        }
    }
    state.SetItemsProcessed(cancel ? 0 : state.iterations() * log.rows);
    state.SetBytesProcessed(cancel ? 0 : state.iterations() * log.bytes);
    state.counters["worst_lateness_ms"] = double(lateness);
    state.counters["peak_growth_MB"] = double(growthKb) / 1024;
    state.counters["points_MB"] = double(log.rows) * BenchLog::Columns * 16 / (1024 * 1024);
    state.counters["load1"] = loadAverage();
    if (cancel)
        state.counters["cancel_to_end_ms"] = double(cancelMs);
}
BENCHMARK(BM_CsvAnalysisWindowReplay)
    ->ArgNames({"cancel", "gl"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

// The Log Viewer's loader with a consumer that does nothing but resume it.
void BM_CsvLoaderAlone(benchmark::State &state)
{
    GeneratedLog &log = generatedLog();
    int rows = 0;
    for (auto _ : state) {
        CsvJobExecutionsLoader loader;
        bool ended = false;
        rows = 0;
        QObject::connect(&loader, &CsvJobExecutionsLoader::queryStarted, [&] { loader.resume(); });
        QObject::connect(&loader, &CsvJobExecutionsLoader::chunkReady, [&](ReplayChunk *chunk, int, int) {
            rows += int(chunk->size());
            delete chunk;
            loader.resume();
        });
        QObject::connect(&loader, &CsvJobExecutionsLoader::queryFinished, [&] { ended = true; });
        QObject::connect(&loader, &CsvJobExecutionsLoader::error, [&] { ended = true; });
        loader.requestQuery(log.path);
        runUntil([&] { return ended; });
    }
    if (rows != log.rows)
        state.SkipWithError("not every row arrived");
    state.SetItemsProcessed(state.iterations() * log.rows);
    state.SetBytesProcessed(state.iterations() * log.bytes);
    state.counters["load1"] = loadAverage();
}
BENCHMARK(BM_CsvLoaderAlone)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_CsvReferenceParse(benchmark::State &state)
{
    GeneratedLog &log = generatedLog();
    for (auto _ : state) {
        if (!referenceParse(log)) {
            state.SkipWithError("the reference read it wrong");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * log.bytes);
    state.counters["load1"] = loadAverage();
}
BENCHMARK(BM_CsvReferenceParse)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return runQtBenchmarks<QApplication>(argc, argv);
}
