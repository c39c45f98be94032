// A GL window drawn with the vector painter on a virtual X display: axes, grid, scroll bar, text
// block and tooltip over raw GL, read back with grabFramebuffer; the frame pacing of an idle window;
// windows of which nothing shows drawing nothing; and a window whose shader the driver refuses saying so.
#include "gpu/exportsystemfont.h"
#include "gpu/nicescaleengine.h"
#include "gpu/qnanoaxis.h"
#include "gpu/qnanoscrollbar.h"
#include "gpu/qnanotextblock.h"
#include "gpu/qnanotooltip.h"
#include "gpu/unifiedtimescaledraw.h"
#include "gpu/vectorpainter.h"
#include "gpu/vectorwindow.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

namespace {

class SceneWindow : public VectorWindow, protected QOpenGLFunctions
{
public:
    SceneWindow()
    {
        timeAxis.setPosition(QNanoAxis::Bottom);
        timeAxis.setScaleDraw(&timeDraw);
        valueAxis.setPosition(QNanoAxis::Left);
        valueAxis.majorTickCount = 4;
        valueAxis.minorTicksPerMajor = 1;
        valueAxis.gridColor = QColor(90, 90, 90, 255);
        timeAxis.gridColor = QColor(90, 90, 90, 255);
        scrollBar.setRange({0, 600, 30, 90});
        text.lines = {QStringLiteral("CPU 1.2 ms"), QStringLiteral("GPU 0.4 ms"), QStringLiteral("FPS 60")};
        QNanoTooltip::Entry e;
        e.name = QStringLiteral("RPM");
        e.value = 812.5;
        e.color = Qt::green;
        e.highlighted = true;
        QNanoTooltip::Entry f = e;
        f.name = QStringLiteral("BOOST");
        f.value = 1.25;
        f.color = Qt::cyan;
        tooltip.setEntries({e, f});
        tooltip.setTime(42.5);
    }

    QRectF plot;
    QNanoAxis timeAxis;
    QNanoAxis valueAxis;
    UnifiedTimeScaleDraw timeDraw;
    QNanoScrollBar scrollBar;
    QNanoTextBlock text;
    QNanoTooltip tooltip;
    VectorFont font;
    int viewportAfterPaint[4] = {0, 0, 0, 0};
    bool blendAfterPaint = true;
    int paints = 0;

protected:
    void initializeGL() override
    {
        VectorWindow::initializeGL();
        initializeOpenGLFunctions();
        font = VectorFont(exportSystemFont(QGuiApplication::font()), 14);
    }

