// The unified line plot without drawing: its lines (keys, colours, formats, growth), value ranges,
// live and replayed intake, the CSV export, and the time view under keys, wheel, mouse and follow.
#include "base/appsettings.h"
#include "base/resultcolors.h"
#include "colourdifference.h"
#include "gpu/line.h"
#include "gpu/linestripwindow.h"
#include "gpu/unifiedlineplot.h"
#include "plots/customqwtcurve.h"
#include "plots/plotcolors.h"
#include "plots/plotwidget.h"
#include "plots/plotwidgetdata.h"

#include <QDateTime>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <thread>

namespace {

// Every typed field is filled from the one double by narrowing casts, so whichever field the plot
// reads for a format sees the same number. The value 65 used below fits every width.
CJobResult result(const QByteArray &name, int format, double value)
{
    CJobResult r;
    r.name = name;
    r.format = format;
    r.realValue = value;
    r.intValue = qint16(value);
    r.longValue = qint32(value);
    r.byteValue = quint8(value);
    r.wordValue = quint16(value);
    r.dwordValue = quint32(value);
    r.charValue = qint8(value);
    r.valueText = QString::number(value);
    return r;
}

// All jobs share one job name pair, and only the time and the results vary. lastExecMs becomes the
// x of the points relative to the start time: 1000 ms after it plots at x 1.0.
CJob job(qint64 execMs, const QList<CJobResult> &results)
{
    CJob j("D_MOTOR", "STATUS_LESEN");
    j.lastExecMs = execMs;
    j.results = results;
    return j;
}

// sendEvent delivers the press to the widget at once, without showing a window or running the
// event loop.
void key(UnifiedLinePlot &plot, int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, k, modifiers);
    QCoreApplication::sendEvent(&plot, &press);
}

// A delta of 120 is one wheel notch. In wheelAtLeftEdge a positive delta zooms in and a negative
// one zooms out.
void wheel(UnifiedLinePlot &plot, const QPointF &pos, int delta)
{
    QWheelEvent e(pos, plot.mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&plot, &e);
}

void mouse(UnifiedLinePlot &plot, QEvent::Type type, const QPointF &pos, Qt::MouseButtons buttons)
{
    // Moves carry NoButton as the changed button. buttons gives what is held, which lets the drag
    // tests tell dragging from hovering.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, pos, plot.mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(&plot, &e);
}

} // namespace

class TstUnifiedLinePlot : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void oneColourPerResultName_data();
    void oneColourPerResultName();
    void coloursTellApart_data();
    void coloursTellApart();
    void linesByCleanedName();
    void lineCapFromSettings();
    void legendStaysInPlot_data();
    void legendStaysInPlot();
    void numericFormats_data();
    void numericFormats();
    void grownAndVanishedResults();
    void valueRanges();
    void liveIntake();
    void replayedBatches();
    void exportOneRowPerTime();
    void zoomKeys_data();
    void zoomKeys();
    void wheelAtLeftEdge();
    void follow();
    void followRefusedWhenInactive();
    void legendShowsNewestAwayFromPointer();
    void scrollBarToggle();
    void scrollBarDragEndsFollow();

private:
    // A fixed start time in epoch milliseconds. Job times are given as offsets from it, so the
    // plotted seconds come out as round numbers.
    qint64 m_origin = 1700000000000;
    QTemporaryDir m_dir;
};

void TstUnifiedLinePlot::initTestCase()
{
    // The settings file is moved into the temporary directory, so values that the tests write
    // never reach the real one.
    QVERIFY(m_dir.isValid());
    AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
}

void TstUnifiedLinePlot::oneColourPerResultName_data()
{
    // Each row lists the job's result names at each opening of the windows, in the order the job
    // returns them.
    QTest::addColumn<QList<QByteArrayList>>("openings"); // the results of the job of each opening
    QTest::newRow("same job twice") << QList<QByteArrayList>{{"STAT_SIN0_WERT", "STAT_SIN1_WERT"},
                                                             {"STAT_SIN0_WERT", "STAT_SIN1_WERT"}};
    QTest::newRow("results in another order") << QList<QByteArrayList>{
        {"STAT_SIN0_WERT", "STAT_SIN1_WERT", "STAT_SIN2_WERT"}, {"STAT_SIN2_WERT", "STAT_SIN0_WERT"}};
    QTest::newRow("another job in between")
        << QList<QByteArrayList>{{"STAT_SIN0_WERT", "STAT_SIN1_WERT"},
                                 {"A", "B", "C", "D", "E", "F", "G"},
                                 {"STAT_SIN1_WERT", "E", "STAT_SIN0_WERT"}};
}

