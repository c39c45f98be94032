#include "plots/customqwtcurve.h"
#include "base/klog.h"
#include "plots/customqwtcurvedata.h"

#include <QPaintEngine>
#include <QPainter>
#include <QPen>
#include <QRegularExpression>
#include <qwt_clipper.h>
#include <qwt_painter.h>
#include <qwt_scale_map.h>

#include <algorithm>

namespace {

// As QwtPainter::drawPolyline draws a polyline: on a raster engine in pieces of seven points, each
// starting at the last point of the one before. Pieces that cannot reach the painter's clip are left
// out; the others are drawn exactly as there, so a redraw of part of the canvas puts the same pixels
// there as a redraw of all of it, at the cost of the part.
void drawPolylineIn(QPainter *painter, const QPolygonF &polyline, qreal penWidth)
{
    const QPaintEngine *engine = painter->paintEngine();
    if (!painter->hasClipping() || !engine || engine->type() != QPaintEngine::Raster ||
        !QwtPainter::polylineSplitting()) {
        QwtPainter::drawPolyline(painter, polyline);
        return;
    }
    constexpr qsizetype Split = 6; // QwtPainter's piece length
    // Wide enough for a square cap, a join and the antialiased edge.
    const qreal margin = 2 * std::max(penWidth, qreal(1)) + 2;
    const QRectF reach = painter->clipBoundingRect().adjusted(-margin, -margin, margin, margin);
    const QPointF *points = polyline.constData();
    const qsizetype count = polyline.size();
    for (qsizetype i = 0; i < count; i += Split) {
        const qsizetype n = std::min(Split + 1, count - i);
        qreal left = points[i].x(), right = left, top = points[i].y(), bottom = top;
        for (qsizetype k = 1; k < n; ++k) {
            const QPointF &p = points[i + k];
            left = std::min(left, p.x());
            right = std::max(right, p.x());
            top = std::min(top, p.y());
            bottom = std::max(bottom, p.y());
        }
        if (right >= reach.left() && left <= reach.right() && bottom >= reach.top() && top <= reach.bottom())
            painter->drawPolyline(points + i, int(n));
    }
}

// QwtClipper::clipPolygonF of an open polyline. The clipper passes every point inside the rectangle
// on as it is and works on each line by itself: when all points from the first inside to the last
// inside are inside, only the two ends are clipped, and the result is the same.
QPolygonF clipPolyline(const QRectF &rect, const QPolygonF &polyline)
{
    const double left = rect.x(), right = rect.x() + rect.width();
    const double top = rect.y(), bottom = rect.y() + rect.height();
    const auto inside = [&](const QPointF &p) {
        return p.x() >= left && p.x() <= right && p.y() >= top && p.y() <= bottom;
    };
    const qsizetype n = polyline.size();
    qsizetype first = 0;
    while (first < n && !inside(polyline[first]))
        ++first;
    if (first == n)
        return QwtClipper::clipPolygonF(rect, polyline);
    qsizetype last = n - 1;
    while (!inside(polyline[last]))
        --last;
    for (qsizetype i = first + 1; i < last; ++i) {
        if (!inside(polyline[i]))
            return QwtClipper::clipPolygonF(rect, polyline);
    }
    if (first == 0 && last == n - 1)
        return polyline;
    // The head ends with the first point inside, the tail starts with the last one.
    QPolygonF clipped = QwtClipper::clipPolygonF(rect, polyline.mid(0, first + 1));
    clipped.reserve(clipped.size() + last - first + 8);
    for (qsizetype i = first + 1; i <= last; ++i)
        clipped.append(polyline[i]);
    if (last < n - 1) {
        const QPolygonF tail = QwtClipper::clipPolygonF(rect, polyline.mid(last));
        for (qsizetype i = 1; i < tail.size(); ++i)
            clipped.append(tail[i]);
    }
    return clipped;
}

} // namespace

CustomQwtCurve::CustomQwtCurve() : QObject(nullptr), QwtPlotCurve(QString())
{
    init();
}

CustomQwtCurve::CustomQwtCurve(const CJobResultPair &pair)
    : QObject(nullptr), QwtPlotCurve(QString()), m_pair(pair)
{
    init();
}

void CustomQwtCurve::init()
{
    const QString title = titleFor(m_pair);
    KLOG_DEBUG("customcurve", "customcrv: title %s", qUtf8Printable(title));
    setRenderHint(QwtPlotItem::RenderAntialiased, m_antialiased);
    setTitle(title);
    setCurveAttribute(QwtPlotCurve::Fitted, false);
    setPaintAttribute(QwtPlotCurve::FilterPoints, false);
    setPaintAttribute(QwtPlotCurve::ClipPolygons, true);
    setPaintAttribute(QwtPlotCurve::MinimizeMemory, false);
    m_data = new CustomQwtCurveData;
    setData(m_data);
    m_data->setFactorY(1.0);
}

