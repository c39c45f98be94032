/*
 * Draws one plot axis through a VectorPainter: a line on the edge of its rectangle that faces the
 * plot, ticks, labels at major ticks, and grid lines across a separate plot rectangle. Values map
 * linearly from min..max to pixels, left to right for Bottom and Top and bottom to top for Left
 * and Right. After setTickSet, and only while the set's upper is above its lower, draw and
 * drawGrid use the set's tick lists. Otherwise they space ticks evenly from majorTickCount and
 * minorTicksPerMajor. Label text comes from the scale draw if one is set, then the formatter, then
 * the scroll bar's default format.
 */
#include "qnanoaxis.h"
#include "qnanoscrollbar.h"
#include "scaledraw.h"
#include "vectorpainter.h"

#include <cmath>

void QNanoAxis::setLabelFormatter(std::function<QString(double)> formatter)
{
    m_labelFormatter = std::move(formatter);
}

void QNanoAxis::setTickSet(const TickSet &set)
{
    // Taking the set's bounds as min and max makes valueToPixel span exactly the ticks' range.
    m_tickSet = set;
    min = set.lower;
    max = set.upper;
    m_hasTickSet = true;
}

double QNanoAxis::valueToPixel(double value) const
{
    // Example: min 0, max 100, rect left 10 and width 200 put the value 25 at 10 + 0.25 × 200 =
    // 60. A span that is zero, negative or NaN fails the test below and puts every value at
    // rect.left().
    const double span = max - min;
    if (!(span > 0))
        return rect.left();
    const double t = (value - min) / span;
    if (isHorizontal())
        return rect.left() + t * rect.width();
    // Vertical axes grow upwards, so max lands on rect.top() and min on rect.bottom().
    return rect.bottom() - t * rect.height();
}

QString QNanoAxis::labelText(double value) const
{
    if (m_scaleDraw)
        return m_scaleDraw->label(value);
    return m_labelFormatter ? m_labelFormatter(value) : QNanoScrollBar::defaultLabelFormat(value);
}

QPointF QNanoAxis::labelAnchor(double p) const
{
    // Bottom labels sit 15 px past the tick's end and Top ones 5 px short of it. Side labels sit
    // 10 px beyond the tick and 4 px below its pixel.
    switch (position) {
    case Bottom:
        return QPointF(p, rect.top() + majorTickLength + 15);
    case Top:
        return QPointF(p, rect.bottom() - majorTickLength - 5);
    case Left:
        return QPointF(rect.right() - majorTickLength - 10, p + 4);
    case Right:
        return QPointF(rect.left() + majorTickLength + 10, p + 4);
    }
    return {};
}

template <typename F> void QNanoAxis::forEachUniformTick(F &&f) const
{
    // Example: 5 majors with 4 minors each give per 5 and n 25, so 26 ticks at i = 0..25, with
    // majors at 0, 5, ..., 25. More than 100000 steps, or none, draws nothing. Vertical values run
    // from max down, so both orientations visit pixels in rising order.
    const int per = minorTicksPerMajor + 1;
    const int n = per * majorTickCount;
    if (n <= 0 || per <= 0 || n > 100000)
        return;
    const double span = max - min;
    for (int i = 0; i <= n; ++i) {
        const float frac = float(i) / float(n);
        const double value = isHorizontal() ? min + frac * span : min + (1.0f - frac) * span;
        f(value, i % per == 0);
    }
}

bool QNanoAxis::insideAlongAxis(double p, const QRectF &r) const
{
    // One pixel of slack at each end keeps ticks that fall on the edge after rounding.
    if (isHorizontal())
        return p >= r.left() - 1 && p <= r.right() + 1;
    return p >= r.top() - 1 && p <= r.bottom() + 1;
}