// A result has one colour for the session in every window: strips, unified plot and Qwt plot, at
// every opening, whatever the order of the job's results. Different names get different colours,
// the first seven the palette's in order.
void TstUnifiedLinePlot::oneColourPerResultName()
{
    QFETCH(QList<QByteArrayList>, openings);
    // The session colours are reset so earlier tests cannot shift the assignment. note records the
    // first colour seen for each key and checks every later sighting against it.
    ResultColors::reset();
    QHash<QString, QColor> colours;
    QStringList order;
    const auto note = [&](const QByteArray &name, const QColor &colour, const char *window) {
        const QString key = ResultColors::key(QString::fromUtf8(name));
        if (!colours.contains(key)) {
            colours.insert(key, colour);
            order.append(key);
        }
        QVERIFY2(
            colours.value(key) == colour,
            qPrintable(QStringLiteral("%1 in the %2: %3, before %4")
                           .arg(key, QString::fromLatin1(window), colour.name(), colours.value(key).name())));
    };
    // Two rounds: in the second, every name already has a session colour, so reopening must give
    // back the same colours.
    for (int round = 0; round < 2; ++round) {
        for (const QByteArrayList &names : std::as_const(openings)) {
            QList<CJobResult> results;
            for (const QByteArray &name : names)
                results << result(name, FormatReal, 1);
            const CJob j = job(m_origin, results);
            {
                // Each window lives in its own scope and is destroyed before the next one opens,
                // so matching colours cannot come from a window that still holds them.
                LineStripWindow strips;
                strips.onNewJobMainThread(j);
                QCOMPARE(strips.lines().size(), names.size());
                for (int i = 0; i < names.size(); ++i)
                    note(strips.lineResults().at(i).name, strips.lines().at(i)->color(), "strips");
            }
            {
                UnifiedLinePlot unified;
                unified.onNewJobMainThread(j);
                for (const QByteArray &name : names)
                    note(name, unified.lines().value(UnifiedLinePlot::cleanedName(name)).color,
                         "unified plot");
            }
            {
                PlotWidget plot;
                plot.setAcceptAllResults(true);
                plot.setStartTime(m_origin);
                for (const CJobResult &r : std::as_const(results))
                    plot.onJobResultUpdated(r, j);
                QCOMPARE(plot.curveCount(), int(names.size()));
                for (const CustomQwtCurve *curve : plot.feeder()->curves())
                    note(curve->pair().resultName, curve->nominalColor(), "Qwt plot");
            }
        }
    }
    // The first seven keys, in order of first sighting, must get palette colours 0 to 6, and all
    // keys must differ pairwise.
    for (int i = 0; i < order.size(); ++i) {
        if (i < 7)
            QCOMPARE(colours.value(order.at(i)), UnifiedLinePlot::paletteColor(i));
        for (int k = 0; k < i; ++k)
            QVERIFY(colours.value(order.at(i)) != colours.value(order.at(k)));
    }
}

// The results one window shows get colours a reader tells apart (CIEDE2000 of at least 10
// between any two), on the dark GPU plots and on the canvas of every look, however many names
// the session has given colours before; strips and unified plot show a result alike.
void TstUnifiedLinePlot::coloursTellApart_data()
{
    // Names in before are given session colours first, which moves the session's next colour on
    // before the shown names arrive.
    QTest::addColumn<QByteArrayList>("before"); // names the session met first
    QTest::addColumn<QByteArrayList>("shown");
    const auto numbered = [](const char *prefix, int count) {
        QByteArrayList names;
        for (int i = 0; i < count; ++i)
            names << QByteArray(prefix) + QByteArray::number(i);
        return names;
    };
    const QByteArrayList measured{"STAT_DREHZAHL_WERT",    "STAT_OELTEMP_WERT",   "STAT_LUFTMASSE_WERT",
                                  "STAT_UBATT_WERT",       "STAT_LADEDRUCK_WERT", "STAT_DROSSELKLAPPE_WERT",
                                  "STAT_KUEHLMITTEL_WERT", "STATUS_UNKNOWN"};
    QByteArrayList sinus = numbered("STAT_SIN", 10);
    for (QByteArray &name : sinus)
        name += "_WERT";
    QTest::newRow("five of a fresh session") << QByteArrayList{} << numbered("R", 5);
    QTest::newRow("measured values and sinus") << QByteArrayList{} << measured + sinus;
    QTest::newRow("sinus after other jobs")
        << numbered("OTHER", 7) << sinus + QByteArrayList{"STATUS_UNKNOWN"};
    QTest::newRow("a full palette") << QByteArrayList{} << numbered("R", 20);
    QTest::newRow("a full palette after a full one") << numbered("OTHER", 20) << numbered("R", 20);
    QTest::newRow("wrapped by a few") << numbered("OTHER", 23) << numbered("R", 9);
    // Names whose session colours are the same: the window gives the later one another.
    QTest::newRow("the session's first and twenty-first")
        << QByteArrayList{"A"} + numbered("OTHER", 19) << QByteArrayList{"A", "B"};
    QTest::newRow("half of them wrapped onto the other half")
        << numbered("R", 10) + numbered("OTHER", 10) << numbered("R", 10) + numbered("S", 10);
}

