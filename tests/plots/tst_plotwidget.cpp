// The plot widget: time-axis labels, zoom steps, paging and following, incremental drawing.
#include "plots/customqwtcurve.h"
#include "plots/customqwtcurvedata.h"
#include "plots/customtimescaledraw.h"
#include "plots/plotcolors.h"
#include "plots/plotwidget.h"
#include "plots/plotwidgetcontainer.h"
#include "plots/plotwidgetdata.h"

#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <qwt_plot_canvas.h>
#include <qwt_plot_textlabel.h>
#include <qwt_scale_div.h>
#include <qwt_scale_map.h>
#include <qwt_scale_widget.h>
#include <qwt_text.h>

#include <cmath>

namespace {

// Feeds one point of result "A" at t ms after the plot's start time.
void feed(PlotWidget &plot, qint64 t, double value)
{
    CJob job("ECU1", "JOB");
    job.lastExecMs = plot.feeder()->startTime() + t;
    CJobResult r;
    r.name = "A";
    r.format = FormatReal;
    r.valueText = QString::number(value);
    plot.onJobResultUpdated(r, job);
}

void waitForLayout(PlotWidget &plot)
{
    QTRY_VERIFY_WITH_TIMEOUT(!plot.isResizing(), 10000);
}

// A shown plot that takes every result, laid out.
void showPlot(PlotWidget &plot)
{
    plot.setAcceptAllResults(true);
    plot.resize(400, 200);
    plot.show();
    waitForLayout(plot);
}

} // namespace

class TstPlotWidget : public QObject
{
    Q_OBJECT
private slots:
    void timeLabels_data();
    void timeLabels();
    void zoomSteps_data();
    void zoomSteps();
    void zoomShowsNewestPage();
    void pagingAtPageEnd();
    void containerFollowsAndStops();
    void destroyedContainerGetsNoSignal();
    void incrementalDrawing();
    void newSegmentReachesTheScreen();
    void valueScaleFollowsNewExtremes();
    void resizeDefersDrawing();
    void curveAtBounds();
    void resetEmptiesThePlot();
    void nonFiniteValuesLeaveAGap();
    void valueOverlay();
    void valueLabelWholeAndOnTop_data();
    void valueLabelWholeAndOnTop();
    void valueAxisTicksFitTheHeight_data();
    void valueAxisTicksFitTheHeight();
    void labelShowsNewestDrawnValue_data();
    void labelShowsNewestDrawnValue();
    void labelLinesLookLikeTheirRichText_data();
    void labelLinesLookLikeTheirRichText();
    void screenShowsTheCanvasDrawing();
    void tidiedLineEndGoesOn();
};

void TstPlotWidget::timeLabels_data()
{
    QTest::addColumn<double>("ms");
    QTest::addColumn<QString>("label");
    QTest::newRow("zero") << 0.0 << " 0:00";
    QTest::newRow("65 s") << 65000.0 << " 1:05";
    QTest::newRow("65.25 s") << 65250.0 << " 1:05.250";
    QTest::newRow("20 s page") << 20000.0 << " 0:20";
    QTest::newRow("59:59.999") << 3599999.0 << "59:59.999";
    QTest::newRow("1 h 2 min 5 s") << 3725000.0 << "1:02:05";
    QTest::newRow("fraction cut") << 1500.7 << " 0:01.500";
    QTest::newRow("26 h") << 93600000.0 << "26:00:00";
}

void TstPlotWidget::timeLabels()
{
    QFETCH(double, ms);
    QFETCH(QString, label);
    QCOMPARE(CustomTimeScaleDraw::labelText(ms), label);
    CustomTimeScaleDraw draw;
    QCOMPARE(draw.label(ms).text(), label);
}

void TstPlotWidget::zoomSteps_data()
{
    QTest::addColumn<int>("window");
    QTest::addColumn<int>("afterIn");
    QTest::addColumn<int>("afterOut");
    QTest::newRow("100") << 100 << 100 << 200;
    QTest::newRow("101") << 101 << 1 << 201;
    QTest::newRow("999") << 999 << 899 << 1099;
    QTest::newRow("1000") << 1000 << 900 << 2000;
    QTest::newRow("1001") << 1001 << 1 << 2001;
    QTest::newRow("5000") << 5000 << 4000 << 6000;
    QTest::newRow("5001") << 5001 << 1 << 10001;
    QTest::newRow("20000") << 20000 << 15000 << 25000;
}

