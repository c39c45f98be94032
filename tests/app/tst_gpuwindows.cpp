// The GL windows the main window opens: the gauge grid of a plot window's Gauges button, the
// Bar Graph action's bar window and the Multiplot docks, each in an MDI sub-window inside the
// viewport.
#include "app/mainwindow.h"
#include "app/mdiarea.h"
#include "base/appsettings.h"
#include "gpu/linestripwindow.h"
#include "gpu/nanobargraphwindow.h"
#include "gpu/qnanogaugegrid.h"
#include "gpu/unifiedlineplot.h"
#include "gpu/vectorwindow.h"
#include "jobs/jobringbuffer.h"
#include "plots/plotwindowhost.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QDockWidget>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMdiSubWindow>
#include <QPointer>
#include <QStyleOptionTitleBar>
#include <QTemporaryDir>
#include <QTest>

class TestGpuWindows : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Makes the temporary folder the working directory, so anything written to a relative path
        // lands there.
        QVERIFY(QDir::setCurrent(m_dir.path()));
        // Keeps the settings in the temporary folder, away from the user's own korvu.ini.
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
        // Any free port: a Korvu running beside the test keeps its own.
        AppSettings::instance().setValue("services", "websocket/port", 0);
    }

    // Closing the active sub-window activates the one used before it, not the first one.
    void closingActivatesThePreviousWindow()
    {
        MainWindow w({"korvu"});
        w.resize(1200, 800);
        w.show();
        // Waits up to 30 s because the GL windows inside the sub-windows need an exposed window to
        // show.
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        // open and provides are called through MainWindow's PlotWindowHost interface.
        PlotWindowHost &host = w;
        w.findChild<QAction *>(QStringLiteral("actionJob_Tool"))->trigger();
        // Each trigger or open makes its new sub-window the active one. That is how the three
        // pointers below are taken.
        QMdiSubWindow *tool = w.mdiArea()->activeSubWindow();
        host.open(PlotWindowHost::Action::MultiCurve, CJob("DME", "STATUS_SINUS"));
        QMdiSubWindow *multi = w.mdiArea()->activeSubWindow();
        w.findChild<QAction *>(QStringLiteral("actionScripts"))->trigger();
        QMdiSubWindow *console = w.mdiArea()->activeSubWindow();
        QVERIFY(tool && multi && console && tool != multi && multi != console);
        // The waits let each activation register, so the history order is multi, tool, console.
        // Closing console must then go back to tool, not to multi.
        QTest::qWait(200);
        w.mdiArea()->setActiveSubWindow(tool);
        QTest::qWait(50);
        w.mdiArea()->setActiveSubWindow(console);
        QTest::qWait(50);
        console->close();
        QTRY_COMPARE(w.mdiArea()->activeSubWindow(), tool);
        // Checked again after 100 ms, so activation that moves on later to another window also
        // fails.
        QTest::qWait(100);
        QCOMPARE(w.mdiArea()->activeSubWindow(), tool);
        tool->close();
        QTRY_COMPARE(w.mdiArea()->activeSubWindow(), multi);
        multi->close();
        // With no history left, the first window in subWindowList becomes active. That may be a
        // window MainWindow opened itself.
        QTRY_COMPARE(w.mdiArea()->activeSubWindow(), w.mdiArea()->subWindowList().first());
    }

    // An inactive Multiplot window closes with one click on its close button, as a user gives it
    // (pointer over the button, press, release a moment later); Ctrl+W in either GL dock closes it.
    void multiplotClosesAtOnce_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("close button") << "click";
        QTest::newRow("Ctrl+W in the line strips") << "strips";
        QTest::newRow("Ctrl+W in the unified plot") << "unified";
    }
    void multiplotClosesAtOnce()
    {
        QFETCH(QString, how);
        MainWindow w({"korvu"});
        w.resize(1200, 800);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        PlotWindowHost &host = w;
        host.open(PlotWindowHost::Action::MultiCurve, CJob("DME", "STATUS_SINUS"));
        // A QPointer, because closing may delete the sub-window. The final check accepts deletion
        // or hiding.
        QPointer<QMdiSubWindow> multi = w.mdiArea()->activeSubWindow();
        QVERIFY(multi);
        QTest::qWait(300);
        if (how == QLatin1String("click")) {
            // Activating the job tool makes the Multiplot inactive. The click below must then
            // close it, not just activate it.
            w.findChild<QAction *>(QStringLiteral("actionJob_Tool"))->trigger();
            QTest::qWait(200);
            QVERIFY(w.mdiArea()->activeSubWindow() != multi);
            // Builds the title bar option the way the style draws it, with the full width and the
            // style's title bar height, so the close button is found wherever the current style
            // puts it.
            QStyleOptionTitleBar option;
            option.initFrom(multi);
            option.subControls = QStyle::SC_All;
            option.titleBarFlags = multi->windowFlags();
            option.rect = QRect(0, 0, multi->width(),
                                multi->style()->pixelMetric(QStyle::PM_TitleBarHeight, &option, multi));
            const QPoint button =
                multi->style()
                    ->subControlRect(QStyle::CC_TitleBar, &option, QStyle::SC_TitleBarCloseButton, multi)
                    .center();
            // Pointer moved first, then pressed and released 120 ms apart, like a real click
            // rather than one synthetic event.
            QTest::mouseMove(multi, button);
            QTest::qWait(100);
            QTest::mousePress(multi, Qt::LeftButton, {}, button);
            QTest::qWait(120);
            QTest::mouseRelease(multi, Qt::LeftButton, {}, button);
        } else {
            VectorWindow *gl = nullptr;
            // Searches every QWindow for the GL window of the requested kind; the last match wins.
            // The static_cast relies on both kinds being VectorWindows.
            for (QWindow *window : QGuiApplication::allWindows()) {
                if ((how == QLatin1String("strips") && qobject_cast<LineStripWindow *>(window)) ||
                    (how == QLatin1String("unified") && qobject_cast<UnifiedLinePlot *>(window)))
                    gl = static_cast<VectorWindow *>(window);
            }
            QVERIFY(gl);
            // Ctrl+W goes to the GL window itself, not to its sub-window, so the GL window must
            // pass it on.
            QTest::keyClick(gl, Qt::Key_W, Qt::ControlModifier);
        }
        QTRY_VERIFY(multi.isNull() || !multi->isVisible());
    }

    void gaugesAndBars()
    {
        MainWindow w({"korvu"});
        w.resize(1200, 760);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        PlotWindowHost &host = w;
        QVERIFY(host.provides(PlotWindowHost::Action::Gauges));

        // Counts the sub-windows MainWindow already holds, so the later counts are relative to
        // them.
        const int before = int(w.mdiArea()->subWindowList().size());
        host.open(PlotWindowHost::Action::Gauges, CJob("DME", "STATUS"));
        QCOMPARE(w.mdiArea()->subWindowList().size(), before + 1);
        QMdiSubWindow *gaugeSub = w.mdiArea()->subWindowList().last();
        auto *grid = qobject_cast<QNanoGaugeGrid *>(gaugeSub->widget());
        QVERIFY(grid);
        QVERIFY(grid->receiver());
        // Minimised, the grid still says what it is.
        QCOMPARE(gaugeSub->windowTitle(), QStringLiteral("Gauges"));
        // The gauge sub-window is 60 % of the main window, within 1 pixel for rounding: 1200 × 760
        // gives 720 × 456.
        QVERIFY(qAbs(gaugeSub->width() - int(w.width() * 0.6)) <= 1);
        QVERIFY(qAbs(gaugeSub->height() - int(w.height() * 0.6)) <= 1);

        auto *action = w.findChild<QAction *>(QStringLiteral("actionBar_Graph"));
        QVERIFY(action);
        // The Bar Graph action is hidden from menus but still works when triggered.
        QVERIFY(!action->isVisible());
        action->trigger();
        // The vector bar window, then the window of the HTML bar pages.
        QCOMPARE(w.mdiArea()->subWindowList().size(), before + 3);
        QMdiSubWindow *barSub = w.mdiArea()->subWindowList().at(before + 1);
        QVERIFY(w.mdiArea()->viewport()->rect().contains(barSub->geometry()));
        QMdiSubWindow *pagesSub = w.mdiArea()->subWindowList().last();
        QCOMPARE(pagesSub->windowTitle(), QString("Bar Graph"));
        QVERIFY(w.mdiArea()->viewport()->rect().contains(pagesSub->geometry()));

        gaugeSub->close();
        barSub->close();
        pagesSub->close();
        // Retried because closed sub-windows may leave the list only after the event loop runs.
        QTRY_COMPARE(w.mdiArea()->subWindowList().size(), before);
    }

    // A GL window takes the keyboard and the mouse from its sub-window: a click on it activates the
    // sub-window at once, and Ctrl+W closes it as it does for the other windows.
    void glWindowActivatesAndClosesItsSubWindow()
    {
        MainWindow w({"korvu"});
        w.resize(1200, 760);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        PlotWindowHost &host = w;
        const int before = int(w.mdiArea()->subWindowList().size());
        host.open(PlotWindowHost::Action::Gauges, CJob("DME", "STATUS"));
        QMdiSubWindow *gaugeSub = w.mdiArea()->subWindowList().last();
        // A second grid with another job gives a different sub-window to take activation from.
        host.open(PlotWindowHost::Action::Gauges, CJob("DME", "STATUS_2"));
        QMdiSubWindow *otherSub = w.mdiArea()->subWindowList().last();
        QVERIFY(gaugeSub != otherSub);

        VectorWindow *gl = nullptr;
        // Retried until a VectorWindow is exposed whose host widget lies inside gaugeSub. The GL
        // window is a QWindow, so hostWidget is what ties it to its sub-window.
        QTRY_VERIFY([&] {
            for (QWindow *window : QGuiApplication::allWindows()) {
                auto *vector = qobject_cast<VectorWindow *>(window);
                if (vector && vector->hostWidget() && gaugeSub->isAncestorOf(vector->hostWidget()) &&
                    vector->isExposed())
                    gl = vector;
            }
            return gl != nullptr;
        }());

        // otherSub is made active first, so the click must change the activation.
        w.mdiArea()->setActiveSubWindow(otherSub);
        QCOMPARE(w.mdiArea()->activeSubWindow(), otherSub);
        QTest::mousePress(gl, Qt::LeftButton, Qt::NoModifier, QPoint(gl->width() / 2, gl->height() / 2));
        QTest::mouseRelease(gl, Qt::LeftButton, Qt::NoModifier, QPoint(gl->width() / 2, gl->height() / 2));
        // No retry here: the click has to activate gaugeSub at once, not after later events.
        QCOMPARE(w.mdiArea()->activeSubWindow(), gaugeSub);

        QPointer<QMdiSubWindow> closing(gaugeSub);
        QTest::keyClick(gl, Qt::Key_W, Qt::ControlModifier);
        QTRY_VERIFY(closing.isNull() || !closing->isVisible());
        // Only gaugeSub leaves the list; otherSub stays and is the last entry.
        QTRY_COMPARE(w.mdiArea()->subWindowList().size(), before + 1);
        QCOMPARE(w.mdiArea()->subWindowList().last(), otherSub);
        otherSub->close();
    }

    // Multiplot: the live line strips on top, the unified plot below, both drawing the job's
    // results from the ring; closing the sub-window releases their GL objects quietly.
    void multiCurveDocks()
    {
        MainWindow w({"korvu"});
        w.resize(1200, 800);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        PlotWindowHost &host = w;
        QVERIFY(host.provides(PlotWindowHost::Action::MultiCurve));
        CJob job("DME", "STATUS_SINUS");
        host.open(PlotWindowHost::Action::MultiCurve, job);
        QMdiSubWindow *sub = w.mdiArea()->subWindowList().last();
        // The sub-window title differs from the title of the QMainWindow it holds.
        QCOMPARE(sub->windowTitle(), QStringLiteral("LineStrip + Unified"));
        QVERIFY(w.mdiArea()->viewport()->rect().contains(sub->geometry()));
        auto *frame = qobject_cast<QMainWindow *>(sub->widget());
        QVERIFY(frame);
        QCOMPARE(frame->windowTitle(), QStringLiteral("Multi-Curve Plots"));
        QStringList titles;
        for (QDockWidget *dock : frame->findChildren<QDockWidget *>()) {
            titles.append(dock->windowTitle());
            // Docks whose title starts with "LineStrip" belong in the top area; every other dock
            // belongs in the bottom area.
            QCOMPARE(frame->dockWidgetArea(dock), dock->windowTitle().startsWith("LineStrip")
                                                      ? Qt::TopDockWidgetArea
                                                      : Qt::BottomDockWidgetArea);
            QVERIFY(dock->widget()->minimumSize() == QSize(300, 200));
        }
        // Sorted so the comparison does not depend on the order findChildren returns.
        titles.sort();
        QCOMPARE(titles, (QStringList{"LineStrip: STATUS_SINUS", "Unified: STATUS_SINUS"}));
        LineStripWindow *strips = nullptr;
        UnifiedLinePlot *unified = nullptr;
        for (QWindow *window : QGuiApplication::allWindows()) {
            if (auto *s = qobject_cast<LineStripWindow *>(window))
                strips = s;
            if (auto *u = qobject_cast<UnifiedLinePlot *>(window))
                unified = u;
        }
        QVERIFY(strips && unified);
        QVERIFY(strips->receiver() && unified->receiver());

        // Two seconds of a simulated job, published as the job runner does.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // 100 runs 20 ms apart make two seconds of data. Result A follows sin(i · 0.1) and result
        // B counts 0 to 99.
        for (int i = 0; i < 100; ++i) {
            auto run = QSharedPointer<CJob>::create(job);
            run->lastExecMs = now + 20 * i;
            CJobResult a, b;
            a.name = "STAT_A_WERT";
            a.format = FormatReal;
            a.realValue = std::sin(i * 0.1);
            b.name = "STAT_B_WERT";
            b.format = FormatReal;
            b.realValue = i;
            run->results = {a, b};
            JobRingBuffer::instance().push(run, 0);
        }
        // Each line fills only as the ring's runs reach the window, so the count of 100 is
        // awaited.
        QTRY_COMPARE(unified->lines().size(), 2);
        QTRY_COMPARE(unified->lines().value("B").line->pointCount(), 100);
        QTRY_COMPARE(strips->lines().size(), 2);
        QTRY_COMPARE(strips->lines().at(1)->pointCount(), 100);
        // The framebuffer grab forces a render. After it, every line must have uploaded points to
        // the GPU.
        QTest::qWait(200);
        const QImage stripImage = strips->grabFramebuffer();
        const QImage unifiedImage = unified->grabFramebuffer();
        QVERIFY(!stripImage.isNull() && !unifiedImage.isNull());
        for (const auto &info : unified->lines())
            QVERIFY(info.line->uploadedCount() > 0);
        for (const auto &line : strips->lines())
            QVERIFY(line->uploadedCount() > 0);

        // Holding shared pointers keeps the Line objects alive past the windows, so whether they
        // released their GL objects can still be checked after the close.
        QList<QSharedPointer<Line>> lines = unified->plotLines() + strips->plotLines();
        sub->close();
        QTRY_VERIFY(!w.mdiArea()->subWindowList().contains(sub));
        const auto released = [&lines] {
            return std::none_of(lines.cbegin(), lines.cend(),
                                [](const auto &l) { return l->isInitialized(); });
        };
        QTRY_VERIFY(released());
    }
};

QTEST_MAIN(TestGpuWindows)
#include "tst_gpuwindows.moc"
