// Frames drawn by windows that repaint and by the same windows when nothing of them shows. A window
// that only clears, repainting continuously, reports its frame rate (the screen's 60 Hz is the mark).
// A line-strip window in follow mode draws when points arrive: fed a job of 4 results at 0, 20 and
// 200 Hz it reports frames per second (none, the feed's rate, the screen's rate) and process CPU;
// fed at 20 Hz it reports the frames it swaps while another window covers it, while minimised and
// while it sits in an MDI sub-window covered by another sub-window (0 is the mark). Six
// "LineStrip + Unified" sub-windows stacked in an MDI area report the frames of the five covered ones
// and the process CPU, and the same with the whole area under another window. Needs a display: run
// under xvfb-run -a -s "-screen 0 1280x800x24" with QT_QPA_PLATFORM=xcb.
#include "../jobs/qtbenchmain.h"
#include "gpu/linestripwindow.h"
#include "gpu/unifiedlineplot.h"
#include "gpu/vectorwindow.h"

#include "../benchcpu.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QOpenGLFunctions>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>
#include <cmath>
#include <functional>

namespace {

CJob jobAt(qint64 n)
{
    CJob job("BENCH", "STATUS");
    job.lastExecMs = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < 4; ++i) {
        CJobResult r;
        r.name = "STAT_V" + QByteArray::number(i) + "_WERT";
        r.format = FormatReal;
        r.realValue = 50 + 40 * std::sin(n * 0.05 + i);
        job.addResult(r);
    }
    return job;
}

// Lays the plot out for the job's results and follows the clock from now.
template <typename Plot> void prepare(Plot &plot)
{
    plot.setStartTime(QDateTime::currentMSecsSinceEpoch());
    plot.onNewJobMainThread(jobAt(0));
    plot.setActive(true);
}

struct Feed
{
    QTimer timer;
    qint64 n = 0;
    explicit Feed(std::function<void(const CJob &)> deliver, int hz = 20)
    {
        QObject::connect(&timer, &QTimer::timeout, [this, deliver] { deliver(jobAt(++n)); });
        timer.setTimerType(Qt::PreciseTimer);
        if (hz > 0)
            timer.start(1000 / hz);
    }
};

// Frames per second of the given windows (summed) and process cores over the given time.
void measure(benchmark::State &state, const QList<VectorWindow *> &windows, int ms, const char *framesName)
{
    const auto frames = [&windows] {
        qint64 sum = 0;
        for (const VectorWindow *w : windows)
            sum += w->framesSwapped();
        return sum;
    };
    for (auto _ : state) {
        const qint64 frames0 = frames();
        const double cpu0 = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        QTest::qWait(ms);
        const double elapsed = wall.nsecsElapsed() / 1e9;
        const qint64 drawn = frames() - frames0;
        state.counters[framesName] = framesName == std::string("fps") ? drawn / elapsed : double(drawn);
        state.counters["cores"] = (processCpuSeconds() - cpu0) / elapsed;
    }
}

// Clears and nothing else: the frame rate is the pacing's own.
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
        glClearColor(0.1f, 0.1f, 0.1f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
};

void BM_RepaintingIdleWindow(benchmark::State &state)
{
    ClearWindow window;
    window.resize(900, 600);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    window.setContinuousUpdates(true);
    QTest::qWait(500);
    measure(state, {&window}, 5000, "fps");
    state.counters["refresh_hz"] = window.frameRateLimit();
}
BENCHMARK(BM_RepaintingIdleWindow)->Iterations(1)->Unit(benchmark::kSecond);

void BM_FollowingStrip(benchmark::State &state)
{
    LineStripWindow strip;
    prepare(strip);
    strip.resize(900, 600);
    strip.show();
    (void)QTest::qWaitForWindowExposed(&strip);
    Feed feed([&strip](const CJob &job) { strip.handleJobResultMainThread(job); }, int(state.range(0)));
    QTest::qWait(500);
    measure(state, {&strip}, 5000, "fps");
}
BENCHMARK(BM_FollowingStrip)->Arg(0)->Arg(20)->Arg(200)->Iterations(1)->Unit(benchmark::kSecond);

// 0: another window over it; 1: minimised; 2: in an MDI sub-window under another sub-window.
void BM_FollowingStripHidden(benchmark::State &state)
{
    auto *strip = new LineStripWindow;
    prepare(*strip);
    std::unique_ptr<LineStripWindow> own;
    QMdiArea area;
    QWidget cover;
    QMdiSubWindow *other = nullptr;
    if (state.range(0) == 2) {
        area.resize(1000, 700);
        QMdiSubWindow *sub = area.addSubWindow(QWidget::createWindowContainer(strip));
        sub->setGeometry(0, 0, 900, 600);
        other = area.addSubWindow(new QLabel(QStringLiteral("on top")));
        other->setGeometry(0, 0, 950, 650);
        area.show();
        area.setActiveSubWindow(sub);
    } else {
        own.reset(strip);
        strip->setGeometry(50, 50, 900, 600);
        strip->show();
    }
    (void)QTest::qWaitForWindowExposed(strip);
    Feed feed([strip](const CJob &job) { strip->handleJobResultMainThread(job); });
    QTest::qWait(500);
    if (state.range(0) == 0) {
        cover.setGeometry(0, 0, 1000, 700);
        cover.show();
        (void)QTest::qWaitForWindowExposed(&cover);
    } else if (state.range(0) == 1) {
        strip->showMinimized();
    } else {
        area.setActiveSubWindow(other);
    }
    QTest::qWait(300);
    measure(state, {strip}, 3000, "frames");
}
BENCHMARK(BM_FollowingStripHidden)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond);

// Six line-strip + unified pairs in stacked sub-windows, all fed; 1: the area under another window.
void BM_SixStackedMultiplots(benchmark::State &state)
{
    QMdiArea area;
    area.resize(1200, 780);
    QList<VectorWindow *> covered;
    QList<VectorWindow *> top;
    std::vector<std::unique_ptr<Feed>> feeds;
    for (int i = 0; i < 6; ++i) {
        auto *strip = new LineStripWindow;
        auto *unified = new UnifiedLinePlot;
        prepare(*strip);
        prepare(*unified);
        auto *frame = new QMainWindow;
        auto *central = new QWidget;
        auto *layout = new QVBoxLayout(central);
        layout->addWidget(QWidget::createWindowContainer(strip));
        layout->addWidget(QWidget::createWindowContainer(unified));
        frame->setCentralWidget(central);
        QMdiSubWindow *sub = area.addSubWindow(frame);
        sub->setGeometry(0, 0, 900, 700); // each exactly over the one before
        feeds.push_back(std::make_unique<Feed>([strip, unified](const CJob &job) {
            strip->handleJobResultMainThread(job);
            unified->handleJobResultMainThread(job);
        }));
        (i < 5 ? covered : top) << strip << unified;
    }
    area.show();
    (void)QTest::qWaitForWindowExposed(&area);
    area.setActiveSubWindow(area.subWindowList().constLast());
    QWidget cover;
    if (state.range(0) == 1) {
        cover.setGeometry(0, 0, 1280, 800);
        cover.show();
        (void)QTest::qWaitForWindowExposed(&cover);
    }
    QTest::qWait(800);
    const qint64 top0 = top[0]->framesSwapped() + top[1]->framesSwapped();
    measure(state, covered, 5000, "covered_frames");
    state.counters["top_frames"] = double(top[0]->framesSwapped() + top[1]->framesSwapped() - top0);
}
BENCHMARK(BM_SixStackedMultiplots)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    return runQtBenchmarks<QApplication>(argc, argv);
}
