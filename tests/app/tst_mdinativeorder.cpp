// The window system stacks the native sub-windows of the MDI area as the area stacks its sub-windows,
// whatever a session did: seeded sequences of opens, closes, raises, activations, minimises,
// restores, maximises, looks, base styles, fonts, "Stay on Top" and floated docks over GL and plain
// windows, the 3D Surface and a grid of many gauges. After every step the X server's order of the
// viewport's children is read and compared, "Stay on Top" windows lie above all others, the window the
// step opened, clicked or activated is the active one and on top, a Ctrl+W typed then goes to it and
// closes it, and a gauge grid on top shows every dial on the screen.
#include "app/mainwindow.h"
#include "app/mdiarea.h"
#include "app/themecontroller.h"
#include "app/themeselectiondialog.h"
#include "base/appsettings.h"
#include "ecuui/ecujoblistwindow.h"
#include "gpu/gaugerenderer.h"
#include "gpu/qnanogaugegrid.h"
#include "gpu/qnanomultigaugewindow.h"
#include "gpu/vectorwindow.h"
#include "gpu/windowcoverage.h"
#include "plots/plotwindowhost.h"
#include "testutil.h"
#include "windowmanager.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QScreen>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>

#include <xcb/xcb.h>

namespace {

using WindowManager::xConnection;

// The children of an X window, bottom first.
QList<xcb_window_t> xChildren(xcb_window_t parent)
{
    QList<xcb_window_t> list;
    xcb_connection_t *c = xConnection();
    if (!c)
        return list;
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr);
    if (!tree)
        return list;
    const xcb_window_t *children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
        list.append(children[i]);
    free(tree);
    return list;
}

QString nameOf(const QMdiSubWindow *sub)
{
    const QString title = sub->windowTitle();
    return title.isEmpty()
               ? QString::fromLatin1(sub->widget() ? sub->widget()->metaObject()->className() : "?")
               : title.left(24);
}

// Empty when the X server stacks the shown native sub-windows as the area stacks them; else both
// orders, bottom first. Never makes a window native itself (internalWinId, not winId).
QString orderMismatch(MdiArea *area)
{
    const WId viewport = area->viewport()->internalWinId();
    if (!viewport)
        return {};
    QList<QMdiSubWindow *> wanted;
    QHash<xcb_window_t, QMdiSubWindow *> byId;
    const QList<QMdiSubWindow *> stacking = area->subWindowList(QMdiArea::StackingOrder);
    for (QMdiSubWindow *sub : stacking) {
        if (sub->isVisible() && sub->internalWinId()) {
            wanted.append(sub);
            byId.insert(xcb_window_t(sub->internalWinId()), sub);
        }
    }
    QList<QMdiSubWindow *> shown;
    const QList<xcb_window_t> children = xChildren(xcb_window_t(viewport));
    for (xcb_window_t id : children) {
        if (QMdiSubWindow *sub = byId.value(id))
            shown.append(sub);
    }
    if (shown == wanted)
        return {};
    const auto names = [](const QList<QMdiSubWindow *> &list) {
        QStringList out;
        for (const QMdiSubWindow *sub : list)
            out << nameOf(sub);
        return out.join(QLatin1String(" < "));
    };
    return QStringLiteral("area: %1\nX: %2").arg(names(wanted), names(shown));
}

bool staysOnTop(const QMdiSubWindow *sub)
{
    return sub->windowFlags() & Qt::WindowStaysOnTopHint;
}