void TstPlotWidget::zoomSteps()
{
    QFETCH(int, window);
    QFETCH(int, afterIn);
    QFETCH(int, afterOut);
    PlotWidget plot;
    plot.growTimeWindow(window - plot.timeWindow());
    QCOMPARE(plot.timeWindow(), window);
    plot.zoomIn();
    QCOMPARE(plot.timeWindow(), afterIn);
    plot.growTimeWindow(window - plot.timeWindow());
    plot.zoomOut();
    QCOMPARE(plot.timeWindow(), afterOut);
}

void TstPlotWidget::zoomShowsNewestPage()
{
    PlotWidget plot;
    plot.setAcceptAllResults(true);
    feed(plot, 47000, 1);
    QSignalSpy scale(&plot, &PlotWidget::scaleChanged);
    plot.shrinkTimeWindow(10000); // 10 s pages: 47 s lies on page 40..50 s
    QCOMPARE(plot.timeWindow(), 10000);
    QCOMPARE(plot.scaleMax(), qint64(50000));
    QCOMPARE(plot.axisScaleDiv(QwtPlot::xBottom).lowerBound(), 40000.0);
    QCOMPARE(plot.axisScaleDiv(QwtPlot::xBottom).upperBound(), 50000.0);
    QCOMPARE(scale.count(), 1);
}

// The page advances only when the newest time is strictly beyond the page end.
void TstPlotWidget::pagingAtPageEnd()
{
    PlotWidget plot;
    showPlot(plot);
    QSignalSpy scale(&plot, &PlotWidget::scaleChanged);

    feed(plot, 0, 1);
    plot.drawNewPoints(plot.curveAt(0)); // newest time 0 counts as 1 ms: first page
    QCOMPARE(plot.scaleMax(), qint64(20000));
    feed(plot, 20000, 2);
    plot.drawNewPoints(plot.curveAt(0));
    QCOMPARE(plot.scaleMax(), qint64(20000));
    QCOMPARE(scale.count(), 0);

    feed(plot, 20001, 3);
    plot.drawNewPoints(plot.curveAt(0));
    QCOMPARE(plot.scaleMax(), qint64(40000));
    QCOMPARE(plot.axisScaleDiv(QwtPlot::xBottom).lowerBound(), 20000.0);
    QCOMPARE(plot.axisScaleDiv(QwtPlot::xBottom).upperBound(), 40000.0);
    QCOMPARE(scale.count(), 1);
    QCOMPARE(scale.first().at(2).toDouble(), 40000.0);

    // A jump over several pages lands on the page of the newest point.
    feed(plot, 95000, 4);
    plot.drawNewPoints(plot.curveAt(0));
    QCOMPARE(plot.scaleMax(), qint64(100000));
    QCOMPARE(plot.axisScaleDiv(QwtPlot::xBottom).lowerBound(), 80000.0);
}

void TstPlotWidget::containerFollowsAndStops()
{
    PlotWidgetContainer container;
    PlotWidget *plot = container.widget();
    plot->setAcceptAllResults(true);
    container.resize(400, 240);
    container.show();
    waitForLayout(*plot);
    QCOMPARE(container.scrollBar()->minimum(), 1);
    QCOMPARE(container.scrollBar()->maximum(), 1);

    feed(*plot, 25000, 1);
    plot->drawNewPoints(plot->curveAt(0));
    QCOMPARE(container.scrollBar()->maximum(), 2);
    QCOMPARE(container.scrollBar()->value(), 2);
    QVERIFY(plot->isFollowing());

    // Back to the first page: following stops, new data only grows the range.
    container.scrollBar()->setValue(1);
    QVERIFY(!plot->isFollowing());
    QCOMPARE(plot->axisScaleDiv(QwtPlot::xBottom).upperBound(), 20000.0);
    feed(*plot, 45000, 2);
    plot->drawNewPoints(plot->curveAt(0));
    QCOMPARE(container.scrollBar()->maximum(), 3);
    QCOMPARE(container.scrollBar()->value(), 1);
    QCOMPARE(plot->axisScaleDiv(QwtPlot::xBottom).upperBound(), 20000.0);

    // The last page resumes following.
    container.scrollBar()->setValue(3);
    QVERIFY(plot->isFollowing());
    feed(*plot, 61000, 3);
    plot->drawNewPoints(plot->curveAt(0));
    QCOMPARE(container.scrollBar()->value(), 4);

    CJobResultPair pair(CJob("E", "J"), "STAT_X_WERT");
    container.setJobInfo(pair);
    QCOMPARE(container.titleLabel()->text(), QStringLiteral("STAT_X_WERT"));
    container.onMouseValueChanged(QStringLiteral("X"), QStringLiteral("1.500"), QString());
    QCOMPARE(container.valueLabel()->text(), QStringLiteral("1.500"));
    container.onMouseValueChanged(QStringLiteral("X"), QStringLiteral("1.500"), QStringLiteral("bar"));
    QCOMPARE(container.valueLabel()->text(), QStringLiteral("1.500  bar"));
}

