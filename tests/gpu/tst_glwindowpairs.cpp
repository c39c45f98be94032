// GL windows side by side on a virtual X display: making, showing and deleting one never stops or
// strips the picture of another.
#include "base/appsettings.h"
#include "gpu/gaugedef.h"
#include "gpu/gaugerenderer.h"
#include "gpu/linestripwindow.h"
#include "gpu/map3dwindow.h"
#include "gpu/nanobargraphwindow.h"
#include "gpu/qnanogaugegrid.h"
#include "gpu/qnanomultigaugewindow.h"
#include "gpu/vectorpainter.h"
#include "gpu/vectorwindow.h"
#include "redpixels.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QMap>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QtDataVisualization/Q3DSurface>
#include <cmath>
#include <memory>

namespace {

// What a frame of the grid shows of each gauge: the dial's arc at its two lower ends (no needle
// between 0 and 90 % of the range comes near them) and the value text under the hub.
struct GridReading
{
    int dials = 0;
    QList<QImage> values;
};

GridReading readGrid(const QImage &img, int count, double width, double height)
{
    GridReading out;
    for (int i = 0; i < count; ++i) {
        const QRectF sq = QNanoMultiGaugeWindow::gaugeSquare(i, count, width, height);
        const double R = GaugeRenderer::radius(float(sq.width()));
        const QPointF c = sq.center();
        if (redNear(img, c + QPointF(-R * M_SQRT1_2, R * M_SQRT1_2)) &&
            redNear(img, c + QPointF(R * M_SQRT1_2, R * M_SQRT1_2)))
            ++out.dials;
        // Below the hub's glow down to the square's edge, between the arc's ends.
        out.values << img.copy(
            QRectF(c.x() - 0.45 * R, c.y() + 0.45 * R, 0.9 * R, sq.bottom() - c.y() - 0.45 * R).toRect());
    }
    return out;
}

// Pixels of red text: small glyphs are thin, their edges blend with the black.
int redPixels(const QImage &img)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            n += c.red() > 110 && c.green() < c.red() / 2 && c.blue() < c.red() / 2;
        }
    return n;
}

// A window drawn with the vector painter, its pictures changed step by step and read back.
class Victim
{
public:
    virtual ~Victim() = default;
    virtual VectorWindow &window() = 0;
    // New values for the next frame.
    virtual void change(int step) = 0;
    // Whether the frame shows what the window draws at that step (empty when it does).
    virtual QString missing(const QImage &img, int step) = 0;
};

// 32 gauges make a grid of small dials whose pictures, captions and value texts the painter draws.
class GaugeVictim : public Victim
{
public:
    explicit GaugeVictim(int count) : m_count(count)
    {
        for (int i = 0; i < count; ++i) {
            GaugeDef def;
            def.minimum = 0;
            def.maximum = 100;
            def.label = QStringLiteral("G%1").arg(i);
            def.unit = QStringLiteral("rpm");
            def.decimals = 2;
            m_grid.addGauge(def);
        }
        // Dials whose values read as high as their captions.
        m_grid.setGeometry(0, 0, 1100, 780);
    }
    VectorWindow &window() override { return m_grid; }
    void change(int step) override
    {
        for (int i = 0; i < m_count; ++i)
            m_grid.setGaugeValue(i, 20 + 6 * step);
    }
    QString missing(const QImage &img, int step) override
    {
        GridReading reading = readGrid(img, m_count, m_grid.width(), m_grid.height());
        if (reading.dials != m_count)
            return QStringLiteral("%1 of %2 dials").arg(reading.dials).arg(m_count);
        // The value where the grid writes it: in the dial, or beside it with its unit.
        VectorPainter painter;
        const qreal dpr = img.devicePixelRatio();
        for (int i = 0; i < m_count; ++i) {
            const GaugeRenderer::Placement placement =
                QNanoMultiGaugeWindow::gaugePlacement(i, m_count, m_grid.width(), m_grid.height());
            const GaugeRenderer::Fonts fonts =
                GaugeRenderer::fitted(GaugeRenderer::multiGaugeFonts(), float(placement.square.width()));
            const QRectF box = GaugeRenderer::valueBox(&painter, *m_grid.gauge(i), placement, fonts);
            reading.values[i] = img.copy(QRectF(box.topLeft() * dpr, box.size() * dpr).toAlignedRect());
        }
        for (int i = 0; i < m_count; ++i) {
            if (redPixels(reading.values[i]) < 10)
                return QStringLiteral("value of gauge %1").arg(i);
            // A stale picture keeps the text of the step before.
            if (!m_values[i].isNull() && m_values[i] == reading.values[i])
                return QStringLiteral("new value of gauge %1 at step %2").arg(i).arg(step);
            m_values[i] = reading.values[i];
        }
        return {};
    }

private:
    int m_count;
    QNanoMultiGaugeWindow m_grid;
    QMap<int, QImage> m_values;
};