// Empty when every "Stay on Top" window lies above all other shown sub-windows and front (when given)
// is the active sub-window with none above it but "Stay on Top" ones; else what is wrong.
QString frontMismatch(MdiArea *area, QMdiSubWindow *front)
{
    QList<QMdiSubWindow *> shown; // bottom first
    const QList<QMdiSubWindow *> stacking = area->subWindowList(QMdiArea::StackingOrder);
    for (QMdiSubWindow *sub : stacking) {
        if (sub->isVisible())
            shown.append(sub);
    }
    const QMdiSubWindow *onTop = nullptr;
    for (const QMdiSubWindow *sub : std::as_const(shown)) {
        if (staysOnTop(sub))
            onTop = sub;
        else if (onTop)
            return QStringLiteral("%1 lies above %2, which stays on top").arg(nameOf(sub), nameOf(onTop));
    }
    if (!front)
        return {};
    if (area->activeSubWindow() != front) {
        return QStringLiteral("%1 is active, not %2")
            .arg(area->activeSubWindow() ? nameOf(area->activeSubWindow()) : QStringLiteral("none"),
                 nameOf(front));
    }
    for (qsizetype i = shown.indexOf(front) + 1; i < shown.size(); ++i) {
        if (!staysOnTop(shown.at(i)) || staysOnTop(front))
            return QStringLiteral("%1 lies above %2").arg(nameOf(shown.at(i)), nameOf(front));
    }
    return {};
}

// What the screen shows of a gauge grid's window: how many of its gauges that lie inside the visible
// area have the red ends of their dial arcs where they belong, out of how many.
QPair<int, int> dialsOnScreen(QNanoMultiGaugeWindow *window, const QRect &visibleGlobal)
{
    const int count = window->gaugeCount();
    const QPoint at = window->mapToGlobal(QPoint(0, 0));
    QScreen *screen = window->screen();
    const QImage shot = screen->grabWindow(0, at.x(), at.y(), window->width(), window->height()).toImage();
    if (shot.isNull())
        return {0, 0};
    const auto redNear = [&shot](QPointF p) {
        for (int dy = -2; dy <= 2; ++dy) {
            for (int dx = -2; dx <= 2; ++dx) {
                const QPoint q = p.toPoint() + QPoint(dx, dy);
                if (!shot.rect().contains(q))
                    continue;
                const QColor c = shot.pixelColor(q);
                if (c.red() > 140 && c.green() < 110 && c.blue() < 110)
                    return true;
            }
        }
        return false;
    };
    int inside = 0;
    int drawn = 0;
    for (int i = 0; i < count; ++i) {
        const QRectF square = QNanoMultiGaugeWindow::gaugeSquare(i, count, window->width(), window->height());
        if (!visibleGlobal.contains(square.toAlignedRect().translated(at)))
            continue;
        ++inside;
        const double r = GaugeRenderer::radius(float(square.width()));
        const QPointF c = square.center();
        drawn += redNear(c + QPointF(-r * M_SQRT1_2, r * M_SQRT1_2)) &&
                 redNear(c + QPointF(r * M_SQRT1_2, r * M_SQRT1_2));
    }
    return {drawn, inside};
}

// A step of a session. The number picks a sub-window (creation order, wrapped) or a value.
struct Step
{
    QString op;
    QString arg;
};

QList<Step> parseSteps(const QString &text)
{
    QList<Step> steps;
    for (const QString &part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList words = part.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (!words.isEmpty())
            steps.append({words.at(0), words.value(1)});
    }
    return steps;
}

// A seeded session of count steps, more of the window steps than of the slow look changes.
QString seededSteps(quint32 seed, int count)
{
    QRandomGenerator random(seed);
    static const char *const opens[] = {"grid", "multi", "stats",     "chart",
                                        "plot", "map",   "multiplot", "gauges"};
    static const char *const windowOps[] = {"close", "raise",  "activate", "click",  "min",  "restore",
                                            "max",   "normal", "clickgl",  "resize", "ontop"};
    static const char *const looks[] = {"Dark", "Light", "Midnight"};
    QStringList steps;
    for (int i = 0; i < count; ++i) {
        const int kind = int(random.bounded(100));
        if (kind < 22)
            steps << QString::fromLatin1(opens[random.bounded(quint32(std::size(opens)))]);
        else if (kind < 75)
            steps << QStringLiteral("%1 %2")
                         .arg(QLatin1String(windowOps[random.bounded(quint32(std::size(windowOps)))]))
                         .arg(random.bounded(8));
        else if (kind < 83)
            steps << QStringLiteral("look %1").arg(QLatin1String(looks[random.bounded(3)]));
        else if (kind < 88)
            steps << QStringLiteral("%1 %2").arg(
                random.bounded(3) ? QStringLiteral("style") : QStringLiteral("cancel"),
                random.bounded(2) ? QStringLiteral("windows") : QStringLiteral("default"));
        else if (kind < 93)
            steps << QStringLiteral("font %1").arg(random.bounded(2) ? 14 : 9);
        else if (kind < 97)
            steps << QStringLiteral("float");
        else
            steps << QStringLiteral("surface");
    }
    return steps.join(QLatin1String("; "));
}