// The value overlay lies above the curves, names the result as the window's title does and follows
// a new value within a fraction of a second.
void TstPlotWidget::valueOverlay()
{
    PlotWidgetContainer container(nullptr, false);
    PlotWidget *plot = container.widget();
    plot->setAcceptAllResults(true);
    container.resize(400, 200);
    container.show();
    waitForLayout(*plot);
    CJobResultPair pair(CJob("ECU1", "JOB"), "A");
    pair.resultDisplayName = "Engine speed";
    container.setJobInfo(pair);
    feed(*plot, 100, 7.25);
    plot->drawNewPoints(plot->curveAt(0));
    QTRY_VERIFY_WITH_TIMEOUT(plot->valueLabelText().contains(QStringLiteral("Engine speed: 7.25")), 2000);
    const QwtPlotItemList labels = plot->itemList(QwtPlotItem::Rtti_PlotTextLabel);
    QVERIFY(!labels.isEmpty());
    for (QwtPlotItem *curve : plot->itemList(QwtPlotItem::Rtti_PlotCurve))
        for (QwtPlotItem *label : labels)
            QVERIFY(label->z() > curve->z());

    feed(*plot, 200, 9.5);
    plot->drawNewPoints(plot->curveAt(0));
    QTRY_VERIFY_WITH_TIMEOUT(plot->valueLabelText().contains(QStringLiteral(": 9.50")), 2000);
    QVERIFY2(PlotWidget::ValueLabelDelayMs <= 250, "the overlay lags the table");
    QVERIFY2(PlotWidget::ValueLabelFrameMs <= 250, "the overlay's values lag the table");
}

// Red pixels (the curve's pen) inside a rectangle of an image.
static int penPixels(const QImage &image, const QRect &area, const QColor &pen)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += std::abs(c.red() - pen.red()) + std::abs(c.green() - pen.green()) +
                     std::abs(c.blue() - pen.blue()) <
                 120;
        }
    return n;
}

// The value label of a long name in a narrow plot: whole inside the canvas, the newest value as
// soon as its point is drawn (as the table beside it shows it), and above the segments drawn
// under it since.
void TstPlotWidget::valueLabelWholeAndOnTop_data()
{
    QTest::addColumn<int>("width");
    QTest::newRow("roomy") << 520;
    QTest::newRow("narrow") << 300;
}

void TstPlotWidget::valueLabelWholeAndOnTop()
{
    QFETCH(int, width);
    PlotWidgetContainer container(nullptr, false);
    PlotWidget *plot = container.widget();
    plot->setAcceptAllResults(true);
    container.resize(width, 220);
    container.show();
    waitForLayout(*plot);
    CJobResultPair pair(CJob("ECU1", "JOB"), "A");
    pair.resultDisplayName = "STAT_LADELUFTTEMPERATUR_WERT";
    container.setJobInfo(pair);
    plot->shrinkTimeWindow(PlotWidget::DefaultTimeWindow - 4000);
    feed(*plot, 0, 0);
    plot->drawNewPoints(plot->curveAt(0));
    QTest::qWait(300); // the value scale settles, the label is built
    for (int i = 1; i < 38; ++i) {
        const double value = i % 2 ? 895.34 : 99.48;
        feed(*plot, 100 * i, value);
        plot->drawNewPoints(plot->curveAt(0));
        QVERIFY2(plot->valueLabelText().contains(QStringLiteral(": %1").arg(value, 0, 'f', 2)),
                 qPrintable(plot->valueLabelText()));
    }
    const QRect box = plot->valueLabelBox();
    QVERIFY(!box.isEmpty());
    QVERIFY2(plot->canvas()->rect().contains(box),
             qPrintable(QStringLiteral("box %1,%2 %3x%4 in a canvas %5 wide")
                            .arg(box.x())
                            .arg(box.y())
                            .arg(box.width())
                            .arg(box.height())
                            .arg(plot->canvas()->width())));
    const QImage image = plot->canvas()->grab().toImage();
    const QRect inside = box.adjusted(3, 3, -3, -3);
    QCOMPARE(penPixels(image, inside, plot->curveAt(0)->pen().color()), 0);
    // The curve does run there: beside and below the box.
    QVERIFY(penPixels(image, QRect(box.left(), box.bottom() + 1, box.width(), 40),
                      plot->curveAt(0)->pen().color()) > 0);
}

