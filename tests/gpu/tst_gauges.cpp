// Gauge grid and bar graph logic without drawing: which results get a gauge or a bar, keys, ranges,
// value texts, layout maths and the mode switch.
#include "base/resultcolors.h"
#include "gpu/bardata.h"
#include "gpu/gaugedef.h"
#include "gpu/gaugeentry.h"
#include "gpu/gaugerenderer.h"
#include "gpu/nanobargraphwindow.h"
#include "gpu/qnanogaugegrid.h"
#include "gpu/qnanogaugewindow.h"
#include "gpu/qnanomultigaugewindow.h"
#include "gpu/vectorpainter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QSet>
#include <QTest>
#include <cmath>

namespace {

// Tests the gauge grid, the single gauge and the bar graph by feeding them jobs built with small
// helpers, then reading back the gauges and bars they hold. Gauges and bars are keyed by ECU, job
// name and virtual name, so the tests check which results qualify, how ranges grow, and how values
// and tick labels are written. The layout tests ask QNanoMultiGaugeWindow and GaugeRenderer for
// cells, squares, caption bands and text boxes, using a VectorPainter framed on an off-screen
// QImage. They then check geometric rules: boxes stay inside their cells, do not overlap, and keep
// off the hub and the needle's sweep. Each data-driven slot has a _data twin that adds QTest rows,
// which the slot reads back with QFETCH. ResultColors is process-wide state, so the one test that
// reads colours resets it first.
CJobResult result(const QByteArray &name, double v, int format = FormatReal, const QByteArray &unit = {})
{
    // Only the value member that matches the format is filled; the other value members keep
    // whatever a default-constructed CJobResult holds.
    CJobResult r;
    r.name = name;
    r.format = format;
    // The type is derived from the format, so a result that qualifies or not by format carries a
    // matching type, as a real job's results would.
    r.type = CJobResult::typeForFormat(format);
    // Word, dword, text and binary formats set no value member here, so results in those formats
    // carry only their text; the qualification tests only check that such results make no gauge.
    if (format == FormatReal)
        r.realValue = v;
    else if (format == FormatInteger)
        r.intValue = qint16(v);
    else if (format == FormatLong)
        r.longValue = qint32(v);
    else if (format == FormatByte)
        r.byteValue = quint8(v);
    // The text is always QString::number of the double, whatever the format: 5 gives "5" and 250
    // gives "250".
    r.valueText = QString::number(v);
    r.unit = unit;
    return r;
}

// An empty virtualName gives the plain job. A non-empty one, such as "STATUS_B", is a job on the
// same ECU and job name that the grid and bar graph must still keep apart.
CJob job(const QByteArray &ecu, const QByteArray &name, const QList<CJobResult> &results,
         const QByteArray &virtualName = {})
{
    CJob j(ecu, name);
    j.virtualName = virtualName;
    j.results = results;
    return j;
}

// Distance between a box and the segment a..b (0 when they meet).
double boxToSegment(const QRectF &box, const QPointF &a, const QPointF &b)
{
    // Projects p onto the line through s0 and s1, and clamps the parameter to 0..1 so the nearest
    // point stays on the segment. A zero-length segment falls back to s0. Example: p=(1,1),
    // s0=(0,0), s1=(2,0) gives t=0.5, nearest point (1,0) and distance 1.
    const auto pointToSegment = [](const QPointF &p, const QPointF &s0, const QPointF &s1) {
        const QPointF d = s1 - s0;
        const double length = QPointF::dotProduct(d, d);
        const double t = length > 0 ? std::clamp(QPointF::dotProduct(p - s0, d) / length, 0.0, 1.0) : 0.0;
        const QPointF q = s0 + t * d - p;
        return std::hypot(q.x(), q.y());
    };
    // Each axis takes how far p lies beyond the box on that side, or 0 inside, so a point inside
    // the box is at distance 0. Example: a box spanning x 0..10 with p.x=13 gives dx=3.
    const auto pointToBox = [&box](const QPointF &p) {
        const double dx = std::max({box.left() - p.x(), 0.0, p.x() - box.right()});
        const double dy = std::max({box.top() - p.y(), 0.0, p.y() - box.bottom()});
        return std::hypot(dx, dy);
    };
    // The corners are listed in order round the box, so corners[i] to corners[(i+1)%4] walks each
    // of the four edges once.
    const QPointF corners[] = {box.topLeft(), box.topRight(), box.bottomRight(), box.bottomLeft()};
    // If the segment crosses any edge, they meet and the distance is 0.
    for (int i = 0; i < 4; ++i) {
        if (QLineF(a, b).intersects(QLineF(corners[i], corners[(i + 1) % 4])) == QLineF::BoundedIntersection)
            return 0;
    }
    // A segment lying wholly inside the box crosses no edge. Then both ends are inside, so testing
    // one end is enough.
    if (box.contains(a))
        return 0;
    // Once the two are apart, the closest pair is either an end of the segment against the box or
    // a corner of the box against the segment. The minimum over these six distances is therefore
    // the gap.
    double d = std::min(pointToBox(a), pointToBox(b));
    for (const QPointF &c : corners)
        d = std::min(d, pointToSegment(c, a, b));
    return d;
}

// Where the needle of a dial (square side w) goes: at every angle from the minimum over the top to the
// maximum, a stroke from the centre to 0.85 R as wide as its glow.
bool onNeedlePath(const QRectF &box, const QRectF &square)
{
    // This is the dial radius as the test computes it from the square's side. Example: w=200 gives
    // (200/40+1)*0.25=1.5, so R=(200-1.5)/2=99.25.
    const double w = square.width();
    const double R = (w - (w / 40 + 1) * 0.25) * 0.5;
    // Half the needle's stroke width: a 6 px core plus a glow that widens with R. For R=99.25 this
    // is (6+5.9625*0.4)/2, about 4.19.
    const double reach = (6 + (R / 20 + 1) * 0.4) / 2;
    const QPointF c = square.center();
    // 1081 angles at quarter-degree steps. -45 degrees is lower right and 225 degrees is lower
    // left, so the sweep runs over the top of the dial, as newGaugeRestsAtMinimum shows for the
    // maximum and minimum.
    for (double degrees = -45; degrees <= 225; degrees += 0.25) {
        const double theta = degrees * M_PI / 180;
        // The y offset is negated because image y grows downward while theta is measured
        // counter-clockwise.
        const QPointF tip = c + QPointF(0.85 * R * std::cos(theta), -0.85 * R * std::sin(theta));
        // Any angle whose stroke comes within half its width of the box means the needle could be
        // drawn over it at some reading.
        if (boxToSegment(box, c, tip) < reach)
            return true;
    }
    return false;
}

// Writes "x,y wxh" with one decimal for failure messages. Example: QRectF(30,40,157,78) becomes
// "30.0,40.0 157.0x78.0".
QString boxText(const QRectF &r)
{
    return QStringLiteral("%1,%2 %3x%4")
        .arg(r.x(), 0, 'f', 1)
        .arg(r.y(), 0, 'f', 1)
        .arg(r.width(), 0, 'f', 1)
        .arg(r.height(), 0, 'f', 1);
}

// One gauge per "ECU JOB RESULT" text, in order.
void fillGrid(QNanoGaugeGrid &grid, const QStringList &gauges)
{
    // Each text must hold three space-separated words: ECU, job name, result name. Every result
    // gets the value 5.
    for (const QString &gauge : gauges) {
        const QStringList parts = gauge.split(QLatin1Char(' '));
        // Results go straight to handleJobResultMainThread, so gauges are made in list order and
        // gauge i matches gauges[i].
        grid.handleJobResultMainThread(
            job(parts[0].toUtf8(), parts[1].toUtf8(), {result(parts[2].toUtf8(), 5)}));
    }
}

// One gauge's own label, source and source tag next to its computed placement and caption, so
// tests can compare captions across the whole grid.
struct DrawnCaption
{
    QString label;
    QString source;
    QString sourceTag;
    GaugeRenderer::Placement placement;
    GaugeRenderer::Caption caption;
};

// The captions a grid of these gauges ("ECU JOB RESULT" each) draws in a window of this size.
QList<DrawnCaption> gridCaptions(const QStringList &gauges, QSize size)
{
    // A fresh grid per call, so the gauges and their captions depend only on this list.
    QNanoGaugeGrid grid;
    fillGrid(grid, gauges);
    QNanoMultiGaugeWindow *w = grid.gaugeWindow();
    const int n = w->gaugeCount();
    // The image only gives the painter a frame to lay text out in. Nothing is drawn to it; only
    // caption texts and boxes are read.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    VectorPainter painter;
    painter.beginFrame(&image);
    QList<DrawnCaption> drawn;
    for (int i = 0; i < n; ++i) {
        // Each gauge's placement comes from its index, the gauge count and the window size, the
        // same static call the window itself offers.
        const GaugeEntry &g = *w->gauge(i);
        DrawnCaption d{g.label,
                       g.source,
                       g.sourceTag,
                       QNanoMultiGaugeWindow::gaugePlacement(i, n, size.width(), size.height()),
                       {}};
        // The caption needs d.placement, so it is filled in after the struct is built.
        d.caption = GaugeRenderer::caption(&painter, g, d.placement);
        drawn.append(d);
    }
    painter.endFrame();
    return drawn;
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name has a _data twin runs once for every
// row that twin adds. The gauge tests come first, then the bar graph tests.
class TestGauges : public QObject
{
    Q_OBJECT
private slots:
    void gaugeRange_data();
    void gaugeRange();
    void tickLabels_data();
    void tickLabels();
    void tickLabelsOfGaugeRanges_data();
    void tickLabelsOfGaugeRanges();
    void gaugeQualifiesAndCaption_data();
    void gaugeQualifiesAndCaption();
    void gaugeValueText();
    void gaugesAreKeyedByQueueKey();
    void gaugesApartInColourAndCaption_data();
    void gaugesApartInColourAndCaption();
    void repeatedCaptionsSaySource_data();
    void repeatedCaptionsSaySource();
    void captionsOfOneSourceStayApart_data();
    void captionsOfOneSourceStayApart();
    void repeatedCaptionsInAGridStayApart_data();
    void repeatedCaptionsInAGridStayApart();
    void demonstrationCaptionsReadApart_data();
    void demonstrationCaptionsReadApart();
    void singleGaugeFollowsItsOwnJob_data();
    void singleGaugeFollowsItsOwnJob();
    void newGaugeRestsAtMinimum();
    void layout_data();
    void layout();
    void textsKeepApart_data();
    void textsKeepApart();
    void extremeReadingsKeepTheirDigits_data();
    void extremeReadingsKeepTheirDigits();
    void tickLabelsBesideTheirTicks_data();
    void tickLabelsBesideTheirTicks();
    void oneRangeOneLabelSet_data();
    void oneRangeOneLabelSet();

    void barRange_data();
    void barRange();
    void barValueText_data();
    void barValueText();
    void barsOnlyForRealAndInteger();
    void barsBeforeInitialisationAreDropped();
    void barsAreKeyedByQueueKey();
    void spaceSwitchesMode();
};

// Each row feeds its values in order to one result of one job. The expected range follows the
// rows: a first value of 50 gives 0..55 and -20 gives -22..0, 10% beyond the value with 0 on the
// other side. Later values outside the range move the bound exactly to themselves (80, -40);
// values inside leave it alone.
void TestGauges::gaugeRange_data()
{
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::newRow("first 50") << QList<double>{50} << 0.0 << 55.0;
    QTest::newRow("then 80") << QList<double>{50, 80} << 0.0 << 80.0;
    QTest::newRow("then 10") << QList<double>{50, 80, 10} << 0.0 << 80.0;
    QTest::newRow("first -20") << QList<double>{-20} << -22.0 << 0.0;
    // A first value of 0 gives no span to scale, so the expected range is 0..1.
    QTest::newRow("first 0") << QList<double>{0} << 0.0 << 1.0;
    QTest::newRow("below the minimum") << QList<double>{-20, -40} << -40.0 << 0.0;
    // A NaN changes neither bound, and the isfinite check below skips comparing value and angle
    // for it.
    QTest::newRow("not a number is ignored") << QList<double>{50, qQNaN()} << 0.0 << 55.0;
}

void TestGauges::gaugeRange()
{
    QFETCH(QList<double>, values);
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QNanoGaugeGrid grid;
    for (const double v : values)
        grid.handleJobResultMainThread(job("ECU", "STATUS", {result("STAT_A_WERT", v)}));
    QCOMPARE(grid.gaugeWindow()->gaugeCount(), 1);
    const GaugeEntry *g = grid.gaugeWindow()->gauge(0);
    // 1e-9 tolerance because bounds such as 50*1.1 are not exact in binary floating point.
    QVERIFY(qAbs(g->minimum - minimum) < 1e-9);
    QVERIFY(qAbs(g->maximum - maximum) < 1e-9);
    // The division follows the range.
    const QList<double> majors = g->scaleDiv.ticks(QwtScaleDiv::MajorTick);
    QVERIFY(!majors.isEmpty());
    // Every major tick must lie within the range, allowing the same 1e-9 slack at both ends.
    QVERIFY(majors.first() >= minimum - 1e-9 && majors.last() <= maximum + 1e-9);
    // At most ten major ticks, that is at most nine intervals on the dial.
    QVERIFY(majors.size() <= 9 + 1);
    if (std::isfinite(values.last())) {
        QCOMPARE(g->value, values.last());
        // The angle must be exactly what angleOf gives for the same value and range, so the grid
        // and this helper map values to angles the same way.
        QCOMPARE(g->angle, GaugeEntry::angleOf(values.last(), minimum, maximum));
    }
}

// The rows show that one decimals count is chosen for the whole list from its spacing: whole steps
// get none, halves one and quarters two.
void TestGauges::tickLabels_data()
{
    QTest::addColumn<QList<double>>("ticks");
    QTest::addColumn<QStringList>("labels");
    QTest::newRow("whole numbers") << QList<double>{0, 1000, 2000, 8000}
                                   << QStringList{"0", "1000", "2000", "8000"};
    QTest::newRow("0..1 in quarters")
        << QList<double>{0, 0.25, 0.5, 0.75, 1} << QStringList{"0.00", "0.25", "0.50", "0.75", "1.00"};
    QTest::newRow("-1..1 in halves") << QList<double>{-1, -0.5, 0, 0.5, 1}
                                     << QStringList{"-1.0", "-0.5", "0.0", "0.5", "1.0"};
    // -2.7755575615628914e-17 is the rounding residue left by stepping in tenths. Its label must
    // read "0.0", not "-0.0".
    QTest::newRow("division residue is 0, not -0") << QList<double>{-0.2, -0.1, -2.7755575615628914e-17, 0.1}
                                                   << QStringList{"-0.2", "-0.1", "0.0", "0.1"};
    // 0.30000000000000004 is 0.1+0.2 in double; its label rounds to "0.3" like its neighbours.
    QTest::newRow("binary fractions of 0.1")
        << QList<double>{0.1, 0.2, 0.30000000000000004} << QStringList{"0.1", "0.2", "0.3"};
    QTest::newRow("negative whole") << QList<double>{-40, -20, 0} << QStringList{"-40", "-20", "0"};
}

void TestGauges::tickLabels()
{
    QFETCH(QList<double>, ticks);
    QFETCH(QStringList, labels);
    QCOMPARE(GaugeRenderer::tickLabels(ticks), labels);
}

// Whatever range a gauge grows to, its tick labels are distinct and say the tick's value.
void TestGauges::tickLabelsOfGaugeRanges_data()
{
    QTest::addColumn<QList<double>>("values");
    QTest::newRow("0..1") << QList<double>{0, 1};
    QTest::newRow("-1..1") << QList<double>{-1, 1};
    QTest::newRow("0..0.05") << QList<double>{0, 0.05};
    QTest::newRow("0..7000") << QList<double>{0, 7000};
    // The odd minimum keeps the division from starting on a round number.
    QTest::newRow("-0.8..0.3") << QList<double>{-0.83374679, 0.3};
}

void TestGauges::tickLabelsOfGaugeRanges()
{
    QFETCH(QList<double>, values);
    QNanoGaugeGrid grid;
    for (const double v : values)
        grid.handleJobResultMainThread(job("ECU", "STATUS", {result("STAT_A_WERT", v)}));
    const GaugeEntry *g = grid.gaugeWindow()->gauge(0);
    QVERIFY(g);
    const QList<double> majors = g->scaleDiv.ticks(QwtScaleDiv::MajorTick);
    QVERIFY(majors.size() >= 2);
    const QStringList labels = GaugeRenderer::tickLabels(majors);
    QCOMPARE(labels.size(), majors.size());
    // The set is as large as the list only if no label repeats.
    QCOMPARE(QSet<QString>(labels.cbegin(), labels.cend()).size(), labels.size());
    // The tolerance is a millionth of the tick step taken from the first two majors. With a step
    // of 0.25, a label may be off by at most 2.5e-7.
    const double step = std::abs(majors[1] - majors[0]);
    for (qsizetype i = 0; i < majors.size(); ++i) {
        bool ok = false;
        const double shown = labels[i].toDouble(&ok);
        // The label must parse as a plain number, so it can carry no unit or other text.
        QVERIFY2(ok && std::abs(shown - majors[i]) < step * 1e-6, qPrintable(labels.join(' ')));
    }
}

// The rows give a gauge only to results whose names end in WERT, in either case, with real,
// integer or long format; byte, word, dword, text and binary results make none. The expected
// caption is the name without its leading prefix and its WERT suffix, case kept.
void TestGauges::gaugeQualifiesAndCaption_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("caption"); // empty: no gauge
    QTest::newRow("STATUS_OEL_WERT") << QByteArray("STATUS_OEL_WERT") << int(FormatReal) << "OEL";
    QTest::newRow("stat_x_wert") << QByteArray("stat_x_wert") << int(FormatReal) << "x";
    QTest::newRow("integer") << QByteArray("STAT_N_WERT") << int(FormatInteger) << "N";
    QTest::newRow("long") << QByteArray("STAT_L_WERT") << int(FormatLong) << "L";
    QTest::newRow("no WERT") << QByteArray("STAT_OEL") << int(FormatReal) << "";
    QTest::newRow("byte") << QByteArray("STAT_B_WERT") << int(FormatByte) << "";
    QTest::newRow("word") << QByteArray("STAT_W_WERT") << int(FormatWord) << "";
    QTest::newRow("dword") << QByteArray("STAT_D_WERT") << int(FormatDword) << "";
    QTest::newRow("text") << QByteArray("STAT_T_WERT") << int(FormatText) << "";
    QTest::newRow("binary") << QByteArray("STAT_X_WERT") << int(FormatBinary) << "";
}

void TestGauges::gaugeQualifiesAndCaption()
{
    QFETCH(QByteArray, name);
    QFETCH(int, format);
    QFETCH(QString, caption);
    QNanoGaugeGrid grid;
    // 3 is the value and "bar" only the unit text.
    CJobResult r = result(name, 3, format, "bar");
    // Only the job's layout is announced here, with no result handled, yet the rows expect the
    // gauge to exist already.
    grid.onNewJobMainThread(job("ECU", "STATUS", {r}));
    if (caption.isEmpty()) {
        QCOMPARE(grid.gaugeWindow()->gaugeCount(), 0);
        return;
    }
    QCOMPARE(grid.gaugeWindow()->gaugeCount(), 1);
    const GaugeEntry *g = grid.gaugeWindow()->gauge(0);
    QCOMPARE(g->label, caption);
    QCOMPARE(g->unit, QStringLiteral("bar"));
    // A new gauge shows two decimals.
    QCOMPARE(g->decimals, 2);
    QCOMPARE(g->jobName, QStringLiteral("STATUS"));
    // gauge() returns null for an index past either end: 1 and -1 with a single gauge.
    QVERIFY(!grid.gaugeWindow()->gauge(1));
    QVERIFY(!grid.gaugeWindow()->gauge(-1));
}

void TestGauges::gaugeValueText()
{
    QNanoGaugeGrid grid;
    // Two results of one job become gauges 0 and 1, in result order.
    grid.handleJobResultMainThread(
        job("ECU", "STATUS", {result("A_WERT", 7, FormatInteger), result("B_WERT", 250, FormatLong)}));
    // With 2 decimals the text is fixed-point: integer 7 becomes "7.00" and long 250 becomes
    // "250.00".
    QCOMPARE(GaugeDef::formatValue(grid.gaugeWindow()->gauge(0)->value, 2), QStringLiteral("7.00"));
    QCOMPARE(GaugeDef::formatValue(grid.gaugeWindow()->gauge(1)->value, 2), QStringLiteral("250.00"));
    // Decimals of -1 gives the general form with six significant digits: 1234567 becomes
    // "1.23457e+06".
    QCOMPARE(GaugeDef::formatValue(1234567.0, -1), QStringLiteral("1.23457e+06"));
}

void TestGauges::gaugesAreKeyedByQueueKey()
{
    // Each of the four jobs below differs from the first in just one of ECU, virtual name or job
    // name, so each makes its own gauge.
    QNanoGaugeGrid grid;
    QNanoMultiGaugeWindow *w = grid.gaugeWindow();
    // r is reused with another job name, so only the job name sets that fourth gauge apart.
    const CJobResult r = result("STAT_RPM_WERT", 800);
    grid.handleJobResultMainThread(job("DME", "STATUS", {r}));
    grid.handleJobResultMainThread(job("DME2", "STATUS", {result("STAT_RPM_WERT", 1600)}));
    grid.handleJobResultMainThread(job("DME", "STATUS", {result("STAT_RPM_WERT", 400)}, "STATUS_B"));
    grid.handleJobResultMainThread(job("DME", "OTHER", {r}));
    QCOMPARE(w->gaugeCount(), 4);
    // The same job again updates its own gauge.
    grid.handleJobResultMainThread(job("DME", "STATUS", {result("STAT_RPM_WERT", 900)}));
    QCOMPARE(w->gaugeCount(), 4);
    // gaugeIndex finds a gauge by job identity and result name alone; the job passed in needs no
    // results.
    const int own = grid.gaugeIndex(job("DME", "STATUS", {}), "STAT_RPM_WERT");
    QCOMPARE(w->gauge(own)->value, 900.0);
    QCOMPARE(w->gauge(grid.gaugeIndex(job("DME2", "STATUS", {}), "STAT_RPM_WERT"))->value, 1600.0);
    QCOMPARE(w->gauge(grid.gaugeIndex(job("DME", "STATUS", {}, "STATUS_B"), "STAT_RPM_WERT"))->value, 400.0);
    // The gauge's label is the caption part of the result name, "RPM" here.
    QCOMPARE(w->gauge(own)->label, QStringLiteral("RPM"));
}

void TestGauges::gaugesApartInColourAndCaption_data()
{
    // Names coloured before the grid exists use up palette entries, shifting the colours the
    // grid's gauges receive.
    QTest::addColumn<QByteArrayList>("before"); // names the session met first
    QTest::addColumn<QStringList>("gauges");    // "ECU JOB RESULT"
    QTest::addColumn<QSize>("size");
    // Twenty names, "OTHER0" to "OTHER19", used in full by one row and in part by the other.
    QByteArrayList others;
    for (int i = 0; i < 20; ++i)
        others << "OTHER" + QByteArray::number(i);
    QStringList grid;
    for (int i = 0; i < 10; ++i)
        grid << QStringLiteral("DME STATUS_SINUS STAT_SIN%1_WERT").arg(i);
    // Ten sine results and five measured values; adding the two UNKNOWN results below gives the
    // seventeen gauges of the second row.
    for (const char *name : {"DREHZAHL", "OELTEMP", "LUFTMASSE", "UBATT", "LADEDRUCK"})
        grid << QStringLiteral("DME STATUS_MESSWERTE STAT_%1_WERT").arg(QLatin1String(name));
    // SIN3 has the session's tenth colour, UNKNOWN the thirtieth: the same one.
    QTest::newRow("twenty apart") << QByteArrayList{"A", "B", "C", "SIN3"} + others.mid(0, 19)
                                  << QStringList{"DME STATUS_SINUS STAT_SIN3_WERT",
                                                 "DME STATUS_SINUS STATUS_UNKNOWN_WERT",
                                                 "DME STATUS_MESSWERTE STATUS_UNKNOWN_WERT"}
                                  << QSize(630, 390);
    // Seventeen gauges: the grid maximised.
    QTest::newRow("seventeen after twenty others")
        << others
        << grid +
               QStringList{"DME STATUS_SINUS STATUS_UNKNOWN_WERT", "DME STATUS_MESSWERTE STATUS_UNKNOWN_WERT"}
        << QSize(1060, 650);
    // One job and result on two ECUs: the same caption, so the captions must name their ECU.
    QTest::newRow("one job on two ECUs")
        << QByteArrayList{}
        << QStringList{"DME STATUS_SINUS STAT_SIN0_WERT", "DME2 STATUS_SINUS STAT_SIN0_WERT"}
        << QSize(630, 390);
}

// Within the grid no two gauges show one colour under their captions, and two gauges of one
// caption say which job or ECU they show.
void TestGauges::gaugesApartInColourAndCaption()
{
    QFETCH(QByteArrayList, before);
    QFETCH(QStringList, gauges);
    QFETCH(QSize, size);
    // ResultColors is shared across the process. Resetting it and then calling colorFor for each
    // name in order makes the palette position of the grid's gauges depend only on this row.
    ResultColors::reset();
    for (const QByteArray &name : std::as_const(before))
        ResultColors::colorFor(QString::fromUtf8(name));
    QNanoGaugeGrid grid;
    for (const QString &gauge : std::as_const(gauges)) {
        const QStringList parts = gauge.split(QLatin1Char(' '));
        grid.handleJobResultMainThread(
            job(parts[0].toUtf8(), parts[1].toUtf8(), {result(parts[2].toUtf8(), 5)}));
    }
    QNanoMultiGaugeWindow *w = grid.gaugeWindow();
    const int n = w->gaugeCount();
    // Every "ECU JOB RESULT" text must make its own gauge, with none merged.
    QCOMPARE(n, int(gauges.size()));
    // The captions as the window draws them.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A black background makes the pixel read at each colour line that line's colour.
    image.fill(Qt::black);
    VectorPainter painter;
    painter.beginFrame(&image);
    QStringList texts;
    QList<QPoint> lines;
    for (int i = 0; i < n; ++i) {
        const GaugeRenderer::Placement placement =
            QNanoMultiGaugeWindow::gaugePlacement(i, n, size.width(), size.height());
        const GaugeRenderer::Caption caption = GaugeRenderer::caption(&painter, *w->gauge(i), placement);
        // Unlike gridCaptions, this test really draws the captions, because their colours are read
        // back from pixels.
        GaugeRenderer::drawCaption(&painter, *w->gauge(i), placement);
        texts << caption.text;
        // The pixel sampled for a gauge's colour is the centre of its colour line, rounded to
        // whole pixels.
        lines << caption.line.center().toPoint();
        // A repeated caption shows where it comes from: the start of its source, where the sources
        // of one caption differ.
        const QString source = w->gauge(i)->source;
        // A gauge with an empty source has a caption no other gauge shares. When a source is set,
        // the caption must show at least its first three letters.
        if (!source.isEmpty())
            QVERIFY2(caption.text.contains(source.left(3)),
                     qPrintable(QStringLiteral("%1 captioned %2").arg(gauges[i], caption.text)));
    }
    // Pixels are read only after the frame is ended.
    painter.endFrame();
    QList<QColor> colours;
    for (const QPoint &at : std::as_const(lines))
        colours << QColor::fromRgb(image.pixel(at));
    // Every pair is checked once, k below i: 17 gauges give 136 pairs.
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < i; ++k) {
            QVERIFY2(
                colours[i] != colours[k],
                qPrintable(
                    QStringLiteral("%1 and %2 both in %3").arg(gauges[i], gauges[k], colours[i].name())));
            QVERIFY2(texts[i] != texts[k],
                     qPrintable(
                         QStringLiteral("%1 and %2 both captioned %3").arg(gauges[i], gauges[k], texts[i])));
        }
    }
}