void TstUnifiedLinePlot::coloursTellApart()
{
    QFETCH(QByteArrayList, before);
    QFETCH(QByteArrayList, shown);
    ResultColors::reset();
    // colorFor is called only for its effect on the session's assignment, and its result is
    // discarded.
    for (const QByteArray &name : std::as_const(before))
        ResultColors::colorFor(QString::fromUtf8(name));
    QList<CJobResult> results;
    for (const QByteArray &name : std::as_const(shown))
        results << result(name, FormatReal, 1);
    const CJob j = job(m_origin, results);

    LineStripWindow strips;
    strips.onNewJobMainThread(j);
    UnifiedLinePlot unified;
    unified.onNewJobMainThread(j);
    PlotWidget plot;
    plot.setAcceptAllResults(true);
    plot.setStartTime(m_origin);
    for (const CJobResult &r : std::as_const(results))
        plot.onJobResultUpdated(r, j);
    QCOMPARE(strips.lines().size(), shown.size());
    QCOMPARE(plot.curveCount(), int(shown.size()));

    QList<QColor> gpu;
    for (int i = 0; i < shown.size(); ++i) {
        const QColor c = strips.lines().at(i)->color();
        // Strips and unified plot must show each result in the same colour. The unified plot is
        // looked up by the cleaned name.
        QCOMPARE(unified.lines().value(UnifiedLinePlot::cleanedName(strips.lineResults().at(i).name)).color,
                 c);
        gpu << c;
    }
    QList<QColor> qwt;
    for (const CustomQwtCurve *curve : plot.feeder()->curves())
        qwt << curve->nominalColor();

    // QVERIFY2 inside the lambda returns only from the lambda. The caller therefore checks
    // currentTestFailed to stop after the first failing set.
    const auto apart = [](const QList<QColor> &colours, const char *where) {
        for (int i = 0; i < colours.size(); ++i) {
            for (int k = 0; k < i; ++k) {
                const double d = ColourDifference::ciede2000(colours[i], colours[k]);
                QVERIFY2(d >= 10,
                         qPrintable(QStringLiteral("%1: %2 and %3, %4 apart")
                                        .arg(QString::fromLatin1(where), colours[i].name(), colours[k].name())
                                        .arg(d, 0, 'f', 1)));
            }
        }
    };
    // The GPU plots draw the colours as they are on their dark backgrounds.
    apart(gpu, "strips and unified plot");
    if (QTest::currentTestFailed())
        return;
    // Every GPU colour needs a contrast of at least 4.5 against black and against a 10% grey.
    for (const QColor &background : {QColor(Qt::black), QColor::fromRgbF(0.1f, 0.1f, 0.1f)}) {
        for (const QColor &c : std::as_const(gpu))
            QVERIFY2(PlotColors::contrast(c, background) >= 4.5, qPrintable(c.name()));
    }
    // The Qwt plots make them readable on the canvas of the look.
    const QList<std::pair<const char *, QColor>> canvases{{"Dark", QColor(30, 30, 30)},
                                                          {"black", QColor(Qt::black)},
                                                          {"Light", QColor(0xf3, 0xf3, 0xf3)},
                                                          {"white", QColor(Qt::white)},
                                                          {"Midnight", QColor(0x0d, 0x11, 0x17)}};
    // For each canvas, PlotColors::curve adjusts the nominal colour to the palette's Window
    // colour. Each result must reach a contrast of 4.5 and stay at least 10 apart from the others.
    for (const auto &[look, canvas] : canvases) {
        QPalette palette;
        palette.setColor(QPalette::Window, canvas);
        QList<QColor> drawn;
        for (const QColor &c : std::as_const(qwt)) {
            drawn << PlotColors::curve(palette, c);
            QVERIFY(PlotColors::contrast(drawn.last(), canvas) >= 4.5);
        }
        apart(drawn, look);
        if (QTest::currentTestFailed())
            return;
    }
}

