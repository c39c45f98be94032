// Gauges and bars drawn on a virtual X display and read back with grabFramebuffer: the gauge grid's
// layout and captions, a new gauge's needle, a full bar; and closing the windows while jobs stream
// in.
#include "base/resultcolors.h"
#include "gpu/convexbatch.h"
#include "gpu/gaugedef.h"
#include "gpu/gaugeentry.h"
#include "gpu/gaugerenderer.h"
#include "gpu/nanobargraphwindow.h"
#include "gpu/qnanogaugegrid.h"
#include "gpu/qnanomultigaugewindow.h"
#include "gpu/vectorpainter.h"
#include "gpu/vectorwindow.h"
#include "jobs/datareceiver.h"
#include "jobs/jobringbuffer.h"
#include "plots/plotcolors.h"
#include "redpixels.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QOpenGLFunctions>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <cmath>

namespace {

// The framebuffer holds the last frame drawn: read it once one was swapped, however late a loaded
// machine draws it.
QImage grabAfterPaint(VectorWindow &w)
{
    w.resize(600, 480);
    w.show();
    if (!QTest::qWaitForWindowExposed(&w, 30000) ||
        !QTest::qWaitFor([&] { return w.framesSwapped() > 0; }, 30000))
        return {};
    QTest::qWait(50);
    return w.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
}

CJob streamJob(const QByteArray &ecu, int i)
{
    CJob j(ecu, "STATUS");
    for (int k = 0; k < 4; ++k) {
        CJobResult r;
        r.name = "STAT_R" + QByteArray::number(k) + "_WERT";
        r.format = FormatReal;
        r.type = "real";
        r.realValue = std::sin(i * 0.01 + k) * 100;
        r.unit = "rpm";
        j.results << r;
    }
    return j;
}

// A result of the demonstration's jobs: "ECU JOB RESULT", its unit and the ends of its values.
struct DemoResult
{
    QString gauge;
    QString unit;
    double minimum;
    double maximum;

    // Its job, bringing value.
    CJob job(double value) const
    {
        const QStringList parts = gauge.split(QLatin1Char(' '));
        CJob j(parts[0].toUtf8(), parts[1].toUtf8());
        CJobResult r;
        r.name = parts[2].toUtf8();
        r.format = FormatReal;
        r.type = "real";
        r.unit = unit.toUtf8();
        r.realValue = value;
        j.results << r;
        return j;
    }
};

// The gauges of the demonstration's six jobs in the order they are run (65), then the jobs of the
// serial N57 and of the MSV70 (up to 74).
QList<DemoResult> demonstrationResults(int count)
{
    QList<DemoResult> out;
    for (const char *job : {"STATUS_SINUS", "MW_SELECT_LESEN_NORM"}) {
        for (int i = 0; i < 10; ++i)
            out << DemoResult{
                QStringLiteral("BMS46DS1 %1 STAT_SIN%2_WERT").arg(QLatin1String(job)).arg(i), {}, -1.1, 1.1};
        if (QByteArray(job) == "STATUS_SINUS")
            out << DemoResult{QStringLiteral("BMS46DS1 STATUS_SINUS STATUS_UNKNOWN_WERT"), {}, 0, 1};
    }
    const QList<std::pair<QString, QString>> measured{
        {"ENG_NAVRG", "rpm"},     {"CTSCD_TCLNT", "degC"},    {"AFSCD_MAIRPERCYL", "mg/hub"},
        {"BPACD_ROUT", "%"},      {"BPSCD_pOutVal", "hPa"},   {"IATSCD_TAIRCATS", "degC"},
        {"LSU_RLMBD[0]", ""},     {"RAILCD_PPEAK", "bar"},    {"INJCRV_QMI1DES", "mg/hub"},
        {"INJCRV_TIMI1ET", "us"}, {"INJCRV_PHIMI1DES", "deg"}};
    const auto measuredAt = [&](const char *ecu) {
        for (const auto &[name, unit] : measured)
            out << DemoResult{
                QStringLiteral("%1 MW_SELECT_LESEN_NORM STAT_%2_WERT").arg(QLatin1String(ecu), name), unit, 0,
                5000};
    };
    measuredAt("BMS46DS1");
    const QList<std::pair<QString, QString>> engine{{"LADELUFTTEMPERATUR", "mbar"},
                                                    {"FAHRZEUGBESCHLEUNIGUNG", "km/h"},
                                                    {"GESCHWINDIGKEIT", ""},
                                                    {"LAMBDA", ""},
                                                    {"FAHRERWUNSCH_PEDAL", ""}};
    for (const char *job : {"MW_SELECT_LESEN_NORM", "STATUS_MESSWERTE", "STATUS_LMM", "STATUS_BLOCK_LESEN"}) {
        for (const auto &[name, unit] : engine)
            out << DemoResult{QStringLiteral("D73N57C0 %1 STAT_%2_WERT").arg(QLatin1String(job), name), unit,
                              0, 1890};
        if (QByteArray(job) == "MW_SELECT_LESEN_NORM")
            measuredAt("D73N57C0");
        else if (QByteArray(job) == "STATUS_MESSWERTE")
            out << DemoResult{QStringLiteral("D73N57C0 STATUS_MESSWERTE STATUS_UNKNOWN_WERT"), {}, 0, 1};
        else if (QByteArray(job) == "STATUS_LMM")
            out << DemoResult{QStringLiteral("D73N57C0 STATUS_LMM STATUS_LMM_WERT"), QStringLiteral("[kg/h]"),
                              0, 153.9};
    }
    out << DemoResult{QStringLiteral("MSV70 STATUS_MESSWERTE STAT_MoFVSS_a_WERT"), QStringLiteral("m^s2"), 0,
                      1890}
        << DemoResult{QStringLiteral("D73N57C0_SERIAL STATUS_LMM STATUS_LMM_WERT"), QStringLiteral("[kg/h]"),
                      0, 153.9}
        << DemoResult{QStringLiteral("D73N57C0_SERIAL STATUS_INT STATUS_INT_WERT"), QStringLiteral("[1]"),
                      -5.3, 0}
        << DemoResult{QStringLiteral("MSV70 STATUS_INT STAT_MoFVSS_a_WERT"), QStringLiteral("m^s2"), 0, 1890}
        << DemoResult{QStringLiteral("MSV70 STATUS_INT STATUS_INT_WERT"), QStringLiteral("[1]"), -5.3, 0}
        << DemoResult{QStringLiteral("MSV70 STATUS_MESSWERTBLOCK_LESEN STAT_MoFVSS_a_WERT"),
                      QStringLiteral("m^s2"), 0, 1890}
        << DemoResult{QStringLiteral("MSV70 STATUS_MESSWERTBLOCK_LESEN STAT_MOTORDREHZAHL_WERT"),
                      QStringLiteral("1/min"), 0, 6800}
        << DemoResult{QStringLiteral("MSV70 STATUS_MESSWERTBLOCK_LESEN STAT_LUFTMASSE_WERT"),
                      QStringLiteral("kg/h"), 0, 600}
        << DemoResult{QStringLiteral("MSV70 STATUS_MESSWERTBLOCK_LESEN STAT_ZUENDWINKEL_WERT"),
                      QStringLiteral("deg"), -12, 40};
    return out.mid(0, count);
}

// Needles and hubs drawn twice side by side: on the left shape by shape through the painter, on the
// right in one batch.
class NeedleWindow : public QOpenGLWindow, protected QOpenGLFunctions
{
public:
    explicit NeedleWindow(double angle) : m_angle(angle) { setFormat(VectorWindow::surfaceFormat()); }
    ~NeedleWindow() override
    {
        makeCurrent();
        m_batch.releaseGl();
        m_painter.reset();
        doneCurrent();
    }
    static QRectF square(int side) { return QRectF(10, 10, 180, 180).translated(side * 200, 0); }

protected:
    void initializeGL() override
    {
        initializeOpenGLFunctions();
        m_painter = std::make_unique<VectorPainter>();
    }
    void paintGL() override
    {
        glClearColor(0.1f, 0.1f, 0.3f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        GaugeEntry g;
        g.angle = m_angle;
        m_painter->beginFrame(width(), height(), devicePixelRatio());
        GaugeRenderer::drawNeedle(m_painter.get(), g, square(0));
        m_painter->endFrame();
        GaugeRenderer::needleShapes(g, square(1), [this](const GaugeRenderer::Shape &s) {
            m_batch.add(s.polygon, s.start, s.end, s.centre, s.inner, s.outer);
        });
        m_batch.draw(size(), devicePixelRatio());
    }

private:
    double m_angle;
    std::unique_ptr<VectorPainter> m_painter;
    ConvexBatch m_batch;
};

// One gauge of the given side drawn as the gauge grid draws it; the value's box and the tick
// labels' boxes of the last frame are kept.
class OneGaugeWindow : public QOpenGLWindow, protected QOpenGLFunctions
{
public:
    OneGaugeWindow(GaugeEntry gauge, int side) : m_gauge(std::move(gauge)), m_side(side)
    {
        setFormat(VectorWindow::surfaceFormat());
    }
    ~OneGaugeWindow() override
    {
        makeCurrent();
        m_painter.reset();
        doneCurrent();
    }
    QRectF square() const { return QRectF(4, 4, m_side, m_side); }
    QRectF valueBox;
    QList<QRectF> labelBoxes;
    QList<QRectF> allLabelBoxes;

protected:
    void initializeGL() override
    {
        initializeOpenGLFunctions();
        m_painter = std::make_unique<VectorPainter>();
    }
    void paintGL() override
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        const GaugeRenderer::Fonts fonts =
            GaugeRenderer::fitted(GaugeRenderer::multiGaugeFonts(), float(square().width()));
        m_painter->beginFrame(width(), height(), devicePixelRatio());
        GaugeRenderer::drawStatic(m_painter.get(), m_gauge, GaugeRenderer::dialOnly(square()), fonts, false);
        GaugeRenderer::drawDynamic(m_painter.get(), m_gauge, GaugeRenderer::dialOnly(square()), fonts);
        valueBox =
            GaugeRenderer::valueBox(m_painter.get(), m_gauge, GaugeRenderer::dialOnly(square()), fonts);
        labelBoxes = GaugeRenderer::lowerTickLabelBoxes(m_painter.get(), m_gauge, square(), fonts);
        allLabelBoxes.clear();
        for (const GaugeRenderer::TickLabel &label :
             GaugeRenderer::shownTickLabels(m_painter.get(), m_gauge, square(), fonts))
            allLabelBoxes << label.box;
        m_painter->endFrame();
    }

private:
    GaugeEntry m_gauge;
    int m_side;
    std::unique_ptr<VectorPainter> m_painter;
};

} // namespace

