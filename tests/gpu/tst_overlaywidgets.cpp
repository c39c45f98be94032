// The painter-side widgets of the GL windows: scroll bar geometry and dragging, nice tick steps,
// axis mapping, time labels and the text block.
#include "gpu/nicescaleengine.h"
#include "gpu/qnanoaxis.h"
#include "gpu/qnanoscrollbar.h"
#include "gpu/qnanotextblock.h"
#include "gpu/unifiedtimescaledraw.h"
#include "gpu/vectorpainter.h"

#include <QGuiApplication>
#include <QImage>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Builds a 1000 by 20 px horizontal bar at the origin over the total range 0..100, so one unit of
// range covers 10 px of track. The expected rectangles in the tests below are worked out on this
// scale.
QNanoScrollBar horizontalBar(double visibleMin, double visibleMax)
{
    QNanoScrollBar bar;
    bar.x = 0;
    bar.y = 0;
    bar.width = 1000;
    bar.height = 20;
    bar.setRange({0, 100, visibleMin, visibleMax});
    return bar;
}

// Returns on the first pixel that differs from the fill colour, so true means something was
// painted. A full scan without a hit means the image was left untouched.
bool hasInk(const QImage &img, const QColor &background)
{
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y) != background)
                return true;
    return false;
}

} // namespace

// QtTest runs each private slot as a test function. A slot ending in _data supplies the rows that
// the slot of the same name reads with QFETCH.
class TestOverlayWidgets : public QObject
{
    Q_OBJECT
private slots:
    void scrollBarHandle_data();
    void scrollBarHandle();
    void scrollBarDragStopsAtEnds_data();
    void scrollBarDragStopsAtEnds();
    void hiddenScrollBarNeitherHitsNorPaints();
    void scrollBarLabelsNeverOverlap_data();
    void scrollBarLabelsNeverOverlap();
    void invalidRangeKeepsTheOldOne_data();
    void invalidRangeKeepsTheOldOne();

    void divideScale_data();
    void divideScale();
    void divideScaleIsBoundedForGarbage_data();
    void divideScaleIsBoundedForGarbage();

    void timeLabels_data();
    void timeLabels();
    void axisMapping();
    void textBlockLines();
};

// With 10 px per unit, visible 0..10 gives x 0 and width 100, and the 2 px inset above and below
// gives y 2 and height 16. The row 0..0.5 would be 5 px wide but expects 20, a minimum length. A
// window of -50..-40, wholly before min, is pinned to the start at its 100 px length. A window of
// 95..120 is 250 px long and is shifted back to 750 so that its right edge sits at 1000.
void TestOverlayWidgets::scrollBarHandle_data()
{
    QTest::addColumn<int>("orientation");
    QTest::addColumn<double>("visibleMin");
    QTest::addColumn<double>("visibleMax");
    QTest::addColumn<QRectF>("handle");
    QTest::newRow("tenth at the left") << 0 << 0.0 << 10.0 << QRectF(0, 2, 100, 16);
    QTest::newRow("minimum length") << 0 << 0.0 << 0.5 << QRectF(0, 2, 20, 16);
    QTest::newRow("middle") << 0 << 40.0 << 60.0 << QRectF(400, 2, 200, 16);
    QTest::newRow("starts before min") << 0 << -50.0 << -40.0 << QRectF(0, 2, 100, 16);
    QTest::newRow("ends after max") << 0 << 95.0 << 120.0 << QRectF(750, 2, 250, 16);
    // With orientation 1 the 1000 px run lies along y, so 50..60 maps to y 500 with height 100,
    // and the 2 px inset moves to x.
    QTest::newRow("vertical") << 1 << 50.0 << 60.0 << QRectF(2, 500, 16, 100);
}

void TestOverlayWidgets::scrollBarHandle()
{
    QFETCH(int, orientation);
    QFETCH(double, visibleMin);
    QFETCH(double, visibleMax);
    QFETCH(QRectF, handle);
    QNanoScrollBar bar = horizontalBar(visibleMin, visibleMax);
    // The orientation changes on a bar built horizontal, then width and height are swapped so the
    // track still spans 1000 px along its new axis.
    if (orientation != 0) {
        bar.setOrientation(orientation);
        bar.width = 20;
        bar.height = 1000;
    }
    // Besides the exact rectangle, the handle must lie inside the bar and its centre must count as
    // a hit.
    QCOMPARE(bar.handleRect(), handle);
    QVERIFY(bar.barRect().contains(bar.handleRect()));
    QVERIFY(bar.hitTest(handle.center()));
}