void TestGauges::repeatedCaptionsSaySource_data()
{
    QTest::addColumn<QStringList>("gauges"); // "ECU JOB RESULT"
    QTest::addColumn<QSize>("size");
    // Sixty gauges: captions repeated over jobs whose names share little.
    QStringList sixty;
    for (int i = 0; i < 55; ++i)
        sixty << QStringLiteral("DME STATUS_MESSWERTE STAT_M%1_WERT").arg(i);
    sixty << QStringLiteral("DME STATUS_SINUS STAT_SIN0_WERT")
          << QStringLiteral("DME MW_SELECT_LESEN_NORM STAT_SIN0_WERT")
          << QStringLiteral("DME STATUS_ABGAS STAT_LAMBDA_WERT")
          << QStringLiteral("DME MW_SELECT_LESEN_NORM STAT_LAMBDA_WERT")
          << QStringLiteral("DME STATUS_MESSWERTE STAT_LAMBDA_WERT");
    QTest::newRow("sixty, maximised") << sixty << QSize(1060, 650);
    QTest::newRow("sixty") << sixty << QSize(900, 560);
    QTest::newRow("three") << sixty.mid(55) << QSize(300, 200);
    // Two jobs of the same ten results beside others in a small window: captions that differ
    // must not come to read alike.
    QStringList twoJobs;
    // Ten captions, each in two jobs, give 20 gauges; twelve captions found only once follow, 32
    // in all.
    for (int i = 0; i < 10; ++i)
        twoJobs << QStringLiteral("BMS46DS1 STATUS_SINUS STAT_SIN%1_WERT").arg(i)
                << QStringLiteral("BMS46DS1 MW_SELECT_LESEN_NORM STAT_SIN%1_WERT").arg(i);
    for (int i = 0; i < 12; ++i)
        twoJobs << QStringLiteral("BMS46DS1 MW_SELECT_LESEN_NORM STAT_ENGINE_%1_WERT").arg(i);
    QTest::newRow("two jobs, small window") << twoJobs << QSize(480, 520);
    QTest::newRow("two jobs") << twoJobs << QSize(800, 600);
}

