// Full replots of dense curves: the multi-curve plot holding one million visible points (one
// curve of 1 M or eight of 125 k) on a 1280 x 720 canvas with antialiased pens, drawn with and
// without the per-column reduction; and a plot window's plot after an hour of data (1 M points),
// showing its 20 s page or the whole hour. Reports the median time of one replot.
// KORVU_BENCH_QSS names a theme style sheet to run under (themes/Midnight.qss).
#include "plots/customqwtcurve.h"
#include "plots/customqwtcurvedata.h"
#include "plots/multicurveplotwindow.h"
#include "plots/plotwidget.h"
#include "plots/plotwidgetdata.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>
#include <qwt_plot_canvas.h>
#include <vector>

namespace {

void quietLogging()
{
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.setLogLevel(log4cplus::WARN_LOG_LEVEL);
    root.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));
}

// Gives the plot a canvas of exactly w x h and paints it at once on every replot.
void sizeCanvas(PlotWidget *plot, QWidget *top, int w, int h)
{
    const auto settle = [plot] {
        QElapsedTimer waited;
        waited.start();
        do
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        while (plot->isResizing() && waited.elapsed() < 5000);
    };
    top->resize(w + 100, h + 100);
    top->show();
    // Corrected from the canvas the layout gave, once it gave one: a canvas not laid out yet would
    // make the window grow by the whole size on every pass.
    for (int i = 0; i < 10; ++i) {
        settle();
        const QSize canvas = plot->canvas()->size();
        if (canvas == QSize(w, h))
            break;
        if (canvas.width() < 50 || canvas.height() < 50)
            continue;
        top->resize(top->size() + QSize(w, h) - canvas);
    }
    settle();
    if (auto *canvas = qobject_cast<QwtPlotCanvas *>(plot->canvas()))
        canvas->setPaintAttribute(QwtPlotCanvas::ImmediatePaint, true);
}

// Creates the curves through the feeder, then fills them directly: n points each, dt ms apart.
void fill(PlotWidget *plot, const QList<CJobResultPair> &pairs, qint64 n, double dt)
{
    CJob job("DME", "STATUS");
    job.lastExecMs = plot->feeder()->startTime();
    for (const CJobResultPair &pair : pairs) {
        CJobResult r;
        r.name = pair.resultName;
        r.format = FormatReal;
        r.valueText = QStringLiteral("0");
        job.addResult(r);
    }
    for (const CJobResult &r : std::as_const(job.results))
        plot->onJobResultUpdated(r, job);
    for (int c = 0; c < plot->curveCount(); ++c) {
        CustomQwtCurve *curve = plot->curveAt(c);
        curve->curveData()->setMaxPoints(int(n + 16));
        for (qint64 i = 1; i < n; ++i) {
            // A slow wave with noise, as a live signal looks.
            const double v = 50 * std::sin(double(i) * 2e-4 + c) + double((i * 7919 + c) % 17) * 0.5;
            curve->appendPoint(double(i) * dt, v);
        }
    }
    plot->feeder()->setNewestTime(qint64(double(n) * dt));
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void timeReplots(benchmark::State &state, PlotWidget *plot)
{
    std::vector<double> ms;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        plot->replot();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    state.counters["median_ms"] = median(ms);
}

// range(0): curves; range(1): 1 with the reduction, 0 without.
void BM_MultiCurveFullReplot(benchmark::State &state)
{
    const int curves = int(state.range(0));
    const bool reduce = state.range(1) != 0;
    const qint64 perCurve = 1000000 / curves;
    MultiCurvePlotWindow window;
    PlotWidget *plot = window.plotWidget();
    QList<CJobResultPair> pairs;
    CJob job("DME", "STATUS");
    for (int c = 0; c < curves; ++c) {
        CJobResultPair pair = plot->feeder()->pairFor(job, "STAT_CURVE" + QByteArray::number(c) + "_WERT");
        pairs << pair;
    }
    plot->onSettingsChanged(pairs);
    sizeCanvas(plot, &window, 1280, 720);
    fill(plot, pairs, perCurve, 1.0);
    for (int c = 0; c < plot->curveCount(); ++c)
        plot->curveAt(c)->setReduceDenseRanges(reduce);
    // Every point on show.
    plot->setTimeScale(QwtPlot::xBottom, 0, double(perCurve));
    plot->replot();
    timeReplots(state, plot);
    state.counters["visible_points"] = double(perCurve * curves);
}
BENCHMARK(BM_MultiCurveFullReplot)
    ->ArgNames({"curves", "reduce"})
    ->Args({1, 1})
    ->Args({8, 1})
    ->Args({1, 0})
    ->Args({8, 0})
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);

// range(0): 0 shows the 20 s page, 1 the whole hour.
void BM_PlotWindowHourReplot(benchmark::State &state)
{
    PlotWidget plot;
    plot.setAcceptAllResults(true);
    sizeCanvas(&plot, &plot, 1280, 720);
    CJobResultPair pair = plot.feeder()->pairFor(CJob("DME", "STATUS"), "STAT_CURVE0_WERT");
    fill(&plot, {pair}, 1000000, 3.6);
    plot.redrawAllCurves(); // the page of the newest point
    if (state.range(0) == 1)
        plot.setTimeScale(QwtPlot::xBottom, 0, 3600000);
    plot.replot();
    timeReplots(state, &plot);
    state.counters["canvas_w"] = plot.canvas()->width();
    state.counters["canvas_h"] = plot.canvas()->height();
}
BENCHMARK(BM_PlotWindowHourReplot)
    ->ArgName("whole_hour")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    quietLogging();
    // KORVU_BENCH_QSS=themes/Midnight.qss: the figures under a theme's style sheet.
    if (const QString qss = qEnvironmentVariable("KORVU_BENCH_QSS"); !qss.isEmpty()) {
        QFile sheet(qss);
        if (sheet.open(QIODevice::ReadOnly))
            app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