// The bar starts at 20..30, with its handle at x 200..300, and the drag moves by moveBy - 200 px.
// With moveBy 450 that is +250 px, or 25 units, giving 45..55. The other two rows overshoot and
// are clamped at the ends with the 10-unit width kept: 90..100 and 0..10.
void TestOverlayWidgets::scrollBarDragStopsAtEnds_data()
{
    QTest::addColumn<double>("moveBy");
    QTest::addColumn<double>("visibleMin");
    QTest::addColumn<double>("visibleMax");
    QTest::newRow("to the middle") << 450.0 << 45.0 << 55.0;
    QTest::newRow("past the right end") << 5000.0 << 90.0 << 100.0;
    QTest::newRow("past the left end") << -5000.0 << 0.0 << 10.0;
}

void TestOverlayWidgets::scrollBarDragStopsAtEnds()
{
    QFETCH(double, moveBy);
    QFETCH(double, visibleMin);
    QFETCH(double, visibleMax);
    QNanoScrollBar bar = horizontalBar(20, 30);
    QList<QNanoScrollBar::Range> seen;
    bar.onRangeChanged = [&](const QNanoScrollBar::Range &r) { seen << r; };
    // Grabbing 7 px off centre checks that the handle moves by the pointer's delta and does not
    // jump to centre on the pointer. The 3 px vertical offset in the drag must have no effect on a
    // horizontal bar.
    const QPointF grip = bar.handleRect().center() + QPointF(7, 0);
    QVERIFY(bar.hitTest(grip));
    bar.press(grip);
    QVERIFY(bar.isDragging());
    // The drag returns the new range and also reports it once through onRangeChanged. The totals 0
    // and 100 stay fixed, so a drag moves only the visible window.
    const QNanoScrollBar::Range r = bar.drag(grip + QPointF(moveBy - 200, 3));
    QCOMPARE(r.visibleMin, visibleMin);
    QCOMPARE(r.visibleMax, visibleMax);
    QCOMPARE(r.min, 0.0);
    QCOMPARE(r.max, 100.0);
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen.first().visibleMin, visibleMin);
    QCOMPARE(seen.first().visibleMax, visibleMax);
    // After release, drag no longer moves the range, which the following lines check.
    bar.release();
    QVERIFY(!bar.isDragging());
    // Not dragging: the range stays and nobody is called.
    QCOMPARE(bar.drag(QPointF(0, 0)).visibleMin, visibleMin);
    QCOMPARE(seen.size(), 1);
}

// The tags follow the order minimum, maximum, handle, because the test collects them in that
// order. The 70 px bar has room for one 40 px end label but not for two, nor for the 110 px span
// text. The 110 px bar fits both end labels (80 px) but not the span text beside them.
void TestOverlayWidgets::scrollBarLabelsNeverOverlap_data()
{
    QTest::addColumn<double>("barWidth");
    QTest::addColumn<double>("handleLeft");
    QTest::addColumn<double>("handleWidth");
    QTest::addColumn<QString>("shown"); // m: minimum, M: maximum, h: span in the handle
    QTest::newRow("wide bar, handle in the middle") << 1000.0 << 400.0 << 150.0 << "mMh";
    QTest::newRow("handle at the start covers the minimum") << 1000.0 << 0.0 << 200.0 << "Mh";
    QTest::newRow("handle at the end covers the maximum") << 1000.0 << 800.0 << 200.0 << "mh";
    QTest::newRow("narrow handle: its text spills over, the ends stay") << 1000.0 << 450.0 << 40.0 << "mMh";
    QTest::newRow("bar for one end only") << 70.0 << 0.0 << 70.0 << "M";
    QTest::newRow("short bar keeps both ends apart") << 110.0 << 0.0 << 10.0 << "mM";
    QTest::newRow("bar too short for any label") << 40.0 << 0.0 << 40.0 << "";
}

// "0:00" and "6:00" at the ends, "0:00 - 0:04.603" in the handle: what is drawn never overlaps.
void TestOverlayWidgets::scrollBarLabelsNeverOverlap()
{
    QFETCH(double, barWidth);
    QFETCH(double, handleLeft);
    QFETCH(double, handleWidth);
    QFETCH(QString, shown);
    const QRectF bar(0, 0, barWidth, 20);
    const QRectF handle(handleLeft, 0, handleWidth, 20);
    // The three numbers are passed as the text widths of the minimum, maximum and span labels. An
    // empty rectangle in the result means that label is not drawn.
    const auto boxes = QNanoScrollBar::layoutLabels(bar, handle, 40, 40, 110);
    QString got;
    QList<QRectF> drawn;
    // Boxes are visited in a fixed order so the collected tags can be compared with the expected
    // string. Each drawn box must lie inside the bar and must not intersect any box drawn before
    // it.
    for (const auto &[tag, box] :
         {std::pair{'m', boxes.minimum}, std::pair{'M', boxes.maximum}, std::pair{'h', boxes.handle}}) {
        if (box.isEmpty())
            continue;
        got += QLatin1Char(tag);
        QVERIFY(bar.contains(box));
        for (const QRectF &other : std::as_const(drawn))
            QVERIFY2(!box.intersects(other), qPrintable(got));
        drawn << box;
    }
    QCOMPARE(got, shown);
    if (!boxes.handle.isEmpty())
        QVERIFY(boxes.handle.intersects(handle)); // the span text stays at its handle
}

