// New sub-windows on a real (virtual) X display: inside the visible MDI area, cascaded, shrunk to
// a small area; a job's open plot window is brought to the front instead of a second one.
#include "app/mainwindow.h"
#include "app/mdiarea.h"
#include "base/appsettings.h"
#include "jobs/cjob.h"

#include <QApplication>
#include <QLabel>
#include <QMdiSubWindow>
#include <QTemporaryDir>
#include <QTest>

class TestWindowsInView : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    static bool inside(const QMdiSubWindow *sub, const MdiArea *area)
    {
        return area->viewport()->rect().contains(sub->geometry());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QDir::setCurrent(m_dir.path()));
        AppSettings::instance().setFileName(m_dir.filePath("korvu.ini"));
    }

    void placement_data()
    {
        using P = MdiArea::Placement;
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QSize>("wanted");
        QTest::addColumn<QRect>("last");
        QTest::addColumn<P>("how");
        QTest::addColumn<QRect>("expected");
        const QRect area(0, 0, 1000, 600);
        QTest::newRow("first") << area << QSize(800, 400) << QRect() << P::Next << QRect(0, 0, 800, 400);
        QTest::newRow("cascade") << area << QSize(800, 400) << QRect(0, 0, 510, 388) << P::Next
                                 << QRect(24, 24, 800, 400);
        QTest::newRow("right edge: back to the left")
            << area << QSize(800, 400) << QRect(190, 50, 800, 400) << P::Next << QRect(0, 74, 800, 400);
        QTest::newRow("bottom edge: back to the top")
            << area << QSize(800, 400) << QRect(50, 190, 800, 400) << P::Next << QRect(74, 0, 800, 400);
        QTest::newRow("larger than the area") << QRect(0, 0, 600, 300) << QSize(800, 400)
                                              << QRect(0, 0, 510, 388) << P::Next << QRect(0, 0, 600, 300);
        QTest::newRow("centre") << area << QSize(600, 400) << QRect(0, 0, 510, 388) << P::Centre
                                << QRect(200, 100, 600, 400);
        QTest::newRow("centre, odd halves")
            << QRect(0, 0, 1001, 601) << QSize(600, 401) << QRect() << P::Centre << QRect(200, 100, 600, 401);
        QTest::newRow("centre of a smaller area")
            << QRect(0, 0, 500, 300) << QSize(600, 400) << QRect() << P::Centre << QRect(0, 0, 500, 300);
        QTest::newRow("corner, after another")
            << area << QSize(900, 700) << QRect(24, 24, 300, 200) << P::Corner << QRect(0, 0, 900, 600);
        QTest::newRow("corner of an area off the origin")
            << QRect(10, 20, 1000, 600) << QSize(300, 200) << QRect() << P::Corner << QRect(10, 20, 300, 200);
    }
    void placement()
    {
        QFETCH(QRect, area);
        QFETCH(QSize, wanted);
        QFETCH(QRect, last);
        QFETCH(MdiArea::Placement, how);
        QFETCH(QRect, expected);
        QCOMPARE(MdiArea::placement(area, wanted, last, 24, how), expected);
    }

    // Sub-windows given to an area before it is shown are placed, their way, once it is.
    void placedWhenShown_data()
    {
        using P = MdiArea::Placement;
        QTest::addColumn<P>("how");
        QTest::addColumn<QSize>("wanted");
        QTest::newRow("next") << P::Next << QSize(300, 200);
        QTest::newRow("centre") << P::Centre << QSize(300, 200);
        QTest::newRow("corner") << P::Corner << QSize(300, 200);
        QTest::newRow("centre, larger than the area") << P::Centre << QSize(3000, 2000);
    }
    void placedWhenShown()
    {
        QFETCH(MdiArea::Placement, how);
        QFETCH(QSize, wanted);
        MdiArea area;
        area.resize(800, 500);
        // One already there, so the cascade has a window to follow.
        QMdiSubWindow *first = area.addSubWindow(new QLabel(QStringLiteral("first")));
        area.placeSubWindow(first, QSize(200, 100));
        QMdiSubWindow *sub = area.addSubWindow(new QLabel(QStringLiteral("second")));
        area.placeSubWindow(sub, wanted, how);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area, 30000));
        const QRect view = area.viewport()->rect();
        QVERIFY(view.contains(sub->geometry()));
        QCOMPARE(sub->size(), wanted.boundedTo(view.size()));
        if (how == MdiArea::Placement::Centre)
            QVERIFY((sub->geometry().center() - view.center()).manhattanLength() <= 2);
        else if (how == MdiArea::Placement::Corner)
            QCOMPARE(sub->pos(), QPoint(0, 0));
        else
            QVERIFY(sub->pos().x() > first->pos().x() && sub->pos().y() > first->pos().y());
    }

    // Plot windows of 800 x 400 opened one after another, in a roomy and in a small main window.
    void plotWindowsStayInView_data()
    {
        QTest::addColumn<QSize>("mainSize");
        QTest::newRow("roomy") << QSize(1400, 900);
        QTest::newRow("small") << QSize(700, 450);
    }
    void plotWindowsStayInView()
    {
        QFETCH(QSize, mainSize);
        MainWindow w({"korvu", "simulation"});
        w.resize(mainSize);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        MdiArea *area = w.mdiArea();
        for (int i = 0; i < 6; ++i) {
            CJob job("D73N57C0", QByteArray("STATUS_") + QByteArray::number(i));
            QWidget *plot = w.createPlotWindow(job, Qt::WindowFlags(0x37));
            plot->show();
            QApplication::processEvents();
            QMdiSubWindow *sub = w.subWindowList().last();
            QVERIFY2(inside(sub, area), qPrintable(QStringLiteral("window %1 at %2,%3 %4x%5 in %6x%7")
                                                       .arg(i)
                                                       .arg(sub->x())
                                                       .arg(sub->y())
                                                       .arg(sub->width())
                                                       .arg(sub->height())
                                                       .arg(area->viewport()->width())
                                                       .arg(area->viewport()->height())));
            // Where there is room, each one leaves the title bar of the one before in view.
            const QMdiSubWindow *before = w.subWindowList().at(w.subWindowList().size() - 2);
            if (mainSize.width() > 1000)
                QVERIFY(sub->pos() != before->pos());
        }
        // Other tool windows go the same way.
        auto *tool = new QLabel(QStringLiteral("tool"));
        tool->resize(3000, 2000);
        QMdiSubWindow *sub = w.addSubWindow(tool);
        sub->show();
        QVERIFY(inside(sub, area));
    }

    void openPlotWindowComesToTheFront()
    {
        MainWindow w({"korvu", "simulation"});
        w.resize(1200, 800);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        CJob first("D73N57C0", "STATUS_LMM");
        CJob second("MSV70", "STATUS_INT");
        w.createPlotWindow(first, Qt::WindowFlags(0x37))->show();
        w.createPlotWindow(second, Qt::WindowFlags(0x37))->show();
        QMdiSubWindow *firstSub = w.subWindowList().at(1);
        firstSub->showMinimized();
        w.mdiArea()->setActiveSubWindow(w.subWindowList().at(2));
        QVERIFY(w.mdiArea()->activeSubWindow() != firstSub);

        QVERIFY(w.showPlotWindow(CJob("D73N57C0", "STATUS_LMM")));
        QCOMPARE(w.mdiArea()->activeSubWindow(), firstSub);
        QVERIFY(!firstSub->isMinimized());
        QCOMPARE(w.subWindowList().size(), 3);
        // Same job name on another ECU: a different job.
        QVERIFY(!w.showPlotWindow(CJob("MSV70", "STATUS_LMM")));
    }
};

QTEST_MAIN(TestWindowsInView)
#include "tst_windowsinview.moc"
