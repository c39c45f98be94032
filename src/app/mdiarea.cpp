#include "mdiarea.h"

#include "base/filewrite.h"

#include <algorithm>

#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QMdiSubWindow>
#include <QStyle>
#include <QWindow>

#ifdef KORVU_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

// Presses go to a window of another kind than a widget's (a GL view, a 3D graph) without passing
// the widgets around it, so Qt neither activates nor raises the sub-window that holds it.
class MdiPressWatcher : public QObject
{
public:
    explicit MdiPressWatcher(MdiArea *area) : QObject(area), m_area(area) {}

    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() != QEvent::MouseButtonPress)
            return false;
        if (!object->isWidgetType()) {
            auto *window = qobject_cast<QWindow *>(object);
            if (window && !window->inherits("QWidgetWindow")) {
                if (QMdiSubWindow *sub = m_area->subWindowHolding(window))
                    m_area->bringToFront(sub);
            }
            return false;
        }
        // Qt raises a sub-window only as it activates it: a press into the active one, on its title
        // or its contents, leaves it under whatever was raised above it since.
        auto *widget = static_cast<QWidget *>(object);
        if (widget->window() != m_area->window() || !m_area->viewport()->isAncestorOf(widget))
            return false;
        for (QWidget *w = widget; w && w != m_area->viewport(); w = w->parentWidget()) {
            auto *sub = qobject_cast<QMdiSubWindow *>(w);
            if (sub && sub->mdiArea() == m_area) {
                if (sub == m_area->activeSubWindow())
                    m_area->bringToFront(sub);
                break;
            }
        }
        return false;
    }

private:
    MdiArea *m_area;
};

MdiArea::MdiArea(QWidget *parent) : QMdiArea(parent)
{
    qApp->installEventFilter(new MdiPressWatcher(this));

    // Records where the program was started from.
    FileWrite::saveWhole(QDir::current().filePath(QStringLiteral("data2.txt")), QDir::currentPath().toUtf8(),
                         nullptr);

    if (!m_backgroundPixmap.load(QDir::current().filePath(QStringLiteral("logo.jpg"))))
        m_backgroundPixmap.load(QDir::current().filePath(QStringLiteral("logo.png")));

    m_resizeTimer.setSingleShot(true);
    connect(&m_resizeTimer, &QTimer::timeout, this, &MdiArea::resizeDone);

    if (!m_backgroundPixmap.isNull())
        setBackground(QBrush(m_backgroundPixmap));

    connect(this, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow *sub) {
        if (!sub)
            return;
        // Qt raised it on the way to the one the hand-back activates: it goes back under the others.
        if (m_handBackTo && sub != m_handBackTo && m_stackingBefore.contains(sub))
            restoreStacking(m_stackingBefore);
        queueNativeRestack();
        m_recent.removeAll(QPointer<QMdiSubWindow>(sub));
        m_recent.removeAll(QPointer<QMdiSubWindow>());
        m_recent.prepend(sub);
    });
}

QList<QMdiSubWindow *> MdiArea::recentlyActive() const
{
    QList<QMdiSubWindow *> list;
    for (const QPointer<QMdiSubWindow> &sub : m_recent) {
        if (sub)
            list.append(sub);
    }
    return list;
}

