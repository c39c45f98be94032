// Theme switches after GL windows were closed. Qt's style sheets keep a cache per widget that is
// cleared through the widget's destroyed signal: a window that cuts that signal in its destructor
// leaves a freed widget in the cache, which the next switch reads.
#include "app/mainwindow.h"
#include "app/mdiarea.h"
#include "base/appsettings.h"
#include "gpu/linestripwindow.h"
#include "gpu/nanobargraphwindow.h"
#include "gpu/qnanogaugegrid.h"
#include "gpu/unifiedlineplot.h"
#include "plots/plotwindowhost.h"
#include "testutil.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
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
};

QTEST_MAIN(TestThemeSwitch)
#include "tst_themeswitch.moc"