    void paintGL() override
    {
        ++paints;
        const int w = width();
        const int h = height();
        glViewport(0, 0, w, h);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // Raw GL state the painter must hand back as it found it.
        glViewport(1, 2, 3, 4);
        glDisable(GL_BLEND);

        plot = QRectF(80, 20, w - 100, h - 110);
        NiceScaleEngine engine;
        timeAxis.setRect(QRectF(plot.left(), plot.bottom(), plot.width(), 30));
        timeAxis.setTickSet(engine.divideScale(0, 60, plot.width(), 120));
        valueAxis.setRect(QRectF(0, plot.top(), plot.left(), plot.height()));
        valueAxis.min = -50;
        valueAxis.max = 150;
        scrollBar.x = int(plot.left());
        scrollBar.y = h - 40;
        scrollBar.width = int(plot.width());
        scrollBar.height = 20;
        text.x = int(plot.left());
        text.y = int(plot.top());
        text.width = int(plot.width()) - 10;
        text.height = int(plot.height()) - 10;
        text.lineHeight = 18;

        VectorPainter *p = painter();
        p->beginFrame(w, h, devicePixelRatio());
        timeAxis.drawGrid(p, plot);
        valueAxis.drawGrid(p, plot);
        p->setFont(font);
        timeAxis.draw(p);
        valueAxis.draw(p);
        scrollBar.paint(p);
        text.draw(p, font);
        tooltip.setFont(font);
        tooltip.setFontSize(12);
        tooltip.setAlpha(200);
        tooltip.setPosition(int(plot.left()) + 40, int(plot.top()) + 30);
        tooltip.paint(p);
        p->endFrame();

        glGetIntegerv(GL_VIEWPORT, viewportAfterPaint);
        blendAfterPaint = glIsEnabled(GL_BLEND);
    }
};

// A window whose shader the driver refuses, as an old or broken driver does.
class RefusedShaderWindow : public VectorWindow
{
public:
    int paints = 0;

protected:
    void initializeGL() override
    {
        VectorWindow::initializeGL();
        if (!glUsable())
            return;
        QOpenGLShaderProgram program;
        if (!program.addShaderFromSourceCode(
                QOpenGLShader::Vertex, "#version 330 core\nvoid main() { gl_Position = missing(); }\n") ||
            !program.link())
            shaderFailed(program.log());
    }
    void paintGL() override { ++paints; }
};

int inkIn(const QImage &img, const QRect &box, int background)
{
    int count = 0;
    const QRect r = box.intersected(img.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (qGray(img.pixel(x, y)) > background + 60)
                ++count;
    return count;
}

bool gridNear(const QImage &img, int x, int y, bool vertical)
{
    for (int d = -1; d <= 1; ++d) {
        const QColor c = vertical ? img.pixelColor(x + d, y) : img.pixelColor(x, y + d);
        if (c.red() >= 30 && c.red() <= 120 && c.red() == c.green() && c.green() == c.blue())
            return true;
    }
    return false;
}

} // namespace

class TestVectorWindow : public QObject
{
    Q_OBJECT
private slots:
    // The renderer probe runs on its worker before any window asks for the sample count.
    void initTestCase() { VectorWindow::startRendererProbe(); }
    void sceneIsDrawn();
    void idleWindowKeepsToRefreshRate_data();
    void idleWindowKeepsToRefreshRate();
    void pacingKeepsDeadlines_data();
    void pacingKeepsDeadlines();
    void softwareRenderersAreKnown();
    void hiddenWindowDrawsNothing_data();
    void hiddenWindowDrawsNothing();
    void refusedShaderSaysWhy();
};

void TestVectorWindow::sceneIsDrawn()
{
    SceneWindow window;
    window.resize(900, 560);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
    QTRY_VERIFY(window.paints > 0);
    const QImage img = window.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(img.size(), QSize(900, 560) * window.devicePixelRatio());
    if (qEnvironmentVariableIsSet("KORVU_GPU_SHOT"))
        img.save(qEnvironmentVariable("KORVU_GPU_SHOT"));

    // Surface as requested: core profile with depth and stencil.
    const QSurfaceFormat format = window.context()->format();
    QCOMPARE(format.profile(), QSurfaceFormat::CoreProfile);
    QVERIFY(format.depthBufferSize() >= 24);
    QVERIFY(format.stencilBufferSize() >= 8);
    // GL state handed back as the raw GL left it.
    QCOMPARE(window.viewportAfterPaint[0], 1);
    QCOMPARE(window.viewportAfterPaint[3], 4);
    QVERIFY(!window.blendAfterPaint);

    // Grid lines at the time axis's major ticks, below the tooltip and text block.
    const QRectF plot = window.plot;
    const int probeY = int(plot.bottom()) - 5;
    const QList<double> majors = window.timeAxis.ticks(TickSet::Major);
    QCOMPARE(majors.size(), 7);
    for (const double v : majors) {
        const int x = qRound(window.timeAxis.valueToPixel(v));
        if (x <= plot.left() + 1 || x >= plot.right())
            continue; // under the value axis line
        QVERIFY2(gridNear(img, x, probeY, true), qPrintable(QStringLiteral("time grid at %1").arg(x)));
    }
    QVERIFY(!gridNear(img, qRound(window.timeAxis.valueToPixel(majors[1]) + 20), probeY, true));
    // The value axis's uniform major ticks also carry grid lines.
    for (int i = 0; i <= 4; ++i) {
        const double v = -50 + i * 50;
        const int y = qRound(window.valueAxis.valueToPixel(v));
        if (y <= plot.top() || y >= plot.bottom())
            continue;
        QVERIFY2(gridNear(img, int(plot.right()) - 5, y, false),
                 qPrintable(QStringLiteral("value grid at %1").arg(y)));
    }

    // Ink in every label box.
    VectorPainter measure;
    measure.setFont(window.font);
    const auto checkLabels = [&](const QNanoAxis &axis, const QList<double> &values,
                                 VectorPainter::Align align) {
        measure.setTextAlign(align);
        for (const double v : values) {
            const double p = axis.valueToPixel(v);
            const QPointF at = axis.labelAnchor(p);
            const QRect box = measure.textBoundingBox(axis.labelText(v), at.x(), at.y()).toAlignedRect();
            QVERIFY2(inkIn(img, box, 0) >= 10, qPrintable(axis.labelText(v)));
        }
    };
    checkLabels(window.timeAxis, majors, VectorPainter::Align::Center);
    checkLabels(window.valueAxis, {-50, 0, 50, 100, 150}, VectorPainter::Align::Right);

    // Scroll bar: handle at 30..90 of 0..600 with its centre label; text block lines; tooltip box.
    const QRect handle = window.scrollBar.handleRect().toAlignedRect();
    QCOMPARE(handle.width(), qRound(plot.width() * 0.1));
    QVERIFY(inkIn(img, handle.adjusted(2, 2, -2, -2), 120) >= 10);
    const QList<int> baselines = window.text.lineBaselines();
    const int textRight = window.text.x + window.text.width;
    for (const int b : baselines)
        QVERIFY(inkIn(img, QRect(textRight - 60, b - 12, 60, 12), 60) >= 10);
    VectorPainter tipMeasure;
    const QSize tip = window.tooltip.sizeHint(&tipMeasure);
    const QColor tipBackground =
        img.pixelColor(int(plot.left()) + 40 + 3, int(plot.top()) + 30 + tip.height() - 3);
    QVERIFY(qAbs(tipBackground.red() - 16) <= 2);
}

// Repainting continuously, or asked for a frame every 2 ms (points arriving faster than the screen).
void TestVectorWindow::idleWindowKeepsToRefreshRate_data()
{
    QTest::addColumn<bool>("continuous");
    QTest::newRow("continuous") << true;
    QTest::newRow("requested") << false;
}

void TestVectorWindow::idleWindowKeepsToRefreshRate()
{
    QFETCH(bool, continuous);
    SceneWindow window;
    window.resize(400, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
    QTRY_VERIFY(window.paints > 0);
    QTimer requests;
    QObject::connect(&requests, &QTimer::timeout, &window, [&window] { window.requestFrame(); });
    if (continuous)
        window.setContinuousUpdates(true);
    else
        requests.start(2);
    QTest::qWait(200);
    const qint64 start = window.framesSwapped();
    QElapsedTimer timer;
    timer.start();
    QTest::qWait(1000);
    const double seconds = timer.nsecsElapsed() / 1e9;
    const qint64 frames = window.framesSwapped() - start;
    const double limit = window.frameRateLimit();
    QVERIFY2(frames <= limit * seconds * 1.05 + 1,
             qPrintable(QStringLiteral("%1 frames in %2 s at %3 Hz").arg(frames).arg(seconds).arg(limit)));
    QVERIFY(frames > 0);
    requests.stop();
    window.setContinuousUpdates(false);
    // A frame asked for before the stop may still come on a busy machine: the window has stopped once
    // its count holds still for 300 ms, which a window that keeps drawing never does.
    qint64 stopped = -1;
    const QDeadlineTimer settle(20000);
    while (window.framesSwapped() != stopped && !settle.hasExpired()) {
        stopped = window.framesSwapped();
        QTest::qWait(300);
    }
    QCOMPARE(window.framesSwapped(), stopped);
}

// Frames scheduled by nextFrameStart, each drawn and swapped in drawMs: quick frames start one
// period apart (not a period after the swap, which runs faster than the screen), slow ones at once.
void TestVectorWindow::pacingKeepsDeadlines_data()
{
    QTest::addColumn<QList<double>>("drawMs");
    QTest::addColumn<double>("expectedGapMs");
    QTest::newRow("quick") << QList<double>{2, 2, 2, 2, 2, 2} << 1000.0 / 60;
    QTest::newRow("uneven") << QList<double>{1, 9, 3, 15, 0.5, 7} << 1000.0 / 60;
    QTest::newRow("slower than the screen") << QList<double>{25, 25, 25, 25} << 25.0;
}

void TestVectorWindow::pacingKeepsDeadlines()
{
    QFETCH(QList<double>, drawMs);
    QFETCH(double, expectedGapMs);
    const qint64 period = qint64(1e9 / 60);
    qint64 start = 0;
    for (double draw : std::as_const(drawMs)) {
        const qint64 swapped = start + qint64(draw * 1e6);
        const qint64 next = VectorWindow::nextFrameStart(start, swapped, period);
        QVERIFY2(
            qAbs((next - start) / 1e6 - expectedGapMs) < 0.01,
            qPrintable(QStringLiteral("gap %1 ms after a %2 ms frame").arg((next - start) / 1e6).arg(draw)));
        start = next;
    }
}

void TestVectorWindow::softwareRenderersAreKnown()
{
    QVERIFY(VectorWindow::isSoftwareRenderer("llvmpipe (LLVM 15.0.6, 256 bits)"));
    QVERIFY(VectorWindow::isSoftwareRenderer("Microsoft Basic Render Driver"));
    QVERIFY(!VectorWindow::isSoftwareRenderer("Mesa Intel(R) UHD Graphics 620 (KBL GT2)"));
    const int samples = VectorWindow::sampleCount();
    QVERIFY(samples >= 0 && samples <= 16);
    QCOMPARE(VectorWindow::surfaceFormat().samples(), samples);
    // The worker's probe found the renderer a context on this thread finds.
    if (qEnvironmentVariableIsSet("KORVU_GL_SAMPLES") ||
        QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    QVERIFY(context.create() && context.makeCurrent(&surface));
    const QByteArray renderer(reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER)));
    context.doneCurrent();
    QCOMPARE(samples, VectorWindow::isSoftwareRenderer(renderer) ? 0 : 4);
}

// A repainting window, embedded in an MDI sub-window or on its own, is hidden in some way while it
// keeps asking for frames: it swaps none, and draws again once it shows.
void TestVectorWindow::hiddenWindowDrawsNothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("sub-window covered by another") << QStringLiteral("covered sub-window");
    QTest::newRow("sub-window minimised") << QStringLiteral("minimised sub-window");
    QTest::newRow("window covered by another window") << QStringLiteral("covered window");
    QTest::newRow("window minimised") << QStringLiteral("minimised window");
}