// Gauges of one caption from different jobs: each caption, as the window draws it, shows its
// source (at least both its ends in a small cell), and no two read alike.
void TestGauges::repeatedCaptionsSaySource()
{
    QFETCH(QStringList, gauges);
    QFETCH(QSize, size);
    // gridCaptions builds its own grid, so captions depend only on this row.
    const QList<DrawnCaption> drawn = gridCaptions(gauges, size);
    QCOMPARE(drawn.size(), gauges.size());
    QStringList texts;
    for (int i = 0; i < drawn.size(); ++i) {
        const GaugeRenderer::Caption &caption = drawn[i].caption;
        const QString &source = drawn[i].source;
        if (!source.isEmpty()) {
            // Where the source's ends would leave the caption only the letters that tell it
            // apart, the least of the source that tells it from the caption's other sources.
            const QString &tag = drawn[i].sourceTag;
            // Three forms pass. The caption starts with the source's first two letters; or it
            // holds "(" followed by them; or it starts with the tag, ": " and the label's first
            // QuantityLetters letters.
            QVERIFY2(caption.text.startsWith(source.left(2)) ||
                         caption.text.contains(QLatin1Char('(') + source.left(2)) ||
                         (!tag.isEmpty() && caption.text.startsWith(tag + QStringLiteral(": ")) &&
                          caption.text.mid(tag.size() + 2)
                              .startsWith(drawn[i].label.left(GaugeRenderer::QuantityLetters))),
                     qPrintable(QStringLiteral("%1 captioned %2").arg(gauges[i], caption.text)));
            // However the caption is shortened, its font stays at or above MinTextSize.
            QVERIFY(caption.font.pointSize() >= GaugeRenderer::MinTextSize);
            // The laid-out text must stay inside the caption band placement gives it.
            QVERIFY(drawn[i].placement.caption.contains(caption.box));
        }
        // Empty captions are exempt; every other caption text must differ from all earlier ones.
        QVERIFY2(caption.text.isEmpty() || !texts.contains(caption.text), qPrintable(caption.text));
        texts << caption.text;
    }
}