class TestGaugePictures : public QObject
{
    Q_OBJECT
private slots:
    void gaugeLayout_data();
    void gaugeLayout();
    void fullBarFillsTheTrack();
    void closingUnderLoad();
    void idleWindowsDrawNothing();
    void framesFollowTheScreen();
    void newRangeRendersAside();
    void unmovedValuesDrawNothing_data();
    void unmovedValuesDrawNothing();
    void batchedNeedlesLookPainted_data();
    void batchedNeedlesLookPainted();
    void valueClearOfTickLabels_data();
    void valueClearOfTickLabels();
    void captionsClearOfDials_data();
    void captionsClearOfDials();
    void everyCellShowsItsReading_data();
    void everyCellShowsItsReading();
    void grownRangeKeepsItsReading();
    void smallGridScrolls();
};

void TestGaugePictures::gaugeLayout_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("1") << 1;
    QTest::newRow("2") << 2;
    QTest::newRow("4") << 4;
    QTest::newRow("5") << 5;
}

void TestGaugePictures::gaugeLayout()
{
    QFETCH(int, count);
    QNanoMultiGaugeWindow w;
    for (int i = 0; i < count; ++i) {
        GaugeDef def;
        def.minimum = 0;
        def.maximum = 100;
        def.label = QStringLiteral("G%1").arg(i);
        def.unit = QStringLiteral("rpm");
        def.decimals = 2;
        w.addGauge(def);
    }
    const QImage img = grabAfterPaint(w);
    QVERIFY(!img.isNull());
    if (qEnvironmentVariableIsSet("KORVU_GPU_SHOT"))
        img.save(qEnvironmentVariable("KORVU_GPU_SHOT") + QStringLiteral("-gauges%1.png").arg(count));
    const double W = w.width(), H = w.height();
    for (int i = 0; i < count; ++i) {
        const QRectF sq = QNanoMultiGaugeWindow::gaugeSquare(i, count, W, H);
        const double R = (sq.width() - (sq.width() / 40 + 1) * 0.25) * 0.5;
        const QPointF c = sq.center();
        // Dial arc at the top and at both lower ends, open at the bottom.
        QVERIFY2(redNear(img, c + QPointF(R * M_SQRT1_2, -R * M_SQRT1_2)),
                 qPrintable(QStringLiteral("arc of gauge %1").arg(i)));
        QVERIFY(redNear(img, c + QPointF(-R * M_SQRT1_2, -R * M_SQRT1_2)));
        QVERIFY(redNear(img, c + QPointF(-R * M_SQRT1_2, R * M_SQRT1_2)));
        QVERIFY(redNear(img, c + QPointF(R * M_SQRT1_2, R * M_SQRT1_2)));
        QVERIFY(!redNear(img, c + QPointF(0, R), 1));
        // A new gauge: needle pointing right, nothing to the left of the hub.
        QVERIFY(redNear(img, c + QPointF(0.5 * R, 0), 1));
        if (R > 150) // small dials put the "20" label there
            QVERIFY(!redNear(img, c + QPointF(-0.5 * R, 0), 1));
        // Nothing leaves the square but the bezel (a stray path segment would).
        QVERIFY(!redNear(img, sq.topLeft() + QPointF(1, 1), 1));
    }
    if (count == 5) {
        // Two columns of three rows: the sixth cell stays empty.
        const QRectF empty = QNanoMultiGaugeWindow::cellRect(5, 6, W, H);
        QCOMPARE(QNanoMultiGaugeWindow::cellRect(4, 5, W, H).size(), empty.size());
        int lit = 0;
        for (int y = int(empty.top()) + 10; y < int(empty.bottom()) - 10; y += 3)
            for (int x = int(empty.left()) + 10; x < int(empty.right()) - 10; x += 3)
                if (qGray(img.pixel(x, y)) > 30)
                    ++lit;
        QCOMPARE(lit, 0);
    }
    // Static parts are kept: further frames render none again.
    const int renders = w.staticRenders();
    QTest::qWait(100);
    QCOMPARE(w.staticRenders(), renders);
}