void TstPlotWidget::valueAxisTicksFitTheHeight_data()
{
    QTest::addColumn<int>("height");
    QTest::newRow("small") << 90;
    QTest::newRow("medium") << 200;
    QTest::newRow("tall") << 600;
}

// The value axis labels of a plot keep apart whatever its height.
void TstPlotWidget::valueAxisTicksFitTheHeight()
{
    QFETCH(int, height);
    PlotWidget plot;
    plot.setAcceptAllResults(true);
    plot.resize(400, height);
    plot.show();
    waitForLayout(plot);
    for (int i = 0; i < 20; ++i)
        feed(plot, 100 * i, i % 2 ? 14.0 : 0.0);
    plot.drawNewPoints(plot.curveAt(0));
    plot.replot();
    const QList<double> ticks = plot.axisScaleDiv(QwtPlot::yLeft).ticks(QwtScaleDiv::MajorTick);
    QVERIFY(ticks.size() >= 2);
    const int line = plot.axisWidget(QwtPlot::yLeft)->fontMetrics().height();
    const double pixelsPerTick = double(plot.canvas()->height()) / (ticks.size() - 1);
    QVERIFY2(pixelsPerTick >= line,
             qPrintable(QStringLiteral("%1 ticks on %2 px").arg(ticks.size()).arg(plot.canvas()->height())));
}

// The plot goes with its container; while it is destroyed it must not signal the container, whose
// own destructor has already run.
void TstPlotWidget::destroyedContainerGetsNoSignal()
{
    auto *container = new PlotWidgetContainer(nullptr, false);
    QSignalSpy scale(container->widget(), &PlotWidget::scaleChanged);
    delete container;
    QCOMPARE(scale.count(), 0);
}

void TstPlotWidget::incrementalDrawing()
{
    PlotWidget plot;
    showPlot(plot);
    feed(plot, 100, 5);
    CustomQwtCurve *curve = plot.curveAt(0);
    plot.drawNewPoints(curve); // the scale changes with the first values: full replot
    for (int i = 0; i < 5; ++i) {
        feed(plot, 200 + i * 100, 5);
        plot.drawNewPoints(curve);
    }
    // With the value scale settled, every draw paints the new segment and counts it.
    QCOMPARE(curve->curveData()->drawnCount(), int(curve->curveData()->size()));
}

namespace {
// Collects the regions the canvas repaints.
class PaintSpy : public QObject
{
public:
    QRegion painted;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent *>(event)->region();
        return false;
    }
};
} // namespace

// A point drawn incrementally lands in the canvas image and the canvas repaints where it is.
void TstPlotWidget::newSegmentReachesTheScreen()
{
    PlotWidget plot;
    showPlot(plot);
    plot.shrinkTimeWindow(PlotWidget::DefaultTimeWindow - 2000);
    for (int i = 0; i < 4; ++i)
        feed(plot, 100 + 100 * i, i % 2 ? 10.0 : 0.0);
    CustomQwtCurve *curve = plot.curveAt(0);
    plot.drawNewPoints(curve);
    QTest::qWait(50);
    const QwtScaleDiv settled = plot.axisScaleDiv(QwtPlot::yLeft);

    PaintSpy spy;
    plot.canvas()->installEventFilter(&spy);
    feed(plot, 500, 5.0);
    plot.drawNewPoints(curve);
    QCOMPARE(plot.axisScaleDiv(QwtPlot::yLeft), settled); // drawn as a segment, not a replot
    const QPoint at(qRound(plot.canvasMap(QwtPlot::xBottom).transform(500)),
                    qRound(plot.canvasMap(QwtPlot::yLeft).transform(5.0)));
    QTRY_VERIFY(spy.painted.contains(at));
    plot.canvas()->removeEventFilter(&spy);

    const QImage image = plot.canvas()->grab().toImage();
    const QColor pen = curve->pen().color();
    bool found = false;
    for (int dx = -2; dx <= 2 && !found; ++dx) {
        for (int dy = -2; dy <= 2 && !found; ++dy) {
            const QPoint p = at + QPoint(dx, dy);
            if (!image.rect().contains(p))
                continue;
            const QColor c = image.pixelColor(p); // antialiased: near the pen, far from the canvas
            found = std::abs(c.red() - pen.red()) + std::abs(c.green() - pen.green()) +
                        std::abs(c.blue() - pen.blue()) <
                    150;
        }
    }
    QVERIFY2(found, "the new point is not in the canvas image");
}

