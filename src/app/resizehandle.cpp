/*
 * A grip widget that resizes its parent by dragging. A press records the global mouse position and
 * the parent's geometry. Each move recomputes the geometry from those two through resized, and a
 * release ends the drag.
 */
#include "resizehandle.h"

#include <QMouseEvent>

ResizeHandle::ResizeHandle(Edge edge, QWidget *parent) : QWidget(parent), m_edge(edge) {}

ResizeHandle::~ResizeHandle() = default;

QRect ResizeHandle::resized(Edge edge, const QRect &start, const QPoint &delta)
{
    QRect r = start;
    // Corners set two flags; for example, TopLeft moves both the top and the left side.
    const bool movesTop = edge == Top || edge == TopLeft || edge == TopRight;
    const bool movesBottom = edge == Bottom || edge == BottomLeft || edge == BottomRight;
    const bool movesLeft = edge == Left || edge == TopLeft || edge == BottomLeft;
    const bool movesRight = edge == Right || edge == TopRight || edge == BottomRight;
    if (movesTop)
        r.setTop(r.top() + delta.y());
    if (movesBottom)
        r.setBottom(r.bottom() + delta.y());
    if (movesLeft)
        r.setLeft(r.left() + delta.x());
    if (movesRight)
        r.setRight(r.right() + delta.x());

    // A side dragged past the opposite one stops at the minimum with the opposite side fixed.
    if (r.width() < minimumWidth) {
        // Example: start with left 0 and right 99 (width 100) and drag the left side by +50,
        // giving width 50. Left then becomes 99 - 100 + 1 = 0, and right stays where it was.
        if (movesLeft)
            r.setLeft(r.right() - minimumWidth + 1);
        else
            r.setWidth(minimumWidth);
    }
    if (r.height() < minimumHeight) {
        if (movesTop)
            r.setTop(r.bottom() - minimumHeight + 1);
        else
            r.setHeight(minimumHeight);
    }
    return r;
}

void ResizeHandle::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_dragging = true;
    m_pressPos = event->globalPosition().toPoint();
    if (QWidget *target = parentWidget())
        m_startGeometry = target->geometry();
}

void ResizeHandle::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging || !(event->buttons() & Qt::LeftButton))
        return;
    // Computed from the start geometry rather than added to the last move, so small steps never
    // accumulate.
    const QRect r = resized(m_edge, m_startGeometry, event->globalPosition().toPoint() - m_pressPos);
    if (QWidget *target = parentWidget())
        target->setGeometry(r);
}

void ResizeHandle::mouseReleaseEvent(QMouseEvent *)
{
    m_dragging = false;
}