void QNanoAxis::drawTick(VectorPainter *painter, double p, float length) const
{
    // Hiding the axis line hides the ticks too.
    if (!lineVisible)
        return;
    painter->beginPath();
    switch (position) {
    case Bottom:
        painter->moveTo(p, rect.top());
        painter->lineTo(p, rect.top() + length);
        break;
    case Top:
        painter->moveTo(p, rect.bottom());
        painter->lineTo(p, rect.bottom() - length);
        break;
    case Left:
        painter->moveTo(rect.right(), p);
        painter->lineTo(rect.right() - length, p);
        break;
    case Right:
        painter->moveTo(rect.left(), p);
        painter->lineTo(rect.left() + length, p);
        break;
    }
    painter->setStrokeStyle(tickColor);
    painter->setLineWidth(lineWidth);
    painter->stroke();
}

void QNanoAxis::draw(VectorPainter *painter) const
{
    if (!painter || !visible)
        return;
    if (lineVisible) {
        painter->beginPath();
        switch (position) {
        case Bottom:
            painter->moveTo(rect.left(), rect.top());
            painter->lineTo(rect.right(), rect.top());
            break;
        case Top:
            painter->moveTo(rect.left(), rect.bottom());
            painter->lineTo(rect.right(), rect.bottom());
            break;
        case Left:
            painter->moveTo(rect.right(), rect.top());
            painter->lineTo(rect.right(), rect.bottom());
            break;
        case Right:
            painter->moveTo(rect.left(), rect.top());
            painter->lineTo(rect.left(), rect.bottom());
            break;
        }
        painter->setStrokeStyle(lineColor);
        painter->setLineWidth(lineWidth);
        painter->stroke();
    }

    const auto label = [&](double value, double p) {
        if (!labelsVisible)
            return;
        painter->setFillStyle(labelColor);
        switch (position) {
        case Bottom:
        case Top:
            painter->setTextAlign(VectorPainter::Align::Center);
            break;
        case Left:
            painter->setTextAlign(VectorPainter::Align::Right);
            break;
        case Right:
            painter->setTextAlign(VectorPainter::Align::Left);
            break;
        }
        painter->fillText(labelText(value), labelAnchor(p));
    };

    if (m_hasTickSet && m_tickSet.upper > m_tickSet.lower) {
        // Indexed by tick type, minor first and major last. The medium length is the mean of the
        // other two: 7.5 for the defaults 5 and 10.
        const float lengths[TickSet::TypeCount] = {
            minorTickLength, (minorTickLength + majorTickLength) * 0.5f, majorTickLength};
        // Majors are drawn first, and only they get labels.
        for (int type = TickSet::Major; type >= TickSet::Minor; --type) {
            for (const double value : m_tickSet.ticks[type]) {
                const float p = float(valueToPixel(value));
                if (!insideAlongAxis(p, rect))
                    continue;
                drawTick(painter, p, lengths[type]);
                if (type == TickSet::Major)
                    label(value, p);
            }
        }
        return;
    }
    // Uniform values stay within min..max, so no bounds test is needed here.
    forEachUniformTick([&](double value, bool major) {
        const double p = valueToPixel(value);
        drawTick(painter, p, major ? majorTickLength : minorTickLength);
        if (major)
            label(value, p);
    });
}

void QNanoAxis::drawGrid(VectorPainter *painter, const QRectF &g) const
{
    if (!painter || !visible || !gridVisible)
        return;
    painter->setStrokeStyle(gridColor);
    // Grid lines are always 1 px wide, whatever the axis's lineWidth.
    painter->setLineWidth(1.0f);
    const auto line = [&](double value) {
        const double p = valueToPixel(value);
        painter->beginPath();
        if (isHorizontal()) {
            painter->moveTo(p, g.top());
            painter->lineTo(p, g.bottom());
        } else {
            painter->moveTo(g.left(), p);
            painter->lineTo(g.right(), p);
        }
        painter->stroke();
    };
    // With a tick set, only major ticks inside the plot rectangle get grid lines. The uniform path
    // below draws one at every tick, minor ones included.
    if (m_hasTickSet && m_tickSet.upper > m_tickSet.lower) {
        for (const double value : m_tickSet.ticks[TickSet::Major]) {
            if (insideAlongAxis(valueToPixel(value), g))
                line(value);
        }
        return;
    }
    forEachUniformTick([&](double value, bool) { line(value); });
}
