/*
 * A frameless MDI sub-window that builds its own chrome: a title bar child whose buttons are wired
 * to minimise, maximise/restore and close, plus eight resize grips around the edges. On each
 * resize the title bar is placed at the top inside a 1-pixel frame, and the grips are laid out
 * again and raised above it. The content's layout margins are then set so the content sits below
 * the title bar. Activation changes reach the title bar, which is active only while the MDI area
 * names this window as its active sub-window.
 */
#include "korvusubwindow.h"

#include "korvutitlebar.h"
#include "resizehandle.h"

#include <QEvent>

#include <QLayout>
#include <QMdiArea>

KorvuSubWindow::KorvuSubWindow(QWidget *parent) : QMdiSubWindow(parent)
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    // The window deletes itself however it is closed, including through the title bar's close
    // button.
    setAttribute(Qt::WA_DeleteOnClose);

    m_titleBar = new KorvuTitleBar(this);
    m_titleBar->raise();
    connect(m_titleBar, &KorvuTitleBar::minimizeRequested, this, &QWidget::showMinimized);
    // One button toggles: it restores a maximised window and maximises any other.
    connect(m_titleBar, &KorvuTitleBar::maximizeRequested, this, [this] {
        if (isMaximized())
            showNormal();
        else
            showMaximized();
    });
    connect(m_titleBar, &KorvuTitleBar::closeRequested, this, &QWidget::close);

    createResizeHandles();
}

KorvuSubWindow::~KorvuSubWindow() = default;

void KorvuSubWindow::createResizeHandles()
{
    // layoutResizeHandles addresses the grips by index in exactly this order, so the two must
    // change together.
    static constexpr ResizeHandle::Edge order[] = {
        ResizeHandle::TopLeft, ResizeHandle::Top,        ResizeHandle::TopRight, ResizeHandle::Left,
        ResizeHandle::Right,   ResizeHandle::BottomLeft, ResizeHandle::Bottom,   ResizeHandle::BottomRight};
    for (ResizeHandle::Edge edge : order) {
        auto *grip = new ResizeHandle(edge, this);
        grip->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        grip->setAttribute(Qt::WA_TranslucentBackground, true);
        switch (edge) {
        case ResizeHandle::Top:
        case ResizeHandle::Bottom:
            grip->setCursor(Qt::SizeVerCursor);
            break;
        case ResizeHandle::Left:
        case ResizeHandle::Right:
            grip->setCursor(Qt::SizeHorCursor);
            break;
        case ResizeHandle::TopRight:
        case ResizeHandle::BottomLeft:
            grip->setCursor(Qt::SizeBDiagCursor);
            break;
        case ResizeHandle::TopLeft:
        case ResizeHandle::BottomRight:
            grip->setCursor(Qt::SizeFDiagCursor);
            break;
        }
        grip->raise();
        m_grips.append(grip);
    }
    layoutResizeHandles();
}

void KorvuSubWindow::layoutResizeHandles()
{
    // Guards against a layout before all eight grips exist.
    if (m_grips.size() != 8)
        return;
    const QRect r = rect();
    const int w = r.width(), h = r.height();
    // Corners are 8 by 8 and edges 6 thick, and each edge spans the length between its corners.
    // For a 400-pixel width, right() is 399, so the top-right corner starts at x 392 and the top
    // edge covers x 8 to 391 with width 384.
    m_grips[0]->setGeometry(r.left(), r.top(), 8, 8);
    m_grips[1]->setGeometry(r.left() + 8, r.top(), w - 16, 6);
    m_grips[2]->setGeometry(r.right() - 7, r.top(), 8, 8);
    m_grips[3]->setGeometry(r.left(), r.top() + 8, 6, h - 16);
    m_grips[4]->setGeometry(r.right() - 5, r.top() + 8, 6, h - 16);
    m_grips[5]->setGeometry(r.left(), r.bottom() - 7, 8, 8);
    m_grips[6]->setGeometry(r.left() + 8, r.bottom() - 5, w - 16, 6);
    m_grips[7]->setGeometry(r.right() - 7, r.bottom() - 7, 8, 8);
    // Raised after the title bar, so where the grips overlap its edge they stay on top.
    for (ResizeHandle *grip : std::as_const(m_grips))
        grip->raise();
}

void KorvuSubWindow::updateContentMargins()
{
    QWidget *content = widget();
    if (!content || !content->parentWidget() || !content->parentWidget()->layout())
        return;
    // Falls back to 28, the title bar's default height, when no title bar exists.
    const int top = m_titleBar ? m_titleBar->height() : 28;
    // Side and bottom margins of 1 match the 1-pixel inset of the title bar.
    content->parentWidget()->layout()->setContentsMargins(1, top, 1, 1);
}

void KorvuSubWindow::resizeEvent(QResizeEvent *event)
{
    QMdiSubWindow::resizeEvent(event);
    if (m_titleBar) {
        // The title bar is placed by hand because it sits outside the content's layout.
        m_titleBar->setGeometry(1, 1, width() - 2, m_titleBar->height());
        m_titleBar->raise();
    }
    layoutResizeHandles();
    updateContentMargins();
}

void KorvuSubWindow::updateActiveState()
{
    if (m_titleBar)
        m_titleBar->setActive(mdiArea() && mdiArea()->activeSubWindow() == this);
}

void KorvuSubWindow::changeEvent(QEvent *event)
{
    // The title bar is updated before the base class handles the change.
    if (event->type() == QEvent::ActivationChange)
        updateActiveState();
    QMdiSubWindow::changeEvent(event);
}
