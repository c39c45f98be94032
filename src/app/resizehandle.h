#pragma once
#include <QPoint>
#include <QRect>
#include <QWidget>

// One of the eight resize grips of a KorvuSubWindow; dragging it moves a side or corner
// of its parent, keeping the parent at least 100 x 60.
class ResizeHandle : public QWidget
{
    Q_OBJECT
public:
    enum Edge
    {
        Top = 0,
        Bottom,
        Left,
        Right,
        TopLeft,
        TopRight,
        BottomLeft,
        BottomRight
    };
    Q_ENUM(Edge)

    static constexpr int minimumWidth = 100;
    static constexpr int minimumHeight = 60;

    ResizeHandle(Edge edge, QWidget *parent);
    ~ResizeHandle() override;

    Edge edge() const { return m_edge; }
    // The parent's geometry after dragging this edge by delta from start.
    static QRect resized(Edge edge, const QRect &start, const QPoint &delta);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    Edge m_edge;
    bool m_dragging = false;
    QPoint m_pressPos;
    QRect m_startGeometry;
};