// Values beyond the value scale still widen it, though unchanged bounds skip the axis update.
namespace {
// Counts the updates of the plot's axes (each one measures every tick label again).
class AxesWatcher : public QwtPlotItem
{
public:
    AxesWatcher() { setItemInterest(QwtPlotItem::ScaleInterest, true); }
    void draw(QPainter *, const QwtScaleMap &, const QwtScaleMap &, const QRectF &) const override {}
    void updateScaleDiv(const QwtScaleDiv &, const QwtScaleDiv &) override { ++updates; }
    int updates = 0;
};
} // namespace

void TstPlotWidget::valueScaleFollowsNewExtremes()
{
    PlotWidget plot;
    showPlot(plot);
    auto *axes = new AxesWatcher;
    axes->attach(&plot);
    CustomQwtCurve *curve = nullptr;
    for (int i = 0; i < 10; ++i) {
        feed(plot, 100 + 100 * i, i % 2 ? 9.0 : 0.5);
        curve = plot.curveAt(0);
        plot.drawNewPoints(curve);
    }
    QVERIFY(plot.axisScaleDiv(QwtPlot::yLeft).upperBound() < 100);
    // New extremes the scale already covers (0 to 10) leave the axes alone.
    const QwtScaleDiv before = plot.axisScaleDiv(QwtPlot::yLeft);
    const int updates = axes->updates;
    QCOMPARE(before.upperBound(), 10.0);
    feed(plot, 1100, 9.5);
    plot.drawNewPoints(curve);
    feed(plot, 1200, 0.2);
    plot.drawNewPoints(curve);
    QCOMPARE(plot.axisScaleDiv(QwtPlot::yLeft), before);
    QCOMPARE(axes->updates, updates);
    feed(plot, 2000, 250.0);
    plot.drawNewPoints(curve);
    QVERIFY(plot.axisScaleDiv(QwtPlot::yLeft).upperBound() >= 250);
    feed(plot, 2100, -80.0);
    plot.drawNewPoints(curve);
    QVERIFY(plot.axisScaleDiv(QwtPlot::yLeft).lowerBound() <= -80);
}

void TstPlotWidget::resizeDefersDrawing()
{
    PlotWidget plot;
    showPlot(plot);
    feed(plot, 100, 1);
    CustomQwtCurve *curve = plot.curveAt(0);
    plot.drawNewPoints(curve);
    plot.drawNewPoints(curve);
    const int drawn = curve->curveData()->drawnCount();
    plot.resize(500, 260);
    QVERIFY(plot.isResizing());
    feed(plot, 200, 1);
    plot.drawNewPoints(curve);
    QCOMPARE(curve->curveData()->drawnCount(), drawn);
    waitForLayout(plot);
    plot.drawNewPoints(curve);
    QCOMPARE(curve->curveData()->drawnCount(), int(curve->curveData()->size()));
}

void TstPlotWidget::curveAtBounds()
{
    PlotWidget plot;
    plot.setAcceptAllResults(true);
    QVERIFY(!plot.curveAt(0));
    feed(plot, 10, 1);
    QVERIFY(plot.curveAt(0));
    QVERIFY(!plot.curveAt(1));
    QVERIFY(!plot.curveAt(-1));
}

void TstPlotWidget::resetEmptiesThePlot()
{
    PlotWidget plot;
    plot.setAcceptAllResults(true);
    feed(plot, 30000, 1);
    plot.zoomOut();
    plot.resetPlot();
    QCOMPARE(plot.curveCount(), 0);
    QCOMPARE(plot.timeWindow(), 20000);
    QCOMPARE(plot.scaleMax(), qint64(20000));
    QCOMPARE(plot.itemList(QwtPlotItem::Rtti_PlotCurve).size(), 0);
    QVERIFY(qAbs(plot.feeder()->startTime() - QDateTime::currentMSecsSinceEpoch()) < 60000);
}

