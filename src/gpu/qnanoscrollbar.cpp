/*
 * Implements a scroll bar drawn with a VectorPainter, horizontal or vertical, over a Range that
 * holds the full span (min, max) and the visible window inside it. setRange stores the range, and
 * handleRect derives the handle's place from it each time it is asked. press records the range and
 * the spot where the handle was grabbed, and each drag after it turns the pointer's position into
 * a new visible window of the same size, reporting it through onRangeChanged. paint draws the
 * track and the handle, and, when the style asks for them, value labels that layoutLabels keeps
 * from running into each other.
 */
#include "qnanoscrollbar.h"
#include "vectorfont.h"
#include "vectorpainter.h"

#include <QtGlobal>
#include <algorithm>
#include <cmath>

namespace {

// True only when all four bounds are finite; a NaN or an infinity in any of them fails.
bool finiteRange(const QNanoScrollBar::Range &r)
{
    return std::isfinite(r.min) && std::isfinite(r.max) && std::isfinite(r.visibleMin) &&
           std::isfinite(r.visibleMax);
}

} // namespace

QNanoScrollBar::QNanoScrollBar() : m_labelFormatter(&QNanoScrollBar::defaultLabelFormat) {}

QString QNanoScrollBar::defaultLabelFormat(double value)
{
    return QString::number(value, 'f', 1);
}

void QNanoScrollBar::setRange(const Range &range)
{
    // Non-finite values would put the handle nowhere; they are refused like an empty span.
    if (!(range.max > range.min) || !(range.visibleMax > range.visibleMin) || !finiteRange(range)) {
        qWarning("QNanoScrollBar: Invalid range provided");
        return;
    }
    m_range = range;
}

void QNanoScrollBar::setVisible(bool visible)
{
    m_visible = visible;
    // Hiding ends a drag in progress, so drag returns the range unchanged until the next press.
    if (!visible)
        m_dragging = false;
}

void QNanoScrollBar::setLabelFormatter(std::function<QString(double)> formatter)
{
    // An empty function falls back to the default format, so paint can always call
    // m_labelFormatter.
    m_labelFormatter = formatter ? std::move(formatter) : &QNanoScrollBar::defaultLabelFormat;
}

QRectF QNanoScrollBar::handleRect() const
{
    const QRectF r = barRect();
    double total = m_range.max - m_range.min;
    if (total <= 0)
        total = 1;
    // Example: range 0..100 with 25..50 visible on a vertical bar 200 high gives fraction 0.25 and
    // offset 0.25, so the handle is 50 long (unless minHandleLength is larger) and starts 50 below
    // the bar's top.
    const double fraction = (m_range.visibleMax - m_range.visibleMin) / total;
    const double offset = (m_range.visibleMin - m_range.min) / total;
    if (isHorizontal()) {
        const double length = std::max(double(m_style.minHandleLength), r.width() * fraction);
        double left = r.x() + r.width() * offset;
        left = std::max(left, r.x());
        left = std::min(left, r.x() + r.width() - length);
        return QRectF(left, r.y() + 2, length, r.height() - 4);
    }
    const double length = std::max(double(m_style.minHandleLength), r.height() * fraction);
    double top = r.y() + r.height() * offset;
    // The handle is clamped to stay inside the bar, which matters when the minimum length is
    // larger than the proportional one; across the bar it is inset by 2 on each side.
    top = std::max(top, r.y());
    top = std::min(top, r.y() + r.height() - length);
    return QRectF(r.x() + 2, top, r.width() - 4, length);
}

bool QNanoScrollBar::hitTest(const QPointF &point) const
{
    return m_visible && handleRect().contains(point);
}

void QNanoScrollBar::press(const QPointF &point)
{
    if (!m_visible)
        return;
    m_dragging = true;
    m_pressPoint = point;
    // The range and the grab offset are kept so that drag moves the handle by the pointer's travel
    // instead of snapping its leading edge to the pointer.
    m_rangeAtPress = m_range;
    const QRectF h = handleRect();
    if (isHorizontal()) {
        m_handleLengthAtPress = h.width();
        m_grabOffsetX = point.x() - h.x();
        m_grabOffsetY = 0;
    } else {
        m_handleLengthAtPress = h.height();
        m_grabOffsetX = 0;
        m_grabOffsetY = point.y() - h.y();
    }
}

QNanoScrollBar::Range QNanoScrollBar::drag(const QPointF &point)
{
    const double total = m_range.max - m_range.min;
    if (!m_dragging || total <= 0)
        return m_range;
    const double span = m_rangeAtPress.visibleMax - m_rangeAtPress.visibleMin;
    double pos, track, origin;
    if (isHorizontal()) {
        pos = point.x() - m_grabOffsetX;
        track = width - m_handleLengthAtPress;
        origin = x;
    } else {
        pos = point.y() - m_grabOffsetY;
        track = height - m_handleLengthAtPress;
        origin = y;
    }
    if (track <= 0)
        return m_range;
    // Linear map: a handle edge at origin gives min, and one at origin + track gives max - span.
    // Example: total 100, span 25, track 150, edge 75 past origin gives 37.5..62.5.
    double newMin = (total - span) * (pos - origin) / track + m_range.min;
    double newMax = newMin + span;
    // An overshoot at either end is clamped while the span is kept.
    if (newMin < m_range.min) {
        newMin = m_range.min;
        newMax = m_range.min + span;
    }
    if (newMax > m_range.max) {
        newMax = m_range.max;
        newMin = m_range.max - span;
    }
    m_range.visibleMin = newMin;
    m_range.visibleMax = newMax;
    // The callback fires on every drag step, even one whose clamped window has not moved.
    if (onRangeChanged)
        onRangeChanged(m_range);
    return m_range;
}