// Hiding the bar during a press must end the drag. While hidden, hitTest fails and a new press
// does not start a drag.
void TestOverlayWidgets::hiddenScrollBarNeitherHitsNorPaints()
{
    QNanoScrollBar bar = horizontalBar(0, 10);
    bar.press(bar.handleRect().center());
    bar.setVisible(false);
    QVERIFY(!bar.isDragging());
    QVERIFY(!bar.hitTest(bar.handleRect().center()));
    bar.press(bar.handleRect().center());
    QVERIFY(!bar.isDragging());

    // A hidden bar must leave the black image unchanged. Once visible again, x 500 falls on bare
    // track, because the 0..10 handle spans only x 0..100, while x 50 lies on the handle.
    QImage img(1000, 20, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    VectorPainter painter;
    painter.beginFrame(&img);
    bar.paint(&painter);
    painter.endFrame();
    QVERIFY(!hasInk(img, Qt::black));

    bar.setVisible(true);
    painter.beginFrame(&img);
    bar.paint(&painter);
    painter.endFrame();
    QCOMPARE(img.pixelColor(500, 10), QColor(40, 40, 40)); // track
    QVERIFY(img.pixelColor(50, 10) != QColor(40, 40, 40)); // handle (or its label)
}

// Each row is rejected: a zero total span, a reversed visible window, NaN or infinity.
// QTest::ignoreMessage also makes the test fail if the warning is not logged, and the old range
// 0..100 with visible 20..30 must survive.
void TestOverlayWidgets::invalidRangeKeepsTheOldOne_data()
{
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("visibleMin");
    QTest::addColumn<double>("visibleMax");
    QTest::newRow("empty span") << 5.0 << 5.0 << 0.0 << 1.0;
    QTest::newRow("reversed visible") << 0.0 << 10.0 << 3.0 << 2.0;
    QTest::newRow("not a number") << 0.0 << qQNaN() << 0.0 << 1.0;
    QTest::newRow("infinite") << 0.0 << qInf() << 0.0 << 1.0;
}

void TestOverlayWidgets::invalidRangeKeepsTheOldOne()
{
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(double, visibleMin);
    QFETCH(double, visibleMax);
    QNanoScrollBar bar = horizontalBar(20, 30);
    QTest::ignoreMessage(QtWarningMsg, "QNanoScrollBar: Invalid range provided");
    bar.setRange({min, max, visibleMin, visibleMax});
    QCOMPARE(bar.range().min, 0.0);
    QCOMPARE(bar.range().max, 100.0);
    QCOMPARE(bar.range().visibleMin, 20.0);
    QCOMPARE(bar.range().visibleMax, 30.0);
}

// Bounds are rounded outward to multiples of the step: 12.3..42.3 with step 5 becomes 10..45. A
// zero span such as 5..5 is widened to 4..6 with step 0.2.
void TestOverlayWidgets::divideScale_data()
{
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    QTest::addColumn<double>("step");
    QTest::newRow("0..30") << 0.0 << 30.0 << 0.0 << 30.0 << 5.0;
    QTest::newRow("12.3..42.3") << 12.3 << 42.3 << 10.0 << 45.0 << 5.0;
    QTest::newRow("5..5") << 5.0 << 5.0 << 4.0 << 6.0 << 0.2;
    QTest::newRow("negative") << -7.0 << -1.0 << -7.0 << -1.0 << 0.5;
}

void TestOverlayWidgets::divideScale()
{
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(double, lower);
    QFETCH(double, upper);
    QFETCH(double, step);
    // One medium and one minor tick per gap split each step into quarters. The same arguments 1000
    // and 120 are used in axisMapping, where 10..45 yields eight major ticks.
    NiceScaleEngine engine;
    engine.mediumTicks = 1;
    engine.minorTicks = 1;
    const TickSet set = engine.divideScale(min, max, 1000, 120);
    QCOMPARE(set.lower, lower);
    QCOMPARE(set.upper, upper);
    const QList<double> &major = set.ticks[TickSet::Major];
    QVERIFY(major.size() >= 2);
    QCOMPARE(major.first(), lower);
    // Only the last major tick is checked within a tolerance, since summed steps can drift in
    // floating point. The first tick must equal lower exactly.
    QVERIFY(qAbs(major.last() - upper) < step * 1e-6);
    for (int i = 1; i < major.size(); ++i)
        QVERIFY2(qAbs(major[i] - major[i - 1] - step) < step * 1e-9, qPrintable(QString::number(major[i])));
    // One medium and one minor tick per gap: every tick a quarter step apart.
    QList<double> all = major + set.ticks[TickSet::Medium] + set.ticks[TickSet::Minor];
    std::sort(all.begin(), all.end());
    // With n majors there are n - 1 gaps of four quarter steps, plus the first tick. For 0..30
    // with step 5 that is 7 majors and 25 ticks in all.
    QCOMPARE(all.size(), (major.size() - 1) * 4 + 1);
    for (int i = 1; i < all.size(); ++i)
        QVERIFY(qAbs(all[i] - all[i - 1] - step / 4) < step * 1e-9);
    // A level index past the three that exist yields an empty list.
    QVERIFY(set.ticksOf(3).isEmpty());
}

// These rows cover degenerate spans at magnitudes where one ulp is large (at 1e17 a double steps
// by 16), NaN and infinite bounds, a span whose difference overflows, and a huge pixel length.
// Every row must still give a finite, bounded tick set.
void TestOverlayWidgets::divideScaleIsBoundedForGarbage_data()
{
    const double inf = std::numeric_limits<double>::infinity();
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("length");
    QTest::newRow("1e17..1e17") << 1e17 << 1e17 << 1000.0;
    QTest::newRow("1e17..1e17+1") << 1e17 << 1e17 + 16 << 1000.0;
    QTest::newRow("NaN..NaN") << qQNaN() << qQNaN() << 1000.0;
    QTest::newRow("NaN..5") << qQNaN() << 5.0 << 1000.0;
    QTest::newRow("-inf..inf") << -inf << inf << 1000.0;
    QTest::newRow("0..inf") << 0.0 << inf << 1000.0;
    QTest::newRow("-inf..0") << -inf << 0.0 << 1000.0;
    QTest::newRow("whole double range") << -1.7e308 << 1.7e308 << 1000.0;
    QTest::newRow("1e300..1e300") << 1e300 << 1e300 << 1000.0;
    QTest::newRow("huge length") << 0.0 << 1.0 << 1e300;
}

void TestOverlayWidgets::divideScaleIsBoundedForGarbage()
{
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(double, length);
    NiceScaleEngine engine;
    // For every row, the bounds must be finite with upper above lower, the major count must lie
    // between 2 and MaxMajorTicks, and the minor ticks are capped at MaxMajorTicks * 2 * 4.
    const TickSet set = engine.divideScale(min, max, length, 1);
    QVERIFY(std::isfinite(set.lower));
    QVERIFY(std::isfinite(set.upper));
    QVERIFY(set.upper > set.lower);
    const QList<double> &major = set.ticks[TickSet::Major];
    QVERIFY(major.size() >= 2);
    QVERIFY(major.size() <= NiceScaleEngine::MaxMajorTicks);
    QVERIFY(set.ticks[TickSet::Minor].size() <= NiceScaleEngine::MaxMajorTicks * 2 * 4);
}

// Under an hour the label is mm:ss, and a fractional second adds three decimals (65.25 gives
// 01:05.250). From an hour on the label is h:mm:ss: 3725 s is 1 h 2 min 5 s, giving 1:02:05. NaN
// gives a placeholder.
void TestOverlayWidgets::timeLabels_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("65.25") << 65.25 << "01:05.250";
    QTest::newRow("65") << 65.0 << "01:05";
    QTest::newRow("3725") << 3725.0 << "1:02:05";
    QTest::newRow("3909") << 3909.0 << "1:05:09";
    QTest::newRow("0") << 0.0 << "00:00";
    QTest::newRow("125.25") << 125.25 << "02:05.250";
    QTest::newRow("not a number") << qQNaN() << "--:--";
}

