// The 3D surface map fed 1000 samples/s through the finished-job ring for 10 s at grid
// resolutions 48 and 128: samples received and taken, surface updates per second, and how late
// a 10 ms timer of the GUI thread fires at worst, and what the graph's frames cost that thread
// (worst and mean frame, frame time per second). Printed beside two references of the same run and
// size: the same surface redrawn with no data change, and a window showing only the placeholder
// surface, with the load. Needs a display: run under xvfb-run -a -s "-screen 0 1280x800x24" with
// QT_QPA_PLATFORM=xcb.
#include "../benchlateness.h"
#include "../jobs/qtbenchmain.h"
#include "base/appsettings.h"
#include "gpu/map3dwindow.h"
#include "jobs/datareceiver.h"
#include "jobs/jobringbuffer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtDataVisualization/Q3DSurface>
#include <QtDataVisualization/QSurfaceDataProxy>

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>
#include <thread>

namespace {

CJob sampleJob(qint64 n)
{
    CJob job("BENCH", "STATUS_MAP");
    const char *names[] = {"STAT_DREHZAHL_WERT", "STAT_LAST_WERT", "STAT_WERT"};
    const double values[] = {800 + std::fmod(n * 37.0, 6000.0), std::fmod(n * 0.37, 100.0),
                             std::sin(n * 0.001) * 20};
    for (int i = 0; i < 3; ++i) {
        CJobResult r;
        r.name = names[i];
        r.format = FormatReal;
        r.type = "real";
        r.realValue = values[i];
        job.addResult(r);
    }
    return job;
}

QByteArray loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0) : QByteArray("?");
}

// Mean and worst cost of frames of the graph drawn one after another with nothing changed.
std::pair<double, double> redrawCost(Q3DSurface *graph, int frames)
{
    FrameTimer timer;
    graph->installEventFilter(&timer);
    for (int i = 0; i < frames; ++i) {
        const qint64 before = timer.count;
        graph->requestUpdate();
        QElapsedTimer wait;
        wait.start();
        while (timer.count == before && wait.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    graph->removeEventFilter(&timer);
    return {timer.meanMs(), timer.worstNs / 1e6};
}

void BM_Map3DLive(benchmark::State &state)
{
    QTemporaryDir dir;
    AppSettings::instance().setFileName(dir.filePath(QStringLiteral("korvu.ini")));
    AppSettings::instance().setValue("3dsurface", "gridResolution", int(state.range(0)));
    Map3DWindow window;
    window.resize(900, 650);
    window.startReceiver();
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    JobRingBuffer::instance().push(JobPtr::create(sampleJob(0)), 0);
    QTest::qWait(200); // combos filled from the first job

    FrameTimer frames;
    window.graph()->installEventFilter(&frames);
    qint64 rebuilds = 0;
    QObject::connect(window.proxy(), &QSurfaceDataProxy::arrayReset, [&] { ++rebuilds; });
    qint64 cellUpdates = 0;
    QObject::connect(window.proxy(), &QSurfaceDataProxy::itemChanged, [&] { ++cellUpdates; });
    for (auto _ : state) {
        const quint64 received0 = window.receiver()->receivedCount();
        const quint64 samples0 = window.sampleCount();
        rebuilds = 0;
        frames.clear();
        const int seconds = 10, rate = 1000;
        std::atomic<bool> done{false};
        std::thread producer([&] {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 1; i <= seconds * rate; ++i) {
                std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000LL / rate));
                JobRingBuffer::instance().push(JobPtr::create(sampleJob(i)), 0);
            }
            done = true;
        });
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0, worst = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            worst = std::max(worst, now - last - 10);
            last = now;
        });
        tick.start(10);
        while (!done)
            QTest::qWait(50);
        producer.join();
        QTest::qWait(300); // the last samples drain
        tick.stop();
        state.counters["received"] = double(window.receiver()->receivedCount() - received0);
        state.counters["samples"] = double(window.sampleCount() - samples0);
        state.counters["rebuilds/s"] = rebuilds / (clock.elapsed() / 1000.0);
        state.counters["cells/s"] = cellUpdates / (clock.elapsed() / 1000.0);
        state.counters["frames"] = double(frames.count);
        state.counters["frameMeanMs"] = frames.meanMs();
        state.counters["worstLateMs"] = double(worst);
        state.counters["frameWorstMs"] = frames.worstNs / 1e6;
        state.counters["frameMs/s"] = frames.totalNs / 1e6 / (clock.elapsed() / 1000.0);
        // The target: the GUI thread never more than 100 ms late at 1000 samples/s.
        state.counters["lateTargetMet"] = worst <= 100 ? 1 : 0;
        const QByteArray load = loadAverage();
        // References of the same size: this surface drawn again unchanged, and the placeholder alone.
        window.graph()->removeEventFilter(&frames);
        const auto [redrawMean, redrawWorst] = redrawCost(window.graph(), 20);
        Map3DWindow empty;
        empty.resize(window.size());
        empty.show();
        (void)QTest::qWaitForWindowExposed(&empty);
        QTest::qWait(200);
        const auto [emptyMean, emptyWorst] = redrawCost(empty.graph(), 20);
        state.counters["redrawMeanMs"] = redrawMean;
        state.counters["emptyMeanMs"] = emptyMean;
        std::printf(
            "resolution %d: GUI timer at most %lld ms late at %d samples/s (target <= 100 ms): %s; "
            "%lld frames, mean %.1f ms, worst %.1f ms; load %s | same surface redrawn unchanged: mean "
            "%.1f ms, worst %.1f ms; placeholder only: mean %.1f ms, worst %.1f ms; load %s\n",
            int(state.range(0)), qint64(worst), rate, worst <= 100 ? "met" : "NOT met", frames.count,
            frames.meanMs(), frames.worstNs / 1e6, load.constData(), redrawMean, redrawWorst, emptyMean,
            emptyWorst, loadAverage().constData());
        std::fflush(stdout);
    }
}
BENCHMARK(BM_Map3DLive)->Arg(48)->Arg(128)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    return runQtBenchmarks<QApplication>(argc, argv);
}
