// Every kind of GL window opened where OpenGL cannot start (the offscreen platform without GLX here;
// an X display without GL, or with too old a GL, in the runs that CMake adds): the process lives, the
// window draws nothing and its place says why. Where the run's OpenGL is new enough, the window draws.
#include "base/appsettings.h"
#include "base/colorcontrast.h"
#include "gpu/glcheck.h"
#include "gpu/glreplayplot.h"
#include "gpu/gpuplotdock.h"
#include "gpu/linestripwindow.h"
#include "gpu/map3dwindow.h"
#include "gpu/nanobargraphwindow.h"
#include "gpu/qnanogaugegrid.h"
#include "gpu/qnanogaugewindow.h"
#include "gpu/qnanomultigaugewindow.h"
#include "gpu/unifiedlineplot.h"
#include "gpu/vectorwindow.h"
#include "replay/csvanalysiswindow.h"

#include <QDockWidget>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>
#include <memory>

namespace {

CJob gaugeJob()
{
    CJob job("BMS46DS1", "STATUS_SINUS");
    for (int i = 0; i < 3; ++i) {
        CJobResult r;
        r.name = QStringLiteral("STAT_G%1_WERT").arg(i).toUtf8();
        r.format = FormatReal;
        r.unit = "rpm";
        r.realValue = 100 + 10 * i;
        job.results << r;
    }
    return job;
}

// What the run expects of a window: no context (the default), or the OpenGL version the run's
// driver offers (KORVU_TEST_GL_OFFERS, as "1.1"), against what the window needs: 3.3 for vector
// windows with shaders of their own, 2.0 for the painter alone, 2.1 for the 3D surface's library.
GlCheck::Problem expectedProblem(double needed)
{
    // An empty variable means the run expects no context at all; otherwise the offered version is
    // compared with the need. For example, "1.1" against 2.0 gives OldVersion, and "3.3" against
    // 3.3 gives None, since an equal version is not less.
    const QByteArray offers = qgetenv("KORVU_TEST_GL_OFFERS");
    if (offers.isEmpty())
        return GlCheck::Problem::NoContext;
    return offers.toDouble() < needed ? GlCheck::Problem::OldVersion : GlCheck::Problem::None;
}

// Pixels of the widget's place on the screen in the colour of something drawn on it (the grey of
// a window, its grid lines and labels has none).
int colouredPixels(const QWidget *w)
{
    // Grabs the screen under the widget from its global origin, then counts pixels whose HSV
    // saturation (0 to 255) is above 96. verifySurface compares this count with a fortieth of the
    // widget's area.
    const QPoint origin = w->mapToGlobal(QPoint(0, 0));
    const QImage shot = w->screen()->grabWindow(0, origin.x(), origin.y(), w->width(), w->height()).toImage();
    int count = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x)
            count += shot.pixelColor(x, y).hsvSaturation() > 96;
    }
    return count;
}

// Picks the OpenGL version a window needs: these three kinds ask for 3.3, every other vector
// window for 2.0.
bool hasOwnShaders(const VectorWindow *w)
{
    return qobject_cast<const QNanoMultiGaugeWindow *>(w) || qobject_cast<const LineStripWindow *>(w) ||
           qobject_cast<const UnifiedLinePlot *>(w);
}

// Searches every QWindow the application knows, so windows embedded through createWindowContainer
// are found as well as top-level ones. The test uses the result both to count windows and to
// confirm that none outlive a row.
QList<VectorWindow *> vectorWindows()
{
    QList<VectorWindow *> out;
    for (QWindow *w : QGuiApplication::allWindows()) {
        if (auto *v = qobject_cast<VectorWindow *>(w))
            out << v;
    }
    return out;
}

// The message label that stands in for the window.
QLabel *messageFor(const QWidget *top, const VectorWindow *w)
{
    // A match needs the failure object name and also this window's own unavailable text. When two
    // vector windows share a top widget, each window therefore finds its own label. Returns null
    // when no label stands in.
    for (QLabel *label : top->findChildren<QLabel *>(QStringLiteral("glFailure"))) {
        if (label->text() == w->glUnavailableText())
            return label;
    }
    return nullptr;
}

} // namespace

class TestGlUnavailable : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

public:
    // The offscreen platform takes GLX from an X display when one is at hand.
    static void initMain() { qputenv("QT_QPA_OFFSCREEN_NO_GLX", "1"); }