// The single gauge binds to the first job's result and then follows that job on that ECU only.
void TestGauges::captionsOfOneSourceStayApart_data()
{
    // The rows vary only the band width and the font scale; the band height stays 30.
    QTest::addColumn<double>("width"); // of the caption's band
    QTest::addColumn<double>("scale"); // of the caption's font
    QTest::addRow("wide enough for the source's ends") << 112.0 << 0.6;
    QTest::addRow("narrow") << 96.0 << 0.6;
    QTest::addRow("narrower") << 80.0 << 0.6;
    QTest::addRow("full size") << 150.0 << 1.0;
}

// Three captions of one source that share their first six letters: where the source and the
// caption cannot both be shown whole, the source gives way and the three never read alike.
void TestGauges::captionsOfOneSourceStayApart()
{
    QFETCH(double, width);
    QFETCH(double, scale);
    GaugeRenderer::Placement placement;
    placement.captionFont = GaugeRenderer::multiGaugeFonts().caption;
    // The caption font is scaled from the multi-gauge size, to 0.6 in most rows.
    placement.captionFont.setPointSize(float(placement.captionFont.pointSize() * scale));
    // The band starts at 10,10. The 300-px image is wider than the widest band's right edge at
    // 160.
    placement.caption = QRectF(10, 10, width, 30);
    QImage image(300, 60, QImage::Format_ARGB32_Premultiplied);
    VectorPainter painter;
    painter.beginFrame(&image);
    QStringList texts;
    // All three labels start with "INJCRV_" and differ only after it.
    for (const char *label : {"INJCRV_QMI1DES", "INJCRV_TIMI1ET", "INJCRV_PHIMI1DES"}) {
        // A default GaugeEntry with only label and source set; all three share the source
        // "BMS46DS1".
        GaugeEntry g;
        g.label = QString::fromLatin1(label);
        g.source = QStringLiteral("BMS46DS1");
        const GaugeRenderer::Caption caption = GaugeRenderer::caption(&painter, g, placement);
        // Every caption must be non-empty and differ from those before it in the list.
        QVERIFY2(!caption.text.isEmpty() && !texts.contains(caption.text),
                 qPrintable(QStringLiteral("%1 captioned %2 after %3")
                                .arg(g.label, caption.text, texts.join(QStringLiteral(", ")))));
        QVERIFY2(placement.caption.contains(caption.box), qPrintable(caption.text));
        texts << caption.text;
    }
    painter.endFrame();
}

void TestGauges::repeatedCaptionsInAGridStayApart_data()
{
    QTest::addColumn<QStringList>("gauges"); // "ECU JOB RESULT"
    QTest::addColumn<QSize>("size");
    // Sixty gauges of five jobs, one of them on two ECUs: results of one job share long starts.
    QStringList sixty;
    // Seven results on each of two ECUs make 14. The 12, 10, 12 and 12 results of four more jobs
    // bring the total to sixty.
    const char *injection[] = {"INJCRV_QMI1DES",    "INJCRV_TIMI1ET", "INJCRV_PHIMI1DES",
                               "INJCRV_QMI2DES",    "INJCRV_TIMI2ET", "FAHRZEUGBESCHLEUNIGUNG",
                               "FAHRERWUNSCH_PEDAL"};
    for (const char *ecu : {"BMS46DS1", "D73N57C0"}) {
        for (const char *name : injection)
            sixty << QStringLiteral("%1 MW_SELECT_LESEN_NORM %2_WERT")
                         .arg(QLatin1String(ecu), QLatin1String(name));
    }
    for (int i = 0; i < 12; ++i)
        sixty << QStringLiteral("BMS46DS1 STATUS_MESSWERTE STAT_MESSWERT_%1_WERT").arg(i);
    for (int i = 0; i < 10; ++i)
        sixty << QStringLiteral("BMS46DS1 STATUS_LMM STAT_LUFTMASSE_%1_WERT").arg(i);
    for (int i = 0; i < 12; ++i)
        sixty << QStringLiteral("BMS46DS1 STATUS_BLOCK_LESEN STAT_BLOCK_%1_WERT").arg(i);
    for (int i = 0; i < 12; ++i)
        sixty << QStringLiteral("BMS46DS1 STATUS_SINUS STAT_SIN%1_WERT").arg(i);
    QTest::newRow("sixty, maximised on 1600x1000") << sixty << QSize(1600, 900);
    QTest::newRow("sixty, maximised on 1280x800") << sixty << QSize(1280, 700);
}

// A grid of sixty where results of two ECUs share their captions: gauges of different captions
// never read alike, however their sources are shortened.
void TestGauges::repeatedCaptionsInAGridStayApart()
{
    QFETCH(QStringList, gauges);
    QFETCH(QSize, size);
    const QList<DrawnCaption> drawn = gridCaptions(gauges, size);
    QCOMPARE(drawn.size(), gauges.size());
    // Two gauges may share a caption text only if they have the same label, as one result on two
    // ECUs does.
    QHash<QString, QString> labelOf; // caption text -> the gauge's own caption
    for (int i = 0; i < drawn.size(); ++i) {
        const DrawnCaption &d = drawn[i];
        QVERIFY2(!d.caption.text.isEmpty(), qPrintable(gauges[i]));
        QVERIFY(d.placement.caption.contains(d.caption.box));
        // On a text's first appearance, value() returns this gauge's own label, so the check
        // passes.
        const QString seen = labelOf.value(d.caption.text, d.label);
        QVERIFY2(
            seen == d.label,
            qPrintable(QStringLiteral("%1 and %2 both captioned %3").arg(seen, d.label, d.caption.text)));
        labelOf.insert(d.caption.text, d.label);
    }
}

