#include "plots/customqwtcurve.h"
#include "base/klog.h"
#include "plots/customqwtcurvedata.h"

#include <QPen>
#include <QRegularExpression>
#include <qwt_clipper.h>
#include <qwt_painter.h>
#include <qwt_scale_map.h>

#include <algorithm>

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
    QPolygonF polyline = m_data->columnExtremes(xMap, yMap, from, to, QwtPainter::roundingAlignment(painter));
    if (testPaintAttribute(QwtPlotCurve::ClipPolygons)) {
        const qreal margin = std::max(pen().widthF(), qreal(1));
        const QRectF clip = canvasRect.adjusted(-margin, -margin, margin, margin);
        polyline = QwtClipper::clipPolygonF(clip, polyline);
    }
    QwtPainter::drawPolyline(painter, polyline);
}
