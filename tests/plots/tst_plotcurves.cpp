// Curves and their feeder: x precision, dropped points, titles, the vertical factor and the point cap.
#include "base/resultcolors.h"
#include "plots/customqwtcurve.h"
#include "plots/customqwtcurvedata.h"
#include "plots/plotcolors.h"
#include "plots/plotwidgetdata.h"

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <qwt_clipper.h>
#include <qwt_painter.h>
#include <qwt_scale_map.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Builds a job of ECU "ECU1" whose lastExecMs is the time the feeder reads; the tests show x taken
// as lastExecMs minus the time given to setStartTime.
CJob makeJob(const QByteArray &name, qint64 execMs)
{
    CJob job("ECU1", name);
    job.lastExecMs = execMs;
    return job;
}

// Builds a FormatReal result; its valueText is the text the feeder parses into the y value, as
// valueTextIsReadAsNumber checks.
CJobResult makeResult(const QByteArray &name, const QString &valueText)
{
    CJobResult r;
    r.name = name;
    r.format = FormatReal;
    r.valueText = valueText;
    return r;
}

} // namespace

// Qt Test class: each private slot is one test, and a slot ending in _data supplies the rows for
// the slot of the same name without that suffix.
class TstPlotCurves : public QObject
{
    Q_OBJECT
private slots:
    void xKeepsMillisecondsAfterHours();
    void jobsBeforeStartAreDroppedAtStartAccepted();
    void valueTextIsReadAsNumber();
    void selectedPairsFilter();
    void titles_data();
    void titles();
    void verticalFactorAlignsMaxima();
    void verticalFactorOfZeroMaximumIsOne();
    void capPagesOutOldestPoints();
    void colours();
    void readableColours_data();
    void readableColours();
    void gaps_data();
    void gaps();
    void gapsMoveWithPagedOutPoints();
    void denseRangeKeepsColumnExtremes();
    void bulkAppendMatchesPointByPoint_data();
    void bulkAppendMatchesPointByPoint();
    void denseRangeDrawsTheSamePicture();
    void columnsLookAlikeAsTheRangeGrows();
    void partOfTheCanvasDrawnAsAll_data();
    void partOfTheCanvasDrawnAsAll();
};

// 10 hours after the start a float would step by 4 ms; the feeder keeps every millisecond.
void TstPlotCurves::xKeepsMillisecondsAfterHours()
{
    PlotWidgetData data;
    // The expected x values are elapsed milliseconds since the start, not epoch times: for example
    // 36,000,001 rather than 1,700,036,000,001.
    const qint64 start = 1'700'000'000'000;
    data.setStartTime(start);
    const qint64 tenHours = 10LL * 3600 * 1000;
    for (qint64 offset : {tenHours + 1, tenHours + 2, tenHours + 3})
        data.onJobResultUpdated(makeResult("A", QStringLiteral("1")), makeJob("J", start + offset));
    // newestElapsed keeps the integer count, and newestTime gives the same value as a double.
    QCOMPARE(data.newestElapsed(), tenHours + 3);
    QCOMPARE(data.newestTime(), double(tenHours + 3));
    // value(0) gives null when no curve was made, so the QVERIFY guards the dereferences below.
    CustomQwtCurve *curve = data.curves().value(0);
    QVERIFY(curve);
    QCOMPARE(curve->curveData()->size(), size_t(3));
    QCOMPARE(curve->sampleAt(0).x(), double(tenHours + 1));
    QCOMPARE(curve->sampleAt(1).x(), double(tenHours + 2));
    QCOMPARE(curve->sampleAt(2).x(), double(tenHours + 3));
}

void TstPlotCurves::jobsBeforeStartAreDroppedAtStartAccepted()
{
    PlotWidgetData data;
    // With a start of 5000, the job at 4999 lies one millisecond too early and makes no curve,
    // while the job at exactly 5000 is accepted at x = 0.
    data.setStartTime(5000);
    QSignalSpy added(&data, &PlotWidgetData::curveAdded);
    data.onJobResultUpdated(makeResult("A", QStringLiteral("2")), makeJob("J", 4999));
    QCOMPARE(added.count(), 0);
    data.onJobResultUpdated(makeResult("A", QStringLiteral("2")), makeJob("J", 5000));
    QCOMPARE(added.count(), 1);
    CustomQwtCurve *curve = data.curves().value(0);
    // A curve starts at its first point: no ramp from the origin.
    QCOMPARE(curve->curveData()->size(), size_t(1));
    QCOMPARE(curve->sampleAt(0), QPointF(0, 2));
    // A sample index past the end gives a null point rather than failing.
    QCOMPARE(curve->sampleAt(5), QPointF(0, 0)); // past the end
}

