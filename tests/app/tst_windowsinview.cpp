// New sub-windows on a real (virtual) X display: inside the visible MDI area, cascaded, shrunk to
// a small area; maximised like the one in front when that one is; a job's open plot window is brought
// to the front instead of a second one; closing windows goes back through the ones used before and
// moves no other window than the one that becomes active.
#include "aichat/aichatpanel.h"
#include "app/mainwindow.h"
#include "app/mdiarea.h"
#include "base/appsettings.h"
#include "jobs/cjob.h"
#include "plots/plotwindowhost.h"

#include <QApplication>
#include <QLabel>
#include <QMdiSubWindow>
#include <QTcpServer>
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

    // Opens a window the way a user does: "F2", an action's object name, or what a plot window asks
    // its host for ("host:gauges", "host:datalog", "host:multicurve"). The sub-window it made, now
    // active; null when none came.
    static QMdiSubWindow *open(MainWindow &w, const QString &how)
    {
        QMdiSubWindow *before = w.mdiArea()->activeSubWindow();
        const int count = int(w.subWindowList().size());
        PlotWindowHost &host = w;
        const CJob job("D73N57C0", "STATUS_MESSWERTE");
        if (how == QLatin1String("F2")) {
            // What the key does: the menu entry with that shortcut.
            for (QAction *action : w.findChildren<QAction *>()) {
                if (action->shortcut() == QKeySequence(Qt::Key_F2))
                    action->trigger();
            }
        } else if (how == QLatin1String("host:gauges"))
            host.open(PlotWindowHost::Action::Gauges, job);
        else if (how == QLatin1String("host:datalog"))
            host.open(PlotWindowHost::Action::DataLog, job);
        else if (how == QLatin1String("host:multicurve"))
            host.open(PlotWindowHost::Action::MultiCurve, job);
        else if (QAction *action = w.findChild<QAction *>(how))
            action->trigger();
        else
            return nullptr;
        // The AI chat shows a placeholder first and its panel 50 ms later.
        if (how == QLatin1String("actionAI_Chat") &&
            !QTest::qWaitFor([&w] { return w.findChild<AIChatPanel *>() != nullptr; }, 20000))
            return nullptr;
        QTest::qWaitFor([&] {
            QMdiSubWindow *now = w.mdiArea()->activeSubWindow();
            return now && now != before && w.subWindowList().size() >= count + 1;
        });
        QApplication::processEvents();
        QMdiSubWindow *now = w.mdiArea()->activeSubWindow();
        if (now == before)
            qWarning() << how << "left" << (now ? now->windowTitle() : QStringLiteral("no window"))
                       << "active";
        return now != before ? now : nullptr;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QDir::setCurrent(m_dir.path()));
        AppSettings::instance().setFileName(m_dir.filePath("korvu.ini"));
        // Any free port: a Korvu running beside the test keeps its own.
        AppSettings::instance().setValue("services", "websocket/port", 0);
        // The AI chat asks a local model server that is not there.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        AppSettings::instance().setValue("ai", "ollamaUrl",
                                         QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"); // never the user's keychain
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

    // A window opened while the one in front is maximised opens maximised too, whole, with its own
    // place kept for when it is restored; closing it brings the maximised one back.
    void openedOverMaximised_data()
    {
        QTest::addColumn<QString>("how");
        for (const char *how :
             {"F2", "actionScripts", "actionChart2D", "actionJob_Tool", "actionTranslations", "actionStats",
              "actionCustom_expressions", "actionCustom_jobs", "actionExternal_source", "actionPLX_Config",
              "actionInnovate_Config", "actionJob_History", "actionAI_Chat", "host:gauges", "host:datalog",
              "host:multicurve"})
            QTest::newRow(how) << QString::fromLatin1(how);
    }
    void openedOverMaximised()
    {
        QFETCH(QString, how);
        MainWindow w({"korvu", "simulation"});
        w.resize(1200, 800);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        MdiArea *area = w.mdiArea();
        CJob job("D73N57C0", "STATUS_LMM");
        w.createPlotWindow(job, Qt::WindowFlags(0x37))->show();
        QMdiSubWindow *plot = w.subWindowList().last();
        plot->showMaximized();
        QTRY_COMPARE(area->activeSubWindow(), plot);
        QVERIFY(plot->isMaximized());

        QMdiSubWindow *sub = open(w, how);
        QVERIFY(sub);
        QVERIFY(sub != plot);
        QTRY_VERIFY(sub->isMaximized());
        QCOMPARE(sub->geometry(), area->viewport()->rect());
        // Restored, it stands where it was placed: whole, inside the area.
        sub->showNormal();
        QVERIFY(!sub->isMaximized());
        QVERIFY2(inside(sub, area), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                   .arg(sub->x())
                                                   .arg(sub->y())
                                                   .arg(sub->width())
                                                   .arg(sub->height())));
        QVERIFY(sub->size() != area->viewport()->size());
        sub->showMaximized();
        sub->close();
        QTRY_COMPARE(area->activeSubWindow(), plot);
        QTRY_VERIFY(plot->isMaximized());
        QCOMPARE(plot->geometry(), area->viewport()->rect());
    }

    // Windows closed one after another: each close activates the window used last of those left,
    // the passing activations Qt makes on a close not counted as a use.
    void closingGoesBackThroughHistory_data()
    {
        QTest::addColumn<QStringList>("opened");
        QTest::addColumn<bool>("maximised");
        const QStringList chat{"actionTranslations", "actionAI_Chat", "actionScripts"};
        const QStringList four{"actionTranslations", "actionStats", "actionChart2D", "actionJob_Tool"};
        QTest::newRow("Scripts, then AI Chat, over a Translation Manager") << chat << false;
        QTest::newRow("the same, maximised") << chat << true;
        QTest::newRow("three in a row") << four << false;
        QTest::newRow("three in a row, maximised") << four << true;
    }
    void closingGoesBackThroughHistory()
    {
        QFETCH(QStringList, opened);
        QFETCH(bool, maximised);
        MainWindow w({"korvu", "simulation"});
        w.resize(1200, 800);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        MdiArea *area = w.mdiArea();
        QList<QPointer<QMdiSubWindow>> windows;
        for (const QString &how : std::as_const(opened)) {
            QMdiSubWindow *sub = open(w, how);
            QVERIFY2(sub, qPrintable(how));
            windows << sub;
            if (maximised && windows.size() == 1)
                sub->showMaximized();
        }
        QTest::qWait(100);
        for (int i = int(windows.size()) - 1; i > 0; --i) {
            QCOMPARE(area->activeSubWindow(), windows[i].data());
            windows[i]->close();
            QTRY_COMPARE(area->activeSubWindow(), windows[i - 1].data());
            // Also once everything has settled.
            QTest::qWait(100);
            QCOMPARE(area->activeSubWindow(), windows[i - 1].data());
            if (maximised)
                QVERIFY(windows[i - 1]->isMaximized());
        }
    }

    // Closing a window moves no other window than the one that becomes active: the others keep
    // their stacking order, places and states; the new active one comes to the top.
    void closingMovesOnlyTheNextWindow_data()
    {
        // Steps in turn: a way open() knows, "plot" (a plot window), or "click:<n>" (activates the
        // nth window, ECU Jobs being 0). Then the window closed (-1: the active one) and the one
        // active after it.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("maximised");
        QTest::addColumn<int>("closed");
        QTest::addColumn<int>("active");
        const QStringList chat{"host:gauges", "plot", "click:2", "actionScripts", "actionAI_Chat"};
        QTest::newRow("AI Chat over Scripts, a plot window used before") << chat << false << -1 << 3;
        QTest::newRow("the same, maximised") << chat << true << -1 << 3;
        QTest::newRow("Scripts, after a plot window")
            << QStringList{"host:gauges", "plot", "click:2", "actionScripts"} << false << -1 << 2;
        QTest::newRow("back to a window clicked under others")
            << QStringList{"plot", "actionTranslations", "actionStats", "click:1", "actionScripts"} << false << -1
            << 1;
        QTest::newRow("three in a row")
            << QStringList{"actionTranslations", "actionStats", "actionChart2D", "actionJob_Tool"} << false << -1
            << 3;
        QTest::newRow("one behind the active one")
            << QStringList{"host:gauges", "plot", "actionScripts", "actionAI_Chat"} << false << 2 << 4;
    }
    void closingMovesOnlyTheNextWindow()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, maximised);
        QFETCH(int, closed);
        QFETCH(int, active);
        MainWindow w({"korvu", "simulation"});
        w.resize(1200, 800);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        MdiArea *area = w.mdiArea();
        QList<QPointer<QMdiSubWindow>> windows;
        for (QMdiSubWindow *sub : w.subWindowList())
            windows << sub;
        QCOMPARE(windows.size(), 1); // ECU Jobs
        for (const QString &step : std::as_const(steps)) {
            if (step.startsWith(QLatin1String("click:"))) {
                QMdiSubWindow *sub = windows.value(step.mid(6).toInt());
                QVERIFY2(sub, qPrintable(step));
                area->setActiveSubWindow(sub);
                QTRY_COMPARE(area->activeSubWindow(), sub);
                continue;
            }
            QMdiSubWindow *sub = nullptr;
            if (step == QLatin1String("plot")) {
                CJob job("D73N57C0", "STATUS_LMM");
                w.createPlotWindow(job, Qt::WindowFlags(0x37))->show();
                sub = w.subWindowList().last();
                QTRY_COMPARE(area->activeSubWindow(), sub);
            } else {
                sub = open(w, step);
            }
            QVERIFY2(sub, qPrintable(step));
            windows << sub;
            if (maximised && windows.size() == 2)
                sub->showMaximized();
        }
        QTest::qWait(100);
        if (closed < 0)
            closed = int(windows.indexOf(area->activeSubWindow()));
        QVERIFY(closed >= 0 && closed < windows.size() && active != closed);
        QMdiSubWindow *leaving = windows[closed];
        QMdiSubWindow *next = windows.value(active);
        QVERIFY(next);

        const auto name = [&](QMdiSubWindow *sub) {
            return QStringLiteral("%1 %2")
                .arg(windows.indexOf(sub))
                .arg(QString::fromLatin1(sub->widget() ? sub->widget()->metaObject()->className() : "none"));
        };
        const auto stacking = [&] {
            QStringList order;
            const QList<QMdiSubWindow *> subs = area->subWindowList(QMdiArea::StackingOrder);
            for (QMdiSubWindow *sub : subs) {
                if (sub != leaving && sub->isVisible())
                    order << name(sub);
            }
            return order;
        };
        QStringList expected = stacking();
        expected.removeAll(name(next));
        expected << name(next);
        QHash<QMdiSubWindow *, QPair<QRect, int>> places;
        for (QMdiSubWindow *sub : std::as_const(windows))
            places.insert(sub, {sub->geometry(), int(sub->windowState() & ~Qt::WindowActive)});

        leaving->close();
        QTRY_COMPARE(area->activeSubWindow(), next);
        // Also once everything has settled.
        QTest::qWait(100);
        QCOMPARE(area->activeSubWindow(), next);
        QCOMPARE(stacking().join(QStringLiteral(" | ")), expected.join(QStringLiteral(" | ")));
        for (QMdiSubWindow *sub : std::as_const(windows)) {
            if (sub && sub != leaving && sub != next) {
                QCOMPARE(sub->geometry(), places.value(sub).first);
                QCOMPARE(int(sub->windowState() & ~Qt::WindowActive), places.value(sub).second);
            }
        }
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