void TstUnifiedLinePlot::linesByCleanedName()
{
    // STAT_X_WERT, stat_X_wert and X all clean to key "X", while lowercase "x" keeps its own line.
    // STATUS_DRUCK_WERT becomes "DRUCK", and its text partner STATUS_DRUCK_EINH adds the unit
    // without becoming a line itself.
    UnifiedLinePlot plot;
    plot.setStartTime(m_origin);
    // The unit comes from the partner result ending in "_EINH".
    CJobResult unit = result("STATUS_DRUCK_EINH", FormatText, 0);
    unit.valueText = QStringLiteral("hPa");
    plot.onNewJobMainThread(
        job(m_origin, {result("STAT_X_WERT", FormatReal, 1), result("stat_X_wert", FormatReal, 2),
                       result("X", FormatReal, 3), result("x", FormatReal, 4),
                       result("STATUS_DRUCK_WERT", FormatReal, 1), unit}));
    QCOMPARE(plot.lines().keys(), (QStringList{"DRUCK", "X", "x"}));
    QCOMPARE(plot.lines().value("DRUCK").displayName, QStringLiteral("DRUCK [hPa]"));
    QCOMPARE(plot.lines().value("DRUCK").line->name(), QStringLiteral("DRUCK [hPa]"));
    // The three results of key X land in its one line.
    plot.handleJobResultMainThread(
        job(m_origin + 1000, {result("STAT_X_WERT", FormatReal, 1), result("stat_X_wert", FormatReal, 2),
                              result("X", FormatReal, 3), result("x", FormatReal, 4)}));
    // The three results that clean to X each add a point, giving three. x gets one point at 1.0,
    // since the job ran 1000 ms after the start.
    QCOMPARE(plot.lines().value("X").line->pointCount(), 3);
    QCOMPARE(plot.lines().value("x").line->pointCount(), 1);
    QCOMPARE(plot.lines().value("x").line->pointAt(0).x, 1.0f);
    // The first CSV column pairs the key DRUCK with its unit hPa.
    QCOMPARE(plot.csvColumns().value(0), (QPair<QString, QString>("DRUCK", "hPa")));
}

// [graph] lineMaxPoints caps the unified plot's lines as it does the strips'.
void TstUnifiedLinePlot::lineCapFromSettings()
{
    // The setting must be in place when the line is created. It is removed right after, so later
    // tests see the default cap.
    AppSettings::instance().setValue("graph", "lineMaxPoints", qint64(3) * Line::BlockSize);
    UnifiedLinePlot plot;
    plot.onNewJobMainThread(job(m_origin, {result("CAPPED", FormatReal, 1)}));
    AppSettings::instance().remove("graph", "lineMaxPoints");
    QCOMPARE(plot.lines().value("CAPPED").line->maxPoints(), qint64(3) * Line::BlockSize);
}

void TstUnifiedLinePlot::legendStaysInPlot_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("plotHeight");
    QTest::newRow("few") << 3 << 300;
    QTest::newRow("11 results in a low plot") << 11 << 180;
    QTest::newRow("40 results") << 40 << 300;
    QTest::newRow("lower than one row") << 2 << 15;
}

// Eleven results ran the legend over the time axis and hid the last entries: every entry now
// lies inside its area, entries never overlap, and they fill the area row by row.
void TstUnifiedLinePlot::legendStaysInPlot()
{
    // Places must match the entry count, and each entry must start at or right of the area's left
    // edge. Any two entries must differ by a full column in x or a full row in y.
    QFETCH(int, entries);
    QFETCH(int, plotHeight);
    const float row = 20;
    const float column = 150;
    const QRectF area(50, 10, 1000, plotHeight);
    const QList<QPointF> places = UnifiedLinePlot::legendLayout(entries, row, column, area);
    QCOMPARE(places.size(), entries);
    for (int k = 0; k < entries; ++k) {
        const QPointF at = places.at(k);
        QVERIFY(at.x() >= area.left());
        // The bottom check is skipped when the area is lower than one row plus 10 px; the 15 px
        // row exercises that case.
        if (plotHeight >= row + 10)
            QVERIFY2(at.y() + row / 2 <= area.bottom(),
                     qPrintable(QStringLiteral("entry %1 at %2").arg(k).arg(at.y())));
        for (int j = 0; j < k; ++j) {
            const QPointF other = places.at(j);
            QVERIFY(qAbs(other.x() - at.x()) >= column || qAbs(other.y() - at.y()) >= row);
        }
    }
}