void TestGaugePictures::fullBarFillsTheTrack()
{
    NanoBarGraphWindow w;
    const QImage before = grabAfterPaint(w);
    QVERIFY(!before.isNull());
    QVERIFY(w.isInitialised());
    CJob j("DME", "STATUS");
    CJobResult r;
    r.name = "LOAD";
    r.format = FormatReal;
    r.realValue = 150;
    r.unit = "%";
    j.results << r;
    r.name = "HALF";
    r.realValue = 50;
    j.results << r;
    const qint64 frames = settledFrames(w);
    w.handleJobResult(JobPtr::create(j));
    QTRY_COMPARE(w.barOrder().size(), 2);
    // The frame the bars asked for, not the empty one before it.
    QTRY_VERIFY_WITH_TIMEOUT(w.framesSwapped() > frames, 30000);
    const QImage img = w.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    if (qEnvironmentVariableIsSet("KORVU_GPU_SHOT"))
        img.save(qEnvironmentVariable("KORVU_GPU_SHOT") + QStringLiteral("-bars.png"));
    const float L = w.width() - 20 - 380;
    const auto green = [&](double x, double y) {
        const QColor c = img.pixelColor(int(x), int(y));
        return c.green() > 200 && c.red() < 60;
    };
    // Row 1 (y 10..70, track 25..55): filled to the end; row 2 (y 74..134): half.
    QVERIFY(green(218 + 2, 40));
    QVERIFY(green(218 + L - 2, 40));
    QVERIFY(green(218 + L * 0.5 - 4, 104));
    QVERIFY(!green(218 + L * 0.5 + 4, 104));
}

void TestGaugePictures::closingUnderLoad()
{
    auto *grid = new QNanoGaugeGrid;
    grid->resize(500, 400);
    grid->startReceiver();
    grid->show();
    auto *bars = new NanoBarGraphWindow;
    bars->resize(600, 400);
    bars->show();
    QVERIFY(QTest::qWaitForWindowExposed(bars, 30000));

    // About 1000 jobs a second from two ECUs while the windows close.
    int published = 0;
    QTimer feeder;
    feeder.setTimerType(Qt::PreciseTimer);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        JobRingBuffer::instance().push(JobPtr::create(streamJob(published % 2 ? "DME" : "DME2", published)),
                                       0);
        ++published;
    });
    feeder.start(1);
    QTRY_VERIFY(grid->gaugeWindow()->gaugeCount() == 8);
    QTRY_VERIFY(bars->barOrder().size() == 8);
    QVERIFY(grid->receiver()->receivedCount() > 0);

    // Jobs keep coming while each window closes, however slowly a loaded machine feeds them.
    int before = published;
    bars->close();
    delete bars;
    QTRY_VERIFY(published > before + 5);
    before = published;
    delete grid;
    QTRY_VERIFY(published > before + 5);
    feeder.stop();
}

// Gauges and bars draw a frame when something changes, not continuously: a window whose values stay
// put swaps no frame, a new value brings one, and the bar window's mode banner fades out and stops.
void TestGaugePictures::idleWindowsDrawNothing()
{
    QNanoMultiGaugeWindow gauges;
    GaugeDef def;
    def.minimum = 0;
    def.maximum = 100;
    for (int i = 0; i < 20; ++i)
        gauges.addGauge(def);
    gauges.resize(600, 480);
    gauges.show();
    QVERIFY(QTest::qWaitForWindowExposed(&gauges, 30000));
    QTRY_VERIFY(gauges.framesSwapped() > 0);
    gauges.setGaugeValue(3, 10);
    qint64 frames = settledFrames(gauges);
    gauges.setGaugeValue(3, 10); // the value it has: nothing to draw
    QTest::qWait(300);
    QCOMPARE(gauges.framesSwapped(), frames);
    gauges.setGaugeValue(3, 42);
    QTRY_VERIFY(gauges.framesSwapped() > frames);

    NanoBarGraphWindow bars;
    bars.resize(600, 400);
    bars.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bars, 30000));
    QTRY_VERIFY(bars.framesSwapped() > 0);
    frames = settledFrames(bars);
    QTest::qWait(300);
    QCOMPARE(bars.framesSwapped(), frames);
    // The banner fades for two seconds, then the frames stop again.
    QTest::keyClick(&bars, Qt::Key_Space);
    QVERIFY(bars.continuousUpdates());
    // An animation, not one repaint: several frames, however few a loaded machine draws.
    QTRY_VERIFY(bars.framesSwapped() > frames + 1);
    QTRY_VERIFY_WITH_TIMEOUT(!bars.continuousUpdates(), 5000);
    frames = settledFrames(bars);
    QTest::qWait(300);
    QCOMPARE(bars.framesSwapped(), frames);
}