constexpr int SeededSteps = 40;
constexpr int ManyGauges = 60;

} // namespace

class TestMdiNativeOrder : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QProcess m_windowManager;
    MainWindow *m_window = nullptr;
    CJob m_job{"BMS46DS1", "STATUS_SINUS"};
    // Set by a step: the window it opened, clicked or activated, and what was wrong in the middle of it.
    QPointer<QMdiSubWindow> m_front;
    QString m_midStep;

    QAction *action(const QString &name) const { return m_window->findChild<QAction *>(name); }

    QAction *themeEntry(const QString &name) const
    {
        auto *menu = m_window->findChild<QMenu *>(QStringLiteral("menuThemes_2"));
        for (QAction *entry : menu ? menu->actions() : QList<QAction *>()) {
            if (entry->text() == name)
                return entry;
        }
        return nullptr;
    }

    // The Themes dialog as a user drives it: a base style or a font size, then OK.
    bool themesDialog(const QString &style, int fontSize, bool ok = true)
    {
        bool accepted = false;
        QTimer::singleShot(0, this, [&] {
            auto *dialog = qobject_cast<ThemeSelectionDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            auto close = qScopeGuard([dialog] { dialog->reject(); });
            auto *list = dialog->findChild<QListWidget *>(QStringLiteral("themeList"));
            auto *styles = dialog->findChild<QComboBox *>(QStringLiteral("styleCombo"));
            auto *size = dialog->findChild<QSpinBox *>(QStringLiteral("sizeSpin"));
            if (!list || !styles || !size || !QTest::qWaitFor([list] { return list->isEnabled(); }, 20000))
                return;
            if (!style.isEmpty()) {
                const int row = styles->findData(style);
                if (row < 0)
                    return;
                styles->setCurrentIndex(row);
            }
            if (fontSize > 0)
                size->setValue(fontSize);
            if (!ok)
                return;
            dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
            accepted = dialog->result() == QDialog::Accepted;
            if (accepted)
                close.dismiss();
        });
        m_window->showThemeDialog();
        return accepted;
    }

    QMdiSubWindow *pick(const QString &arg) const
    {
        const QList<QMdiSubWindow *> list = m_window->mdiArea()->subWindowList(QMdiArea::CreationOrder);
        return list.isEmpty() ? nullptr : list.at(arg.toInt() % list.size());
    }

    // A press into a window of another kind than a widget's (GL, the 3D Surface) that the sub-window
    // holds, as a user clicks into a drawing; false when none shows.
    static bool clickIntoEmbedded(QMdiSubWindow *sub)
    {
        const QList<QWindow *> windows = QGuiApplication::allWindows();
        for (QWindow *window : windows) {
            if (window->inherits("QWidgetWindow") || !window->isExposed())
                continue;
            QWidget *host = WindowCoverage::hostWidget(window);
            if (host && sub->isAncestorOf(host) && host->isVisible()) {
                QTest::mouseClick(window, Qt::LeftButton, {},
                                  QPoint(window->width() / 2, window->height() / 2));
                return true;
            }
        }
        return false;
    }

    // Empty when the keyboard focus is in the sub-window: on a widget of it, or in a GL view or 3D
    // graph it holds; else where it is.
    static QString focusOutside(QMdiSubWindow *sub)
    {
        QWidget *focus = QApplication::focusWidget();
        if (focus && (focus == sub || sub->isAncestorOf(focus)))
            return {};
        QWindow *window = QGuiApplication::focusWindow();
        if (window && !window->inherits("QWidgetWindow")) {
            QWidget *host = WindowCoverage::hostWidget(window);
            if (host && sub->isAncestorOf(host))
                return {};
        }
        QMdiSubWindow *holder = focus ? subWindowOf(focus) : nullptr;
        return QStringLiteral("the keyboard focus is in %1, not in %2")
            .arg(holder  ? nameOf(holder)
                 : focus ? QString::fromLatin1(focus->metaObject()->className())
                         : QStringLiteral("no widget"),
                 nameOf(sub));
    }

    static QMdiSubWindow *subWindowOf(QWidget *widget)
    {
        for (QWidget *w = widget; w; w = w->parentWidget()) {
            if (auto *sub = qobject_cast<QMdiSubWindow *>(w))
                return sub;
        }
        return nullptr;
    }

    // Carries out one step; false when the step names nothing this program does.
    bool run(const Step &step)
    {
        MdiArea *area = m_window->mdiArea();
        PlotWindowHost &host = *m_window;
        const QString &op = step.op;
        m_front = nullptr;
        m_midStep.clear();
        const QList<QMdiSubWindow *> before = area->subWindowList(QMdiArea::CreationOrder);
        const auto opened = [&]() -> QMdiSubWindow * {
            const QList<QMdiSubWindow *> now = area->subWindowList(QMdiArea::CreationOrder);
            for (QMdiSubWindow *sub : now) {
                if (!before.contains(sub))
                    return sub;
            }
            return nullptr;
        };
        if (op == QLatin1String("grid")) {
            host.open(PlotWindowHost::Action::Gauges, m_job);
        } else if (op == QLatin1String("multi")) {
            m_window->openMultiCurveDocks(m_job);
        } else if (op == QLatin1String("stats")) {
            action(QStringLiteral("actionStats"))->trigger();
        } else if (op == QLatin1String("chart")) {
            action(QStringLiteral("actionChart2D"))->trigger();
        } else if (op == QLatin1String("plot")) {
            QWidget *plot =
                m_window->createPlotWindow(m_job, Qt::WindowFlags(EcuJobListWindow::kPlotWindowFlags));
            plot->show();
        } else if (op == QLatin1String("map")) {
            m_window->open3DSurface(m_job);
        } else if (op == QLatin1String("multiplot")) {
            action(QStringLiteral("actionMulti_plot_window"))->trigger();
        } else if (op == QLatin1String("gauges")) {
            // A grid of many gauges, here for the order of its window only.
            host.open(PlotWindowHost::Action::Gauges, m_job);
            QMdiSubWindow *sub = opened();
            auto *grid = sub ? qobject_cast<QNanoGaugeGrid *>(sub->widget()) : nullptr;
            if (!grid)
                return false;
            CJob many("GAUGES60", "STATUS_MANY");
            for (int i = 0; i < ManyGauges; ++i) {
                CJobResult r;
                r.name =
                    QByteArrayLiteral("STAT_CHANNEL_") + QByteArray::number(i) + QByteArrayLiteral("_WERT");
                r.format = FormatReal;
                r.type = CJobResult::typeForFormat(FormatReal);
                r.realValue = i;
                many.results.append(r);
            }
            grid->handleJobResultMainThread(many);
        } else if (op == QLatin1String("surface")) {
            // A 3D Surface opened, clicked into while drawn and closed.
            QPointer<QMdiSubWindow> sub = m_window->open3DSurface(m_job);
            QTest::qWait(400);
            if (sub && clickIntoEmbedded(sub)) {
                QTest::qWait(150);
                if (!QTest::qWaitFor([&] { return (m_midStep = frontMismatch(area, sub)).isEmpty(); }, 3000))
                    m_midStep = QStringLiteral("click into it: ") + m_midStep;
            }
            if (sub)
                sub->close();
        } else if (op == QLatin1String("float")) {
            // A dock floated and docked again by double-clicks on its title, as a user does.
            const QList<QDockWidget *> docks = area->findChildren<QDockWidget *>();
            for (QDockWidget *dock : docks) {
                if (dock->isVisible() && !dock->isFloating() &&
                    (dock->features() & QDockWidget::DockWidgetFloatable)) {
                    QMdiSubWindow *sub = subWindowOf(dock);
                    if (!sub || sub->isMinimized())
                        continue;
                    const auto doubleClickTitle = [dock] {
                        QWidget *title = dock->titleBarWidget() ? dock->titleBarWidget() : dock;
                        QTest::mouseDClick(title, Qt::LeftButton, {}, QPoint(8, 8));
                    };
                    doubleClickTitle();
                    if (!QTest::qWaitFor([dock] { return dock->isFloating(); }, 3000)) {
                        m_midStep = QStringLiteral("a double-click on its title did not float it");
                        return true;
                    }
                    QTest::qWait(300);
                    // Back to the main window, as a click on its menu bar takes it there.
                    m_window->activateWindow();
                    QTest::qWaitForWindowActive(m_window, 3000);
                    QTest::qWait(150);
                    if (const QString wrong = frontMismatch(area, sub); !wrong.isEmpty())
                        m_midStep = QStringLiteral("floated: ") + wrong;
                    doubleClickTitle();
                    if (!QTest::qWaitFor([dock] { return !dock->isFloating(); }, 3000))
                        dock->setFloating(false);
                    m_front = sub;
                    break;
                }
            }
        } else if (op == QLatin1String("keyclose")) {
            // Ctrl+W as a user types it: it goes where the keyboard focus is, which is in the active
            // window, and closes that one.
            QPointer<QMdiSubWindow> active = area->activeSubWindow();
            if (!active)
                return false;
            if (const QString wrong = focusOutside(active); !wrong.isEmpty()) {
                m_midStep = wrong;
                return true;
            }
            QWindow *target = QGuiApplication::focusWindow();
            if (!target)
                return false;
            QTest::keyClick(target, Qt::Key_W, Qt::ControlModifier);
            if (!QTest::qWaitFor([&] { return !active || !active->isVisible(); }, 3000))
                m_midStep = QStringLiteral("Ctrl+W did not close %1").arg(nameOf(active));
        } else if (op == QLatin1String("look")) {
            QAction *entry = themeEntry(step.arg);
            if (!entry)
                return false;
            entry->trigger();
        } else if (op == QLatin1String("style")) {
            if (!themesDialog(step.arg, 0))
                return false;
        } else if (op == QLatin1String("cancel")) {
            themesDialog(step.arg, 0, false);
        } else if (op == QLatin1String("font")) {
            if (!themesDialog(QString(), step.arg.toInt()))
                return false;
        } else {
            QMdiSubWindow *sub = pick(step.arg);
            if (!sub)
                return true;
            if (op == QLatin1String("close")) {
                // ECU Jobs stays: it is the one window nothing opens again.
                if (sub != area->subWindowList(QMdiArea::CreationOrder).first())
                    sub->close();
            } else if (op == QLatin1String("raise")) {
                sub->raise();
            } else if (op == QLatin1String("activate")) {
                area->setActiveSubWindow(sub);
                m_front = sub;
            } else if (op == QLatin1String("click")) {
                // On its title bar, as a user brings a window to the front.
                if (sub->isVisible() && !sub->isMaximized()) {
                    const int bar = sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, sub);
                    QTest::mouseClick(sub, Qt::LeftButton, {},
                                      QPoint(std::min(60, sub->width() / 3), bar / 2));
                    m_front = sub;
                }
            } else if (op == QLatin1String("clickgl")) {
                // Into a GL view or the 3D Surface's drawing, which activates and raises the sub-window.
                if (clickIntoEmbedded(sub))
                    m_front = sub;
            } else if (op == QLatin1String("resize")) {
                if (!sub->isMinimized() && !sub->isMaximized())
                    sub->resize(sub->width() * 3 / 4 + 40 * (step.arg.toInt() % 4), sub->height() + 30);
            } else if (op == QLatin1String("ontop")) {
                // The "Stay on Top" entry of its system menu.
                for (QAction *entry : sub->systemMenu() ? sub->systemMenu()->actions() : QList<QAction *>()) {
                    if (entry->isCheckable() &&
                        entry->text().remove(QLatin1Char('&')).contains(QLatin1String("Stay on Top")))
                        entry->trigger();
                }
            } else if (op == QLatin1String("min")) {
                sub->showMinimized();
            } else if (op == QLatin1String("restore")) {
                if (sub->isMinimized() || sub->isMaximized())
                    sub->showNormal();
            } else if (op == QLatin1String("max")) {
                sub->showMaximized();
            } else if (op == QLatin1String("normal")) {
                if (sub->isMaximized())
                    sub->showNormal();
            } else {
                return false;
            }
        }
        static const QStringList opens = {QStringLiteral("grid"),      QStringLiteral("multi"),
                                          QStringLiteral("stats"),     QStringLiteral("chart"),
                                          QStringLiteral("plot"),      QStringLiteral("map"),
                                          QStringLiteral("multiplot"), QStringLiteral("gauges")};
        if (opens.contains(op))
            m_front = opened();
        return true;
    }

    // The gauge grid of the top window shows every dial it has room for; empty when it does or when
    // the top window holds no grid with gauges.
    QString topGridMissing()
    {
        MdiArea *area = m_window->mdiArea();
        const QList<QMdiSubWindow *> stacking = area->subWindowList(QMdiArea::StackingOrder);
        QMdiSubWindow *top = nullptr;
        for (auto it = stacking.rbegin(); it != stacking.rend() && !top; ++it) {
            if ((*it)->isVisible())
                top = *it;
        }
        if (!top || top->isMinimized())
            return {};
        auto *grid = qobject_cast<QNanoGaugeGrid *>(top->widget());
        QNanoMultiGaugeWindow *window = grid ? grid->gaugeWindow() : nullptr;
        // The grid of many gauges is there for its window's order: its cells are too small for dials.
        if (!window || window->gaugeCount() == 0 || window->gaugeCount() >= ManyGauges)
            return {};
        const QRect visible(area->viewport()->mapToGlobal(QPoint(0, 0)), area->viewport()->size());
        QPair<int, int> dials;
        const bool whole = QTest::qWaitFor(
            [&] {
                dials = dialsOnScreen(window, visible);
                return dials.first == dials.second;
            },
            20000);
        return whole ? QString()
                     : QStringLiteral("%1 of %2 dials on screen").arg(dials.first).arg(dials.second);
    }

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs native windows on an X display");
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (openbox.isEmpty())
            QSKIP("needs the openbox window manager");
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir::setCurrent(m_dir.path()));
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
        AppSettings::instance().setValue("serial", "autodetect_done", true);
        AppSettings::instance().setValue("services", "websocket/enabled", false);
        if (!WindowManager::running()) {
            m_windowManager.start(openbox, {QStringLiteral("--sm-disable")});
            QVERIFY(m_windowManager.waitForStarted());
            QTRY_VERIFY2_WITH_TIMEOUT(WindowManager::running() ||
                                          m_windowManager.state() == QProcess::NotRunning,
                                      "openbox did not take the screen", 60000);
            QVERIFY2(m_windowManager.state() == QProcess::Running,
                     m_windowManager.readAllStandardError().constData());
        }
    }

    void cleanupTestCase()
    {
        qApp->setStyleSheet(QString());
        if (m_windowManager.state() != QProcess::NotRunning) {
            m_windowManager.terminate();
            m_windowManager.waitForFinished(5000);
        }
    }

    void nativeOrderFollowsStacking_data()
    {
        QTest::addColumn<QString>("steps");
        // A base style change while a window is minimised, then new windows.
        // A window set to stay on top (its system menu), then others activated, opened and clicked:
        // Qt stacks them under it in its own list only.
        QTest::newRow("stays on top") << QStringLiteral("grid; ontop 0; activate 2; stats; click 1");
        // The active window closed while a "Stay on Top" one is up: the one handed the activation stays
        // under it.
        QTest::newRow("close under stay on top") << QStringLiteral("ontop 1; click 0; stats; close 2");
        // A press into the 3D Surface's drawing while another window covers part of it.
        QTest::newRow("click into 3D") << QStringLiteral("map; click 0; clickgl 2; surface");
        // A dock floated and docked again after a click into its plot and one on another window's title.
        QTest::newRow("float a dock") << QStringLiteral("multi; clickgl 2; click 0; float; gauges; float");
        QTest::newRow("style with one minimised") << QStringLiteral(
            "grid; min 0; style windows; style default; restore 0; click 0; stats; chart; grid");
        // ECU Jobs minimised, then the first GL window of the session opened from the plot window:
        // it is the active one, with the keyboard focus, so Ctrl+W closes it and not ECU Jobs.
        QTest::newRow("minimise, then a grid") << QStringLiteral("min 0; grid; keyclose");
        QTest::newRow("minimise, then Multiplot") << QStringLiteral("min 0; multi; keyclose");
        // The active window covered by one raised without being activated, then activated again or
        // clicked on its title: it comes up.
        QTest::newRow("activate the active one covered")
            << QStringLiteral("grid; max 0; raise 2; activate 0; normal 0; raise 2; activate 0");
        QTest::newRow("click the active one covered") << QStringLiteral("grid; activate 0; raise 2; click 0");
        for (quint32 seed : {1u, 2u, 3u})
            QTest::addRow("seed %u", seed) << seededSteps(seed, SeededSteps);
        // A longer search by hand: KORVU_STACKING_SEEDS more rows of SeededSteps steps, seeds from 100.
        for (int seed = 100; seed < 100 + qEnvironmentVariableIntValue("KORVU_STACKING_SEEDS"); ++seed)
            QTest::addRow("seed %d", seed) << seededSteps(quint32(seed), SeededSteps);
        // A session of one's own by hand: KORVU_STACKING_STEPS="grid; min 0; ...".
        if (const QString own = qEnvironmentVariable("KORVU_STACKING_STEPS"); !own.isEmpty())
            QTest::newRow("own steps") << own;
    }

    void nativeOrderFollowsStacking()
    {
        QFETCH(QString, steps);
        auto resetLook = qScopeGuard([] { qApp->setStyleSheet(QString()); });
        MainWindow w({QStringLiteral("korvu"), QStringLiteral("simulation")});
        m_window = &w;
        auto forget = qScopeGuard([this] { m_window = nullptr; });
        w.setGeometry(QGuiApplication::primaryScreen()->availableGeometry().adjusted(0, 0, -40, -40));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        w.themes().buildThemesMenu(
            QFileInfo(TestUtil::builtProgram(QStringLiteral("themes/Dark.qss"))).absolutePath());
        MdiArea *area = w.mdiArea();
        // The job runs for the grids' gauges.
        QVERIFY(run({QStringLiteral("plot"), QString()}));

        const QList<Step> list = parseSteps(steps);
        QString done;
        for (const Step &step : list) {
            done += (done.isEmpty() ? QString() : QStringLiteral("; ")) + step.op +
                    (step.arg.isEmpty() ? QString() : QLatin1Char(' ') + step.arg);
            QVERIFY2(run(step), qPrintable(done));
            QTest::qWait(150);
            QString mismatch;
            const bool same =
                QTest::qWaitFor([&] { return (mismatch = orderMismatch(area)).isEmpty(); }, 3000);
            QVERIFY2(same, qPrintable(QStringLiteral("after %1\n%2").arg(done, mismatch)));
            QVERIFY2(m_midStep.isEmpty(), qPrintable(QStringLiteral("in %1: %2").arg(done, m_midStep)));
            QString wrongFront;
            const bool front =
                QTest::qWaitFor([&] { return (wrongFront = frontMismatch(area, m_front)).isEmpty(); }, 3000);
            QVERIFY2(front, qPrintable(QStringLiteral("after %1: %2").arg(done, wrongFront)));
            const QString missing = topGridMissing();
            QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("after %1: %2").arg(done, missing)));
        }
    }
};

QTEST_MAIN(TestMdiNativeOrder)
#include "tst_mdinativeorder.moc"