// A failed custom expression reads "NAN": no point is drawn and the bounds stay finite.
void TstPlotWidget::nonFiniteValuesLeaveAGap()
{
    PlotWidget plot;
    plot.setAcceptAllResults(true);
    qint64 t = 10;
    for (const char *text : {"NAN", "INF", "-INF", "2.5", "NAN"}) {
        CJob job("ECU1", "JOB");
        job.lastExecMs = plot.feeder()->startTime() + t++;
        CJobResult r;
        r.name = "A";
        r.format = FormatReal;
        r.valueText = QString::fromLatin1(text);
        plot.onJobResultUpdated(r, job);
    }
    QCOMPARE(plot.curveCount(), 1);
    const CustomQwtCurveData *data = plot.curveAt(0)->curveData();
    const QRectF bounds = data->boundingRect();
    QVERIFY(std::isfinite(bounds.top()) && std::isfinite(bounds.bottom()));
    QCOMPARE(data->maxY(), 2.5);
    for (size_t i = 0; i < data->size(); ++i)
        QVERIFY(std::isfinite(data->sample(i).y()));
}

void TstPlotWidget::labelShowsNewestDrawnValue_data()
{
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<int>("stepMs");
    QTest::newRow("sine every 20 ms") << QList<double>{0.06, 0.35, 0.62, 0.81, 0.93, 0.99, 0.97, 0.88} << 20;
    QTest::newRow("falling through zero") << QList<double>{0.9, 0.4, -0.1, -0.6, -0.95} << 100;
    QTest::newRow("past the value scale (replots)") << QList<double>{1, 5, 50, 500, 5000} << 50;
}

// At Realtime every run is drawn at once: whenever new segments reach the canvas, the value label
// painted with them shows the value of the newest point drawn, not an older one.
void TstPlotWidget::labelShowsNewestDrawnValue()
{
    QFETCH(QList<double>, values);
    QFETCH(int, stepMs);
    PlotWidget plot;
    showPlot(plot);
    feed(plot, 0, 0);
    plot.drawNewPoints(plot.curveAt(0));
    QTRY_VERIFY(!plot.segmentsPending());
    qint64 t = 0;
    for (const double value : std::as_const(values)) {
        t += stepMs;
        feed(plot, t, value);
        plot.drawNewPoints(plot.curveAt(0));
        QTRY_VERIFY(!plot.segmentsPending());
        const CustomQwtCurveData *data = plot.curveAt(0)->curveData();
        QCOMPARE(data->drawnCount(), int(data->size()));
        QVERIFY(plot.valueLabel());
        const QString shown = plot.valueLabel()->text().text();
        QVERIFY2(shown.contains(QStringLiteral(": %1&nbsp;").arg(value, 0, 'f', 2)), qPrintable(shown));
    }
}

// How much of the text's colour each pixel of the area holds (0 on the box, 1 on the text), cut to
// the bounding box of the text's pixels.
static QList<QList<double>> textCoverage(const QImage &image, const QRect &area, const QColor &box,
                                         const QColor &text, QRect *bounds)
{
    const auto distance = [](const QColor &a, const QColor &b) {
        return double(std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                      std::abs(a.blue() - b.blue()));
    };
    const double full = std::max(distance(text, box), 1.0);
    QRect found;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (distance(image.pixelColor(x, y), box) > full / 4)
                found |= QRect(x, y, 1, 1);
    *bounds = found;
    QList<QList<double>> coverage(found.height(), QList<double>(found.width(), 0.0));
    for (int y = 0; y < found.height(); ++y)
        for (int x = 0; x < found.width(); ++x)
            coverage[y][x] =
                std::min(distance(image.pixelColor(found.x() + x, found.y() + y), box) / full, 1.0);
    return coverage;
}