CJob loadJob(int step)
{
    CJob j("DME", "STATUS");
    CJobResult r;
    r.name = "LOAD";
    r.format = FormatReal;
    r.unit = "%";
    r.realValue = 20 + 10 * step;
    j.results << r;
    return j;
}

// Whether a bar graph frame of the given width shows the LOAD bar of loadJob(step).
QString barFillMissing(const QImage &img, int width, int step)
{
    const double L = width - 20 - 380;
    const double filled = L * (20 + 10 * step) / 100.0;
    const auto green = [&](double x) {
        const QColor c = img.pixelColor(int(x), 40);
        return c.green() > 200 && c.red() < 60;
    };
    if (!green(218 + 2) || !green(218 + filled - 3))
        return QStringLiteral("bar fill at step %1").arg(step);
    if (green(218 + filled + 3))
        return QStringLiteral("bar fill ends at step %1").arg(step);
    return {};
}

// Two bars whose fills the painter draws to the value's share of the track.
class BarVictim : public Victim
{
public:
    BarVictim() { m_bars.setGeometry(0, 0, 620, 400); }
    VectorWindow &window() override { return m_bars; }
    void change(int step) override { m_bars.processJob(loadJob(step)); }
    QString missing(const QImage &img, int step) override
    {
        return barFillMissing(img, m_bars.width(), step);
    }

private:
    NanoBarGraphWindow m_bars;
};

// Frees GL objects by name in the window's context, as code that believes that context its own does:
// the textures, buffers, vertex arrays and programs the paint engine and the window made there.
void freeObjectsByName(VectorWindow &w)
{
    w.makeCurrent();
    QOpenGLFunctions *f = w.context()->functions();
    std::vector<GLuint> names(400);
    for (size_t i = 0; i < names.size(); ++i)
        names[i] = GLuint(i + 1);
    f->glDeleteTextures(GLsizei(names.size()), names.data());
    f->glDeleteBuffers(GLsizei(names.size()), names.data());
    w.doneCurrent();
}

// A window drawn with the vector painter in a window container, as the program shows them.
class Hosted
{
public:
    explicit Hosted(VectorWindow *w) : window(w)
    {
        auto *layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        container = QWidget::createWindowContainer(w);
        layout->addWidget(container);
    }
    QWidget host;
    VectorWindow *window;
    QWidget *container;
};

} // namespace

class TestGlWindowPairs : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
        VectorWindow::startRendererProbe();
    }
    void windowOutlivesSurface_data();
    void windowOutlivesSurface();
    void windowSaysItCannotDraw_data();
    void windowSaysItCannotDraw();
    void windowIsMadeAgain_data();
    void windowIsMadeAgain();

private:
    QTemporaryDir m_dir;
};

void TestGlWindowPairs::windowOutlivesSurface_data()
{
    QTest::addColumn<QString>("victim");
    QTest::addColumn<int>("surfaces");
    QTest::newRow("11 gauges, one surface") << "gauges 11" << 1;
    QTest::newRow("32 gauges, one surface") << "gauges 32" << 1;
    QTest::newRow("32 gauges, three surfaces") << "gauges 32" << 3;
    QTest::newRow("bar graph, one surface") << "bars" << 1;
}

