// Theme switches after GL windows were closed. Qt's style sheets keep a cache per widget that is
// cleared through the widget's destroyed signal: a window that cuts that signal in its destructor
// leaves a freed widget in the cache, which the next switch reads.
#include "app/mainwindow.h"
#include "app/mdiarea.h"
#include "app/startup.h"
#include "app/themeselectiondialog.h"
#include "base/appsettings.h"
#include "ecuui/ecujoblistwindow.h"
#include "gpu/linestripwindow.h"
#include "gpu/nanobargraphwindow.h"
#include "gpu/qnanogaugegrid.h"
#include "gpu/unifiedlineplot.h"
#include "plots/plotwindowhost.h"
#include "testutil.h"
#include "themedialogdriver.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScopeGuard>
#include <QSpinBox>
#include <QLabel>
#include <QTimer>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

class TestThemeSwitch : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    static QAction *themeEntry(MainWindow &w, const QString &name)
    {
        auto *menu = w.findChild<QMenu *>(QStringLiteral("menuThemes_2"));
        for (QAction *action : menu ? menu->actions() : QList<QAction *>()) {
            if (action->text() == name)
                return action;
        }
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir::setCurrent(m_dir.path()));
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
        AppSettings::instance().setValue("serial", "autodetect_done", true);
        AppSettings::instance().setValue("services", "websocket/enabled", false);
    }

    // Every listener of destroyed hears it, Qt's own clean-up among them.
    void destroyedReachesListeners_data()
    {
        QTest::addColumn<std::function<QObject *()>>("make");
        QTest::newRow("gauge grid") << std::function<QObject *()>([] { return new QNanoGaugeGrid; });
        QTest::newRow("line strip") << std::function<QObject *()>([] { return new LineStripWindow; });
        QTest::newRow("unified plot") << std::function<QObject *()>([] { return new UnifiedLinePlot; });
        QTest::newRow("bar graph") << std::function<QObject *()>([] { return new NanoBarGraphWindow; });
    }
    void destroyedReachesListeners()
    {
        QFETCH(std::function<QObject *()>, make);
        QObject *object = make();
        QSignalSpy spy(object, &QObject::destroyed);
        delete object;
        QCOMPARE(spy.size(), 1);
    }

    // As a user does it: a plot window's Gauges, the grid closed, then Light and Midnight; five
    // rounds, since one freed widget does not always crash the first switch.
    void gaugeGridClosedThenTwoSwitches()
    {
        MainWindow w({QStringLiteral("korvu"), QStringLiteral("simulation")});
        w.resize(1200, 760);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        w.themes().buildThemesMenu(
            QFileInfo(TestUtil::builtProgram(QStringLiteral("themes/Dark.qss"))).absolutePath());
        QAction *light = themeEntry(w, QStringLiteral("Light"));
        QAction *midnight = themeEntry(w, QStringLiteral("Midnight"));
        QVERIFY(light && midnight);
        PlotWindowHost &host = w;
        const CJob job("BMS46DS1", "STATUS_SINUS");
        for (int round = 0; round < 5; ++round) {
            const int before = int(w.mdiArea()->subWindowList().size());
            host.open(PlotWindowHost::Action::Gauges, job);
            QCOMPARE(w.mdiArea()->subWindowList().size(), before + 1);
            QMdiSubWindow *sub = w.mdiArea()->subWindowList().last();
            QPointer<QWidget> grid = sub->widget();
            QVERIFY(qobject_cast<QNanoGaugeGrid *>(grid));
            QTest::qWait(150);
            sub->close();
            QTRY_VERIFY(grid.isNull());
            light->trigger();
            QTest::qWait(50);
            midnight->trigger();
            QTest::qWait(50);
            QCOMPARE(w.mdiArea()->subWindowList().size(), before);
        }
        QVERIFY(qApp->styleSheet().contains(QLatin1String("#1f6feb")));
        qApp->setStyleSheet(QString());
    }

    // A look chosen while a sub-window is maximised and another minimised: the maximised one stays
    // active and maximised with its controls in the menu bar, the minimised one stays minimised.
    void lookChangeKeepsWindowStates_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("look");
        QTest::addColumn<QString>("style");
        for (const char *look : {"Dark", "Light", "Midnight"})
            QTest::addRow("menu %s", look) << "menu" << look << QString();
        for (const char *theme : {"korvu-light", "korvu-dark"})
            QTest::addRow("dialog %s", theme) << "dialog" << theme << "fusion";
    }
    void lookChangeKeepsWindowStates()
    {
        QFETCH(QString, path);
        QFETCH(QString, look);
        QFETCH(QString, style);
        auto reset = qScopeGuard([] { qApp->setStyleSheet(QString()); });
        MainWindow w({QStringLiteral("korvu"), QStringLiteral("simulation")});
        w.resize(1200, 760);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        w.themes().buildThemesMenu(
            QFileInfo(TestUtil::builtProgram(QStringLiteral("themes/Dark.qss"))).absolutePath());
        MdiArea *area = w.mdiArea();
        QMdiSubWindow *ecuSub = area->subWindowList().first();

        // The gauge grid of a job, minimised.
        PlotWindowHost &host = w;
        CJob job("BMS46DS1", "STATUS_SINUS");
        host.open(PlotWindowHost::Action::Gauges, job);
        QMdiSubWindow *gaugeSub = area->subWindowList().last();
        QVERIFY(qobject_cast<QNanoGaugeGrid *>(gaugeSub->widget()));
        QVERIFY(QTest::qWaitForWindowExposed(gaugeSub, 30000));
        QTest::qWait(200); // its GL view up
        gaugeSub->showMinimized();
        QVERIFY(gaugeSub->isMinimized());
        QTest::qWait(200);

        // The job's plot window, maximised.
        QWidget *plot = w.createPlotWindow(job, Qt::WindowFlags(EcuJobListWindow::kPlotWindowFlags));
        QVERIFY(plot);
        plot->setWindowTitle(QStringLiteral("STATUS_SINUS"));
        plot->show();
        QMdiSubWindow *plotSub = area->subWindowList().last();
        QCOMPARE(plotSub->widget(), plot);
        area->setActiveSubWindow(plotSub);
        QTRY_VERIFY(plotSub->isVisible());
        plotSub->showMaximized(); // what a double-click on its title does
        QVERIFY(plotSub->isMaximized());
        QTest::qWait(200);
        QCOMPARE(plotSub->geometry(), area->viewport()->rect());
        const QString title = w.windowTitle();
        QVERIFY2(title.contains(QLatin1String("STATUS_SINUS")), qPrintable(title));
        QWidget *controls = plotSub->maximizedButtonsWidget();
        QVERIFY(controls);
        QCOMPARE(w.menuBar()->cornerWidget(Qt::TopRightCorner), controls);
        const Qt::WindowStates ecuState = ecuSub->windowState() & ~Qt::WindowActive;

        if (path == QLatin1String("menu")) {
            QAction *entry = themeEntry(w, look);
            QVERIFY(entry);
            entry->trigger();
        } else {
            QVERIFY2(ThemeDialogDriver::choose(
                         this, [&w] { w.showThemeDialog(); }, look, style),
                     qPrintable(look));
        }
        // What the switch leaves queued has run, and the window system has exposed the windows it
        // hid and showed again. After the dialog, the main window's activation comes back from the
        // window system, later on a busy machine: until then no sub-window is active.
        QTest::qWait(300);

        QTRY_COMPARE_WITH_TIMEOUT(area->activeSubWindow(), plotSub, 20000);
        QVERIFY(plotSub->isMaximized());
        QCOMPARE(plotSub->geometry(), area->viewport()->rect());
        QCOMPARE(plotSub->maximizedButtonsWidget(), controls);
        QCOMPARE(w.menuBar()->cornerWidget(Qt::TopRightCorner), controls);
        QVERIFY(controls->isVisible());
        QCOMPARE(w.windowTitle(), title);
        QVERIFY(gaugeSub->isMinimized());
        QCOMPARE(ecuSub->windowState() & ~Qt::WindowActive, ecuState);
        // Nothing of another window above it.
        QCOMPARE(area->subWindowList(QMdiArea::StackingOrder).last(), plotSub);
    }
    // Cancel after several font previews, the event loop running between them, gives every open
    // window the fonts it had before the dialog: the plot window as well as the job list.
    void cancelRestoresFontsOfOpenWindows()
    {
        auto reset = qScopeGuard([] { qApp->setStyleSheet(QString()); });
        Startup::applyFontAndPalette(*qApp);
        MainWindow w({QStringLiteral("korvu"), QStringLiteral("simulation")});
        w.resize(1200, 760);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        w.themes().applyMdiThemeBackground();
        w.themes().repolishWidgets();
        MdiArea *area = w.mdiArea();
        CJob job("BMS46DS1", "STATUS_SINUS");
        QWidget *plot = w.createPlotWindow(job, Qt::WindowFlags(EcuJobListWindow::kPlotWindowFlags));
        QVERIFY(plot);
        plot->show();
        QMdiSubWindow *plotSub = area->subWindowList().last();
        QCOMPARE(plotSub->widget(), plot);
        QVERIFY(QTest::qWaitForWindowExposed(plotSub, 30000));
        // A label whose own sheet sets its font style.
        auto *italic = new QLabel(QStringLiteral("Italic"));
        italic->setStyleSheet(QStringLiteral("font-style: italic;"));
        area->addSubWindow(italic)->show();
        QTest::qWait(200);
        QVERIFY(italic->font().italic());

        QHash<QWidget *, QFont> before;
        QHash<QWidget *, QString> owner;
        QList<QPointer<QWidget>> widgets;
        for (QMdiSubWindow *sub : area->subWindowList()) {
            widgets << sub;
            owner.insert(sub, sub->windowTitle());
            for (QWidget *child : sub->findChildren<QWidget *>()) {
                widgets << child;
                owner.insert(child, sub->windowTitle());
            }
        }
        for (QWidget *widget : std::as_const(widgets))
            before.insert(widget, widget->font());
        const int size = QApplication::font().pointSize();

        QTimer::singleShot(0, this, [] {
            auto *dialog = qobject_cast<ThemeSelectionDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            auto *spin = dialog->findChild<QSpinBox *>(QStringLiteral("sizeSpin"));
            for (int step = 0; spin && step < 5; ++step) {
                spin->stepUp();
                QTest::qWait(50);
            }
            dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
        });
        w.showThemeDialog();
        QTest::qWait(200);

        QCOMPARE(QApplication::font().pointSize(), size);
        QStringList wrong;
        for (QWidget *widget : std::as_const(widgets)) {
            if (!widget)
                continue;
            const QFont was = before.value(widget);
            if (widget->font().pointSizeF() != was.pointSizeF() || widget->font().italic() != was.italic())
                wrong << QStringLiteral("%1 %2 (%3) at %4 pt, was %5")
                             .arg(owner.value(widget), QLatin1String(widget->metaObject()->className()),
                                  widget->objectName())
                             .arg(widget->font().pointSizeF())
                             .arg(was.pointSizeF());
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("%1 widgets: ").arg(wrong.size()) +
                                             wrong.mid(0, 20).join(QStringLiteral("; "))));
    }
};

QTEST_MAIN(TestThemeSwitch)
#include "tst_themeswitch.moc"