void TstPlotCurves::valueTextIsReadAsNumber()
{
    PlotWidgetData data;
    data.setStartTime(0);
    // Text that is not a number still adds a point at its time, with y = 0; the scientific form on
    // the next line reads as 12.5.
    data.onJobResultUpdated(makeResult("A", QStringLiteral("abc")), makeJob("J", 10));
    data.onJobResultUpdated(makeResult("A", QStringLiteral("1.250000E+01")), makeJob("J", 20));
    CustomQwtCurve *curve = data.curves().value(0);
    QCOMPARE(curve->sampleAt(0), QPointF(10, 0));
    QCOMPARE(curve->sampleAt(1), QPointF(20, 12.5));
}

void TstPlotCurves::selectedPairsFilter()
{
    PlotWidgetData data;
    data.setStartTime(0);
    // With acceptAll off, only selected pairs are plotted, so an empty selection plots nothing.
    data.setAcceptAll(false);
    data.onJobResultUpdated(makeResult("A", QStringLiteral("1")), makeJob("J", 10));
    QCOMPARE(data.curveCount(), 0); // empty selection: nothing is plotted

    const CJob job = makeJob("J", 10);
    // The selected pair is job J with result B: result A of the same job is ignored, and B makes
    // the one curve.
    data.setSelectedPairs({CJobResultPair(job, "B")});
    data.onJobResultUpdated(makeResult("A", QStringLiteral("1")), job);
    data.onJobResultUpdated(makeResult("B", QStringLiteral("1")), job);
    QCOMPARE(data.curveCount(), 1);
    QCOMPARE(data.curves().first()->pair().resultName, QByteArray("B"));
}

void TstPlotCurves::titles_data()
{
    QTest::addColumn<QByteArray>("resultName");
    QTest::addColumn<QByteArray>("displayName");
    QTest::addColumn<QString>("title");
    // Rows give the result name, an optional display name and the expected title: a STAT_ prefix
    // and a trailing _WERT are stripped in either case, an inner _WERT stays, a name without the
    // pattern is kept, and a non-empty display name overrides.
    QTest::newRow("stat wert, lower case") << QByteArray("stat_drehzahl_wert") << QByteArray() << "drehzahl";
    QTest::newRow("greedy") << QByteArray("STAT_A_WERT_B_WERT") << QByteArray() << "A_WERT_B";
    QTest::newRow("no pattern") << QByteArray("DREHZAHL") << QByteArray() << "DREHZAHL";
    QTest::newRow("display name wins") << QByteArray("STAT_X_WERT") << QByteArray("Drehzahl") << "Drehzahl";
}

void TstPlotCurves::titles()
{
    QFETCH(QByteArray, resultName);
    QFETCH(QByteArray, displayName);
    QFETCH(QString, title);
    // The curve takes its title from the pair when it is constructed.
    CJobResultPair pair(CJob("E", "J"), resultName);
    pair.resultDisplayName = displayName;
    CustomQwtCurve curve(pair);
    QCOMPARE(curve.title().text(), title);
}

void TstPlotCurves::verticalFactorAlignsMaxima()
{
    PlotWidgetData data;
    data.setStartTime(0);
    const CJob job = makeJob("J", 10);
    // Both results come from the same job: A peaks at 100 and B at 20, so B's factor is 100 / 20 =
    // 5 and A's is 1.
    data.onJobResultUpdated(makeResult("A", QStringLiteral("100")), job);
    data.onJobResultUpdated(makeResult("B", QStringLiteral("20")), job);
    CustomQwtCurve *a = data.findCurve(CJobResultPair(job, "A"));
    CustomQwtCurve *b = data.findCurve(CJobResultPair(job, "B"));
    QCOMPARE(a->curveData()->factorY(), 1.0);
    QCOMPARE(b->curveData()->factorY(), 5.0);
    // The factor is applied to the drawn sample only; the tracker reads the real value.
    QCOMPARE(b->curveData()->sample(0).y(), 100.0);
    QCOMPARE(b->sampleAt(0).y(), 20.0);
    // A new overall peak takes factor 1; the others are scaled to the peak held before it.
    data.onJobResultUpdated(makeResult("B", QStringLiteral("400")), job);
    QCOMPARE(b->curveData()->factorY(), 1.0);
    // A keeps factor 1 because the peak held before B's 400 was A's own 100, and 100 / 100 = 1.
    QCOMPARE(a->curveData()->factorY(), 1.0);
    // A new maximum below the peak scales its own curve up to the peak.
    data.onJobResultUpdated(makeResult("A", QStringLiteral("200")), job);
    // A's new maximum of 200 lies below the peak of 400, so its factor becomes 400 / 200 = 2.
    QCOMPARE(a->curveData()->factorY(), 2.0);
    QCOMPARE(b->curveData()->factorY(), 1.0);
}