void TestOverlayWidgets::timeLabels()
{
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(UnifiedTimeScaleDraw().label(seconds), text);
}

// The rectangle spans y 100..400 and x 50..90. On the left the axis runs upward, so -10 maps to
// 400, 10 to 100 and 0 to the midpoint 250. At the bottom it runs across the 40 px width, so 0
// maps to 70.
void TestOverlayWidgets::axisMapping()
{
    QNanoAxis axis;
    axis.setRect(QRectF(50, 100, 40, 300));
    axis.setPosition(QNanoAxis::Left);
    axis.min = -10;
    axis.max = 10;
    QCOMPARE(axis.valueToPixel(-10), 400.0);
    QCOMPARE(axis.valueToPixel(10), 100.0);
    QCOMPARE(axis.valueToPixel(0), 250.0);

    axis.setPosition(QNanoAxis::Bottom);
    QCOMPARE(axis.valueToPixel(0), 70.0);

    // When min equals max, every position and every value must map to pixel 50.
    for (const auto pos : {QNanoAxis::Bottom, QNanoAxis::Top, QNanoAxis::Left, QNanoAxis::Right}) {
        axis.setPosition(pos);
        axis.min = axis.max = 3;
        QCOMPARE(axis.valueToPixel(3), 50.0);
        QCOMPARE(axis.valueToPixel(-1e9), 50.0);
    }

    // A tick set makes its rounded bounds the range; the scale draw labels when set.
    NiceScaleEngine engine;
    // The rounded bounds 10..45 replace the axis range, with a major tick every 5 from 10 to 45,
    // eight in all. The default label uses one decimal; once the time scale draw is set, 65 is
    // formatted as a time.
    axis.setTickSet(engine.divideScale(12.3, 42.3, 1000, 120));
    QCOMPARE(axis.min, 10.0);
    QCOMPARE(axis.max, 45.0);
    QVERIFY(axis.hasTickSet());
    QCOMPARE(axis.ticks(TickSet::Major).size(), 8);
    QVERIFY(axis.ticks(7).isEmpty());
    QCOMPARE(axis.labelText(12.25), QStringLiteral("12.3"));
    UnifiedTimeScaleDraw time;
    axis.setScaleDraw(&time);
    QCOMPARE(axis.labelText(65), QStringLiteral("01:05"));
}

