// The curve tracker: interpolation between neighbouring points, the label and the signalled value.
#include "plots/curvetracker.h"
#include "plots/customqwtcurve.h"
#include "plots/customqwtcurvedata.h"
#include "plots/plotwidget.h"
#include "plots/plotwidgetdata.h"

#include <QSignalSpy>
#include <QTest>
#include <qwt_plot_textlabel.h>
#include <qwt_text.h>

namespace {

// A curve with the given points (a curve starts at its first point).
std::unique_ptr<CustomQwtCurve> curveWith(const QList<QPointF> &points, const QByteArray &name = "A")
{
    // Tests CurveTracker's static helpers and its behaviour on a live PlotWidget. segmentAt picks
    // the line between the two points around an x. It returns a null line where no such segment
    // exists: a single point, outside the data, across a marked gap, or no curve at all. valueAt
    // interpolates along that line. The widget tests feed results through onJobResultUpdated, move
    // the tracker with onMoved, and then check its text label and the mouseValueChanged signal.
    auto curve = std::make_unique<CustomQwtCurve>(CJobResultPair(CJob("E", "J"), name));
    for (const QPointF &p : points)
        curve->appendPoint(p.x(), p.y());
    return curve;
}

// t is an offset from the feeder's start time, and x values on the curves are read in the same
// offsets. ECU and job are fixed, so the result name alone tells the curves apart.
void feed(PlotWidget &plot, const QByteArray &name, qint64 t, double value)
{
    CJob job("ECU1", "JOB");
    job.lastExecMs = plot.feeder()->startTime() + t;
    CJobResult r;
    r.name = name;
    r.valueText = QString::number(value);
    plot.onJobResultUpdated(r, job);
}

} // namespace

class TstCurveTracker : public QObject
{
    Q_OBJECT
private slots:
    void interpolation_data();
    void interpolation();
    void noSegment();
    void flatCurveHasValue();
    void noValueAcrossGap();
    void labelGoesWhenMouseLeaves();
    void labelSkipsHiddenCurves();
    void signalsFirstVisibleCurveOnly();
};

void TstCurveTracker::interpolation_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("value");
    // Points: (0,0) (100,10) (200,30) (300,-10)
    QTest::newRow("first point") << 0.0 << 0.0;
    QTest::newRow("between first two") << 50.0 << 5.0;
    QTest::newRow("at inner point") << 100.0 << 10.0;
    // Between (100,10) and (200,30): 10 + 25/100 × 20 = 15.
    QTest::newRow("quarter") << 125.0 << 15.0;
    // Between (200,30) and (300,-10): 30 + 50/100 × (-40) = 10.
    QTest::newRow("falling") << 250.0 << 10.0;
    QTest::newRow("at last point") << 300.0 << -10.0;
}

void TstCurveTracker::interpolation()
{
    QFETCH(double, x);
    QFETCH(double, value);
    auto curve = curveWith({{0, 0}, {100, 10}, {200, 30}, {300, -10}});
    // segmentAt and valueAt are static, so the curve needs no plot around it.
    const QLineF line = CurveTracker::segmentAt(curve.get(), x);
    QVERIFY(!line.isNull());
    QCOMPARE(CurveTracker::valueAt(line, x), value);
}

void TstCurveTracker::noSegment()
{
    // This curve is built without a job pair, unlike those from curveWith. A lone point has no
    // segment, even at its own x.
    auto single = std::make_unique<CustomQwtCurve>();
    single->appendPoint(10, 1);
    QVERIFY(CurveTracker::segmentAt(single.get(), 10).isNull()); // one point
    auto curve = curveWith({{100, 10}, {200, 30}});
    // 200.5 lies just past the last point, at 200, and gets no extrapolated value.
    QVERIFY(CurveTracker::segmentAt(curve.get(), 200.5).isNull()); // past the last point
    QVERIFY(CurveTracker::segmentAt(curve.get(), 99).isNull());    // before the first point
    QVERIFY(CurveTracker::segmentAt(curve.get(), -1).isNull());
    QVERIFY(CurveTracker::segmentAt(nullptr, 1).isNull());
}

// A constant value (common in diagnostics) is shown like any other.
void TstCurveTracker::flatCurveHasValue()
{
    auto flat = curveWith({{100, 0}, {200, 0}});
    const QLineF zero = CurveTracker::segmentAt(flat.get(), 150);
    // A flat segment is not a null line, because QLineF::isNull means zero length and these two
    // points differ in x.
    QVERIFY(!zero.isNull());
    QCOMPARE(CurveTracker::valueAt(zero, 150), 0.0);
    auto constant = curveWith({{100, 13.8}, {200, 13.8}, {300, 13.8}});
    QCOMPARE(CurveTracker::valueAt(CurveTracker::segmentAt(constant.get(), 250), 250), 13.8);
}