void TstPlotCurves::verticalFactorOfZeroMaximumIsOne()
{
    PlotWidgetData data;
    data.setStartTime(0);
    const CJob job = makeJob("J", 10);
    // A curve with only negative values reports a maximum of 0, so its factor cannot be peak / 0;
    // it stays at 1 and the drawn value stays -5.
    data.onJobResultUpdated(makeResult("NEG", QStringLiteral("-5")), job);
    data.onJobResultUpdated(makeResult("A", QStringLiteral("10")), job);
    data.onJobResultUpdated(makeResult("B", QStringLiteral("20")), job);
    CustomQwtCurve *neg = data.findCurve(CJobResultPair(job, "NEG"));
    QCOMPARE(neg->curveData()->maxY(), 0.0);
    QCOMPARE(neg->curveData()->factorY(), 1.0);
    QVERIFY(std::isfinite(neg->curveData()->sample(0).y()));
    QCOMPARE(neg->curveData()->sample(0).y(), -5.0);
}

void TstPlotCurves::capPagesOutOldestPoints()
{
    CustomQwtCurveData data;
    // The least cap is MinMaxPoints, whatever value is asked for below it.
    data.setMaxPoints(10); // raised to the least cap
    QCOMPARE(data.maxPoints(), int(CustomQwtCurveData::MinMaxPoints));
    const int cap = data.maxPoints();
    int dropped = 0;
    // The loop appends cap + 1 points with y = i % 7, so y lies between 0 and 6; append returns
    // how many points it paged out.
    for (int i = 0; i <= cap; ++i)
        dropped += data.append(i, i % 7);
    // Full data up to the cap, then the oldest eighth goes at once.
    QCOMPARE(dropped, cap / 8 + 1);
    // With a cap of 800, say, the 801st point drops 101 points, leaving 700 that start at x = 101.
    QCOMPARE(int(data.size()), cap - cap / 8);
    QCOMPARE(data.rawSample(0).x(), double(cap / 8 + 1));
    QCOMPARE(data.rawSample(qsizetype(data.size()) - 1).x(), double(cap));
    // The bounds are recomputed over the kept points only, so left moves up to the first kept x;
    // top and bottom are the least and greatest y.
    QCOMPARE(data.boundingRect().left(), double(cap / 8 + 1));
    QCOMPARE(data.boundingRect().right(), double(cap));
    QCOMPARE(data.boundingRect().top(), 0.0);
    QCOMPARE(data.boundingRect().bottom(), 6.0);
    // Drawn points move with the data.
    data.setDrawnCount(int(data.size()));
    for (int i = 0; i < cap / 8; ++i)
        data.append(cap + 1 + i, 1);
    data.append(2 * cap, 1);
    // The drawn count falls by the same cap / 8 + 1, so it keeps pointing at the same points.
    QCOMPARE(data.drawnCount(), int(data.size()) - cap / 8 - 1);
    QVERIFY(int(data.size()) <= cap);
}

// A curve takes the session's colour of its result name, whichever curve of the plot it is.
void TstPlotCurves::colours()
{
    // Clears the session's colour assignments; B's colour is fetched before any curve exists, yet
    // the curve for B, second in the plot, still gets it.
    ResultColors::reset();
    const QColor b = ResultColors::colorFor(QStringLiteral("B"));
    PlotWidgetData data;
    data.setStartTime(0);
    CJob job("ECU", "JOB");
    job.lastExecMs = 10;
    for (const QByteArray name : {"A", "B"}) {
        CJobResult r;
        r.name = name;
        r.valueText = QStringLiteral("1");
        data.onJobResultUpdated(r, job);
    }
    QCOMPARE(data.curves().size(), 2);
    QCOMPARE(data.curves().at(0)->nominalColor(), ResultColors::colorFor(QStringLiteral("A")));
    QCOMPARE(data.curves().at(1)->nominalColor(), b);
    QVERIFY(b != data.curves().at(0)->nominalColor());
    data.deleteCurves();
}

// Every curve colour, on the canvases of a dark and a light theme, reaches text contrast; a
// colour that has it already is kept.
void TstPlotCurves::readableColours_data()
{
    QTest::addColumn<QColor>("canvas");
    // Only the Window role is set, and PlotColors::curve is handed this palette as the canvas.
    QTest::newRow("dark base") << QColor(30, 30, 30);
    QTest::newRow("black") << QColor(Qt::black);
    QTest::newRow("light base") << QColor(0xf3, 0xf3, 0xf3);
    QTest::newRow("white") << QColor(Qt::white);
    QTest::newRow("midnight") << QColor(0x0d, 0x11, 0x17);
}