void TstUnifiedLinePlot::numericFormats_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("plotted");
    // Only integer, long and real results become lines.
    QTest::newRow("char") << int(FormatChar) << false;
    QTest::newRow("byte") << int(FormatByte) << false;
    QTest::newRow("integer") << int(FormatInteger) << true;
    QTest::newRow("word") << int(FormatWord) << false;
    QTest::newRow("long") << int(FormatLong) << true;
    QTest::newRow("dword") << int(FormatDword) << false;
    QTest::newRow("text") << int(FormatText) << false;
    QTest::newRow("binary") << int(FormatBinary) << false; // a hex text, no number
    QTest::newRow("real") << int(FormatReal) << true;
}

void TstUnifiedLinePlot::numericFormats()
{
    QFETCH(int, format);
    QFETCH(bool, plotted);
    UnifiedLinePlot plot;
    plot.onNewJobMainThread(job(m_origin, {result("V", format, 65)}));
    QCOMPARE(plot.lines().contains("V"), plotted);
    // Binary data is named as left out; nothing else is.
    QCOMPARE(plot.notPlottedNote(),
             format == FormatBinary ? QStringLiteral("1 text result not plotted: V") : QString());
    // A second job with the same value adds a point only to a plotted line, at y 65.
    plot.handleJobResultMainThread(job(m_origin + 500, {result("V", format, 65)}));
    if (plotted) {
        QCOMPARE(plot.lines().value("V").line->pointCount(), 1);
        QCOMPARE(plot.lines().value("V").line->pointAt(0).y, 65.0f);
    }
}

// A result missing from a later opening keeps its line, its one point and its colour. C and D are
// added, so four lines remain even when only A returns.
void TstUnifiedLinePlot::grownAndVanishedResults()
{
    UnifiedLinePlot plot;
    plot.onNewJobMainThread(job(m_origin, {result("A", FormatReal, 1), result("B", FormatReal, 2)}));
    plot.handleJobResultMainThread(job(m_origin, {result("A", FormatReal, 1), result("B", FormatReal, 2)}));
    plot.onNewJobMainThread(job(m_origin + 1000, {result("B", FormatReal, 2), result("C", FormatReal, 3),
                                                  result("D", FormatReal, 4)}));
    QCOMPARE(plot.lines().keys(), (QStringList{"A", "B", "C", "D"}));
    QCOMPARE(plot.lines().value("A").line->pointCount(), 1);
    const QColor a = plot.lines().value("A").color;
    plot.onNewJobMainThread(job(m_origin + 2000, {result("A", FormatReal, 1)}));
    QCOMPARE(plot.lines().size(), 4);
    QCOMPARE(plot.lines().value("A").color, a);
}

void TstUnifiedLinePlot::valueRanges()
{
    UnifiedLinePlot plot;
    plot.onNewJobMainThread(job(m_origin, {result("A", FormatReal, 5), result("B", FormatReal, 5)}));
    for (int i = 0; i < 3; ++i)
        plot.handleJobResultMainThread(job(m_origin + i * 100, {result("A", FormatReal, 5)}));
    // Three equal values of 5 give the normalized range 4..6, padded by 1 on each side.
    QCOMPARE(plot.mode(), UnifiedLinePlot::NORMALIZED);
    QCOMPARE(plot.valueRange(plot.lines().value("A")), (QPair<float, float>(4.0f, 6.0f)));
    // A line without points still gets a drawable range.
    const auto empty = plot.valueRange(plot.lines().value("B"));
    QVERIFY(empty.first < empty.second);
    // M switches to the shared scale and back.
    key(plot, Qt::Key_M);
    QCOMPARE(plot.mode(), UnifiedLinePlot::SHARED_SCALE);
    QCOMPARE(plot.valueRange(plot.lines().value("A")), (QPair<float, float>(0.0f, 1.0f)));
    plot.handleJobResultMainThread(
        job(m_origin + 400, {result("A", FormatReal, 7), result("B", FormatReal, -2)}));
    // After A reaches 7 and B reaches -2, every line shares the range -2..7 on the shared scale.
    // Back in normalized mode, A's own range is 5..7.
    QCOMPARE(plot.valueRange(plot.lines().value("A")), (QPair<float, float>(-2.0f, 7.0f)));
    key(plot, Qt::Key_M);
    QCOMPARE(plot.valueRange(plot.lines().value("A")), (QPair<float, float>(5.0f, 7.0f)));
}

