// GL windows side by side on a virtual X display: making, showing and deleting one never stops or
// strips the picture of another.
#include "base/appsettings.h"
#include "gpu/gaugedef.h"
#include "gpu/gaugerenderer.h"
#include "gpu/linestripwindow.h"
#include "gpu/map3dwindow.h"
#include "gpu/nanobargraphwindow.h"
#include "gpu/qnanomultigaugewindow.h"
#include "gpu/vectorwindow.h"
#include "redpixels.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QMap>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QVBoxLayout>
#include <QTemporaryDir>
#include <QTest>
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
        m_grid.setGeometry(0, 0, 620, 760);
    }
    VectorWindow &window() override { return m_grid; }
    void change(int step) override
    {
        for (int i = 0; i < m_count; ++i)
            m_grid.setGaugeValue(i, 20 + 6 * step);
    }
    QString missing(const QImage &img, int step) override
    {
        const GridReading reading = readGrid(img, m_count, m_grid.width(), m_grid.height());
        if (reading.dials != m_count)
            return QStringLiteral("%1 of %2 dials").arg(reading.dials).arg(m_count);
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

// Two bars whose fills the painter draws to the value's share of the track.
class BarVictim : public Victim
{
public:
    BarVictim() { m_bars.setGeometry(0, 0, 620, 400); }
    VectorWindow &window() override { return m_bars; }
    void change(int step) override
    {
        CJob j("DME", "STATUS");
        CJobResult r;
        r.name = "LOAD";
        r.format = FormatReal;
        r.unit = "%";
        r.realValue = 20 + 10 * step;
        j.results << r;
        m_bars.processJob(j);
    }
    QString missing(const QImage &img, int step) override
    {
        const double L = m_bars.width() - 20 - 380;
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
        CJob j("DME", "STATUS");
        CJobResult r;
        r.name = "LOAD";
        r.format = FormatReal;
        r.unit = "%";
        r.realValue = 40;
        j.results << r;
        bars->processJob(j);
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
        h.host.grab().save(qEnvironmentVariable("KORVU_GPU_SHOT") + QStringLiteral("-failed-%1.png").arg(kind));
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

QTEST_MAIN(TestGlWindowPairs)
#include "tst_glwindowpairs.moc"
