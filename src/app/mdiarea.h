#pragma once
#include <QList>
#include <QMdiArea>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

#include <optional>

// The main window's central MDI area: a background picture rescaled to the area's width
// shortly after the area stops changing size.
class MdiArea : public QMdiArea
{
    Q_OBJECT
public:
    explicit MdiArea(QWidget *parent = nullptr);
    ~MdiArea() override;

    bool hasBackgroundPicture() const { return !m_backgroundPixmap.isNull(); }

    // Where a new sub-window goes. Next: one title-bar step below and right of the last one placed
    // (back to the edge where that would leave the area). Centre: the middle of the area. Corner:
    // the top-left corner.
    enum class Placement
    {
        Next,
        Centre,
        Corner
    };
    // Gives a new sub-window the size wanted (its own size when empty), made smaller where the
    // visible area is smaller, and puts it fully inside that area. Before the area is shown the
    // sub-window is placed when it is.
    void placeSubWindow(QMdiSubWindow *sub, QSize wanted = {}, Placement how = Placement::Next);
    // Where placeSubWindow puts a sub-window of size wanted in area after one at last (null: none).
    static QRect placement(const QRect &area, const QSize &wanted, const QRect &last, int step,
                           Placement how = Placement::Next);

    // The sub-windows, most recently active first.
    QList<QMdiSubWindow *> recentlyActive() const;

public slots:
    void resizeDone();
    // Qt raises a sub-window only when it becomes the active one: one already active but covered
    // (by a window raised without being activated) is raised here too, below "Stay on Top" ones.
    void setActiveSubWindow(QMdiSubWindow *window);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool event(QEvent *event) override;
    // A sub-window that goes away while active hands the activation back to the one used before it.
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    // The window system stacks the native sub-windows as the area stacks the sub-windows: done once
    // the events of a step have run.
    void queueNativeRestack();
    void restackNativeSubWindows();
    static std::optional<QList<WId>> nativeChildOrder(WId parent);
    // A minimised sub-window takes the size of its title bar in the current style and font.
    void fitMinimised(QMdiSubWindow *sub);
    // Puts the sub-windows back in the given stacking order (bottom first), leaving out the ones
    // gone since; "Stay on Top" ones stay above the others.
    void restoreStacking(const QList<QPointer<QMdiSubWindow>> &order);
    // Raises the "Stay on Top" sub-windows, in their order, where another lies above one of them.
    void keepStaysOnTopAbove();
    // A press into a sub-window: it becomes the active one and, below "Stay on Top" ones only, the
    // top one.
    void bringToFront(QMdiSubWindow *sub);
    // The sub-window of this area that holds a window of another kind than a widget's (a GL view, a
    // 3D graph in a window container); null when none does.
    QMdiSubWindow *subWindowHolding(QWindow *window) const;
    friend class MdiPressWatcher;

    QPixmap m_backgroundPixmap;
    QTimer m_resizeTimer;
    QPointer<QMdiSubWindow> m_lastPlaced;
    struct Pending
    {
        QPointer<QMdiSubWindow> sub;
        Placement how;
    };
    QList<Pending> m_pending;
    QList<QPointer<QMdiSubWindow>> m_recent; // most recently active first
    // The active sub-window last hidden or closed, and the count of hand-backs to the window before
    // it: only the latest is carried out, and none once it is shown again.
    QPointer<QMdiSubWindow> m_leaving;
    quint64 m_handBacks = 0;
    // While a hand-back waits: the window it goes to and the stacking order (bottom first) of the
    // others as the leaving one went. A window Qt activates in passing is put back where it was.
    QPointer<QMdiSubWindow> m_handBackTo;
    QList<QPointer<QMdiSubWindow>> m_stackingBefore;
    bool m_restackQueued = false;
};