// Where no data came (a pause) there is no value; the runs on both sides have theirs.
void TstCurveTracker::noValueAcrossGap()
{
    auto curve = curveWith({{100, 1}, {200, 2}});
    // After markGap, 200→5000 is no segment, while points inside each run still interpolate: 150
    // gives 1.5, and 5050 gives (7+9)/2 = 8.
    curve->curveData()->markGap();
    curve->appendPoint(5000, 7);
    curve->appendPoint(5100, 9);
    QCOMPARE(CurveTracker::valueAt(CurveTracker::segmentAt(curve.get(), 150), 150), 1.5);
    QVERIFY(CurveTracker::segmentAt(curve.get(), 1000).isNull());
    QCOMPARE(CurveTracker::valueAt(CurveTracker::segmentAt(curve.get(), 5050), 5050), 8.0);
    // An x exactly on the first point after the gap belongs to the second run and gives its value,
    // 7.
    QCOMPARE(CurveTracker::valueAt(CurveTracker::segmentAt(curve.get(), 5000), 5000), 7.0);
}

void TstCurveTracker::labelGoesWhenMouseLeaves()
{
    PlotWidget plot;
    plot.setAcceptAllResults(true);
    feed(plot, "A", 1000, 1);
    feed(plot, "A", 2000, 3);
    plot.resize(400, 300);
    plot.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plot, 30000));
    CurveTracker *tracker = plot.tracker();
    QSignalSpy values(tracker, &CurveTracker::mouseValueChanged);
    // The label appears after onMoved has returned, so QTRY waits for it.
    tracker->onMoved(QPointF(1500, 2));
    QTRY_VERIFY_WITH_TIMEOUT(tracker->label(), 10000);
    QVERIFY(plot.itemList(QwtPlotItem::Rtti_PlotTextLabel).contains(tracker->label()));
    // The value label follows the data on its own; it does not take the tracker's label away.
    plot.rebuildValueLabel();
    QVERIFY(plot.itemList(QwtPlotItem::Rtti_PlotTextLabel).contains(tracker->label()));

    QEvent leave(QEvent::Leave);
    // The Leave event is sent to the canvas, where the tracker is expected to notice the mouse
    // leaving.
    QCoreApplication::sendEvent(plot.canvas(), &leave);
    QVERIFY(!tracker->label());
    QCOMPARE(plot.itemList(QwtPlotItem::Rtti_PlotTextLabel).size(), 1); // the value label only
    QVERIFY(!values.isEmpty());
    QCOMPARE(values.last().at(1).toString(), QString()); // the header's value is cleared too
}

void TstCurveTracker::labelSkipsHiddenCurves()
{
    PlotWidget plot;
    plot.setAcceptAllResults(true);
    feed(plot, "A", 900, 1);
    feed(plot, "B", 900, 7);
    feed(plot, "C", 900, 0.5);
    // Each curve now has a 900–1000 segment. A's 1234.5678 is shown rounded to 1234.57.
    feed(plot, "A", 1000, 1234.5678);
    feed(plot, "B", 1000, 7);
    feed(plot, "C", 1000, 0.5);
    // Curve 1 is B. Hiding it leaves two label lines, A and then C.
    plot.curveAt(1)->setVisible(false);
    const QString text = plot.tracker()->trackerTextF(QPointF(1000, 0)).text();
    const QStringList lines = text.split(QStringLiteral("<br>"));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0),
             QStringLiteral("<span style=font-weight:bold;color:%1;font-size:16px;font-family:Courier "
                            "New>1234.57")
                 .arg(plot.curveAt(0)->pen().color().name()));
    QVERIFY(lines.at(1).contains(plot.curveAt(2)->pen().color().name()));
    QVERIFY(lines.at(1).endsWith(QStringLiteral(">0.5")));
    // 5000 is past every curve's last point, so the text is empty.
    QVERIFY(plot.tracker()->trackerTextF(QPointF(5000, 0)).text().isEmpty());
}

void TstCurveTracker::signalsFirstVisibleCurveOnly()
{
    PlotWidget plot;
    plot.setAcceptAllResults(true);
    feed(plot, "A", 0, 0);
    feed(plot, "B", 0, 0);
    feed(plot, "A", 1000, 10);
    feed(plot, "B", 1000, 20);
    // B goes on to 3000 while A stops at 1000. At x = 2000 only B has a segment, and
    // (1000,20)–(3000,40) gives 30.
    feed(plot, "B", 3000, 40);
    CurveTracker *tracker = plot.tracker();
    QSignalSpy values(tracker, &CurveTracker::mouseValueChanged);

    tracker->onMoved(QPointF(500, 0));
    tracker->onMoved(QPointF(2000, 0)); // a burst refreshes once, at the latest position
    QTRY_VERIFY_WITH_TIMEOUT(tracker->label(), 10000);
    // x = 2000: B has a value there, but the first visible curve, A, ends at 1000: no signal.
    QVERIFY(tracker->label()->text().text().contains(QStringLiteral(">30")));
    QVERIFY(!tracker->label()->text().text().contains(QStringLiteral("<br>")));
    // The label shows B's value, yet no signal comes, because the signal reports only the first
    // visible curve.
    QVERIFY(values.isEmpty());

    tracker->onMoved(QPointF(500, 0));
    // At 500, A lies between (0,0) and (1000,10), which gives 5. The signal carries the name, the
    // value with three decimals and an empty third field.
    QTRY_COMPARE_WITH_TIMEOUT(values.count(), 1, 10000);
    QCOMPARE(values.first().at(0).toString(), QStringLiteral("A"));
    QCOMPARE(values.first().at(1).toString(), QStringLiteral("5.000"));
    QCOMPARE(values.first().at(2).toString(), QString());
}

QTEST_MAIN(TstCurveTracker)
#include "tst_curvetracker.moc"