// Qt moves the keyboard focus to the next widget in the focus chain when the active sub-window
// goes, and activates whatever window holds it (mostly the first one, ECU Jobs): the window used
// before the closed one gets the activation back instead, and that passing activation is no use
// of a window: the history stays as it was, less the closed one, so a second close in a row goes
// back one more step.
bool MdiArea::eventFilter(QObject *object, QEvent *event)
{
    // Every change of the sub-windows' order, of their native windows or of what is shown: the
    // native order follows once the change is done.
    if (qobject_cast<QMdiSubWindow *>(object)) {
        switch (event->type()) {
        case QEvent::WinIdChange:
        case QEvent::ZOrderChange:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
        case QEvent::StyleChange:
        case QEvent::FontChange:
        case QEvent::ParentChange:
            queueNativeRestack();
            break;
        default:
            break;
        }
    }
    // A minimised sub-window that gets a native window (the first GL view opened beside it makes
    // every sibling native) is exposed some time later, and Qt takes that expose for a restore: it
    // sends a Show, on which the sub-window activates itself and takes the focus from the window just
    // opened. A minimised window is not being shown to the user; only a restore activates it.
    if (event->type() == QEvent::Show && event->spontaneous()) {
        auto *sub = qobject_cast<QMdiSubWindow *>(object);
        if (sub && sub->isMinimized() && sub->mdiArea() == this)
            return true;
    }
    // Shown again: it was hidden only for a moment (Qt does so while it restores a maximised one).
    if (event->type() == QEvent::Show && object == m_leaving) {
        m_leaving = nullptr;
        m_handBackTo = nullptr;
        m_stackingBefore.clear();
        ++m_handBacks;
    }
    // Qt answers a style change of a minimised or maximised sub-window by showing it normal and then
    // minimised or maximised again. A native one (a GL view in it or in a sibling) is then exposed
    // by the window system some time later and takes that for being shown: it takes the
    // activation, and the maximised one is restored, stripped of its controls in the menu bar,
    // while a minimised one may come up maximised. Its content takes the new look all the same.
    if (event->type() == QEvent::StyleChange) {
        auto *sub = qobject_cast<QMdiSubWindow *>(object);
        if (sub && sub->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)) {
            sub->update();
            if (sub->isMinimized())
                QTimer::singleShot(0, sub, [this, sub] { fitMinimised(sub); });
            return true;
        }
    }
    if (event->type() == QEvent::FontChange) {
        auto *sub = qobject_cast<QMdiSubWindow *>(object);
        if (sub && sub->isMinimized())
            QTimer::singleShot(0, sub, [this, sub] { fitMinimised(sub); });
    }
    // The close comes first (the sub-window is still active then), the hide when it is hidden
    // without a close.
    if (event->type() == QEvent::Close || event->type() == QEvent::Hide) {
        auto *sub = qobject_cast<QMdiSubWindow *>(object);
        if (sub && !m_recent.isEmpty() && m_recent.first() == sub) {
            QPointer<QMdiSubWindow> previous;
            for (const QPointer<QMdiSubWindow> &candidate : std::as_const(m_recent)) {
                if (candidate && candidate != sub && candidate->isVisible()) {
                    previous = candidate;
                    break;
                }
            }
            if (previous) {
                QPointer<QMdiSubWindow> closing(sub);
                QList<QPointer<QMdiSubWindow>> history = m_recent;
                history.removeAll(closing);
                m_leaving = sub;
                m_handBackTo = previous;
                m_stackingBefore.clear();
                const QList<QMdiSubWindow *> stacking = subWindowList(QMdiArea::StackingOrder);
                for (QMdiSubWindow *other : stacking) {
                    if (other != sub)
                        m_stackingBefore.append(other);
                }
                const quint64 handBack = ++m_handBacks;
                QTimer::singleShot(0, this, [this, previous, closing, history, handBack] {
                    if (handBack != m_handBacks)
                        return;
                    const QList<QPointer<QMdiSubWindow>> stackingBefore = std::exchange(m_stackingBefore, {});
                    m_handBackTo = nullptr;
                    // The window before it still there, the leaving one still hidden.
                    if (previous && previous->isVisible() && (!closing || !closing->isVisible())) {
                        m_recent = history;
                        setActiveSubWindow(previous);
                        // Qt raises the window it deactivates, here the one it activated in passing:
                        // only the new active one moves, to the top.
                        QList<QPointer<QMdiSubWindow>> order = stackingBefore;
                        order.removeAll(previous);
                        order.append(previous);
                        restoreStacking(order);
                    }
                });
            }
        }
    }
    return QMdiArea::eventFilter(object, event);
}

// The main window gets the activation back (from a floating dock, a dialog, a GL view that took the
// keyboard focus) while nothing in it holds the focus, the focus gone with a dock that floated: Qt
// then gives the focus to the first widget of the focus chain and so activates the sub-window that
// holds it, mostly ECU Jobs. The sub-window active before takes the focus instead.
bool MdiArea::event(QEvent *event)
{
    const bool done = QMdiArea::event(event);
    if (event->type() == QEvent::WindowActivate) {
        const QWidget *focus = window()->focusWidget();
        QMdiSubWindow *sub = activeSubWindow() ? activeSubWindow() : currentSubWindow();
        if ((!focus || !focus->isVisible()) && sub && sub->isVisible())
            sub->setFocus(Qt::ActiveWindowFocusReason);
    }
    return done;
}

MdiArea::~MdiArea() = default;