// Changes arriving faster than the screen refreshes share frames: never more than one per refresh
// period, and the last change is on screen once they stop.
void TestGaugePictures::framesFollowTheScreen()
{
    QNanoMultiGaugeWindow w;
    GaugeDef def;
    def.minimum = 0;
    def.maximum = 100;
    w.addGauge(def);
    w.resize(400, 400);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
    const qint64 before = settledFrames(w);
    QElapsedTimer elapsed;
    elapsed.start();
    for (int i = 0; i < 400; ++i) {
        w.setGaugeValue(0, (i * 37) % 100 + 0.5);
        QCoreApplication::processEvents();
        QTest::qSleep(1);
    }
    w.setGaugeValue(0, 0);
    const double seconds = elapsed.nsecsElapsed() / 1e9;
    const qint64 frames = settledFrames(w) - before;
    QVERIFY(frames > 0);
    QVERIFY2(frames <= seconds * w.frameRateLimit() + 2,
             qPrintable(QStringLiteral("%1 frames in %2 s").arg(frames).arg(seconds)));

    // What the screen shows: the needle at the minimum (lower left), none towards the maximum.
    const QImage shown = w.screen()->grabWindow(w.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QRectF sq = QNanoMultiGaugeWindow::gaugeSquare(0, 1, w.width(), w.height());
    const double r = 0.4 * (sq.width() - (sq.width() / 40 + 1) * 0.25) * 0.5;
    const double dpr = shown.devicePixelRatio();
    const auto at = [&](double dx) { return (sq.center() + QPointF(dx, r * M_SQRT1_2)) * dpr; };
    QVERIFY(redNear(shown, at(-r * M_SQRT1_2), 1));
    QVERIFY(!redNear(shown, at(r * M_SQRT1_2), 1));
}

// A grown range renders its dial off the GUI thread; the window draws it once it is there, and
// renders nothing more while the range stays.
void TestGaugePictures::newRangeRendersAside()
{
    QNanoMultiGaugeWindow w;
    GaugeDef def;
    def.minimum = 0;
    def.maximum = 100;
    for (int i = 0; i < 4; ++i)
        w.addGauge(def);
    w.resize(500, 500);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
    settledFrames(w);
    const int renders = w.staticRenders();
    for (int step = 1; step <= 20; ++step) {
        w.setGaugeRange(2, 0, 100 + step);
        w.setGaugeValue(2, 100 + step);
        QCoreApplication::processEvents();
    }
    QTRY_VERIFY(w.staticRenders() > renders);
    const qint64 frames = settledFrames(w);
    const int settled = w.staticRenders();
    QTest::qWait(200);
    QCOMPARE(w.staticRenders(), settled);
    QCOMPARE(w.framesSwapped(), frames);
}

void TestGaugePictures::unmovedValuesDrawNothing_data()
{
    QTest::addColumn<QByteArray>("changed"); // result whose value the second job changes, if any
    QTest::addColumn<bool>("frame");
    QTest::newRow("same job again") << QByteArray() << false;
    QTest::newRow("one gauge moved") << QByteArray("STAT_B_WERT") << true;
    QTest::newRow("no gauge's result") << QByteArray("STAT_OTHER") << false;
    QTest::newRow("text result") << QByteArray("STATUS_TEXT") << false;
}

// Through the grid: a job whose gauges' values stay put brings no frame; a moved one does.
void TestGaugePictures::unmovedValuesDrawNothing()
{
    QFETCH(QByteArray, changed);
    QFETCH(bool, frame);
    const auto job = [](const QByteArray &moved) {
        CJob j("DME", "STATUS");
        for (const char *name : {"STAT_A_WERT", "STAT_B_WERT", "STAT_C_WERT", "STAT_OTHER", "STATUS_TEXT"}) {
            CJobResult r;
            r.name = name;
            r.format = r.name == "STATUS_TEXT" ? FormatText : FormatReal;
            r.realValue = r.name == moved ? 42 : 10;
            r.valueText = r.name == moved ? QStringLiteral("moved") : QStringLiteral("still");
            j.results << r;
        }
        return j;
    };
    QNanoGaugeGrid grid;
    grid.resize(500, 400);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid, 30000));
    grid.handleJobResultMainThread(job({}));
    const QNanoMultiGaugeWindow &w = *grid.gaugeWindow();
    QCOMPARE(w.gaugeCount(), 3);
    QTRY_VERIFY(w.framesSwapped() > 0);
    const qint64 frames = settledFrames(w);
    grid.handleJobResultMainThread(job(changed));
    if (frame) {
        QTRY_VERIFY(w.framesSwapped() > frames);
    } else {
        QTest::qWait(300);
        QCOMPARE(w.framesSwapped(), frames);
    }
}

void TestGaugePictures::batchedNeedlesLookPainted_data()
{
    QTest::addColumn<double>("angle");
    QTest::newRow("minimum") << 225 * M_PI / 180;
    QTest::newRow("right") << 0.0;
    QTest::newRow("up") << M_PI / 2;
    QTest::newRow("maximum") << -45 * M_PI / 180;
}

// The batch fills the needle's glow and the hub's gradient as the painter does: the two halves
// agree pixel by pixel, up to rounding.
void TestGaugePictures::batchedNeedlesLookPainted()
{
    QFETCH(double, angle);
    NeedleWindow w(angle);
    w.resize(400, 200);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
    const QImage img = w.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    QVERIFY(!img.isNull());
    const qreal dpr = img.devicePixelRatio();
    const QRect left =
        QRectF(NeedleWindow::square(0).topLeft() * dpr, NeedleWindow::square(0).size() * dpr).toRect();
    const int shift = qRound(200 * dpr);
    int drawn = 0, apart = 0;
    for (int y = left.top(); y <= left.bottom(); ++y) {
        for (int x = left.left(); x <= left.right(); ++x) {
            const QColor a = img.pixelColor(x, y), b = img.pixelColor(x + shift, y);
            drawn += a.red() > 60;
            const int d =
                qMax(qAbs(a.red() - b.red()), qMax(qAbs(a.green() - b.green()), qAbs(a.blue() - b.blue())));
            apart += d > 3;
        }
    }
    QVERIFY2(drawn > 200, qPrintable(QStringLiteral("%1 needle pixels").arg(drawn)));
    // Polygon edges may round to the other side in a few pixels.
    QVERIFY2(apart <= drawn / 100,
             qPrintable(QStringLiteral("%1 of %2 pixels differ").arg(apart).arg(drawn)));
}