void TstPlotCurves::readableColours()
{
    QFETCH(QColor, canvas);
    QPalette palette;
    palette.setColor(QPalette::Window, canvas);
    // Checks the first twelve colours of the result palette against each canvas.
    for (int n = 0; n < 12; ++n) {
        const QColor nominal = ResultColors::colorAt(n);
        const QColor shown = PlotColors::curve(palette, nominal);
        // 4.5 is the contrast ratio the tests ask of text; a colour that already reaches it must
        // come back unchanged.
        QVERIFY2(PlotColors::contrast(shown, canvas) >= 4.5, qPrintable(nominal.name()));
        if (PlotColors::contrast(nominal, canvas) >= 4.5)
            QCOMPARE(shown, nominal);
        else // the hue stays
            QVERIFY2(qAbs(shown.hslHue() - nominal.hslHue()) <= 2, qPrintable(shown.name()));
    }
    // Colours outside the result palette, grey and pure blue, must also be brought to contrast.
    for (const QColor &paused : {QColor(Qt::gray), QColor(Qt::blue)})
        QVERIFY(PlotColors::contrast(PlotColors::curve(palette, paused), canvas) >= 4.5);
}

// Points at 100 ms steps; where the rows say, a marked gap or a long silence.
void TstPlotCurves::gaps_data()
{
    // Columns: the point times in ms, the index before which markGap is called (-1 for none), and
    // the indices expected to start a new run.
    QTest::addColumn<QList<double>>("times");
    QTest::addColumn<int>("markBefore");
    QTest::addColumn<QList<qsizetype>>("gaps");
    QTest::newRow("steady") << QList<double>{0, 100, 200, 300} << -1 << QList<qsizetype>{};
    QTest::newRow("marked pause") << QList<double>{0, 100, 200, 300} << 2 << QList<qsizetype>{2};
    // A mark before the first point makes no gap, because no earlier point precedes it.
    QTest::newRow("marked before the first point") << QList<double>{0, 100} << 0 << QList<qsizetype>{};
    // After 100 ms steps, a jump of 8800 ms counts as a silence, while a jump of 2300 ms (the
    // short-silence row) does not.
    QTest::newRow("long silence") << QList<double>{0, 100, 200, 9000, 9100} << -1 << QList<qsizetype>{3};
    // A slow job (4 s per run) is not a silence.
    QTest::newRow("slow job") << QList<double>{0, 4000, 8000, 12000} << -1 << QList<qsizetype>{};
    QTest::newRow("short silence") << QList<double>{0, 100, 200, 2500} << -1 << QList<qsizetype>{};
}

void TstPlotCurves::gaps()
{
    QFETCH(QList<double>, times);
    QFETCH(int, markBefore);
    QFETCH(QList<qsizetype>, gaps);
    CustomQwtCurveData data;
    for (qsizetype i = 0; i < times.size(); ++i) {
        if (i == markBefore)
            data.markGap();
        data.append(times.at(i), 1);
    }
    // gaps lists the indices that start a run, and startsRun must agree with it at every index.
    QCOMPARE(data.gaps(), gaps);
    for (qsizetype i = 0; i < times.size(); ++i)
        QCOMPARE(data.startsRun(i), gaps.contains(i));
}

void TstPlotCurves::gapsMoveWithPagedOutPoints()
{
    CustomQwtCurveData data;
    // At the least cap, the gaps sit at indices 10 and cap - 10.
    const int cap = int(CustomQwtCurveData::MinMaxPoints);
    data.setMaxPoints(cap);
    for (int i = 0; i < cap; ++i) {
        if (i == 10 || i == cap - 10)
            data.markGap();
        data.append(i, 1);
    }
    QCOMPARE(data.gaps(), (QList<qsizetype>{10, qsizetype(cap - 10)}));
    // One more point pages out more than 10, so the gap at 10 leaves with its points, and the
    // other gap is renumbered down by the dropped count while still marking x = cap - 10.
    const int dropped = data.append(cap, 1);
    QVERIFY(dropped > 10);
    QCOMPARE(data.gaps(), QList<qsizetype>{qsizetype(cap - 10 - dropped)});
    QCOMPARE(data.rawSample(data.gaps().first()).x(), double(cap - 10));
}

namespace {

// Maps the scale interval s1..s2 onto pixels p1..p2; the y maps pass p1 > p2, so larger values are
// drawn higher.
QwtScaleMap scaleMap(double s1, double s2, double p1, double p2)
{
    QwtScaleMap map;
    map.setScaleInterval(s1, s2);
    map.setPaintInterval(p1, p2);
    return map;
}

} // namespace

