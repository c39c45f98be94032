/*
 * Draws one bar row on a VectorPainter in two steps. drawRow paints the rounded background, the
 * name and the dark track. drawFillAndLabels then paints the green fill up to the value's share of
 * the range, the range ends under the track, and the value and unit to its right. Both steps are
 * static so other modes can reuse them. All geometry comes from TrackLeft and trackLength, with a
 * 30-high track centred in the row.
 */
#include "basicbarmode.h"
#include "vectorpainter.h"

#include <algorithm>
#include <cmath>

namespace {

QColor grey(int level, int alpha = 255)
{
    return QColor(level, level, level, alpha);
}

} // namespace

float BasicBarMode::fillFraction(const BarData &bar)
{
    // A range that is a single number gives -1, which drawFillAndLabels draws as no fill.
    if (bar.rangeMin == bar.rangeMax)
        return -1;
    // Range 0..200 with value 50 gives 0.25; value 250 is clamped to 1; a NaN value gives 0.
    const float f = (bar.value - bar.rangeMin) / (bar.rangeMax - bar.rangeMin);
    return std::isfinite(f) ? std::clamp(f, 0.0f, 1.0f) : 0.0f;
}

void BasicBarMode::drawRow(VectorPainter *p, const QString &name, const VectorFont &nameFont, float y,
                           float width, float height)
{
    // With width 800 the track is 420 long and runs from 218 to 638.
    const float L = trackLength(width);
    // Top of the 30-high track, centred in the row: height 50 puts it at y + 10.
    const float ty = y + (height - 30) / 2;
    const float cy = y + height / 2;
    p->beginPath();
    p->roundedRect(10, y, width, height, 4);
    p->setFillStyle(grey(42));
    p->fill();
    p->setFont(nameFont);
    p->setFillStyle(grey(224));
    p->setTextAlign(VectorPainter::Align::Left);
    p->setTextBaseline(VectorPainter::Baseline::Middle);
    // Names longer than the space before the track are cut short rather than run under it.
    p->fillText(name, 18, cy, TrackLeft - 24);
    p->beginPath();
    // qMax keeps the track width from going negative in rows narrower than 380.
    p->rect(TrackLeft, ty, qMax(0.0f, L), 30);
    p->setFillStyle(grey(10));
    p->fill();
}

void BasicBarMode::drawFillAndLabels(VectorPainter *p, const BarData &bar, const VectorFont &nameFont,
                                     const VectorFont &smallFont, float y, float width, float height)
{
    const float L = trackLength(width);
    const float ty = y + (height - 30) / 2;
    const float cy = y + height / 2;
    const float f = fillFraction(bar);
    // Fills under a thousandth of the track are skipped, including the -1 of a single-number
    // range.
    if (f > 0.001f) {
        p->beginPath();
        p->rect(TrackLeft, ty, f * L, 30);
        p->setFillStyle(VectorPainter::linearGradient(TrackLeft, ty, TrackLeft, ty + 30,
                                                      QColor(0, 255, 0, 255), QColor(0, 221, 0, 255)));
        p->fill();
    }
    p->setFont(smallFont);
    p->setFillStyle(grey(102));
    p->setTextBaseline(VectorPainter::Baseline::Top);
    p->setTextAlign(VectorPainter::Align::Left);
    p->fillText(QString::number(double(bar.rangeMin), 'f', 0), TrackLeft, ty + 32);
    p->setTextAlign(VectorPainter::Align::Right);
    p->fillText(QString::number(double(bar.rangeMax), 'f', 0), TrackLeft + L, ty + 32);

    p->setFont(nameFont);
    p->setTextBaseline(VectorPainter::Baseline::Middle);
    p->setFillStyle(grey(224));
    p->setTextAlign(VectorPainter::Align::Right);
    // The value is right-aligned 90 past the track end and the unit starts 10 after that, at 728
    // and 738 for width 800.
    p->fillText(BarData::formatValue(bar.value), TrackLeft + L + 90, cy);
    p->setFillStyle(grey(153));
    p->setTextAlign(VectorPainter::Align::Left);
    p->fillText(bar.unit, TrackLeft + L + 100, cy);
}

void BasicBarMode::drawBar(VectorPainter *p, const QString &name, const BarData &bar,
                           const VectorFont &nameFont, const VectorFont &smallFont, float y, float width,
                           float height) const
{
    // The background and track must be painted first so the fill and labels lie over them.
    drawRow(p, name, nameFont, y, width, height);
    drawFillAndLabels(p, bar, nameFont, smallFont, y, width, height);
}
