#pragma once
#include <QList>
#include <QPointF>
#include <QRectF>
#include <qwt_series_data.h>

// The points of one live curve: x in milliseconds since the plot's start time, y unscaled.
// Points are appended in time order. Past the point cap the oldest points are paged out in
// blocks, so a curve fed for days keeps its newest points and bounded memory.
class CustomQwtCurveData : public QwtSeriesData<QPointF>
{
public:
    static constexpr int DefaultMaxPoints = 1000000;
    static constexpr int MinMaxPoints = 1000;

    CustomQwtCurveData();

    size_t size() const override { return size_t(m_x.size()); }
    // The point with the vertical factor applied.
    QPointF sample(size_t i) const override;
    // Of the unscaled points.
    QRectF boundingRect() const override { return m_bounds; }

    // Returns the number of oldest points paged out to make room (0 while below the cap).
    int append(double x, double y);
    // Unscaled point; 0 for a coordinate whose list is shorter than i + 1.
    QPointF rawSample(qsizetype i) const;
    // Index of the first point whose x is greater than x (binary search; size() when none).
    qsizetype upperBound(double x) const;

    double factorY() const { return m_factor; }
    void setFactorY(double factor) { m_factor = factor; }
    double maxY() const { return m_max; }
    double minY() const { return m_min; }
    double lastY() const { return m_y.isEmpty() ? 0.0 : m_y.constLast(); }
    double firstX() const { return m_x.isEmpty() ? 0.0 : m_x.constFirst(); }
    int drawnCount() const { return m_drawnCount; }
    void setDrawnCount(int count) { m_drawnCount = count; }

    // The cap, at least MinMaxPoints. Lowering it below the current count pages out at the next append.
    void setMaxPoints(int maxPoints);
    int maxPoints() const { return m_maxPoints; }
    // Points paged out since the curve began.
    qint64 droppedPoints() const { return m_dropped; }

    // Empties both lists; bounds, extremes and factor stay.
    void clear();

private:
    int pageOut();

    QRectF m_bounds{0, 0, 0, 0};
    QList<double> m_x;
    QList<double> m_y;
    double m_factor = 1.0;
    double m_max = 0.0;
    double m_min = 0.0;
    int m_drawnCount = 0;
    int m_maxPoints = DefaultMaxPoints;
    qint64 m_dropped = 0;
};
