#pragma once
#include <QList>
#include <QMdiArea>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

// The main window's central MDI area: a background picture rescaled to the area's width
// shortly after the area stops changing size.
class MdiArea : public QMdiArea
{
    Q_OBJECT
public:
    explicit MdiArea(QWidget *parent = nullptr);
    ~MdiArea() override;

    bool hasBackgroundPicture() const { return !m_backgroundPixmap.isNull(); }

    // Puts a new sub-window fully inside the visible area: one title-bar step below and right of
    // the last one placed (back to the edge where that would leave the area), made smaller where
    // the area is smaller. Before the area is shown the sub-window is placed when it is.
    void placeSubWindow(QMdiSubWindow *sub);
    // Where placeSubWindow puts a sub-window of size wanted in area after one at last (null: none).
    static QRect placement(const QRect &area, const QSize &wanted, const QRect &last, int step);

    // The sub-windows, most recently active first.
    QList<QMdiSubWindow *> recentlyActive() const;

public slots:
    void resizeDone();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    // A sub-window that goes away while active hands the activation back to the one used before it.
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    void restackNativeSubWindows();

    QPixmap m_backgroundPixmap;
    QTimer m_resizeTimer;
    QPointer<QMdiSubWindow> m_lastPlaced;
    QList<QPointer<QMdiSubWindow>> m_pending;
    QList<QPointer<QMdiSubWindow>> m_recent; // most recently active first
    bool m_restackQueued = false;
};