QNanoScrollBar::LabelBoxes QNanoScrollBar::layoutLabels(const QRectF &bar, const QRectF &handle,
                                                        float minWidth, float maxWidth, float handleWidth)
{
    constexpr qreal pad = 5;
    constexpr qreal gap = 6;
    LabelBoxes boxes;
    // The span text centred on the handle (it may be wider than the handle), kept inside the bar.
    if (handleWidth + 2 * pad <= bar.width()) {
        const qreal left = std::clamp(handle.center().x() - handleWidth / 2, bar.left() + pad,
                                      bar.right() - pad - handleWidth);
        boxes.handle = QRectF(left, bar.y(), handleWidth, bar.height());
    }
    // Two boxes are clear when another box is empty or they are at least gap apart horizontally.
    const auto clear = [&](const QRectF &box, const QRectF &other) {
        return other.isEmpty() || box.right() + gap <= other.left() || other.right() + gap <= box.left();
    };
    const QRectF maximum(bar.right() - pad - maxWidth, bar.y(), maxWidth, bar.height());
    // Priority order: the span label first, then the maximum, then the minimum, each dropped if it
    // would crowd one already placed.
    if (maximum.left() >= bar.left() + pad && clear(maximum, boxes.handle))
        boxes.maximum = maximum;
    const QRectF minimum(bar.left() + pad, bar.y(), minWidth, bar.height());
    if (minimum.right() <= bar.right() - pad && clear(minimum, boxes.handle) && clear(minimum, boxes.maximum))
        boxes.minimum = minimum;
    return boxes;
}

void QNanoScrollBar::paint(VectorPainter *painter) const
{
    if (!painter || !m_visible)
        return;
    const QRectF r = barRect();
    const QRectF h = handleRect();

    painter->beginPath();
    painter->rect(r);
    painter->setFillStyle(m_style.trackColor);
    painter->fill();
    if (m_style.showBorder) {
        painter->setStrokeStyle(m_style.borderColor);
        painter->setLineWidth(1.0f);
        painter->stroke();
    }

    // The handle is drawn after the track so that it lies on top.
    painter->beginPath();
    painter->rect(h);
    painter->setFillStyle(m_dragging ? m_style.handlePressedColor : m_style.handleColor);
    painter->fill();
    if (m_style.showBorder) {
        painter->setStrokeStyle(m_dragging ? m_style.borderColor.lighter(130) : m_style.borderColor);
        painter->setLineWidth(1.5f);
        painter->stroke();
    }

    if (!m_style.showLabels)
        return;
    VectorFont font(VectorFont::Face::Monospace, 13);
    font.setBlur(0);
    painter->setFont(font);
    painter->setTextBaseline(VectorPainter::Baseline::Middle);
    painter->setFillStyle(m_style.textColor);
    if (isHorizontal()) {
        // Labels that would run into each other are left out rather than drawn over each other.
        const float cy = float(r.y() + r.height() * 0.5);
        const QString minText = m_labelFormatter(m_range.min);
        const QString maxText = m_labelFormatter(m_range.max);
        const QString spanText = QStringLiteral("%1 - %2").arg(m_labelFormatter(m_range.visibleMin),
                                                               m_labelFormatter(m_range.visibleMax));
        const LabelBoxes boxes = layoutLabels(r, h, painter->textWidth(minText), painter->textWidth(maxText),
                                              painter->textWidth(spanText));
        painter->setTextAlign(VectorPainter::Align::Left);
        if (!boxes.minimum.isEmpty())
            painter->fillText(minText, float(boxes.minimum.left()), cy);
        if (!boxes.maximum.isEmpty())
            painter->fillText(maxText, float(boxes.maximum.left()), cy);
        if (!boxes.handle.isEmpty()) {
            // The span label is white, while the minimum and maximum labels use the style's text
            // colour.
            painter->setFillStyle(QColor(255, 255, 255, 255));
            painter->fillText(spanText, float(boxes.handle.left()), cy);
        }
    } else {
        // On a vertical bar the minimum and maximum are written to its right, near its top and
        // bottom, with no overlap check.
        painter->setTextAlign(VectorPainter::Align::Left);
        painter->fillText(m_labelFormatter(m_range.min), float(r.x() + r.width() + 5), float(r.y() + 12));
        painter->fillText(m_labelFormatter(m_range.max), float(r.x() + r.width() + 5),
                          float(r.y() + r.height() - 5));
    }
}