// The best correlation of two coverages, one moved by up to a pixel either way.
static double likeness(const QList<QList<double>> &a, const QList<QList<double>> &b)
{
    const auto at = [](const QList<QList<double>> &c, int x, int y) {
        return y >= 0 && y < c.size() && x >= 0 && x < c[y].size() ? c[y][x] : 0.0;
    };
    double best = 0;
    const int height = int(std::max(a.size(), b.size()));
    const int width = int(std::max(a.value(0).size(), b.value(0).size()));
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            double ab = 0, aa = 0, bb = 0;
            for (int y = -1; y <= height; ++y)
                for (int x = -1; x <= width; ++x) {
                    const double p = at(a, x, y);
                    const double q = at(b, x + dx, y + dy);
                    ab += p * q;
                    aa += p * p;
                    bb += q * q;
                }
            if (aa > 0 && bb > 0)
                best = std::max(best, ab / std::sqrt(aa * bb));
        }
    return best;
}

void TstPlotWidget::labelLinesLookLikeTheirRichText_data()
{
    QTest::addColumn<double>("value");
    QTest::newRow("short") << 7.25;
    QTest::newRow("long negative") << -1234.5;
    QTest::newRow("zero") << 0.0;
}

// The label draws its line in the font and size its rich text (which gave the box its size) lays it
// out in, whatever the value: as wide and as high, letter for letter.
void TstPlotWidget::labelLinesLookLikeTheirRichText()
{
    QFETCH(double, value);
    PlotWidgetContainer container(nullptr, false);
    PlotWidget *plot = container.widget();
    plot->setAcceptAllResults(true);
    container.resize(520, 220);
    container.show();
    waitForLayout(*plot);
    CJobResultPair pair(CJob("ECU1", "JOB"), "A");
    pair.resultDisplayName = "Engine speed";
    container.setJobInfo(pair);
    feed(*plot, 100, value);
    plot->drawNewPoints(plot->curveAt(0));
    const QString shown = QStringLiteral(": %1&nbsp;").arg(value, 0, 'f', 2);
    QTRY_VERIFY_WITH_TIMEOUT(plot->valueLabel() && plot->valueLabel()->text().text().contains(shown), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!plot->drawingPending(), 5000);
    const QImage canvas = plot->canvas()->grab().toImage();
    const QwtText text = plot->valueLabel()->text();
    const QColor box = text.backgroundBrush().color();

    // The rich text drawn alone, as the box was measured.
    const QSizeF size = text.textSize(plot->canvas()->font());
    QImage rich(size.toSize() + QSize(8, 8), QImage::Format_RGB32);
    rich.fill(box);
    {
        QPainter painter(&rich);
        painter.setFont(plot->canvas()->font());
        text.draw(&painter, QRectF(QPointF(4, 4), size));
    }
    // Inside the borders of the boxes.
    const QColor colour = PlotColors::canvasText(plot->palette());
    QRect drawnBounds;
    QRect richBounds;
    const auto drawn =
        textCoverage(canvas, plot->valueLabelBox().adjusted(4, 4, -4, -4), box, colour, &drawnBounds);
    const auto wanted =
        textCoverage(rich, QRect(QPoint(7, 7), size.toSize() - QSize(6, 6)), box, colour, &richBounds);
    QVERIFY(!richBounds.isEmpty());
    const double alike = likeness(drawn, wanted);
    const QString found = QStringLiteral("text %1x%2, its rich text %3x%4, likeness %5")
                              .arg(drawnBounds.width())
                              .arg(drawnBounds.height())
                              .arg(richBounds.width())
                              .arg(richBounds.height())
                              .arg(alike);
    QVERIFY2(std::abs(drawnBounds.width() - richBounds.width()) <= 2, qPrintable(found));
    QVERIFY2(std::abs(drawnBounds.height() - richBounds.height()) <= 1, qPrintable(found));
    QVERIFY2(alike > 0.9, qPrintable(found));
}

// Pixels of the canvas's drawing as it stands that a whole replot draws otherwise (far enough apart in
// colour not to be the antialiasing of a line at the canvas's edge, drawn once by a shorter polyline).
static QStringList differingFromReplot(PlotWidget &plot)
{
    const auto *canvas = qobject_cast<QwtPlotCanvas *>(plot.canvas());
    if (!canvas || !canvas->backingStore())
        return {QStringLiteral("no backing store")};
    const QImage store = canvas->backingStore()->toImage().convertToFormat(QImage::Format_RGB32);
    plot.replot();
    if (!QTest::qWaitFor([&plot] { return !plot.drawingPending(); }, 5000))
        return {QStringLiteral("the replot did not settle")};
    plot.canvas()->repaint();
    const QImage whole = canvas->backingStore()->toImage().convertToFormat(QImage::Format_RGB32);
    QStringList differing;
    for (int y = 0; y < store.height(); ++y)
        for (int x = 0; x < store.width(); ++x) {
            const QRgb a = whole.pixel(x, y);
            const QRgb b = store.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                    std::abs(qBlue(a) - qBlue(b)) >
                30)
                differing << QStringLiteral("(%1,%2)").arg(x).arg(y);
        }
    return differing;
}