// From another thread the values travel to the GUI thread; the layout posted first makes the lines.
void TstUnifiedLinePlot::liveIntake()
{
    UnifiedLinePlot plot;
    plot.setStartTime(m_origin);
    // The worker calls the thread-facing entry points. Nothing changes until the GUI thread's
    // event loop runs the posted work.
    std::thread worker([&] {
        const CJob first =
            job(m_origin + 2000, {result("STAT_N_WERT", FormatReal, 800), result("T", FormatText, 1)});
        plot.onNewJob(&first);
        plot.handleJobResult(JobPtr::create(first));
        plot.handleJobResult(JobPtr::create(job(m_origin + 2500, {result("STAT_N_WERT", FormatReal, 810)})));
    });
    worker.join();
    QVERIFY(plot.lines().isEmpty()); // nothing touched on the worker thread
    // QTRY_COMPARE spins the event loop until both points arrive or it times out. The text result
    // T makes no line, and the first point's x of 2.0 comes from the job 2000 ms after the start.
    QTRY_COMPARE(plot.lines().value("N").line ? plot.lines().value("N").line->pointCount() : 0, 2);
    QCOMPARE(plot.lines().value("N").line->pointAt(0).x, 2.0f);
    QCOMPARE(plot.lines().value("N").line->pointAt(1).y, 810.0f);
}

void TstUnifiedLinePlot::replayedBatches()
{
    UnifiedLinePlot plot;
    plot.setActive(false);
    plot.processor().setKeepUnits(true);
    plot.setStartTime(m_origin);
    // Before any line: ignored.
    plot.handleJobResultsBatch({job(m_origin, {result("A", FormatReal, 1)})});
    plot.onNewJobMainThread(
        job(m_origin, {result("STAT_A_WERT", FormatReal, 1), result("B", FormatLong, 2)}));
    QList<CJob> chunk;
    for (int i = 0; i < 100; ++i) {
        chunk.append(
            job(m_origin + 10 * i, {result("STAT_A_WERT", FormatReal, i), result("A_EINH", FormatReal, 9),
                                    result("UNKNOWN", FormatReal, 3), result("B", FormatLong, -i)}));
    }
    // A hundred jobs 10 ms apart put the last point at 0.99 s. The empty batch that follows must
    // change nothing.
    plot.handleJobResultsBatch(chunk);
    plot.handleJobResultsBatch({});
    const auto a = plot.lines().value("A");
    QCOMPARE(a.line->pointCount(), 100);
    QCOMPARE(a.line->pointAt(99).x, 0.99f);
    QCOMPARE(a.minValue, 0.0f);
    QCOMPARE(a.maxValue, 99.0f);
    QCOMPARE(plot.lines().value("B").line->pointCount(), 100);
    // No GL work without the context: the next frame uploads.
    QVERIFY(a.line->isDirty());
    QCOMPARE(a.line->uploadedCount(), 0);
}