QString CustomQwtCurve::titleFor(const CJobResultPair &pair)
{
    if (!pair.resultDisplayName.isEmpty())
        return QString::fromUtf8(pair.resultDisplayName);
    static const QRegularExpression pattern(QStringLiteral("STAT_(.*)_WERT"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QString name = QString::fromUtf8(pair.resultName);
    const QRegularExpressionMatch match = pattern.match(name);
    return match.hasMatch() ? match.captured(1) : name;
}

QPointF CustomQwtCurve::sampleAt(int index) const
{
    return m_data->rawSample(index);
}

void CustomQwtCurve::appendPoint(qreal x, qreal y)
{
    KLOG_TRACE("customcurve", "customcrv: appendPoint x:%f,y:%f", x, y);
    const bool newMax = y > m_data->maxY();
    const bool newMin = y < m_data->minY();
    m_data->append(x, y);
    if (newMax)
        emit maxYChanged(m_pair, y);
    if (newMin)
        emit minYChanged(m_pair, y);
}

void CustomQwtCurve::appendPoints(const double *xs, const double *ys, qsizetype n)
{
    const double max = m_data->maxY();
    const double min = m_data->minY();
    m_data->appendPoints(xs, ys, n);
    if (m_data->maxY() > max)
        emit maxYChanged(m_pair, m_data->maxY());
    if (m_data->minY() < min)
        emit minYChanged(m_pair, m_data->minY());
}

void CustomQwtCurve::setNominalPen(const QColor &colour, qreal width)
{
    m_nominalColor = colour;
    m_nominalWidth = width;
    QPen p = pen();
    p.setColor(colour);
    p.setWidthF(width);
    setPen(p);
}

void CustomQwtCurve::holdPen(const QColor &colour, qreal width)
{
    if (!m_held) {
        m_ownColor = m_nominalColor;
        m_ownWidth = m_nominalWidth;
        m_held = true;
    }
    setNominalPen(colour, width);
}

void CustomQwtCurve::releasePen()
{
    if (!m_held)
        return;
    m_held = false;
    setNominalPen(m_ownColor, m_ownWidth);
}

void CustomQwtCurve::drawSeries(QPainter *painter, const QwtScaleMap &xMap, const QwtScaleMap &yMap,
                                const QRectF &canvasRect, int from, int to) const
{
    const qsizetype n = qsizetype(m_data->size());
    if (to < 0 || to >= n)
        to = int(n - 1);
    from = std::max(from, 0);
    // Points off the shown page cost nothing: x only grows, so the page is an index range.
    const auto [first, last] = m_data->indexRange(xMap.s1(), xMap.s2());
    from = std::max(from, int(first));
    to = std::min(to, int(last));
    if (from >= to)
        return;
    const QList<qsizetype> &gaps = m_data->gaps();
    int start = from;
    for (auto it = std::upper_bound(gaps.cbegin(), gaps.cend(), qsizetype(from));
         it != gaps.cend() && *it <= to; ++it) {
        if (*it - 1 > start)
            QwtPlotCurve::drawSeries(painter, xMap, yMap, canvasRect, start, int(*it - 1));
        start = int(*it);
    }
    if (to > start)
        QwtPlotCurve::drawSeries(painter, xMap, yMap, canvasRect, start, to);
}

void CustomQwtCurve::drawLines(QPainter *painter, const QwtScaleMap &xMap, const QwtScaleMap &yMap,
                               const QRectF &canvasRect, int from, int to) const
{
    const bool grows = (xMap.p2() - xMap.p1()) * (xMap.s2() - xMap.s1()) > 0;
    // Through the column extremes however few points the range has: a column then looks the same
    // whatever came after it, so a redraw of some columns matches a redraw of all (a column of one
    // or two points keeps them).
    if (!m_reduceDense || !grows || testCurveAttribute(QwtPlotCurve::Fitted)) {
        QwtPlotCurve::drawLines(painter, xMap, yMap, canvasRect, from, to);
        return;
    }
    QPolygonF polyline = reducedPolyline(xMap, yMap, from, to, QwtPainter::roundingAlignment(painter));
    if (testPaintAttribute(QwtPlotCurve::ClipPolygons)) {
        const qreal margin = std::max(pen().widthF(), qreal(1));
        const QRectF clip = canvasRect.adjusted(-margin, -margin, margin, margin);
        polyline = clipPolyline(clip, polyline);
    }
    drawPolylineIn(painter, polyline, pen().widthF());
}

QPolygonF CustomQwtCurve::reducedPolyline(const QwtScaleMap &xMap, const QwtScaleMap &yMap, int from, int to,
                                          bool align) const
{
    // New segments are short ranges: they are not kept in place of the page's polyline.
    constexpr int ShortestKept = 32;
    const std::array<double, 8> maps{xMap.s1(), xMap.s2(), xMap.p1(), xMap.p2(),
                                     yMap.s1(), yMap.s2(), yMap.p1(), yMap.p2()};
    const bool linear = !xMap.transformation() && !yMap.transformation();
    Reduced &kept = m_reduced;
    if (linear && kept.from == from && to >= kept.to && kept.maps == maps &&
        kept.factor == m_data->factorY() && kept.align == align && kept.dropped == m_data->droppedPoints() &&
        kept.fromX == m_data->rawSample(from).x()) {
        if (to > kept.to) {
            kept.polyline.resize(kept.lastColumnAt);
            qsizetype lastColumn = 0;
            qsizetype lastColumnAt = 0;
            const QPolygonF columns =
                m_data->columnExtremes(xMap, yMap, kept.lastColumn, to, align, &lastColumn, &lastColumnAt);
            kept.lastColumn = lastColumn;
            kept.lastColumnAt = kept.polyline.size() + lastColumnAt;
            kept.polyline += columns;
            kept.to = to;
        }
        return kept.polyline;
    }
    qsizetype lastColumn = 0;
    qsizetype lastColumnAt = 0;
    QPolygonF polyline = m_data->columnExtremes(xMap, yMap, from, to, align, &lastColumn, &lastColumnAt);
    if (linear && to - from + 1 >= ShortestKept) {
        kept = Reduced{maps,
                       m_data->factorY(),
                       align,
                       m_data->droppedPoints(),
                       from,
                       to,
                       m_data->rawSample(from).x(),
                       lastColumn,
                       lastColumnAt,
                       polyline};
    }
    return polyline;
}
