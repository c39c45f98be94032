#include "qnanotextblock.h"
#include "vectorfont.h"
#include "vectorpainter.h"

QList<int> QNanoTextBlock::lineBaselines() const
{
    QList<int> out;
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
    painter->setFillStyle(QColor(Qt::white));
    const QList<int> baselines = lineBaselines();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        painter->setFont(glow);
        painter->fillText(lines[i], float(x + width), float(baselines[i]));
        painter->setFont(sharp);
        painter->fillText(lines[i], float(x + width), float(baselines[i]));
    }
}