private:
    // The 3D surface where the run's OpenGL is new enough: its graph draws a surface of samples on the
    // screen. Elsewhere its place says why, readably, and holds no graph.
    void verifySurface(Map3DWindow *map)
    {
        // The 3D surface needs 2.1, so an offered "2.0" expects OldVersion and "2.1" expects None.
        const GlCheck::Problem expected = expectedProblem(2.1);
        QCOMPARE(int(map->glCheck().problem()), int(expected));
        auto *label = map->findChild<QLabel *>(QStringLiteral("surfaceError"));
        if (expected == GlCheck::Problem::None) {
            QVERIFY(map->graph());
            QVERIFY(!label);
            // A sample in every cell: a closed surface over the whole floor.
            const int size = map->grid().resolution();
            for (int row = 0; row < size; ++row) {
                for (int column = 0; column < size; ++column)
                    map->handleSampleMainThread(1000 + 100 * column, 20 + row,
                                                std::sin(column * 0.2) * std::cos(row * 0.2));
            }
            map->refreshSurface();
            const QWidget *place = map->findChild<QWidget *>(QStringLiteral("surfaceContainer"));
            QVERIFY(place && place->isVisible());
            // At least 2.5 % of the place must be coloured; a 600 by 400 place needs more than
            // 6000 pixels. The check retries for up to 20 s while the graph renders.
            QTRY_VERIFY_WITH_TIMEOUT(colouredPixels(place) > place->width() * place->height() / 40, 20000);
            return;
        }
        QVERIFY(!map->graph());
        QVERIFY(label);
        const QString offers = qEnvironmentVariable("KORVU_TEST_GL_OFFERS");
        QCOMPARE(label->text(),
                 expected == GlCheck::Problem::OldVersion
                     ? QStringLiteral("The 3D view is not available: this display offers OpenGL %1, and it "
                                      "needs OpenGL 2.1 or later.")
                           .arg(offers)
                     : QStringLiteral("The 3D view is not available: OpenGL could not be started on this "
                                      "display."));
        QTRY_VERIFY(label->isVisible());
        // The graph's whole place under the controls.
        QCOMPARE(label->geometry().right(), map->width() - 5);
        QCOMPARE(label->geometry().bottom(), map->height() - 5);
        QCOMPARE(label->x(), 4);
        QVERIFY(label->height() > map->height() / 2);
        const QImage shot = label->grab().toImage();
        // Pixel (1, 1) of the grab is the label's background, and its contrast with the text
        // colour must reach the readable-text ratio.
        QVERIFY(ColorContrast::ratio(shot.pixelColor(1, 1), label->palette().color(QPalette::WindowText)) >=
                ColorContrast::kText);
    }