// The size Qt gives a minimised sub-window follows its title bar, that is its style and font. It
// is set here without the restore and minimise again that Qt would do, keeping the bottom edge
// where the minimised windows line up.
void MdiArea::fitMinimised(QMdiSubWindow *sub)
{
    if (!sub || !sub->isMinimized() || sub->isMaximized() || sub->parentWidget() != viewport())
        return;
    const QSize wanted = sub->minimumSizeHint();
    const QRect old = sub->geometry();
    if (!wanted.isValid() || wanted == old.size())
        return;
    // Qt holds a minimised window with a minimum size of its own at the minimised size.
    if (!sub->minimumSize().isNull())
        sub->setMinimumSize(wanted);
    const int top = std::max(0, old.y() + old.height() - wanted.height());
    sub->setGeometry(QRect(QPoint(old.x(), top), wanted));
    sub->update();
}

void MdiArea::queueNativeRestack()
{
    if (m_restackQueued)
        return;
    m_restackQueued = true;
    QTimer::singleShot(0, this, &MdiArea::restackNativeSubWindows);
}

// The children of a native window as the window system stacks them, bottom first; nullopt where the
// platform does not tell.
std::optional<QList<WId>> MdiArea::nativeChildOrder(WId parent)
{
#ifdef KORVU_HAVE_XCB
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection || !parent)
        return std::nullopt;
    xcb_query_tree_reply_t *tree =
        xcb_query_tree_reply(connection, xcb_query_tree(connection, xcb_window_t(parent)), nullptr);
    if (!tree)
        return std::nullopt;
    QList<WId> order;
    const xcb_window_t *children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
        order.append(WId(children[i]));
    free(tree);
    return order;
#else
    Q_UNUSED(parent);
    return std::nullopt;
#endif
}

// Qt keeps the sub-windows' order in the viewport's list of children and tells the window system
// only part of it: stacking under a window that stays on top, a raise of the one Qt already has on
// top, a native window made or moved later all leave the native windows in another order, and then
// a window behind covers the front one and the GL views it holds. Whatever happened, the native
// windows are put in the sub-windows' order: from the first one out of place up, each raised in turn.
void MdiArea::restackNativeSubWindows()
{
    m_restackQueued = false;
    // A plain raise (of Qt or of the program) may have put a window over a "Stay on Top" one.
    keepStaysOnTopAbove();
    QList<QMdiSubWindow *> wanted; // bottom first
    const QList<QMdiSubWindow *> windows = subWindowList(QMdiArea::StackingOrder);
    for (QMdiSubWindow *sub : windows) {
        if (sub->internalWinId() && sub->windowHandle())
            wanted.append(sub);
    }
    if (wanted.isEmpty())
        return;
    qsizetype from = 0;
    if (const std::optional<QList<WId>> shown = nativeChildOrder(viewport()->internalWinId())) {
        QList<QMdiSubWindow *> now;
        for (WId id : *shown) {
            for (QMdiSubWindow *sub : std::as_const(wanted)) {
                if (sub->internalWinId() == id) {
                    now.append(sub);
                    break;
                }
            }
        }
        while (from < wanted.size() && from < now.size() && wanted.at(from) == now.at(from))
            ++from;
    }
    for (qsizetype i = from; i < wanted.size(); ++i)
        wanted.at(i)->windowHandle()->raise();
}

QMdiSubWindow *MdiArea::subWindowHolding(QWindow *window) const
{
    QWidget *host = nullptr;
    for (QWindow *w = window->parent(); w && !host; w = w->parent())
        host = QWidget::find(w->winId());
    for (QWidget *w = host; w; w = w->parentWidget()) {
        auto *sub = qobject_cast<QMdiSubWindow *>(w);
        if (sub && sub->mdiArea() == this)
            return sub;
    }
    return nullptr;
}

void MdiArea::setActiveSubWindow(QMdiSubWindow *window)
{
    if (window && window->mdiArea() == this && !window->isMinimized())
        bringToFront(window);
    else
        QMdiArea::setActiveSubWindow(window);
}

void MdiArea::bringToFront(QMdiSubWindow *sub)
{
    if (activeSubWindow() != sub)
        QMdiArea::setActiveSubWindow(sub);
    const QList<QMdiSubWindow *> stacking = subWindowList(QMdiArea::StackingOrder);
    const bool onTop = sub->windowFlags() & Qt::WindowStaysOnTopHint;
    for (qsizetype i = stacking.indexOf(sub) + 1; i < stacking.size(); ++i) {
        if (onTop || !(stacking.at(i)->windowFlags() & Qt::WindowStaysOnTopHint)) {
            sub->raise();
            keepStaysOnTopAbove();
            return;
        }
    }
}