// A 3D surface made, shown and deleted beside a window drawn with the vector painter: that window's
// next frames still come and still show all it draws.
void TestGlWindowPairs::windowOutlivesSurface()
{
    QFETCH(QString, victim);
    QFETCH(int, surfaces);
    std::unique_ptr<Victim> v;
    if (victim.startsWith(QLatin1String("gauges")))
        v = std::make_unique<GaugeVictim>(victim.section(QLatin1Char(' '), 1).toInt());
    else
        v = std::make_unique<BarVictim>();
    VectorWindow &w = v->window();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
    int step = 0;
    v->change(step);
    QTRY_VERIFY_WITH_TIMEOUT(w.framesSwapped() > 0, 30000);
    settledFrames(w, 10000);
    const QImage first = w.grabFramebuffer();
    if (qEnvironmentVariableIsSet("KORVU_GPU_SHOT"))
        first.save(qEnvironmentVariable("KORVU_GPU_SHOT") + QStringLiteral("-first-%1.png").arg(victim));
    QCOMPARE(v->missing(first, step), QString());

    for (int round = 0; round < surfaces; ++round) {
        auto *surface = new Map3DWindow;
        // Beside the window: a covered window holds its frames back.
        surface->setGeometry(640, 0, 620, 600);
        surface->show();
        QVERIFY(QTest::qWaitForWindowExposed(surface, 30000));
        QTRY_VERIFY_WITH_TIMEOUT(surface->rendererWarm(), 30000);
        QTest::qWait(100);
        // The painter's window drew last, as it does while its values move.
        const qint64 drawn = settledFrames(w, 10000);
        v->change(++step);
        QTRY_VERIFY_WITH_TIMEOUT(w.framesSwapped() > drawn, 30000);
        delete surface;

        for (int i = 0; i < 2; ++i) {
            const qint64 frames = settledFrames(w, 10000);
            v->change(++step);
            QTRY_VERIFY_WITH_TIMEOUT(w.framesSwapped() > frames, 30000);
            settledFrames(w, 10000);
            const QImage img = w.grabFramebuffer();
            if (qEnvironmentVariableIsSet("KORVU_GPU_SHOT"))
                img.save(qEnvironmentVariable("KORVU_GPU_SHOT") + QStringLiteral("-pair-%1.png").arg(victim));
            QCOMPARE(v->missing(img, step), QString());
        }
    }
}

void TestGlWindowPairs::windowSaysItCannotDraw_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("32 gauges") << "gauges";
    QTest::newRow("bar graph") << "bars";
    QTest::newRow("line strips") << "strips";
}

// A window whose GL objects were freed by name in its context draws only what it keeps elsewhere
// from then on (a grid of needles), or nothing new: within a few checks it stops drawing and its
// container says so, instead of a picture that no longer changes.
void TestGlWindowPairs::windowSaysItCannotDraw()
{
    QFETCH(QString, kind);
    VectorWindow *w = nullptr;
    if (kind == QLatin1String("gauges")) {
        auto *grid = new QNanoMultiGaugeWindow;
        for (int i = 0; i < 32; ++i) {
            GaugeDef def;
            def.maximum = 100;
            def.label = QStringLiteral("G%1").arg(i);
            grid->addGauge(def);
        }
        w = grid;
    } else if (kind == QLatin1String("bars")) {
        auto *bars = new NanoBarGraphWindow;
        bars->processJob(loadJob(2));
        w = bars;
    } else {
        w = new LineStripWindow;
    }
    Hosted h(w);
    h.host.resize(620, 500);
    h.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&h.host, 30000));
    QVERIFY(QTest::qWaitForWindowExposed(w, 30000));
    w->setContinuousUpdates(true);
    // Healthy frames pass many checks without a word.
    QTRY_VERIFY_WITH_TIMEOUT(w->framesSwapped() > 3 * VectorWindow::GlCheckFrames, 60000);
    QVERIFY(!w->glFailed());
    QVERIFY(!h.container->findChild<QLabel *>(QStringLiteral("glFailure")));

    freeObjectsByName(*w);
    QTRY_VERIFY_WITH_TIMEOUT(w->glFailed(), 60000);
    auto *label = h.container->findChild<QLabel *>(QStringLiteral("glFailure"));
    QVERIFY(label);
    QCOMPARE(label->text(), VectorWindow::glFailureText());
    QTRY_VERIFY(label->isVisible());
    QCOMPARE(label->geometry(), h.container->rect());
    QTRY_VERIFY(!w->isVisible());
    if (qEnvironmentVariableIsSet("KORVU_GPU_SHOT"))
        h.host.grab().save(qEnvironmentVariable("KORVU_GPU_SHOT") +
                           QStringLiteral("-failed-%1.png").arg(kind));
    QVERIFY(!w->continuousUpdates());
    // Nothing draws behind the message any more, and a new size keeps it filling the container.
    const qint64 frames = w->framesSwapped();
    w->requestFrame();
    h.host.resize(700, 520);
    QTRY_COMPARE(label->geometry(), h.container->rect());
    QTest::qWait(300);
    QCOMPARE(w->framesSwapped(), frames);
    QVERIFY(!w->isVisible());
}

void TestGlWindowPairs::windowIsMadeAgain_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("gauge grid of 32") << "gauges";
    QTest::newRow("bar graph") << "bars";
}