// 100000 points over 500 pixels: a single spike and a single dip survive, the ends are exact,
// and no column holds more than four points.
void TstPlotCurves::denseRangeKeepsColumnExtremes()
{
    CustomQwtCurveData data;
    for (int i = 0; i < 100000; ++i)
        data.append(i, i == 50001 ? 100.0 : i == 70003 ? -50.0 : std::sin(i * 0.01));
    // 100000 points over 500 pixels gives 200 points per pixel column.
    const QwtScaleMap xMap = scaleMap(0, 100000, 0, 500);
    const QwtScaleMap yMap = scaleMap(-60, 110, 300, 0);
    const QPolygonF polygon = data.columnExtremes(xMap, yMap, 0, 99999);
    // Each column contributes at most four points (first, lowest, highest, last), and there must
    // be more points than there are columns.
    QVERIFY(polygon.size() <= 4 * 501);
    QVERIFY(polygon.size() > 500);
    // The first point is exact: x = 0 maps to pixel 0, and y = sin(0) = 0.
    QCOMPARE(polygon.first(), QPointF(0, yMap.transform(0)));
    QCOMPARE(polygon.last(), QPointF(xMap.transform(99999), yMap.transform(std::sin(99999 * 0.01))));
    // Compares for exact equality, so a kept extreme must be the mapped sample itself, not a blend
    // of neighbours.
    const auto has = [&](double x, double y) {
        return std::any_of(polygon.cbegin(), polygon.cend(), [&](const QPointF &p) {
            return p == QPointF(xMap.transform(x), yMap.transform(y));
        });
    };
    QVERIFY(has(50001, 100));
    QVERIFY(has(70003, -50));
    // x must never decrease, so the polyline never doubles back.
    for (int i = 1; i < polygon.size(); ++i)
        QVERIFY(polygon.at(i).x() >= polygon.at(i - 1).x());
    // A part of the range: only its points.
    const QPolygonF part = data.columnExtremes(xMap, yMap, 60000, 60009);
    // Indices 60000 to 60009 all map into pixel column 300 (60000 * 0.005 = 300, 60009 * 0.005 ≈
    // 300.045), so the part starts and ends at its own bounds.
    QCOMPARE(part.first().x(), xMap.transform(60000));
    QCOMPARE(part.last().x(), xMap.transform(60009));
}

// The column extremes as one walk over every point: the first, first lowest, first highest and
// last point of each pixel column.
QPolygonF extremesByEveryPoint(const CustomQwtCurveData &data, const QwtScaleMap &xMap,
                               const QwtScaleMap &yMap)
{
    QPolygonF polygon;
    qsizetype start = 0;
    while (start < qsizetype(data.size())) {
        // A column is the pixel of the run's first point; its end is the scale value at the next
        // pixel edge, and points with x below that end belong to the column.
        const double pixel = std::floor(xMap.transform(data.rawSample(start).x()));
        double end = xMap.invTransform(pixel + 1);
        // When invTransform lands on or below the start's x, end is moved to the next double above
        // it, so points sharing that x still join the column.
        if (end <= data.rawSample(start).x())
            end = std::nextafter(data.rawSample(start).x(), INFINITY);
        qsizetype low = start, high = start, last = start;
        for (qsizetype i = start + 1; i < qsizetype(data.size()) && data.rawSample(i).x() < end; ++i) {
            last = i;
            // Strict comparisons keep the first lowest and the first highest point when values
            // tie.
            if (data.rawSample(i).y() < data.rawSample(low).y())
                low = i;
            else if (data.rawSample(i).y() > data.rawSample(high).y())
                high = i;
        }
        // Sorting by index keeps the picks in data order and makes duplicates adjacent, so a point
        // that is both the start and the lowest is added once; each column gives one to four
        // points.
        qsizetype picks[4] = {start, low, high, last};
        std::sort(picks, picks + 4);
        for (int k = 0; k < 4; ++k) {
            if (k == 0 || picks[k] != picks[k - 1])
                polygon.append(QPointF(xMap.transform(data.rawSample(picks[k]).x()),
                                       yMap.transform(data.rawSample(picks[k]).y())));
        }
        // The next column begins right after the last point of this one.
        start = last + 1;
    }
    return polygon;
}