// Lines of different lengths and times: one row per distinct time, empty cells where a line has no
// point.
void TstUnifiedLinePlot::exportOneRowPerTime()
{
    UnifiedLinePlot plot;
    plot.setStartTime(m_origin);
    // Exporting with no lines fails and creates no file.
    QVERIFY(!plot.exportCsv(m_dir.filePath("none.csv")));
    QVERIFY(!QFile::exists(m_dir.filePath("none.csv")));
    plot.onNewJobMainThread(job(m_origin, {result("A", FormatReal, 0), result("B", FormatReal, 0)}));
    // B gets a value every second from 10 up, and A only from the third second on. A's value at
    // the opening adds no point, which leaves its first two cells empty.
    for (int i = 0; i < 5; ++i) {
        QList<CJobResult> results{result("B", FormatReal, 10 + i)};
        if (i >= 2)
            results.append(result("A", FormatReal, i));
        plot.handleJobResultMainThread(job(m_origin + 1000 * i, results));
    }
    const QString path = m_dir.filePath("unified.csv");
    QVERIFY(plot.exportCsv(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QCOMPARE(QString::fromUtf8(file.readAll()), QStringLiteral("time_s,A,B\n"
                                                               "0,,10\n"
                                                               "1,,11\n"
                                                               "2,2,12\n"
                                                               "3,3,13\n"
                                                               "4,4,14\n"));
    // A path whose directories do not exist makes the export fail.
    QVERIFY(!plot.exportCsv(m_dir.filePath("missing/dir/x.csv")));
}

void TstUnifiedLinePlot::zoomKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<float>("start");
    QTest::addColumn<float>("end");
    // The default view is 0..30. Plus and Equal zoom in about the centre 15 to a width of 30 / 1.1
    // ≈ 27.27. Minus and Underscore zoom out to 30 × 1.1 = 33, giving -1.5..31.5.
    QTest::newRow("plus") << int(Qt::Key_Plus) << 1.3636f << 28.6364f;
    QTest::newRow("equal") << int(Qt::Key_Equal) << 1.3636f << 28.6364f;
    QTest::newRow("minus") << int(Qt::Key_Minus) << -1.5f << 31.5f;
    QTest::newRow("underscore") << int(Qt::Key_Underscore) << -1.5f << 31.5f;
}

void TstUnifiedLinePlot::zoomKeys()
{
    QFETCH(int, key);
    QFETCH(float, start);
    QFETCH(float, end);
    UnifiedLinePlot plot;
    ::key(plot, key);
    QVERIFY(std::abs(plot.viewStart() - start) < 1e-3f);
    QVERIFY(std::abs(plot.viewEnd() - end) < 1e-3f);
    ::key(plot, Qt::Key_R);
    QCOMPARE(plot.viewStart(), 0.0f);
    QCOMPARE(plot.viewEnd(), 30.0f);
}

void TstUnifiedLinePlot::wheelAtLeftEdge()
{
    UnifiedLinePlot plot;
    plot.resize(800, 400);
    const QRect area = plot.plotRect();
    // An 800 by 400 plot leaves an area of 700 by 335 at (50, 10). A notch at its left edge zooms
    // in about time 0, so the start stays and the end shrinks.
    QCOMPARE(area, QRect(50, 10, 700, 335));
    wheel(plot, QPointF(area.x(), 200), 120);
    QCOMPARE(plot.viewStart(), 0.0f);
    QVERIFY(plot.viewEnd() < 30.0f);
    // Left of the plot area the anchor is clamped to its edge.
    wheel(plot, QPointF(10, 200), -120);
    QCOMPARE(plot.viewStart(), 0.0f);
    // Zooming in and then out by one notch at the same anchor brings the end back to 30.
    QVERIFY(std::abs(plot.viewEnd() - 30.0f) < 1e-3f);
}

void TstUnifiedLinePlot::follow()
{
    // A live plot follows from the start, a page at a time: at 1:45 it shows 1:45 onwards.
    UnifiedLinePlot plot;
    QVERIFY(plot.isFollowing());
    plot.setStartTime(1000);
    // Pages are 30 s long. At 29 s the first page still holds the time, so the view does not move.
    plot.followStep(1000 + 29000);
    QCOMPARE(plot.viewStart(), 0.0f);
    plot.followStep(1000 + 105000);
    QCOMPARE(plot.viewStart(), 105.0f);
    QCOMPARE(plot.viewEnd(), 135.0f);
    key(plot, Qt::Key_F);
    QVERIFY(!plot.isFollowing());
    plot.followStep(1000 + 140000);
    QCOMPARE(plot.viewStart(), 105.0f); // turned off: stays
    // Turning follow back on jumps the view to the current time, about 31 s after the start, and
    // keeps the 30 s width.
    plot.setStartTime(QDateTime::currentMSecsSinceEpoch() - 31000);
    key(plot, Qt::Key_F);
    QVERIFY(plot.isFollowing());
    QVERIFY(std::abs(plot.viewStart() - 31.0f) < 2.0f);
    QVERIFY(std::abs(plot.viewEnd() - plot.viewStart() - 30.0f) < 1e-3f);
    plot.setStartTime(1000);
    plot.setView(0, 30);
    plot.followStep(1000 + 29000);
    QCOMPARE(plot.viewEnd(), 30.0f); // inside the page: no move
    plot.followStep(1000 + 31000);
    QCOMPARE(plot.viewStart(), 31.0f);
    QCOMPARE(plot.viewEnd(), 61.0f);
    // Key and mouse panning leave follow mode on.
    key(plot, Qt::Key_Left);
    // Left pans by a quarter of the 30 s view, 7.5 s. Shift+Right pans by a whole view, from 23.5
    // to 53.5.
    QCOMPARE(plot.viewStart(), 31.0f - 7.5f);
    key(plot, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(plot.viewStart(), 31.0f + 22.5f);
    plot.resize(800, 400);
    mouse(plot, QEvent::MouseButtonPress, QPointF(400, 100), Qt::LeftButton);
    mouse(plot, QEvent::MouseMove, QPointF(470, 100), Qt::LeftButton);
    mouse(plot, QEvent::MouseButtonRelease, QPointF(470, 100), Qt::NoButton);
    // 70 of 700 pixels to the right: a tenth of the view earlier.
    QVERIFY(std::abs(plot.viewStart() - (53.5f - 3.0f)) < 1e-3f);
    QVERIFY(plot.isFollowing());
    key(plot, Qt::Key_F);
    QVERIFY(!plot.isFollowing());
}

// An inactive plot refuses follow mode and leaves the view at 0..30.
void TstUnifiedLinePlot::followRefusedWhenInactive()
{
    UnifiedLinePlot plot;
    plot.setActive(false);
    plot.setStartTime(QDateTime::currentMSecsSinceEpoch() - 31000);
    key(plot, Qt::Key_F);
    QVERIFY(!plot.isFollowing());
    QCOMPARE(plot.viewStart(), 0.0f);
    QCOMPARE(plot.viewEnd(), 30.0f);
}

// The legend reads the values under the pointer while it is over the plot, else the newest.
void TstUnifiedLinePlot::legendShowsNewestAwayFromPointer()
{
    UnifiedLinePlot plot;
    plot.resize(800, 400);
    plot.setStartTime(m_origin);
    const CJob first = job(m_origin + 1000, {result("STAT_N_WERT", FormatReal, 800)});
    plot.onNewJobMainThread(first);
    plot.handleJobResultMainThread(first);
    plot.handleJobResultMainThread(job(m_origin + 2000, {result("STAT_N_WERT", FormatReal, 198.875)}));
    const UnifiedLinePlot::LineInfo info = plot.lines().value("N");
    QVERIFY(info.line);
    QVERIFY(!plot.pointerInPlot());
    // With the pointer outside, the legend shows the newest value with two decimals, so 198.875
    // reads 198.88.
    QCOMPARE(plot.legendText(info), QStringLiteral("N: 198.88"));
    plot.handleJobResultMainThread(job(m_origin + 3000, {result("STAT_N_WERT", FormatReal, 5)}));
    QCOMPARE(plot.legendText(info), QStringLiteral("N: 5.00"));
    // Over the plot: the value under the pointer.
    const QRect area = plot.plotRect();
    // A move inside the area puts the pointer in the plot. The legend then reads the line's value
    // at the pointer's normalized position, and a Leave event returns it to the newest value.
    mouse(plot, QEvent::MouseMove, QPointF(area.left() + 2, area.center().y()), Qt::NoButton);
    QVERIFY(plot.pointerInPlot());
    QCOMPARE(plot.legendText(info),
             QStringLiteral("N: %1").arg(double(info.line->valueAt(plot.pointerNdc()).y), 0, 'f', 2));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&plot, &leave);
    QCOMPARE(plot.legendText(info), QStringLiteral("N: 5.00"));
}

void TstUnifiedLinePlot::scrollBarToggle()
{
    UnifiedLinePlot plot;
    plot.resize(800, 400);
    const QRect shown = plot.plotRect();
    // S hides the scroll bar, and the plot area gains its 25 px in height while the width is
    // unchanged.
    key(plot, Qt::Key_S);
    QVERIFY(!plot.scrollBarShown());
    QCOMPARE(plot.plotRect().height(), shown.height() + 25);
    QCOMPARE(plot.plotRect().width(), shown.width());
    key(plot, Qt::Key_D);
    QVERIFY(plot.statisticsShown());
    // D shows the statistics. Their first line gives the mode, the line count, the zoom and the
    // vbo count.
    QCOMPARE(plot.statisticsLines().value(0),
             QStringLiteral("Mode: NORM, Lines: 0, Zoom: 1.00x1.00, vbo: 0"));
}

void TstUnifiedLinePlot::scrollBarDragEndsFollow()
{
    UnifiedLinePlot plot;
    plot.resize(800, 400);
    plot.setStartTime(1000);
    QVERIFY(plot.isFollowing());
    plot.setView(0, 30);
    key(plot, Qt::Key_Right); // pans and lays the scroll bar out over [0, 60]
    QVERIFY(plot.isFollowing());
    const QRectF handle = plot.scrollBar().handleRect();
    QVERIFY(handle.width() > 0);
    // Pressing on the handle starts a scroll bar drag rather than a pan. Moving it 40 px right
    // ends follow mode, moves the view later and keeps its 30 s width.
    mouse(plot, QEvent::MouseButtonPress, handle.center(), Qt::LeftButton);
    QVERIFY(plot.scrollBar().isDragging());
    mouse(plot, QEvent::MouseMove, handle.center() + QPointF(40, 0), Qt::LeftButton);
    mouse(plot, QEvent::MouseButtonRelease, handle.center() + QPointF(40, 0), Qt::NoButton);
    QVERIFY(!plot.isFollowing());
    QVERIFY(plot.viewStart() > 7.5f);
    QVERIFY(std::abs(plot.viewEnd() - plot.viewStart() - 30.0f) < 1e-3f);
}

// QTEST_MAIN creates the application object and runs every private slot of TstUnifiedLinePlot.
QTEST_MAIN(TstUnifiedLinePlot)
#include "tst_unifiedlineplot.moc"