private slots:
    void initTestCase()
    {
        // Settings written during the run go to a file in the temporary directory.
        QVERIFY(m_dir.isValid());
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
        // A run for an old OpenGL needs a driver that takes the version it is told (Mesa's).
        const QByteArray offers = qgetenv("KORVU_TEST_GL_OFFERS");
        if (!offers.isEmpty()) {
            // Makes a context in the same format the vector windows ask for and compares its
            // "major.minor" version with the requested one. If a driver is asked for "1.1" but
            // reports 2.1, the mismatch makes QSKIP skip every test in the case.
            QOffscreenSurface surface;
            surface.setFormat(VectorWindow::surfaceFormat());
            surface.create();
            QOpenGLContext context;
            context.setFormat(VectorWindow::surfaceFormat());
            QVERIFY(context.create() && context.makeCurrent(&surface));
            const QSurfaceFormat format = context.format();
            if (QByteArray::number(format.majorVersion()) + '.' + QByteArray::number(format.minorVersion()) !=
                offers)
                QSKIP("The driver does not offer the OpenGL version this run asks for.");
        }
    }

    // The windows column is how many vector windows the row must end up with. It is 2 for the
    // docks (strips and unified plot) and 0 for the surface, whose check runs through
    // verifySurface.
    void windowSaysWhy_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("windows");
        QTest::newRow("gauge grid") << "grid" << 1;
        QTest::newRow("single gauge") << "gauge" << 1;
        QTest::newRow("bar graph in a sub-window") << "bars" << 1;
        QTest::newRow("line strips") << "strips" << 1;
        QTest::newRow("unified plot") << "unified" << 1;
        QTest::newRow("multiplot docks") << "docks" << 2;
        QTest::newRow("replay plots") << "replay" << 2;
        QTest::newRow("log viewer") << "logviewer" << 2;
        QTest::newRow("3D surface in a sub-window") << "surface" << 0;
    }

    void windowSaysWhy()
    {
        QFETCH(QString, kind);
        QFETCH(int, windows);
        // Each row starts with no vector windows; the end of the previous row waits for this.
        QVERIFY(vectorWindows().isEmpty());
        std::unique_ptr<QWidget> top;
        if (kind == QLatin1String("grid")) {
            auto *grid = new QNanoGaugeGrid;
            const CJob job = gaugeJob();
            grid->onNewJobMainThread(job);
            grid->handleJobResultMainThread(job);
            top.reset(grid);
        } else if (kind == QLatin1String("bars")) {
            auto *area = new QMdiArea;
            auto *bars = new NanoBarGraphWindow;
            // The bar window sits in a window container inside an MDI sub-window, and both are
            // handed to remakeOnGlLoss.
            QMdiSubWindow *sub = area->addSubWindow(QWidget::createWindowContainer(bars));
            NanoBarGraphWindow::remakeOnGlLoss(sub, bars);
            sub->resize(600, 400);
            sub->show();
            top.reset(area);
        } else if (kind == QLatin1String("surface")) {
            auto *area = new QMdiArea;
            auto *map = new Map3DWindow;
            QMdiSubWindow *sub = area->addSubWindow(map);
            sub->resize(640, 460);
            sub->show();
            top.reset(area);
        } else if (kind == QLatin1String("docks")) {
            auto *frame = new QMainWindow;
            auto *strips = new LineStripWindow;
            auto *unified = new UnifiedLinePlot;
            const CJob job = gaugeJob();
            strips->setJob(job);
            unified->setJob(job);
            frame->addDockWidget(Qt::TopDockWidgetArea,
                                 createLineStripDock(frame, strips, QWidget::createWindowContainer(strips),
                                                     &strips->job(), "LineStrip", "LineStrip", "base"));
            frame->addDockWidget(Qt::BottomDockWidgetArea,
                                 createUnifiedPlotDock(frame, unified,
                                                       QWidget::createWindowContainer(unified),
                                                       &unified->job(), "Unified", "Unified", "base"));
            top.reset(frame);
        } else if (kind == QLatin1String("logviewer")) {
            // The source plot lives in its own block, so it is destroyed before the viewer is
            // made. Otherwise it would add one to the vector-window count checked below. It
            // receives 20 results 100 ms apart from its start time, and then writes them to the
            // CSV.
            const QString path = m_dir.filePath(QStringLiteral("drive.csv"));
            {
                UnifiedLinePlot source;
                source.setStartTime(1700000000000);
                CJob job = gaugeJob();
                source.onNewJobMainThread(job);
                for (int i = 0; i < 20; ++i) {
                    job.lastExecMs = 1700000000000 + 100 * i;
                    source.handleJobResultMainThread(job);
                }
                QVERIFY(exportPlotData(&source, path, nullptr));
            }
            auto *viewer = new CsvAnalysisWindow(nullptr, nullptr, GpuReplayPlotFactory::instance());
            viewer->loadCsv(path);
            top.reset(viewer);
        } else {
            // Every other kind goes into a plain widget with a vertical layout.
            top = std::make_unique<QWidget>();
            auto *layout = new QVBoxLayout(top.get());
            if (kind == QLatin1String("replay")) {
                // Both replay plot kinds are fed the same job, once as a new job and once as a
                // batch.
                for (const auto plotKind : {ReplayPlot::Kind::LineStrip, ReplayPlot::Kind::Unified}) {
                    auto *plot = new GlReplayPlot(plotKind, top.get());
                    plot->onNewJob(gaugeJob());
                    plot->handleJobResultsBatch({gaugeJob()});
                    layout->addWidget(plot);
                }
            } else {
                // The remaining single-window kinds: gauge, strips, and, for anything else, the
                // unified plot.
                VectorWindow *w = nullptr;
                if (kind == QLatin1String("gauge"))
                    w = new QNanoGaugeWindow;
                else if (kind == QLatin1String("strips"))
                    w = new LineStripWindow;
                else
                    w = new UnifiedLinePlot;
                layout->addWidget(QWidget::createWindowContainer(w, top.get()));
            }
        }
        top->resize(700, 500);
        top->show();
        QVERIFY(QTest::qWaitForWindowExposed(top.get(), 30000));
        // Windows may be made after the first exposure, so the count is retried for up to 20 s.
        QTRY_COMPARE_WITH_TIMEOUT(vectorWindows().size(), windows, 20000);

        for (VectorWindow *w : vectorWindows()) {
            const GlCheck::Problem expected = expectedProblem(hasOwnShaders(w) ? 3.3 : 2.0);
            const QString name = QString::fromLatin1(w->metaObject()->className());
            if (expected == GlCheck::Problem::None) {
                QTRY_VERIFY2_WITH_TIMEOUT(w->framesSwapped() > 0, qPrintable(name), 20000);
                QVERIFY2(!w->glFailed(), qPrintable(name));
                QVERIFY2(!messageFor(top.get(), w), qPrintable(name));
                continue;
            }
            // Otherwise the failure must show up within 20 s and carry the expected problem.
            QTRY_VERIFY2_WITH_TIMEOUT(w->glFailed(), qPrintable(name), 20000);
            QCOMPARE(int(w->glCheck().problem()), int(expected));
            // Every unavailable text starts with the view's name and " is not available: ".
            QVERIFY2(w->glUnavailableText().startsWith(w->viewName() + QLatin1String(" is not available: ")),
                     qPrintable(w->glUnavailableText()));
            QTRY_VERIFY2_WITH_TIMEOUT(messageFor(top.get(), w) && messageFor(top.get(), w)->isVisible(),
                                      qPrintable(name), 20000);
            QLabel *label = messageFor(top.get(), w);
            // The GL window is hidden while its label covers the whole parent.
            QTRY_VERIFY(!w->isVisible());
            QCOMPARE(label->geometry(), label->parentWidget()->rect());
            // Readable whatever the host's style sheet says (the gauge grid's is black).
            const QImage shot = label->grab().toImage();
            QVERIFY(
                ColorContrast::ratio(shot.pixelColor(1, 1), label->palette().color(QPalette::WindowText)) >=
                ColorContrast::kText);
            // A window that failed the check never presented a frame.
            QCOMPARE(w->framesSwapped(), 0);
        }

        // The surface row has no vector windows, so its surface is checked here, both before and
        // after the resize below.
        if (Map3DWindow *map = top->findChild<Map3DWindow *>()) {
            verifySurface(map);
            // A failed comparison inside verifySurface only returns from the helper, so the slot
            // checks for failure here and stops.
            if (QTest::currentTestFailed())
                return;
        }

        // Optional screenshot, named after the row's kind.
        if (qEnvironmentVariableIsSet("KORVU_GPU_SHOT"))
            top->grab().save(qEnvironmentVariable("KORVU_GPU_SHOT") +
                             QStringLiteral("-nogl-%1.png").arg(kind));

        // Later frames, sizes and showings reach no GL either.
        top->resize(820, 560);
        // Hiding and showing again, after a new size, exercises the paths through which a window
        // would be shown and drawn afresh.
        top->hide();
        top->show();
        QVERIFY(QTest::qWaitForWindowExposed(top.get(), 30000));
        for (VectorWindow *w : vectorWindows()) {
            // Asks every window for more frames, one at once and others continuously, which none
            // of the failed windows may draw.
            w->requestFrame();
            w->setContinuousUpdates(true);
        }
        // Gives the requested frames 200 ms in which they could arrive.
        QTest::qWait(200);
        for (VectorWindow *w : vectorWindows()) {
            if (QLabel *label = messageFor(top.get(), w)) {
                // The label has to follow the parent's new size.
                QTRY_COMPARE(label->geometry(), label->parentWidget()->rect());
                QVERIFY(label->isVisible());
                QCOMPARE(w->framesSwapped(), 0);
            }
        }
        if (Map3DWindow *map = top->findChild<Map3DWindow *>()) {
            verifySurface(map);
            if (QTest::currentTestFailed())
                return;
        }
        // Destroying the top widget must take every vector window with it, which the next row's
        // first check depends on.
        top.reset();
        QTRY_VERIFY(vectorWindows().isEmpty());
    }
};

// The QTEST_MAIN macro builds the application, calling initMain first, and then runs the slots.
QTEST_MAIN(TestGlUnavailable)
#include "tst_glunavailable.moc"
