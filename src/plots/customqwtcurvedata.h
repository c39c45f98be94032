#pragma once
#include <QList>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <qwt_series_data.h>

#include <array>
#include <memory>
#include <utility>
#include <vector>

// The points of one live curve: x in milliseconds since the plot's start time, y unscaled.
// Points are appended in time order. Past the point cap the oldest points are paged out in
// blocks, so a curve fed for days keeps its newest points and bounded memory. The curve is
// drawn as runs of connected points: a run ends where data stopped (a pause of the polling, or
// a silence much longer than the usual interval), so no line bridges a time without data.
//
// The points live in fixed-size chunks. A full chunk never changes again, so a snapshot for
// another thread shares the full chunks and copies only the last, partly filled one: taking
// it costs the GUI thread almost nothing however long the curve is.
class QwtScaleMap;

class CustomQwtCurveData : public QwtSeriesData<QPointF>
{
public:
    static constexpr int DefaultMaxPoints = 1000000;
    static constexpr int MinMaxPoints = 1000;
    static constexpr qsizetype ChunkSize = 1024;
    // A silence starts a new run when it is this long and several times the previous interval.
    static constexpr double GapMinMs = 3000;
    static constexpr double GapIntervalFactor = 5;

    struct Chunk
    {
        std::array<double, ChunkSize> x;
        std::array<double, ChunkSize> y;
    };

    // The points of a curve at one moment, readable on any thread.
    class Snapshot
    {
    public:
        qsizetype size() const { return m_size; }
        double x(qsizetype i) const { return chunkOf(i).x[std::size_t((m_first + i) % ChunkSize)]; }
        double y(qsizetype i) const { return chunkOf(i).y[std::size_t((m_first + i) % ChunkSize)]; }

    private:
        friend class CustomQwtCurveData;
        const Chunk &chunkOf(qsizetype i) const { return *m_chunks.at((m_first + i) / ChunkSize); }
        QList<std::shared_ptr<const Chunk>> m_chunks;
        qsizetype m_first = 0;
        qsizetype m_size = 0;
    };

    CustomQwtCurveData() = default;
    CustomQwtCurveData(const CustomQwtCurveData &) = delete;
    CustomQwtCurveData &operator=(const CustomQwtCurveData &) = delete;

    size_t size() const override { return size_t(m_size); }
    // The point with the vertical factor applied.
    QPointF sample(size_t i) const override;
    // Of the unscaled points.
    QRectF boundingRect() const override { return m_bounds; }

    // Returns the number of oldest points paged out to make room (0 while below the cap).
    int append(double x, double y);
    // The same for n points at once.
    int appendPoints(const double *xs, const double *ys, qsizetype n);
    // Unscaled point; (0, 0) for an index outside the points.
    QPointF rawSample(qsizetype i) const;
    // Index of the first point whose x is greater than x (binary search; size() when none).
    qsizetype upperBound(double x) const;
    // The next point starts a new run (nothing connects it to the point before).
    void markGap() { m_gapPending = true; }
    // Indices of the points that start a run after a gap, ascending.
    const QList<qsizetype> &gaps() const { return m_gaps; }
    // True when no line leads from point i - 1 to point i.
    bool startsRun(qsizetype i) const;
    // The index range [first, last] that covers the x interval, one point beyond each end so the
    // lines leaving the interval are kept; first > last when there are no points.
    std::pair<qsizetype, qsizetype> indexRange(double x1, double x2) const;
    // The painted points of [from, to] with at most four per pixel column: the first, lowest,
    // highest and last point of each column, in index order. The line through them covers the
    // same pixels as the line through every point. The x map must grow with x. With align the
    // points are rounded to whole pixels and a column holds the points nearest to its pixel. A column
    // looks the same whatever comes after it: lastColumn and lastColumnAt (when given) tell the
    // first point of the last column and where that column starts in the polygon, from where the
    // polygon of a range grown by new points goes on.
    QPolygonF columnExtremes(const QwtScaleMap &xMap, const QwtScaleMap &yMap, qsizetype from, qsizetype to,
                             bool align = false, qsizetype *lastColumn = nullptr,
                             qsizetype *lastColumnAt = nullptr) const;
    // The points as they are now, for another thread.
    Snapshot snapshot() const;

    double factorY() const { return m_factor; }
    void setFactorY(double factor) { m_factor = factor; }
    double maxY() const { return m_max; }
    double minY() const { return m_min; }
    double lastY() const { return m_size > 0 ? y(m_size - 1) : 0.0; }
    double firstX() const { return m_size > 0 ? x(0) : 0.0; }
    int drawnCount() const { return m_drawnCount; }
    void setDrawnCount(int count) { m_drawnCount = count; }

    // The cap, at least MinMaxPoints. Lowering it below the current count pages out at the next append.
    void setMaxPoints(int maxPoints);
    int maxPoints() const { return m_maxPoints; }
    // Points paged out since the curve began.
    qint64 droppedPoints() const { return m_dropped; }

    // Empties the points; bounds, extremes and factor stay.
    void clear();

private:
    // The lowest and highest y of SpanPoints points of a chunk, and where they first occur.
    static constexpr qsizetype SpanPoints = 64;
    static constexpr qsizetype SpansPerChunk = ChunkSize / SpanPoints;
    struct Span
    {
        double low, high;
        int lowAt, highAt;
    };
    void addToSpan(qsizetype slot, double py)
    {
        if (slot % SpanPoints == 0) {
            m_spans.push_back(Span{py, py, 0, 0});
            return;
        }
        Span &span = m_spans.back();
        if (py < span.low) {
            span.low = py;
            span.lowAt = int(slot % SpanPoints);
        }
        if (py > span.high) {
            span.high = py;
            span.highAt = int(slot % SpanPoints);
        }
    }
    int pageOut();
    std::shared_ptr<Chunk> newChunk();
    double x(qsizetype i) const
    {
        return m_chunks.at((m_first + i) / ChunkSize)->x[std::size_t((m_first + i) % ChunkSize)];
    }
    double y(qsizetype i) const
    {
        return m_chunks.at((m_first + i) / ChunkSize)->y[std::size_t((m_first + i) % ChunkSize)];
    }

    QRectF m_bounds{0, 0, 0, 0};
    QList<std::shared_ptr<Chunk>> m_chunks;
    std::vector<std::pair<double, double>> m_ranges; // lowest and highest y of each chunk
    std::vector<Span> m_spans;                       // SpansPerChunk per chunk
    std::shared_ptr<Chunk> m_block; // the chunks the next ones are cut from
    qsizetype m_blockChunks = 0;
    qsizetype m_blockUsed = 0;
    qsizetype m_first = 0; // points of the first chunk before this one are paged out
    qsizetype m_size = 0;
    QList<qsizetype> m_gaps;
    bool m_gapPending = false;
    double m_factor = 1.0;
    double m_max = 0.0;
    double m_min = 0.0;
    int m_drawnCount = 0;
    int m_maxPoints = DefaultMaxPoints;
    qint64 m_dropped = 0;
};