void TestGauges::demonstrationCaptionsReadApart_data()
{
    QTest::addColumn<QStringList>("gauges"); // "ECU JOB RESULT"
    QTest::addColumn<QSize>("size");
    // The gauges of the demonstration's six jobs, in the order they are run: one job's results
    // on two ECUs, and one ECU's results in four jobs.
    QStringList sixtyFive;
    // Ten sine results per job, plus STATUS_UNKNOWN after STATUS_SINUS: 21 gauges.
    for (const char *job : {"STATUS_SINUS", "MW_SELECT_LESEN_NORM"}) {
        for (int i = 0; i < 10; ++i)
            sixtyFive << QStringLiteral("BMS46DS1 %1 STAT_SIN%2_WERT").arg(QLatin1String(job)).arg(i);
        if (QByteArray(job) == "STATUS_SINUS")
            sixtyFive << QStringLiteral("BMS46DS1 STATUS_SINUS STATUS_UNKNOWN_WERT");
    }
    const QStringList measured{"ENG_NAVRG",      "CTSCD_TCLNT",     "AFSCD_MAIRPERCYL", "BPACD_ROUT",
                               "BPSCD_pOutVal",  "IATSCD_TAIRCATS", "LSU_RLMBD[0]",     "RAILCD_PPEAK",
                               "INJCRV_QMI1DES", "INJCRV_TIMI1ET",  "INJCRV_PHIMI1DES"};
    // The eleven measured results of the first ECU: 32 so far.
    for (const QString &name : measured)
        sixtyFive << QStringLiteral("BMS46DS1 MW_SELECT_LESEN_NORM STAT_%1_WERT").arg(name);
    const QStringList engine{"LADELUFTTEMPERATUR", "FAHRZEUGBESCHLEUNIGUNG", "GESCHWINDIGKEIT", "LAMBDA",
                             "FAHRERWUNSCH_PEDAL"};
    // Five engine results in each of four jobs, the eleven measured results again on the second
    // ECU, and two single results: 33 more, 65 in all.
    for (const char *job : {"MW_SELECT_LESEN_NORM", "STATUS_MESSWERTE", "STATUS_LMM", "STATUS_BLOCK_LESEN"}) {
        for (const QString &name : engine)
            sixtyFive << QStringLiteral("D73N57C0 %1 STAT_%2_WERT").arg(QLatin1String(job), name);
        if (QByteArray(job) == "MW_SELECT_LESEN_NORM") {
            for (const QString &name : measured)
                sixtyFive << QStringLiteral("D73N57C0 MW_SELECT_LESEN_NORM STAT_%1_WERT").arg(name);
        } else if (QByteArray(job) == "STATUS_MESSWERTE") {
            sixtyFive << QStringLiteral("D73N57C0 STATUS_MESSWERTE STATUS_UNKNOWN_WERT");
        } else if (QByteArray(job) == "STATUS_LMM") {
            sixtyFive << QStringLiteral("D73N57C0 STATUS_LMM STATUS_LMM_WERT");
        }
    }
    QTest::newRow("65, maximised on 1280x800") << sixtyFive << QSize(1280, 700);
    QTest::newRow("65, maximised on 1600x1000") << sixtyFive << QSize(1600, 900);
    QTest::newRow("65, as opened on 1600x1000") << sixtyFive << QSize(960, 560);
    // The first 57 gauges, in run order.
    QTest::newRow("57, as opened on 1600x1000") << sixtyFive.mid(0, 57) << QSize(960, 560);
}

// In the grid of the demonstration's jobs, shortened captions read alike: results of one caption
// from two ECUs, or two captions of one job that share their start ("STATUS_LMM: LA..." for
// LADELUFTTEMPERATUR and LAMBDA). However a caption is shortened, no two gauges read alike.
void TestGauges::demonstrationCaptionsReadApart()
{
    QFETCH(QStringList, gauges);
    QFETCH(QSize, size);
    const QList<DrawnCaption> drawn = gridCaptions(gauges, size);
    QCOMPARE(drawn.size(), gauges.size());
    // Stricter than the test above: here no caption text may repeat at all, even between gauges of
    // one label.
    QHash<QString, QString> gaugeOf; // caption text -> the gauge that has it
    for (int i = 0; i < drawn.size(); ++i) {
        const DrawnCaption &d = drawn[i];
        QVERIFY2(!d.caption.text.isEmpty(), qPrintable(gauges[i]));
        QVERIFY(d.placement.caption.contains(d.caption.box));
        // Shortening must not shrink the font below MinTextSize.
        QVERIFY(d.caption.font.pointSize() >= GaugeRenderer::MinTextSize);
        QVERIFY2(!gaugeOf.contains(d.caption.text),
                 qPrintable(QStringLiteral("%1 and %2 both captioned %3")
                                .arg(gaugeOf.value(d.caption.text), gauges[i], d.caption.text)));
        gaugeOf.insert(d.caption.text, gauges[i]);
    }
}

void TestGauges::singleGaugeFollowsItsOwnJob_data()
{
    // Each row is the job finishing after the window is bound. shown is the value the window
    // should then hold.
    QTest::addColumn<QByteArray>("ecu");
    QTest::addColumn<QByteArray>("jobName");
    QTest::addColumn<QByteArray>("virtualName");
    QTest::addColumn<double>("shown");
    QTest::newRow("own job") << QByteArray("DME") << QByteArray("STATUS") << QByteArray() << 900.0;
    QTest::newRow("same job name, another ECU")
        << QByteArray("EGS") << QByteArray("STATUS") << QByteArray() << 800.0;
    QTest::newRow("a virtual job on the same job")
        << QByteArray("DME") << QByteArray("STATUS") << QByteArray("STATUS_B") << 800.0;
}

void TestGauges::singleGaugeFollowsItsOwnJob()
{
    QFETCH(QByteArray, ecu);
    QFETCH(QByteArray, jobName);
    QFETCH(QByteArray, virtualName);
    QFETCH(double, shown);
    QNanoGaugeWindow w;
    // The first finished job binds the window to that ECU, job and result.
    w.onJobFinished(job("DME", "STATUS", {result("STAT_RPM_WERT", 800)}), 0);
    QVERIFY(w.isBound());
    w.onJobFinished(job(ecu, jobName, {result("STAT_RPM_WERT", 900)}, virtualName), 0);
    // Only the same ECU, job name and virtual name moves the value, to 900; any other leaves the
    // bound value at 800.
    QCOMPARE(w.entry().value, shown);
}

void TestGauges::newGaugeRestsAtMinimum()
{
    QNanoMultiGaugeWindow w;
    GaugeDef def;
    // A range of -10..30, so the minimum is not 0.
    def.minimum = -10;
    def.maximum = 30;
    // The first gauge added gets index 0.
    const int i = w.addGauge(def);
    QCOMPARE(i, 0);
    // A new gauge's value is the range minimum, while its stored angle is 0 until a value is set.
    // Setting -10 below gives 225 degrees.
    QCOMPARE(w.gauge(0)->value, -10.0);
    QCOMPARE(w.gauge(0)->angle, 0.0);
    w.setGaugeValue(5, 1); // out of range: ignored
    // With the maximum set, angleOf puts the needle at -45 degrees, lower right. The minimum is at
    // 225 degrees, lower left, so the scale runs 270 degrees clockwise on screen.
    w.setGaugeValue(0, 30);
    QVERIFY(qAbs(w.gauge(0)->angle - (-45 * M_PI / 180)) < 1e-12);
    w.setGaugeValue(0, -10);
    QVERIFY(qAbs(w.gauge(0)->angle - (225 * M_PI / 180)) < 1e-12);
}

void TestGauges::layout_data()
{
    // The expected columns and rows for that many gauges.
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");
    QTest::newRow("1") << 1 << 1 << 1;
    // Two gauges stack in one column rather than sitting side by side.
    QTest::newRow("2") << 2 << 1 << 2;
    QTest::newRow("4") << 4 << 2 << 2;
    QTest::newRow("5") << 5 << 2 << 3;
    QTest::newRow("20") << 20 << 4 << 5;
}

void TestGauges::layout()
{
    QFETCH(int, count);
    QFETCH(int, columns);
    QFETCH(int, rows);
    // An 800x600 window. Example: five gauges make 2 columns and 3 rows of 400x200 cells, with
    // gauge 3 at (400,200) from 3%2 and 3/2.
    const double W = 800, H = 600;
    for (int i = 0; i < count; ++i) {
        const QRectF cell = QNanoMultiGaugeWindow::cellRect(i, count, W, H);
        QCOMPARE(cell.size(), QSizeF(W / columns, H / rows));
        QCOMPARE(cell.topLeft(), QPointF((i % columns) * W / columns, (i / columns) * H / rows));
        const GaugeRenderer::Placement placement = QNanoMultiGaugeWindow::gaugePlacement(i, count, W, H);
        const QRectF sq = placement.square;
        // gaugeSquare must agree with the square in the full placement.
        QCOMPARE(QNanoMultiGaugeWindow::gaugeSquare(i, count, W, H), sq);
        // The square with its bezel, and the caption beside or above it, fill the cell less 4 px all
        // round, and no more.
        const double pad = GaugeRenderer::overhang(float(sq.width()));
        const QRectF dial = sq.adjusted(-pad, -pad, pad, pad);
        const QRectF inner = cell.adjusted(4, 4, -4, -4);
        // 0.01 px slack for floating-point rounding of the cell splits.
        QVERIFY(inner.adjusted(-0.01, -0.01, 0.01, 0.01).contains(dial.united(placement.caption)));
        QVERIFY(!dial.intersects(placement.caption));
        QVERIFY(placement.caption.height() > 0);
        // A caption left of the dial means the dial fills the inner height and is centred
        // vertically. Otherwise the caption sits above, and either the dial fills the inner width
        // or dial plus caption fill the inner height, centred horizontally.
        if (placement.caption.right() <= dial.left()) {
            QVERIFY(qAbs(dial.height() - inner.height()) < 0.01);
            QVERIFY(qAbs(sq.center().y() - cell.center().y()) < 0.01);
        } else {
            QVERIFY(placement.caption.bottom() <= dial.top());
            QVERIFY(qAbs(dial.width() - inner.width()) < 0.01 ||
                    qAbs(dial.height() + placement.caption.height() - inner.height()) < 0.01);
            QVERIFY(qAbs(sq.center().x() - cell.center().x()) < 0.01);
        }
    }
}

void TestGauges::textsKeepApart_data()
{
    // Ten cells times seven ranges give 70 rows, each named "cell, range".
    QTest::addColumn<QSizeF>("cell");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("label");
    const struct
    {
        const char *name;
        // Cell sizes run from 40x30 up to 760x560, wide, tall and square.
        QSizeF cell;
    } cells[] = {
        {"17 in the default window", {157, 78}},
        {"5 in the default window", {315, 130}},
        {"17 maximised", {265, 140}},
        {"tiny", {40, 30}},
        {"small square", {90, 90}},
        {"square", {160, 160}},
        {"tall", {130, 320}},
        {"one of two", {600, 240}},
        {"one alone", {760, 560}},
        {"large square", {480, 500}},
    };
    const struct
    {
        const char *name;
        double minimum;
        double maximum;
        const char *unit;
        const char *label;
    } ranges[] = {
        {"sine", -1.1, 1.1, "", "SIN0"},
        {"rpm", 0, 7000, "rpm", "ENG_NAVRG"},
        {"first 50", 0, 55, "[kg/h]", "LMM"},
        {"first -20", -22, 0, "degC", "OELTEMPERATUR"},
        {"millions", 0, 1.2e6, "min x 1000", "INJCRV_PHIMI1DES_LONG_NAME"},
        {"fractions", 0, 0.05, "V", "x"},
        {"first 500", 0, 550, "mbar", "LADELUFTTEMPERATUR"},
    };
    for (const auto &c : cells)
        for (const auto &r : ranges)
            QTest::addRow("%s, %s", c.name, r.name)
                << c.cell << r.minimum << r.maximum << QString::fromLatin1(r.unit)
                << QString::fromLatin1(r.label);
}

