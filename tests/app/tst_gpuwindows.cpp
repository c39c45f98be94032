// The GL windows the main window opens: the gauge grid of a plot window's Gauges button and the
// Bar Graph action's bar window, each in an MDI sub-window inside the viewport.
#include "app/mainwindow.h"
#include "app/mdiarea.h"
#include "base/appsettings.h"
#include "gpu/nanobargraphwindow.h"
#include "gpu/qnanogaugegrid.h"
#include "plots/plotwindowhost.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMdiSubWindow>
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
        QVERIFY(QDir::setCurrent(m_dir.path()));
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
    }

    void gaugesAndBars()
    {
        MainWindow w({"korvu"});
        w.resize(1200, 760);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        PlotWindowHost &host = w;
        QVERIFY(host.provides(PlotWindowHost::Action::Gauges));

        const int before = int(w.mdiArea()->subWindowList().size());
        host.open(PlotWindowHost::Action::Gauges, CJob("DME", "STATUS"));
        QCOMPARE(w.mdiArea()->subWindowList().size(), before + 1);
        QMdiSubWindow *gaugeSub = w.mdiArea()->subWindowList().last();
        auto *grid = qobject_cast<QNanoGaugeGrid *>(gaugeSub->widget());
        QVERIFY(grid);
        QVERIFY(grid->receiver());
        QVERIFY(gaugeSub->windowTitle().isEmpty());
        QVERIFY(qAbs(gaugeSub->width() - int(w.width() * 0.6)) <= 1);
        QVERIFY(qAbs(gaugeSub->height() - int(w.height() * 0.6)) <= 1);

        auto *action = w.findChild<QAction *>(QStringLiteral("actionBar_Graph"));
        QVERIFY(action);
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
        QTRY_COMPARE(w.mdiArea()->subWindowList().size(), before);
    }
};

QTEST_MAIN(TestGpuWindows)
#include "tst_gpuwindows.moc"
