#include "plots/customqwtcurvedata.h"

#include <algorithm>

CustomQwtCurveData::CustomQwtCurveData()
{
    m_x.reserve(5000);
    m_y.reserve(5000);
}

QPointF CustomQwtCurveData::sample(size_t i) const
{
    const qsizetype n = qsizetype(i);
    const double x = n < m_x.size() ? m_x.at(n) : 0.0;
    const double y = n < m_y.size() ? m_y.at(n) * m_factor : 0.0;
    return QPointF(x, y);
}

QPointF CustomQwtCurveData::rawSample(qsizetype i) const
{
    const double x = i >= 0 && i < m_x.size() ? m_x.at(i) : 0.0;
    const double y = i >= 0 && i < m_y.size() ? m_y.at(i) : 0.0;
    return QPointF(x, y);
}

qsizetype CustomQwtCurveData::upperBound(double x) const
{
    return std::upper_bound(m_x.cbegin(), m_x.cend(), x) - m_x.cbegin();
}

int CustomQwtCurveData::append(double x, double y)
{
    if (y > m_max)
        m_max = y;
    if (y < m_min)
        m_min = y;
    m_x.append(x);
    m_y.append(y);
    if (m_bounds.width() < 0 || m_bounds.height() < 0) {
        m_bounds = QRectF(x, y, 0, 0);
    } else {
        m_bounds.setRight(x);
        if (y > m_bounds.bottom())
            m_bounds.setBottom(y);
        if (y < m_bounds.top())
            m_bounds.setTop(y);
    }
    return m_x.size() > m_maxPoints ? pageOut() : 0;
}

void CustomQwtCurveData::setMaxPoints(int maxPoints)
{
    m_maxPoints = std::max(maxPoints, int(MinMaxPoints));
}

// Drops the oldest eighth of the cap at once: removing from the front of a QList only moves
// its begin, and doing it in blocks keeps the bounds recomputation rare.
int CustomQwtCurveData::pageOut()
{
    const qsizetype drop = m_x.size() - m_maxPoints + m_maxPoints / 8;
    m_x.remove(0, drop);
    m_y.remove(0, drop);
    m_dropped += drop;
    m_drawnCount = int(std::max<qsizetype>(0, m_drawnCount - drop));
    const auto [lo, hi] = std::minmax_element(m_y.cbegin(), m_y.cend());
    m_bounds = QRectF(QPointF(m_x.constFirst(), *lo), QPointF(m_x.constLast(), *hi));
    return int(drop);
}

void CustomQwtCurveData::clear()
{
    m_x.clear();
    m_y.clear();
}