// The gauge of a row of the cell and range table.
static GaugeEntry rowEntry()
{
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(QString, unit);
    QFETCH(QString, label);
    GaugeEntry g;
    g.minimum = minimum;
    g.maximum = maximum;
    // The scale division comes from the range exactly as the grid builds it, so tick labels match
    // a real gauge's.
    g.scaleDiv = GaugeEntry::divide(minimum, maximum);
    g.decimals = 2;
    g.unit = unit;
    g.label = label;
    return g;
}

// A grid of small gauges drew the top tick label over the unit, long values across the hub, the
// caption's colour line through its letters and the needle over the caption: every text of a gauge
// (tick labels, unit, value, caption and its colour line) keeps apart from the others and off the
// hub, the caption and value stay off the needle's path, at every size, and big dials still show
// what they have.
void TestGauges::textsKeepApart()
{
    QFETCH(QSizeF, cell);
    GaugeEntry g = rowEntry();
    // The result name is built around the label, in the form the grid's results use.
    g.resultName = QStringLiteral("STAT_%1_WERT").arg(g.label);
    // The cell is offset to 30,40, so any text placed relative to the image origin instead of the
    // cell would fall outside.
    const QRectF cellRect(QPointF(30, 40), cell);
    const GaugeRenderer::Placement placement =
        GaugeRenderer::place(cellRect, GaugeRenderer::multiGaugeFonts());
    const QRectF square = placement.square;
    const double pad = GaugeRenderer::overhang(float(square.width()));
    const QRectF dial = square.adjusted(-pad, -pad, pad, pad);
    // A square of width 1 or less is tolerated outside the cell.
    QVERIFY2(cellRect.contains(dial) || square.width() <= 1, qPrintable(boxText(dial)));
    QVERIFY(placement.caption.isEmpty() || cellRect.contains(placement.caption));
    QVERIFY2(!placement.caption.intersects(dial),
             qPrintable(boxText(placement.caption) + " / " + boxText(dial)));

    VectorPainter painter;
    // Fonts are shrunk to fit the square's width before the dial texts are laid out.
    const GaugeRenderer::Fonts fonts =
        GaugeRenderer::fitted(GaugeRenderer::multiGaugeFonts(), float(square.width()));
    const GaugeRenderer::Caption caption = GaugeRenderer::caption(&painter, g, placement);
    const GaugeRenderer::DialTexts texts = GaugeRenderer::dialTexts(&painter, g, square, fonts, false);

    // Every text with its name, and the value at both ends of the range and in between.
    QList<QPair<QString, QRectF>> boxes;
    if (!caption.text.isEmpty()) {
        QVERIFY(placement.caption.contains(caption.box));
        QVERIFY(placement.caption.contains(caption.line));
        QVERIFY2(caption.line.top() >= caption.box.bottom(), qPrintable(boxText(caption.line)));
        QVERIFY(caption.font.pointSize() >= GaugeRenderer::MinTextSize);
        boxes << qMakePair(QStringLiteral("caption"), caption.box)
              << qMakePair(QStringLiteral("line"), caption.line);
    }
    for (const GaugeRenderer::TickLabel &tick : texts.ticks) {
        QVERIFY(square.contains(tick.box));
        boxes << qMakePair(QStringLiteral("tick label ") + tick.text, tick.box);
    }
    if (!texts.unit.isEmpty()) {
        QVERIFY(square.contains(texts.unitBox));
        boxes << qMakePair(QStringLiteral("unit"), texts.unitBox);
    }
    // Boxes up to here do not move with the value. Each value box below is checked against these
    // only.
    const qsizetype statics = boxes.size();
    QList<QRectF> values;
    // Where no dial fits, the value and unit are written as text beside or under the caption.
    const bool inDial = GaugeRenderer::dialFits(&painter, g, placement, fonts);
    // Four values: both ends, (min+max)/3 and 0.987654 of the maximum for long digit strings. For
    // 0..7000 these are 0, 7000, 2333.33 and 6913.578.
    for (const double v : {g.minimum, g.maximum, (g.minimum + g.maximum) / 3, g.maximum * 0.987654}) {
        g.value = v;
        const QRectF value = GaugeRenderer::valueBox(&painter, g, placement, fonts);
        // Outside the dial, the value must have a box inside the reading area, clear of the
        // caption and at least MinTextSize high.
        if (!inDial) {
            QVERIFY2(!value.isEmpty(), qPrintable(QStringLiteral("no reading of %1").arg(v)));
            QVERIFY2(placement.reading.contains(value),
                     qPrintable(boxText(value) + " outside " + boxText(placement.reading)));
            QVERIFY(!value.intersects(placement.caption));
            QVERIFY(value.height() >= GaugeRenderer::MinTextSize);
            continue;
        }
        // An empty box means this value is not shown in the dial. That is allowed, though dials
        // with R of 30 or more must show all four, as checked below.
        if (!value.isEmpty()) {
            QVERIFY2(square.contains(value) || placement.aside.contains(value), qPrintable(boxText(value)));
            QVERIFY(value.height() >= GaugeRenderer::MinTextSize);
            values << value;
        }
    }
    if (!inDial)
        return;
    const QPointF centre = square.center();
    const double hub = GaugeRenderer::hubGlowRadius(square);
    // A box is on the hub when its nearest point lies within the hub's glow radius of the centre.
    const auto onHub = [&](const QRectF &b) {
        const double dx = std::max({b.left() - centre.x(), 0.0, centre.x() - b.right()});
        const double dy = std::max({b.top() - centre.y(), 0.0, centre.y() - b.bottom()});
        return std::hypot(dx, dy) < hub;
    };
    // Each pair of static boxes is checked once, j above i, and each against the hub.
    for (qsizetype i = 0; i < boxes.size(); ++i) {
        QVERIFY2(!onHub(boxes[i].second), qPrintable(boxes[i].first + " on the hub"));
        for (qsizetype j = i + 1; j < boxes.size(); ++j)
            QVERIFY2(!boxes[i].second.intersects(boxes[j].second),
                     qPrintable(QStringLiteral("%1 %2 over %3 %4")
                                    .arg(boxes[i].first, boxText(boxes[i].second), boxes[j].first,
                                         boxText(boxes[j].second))));
    }
    // Values are not checked against each other, since only one reading is drawn at a time.
    for (const QRectF &value : std::as_const(values)) {
        QVERIFY2(!onHub(value), qPrintable("value on the hub: " + boxText(value)));
        QVERIFY2(!onNeedlePath(value, square), qPrintable("value on the needle's path: " + boxText(value)));
        for (qsizetype i = 0; i < statics; ++i)
            QVERIFY2(!value.intersects(boxes[i].second),
                     qPrintable(QStringLiteral("value %1 over %2 %3")
                                    .arg(boxText(value), boxes[i].first, boxText(boxes[i].second))));
    }
    if (!caption.text.isEmpty()) {
        QVERIFY2(!onNeedlePath(caption.box, square), qPrintable("needle over the caption"));
        QVERIFY2(!onNeedlePath(caption.line, square), qPrintable("needle over the colour line"));
    }

    // What a dial of a good size still shows: the value, both ends of its scale and the unit.
    const double R = (square.width() - (square.width() / 40 + 1) * 0.25) * 0.5;
    // From R of 30 all four readings must be shown. From 90, the first and last tick labels and
    // the whole unit must be shown too.
    if (R >= 30)
        QCOMPARE(values.size(), 4);
    if (R >= 90) {
        const QStringList ends = GaugeRenderer::tickLabels(g.scaleDiv.ticks(QwtScaleDiv::MajorTick));
        QStringList shown;
        for (const GaugeRenderer::TickLabel &tick : texts.ticks)
            shown << tick.text;
        QVERIFY2(shown.contains(ends.first()) && shown.contains(ends.last()), qPrintable(shown.join(' ')));
        QCOMPARE(texts.unit, g.unit);
    }
}

void TestGauges::extremeReadingsKeepTheirDigits_data()
{
    QTest::addColumn<QSizeF>("cell");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("unit");
    // Cells from smallestCell and from the grid's own split of these gauge counts and window
    // sizes.
    const QList<std::pair<QByteArray, QSizeF>> cells{
        {"smallest cell", GaugeRenderer::smallestCell(GaugeRenderer::multiGaugeFonts())},
        {"57 in 630x345", QNanoMultiGaugeWindow::gridFor(57, 630, 345).cell},
        {"65 in 480x300", QNanoMultiGaugeWindow::gridFor(65, 480, 300).cell},
        {"66 in 960x588", QNanoMultiGaugeWindow::gridFor(66, 960, 588).cell},
        {"33 in 700x300", QNanoMultiGaugeWindow::gridFor(33, 700, 300).cell},
        {"66 in 1430x312", QNanoMultiGaugeWindow::gridFor(66, 1430, 312).cell},
        {"20 in 1280x760", QNanoMultiGaugeWindow::gridFor(20, 1280, 760).cell}};
    const struct
    {
        const char *name;
        double value;
        int decimals;
        const char *unit;
    } readings[] = {{"1e9 kg/h", 1e9, 2, "[kg/h]"},
                    {"long negative, mg/stroke", -123456789.12, 2, "[mg/stroke]"},
                    {"-1e15, min x 1000", -1e15, 2, "[min x 1000]"},
                    {"1e300", 1e300, 2, "[mg/stroke]"},
                    {"long unit", 2.5, 2, "[Umdrehungen pro Minute x 1000]"},
                    {"general, tiny negative", -1.23456789e-300, -1, "[mg/stroke]"},
                    {"general, large", 123456789.0, -1, ""},
                    {"no unit, -1e12", -1e12, 2, ""}};
    for (const auto &[cellName, cell] : cells)
        for (const auto &r : readings)
            QTest::addRow("%s, %s", cellName.constData(), r.name)
                << cell << r.value << r.decimals << QString::fromUtf8(r.unit);
}