// Points appended in batches (as a replay chunk arrives) give the curve that appending them one
// by one gives: points, bounds, extremes, gaps, paged-out points and the reduced polyline.
void TstPlotCurves::bulkAppendMatchesPointByPoint_data()
{
    QTest::addColumn<int>("points");
    QTest::addColumn<int>("batch");
    QTest::addColumn<int>("maxPoints");
    // A non-zero step rounds y to multiples of 1 / step (2 for 0.5, 4 for 0.25), which makes many
    // equal extremes.
    QTest::addColumn<double>("step"); // levels of y: many equal extremes
    QTest::newRow("one chunk") << 700 << 500 << 100000 << 0.0;
    QTest::newRow("many chunks, odd batches") << 50000 << 333 << 100000 << 0.0;
    QTest::newRow("ties") << 50000 << 500 << 100000 << 0.5;
    // The paged-out rows ask for a cap below the point count; the last row hands over 7000 points
    // in one call.
    QTest::newRow("paged out") << 30000 << 500 << 5000 << 0.0;
    QTest::newRow("paged out, batch above the cap") << 30000 << 7000 << 5000 << 0.25;
}

void TstPlotCurves::bulkAppendMatchesPointByPoint()
{
    QFETCH(int, points);
    QFETCH(int, batch);
    QFETCH(int, maxPoints);
    QFETCH(double, step);
    CustomQwtCurveData single, bulk;
    single.setMaxPoints(maxPoints);
    bulk.setMaxPoints(maxPoints);
    std::vector<double> xs, ys;
    int droppedSingle = 0, droppedBulk = 0;
    for (int i = 0; i < points; ++i) {
        // A silence of 5 s every 9000 points starts a new run.
        const double x = i * 10.0 + (i / 9000) * 5000.0;
        // A sine of amplitude 100, with +300 on every 97th point and -250 on every 89th; at i = 0
        // both apply, giving 50.
        double y = std::sin(i * 0.013) * 100 + (i % 97 == 0 ? 300 : 0) - (i % 89 == 0 ? 250 : 0);
        if (step > 0)
            y = std::round(y * step) / step;
        droppedSingle += single.append(x, y);
        xs.push_back(x);
        ys.push_back(y);
        // A batch is sent when full or at the final point, so the last batch can be short: 50000
        // points in batches of 333 give 150 full batches (49950 points) and a final 50.
        if (int(xs.size()) == batch || i == points - 1) {
            droppedBulk += bulk.appendPoints(xs.data(), ys.data(), qsizetype(xs.size()));
            xs.clear();
            ys.clear();
        }
    }
    QCOMPARE(bulk.size(), single.size());
    QCOMPARE(droppedBulk, droppedSingle);
    QCOMPARE(bulk.droppedPoints(), single.droppedPoints());
    QCOMPARE(bulk.boundingRect(), single.boundingRect());
    QCOMPARE(bulk.maxY(), single.maxY());
    QCOMPARE(bulk.minY(), single.minY());
    QCOMPARE(bulk.gaps(), single.gaps());
    // Compares every 37th sample and, on the next line, the last one.
    for (qsizetype i = 0; i < qsizetype(single.size()); i += 37)
        QCOMPARE(bulk.rawSample(i), single.rawSample(i));
    QCOMPARE(bulk.rawSample(qsizetype(single.size()) - 1), single.rawSample(qsizetype(single.size()) - 1));

    const QwtScaleMap yMap = scaleMap(-400, 400, 300, 0);
    // Compares the bulk curve's reduction with the point-by-point walk over the single curve at
    // three widths, from coarse to fine.
    for (const int pixels : {37, 500, 4000}) {
        const QRectF r = single.boundingRect();
        const QwtScaleMap xMap = scaleMap(r.left(), r.right(), 0, pixels);
        const qsizetype last = qsizetype(single.size()) - 1;
        QCOMPARE(bulk.columnExtremes(xMap, yMap, 0, last), extremesByEveryPoint(single, xMap, yMap));
    }
}

