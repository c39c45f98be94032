/*
 * Draws a block of text lines right-aligned against the right edge of its rectangle, stacked so
 * the last line sits at the bottom. lineBaselines() gives the positions that draw() uses. draw()
 * then lays a translucent box under the text and paints each line twice, first blurred and then
 * sharp.
 */
#include "qnanotextblock.h"
#include "vectorfont.h"
#include "vectorpainter.h"

#include <algorithm>

QList<int> QNanoTextBlock::lineBaselines() const
{
    QList<int> out;
    // The first baseline sits lineHeight times the line count above the bottom; e.g. y 0, height
    // 100, lineHeight 16 and three lines give baselines 52, 68 and 84.
    int ly = y + height - lineHeight * int(lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i, ly += lineHeight)
        out << ly;
    return out;
}

void QNanoTextBlock::draw(VectorPainter *painter, const VectorFont &font) const
{
    if (!painter || lines.isEmpty() || !visible)
        return;
    VectorFont glow = font;
    glow.setBlur(3);
    VectorFont sharp = font;
    sharp.setBlur(0);
    painter->setTextAlign(VectorPainter::Align::Right);
    const QList<int> baselines = lineBaselines();
    // A dark box under the text: drawn over the curves, it stays readable on any of them.
    painter->setFont(sharp);
    float widest = 0;
    for (const QString &line : lines)
        widest = std::max(widest, painter->textWidth(line));
    painter->beginPath();
    painter->rect(float(x + width) - widest - 6, float(baselines.first() - lineHeight + 2), widest + 10,
                  float(lineHeight * int(lines.size()) + 4));
    painter->setFillStyle(QColor(0, 0, 0, 180));
    painter->fill();
    painter->setFillStyle(QColor(Qt::white));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        painter->setFont(glow);
        painter->fillText(lines[i], float(x + width), float(baselines[i]));
        painter->setFont(sharp);
        painter->fillText(lines[i], float(x + width), float(baselines[i]));
    }
}