// Readings wider than the cell was made for (huge values, long negative ones, long units): the digits
// keep the caption's letter height and 7 px at least, the unit keeps at least its start, and the
// value is still the value, written shorter where needed.
void TestGauges::extremeReadingsKeepTheirDigits()
{
    QFETCH(QSizeF, cell);
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(QString, unit);
    GaugeEntry g;
    g.resultName = QStringLiteral("STAT_INJCRV_QMI1DES_WERT");
    g.label = GaugeDef::shortLabel(g.resultName);
    g.unit = unit;
    g.decimals = decimals;
    // The range as the grid sets it from a first value.
    g.minimum = value >= 0 ? 0 : 1.1 * value;
    g.maximum = value >= 0 ? 1.1 * value : 0;
    g.scaleDiv = GaugeEntry::divide(g.minimum, g.maximum);
    g.value = value;
    const QRectF box(QPointF(0, 0), cell);
    const GaugeRenderer::Placement placement = GaugeRenderer::place(box, GaugeRenderer::multiGaugeFonts());
    const GaugeRenderer::Fonts fonts =
        GaugeRenderer::fitted(GaugeRenderer::multiGaugeFonts(), float(placement.square.width()));
    VectorPainter painter;
    const QString written = GaugeDef::formatValue(value, decimals);
    const GaugeRenderer::ValuePlace place = GaugeRenderer::valuePlace(&painter, g, placement, fonts, written);
    QVERIFY2(place.shown, "no value");
    // The cap height of the caption font, or 0 when the placement has no caption band.
    const double captionLetters =
        placement.caption.isEmpty() ? 0 : QFontMetricsF(placement.captionFont.qfont()).capHeight();
    // The height of the digits, measured from the tight bounding rectangle of "0" in the font the
    // value is written in.
    const double digits = QFontMetricsF(place.font.qfont()).tightBoundingRect(QStringLiteral("0")).height();
    // 0.5 px slack on both lower bounds, the fixed minimum and the caption's letter height.
    QVERIFY2(digits >= GaugeRenderer::MinDigits - 0.5 && digits >= captionLetters - 0.5,
             qPrintable(QStringLiteral("%1 written in digits %2 px high beside caption letters of %3")
                            .arg(place.value)
                            .arg(digits)
                            .arg(captionLetters)));
    // The value as written is the value, maybe with fewer digits.
    bool number = false;
    const double shown = place.value.toDouble(&number);
    // The written value must keep its sign and stay within a factor of 10^0.35, about 2.24, of the
    // true value. Digits may be dropped, but the magnitude stays.
    QVERIFY2(number && std::signbit(shown) == std::signbit(value) &&
                 std::abs(std::log10(shown / value)) < 0.35,
             qPrintable(place.value));
    // The unit: whole, or its start with an ellipsis (the tool tip has it whole).
    const bool viaDial = !place.text && place.unit.isEmpty() && !g.unit.isEmpty();
    if (viaDial) {
        QCOMPARE(GaugeRenderer::dialTexts(&painter, g, placement, fonts, false).unit, g.unit);
    } else if (!g.unit.isEmpty()) {
        // U+2026 is the horizontal ellipsis. It is chopped off so the rest can be compared with
        // the unit's start.
        const QString start = place.unit.endsWith(QChar(0x2026)) ? place.unit.chopped(1) : place.unit;
        QVERIFY2(place.unit == g.unit ||
                     (g.unit.startsWith(start) && start.size() >= GaugeRenderer::UnitLetters),
                 qPrintable(place.unit));
    }
    const QRectF valueBox = GaugeRenderer::valueBox(&painter, g, placement, fonts);
    // Half a pixel of slack around the cell.
    QVERIFY2(box.adjusted(-0.5, -0.5, 0.5, 0.5).contains(valueBox),
             qPrintable(QStringLiteral("%1 %2 reaches out of its cell of %3x%4")
                            .arg(place.value, place.unit)
                            .arg(cell.width())
                            .arg(cell.height())));
    // A value written beside the caption must not overlap its band.
    QVERIFY(placement.caption.isEmpty() || !valueBox.intersects(placement.caption));
}

void TestGauges::tickLabelsBesideTheirTicks_data()
{
    // Reuses the cell and range table, so both tests run the same 70 rows.
    textsKeepApart_data();
}

// On small dials "1.0" was moved out of the dial's opening up to 3 o'clock, where 0.67 lies: a label
// is drawn on its tick's line from the centre, near the tick, or not at all.
void TestGauges::tickLabelsBesideTheirTicks()
{
    QFETCH(QSizeF, cell);
    GaugeEntry g = rowEntry();
    const GaugeRenderer::Placement placement =
        GaugeRenderer::place(QRectF(QPointF(30, 40), cell), GaugeRenderer::multiGaugeFonts());
    const QRectF square = placement.square;
    const GaugeRenderer::Fonts fonts =
        GaugeRenderer::fitted(GaugeRenderer::multiGaugeFonts(), float(square.width()));
    VectorPainter painter;
    // The labels are recomputed from the same majors, so each drawn label can be traced back to
    // its tick's value.
    const QList<double> majors = g.scaleDiv.ticks(QwtScaleDiv::MajorTick);
    const QStringList texts = GaugeRenderer::tickLabels(majors);
    const float R = GaugeRenderer::radius(float(square.width()));
    const QPointF centre = square.center();
    for (const GaugeRenderer::TickLabel &tick :
         GaugeRenderer::dialTexts(&painter, g, placement, fonts, false).ticks) {
        // indexOf takes the first match, which is enough because labels of one division are
        // distinct.
        const qsizetype i = texts.indexOf(tick.text);
        QVERIFY2(i >= 0, qPrintable(tick.text));
        const double theta = GaugeEntry::angleOf(majors[i], g.minimum, g.maximum);
        const QPointF d = tick.at - centre;
        // y is negated to get a counter-clockwise angle, and remainder wraps into -pi..pi. A gap
        // of 359 degrees therefore reads as -1.
        const double off = std::remainder(std::atan2(-d.y(), d.x()) - theta, 2 * M_PI) * 180 / M_PI;
        QVERIFY2(
            std::abs(off) <= 1.0,
            qPrintable(QStringLiteral("\"%1\" %2 degrees from its tick").arg(tick.text).arg(off, 0, 'f', 1)));
        // The label's anchor must be the centre of its box, within half a pixel.
        QVERIFY2(QLineF(tick.box.center(), tick.at).length() <= 0.5, qPrintable(boxText(tick.box)));
        // Near the tick's inner end, inside the ticks.
        const QPointF inner = centre + (R - R / 6) * QPointF(std::cos(theta), -std::sin(theta));
        const double dx = std::max({tick.box.left() - inner.x(), 0.0, inner.x() - tick.box.right()});
        const double dy = std::max({tick.box.top() - inner.y(), 0.0, inner.y() - tick.box.bottom()});
        // The allowed gap is labelInset(R) plus half the box width, the full box height and 0.5
        // px.
        QVERIFY2(std::hypot(dx, dy) <=
                     GaugeRenderer::labelInset(R) + tick.box.width() / 2 + tick.box.height() + 0.5,
                 qPrintable(QStringLiteral("\"%1\" far from its tick").arg(tick.text)));
        // The anchor lies strictly inside the ticks' inner ends.
        QVERIFY2(QLineF(centre, tick.at).length() < R - R / 6, qPrintable(tick.text));
    }
}

void TestGauges::oneRangeOneLabelSet_data()
{
    QTest::addColumn<QSize>("window");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<QString>("unit");
    // Four window sizes times three rows: twelve rows, including two sizes a few pixels apart.
    for (const QSize size : {QSize(630, 390), QSize(628, 395), QSize(961, 601), QSize(1060, 650)}) {
        QTest::addRow("17 sines in %dx%d", size.width(), size.height())
            << size << 17 << -1.1 << 1.1 << QString();
        QTest::addRow("17 rpm in %dx%d", size.width(), size.height())
            << size << 17 << 0.0 << 7000.0 << QStringLiteral("rpm");
        QTest::addRow("5 temperatures in %dx%d", size.width(), size.height())
            << size << 5 << -22.0 << 0.0 << QStringLiteral("degC");
    }
}

