/*
 * Draws one row of the variance mode in layers. First the basic row, then a faint green band from
 * the smallest to the largest value seen, mapped onto the track. The basic fill and labels go over
 * that band, and the spread is written as "±d" to the right of the track.
 */
#include "variancebarmode.h"
#include "basicbarmode.h"
#include "vectorpainter.h"

#include <algorithm>

namespace {

QColor grey(int level, int alpha = 255)
{
    return QColor(level, level, level, alpha);
}

} // namespace

void VarianceBarMode::drawBar(VectorPainter *p, const QString &name, const BarData &bar,
                              const VectorFont &nameFont, const VectorFont &smallFont, float y, float width,
                              float height) const
{
    BasicBarMode::drawRow(p, name, nameFont, y, width, height);
    const float L = trackLength(width);
    const float ty = y + (height - 30) / 2;
    const float cy = y + height / 2;
    const float d = bar.maxSeen - bar.minSeen;
    // The band needs a non-empty range to divide by and a spread above 0.001. For example, range
    // 0..200 with values seen 50..150 gives lo 0.25 and hi 0.75, so the band covers the middle
    // half of the track.
    if (bar.rangeMin != bar.rangeMax && d > 0.001f) {
        const float span = bar.rangeMax - bar.rangeMin;
        const float lo = std::clamp((bar.minSeen - bar.rangeMin) / span, 0.0f, 1.0f);
        const float hi = std::clamp((bar.maxSeen - bar.rangeMin) / span, 0.0f, 1.0f);
        p->beginPath();
        p->rect(TrackLeft + lo * L, ty, (hi - lo) * L, 30);
        p->setFillStyle(QColor(0, 255, 0, 60));
        p->fill();
    }
    BasicBarMode::drawFillAndLabels(p, bar, nameFont, smallFont, y, width, height);
    if (d > 0.001f) {
        p->setFont(smallFont);
        p->setFillStyle(grey(180));
        p->setTextAlign(VectorPainter::Align::Left);
        p->setTextBaseline(VectorPainter::Baseline::Top);
        p->fillText(QStringLiteral("±%1").arg(BarData::formatValue(d)), TrackLeft + L + 100, cy + 8);
    }
}