void TestGaugePictures::valueClearOfTickLabels_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("value");
    for (const int side : {70, 110, 150, 200, 300, 460}) {
        QTest::addRow("sine, %d px", side) << side << -1.1 << 1.1 << -0.84;
        QTest::addRow("rpm, %d px", side) << side << 0.0 << 7000.0 << 6543.21;
    }
}

// "-1.0" and "1.0" at the ends of the scale ran into the value in small gauges: the value is
// narrowed to pass between them, and stays readable.
void TestGaugePictures::valueClearOfTickLabels()
{
    QFETCH(int, side);
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(double, value);
    GaugeEntry g;
    g.minimum = minimum;
    g.maximum = maximum;
    g.scaleDiv = GaugeEntry::divide(minimum, maximum);
    g.decimals = 2;
    g.value = value;
    g.angle = GaugeEntry::angleOf(value, minimum, maximum);
    g.unit = QStringLiteral("rpm");
    g.label = QStringLiteral("SIN0");
    g.resultName = QStringLiteral("STAT_SIN0_WERT");
    OneGaugeWindow w(g, side);
    w.resize(side + 8, side + 8);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
    QTRY_VERIFY(!w.valueBox.isEmpty());
    if (qEnvironmentVariableIsSet("KORVU_GPU_SHOT"))
        w.grabFramebuffer().save(qEnvironmentVariable("KORVU_GPU_SHOT") +
                                 QStringLiteral("-gauge%1-%2.png").arg(side).arg(maximum));
    if (side >= 110)
        QVERIFY(w.labelBoxes.size() >= 2); // both ends of the scale lie below the middle
    // Labels never touch each other or the hub (a grid of small gauges ran "-0.5" into "0.5" over it).
    const QPointF centre = w.square().center();
    const double hub = GaugeRenderer::hubRadius(w.square()) + 9;
    const QRectF hubBox(centre.x() - hub, centre.y() - hub, 2 * hub, 2 * hub);
    for (qsizetype i = 0; i < w.allLabelBoxes.size(); ++i) {
        QVERIFY2(!w.allLabelBoxes[i].intersects(hubBox),
                 qPrintable(QStringLiteral("label %1 on the hub").arg(i)));
        for (qsizetype j = i + 1; j < w.allLabelBoxes.size(); ++j)
            QVERIFY2(!w.allLabelBoxes[i].adjusted(-2, -2, 2, 2).intersects(w.allLabelBoxes[j]),
                     qPrintable(QStringLiteral("labels %1 and %2 touch").arg(i).arg(j)));
    }
    for (const QRectF &label : std::as_const(w.labelBoxes))
        QVERIFY2(!label.intersects(w.valueBox),
                 qPrintable(QStringLiteral("value %1,%2 %3x%4 over a label at %5,%6 %7x%8")
                                .arg(w.valueBox.x())
                                .arg(w.valueBox.y())
                                .arg(w.valueBox.width())
                                .arg(w.valueBox.height())
                                .arg(label.x())
                                .arg(label.y())
                                .arg(label.width())
                                .arg(label.height())));
    QVERIFY(w.valueBox.height() >= 6); // still readable
    QVERIFY(QRectF(w.square()).contains(w.valueBox));
}

void TestGaugePictures::captionsClearOfDials_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QSize>("size");
    QTest::newRow("17 in the default window") << 17 << QSize(630, 390);
    QTest::newRow("17 maximised") << 17 << QSize(1060, 650);
    QTest::newRow("4 in a narrow window") << 4 << QSize(330, 600);
    QTest::newRow("1") << 1 << QSize(600, 480);
}

// The caption's colour line ran through its letters and the needle over the caption: as drawn, a
// caption's text box holds nothing but its white letters on black, and its colour line lies under it.
void TestGaugePictures::captionsClearOfDials()
{
    QFETCH(int, count);
    QFETCH(QSize, size);
    QNanoMultiGaugeWindow w;
    for (int i = 0; i < count; ++i) {
        GaugeDef def;
        def.minimum = 0;
        def.maximum = 100;
        def.resultName = QStringLiteral("STAT_COOLANT_TEMPERATURE%1_WERT").arg(i);
        def.label = GaugeDef::shortLabel(def.resultName);
        def.unit = QStringLiteral("degC");
        def.decimals = 2;
        w.addGauge(def);
        // Needles from the minimum over the top to the maximum.
        w.setGaugeValue(i, 100.0 * i / std::max(1, count - 1));
    }
    w.resize(size);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
    QTRY_VERIFY(w.framesSwapped() > 0);
    settledFrames(w);
    const QImage img = w.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    QVERIFY(!img.isNull());
    if (qEnvironmentVariableIsSet("KORVU_GPU_SHOT"))
        img.save(qEnvironmentVariable("KORVU_GPU_SHOT") +
                 QStringLiteral("-captions%1-%2.png").arg(count).arg(size.width()));
    const qreal dpr = img.devicePixelRatio();
    VectorPainter painter;
    for (int i = 0; i < count; ++i) {
        const GaugeRenderer::Placement placement =
            QNanoMultiGaugeWindow::gaugePlacement(i, count, w.width(), w.height());
        const GaugeRenderer::Caption caption = GaugeRenderer::caption(&painter, *w.gauge(i), placement);
        QVERIFY(!caption.text.isEmpty());
        const QRect box = QRectF(caption.box.topLeft() * dpr, caption.box.size() * dpr).toAlignedRect();
        int letters = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x) {
                const QColor c = img.pixelColor(x, y);
                const int spread =
                    std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()});
                QVERIFY2(spread < 30,
                         qPrintable(QStringLiteral("gauge %1: a coloured pixel at %2,%3 in its caption")
                                        .arg(i)
                                        .arg(x)
                                        .arg(y)));
                letters += c.lightness() > 128;
            }
        QVERIFY(letters > 0);
        // The colour line under it, in the result's colour.
        const QColor c = img.pixelColor((caption.line.center() * dpr).toPoint());
        const QColor want = ResultColors::colorFor(w.gauge(i)->resultName);
        QVERIFY2(
            std::abs(c.red() - want.red()) + std::abs(c.green() - want.green()) +
                    std::abs(c.blue() - want.blue()) <
                30,
            qPrintable(
                QStringLiteral("gauge %1: no colour line: %2 for %3").arg(i).arg(c.name(), want.name())));
    }
}