void MdiArea::keepStaysOnTopAbove()
{
    QList<QMdiSubWindow *> onTop;
    bool covered = false;
    const QList<QMdiSubWindow *> stacking = subWindowList(QMdiArea::StackingOrder);
    for (QMdiSubWindow *sub : stacking) {
        if (sub->windowFlags() & Qt::WindowStaysOnTopHint)
            onTop.append(sub);
        else if (!onTop.isEmpty())
            covered = true;
    }
    if (covered) {
        for (QMdiSubWindow *sub : std::as_const(onTop))
            sub->raise();
    }
}

void MdiArea::restoreStacking(const QList<QPointer<QMdiSubWindow>> &order)
{
    QList<QMdiSubWindow *> wanted;
    for (const QPointer<QMdiSubWindow> &sub : order) {
        if (sub && sub->parentWidget() == viewport())
            wanted.append(sub);
    }
    QList<QMdiSubWindow *> now;
    const QList<QMdiSubWindow *> stacking = subWindowList(QMdiArea::StackingOrder);
    for (QMdiSubWindow *sub : stacking) {
        if (wanted.contains(sub))
            now.append(sub);
    }
    // From the first one out of place up, each raised in turn.
    qsizetype same = 0;
    while (same < wanted.size() && same < now.size() && wanted.at(same) == now.at(same))
        ++same;
    for (qsizetype i = same; i < wanted.size(); ++i)
        wanted.at(i)->raise();
    keepStaysOnTopAbove();
}

void MdiArea::resizeEvent(QResizeEvent *event)
{
    m_resizeTimer.start(100);
    QMdiArea::resizeEvent(event);
}

void MdiArea::resizeDone()
{
    if (!m_backgroundPixmap.isNull())
        setBackground(QBrush(m_backgroundPixmap.scaledToWidth(width(), Qt::SmoothTransformation)));
    viewport()->update();
}

void MdiArea::showEvent(QShowEvent *event)
{
    QMdiArea::showEvent(event);
    const QList<Pending> pending = std::exchange(m_pending, {});
    for (const Pending &p : pending) {
        if (p.sub)
            placeSubWindow(p.sub, p.sub->size(), p.how);
    }
}

QRect MdiArea::placement(const QRect &area, const QSize &wanted, const QRect &last, int step, Placement how)
{
    const QSize size = wanted.boundedTo(area.size());
    QPoint pos = area.topLeft();
    if (how == Placement::Centre) {
        pos += QPoint(std::max(0, area.width() / 2 - size.width() / 2),
                      std::max(0, area.height() / 2 - size.height() / 2));
        return QRect(pos, size);
    }
    if (how == Placement::Corner)
        return QRect(pos, size);
    if (last.isValid())
        pos = last.topLeft() + QPoint(step, step);
    if (pos.x() < area.left() || pos.x() + size.width() > area.left() + area.width())
        pos.setX(area.left());
    if (pos.y() < area.top() || pos.y() + size.height() > area.top() + area.height())
        pos.setY(area.top());
    return QRect(pos, size);
}

void MdiArea::placeSubWindow(QMdiSubWindow *sub, QSize wanted, Placement how)
{
    // A maximised one fills the area already; a new geometry would leave it maximised without its
    // frame, a box in the middle of the area.
    if (!sub || sub->isMaximized())
        return;
    // Never smaller than its contents need in the look and font in force: a form designed at one
    // size is squeezed, its texts cut, where a style sheet's padding or the form's own font takes more.
    if (wanted.isValid())
        sub->resize(wanted.expandedTo(sub->minimumSizeHint()));
    if (!isVisible()) {
        m_pending.append({sub, how});
        return;
    }
    // The last one placed, else the newest other window on screen.
    QMdiSubWindow *last =
        m_lastPlaced && m_lastPlaced != sub && m_lastPlaced->isVisible() ? m_lastPlaced.data() : nullptr;
    if (!last) {
        const QList<QMdiSubWindow *> windows = subWindowList(QMdiArea::CreationOrder);
        for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
            if (*it != sub && (*it)->isVisible() && !(*it)->isMinimized() && !(*it)->isMaximized()) {
                last = *it;
                break;
            }
        }
    }
    const int titleBar = sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, sub);
    const QRect spot = placement(viewport()->rect(), sub->size(), last ? last->geometry() : QRect(),
                                 titleBar > 0 ? titleBar : 24, how);
    sub->setGeometry(spot);
    // Only the cascade follows on from it.
    if (how == Placement::Next)
        m_lastPlaced = sub;
}
