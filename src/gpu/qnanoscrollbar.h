#pragma once
#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <functional>

class VectorPainter;

// A painter-drawn scroll bar over a value span with a draggable handle and range labels.
class QNanoScrollBar
{
public:
    struct Range
    {
        double min = 0.0;
        double max = 100.0;
        double visibleMin = 0.0;
        double visibleMax = 10.0;
    };

    struct Style
    {
        QColor trackColor{40, 40, 40, 255};
        QColor handleColor{80, 120, 200, 180};
        QColor handleHoverColor{90, 140, 220, 200};
        QColor handlePressedColor{100, 150, 255, 220};
        QColor borderColor{80, 80, 80, 255};
        QColor textColor{200, 200, 200, 255};
        int minHandleLength = 20;
        bool showLabels = true;
        bool showBorder = true;
    };

    // Written by the owner before painting.
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::function<void(const Range &)> onRangeChanged;

    QNanoScrollBar();

    static QString defaultLabelFormat(double value);

    void setRange(const Range &range);
    const Range &range() const { return m_range; }
    void setStyle(const Style &style) { m_style = style; }
    const Style &style() const { return m_style; }
    void setOrientation(int orientation) { m_orientation = orientation; }
    int orientation() const { return m_orientation; }
    bool isHorizontal() const { return m_orientation == 0; }
    void setVisible(bool visible);
    bool isVisible() const { return m_visible; }
    bool isDragging() const { return m_dragging; }
    void setLabelFormatter(std::function<QString(double)> formatter);
    QString labelText(double value) const { return m_labelFormatter(value); }

    // Where the labels of a horizontal bar go (empty rectangle: left out): the visible span centred
    // on the handle (kept inside the bar), the range's ends at the bar's ends where they clear it
    // and each other. Widths are the texts' advance widths.
    struct LabelBoxes
    {
        QRectF minimum, maximum, handle;
    };
    static LabelBoxes layoutLabels(const QRectF &bar, const QRectF &handle, float minWidth, float maxWidth,
                                   float handleWidth);

    QRectF barRect() const { return QRectF(x, y, width, height); }
    QRectF handleRect() const;
    bool hitTest(const QPointF &point) const;
    void press(const QPointF &point);
    Range drag(const QPointF &point);
    void release() { m_dragging = false; }
    void paint(VectorPainter *painter) const;

private:
    Range m_range;
    int m_orientation = 0;
    Style m_style;
    bool m_visible = true;
    bool m_dragging = false;
    QPointF m_pressPoint;
    double m_grabOffsetX = 0.0;
    double m_grabOffsetY = 0.0;
    double m_handleLengthAtPress = 0.0;
    Range m_rangeAtPress;
    std::function<QString(double)> m_labelFormatter;
};