void TestGaugePictures::everyCellShowsItsReading_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("demonstration"); // the demonstration's gauges, else made-up kinds
    QTest::addColumn<bool>("extreme");       // made-up kinds of huge values and long units
    QTest::newRow("60 in 960x588") << 60 << QSize(960, 588) << false << false;
    QTest::newRow("57 in 960x588 at a scale of 4/3") << 57 << QSize(721, 486) << false << false;
    QTest::newRow("65 on a 1280x800 screen") << 65 << QSize(768, 400) << false << false;
    QTest::newRow("65 in a tiny window") << 65 << QSize(480, 300) << false << false;
    QTest::newRow("65 maximised") << 65 << QSize(1600, 940) << false << false;
    QTest::newRow("57 as the grid opens") << 57 << QSize(630, 345) << false << false;
    // The demonstration's jobs, with their captions and sources.
    QTest::newRow("demonstration, 57 as the grid opens") << 57 << QSize(630, 345) << true << false;
    QTest::newRow("demonstration, 57 dragged small") << 57 << QSize(634, 356) << true << false;
    QTest::newRow("demonstration, 65 in a tiny window") << 65 << QSize(480, 300) << true << false;
    QTest::newRow("demonstration, 66 as the grid opens") << 66 << QSize(960, 588) << true << false;
    QTest::newRow("demonstration, 74 on a 1280x800 screen") << 74 << QSize(768, 468) << true << false;
    QTest::newRow("demonstration, 33 wide and low") << 33 << QSize(700, 300) << true << false;
    QTest::newRow("demonstration, 66 dragged wide and low") << 66 << QSize(1430, 312) << true << false;
    QTest::newRow("demonstration, 57 maximised on 1280x800") << 57 << QSize(1280, 740) << true << false;
    QTest::newRow("extreme readings, 65 in a tiny window") << 65 << QSize(480, 300) << false << true;
    QTest::newRow("extreme readings, 57 as the grid opens") << 57 << QSize(630, 345) << false << true;
    QTest::newRow("extreme readings, 33 wide and low") << 33 << QSize(700, 300) << false << true;
    QTest::newRow("extreme readings, 66 as the grid opens") << 66 << QSize(960, 588) << false << true;
    QTest::newRow("extreme readings, 20 maximised") << 20 << QSize(1600, 940) << false << true;
}