// A gauge grid or bar graph whose GL objects were lost gets a new window in the old one's place,
// with every gauge or bar and its value, that goes on drawing; the lost window goes. After
// MaxRebuilds new windows the next loss is shown as one.
void TestGlWindowPairs::windowIsMadeAgain()
{
    QFETCH(QString, kind);
    const bool gauges = kind == QLatin1String("gauges");
    constexpr int count = 32;
    CJob job("BMS46DS1", "STATUS_MESSWERTE");
    for (int i = 0; i < count; ++i) {
        CJobResult r;
        r.name = QStringLiteral("G%1_WERT").arg(i).toUtf8();
        r.format = FormatReal;
        r.realValue = 10 + i;
        job.results << r;
    }
    QNanoGaugeGrid grid;
    QMdiArea area;
    QMdiSubWindow *sub = nullptr;
    if (gauges) {
        grid.onNewJobMainThread(job);
        grid.handleJobResultMainThread(job);
        grid.resize(1100, 780);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid, 30000));
    } else {
        auto *bars = new NanoBarGraphWindow;
        sub = area.addSubWindow(QWidget::createWindowContainer(bars));
        sub->setWindowTitle(QStringLiteral("Bars"));
        NanoBarGraphWindow::remakeOnGlLoss(sub, bars);
        bars->processJob(loadJob(0));
        area.resize(680, 520);
        area.show();
        sub->setGeometry(0, 0, 660, 480);
        sub->show();
        QVERIFY(QTest::qWaitForWindowExposed(&area, 30000));
    }
    // The window drawing now: the grid's, or the one bar graph window that has not lost its objects.
    const auto current = [&]() -> VectorWindow * {
        if (gauges)
            return grid.gaugeWindow();
        VectorWindow *found = nullptr;
        for (QWindow *w : QGuiApplication::allWindows()) {
            if (auto *b = qobject_cast<NanoBarGraphWindow *>(w); b && !b->glFailed())
                found = b;
        }
        return found;
    };
    const auto shows = [&](VectorWindow *w, int step) -> QString {
        const QImage img = w->grabFramebuffer();
        if (!gauges)
            return barFillMissing(img, w->width(), step);
        const GridReading reading = readGrid(img, count, w->width(), w->height());
        if (reading.dials != count)
            return QStringLiteral("%1 of %2 dials").arg(reading.dials).arg(count);
        for (int i = 0; i < count; ++i) {
            if (redPixels(reading.values[i]) < 10)
                return QStringLiteral("value of gauge %1").arg(i);
        }
        return {};
    };
    const auto change = [&](int step) {
        if (gauges) {
            for (CJobResult &r : job.results)
                r.realValue = 10 + 2 * step;
            grid.handleJobResultMainThread(job);
        } else {
            static_cast<NanoBarGraphWindow *>(current())->processJob(loadJob(step));
        }
    };

    int step = 0;
    for (int round = 0; round <= VectorWindow::MaxRebuilds; ++round) {
        QPointer<VectorWindow> w = current();
        QVERIFY(w);
        QVERIFY(QTest::qWaitForWindowExposed(w, 30000));
        const qint64 frames = w->framesSwapped();
        change(++step);
        QTRY_VERIFY_WITH_TIMEOUT(w->framesSwapped() > frames, 30000);
        settledFrames(*w, 10000);
        QCOMPARE(shows(w, step), QString());
        if (gauges) {
            QCOMPARE(w.data(), grid.gaugeWindow());
            QCOMPARE(grid.gaugeWindow()->gaugeCount(), count);
            QCOMPARE(grid.gaugeWindow()->gauge(count - 1)->value, 10.0 + 2 * step);
        } else {
            QCOMPARE(sub->windowTitle(), QStringLiteral("Bars"));
        }

        w->setContinuousUpdates(true);
        freeObjectsByName(*w);
        if (round < VectorWindow::MaxRebuilds) {
            // A new window takes the place of the lost one, which goes.
            QTRY_VERIFY_WITH_TIMEOUT(w.isNull(), 60000);
            continue;
        }
        // Made again often enough: the last one says it cannot draw.
        QTRY_VERIFY_WITH_TIMEOUT(w->glFailed(), 60000);
        QTRY_VERIFY(!w->isVisible());
        QTest::qWait(200);
        QVERIFY(!w.isNull());
        QCOMPARE(current(), gauges ? w.data() : nullptr);
        QList<QLabel *> labels = (gauges ? static_cast<QWidget *>(&grid) : sub)
                                     ->findChildren<QLabel *>(QStringLiteral("glFailure"));
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.first()->text(), VectorWindow::glFailureText());
        QTRY_VERIFY(labels.first()->isVisible());
    }
}

QTEST_MAIN(TestGlWindowPairs)
#include "tst_glwindowpairs.moc"