// Frames that bring new segments and a new value at once repaint several parts of the canvas in one
// go: what reaches the window is the canvas's drawing as it stands, every pixel.
void TstPlotWidget::screenShowsTheCanvasDrawing()
{
    PlotWidget plot;
    showPlot(plot);
    plot.shrinkTimeWindow(PlotWidget::DefaultTimeWindow - 4000);
    // The value scale first, so that later points are drawn as segments.
    feed(plot, 0, -10);
    feed(plot, 50, 10);
    plot.drawNewPoints(plot.curveAt(0));
    QTRY_VERIFY_WITH_TIMEOUT(!plot.drawingPending(), 5000);
    QSignalSpy drawn(&plot, &PlotWidget::scaleChanged);
    for (int i = 1; i <= 30; ++i) {
        feed(plot, 50 + 60 * i, 9 * std::sin(i * 0.7));
        plot.drawNewPoints(plot.curveAt(0));
        QTest::qWait(PlotWidget::SegmentPaintMs + 5);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!plot.drawingPending(), 5000);
    QTest::qWait(100);          // the last repaint
    QCOMPARE(drawn.count(), 0); // segments all along, no replot
    const auto *canvas = qobject_cast<QwtPlotCanvas *>(plot.canvas());
    QVERIFY(canvas && canvas->backingStore());
    const QImage store = canvas->backingStore()->toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint at = canvas->mapTo(plot.window(), QPoint(0, 0));
    const QImage screen = plot.screen()
                              ->grabWindow(plot.window()->winId())
                              .toImage()
                              .copy(QRect(at, canvas->size()))
                              .convertToFormat(QImage::Format_RGB32);
    QCOMPARE(screen.size(), store.size());
    QStringList differing;
    for (int y = 0; y < store.height(); ++y)
        for (int x = 0; x < store.width(); ++x)
            if (screen.pixel(x, y) != store.pixel(x, y))
                differing << QStringLiteral("(%1,%2)").arg(x).arg(y);
    QVERIFY2(differing.isEmpty(), qPrintable(QStringLiteral("%1 pixels: %2")
                                                 .arg(differing.size())
                                                 .arg(differing.mid(0, 20).join(QLatin1Char(' ')))));

    // And that drawing is the one a whole replot makes, the label's value too.
    const QStringList fromReplot = differingFromReplot(plot);
    QVERIFY2(fromReplot.isEmpty(), qPrintable(QStringLiteral("%1 pixels differ from a replot: %2")
                                                  .arg(fromReplot.size())
                                                  .arg(fromReplot.mid(0, 20).join(QLatin1Char(' ')))));
}

// Each point is drawn and tidied before the next comes: the line into the newest point, drawn by a
// tidying as the polyline's end, is drawn again as a line that goes on once the next segment comes,
// so the canvas ends as a replot draws it.
void TstPlotWidget::tidiedLineEndGoesOn()
{
    PlotWidget plot;
    showPlot(plot);
    plot.shrinkTimeWindow(PlotWidget::DefaultTimeWindow - 4000);
    feed(plot, 0, -10);
    feed(plot, 50, 10);
    plot.drawNewPoints(plot.curveAt(0));
    QTRY_VERIFY_WITH_TIMEOUT(!plot.drawingPending(), 5000);
    // Steep lines a few pixels apart.
    for (int i = 1; i <= 14; ++i) {
        feed(plot, 50 + 60 * i, 9 * std::sin(i * 0.7));
        plot.drawNewPoints(plot.curveAt(0));
        QTRY_VERIFY_WITH_TIMEOUT(!plot.drawingPending(), 5000);
    }
    const QStringList differing = differingFromReplot(plot);
    QVERIFY2(differing.isEmpty(), qPrintable(QStringLiteral("%1 pixels differ from a replot: %2")
                                                 .arg(differing.size())
                                                 .arg(differing.mid(0, 20).join(QLatin1Char(' ')))));
}

QTEST_MAIN(TstPlotWidget)
#include "tst_plotwidget.moc"