// Grids of small cells drew a caption and a red hub per gauge, without dial, needle or value: every
// gauge with a cell shows its value in the cell, in its dial or as text, and as text with its unit.
void TestGaugePictures::everyCellShowsItsReading()
{
    QFETCH(int, count);
    QFETCH(QSize, size);
    QFETCH(bool, demonstration);
    QFETCH(bool, extreme);
    // Results as a few jobs of the demonstration give them: sines, and wide values with units.
    struct Kind
    {
        const char *name;
        const char *unit;
        double minimum;
        double maximum;
    };
    const Kind usual[] = {{"STAT_SIN%1_WERT", "", -1.1, 1.1},
                          {"STAT_INJCRV_QMI%1DES_WERT", "mg/hub", 0, 1100},
                          {"STAT_LADELUFTTEMPERATUR%1_WERT", "mbar", 0, 2090},
                          {"STAT_ENG_NAVRG%1_WERT", "rpm", 0, 5500},
                          {"STATUS_LMM%1_WERT", "[kg/h]", 0, 153.9}};
    // Values far wider than the cells were made for, and units of any length.
    const Kind wide[] = {{"STAT_MENGE%1_WERT", "[mg/stroke]", -135802468.03, 0},
                         {"STAT_DREHZAHL%1_WERT", "[min x 1000]", 0, 1.1e9},
                         {"STAT_ZAEHLER%1_WERT", "", -1.1e15, 0},
                         {"STAT_LAST%1_WERT", "[Umdrehungen pro Minute x 1000]", 0, 2.75},
                         {"STAT_RIESIG%1_WERT", "[kg/h]", 0, 1.1e300}};
    const auto &kinds = extreme ? wide : usual;
    QNanoGaugeGrid grid;
    QNanoMultiGaugeWindow &w = *grid.gaugeWindow();
    if (demonstration) {
        // Each result's ends, then a value between them, as the jobs bring them.
        const QList<DemoResult> results = demonstrationResults(count);
        QCOMPARE(results.size(), count);
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < count; ++i) {
                const DemoResult &d = results[i];
                grid.handleJobResultMainThread(
                    d.job(round == 0   ? d.maximum
                          : round == 1 ? d.minimum
                                       : d.minimum + (d.maximum - d.minimum) * (i % 7) / 7.0));
            }
        }
        QCOMPARE(w.gaugeCount(), count);
    } else {
        for (int i = 0; i < count; ++i) {
            const auto &kind = kinds[i % std::size(kinds)];
            GaugeDef def;
            def.resultName = QString::fromLatin1(kind.name).arg(i);
            def.label = GaugeDef::shortLabel(def.resultName);
            def.unit = QString::fromLatin1(kind.unit);
            def.decimals = 2;
            const int index = w.addGauge(def);
            w.setGaugeRange(index, kind.minimum, kind.maximum);
            w.setGaugeValue(index, kind.minimum + (kind.maximum - kind.minimum) * (i % 7) / 7.0);
        }
    }
    grid.resize(size);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
    QCOMPARE(QSize(w.width(), w.height()), size);
    QTRY_VERIFY(w.framesSwapped() > 0);
    settledFrames(w);
    QImage img;
    double shownScroll = -1;
    VectorPainter painter;
    // Digits of a reading: at least 7 px, and as high as the caption's letters (a half pixel for
    // the fonts' whole-pixel sizes).
    constexpr double leastDigits = 7.0;
    constexpr double rounding = 0.5;
    for (int i = 0; i < count; ++i) {
        // Every gauge can be brought into view: the grid scrolls where it cannot show them all.
        w.ensureVisible(i);
        if (w.scrollOffset() != shownScroll || img.isNull()) {
            shownScroll = w.scrollOffset();
            settledFrames(w);
            img = w.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
            QVERIFY(!img.isNull());
            if (qEnvironmentVariableIsSet("KORVU_GPU_SHOT"))
                img.save(qEnvironmentVariable("KORVU_GPU_SHOT") + QStringLiteral("-readings%1-%2%3-%4.png")
                                                                      .arg(count)
                                                                      .arg(size.width())
                                                                      .arg(demonstration ? "d"
                                                                           : extreme     ? "x"
                                                                                         : "")
                                                                      .arg(shownScroll));
        }
        const qreal dpr = img.devicePixelRatio();
        const QPointF scrolled(0, -shownScroll);
        const GaugeEntry &g = *w.gauge(i);
        const QRectF cell = QNanoMultiGaugeWindow::cellRect(i, count, w.width(), w.height());
        const QString what = QStringLiteral("gauge %1 (%2) in a cell of %3x%4")
                                 .arg(i)
                                 .arg(g.label)
                                 .arg(cell.width())
                                 .arg(cell.height());
        QVERIFY2(QRectF(0, 0, w.width(), w.height())
                     .adjusted(-0.5, -0.5, 0.5, 0.5)
                     .contains(cell.translated(scrolled)),
                 qPrintable(what + QStringLiteral(": not in view")));
        const GaugeRenderer::Placement placement =
            QNanoMultiGaugeWindow::gaugePlacement(i, count, w.width(), w.height());
        const GaugeRenderer::Fonts fonts =
            GaugeRenderer::fitted(GaugeRenderer::multiGaugeFonts(), float(placement.square.width()));
        // What the gauge measures: its caption, drawn, with letters of its quantity (the source
        // after them), lit white in the picture.
        const GaugeRenderer::Caption caption = GaugeRenderer::caption(&painter, g, placement);
        QVERIFY2(!caption.text.isEmpty(), qPrintable(what + QStringLiteral(": no caption")));
        // At least the letters that tell it from the other captions, and four or more.
        const QString quantity = g.label.left(std::max<qsizetype>(g.distinct, 4));
        const qsizetype sourceEnd = g.source.isEmpty() ? -1 : caption.text.indexOf(QStringLiteral(": "));
        const QString shownQuantity = sourceEnd < 0 ? caption.text : caption.text.mid(sourceEnd + 2);
        QVERIFY2(shownQuantity.startsWith(quantity),
                 qPrintable(what + QStringLiteral(": captioned %1").arg(caption.text)));
        if (!g.source.isEmpty()) {
            QString tag = g.sourceTag;
            tag.remove(QChar(0x2026));
            QVERIFY2(caption.text.contains(tag) || caption.text.contains(g.source.left(2)),
                     qPrintable(
                         what +
                         QStringLiteral(": captioned %1 without its source %2").arg(caption.text, g.source)));
        }
        int letters = 0;
        const QRectF captionBox = caption.box.translated(scrolled);
        const QRect captionPixels =
            QRectF(captionBox.topLeft() * dpr, captionBox.size() * dpr).toAlignedRect();
        for (int y = captionPixels.top(); y <= captionPixels.bottom(); ++y)
            for (int x = captionPixels.left(); x <= captionPixels.right(); ++x)
                letters += img.rect().contains(x, y) && img.pixelColor(x, y).lightness() > 128 &&
                           !isRed(img.pixelColor(x, y));
        QVERIFY2(letters >= 10,
                 qPrintable(what + QStringLiteral(": %1 lit pixels in the caption").arg(letters)));
        const QRectF box = GaugeRenderer::valueBox(&painter, g, placement, fonts);
        QVERIFY2(!box.isEmpty(), qPrintable(what + QStringLiteral(": no value")));
        QVERIFY2(cell.contains(box), qPrintable(what + QStringLiteral(": value outside its cell")));
        QVERIFY2(box.height() >= GaugeRenderer::MinTextSize, qPrintable(what));
        QVERIFY2(placement.caption.isEmpty() || !box.intersects(placement.caption), qPrintable(what));
        int lit = 0;
        const QRectF shownBox = box.translated(scrolled);
        const QRect pixels = QRectF(shownBox.topLeft() * dpr, shownBox.size() * dpr).toAlignedRect();
        for (int y = pixels.top(); y <= pixels.bottom(); ++y)
            for (int x = pixels.left(); x <= pixels.right(); ++x)
                lit += img.rect().contains(x, y) && isRed(img.pixelColor(x, y));
        QVERIFY2(lit >= 10, qPrintable(what + QStringLiteral(": %1 red pixels in its value").arg(lit)));
        // The unit with it: in the dial, or with the value where the dial has no room for it.
        const GaugeRenderer::ValuePlace place = GaugeRenderer::valuePlace(
            &painter, g, placement, fonts, GaugeDef::formatValue(g.value, g.decimals));
        if (!GaugeRenderer::dialFits(&painter, g, placement, fonts)) {
            QVERIFY(place.text);
            // Whole, or its start where it is too long (the tool tip has it whole).
            const QString start = place.unit.endsWith(QChar(0x2026)) ? place.unit.chopped(1) : place.unit;
            QVERIFY2(place.unit == g.unit ||
                         (g.unit.startsWith(start) && start.size() >= GaugeRenderer::UnitLetters),
                     qPrintable(what + QStringLiteral(": unit %1 for %2").arg(place.unit, g.unit)));
        } else if (place.unit.isEmpty()) {
            QVERIFY2(!place.aside || g.unit.isEmpty(),
                     qPrintable(what + QStringLiteral(": a value beside its dial without its unit")));
            QCOMPARE(GaugeRenderer::dialTexts(&painter, g, placement, fonts, false).unit, g.unit);
        }
        // However it is written, the value reads no smaller than its caption, and never tiny.
        const double captionLetters = QFontMetricsF(placement.captionFont.qfont()).capHeight();
        const double digits = QFontMetricsF(place.font.qfont()).tightBoundingRect("0").height();
        QVERIFY2(digits >= leastDigits - rounding && digits >= captionLetters - rounding,
                 qPrintable(what + QStringLiteral(": digits %1 px high beside caption letters of %2")
                                       .arg(digits)
                                       .arg(captionLetters)));
    }
}