// Lines are stacked up from the bottom edge at 400: the last baseline is 384, one line height of
// 16 above it, then 368 and 352.
void TestOverlayWidgets::textBlockLines()
{
    QNanoTextBlock block;
    block.x = 0;
    block.y = 200;
    block.width = 300;
    block.height = 200; // bottom at 400
    block.lines = {QStringLiteral("HHHH"), QStringLiteral("HHHH"), QStringLiteral("HHHH")};
    block.lineHeight = 16;
    QCOMPARE(block.lineBaselines(), QList<int>({352, 368, 384}));

    // The sharp pass puts the bottom of each line's bright ink just above its baseline, at the right edge.
    QImage img(320, 420, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    VectorPainter painter;
    painter.beginFrame(&img);
    block.draw(&painter, VectorFont(VectorFont::Face::DefaultRegular, 12));
    painter.endFrame();
    QList<int> bottoms;
    int rightmost = 0;
    // A row with a pixel brighter than 200 whose next row has none ends a run of ink. The last
    // image row counts as followed by darkness. "HHHH" has no descenders, so each run should end
    // at or up to 2 px above its baseline.
    for (int y = 0; y < img.height(); ++y) {
        bool bright = false;
        for (int x = 0; x < img.width(); ++x) {
            if (qGray(img.pixel(x, y)) > 200) {
                bright = true;
                rightmost = std::max(rightmost, x);
            }
        }
        const bool nextBright = y + 1 < img.height() && [&] {
            for (int x = 0; x < img.width(); ++x)
                if (qGray(img.pixel(x, y + 1)) > 200)
                    return true;
            return false;
        }();
        if (bright && !nextBright)
            bottoms << y;
    }
    QCOMPARE(bottoms.size(), 3);
    for (int i = 0; i < 3; ++i)
        QVERIFY2(bottoms[i] >= block.lineBaselines()[i] - 2 && bottoms[i] <= block.lineBaselines()[i],
                 qPrintable(QString::number(bottoms[i])));
    // The rightmost bright pixel must fall within 4 px inside the 300 px width, so the lines end
    // at the block's right edge.
    QVERIFY(rightmost <= 300 && rightmost >= 296);

    // An invisible block must draw nothing, whatever font it is given.
    block.visible = false;
    img.fill(Qt::black);
    painter.beginFrame(&img);
    block.draw(&painter, VectorFont());
    painter.endFrame();
    QVERIFY(!hasInk(img, Qt::black));
}

// The QGuiApplication lives for the whole run, and qExec runs every private slot of t, feeding
// each one the rows of its _data slot.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    TestOverlayWidgets t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_overlaywidgets.moc"