// Drawn with and without the reduction, a noisy curve of 200000 points gives the same pixels
// (up to the rasterisation of a few column edges).
void TstPlotCurves::denseRangeDrawsTheSamePicture()
{
    CustomQwtCurve curve;
    // Without antialiasing, each pixel is either ink or white, so the two drawings compare
    // crisply.
    curve.setRenderHint(QwtPlotItem::RenderAntialiased, false);
    curve.setNominalPen(Qt::black, 1);
    for (int i = 0; i < 200000; ++i)
        curve.appendPoint(i, std::sin(i * 0.001) * 40 + ((i * 7919) % 13) - (i == 123457 ? 30 : 0));
    // 200000 points over 640 pixels is about 312 points per column.
    const QwtScaleMap xMap = scaleMap(0, 200000, 0, 640);
    const QwtScaleMap yMap = scaleMap(-80, 80, 300, 0);
    const auto render = [&](bool reduce) {
        curve.setReduceDenseRanges(reduce);
        QImage image(640, 300, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        curve.draw(&painter, xMap, yMap, QRectF(0, 0, 640, 300));
        return image;
    };
    const QImage full = render(false);
    const QImage reduced = render(true);
    // Setting DUMP_IMAGES saves both drawings so they can be inspected.
    if (qEnvironmentVariableIsSet("DUMP_IMAGES")) {
        full.save("/tmp/full.png");
        reduced.save("/tmp/reduced.png");
    }
    int inked = 0, differing = 0;
    for (int y = 0; y < full.height(); ++y) {
        for (int x = 0; x < full.width(); ++x) {
            const bool a = full.pixel(x, y) != qRgb(255, 255, 255);
            const bool b = reduced.pixel(x, y) != qRgb(255, 255, 255);
            inked += a;
            differing += a != b;
        }
    }
    QVERIFY(inked > 5000);
    // Fewer than 1% of the inked pixels may differ between the two drawings.
    QVERIFY2(differing * 100 < inked, qPrintable(QStringLiteral("%1 of %2").arg(differing).arg(inked)));
}

// A column looks the same whatever came after it, so redrawing the newest columns matches redrawing
// them all: sparse columns (some with a middle point) drawn alone and with a dense tail after them.
void TstPlotCurves::columnsLookAlikeAsTheRangeGrows()
{
    CustomQwtCurve curve;
    curve.setNominalPen(Qt::black, 1);
    // Columns one unit apart map to one pixel each; every fourth column has two more points within
    // the same pixel, one of them in the middle.
    for (int column = 0; column < 60; ++column) {
        const double y = 40 * std::sin(column * 0.5);
        curve.appendPoint(column, y);
        if (column % 4 == 0) {
            curve.appendPoint(column + 0.1, y + 5);
            curve.appendPoint(column + 0.2, y + 10);
        }
    }
    const int sparse = int(curve.curveData()->size());
    // The dense tail adds 400 points at steps of 0.1, ten per pixel, from x = 60 upward.
    for (int i = 0; i < 400; ++i)
        curve.appendPoint(60 + i * 0.1, 30 * std::sin(i * 0.7));
    const QwtScaleMap xMap = scaleMap(0, 200, 0, 200);
    const QwtScaleMap yMap = scaleMap(-60, 60, 120, 0);
    const auto render = [&](int to) {
        QImage image(200, 120, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        curve.drawSeries(&painter, xMap, yMap, QRectF(0, 0, 200, 120), 0, to);
        return image;
    };
    // The first drawing stops at the last sparse point; -1 draws to the end of the series.
    const QImage before = render(sparse - 1);
    const QImage after = render(-1);
    QStringList differing;
    for (int y = 0; y < before.height(); ++y) {
        // Only pixels left of 58 are compared: the segment from the last sparse point into the
        // tail exists only in the full drawing.
        for (int x = 0; x < 58; ++x) {
            if (before.pixel(x, y) != after.pixel(x, y))
                differing << QStringLiteral("(%1,%2)").arg(x).arg(y);
        }
    }
    QVERIFY2(differing.isEmpty(), qPrintable(differing.join(QLatin1Char(' '))));
}

void TstPlotCurves::partOfTheCanvasDrawnAsAll_data()
{
    QTest::addColumn<QList<QRect>>("parts");
    QTest::addColumn<double>("penWidth");
    QTest::addColumn<bool>("spikes");
    QTest::addColumn<bool>("grown");
    // Columns: the clip rectangles redrawn, the pen width, whether spikes are added, and whether
    // the curve is drawn while it grows.
    QTest::newRow("a strip of a few columns") << QList<QRect>{{120, 0, 6, 200}} << 1.0 << false << false;
    QTest::newRow("strips across joins, wide pen, spikes")
        << QList<QRect>{{40, 0, 3, 200}, {200, 0, 15, 200}, {7, 0, 1, 200}} << 2.5 << true << false;
    QTest::newRow("just above the highest point, wide pen")
        << QList<QRect>{{0, 0, 300, 31}} << 3.0 << false << false;
    QTest::newRow("the label's corner") << QList<QRect>{{220, 0, 80, 60}} << 1.0 << false << false;
    QTest::newRow("the ends, where the line leaves the canvas")
        << QList<QRect>{{0, 0, 4, 200}, {296, 0, 4, 200}} << 1.0 << false << false;
    QTest::newRow("newest columns after the curve grew")
        << QList<QRect>{{280, 0, 20, 200}} << 1.0 << false << true;
    QTest::newRow("all of it after the curve grew, spikes")
        << QList<QRect>{{0, 0, 300, 200}} << 2.0 << true << true;
}

// A redraw of part of the canvas (a clipped painter, as the plot tidies and repaints under the value
// label) puts there the very pixels a drawing of all of it does, also when the curve drew a shorter
// range before and its points grew since.
void TstPlotCurves::partOfTheCanvasDrawnAsAll()
{
    QFETCH(QList<QRect>, parts);
    QFETCH(double, penWidth);
    QFETCH(bool, spikes);
    QFETCH(bool, grown);
    // Dense and sparse stretches, points before and after the page, maybe spikes past the canvas's
    // top and bottom.
    constexpr int Points = 1700;
    // x and y depend on i only, so filling in several calls gives the same points as one call.
    const auto fill = [spikes](CustomQwtCurve &curve, int from, int to) {
        for (int i = from; i < to; ++i) {
            // Long lines out of the page at both ends.
            double x = i < 1500 ? 1000 + i * 4.0 : 7000 + (i - 1500) * 35.0;
            if (i == 0 || i == Points - 1)
                x = i == 0 ? -2500 : 16000;
            double y = 50 * std::sin(i * 0.02) + ((i * 7919) % 11) - 5;
            // Spikes of ±400 lie far outside the y scale of -80 to 80.
            if (spikes && i % 97 == 0)
                y = (i % 2 ? 400 : -400);
            curve.appendPoint(x, y);
        }
    };
    const QwtScaleMap xMap = scaleMap(0, 14000, 0, 300);
    const QwtScaleMap yMap = scaleMap(-80, 80, 200, 0);
    const QRectF canvas(0, 0, 300, 200);
    const auto render = [&](const CustomQwtCurve &curve, const QRegion &clip) {
        QImage image(300, 200, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        if (!clip.isEmpty())
            painter.setClipRegion(clip);
        curve.drawSeries(&painter, xMap, yMap, canvas, 0, -1);
        return image;
    };
    CustomQwtCurve whole;
    whole.setNominalPen(Qt::black, penWidth);
    fill(whole, 0, Points);
    CustomQwtCurve part;
    part.setNominalPen(Qt::black, penWidth);
    fill(part, 0, grown ? Points / 2 : Points);
    // The growing curve is drawn twice as its points arrive, and the images are discarded; only
    // its state from those drawings matters before the last 20 points come.
    if (grown) {
        render(part, QRegion(0, 0, 300, 200));
        fill(part, Points / 2, Points - 20);
        render(part, QRegion(0, 0, 300, 200));
        fill(part, Points - 20, Points);
    }
    // As the curve's polyline was drawn before it was kept and clipped at its ends only: the page's
    // column extremes clipped to the canvas by Qwt, then drawn by Qwt.
    QImage reference(300, 200, QImage::Format_RGB32);
    reference.fill(Qt::white);
    {
        QPainter painter(&reference);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(whole.pen());
        // Takes the point indices covering the visible scale, and Qwt's rounding choice for this
        // painter.
        const auto [first, last] = whole.curveData()->indexRange(xMap.s1(), xMap.s2());
        QPolygonF polyline = whole.curveData()->columnExtremes(xMap, yMap, first, last,
                                                               QwtPainter::roundingAlignment(&painter));
        // A margin of at least one pixel around the canvas keeps the clipped line ends, pen width
        // included, outside the visible area.
        const qreal margin = std::max(penWidth, 1.0);
        polyline = QwtClipper::clipPolygonF(canvas.adjusted(-margin, -margin, margin, margin), polyline);
        QwtPainter::drawPolyline(&painter, polyline);
    }
    // The parts to redraw are joined into one clip region.
    QRegion clip;
    for (const QRect &r : std::as_const(parts))
        clip += r;
    const QImage all = render(whole, QRegion());
    const QImage some = render(part, clip);
    const auto differing = [](const QImage &a, const QImage &b, const QRegion &area) {
        QStringList where;
        for (const QRect &r : area)
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    if (a.pixel(x, y) != b.pixel(x, y))
                        where << QStringLiteral("(%1,%2)").arg(x).arg(y);
        // Reports at most the first 20 differing pixels, and an empty string when none differ, so
        // QCOMPARE prints where the images disagree.
        return where.mid(0, 20).join(QLatin1Char(' '));
    };
    // Counts reference ink inside the clip, so that each row really has something drawn there.
    int inked = 0;
    for (const QRect &r : clip)
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                inked += reference.pixel(x, y) != qRgb(255, 255, 255);
    QVERIFY(inked > 0);
    // The full drawing must match the reference everywhere, and the clipped drawing must match it
    // inside the clip.
    QCOMPARE(differing(all, reference, QRegion(0, 0, 300, 200)), QString());
    QCOMPARE(differing(some, reference, clip), QString());
}

// Runs every test slot; the .moc include is needed because the Q_OBJECT class is declared in this
// .cpp file.
QTEST_MAIN(TstPlotCurves)
#include "tst_plotcurves.moc"