// Some sine gauges of a grid showed "-0.5" as their lowest label and others "-1.0": gauges of one
// range and size show the same texts at the same places on their dials, wherever they are.
void TestGauges::oneRangeOneLabelSet()
{
    QFETCH(QSize, window);
    QFETCH(int, count);
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(QString, unit);
    GaugeEntry g;
    g.minimum = minimum;
    g.maximum = maximum;
    g.scaleDiv = GaugeEntry::divide(minimum, maximum);
    g.decimals = 2;
    g.unit = unit;
    g.label = QStringLiteral("SIN0");
    VectorPainter painter;
    // The texts of gauge i: each with its size and its place from the dial's centre.
    struct Text
    {
        QString text;
        float size;
        QPointF at;
    };
    // Uses gauge 0's placement shifted to cell i instead of gaugePlacement(i), so any difference
    // comes only from how dialTexts reacts to the dial's position.
    const auto texts = [&](int i) {
        // As the grid places its gauges: the first one's placement moved to each cell.
        const GaugeRenderer::Placement first =
            QNanoMultiGaugeWindow::gaugePlacement(0, count, window.width(), window.height());
        const QPointF offset =
            QNanoMultiGaugeWindow::cellRect(i, count, window.width(), window.height()).topLeft();
        GaugeRenderer::Placement placement = first;
        placement.square.translate(offset);
        placement.caption.translate(offset);
        placement.aside.translate(offset);
        const GaugeRenderer::Fonts fonts =
            GaugeRenderer::fitted(GaugeRenderer::multiGaugeFonts(), float(placement.square.width()));
        const GaugeRenderer::DialTexts dial = GaugeRenderer::dialTexts(&painter, g, placement, fonts, false);
        const QPointF c = placement.square.center();
        QList<Text> out;
        for (const GaugeRenderer::TickLabel &tick : dial.ticks)
            out.append({tick.text, tick.font.pointSize(), tick.at - c});
        if (!dial.unit.isEmpty())
            out.append({QStringLiteral("unit ") + dial.unit, dial.unitFont.pointSize(), dial.unitAt - c});
        return out;
    };
    const auto show = [](const QList<Text> &list) {
        QStringList out;
        for (const Text &t : list)
            out << QStringLiteral("%1 (%2 px) at %3,%4")
                       .arg(t.text)
                       .arg(t.size)
                       .arg(t.at.x(), 0, 'f', 2)
                       .arg(t.at.y(), 0, 'f', 2);
        return out.join(QStringLiteral("; "));
    };
    const QList<Text> first = texts(0);
    for (int i = 1; i < count; ++i) {
        const QList<Text> other = texts(i);
        // Gauges match when they have the same number of texts, in the same order, with equal text
        // and size and positions within 0.01 px.
        bool same = other.size() == first.size();
        for (qsizetype k = 0; same && k < first.size(); ++k)
            same = other[k].text == first[k].text && other[k].size == first[k].size &&
                   QLineF(other[k].at, first[k].at).length() < 0.01;
        QVERIFY2(same, qPrintable(
                           QStringLiteral("gauge %1: %2\ngauge 0: %3").arg(i).arg(show(other), show(first))));
    }
}

void TestGauges::barRange_data()
{
    // The unit picks the starting range. rpm starts at 0..8000, % at 0..100, units ending in "C"
    // at 0..120, mbar at -1000..3000, V at 0..16 and mg/stk at -700..700. Other units fit the
    // first value: -50 gives -50..100 and 500 gives 0..600.
    QTest::addColumn<QByteArray>("unit");
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<float>("minimum");
    QTest::addColumn<float>("maximum");
    QTest::newRow("rpm first") << QByteArray("rpm") << QList<double>{800} << 0.0f << 8000.0f;
    // A second rpm reading refits the range around both values. 800 and 820 span 20, and 10% of
    // that on each side gives 798..822.
    QTest::newRow("rpm refit") << QByteArray("rpm") << QList<double>{800, 820} << 798.0f << 822.0f;
    // The % range stays 0..100 even after 150 and -3.
    QTest::newRow("% fixed") << QByteArray("%") << QList<double>{50, 150, -3} << 0.0f << 100.0f;
    QTest::newRow("°C") << QByteArray("°C") << QList<double>{20} << 0.0f << 120.0f;
    QTest::newRow("Öl-°C") << QByteArray("Öl-°C") << QList<double>{20} << 0.0f << 120.0f;
    QTest::newRow("C") << QByteArray("C") << QList<double>{20} << 0.0f << 120.0f;
    // Lower-case "c" falls under other units, not the 0..120 range.
    QTest::newRow("c is other") << QByteArray("c") << QList<double>{20} << 0.0f << 100.0f;
    QTest::newRow("other -50") << QByteArray("Nm") << QList<double>{-50} << -50.0f << 100.0f;
    QTest::newRow("other 500") << QByteArray("Nm") << QList<double>{500} << 0.0f << 600.0f;
    QTest::newRow("mbar") << QByteArray("mbar") << QList<double>{900} << -1000.0f << 3000.0f;
    // 900 lies outside, yet the range stays -700..700.
    QTest::newRow("mg/stk fixed") << QByteArray("mg/stk") << QList<double>{5, 900} << -700.0f << 700.0f;
    QTest::newRow("V") << QByteArray("V") << QList<double>{12} << 0.0f << 16.0f;
}

void TestGauges::barRange()
{
    QFETCH(QByteArray, unit);
    QFETCH(QList<double>, values);
    QFETCH(float, minimum);
    QFETCH(float, maximum);
    NanoBarGraphWindow w;
    for (const double v : values)
        w.processJob(job("DME", "STATUS", {result("N", v, FormatReal, unit)}));
    QCOMPARE(w.bars().size(), 1);
    const BarData &bar = w.bars().first();
    QCOMPARE(bar.rangeMin, minimum);
    QCOMPARE(bar.rangeMax, maximum);
    // The bar stores its value as a float, so the expected value is narrowed the same way.
    QCOMPARE(bar.value, float(values.last()));
}

void TestGauges::barValueText_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("text");
    // Three significant digits: 123.4 becomes "123", 12.34 becomes "12.3", 1.234 becomes "1.23",
    // and 150 stays "150".
    QTest::newRow("123.4") << 123.4f << "123";
    QTest::newRow("12.34") << 12.34f << "12.3";
    QTest::newRow("1.234") << 1.234f << "1.23";
    QTest::newRow("150") << 150.0f << "150";
    QTest::newRow("-12.34") << -12.34f << "-12.3";
}

void TestGauges::barValueText()
{
    QFETCH(float, value);
    QFETCH(QString, text);
    QCOMPARE(BarData::formatValue(value), text);
}

void TestGauges::barsOnlyForRealAndInteger()
{
    NanoBarGraphWindow w;
    // Of long, integer, byte and real results, only the integer and real ones get bars, in result
    // order.
    w.processJob(job("DME", "STATUS",
                     {result("L", 5, FormatLong), result("I", 5, FormatInteger), result("B", 5, FormatByte),
                      result("R", 5, FormatReal)}));
    QCOMPARE(w.barOrder().size(), 2);
    QCOMPARE(w.bars().value(w.barOrder()[0]).name, QStringLiteral("I"));
    QCOMPARE(w.bars().value(w.barOrder()[1]).name, QStringLiteral("R"));
}

void TestGauges::barsBeforeInitialisationAreDropped()
{
    NanoBarGraphWindow w;
    QVERIFY(!w.isInitialised());
    // The result is handed in before the window is initialised, and processEvents delivers
    // anything queued by it, yet no bar appears.
    w.handleJobResult(JobPtr::create(job("DME", "STATUS", {result("R", 5)})));
    QCoreApplication::processEvents();
    QVERIFY(w.bars().isEmpty());
}

void TestGauges::barsAreKeyedByQueueKey()
{
    NanoBarGraphWindow w;
    // Four bars: RPM and T of DME STATUS, RPM of DME2, and RPM of the virtual job STATUS_B.
    w.processJob(
        job("DME", "STATUS", {result("RPM", 800, FormatReal, "rpm"), result("T", 90, FormatReal, "°C")}));
    w.processJob(job("DME2", "STATUS", {result("RPM", 1600, FormatReal, "rpm")}));
    w.processJob(job("DME", "STATUS", {result("RPM", 400, FormatReal, "rpm")}, "STATUS_B"));
    QCOMPARE(w.barOrder().size(), 4);
    QCOMPARE(w.bars().value(NanoBarGraphWindow::barKey(job("DME2", "STATUS", {}), "RPM")).value, 1600.0f);
    const BarData shared = w.bars().value(NanoBarGraphWindow::barKey(job("DME", "STATUS", {}), "RPM"));
    QCOMPARE(shared.value, 800.0f);
    // RPM appears under several jobs, so its display name carries the job and ECU. T appears once
    // and keeps its plain name.
    QVERIFY(NanoBarGraphWindow::displayName(shared).contains(QStringLiteral("STATUS.DME")));
    const BarData alone = w.bars().value(NanoBarGraphWindow::barKey(job("DME", "STATUS", {}), "T"));
    QCOMPARE(NanoBarGraphWindow::displayName(alone), QStringLiteral("T"));

    // A new layout of one job clears only that job's bars.
    w.onNewJobMainThread(job("DME2", "STATUS", {}));
    QCOMPARE(w.barOrder().size(), 3);
    w.onNewJobMainThread(job("DME", "STATUS", {}, "STATUS_B"));
    QCOMPARE(w.barOrder().size(), 2);
    QCOMPARE(NanoBarGraphWindow::displayName(w.bars().value(w.barOrder().first())), QStringLiteral("RPM"));
}

void TestGauges::spaceSwitchesMode()
{
    NanoBarGraphWindow w;
    // A new window starts in Basic mode with no banner.
    QCOMPARE(w.modeName(), QStringLiteral("Basic"));
    QVERIFY(w.bannerText().isEmpty());
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    // sendEvent delivers the key press to the window synchronously, so its effect is visible on
    // the next line.
    QCoreApplication::sendEvent(&w, &space);
    QVERIFY(space.isAccepted());
    QCOMPARE(w.bannerText(), QStringLiteral("Mode: Variance"));
    // The same space again brings the window back to Basic, now with a banner that names the mode.
    QCoreApplication::sendEvent(&w, &space);
    QCOMPARE(w.modeName(), QStringLiteral("Basic"));
    QCOMPARE(w.bannerText(), QStringLiteral("Mode: Basic"));
}

int main(int argc, char **argv)
{
    // Created before any test runs, so the windows, fonts and event delivery the tests use have an
    // application object.
    QApplication app(argc, argv);
    TestGauges t;
    // qExec runs every test slot of t and returns zero only when all of them pass.
    return QTest::qExec(&t, argc, argv);
}

#include "tst_gauges.moc"