// A range grown so far that its values no longer fit the dial: the gauge is written as text.
void TestGaugePictures::grownRangeKeepsItsReading()
{
    QNanoMultiGaugeWindow w;
    for (int i = 0; i < 20; ++i) {
        GaugeDef def;
        def.resultName = QStringLiteral("STAT_G%1_WERT").arg(i);
        def.label = GaugeDef::shortLabel(def.resultName);
        def.unit = QStringLiteral("rpm");
        def.decimals = 2;
        w.addGauge(def);
        w.setGaugeRange(i, 0, 1.1);
        w.setGaugeValue(i, 0.5);
    }
    // Dials whose values read at 7 px and more.
    w.resize(600, 900);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
    QTRY_VERIFY(w.framesSwapped() > 0);
    settledFrames(w);
    VectorPainter painter;
    const auto lit = [&](int i) {
        const QImage img = w.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        const qreal dpr = img.devicePixelRatio();
        const GaugeRenderer::Placement placement =
            QNanoMultiGaugeWindow::gaugePlacement(i, 20, w.width(), w.height());
        const GaugeRenderer::Fonts fonts =
            GaugeRenderer::fitted(GaugeRenderer::multiGaugeFonts(), float(placement.square.width()));
        const QRectF box = GaugeRenderer::valueBox(&painter, *w.gauge(i), placement, fonts);
        if (box.isEmpty())
            return -1;
        int red = 0;
        const QRect pixels = QRectF(box.topLeft() * dpr, box.size() * dpr).toAlignedRect();
        for (int y = pixels.top(); y <= pixels.bottom(); ++y)
            for (int x = pixels.left(); x <= pixels.right(); ++x)
                red += img.rect().contains(x, y) && isRed(img.pixelColor(x, y));
        return red;
    };
    const GaugeRenderer::Placement placement =
        QNanoMultiGaugeWindow::gaugePlacement(3, 20, w.width(), w.height());
    const GaugeRenderer::Fonts fonts =
        GaugeRenderer::fitted(GaugeRenderer::multiGaugeFonts(), float(placement.square.width()));
    QVERIFY(GaugeRenderer::dialFits(&painter, *w.gauge(3), placement, fonts));
    QVERIFY(lit(3) >= 10);
    w.setGaugeRange(3, 0, 1.2e9);
    w.setGaugeValue(3, 1.0e9);
    QVERIFY(!GaugeRenderer::dialFits(&painter, *w.gauge(3), placement, fonts));
    QTRY_VERIFY2(lit(3) >= 10, qPrintable(QStringLiteral("%1 red pixels in the reading").arg(lit(3))));
    settledFrames(w);
    QVERIFY(lit(3) >= 10);
}

// A grid that cannot hold its gauges legibly scrolls: by the wheel, the keys and a scroll bar at its
// right, and a tool tip over a gauge says what it shows.
void TestGaugePictures::smallGridScrolls()
{
    QNanoGaugeGrid grid;
    const QList<DemoResult> results = demonstrationResults(65);
    for (const DemoResult &d : results)
        grid.handleJobResultMainThread(d.job(d.maximum));
    QNanoMultiGaugeWindow &w = *grid.gaugeWindow();
    grid.resize(480, 300);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
    QTRY_VERIFY(w.framesSwapped() > 0);
    settledFrames(w);
    QVERIFY(w.maximumScroll() > 0);
    QCOMPARE(w.scrollOffset(), 0.0);
    const QRectF cell = QNanoMultiGaugeWindow::cellRect(0, 65, w.width(), w.height());
    QVERIFY(cell.right() <= w.width() - QNanoMultiGaugeWindow::ScrollBarWidth + 0.5);

    // The scroll bar's handle at the top of its track, lit on the black window.
    QImage img = w.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    const qreal dpr = img.devicePixelRatio();
    const auto barLit = [&](double y) {
        const QColor c = img.pixelColor(
            QPointF((w.width() - QNanoMultiGaugeWindow::ScrollBarWidth / 2.0) * dpr, y * dpr).toPoint());
        return c.blue() > 100;
    };
    QVERIFY(barLit(5));
    QVERIFY(!barLit(w.height() - 5));
    // Plainly seen: the handle against its track, the track against the black window, 3:1 at least.
    const auto barColour = [&](double y) {
        return img.pixelColor(
            QPointF((w.width() - QNanoMultiGaugeWindow::ScrollBarWidth / 2.0) * dpr, y * dpr).toPoint());
    };
    const QColor handleColour = barColour(5);
    const QColor trackColour = barColour(w.height() - 5);
    QVERIFY2(
        PlotColors::contrast(handleColour, trackColour) >= 3.0,
        qPrintable(QStringLiteral("handle %1 on track %2").arg(handleColour.name(), trackColour.name())));
    QVERIFY2(PlotColors::contrast(trackColour, Qt::black) >= 3.0,
             qPrintable(QStringLiteral("track %1 on black").arg(trackColour.name())));

    // A notch of the wheel: a row down.
    QWheelEvent down(QPointF(50, 50), w.mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&w, &down);
    QCOMPARE(w.scrollOffset(), std::round(cell.height() * dpr) / dpr);
    // Page Down, End, Home.
    const double afterWheel = w.scrollOffset();
    QTest::keyClick(&w, Qt::Key_PageDown);
    QVERIFY(w.scrollOffset() > afterWheel);
    QTest::keyClick(&w, Qt::Key_End);
    QCOMPARE(w.scrollOffset(), std::ceil(w.maximumScroll() * dpr) / dpr);
    settledFrames(w);
    img = w.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    QVERIFY(barLit(w.height() - 5));
    QVERIFY(!barLit(5));
    QTest::keyClick(&w, Qt::Key_Home);
    QCOMPARE(w.scrollOffset(), 0.0);

    // The handle dragged to the bottom of its track.
    const QPoint handle(w.width() - QNanoMultiGaugeWindow::ScrollBarWidth / 2, 5);
    QTest::mousePress(&w, Qt::LeftButton, Qt::NoModifier, handle);
    QTest::mouseMove(&w, QPoint(handle.x(), w.height() + 50));
    QTest::mouseRelease(&w, Qt::LeftButton, Qt::NoModifier, QPoint(handle.x(), w.height() + 50));
    QCOMPARE(w.scrollOffset(), std::ceil(w.maximumScroll() * dpr) / dpr);

    // The last gauge in view; its tool tip names the result, job, value and unit.
    const int last = w.gaugeCount() - 1;
    const QRectF lastCell = QNanoMultiGaugeWindow::cellRect(last, 65, w.width(), w.height());
    QCOMPARE(w.gaugeAt(lastCell.center() - QPointF(0, w.scrollOffset())), last);
    const QString tip = w.gaugeToolTip(last);
    const GaugeEntry &g = *w.gauge(last);
    for (const QString &part : {g.resultName, g.jobName, QStringLiteral("D73N57C0"), g.unit,
                                GaugeDef::formatValue(g.value, g.decimals)})
        QVERIFY2(tip.contains(part), qPrintable(tip));
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestGaugePictures t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_gaugepictures.moc"
