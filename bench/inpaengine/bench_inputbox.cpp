// The longest stretch the GUI thread is held while an INPA script's input box opens and closes,
// for titles, labels and items of 6 KiB and 1 MiB (the box is asked from an engine thread, shown
// on the GUI thread and confirmed at once).
// BM_InputBox/<kind>/<KiB>: kind 0 text box, 1 choice box, 2 two-field box.
// Counters: stall_ms, the longest single event-loop step (or the box's build) from the request to
// the answer; load1, the 1-minute load average at the end.
#include "../jobs/qtbenchmain.h"
#include "inpaengine/widgets/dialoginputboxes.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

double loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toDouble() : -1.0;
}

void BM_InputBox(benchmark::State &state)
{
    const int kind = int(state.range(0));
    const QString huge(int(state.range(1)) * 1024, QLatin1Char('T'));
    Inpa::DialogInputBoxes boxes;
    qint64 worstNs = 0;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::unique_ptr<QThread> engine(QThread::create([&] {
            if (kind == 0)
                (void)boxes.text(huge, huge, QString(), {});
            else if (kind == 1)
                (void)boxes.choice(huge, huge, {huge, huge}, 0, {});
            else
                (void)boxes.twoTexts(huge, huge, huge, huge, {});
            done = true;
        }));
        engine->start();
        // Each event-loop step is timed; the step that builds and shows the box is the one that stalls.
        while (!done) {
            QElapsedTimer step;
            step.start();
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            if (auto *box = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                box->accept();
            worstNs = std::max(worstNs, step.nsecsElapsed());
            QThread::usleep(200);
        }
        engine->wait();
    }
    state.counters["stall_ms"] = double(worstNs) / 1e6;
    state.counters["load1"] = loadAverage();
}
BENCHMARK(BM_InputBox)
    ->ArgsProduct({{0, 1, 2}, {6, 1024}})
    ->ArgNames({"kind", "KiB"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    return runQtBenchmarks<QApplication>(argc, argv);
}