void TestVectorWindow::hiddenWindowDrawsNothing()
{
    QFETCH(QString, how);
    auto *window = new SceneWindow;
    QMdiArea area;
    QMdiSubWindow *sub = nullptr;
    QMdiSubWindow *other = nullptr;
    std::unique_ptr<SceneWindow> own;
    if (how.endsWith(QLatin1String("sub-window"))) {
        area.resize(700, 500);
        sub = area.addSubWindow(QWidget::createWindowContainer(window));
        sub->setGeometry(0, 0, 300, 240);
        other = area.addSubWindow(new QLabel(QStringLiteral("cover")));
        other->setGeometry(0, 0, 400, 320);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area, 30000));
        area.setActiveSubWindow(sub);
    } else {
        own.reset(window);
        window->setGeometry(100, 100, 300, 240);
        window->show();
    }
    QVERIFY(QTest::qWaitForWindowExposed(window, 30000));
    window->setContinuousUpdates(true);
    QTRY_VERIFY(window->framesSwapped() > 3);
    QVERIFY(window->isShownOnScreen());

    QWidget cover;
    if (how == QLatin1String("covered sub-window")) {
        area.setActiveSubWindow(other);
    } else if (how == QLatin1String("minimised sub-window")) {
        sub->showMinimized();
    } else if (how == QLatin1String("covered window")) {
        cover.setGeometry(window->geometry().adjusted(-30, -30, 30, 30));
        cover.show();
        QVERIFY(QTest::qWaitForWindowExposed(&cover, 30000));
    } else {
        window->showMinimized();
    }
    QTRY_VERIFY(!window->isShownOnScreen());
    QTest::qWait(100); // a frame already on its way
    const qint64 hidden = window->framesSwapped();
    for (int i = 0; i < 10; ++i) {
        window->update(); // new data arriving
        QTest::qWait(30);
    }
    QCOMPARE(window->framesSwapped(), hidden);

    if (how == QLatin1String("covered sub-window"))
        area.setActiveSubWindow(sub);
    else if (how == QLatin1String("minimised sub-window"))
        sub->showNormal();
    else if (how == QLatin1String("covered window"))
        cover.hide();
    else
        window->showNormal();
    QTRY_VERIFY(window->framesSwapped() > hidden + 3);
}

