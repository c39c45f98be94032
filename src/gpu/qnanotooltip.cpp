/*
 * Lays out and paints a hover box with an optional time row and one row per drawn entry: a swatch,
 * the name, and a right-aligned value. Every setter marks the layout dirty. layout() then measures
 * the texts with the painter and caches the column widths and box size, which sizeHint(),
 * valueRightEdge() and paint() all read. Entries are drawn only when highlighted or when
 * showAllRows is set.
 */
#include "qnanotooltip.h"
#include "vectorpainter.h"

#include <cmath>

QNanoTooltip::QNanoTooltip() : m_font(VectorFont::Face::DefaultRegular, 12) {}

void QNanoTooltip::setFont(const VectorFont &font)
{
    m_font = font;
    m_font.setPointSize(m_fontSize);
    markDirty();
}

void QNanoTooltip::setFontSize(int size)
{
    m_fontSize = size;
    m_font.setPointSize(size);
    markDirty();
}

void QNanoTooltip::setAlpha(int alpha)
{
    // Alpha below 1 becomes 0 and above 255 becomes 255, so it can go straight into a colour's
    // alpha.
    m_alpha = alpha < 1 ? 0 : (alpha > 255 ? 255 : alpha);
    markDirty();
}

void QNanoTooltip::setTime(double seconds)
{
    m_time = seconds;
    markDirty();
}

void QNanoTooltip::setEntries(const QList<Entry> &entries)
{
    m_entries = entries;
    for (Entry &e : m_entries)
        e.valueText = QString::number(e.value, 'f', decimals);
    markDirty();
}

void QNanoTooltip::layout(VectorPainter *painter)
{
    if (!m_dirty || !painter)
        return;
    painter->setFont(m_font);
    // The height comes from a string with both an ascender and a descender, so every row gets the
    // same height whatever its text.
    m_lineHeight = float(painter->textBoundingBox(QStringLiteral("Ag")).height());
    m_nameColumn = 0;
    m_valueColumn = 0;
    if (showTime) {
        m_timeText = timeFormat.arg(m_time, 0, 'f', decimals);
        m_nameColumn = painter->textWidth(m_timeText);
    }
    int rows = 0;
    for (Entry &e : m_entries) {
        if (!drawn(e))
            continue;
        ++rows;
        // The name column also holds the swatch diameter plus 8 pixels of gap, matching the text
        // offset paint() uses.
        m_nameColumn = std::max(m_nameColumn, painter->textWidth(e.name) + 2 * swatchRadius + 8);
        e.valueTextWidth = painter->textWidth(e.valueText);
        m_valueColumn = std::max(m_valueColumn, e.valueTextWidth);
    }
    float text = 0;
    if (showTime) {
        text += m_lineHeight;
        if (rows > 0)
            text += rowSpacing;
    }
    text += rows * m_lineHeight;
    // Spacing goes only between rows; e.g. with the time shown, 3 rows of height 14 and spacing 4,
    // the text height is 14+4+42+8 = 68.
    if (rows > 1)
        text += (rows - 1) * rowSpacing;
    // 12 pixels separate the name and value columns; valueRightEdge() and paint() repeat the same
    // sum, so all three must change together.
    m_boxWidth = 2 * paddingX + m_nameColumn + 12 + m_valueColumn;
    m_boxHeight = 2 * paddingY + text;
    m_dirty = false;
}

QSize QNanoTooltip::sizeHint(VectorPainter *painter)
{
    layout(painter);
    return QSize(int(std::ceil(m_boxWidth)), int(std::ceil(m_boxHeight)));
}

float QNanoTooltip::valueRightEdge() const
{
    return m_x + paddingX + m_nameColumn + 12 + m_valueColumn;
}

void QNanoTooltip::paint(VectorPainter *painter)
{
    if (!painter || (m_entries.isEmpty() && !showTime))
        return;
    layout(painter);
    const float x = m_x;
    const float y = m_y;
    const float w = m_boxWidth;
    const float h = m_boxHeight;

    QColor bg = backgroundColor;
    bg.setAlpha(m_alpha);
    painter->beginPath();
    painter->roundedRect(x, y, w, h, 4);
    painter->setFillStyle(bg);
    painter->fill();

    painter->beginPath();
    painter->roundedRect(x + 0.5f, y + 0.5f, w - 1, h - 1, 4);
    painter->setStrokeStyle(QColor(120, 120, 120, m_alpha / 3));
    painter->setLineWidth(1);
    painter->stroke();

    painter->setFont(m_font);
    painter->setTextAlign(VectorPainter::Align::Left);
    painter->setTextBaseline(VectorPainter::Baseline::Top);
    const float textX = x + paddingX + 2 * swatchRadius + 8;
    float textY = y + paddingY;
    if (showTime) {
        painter->setFillStyle(timeColor);
        painter->fillText(m_timeText, std::round(textX), std::round(textY));
        textY += m_lineHeight + rowSpacing;
    }
    for (const Entry &e : m_entries) {
        if (!drawn(e))
            continue;
        painter->beginPath();
        painter->circle(x + paddingX + swatchRadius, textY + m_lineHeight / 2, swatchRadius);
        painter->setFillStyle(e.color);
        painter->fill();
        painter->setFillStyle(textColor);
        painter->fillText(e.name, std::round(textX), std::round(textY));
        // The name column already holds the swatch: values end one padding inside the box's right edge.
        painter->fillText(e.valueText,
                          std::round(x + paddingX + m_nameColumn + 12 + m_valueColumn - e.valueTextWidth),
                          std::round(textY));
        textY += rowSpacing + m_lineHeight;
    }
}
