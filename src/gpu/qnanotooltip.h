#pragma once
#include "vectorfont.h"

#include <QColor>
#include <QList>
#include <QSize>
#include <QString>

class VectorPainter;

// The hover box of the line-strip window: a time line and one row per line with a colour swatch,
// the name and the value, values ending on one right edge.
class QNanoTooltip
{
public:
    struct Entry
    {
        QString name;
        QColor color;
        double value = 0.0;
        bool highlighted = false;
        QString valueText;
        float valueTextWidth = 0.0f;
    };

    QColor backgroundColor{20, 20, 20};
    QColor textColor{220, 220, 220};
    QColor timeColor{180, 180, 180};
    int decimals = 2;
    float swatchRadius = 4.0f;
    int paddingX = 10;
    int paddingY = 8;
    float rowSpacing = 4.0f;
    QString timeFormat = QStringLiteral("T = %1");
    bool showTime = true;
    bool showAllRows = false;

    QNanoTooltip();

    void setFont(const VectorFont &font);
    void setFontSize(int size);
    void setAlpha(int alpha);
    int alpha() const { return m_alpha; }
    void setTime(double seconds);
    void setEntries(const QList<Entry> &entries);
    const QList<Entry> &entries() const { return m_entries; }
    void setPosition(int x, int y)
    {
        m_x = x;
        m_y = y;
    }

    void layout(VectorPainter *painter);
    QSize sizeHint(VectorPainter *painter);
    void paint(VectorPainter *painter);

    // Computed by layout().
    float lineHeight() const { return m_lineHeight; }
    float textHeight() const { return m_boxHeight - 2 * paddingY; }
    float nameColumnWidth() const { return m_nameColumn; }
    float valueColumnWidth() const { return m_valueColumn; }
    // Right edge of the value column for a box at the current position.
    float valueRightEdge() const;

private:
    bool drawn(const Entry &e) const { return e.highlighted || showAllRows; }
    void markDirty() { m_dirty = true; }

    int m_alpha = 200;
    VectorFont m_font;
    int m_fontSize = 12;
    QList<Entry> m_entries;
    double m_time = 0.0;
    int m_x = 0;
    int m_y = 0;
    bool m_dirty = true;
    float m_boxWidth = 0;
    float m_boxHeight = 0;
    float m_nameColumn = 0;
    float m_valueColumn = 0;
    float m_lineHeight = 0;
    QString m_timeText;
};