// A shader that does not build leaves the window saying why in its container; nothing is drawn,
// whatever asks for frames afterwards.
void TestVectorWindow::refusedShaderSaysWhy()
{
    QWidget host;
    auto *layout = new QVBoxLayout(&host);
    auto *window = new RefusedShaderWindow;
    QWidget *container = QWidget::createWindowContainer(window, &host);
    layout->addWidget(container);
    host.resize(500, 300);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host, 30000));
    QTRY_VERIFY(window->glFailed());
    QCOMPARE(int(window->glCheck().problem()), int(GlCheck::Problem::ShaderFailed));
    QCOMPARE(
        window->glUnavailableText(),
        window->viewName() +
            QStringLiteral(" is not available: the graphics driver could not compile its OpenGL shaders."));
    QLabel *label = nullptr;
    QTRY_VERIFY((label = container->findChild<QLabel *>(QStringLiteral("glFailure"))) && label->isVisible());
    QCOMPARE(label->text(), window->glUnavailableText());
    window->setContinuousUpdates(true);
    window->requestFrame();
    host.resize(600, 340);
    QTest::qWait(200);
    QCOMPARE(label->geometry(), container->rect());
    QCOMPARE(window->paints, 0);
    QCOMPARE(window->framesSwapped(), 0);
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestVectorWindow t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_vectorwindow.moc"
