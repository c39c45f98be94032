#include "plots/customqwtcurvedata.h"

#include <qwt_scale_map.h>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif
#ifdef Q_OS_WIN
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#include <new>

QPointF CustomQwtCurveData::sample(size_t i) const
{
    const qsizetype n = qsizetype(i);
    if (n < 0 || n >= m_size)
        return QPointF(0.0, 0.0);
    return QPointF(x(n), y(n) * m_factor);
}

QPointF CustomQwtCurveData::rawSample(qsizetype i) const
{
    if (i < 0 || i >= m_size)
        return QPointF(0.0, 0.0);
    return QPointF(x(i), y(i));
}

qsizetype CustomQwtCurveData::upperBound(double value) const
{
    qsizetype lo = 0, hi = m_size;
    while (lo < hi) {
        const qsizetype mid = lo + (hi - lo) / 2;
        if (x(mid) <= value)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

namespace {

constexpr size_t hugePage = 2u << 20;

// 2 MiB blocks for long curves. Freed blocks are kept for the next ones (a curve past its point
// cap frees a block about as often as it needs one), and once long curves are being filled a
// thread of the cache keeps a few blocks touched ahead: the kernel's page faults and zeroing then
// happen there, not on the thread that fills the curves.
class BlockCache
{
public:
    static constexpr size_t Kept = 64;
    static constexpr size_t Ahead = 8;

    void *take()
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_started) {
                m_started = true;
                std::thread([this] { prepare(); }).detach();
            }
            m_wanted = true;
            m_wake.notify_one();
            if (!m_blocks.empty()) {
                void *block = m_blocks.back();
                m_blocks.pop_back();
                return block;
            }
        }
        return fresh();
    }
    void give(void *block)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_blocks.size() < Kept) {
                m_blocks.push_back(block);
                return;
            }
        }
        freeBlock(block);
    }

    static void freeBlock(void *block)
    {
#ifdef Q_OS_WIN
        _aligned_free(block);
#else
        std::free(block);
#endif
    }

private:
    static void *fresh()
    {
#ifdef Q_OS_WIN
        void *block = _aligned_malloc(hugePage, hugePage);
#else
        void *block = std::aligned_alloc(hugePage, hugePage);
#endif
#ifdef MADV_HUGEPAGE
        if (block)
            madvise(block, hugePage, MADV_HUGEPAGE);
#endif
        return block;
    }

    // Tops the kept blocks up to Ahead whenever a block was taken.
    void prepare()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_wanted; });
            m_wanted = false;
            while (m_blocks.size() < Ahead) {
                lock.unlock();
                void *block = fresh();
                if (block) {
                    for (size_t at = 0; at < hugePage; at += 4096)
                        static_cast<volatile char *>(block)[at] = 0;
                }
                lock.lock();
                if (!block)
                    break;
                m_blocks.push_back(block);
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<void *> m_blocks;
    bool m_started = false;
    bool m_wanted = false;
};

BlockCache &blockCache()
{
    static BlockCache *cache = new BlockCache; // outlives every curve
    return *cache;
}

} // namespace

// Chunks are cut from blocks that double up to 2 MiB; a 2 MiB block may be backed by one huge
// page, so filling a long curve faults once per block instead of once per 4 KiB. Before its first
// 2 MiB block a curve takes a block of a size of its own, so that curves filled side by side do not
// all fault at the same point. A block goes with the last chunk cut from it.
std::shared_ptr<CustomQwtCurveData::Chunk> CustomQwtCurveData::newChunk()
{
    constexpr qsizetype largest = qsizetype(hugePage / sizeof(Chunk));
    static std::atomic<unsigned> curves{0};
    if (!m_block || m_blockUsed == m_blockChunks) {
        if (!m_block)
            m_blockChunks = 1;
        else if (m_blockChunks * 2 < largest)
            m_blockChunks *= 2;
        else if (m_blockChunks * 2 == largest)
            m_blockChunks = 1 + qsizetype(curves.fetch_add(1, std::memory_order_relaxed) * 37 % unsigned(largest));
        else
            m_blockChunks = largest;
        const bool huge = size_t(m_blockChunks) * sizeof(Chunk) == hugePage;
        void *memory = huge ? blockCache().take() : std::malloc(size_t(m_blockChunks) * sizeof(Chunk));
        if (!memory)
            throw std::bad_alloc();
        // The points are written before they are read: no initialisation.
        Chunk *chunks = new (memory) Chunk[size_t(m_blockChunks)];
        if (huge)
            m_block = std::shared_ptr<Chunk>(chunks, [](Chunk *c) { blockCache().give(c); });
        else
            m_block = std::shared_ptr<Chunk>(chunks, [](Chunk *c) { std::free(c); });
        m_blockUsed = 0;
    }
    return std::shared_ptr<Chunk>(m_block, m_block.get() + m_blockUsed++);
}

int CustomQwtCurveData::append(double px, double py)
{
    if (py > m_max)
        m_max = py;
    if (py < m_min)
        m_min = py;
    const qsizetype n = m_size;
    if (n > 0) {
        const double silence = px - x(n - 1);
        const bool longSilence =
            n > 1 && silence >= GapMinMs && silence > GapIntervalFactor * (x(n - 1) - x(n - 2));
        if (m_gapPending || longSilence)
            m_gaps.append(n);
    }
    m_gapPending = false;
    const qsizetype slot = (m_first + n) % ChunkSize;
    if (slot == 0) {
        m_chunks.append(newChunk());
        m_ranges.emplace_back(py, py);
    } else {
        m_ranges.back() = {std::min(m_ranges.back().first, py), std::max(m_ranges.back().second, py)};
    }
    Chunk &chunk = *m_chunks.last();
    chunk.x[std::size_t(slot)] = px;
    chunk.y[std::size_t(slot)] = py;
    addToSpan(slot, py);
    ++m_size;
    // The bounds start at the first point: a curve does not reach back to the origin.
    if (n == 0 || m_bounds.width() < 0 || m_bounds.height() < 0) {
        m_bounds = QRectF(px, py, 0, 0);
    } else {
        m_bounds.setRight(px);
        if (py > m_bounds.bottom())
            m_bounds.setBottom(py);
        if (py < m_bounds.top())
            m_bounds.setTop(py);
    }
    return m_size > m_maxPoints ? pageOut() : 0;
}

int CustomQwtCurveData::appendPoints(const double *xs, const double *ys, qsizetype n)
{
    int dropped = 0;
    qsizetype i = 0;
    while (i < n) {
        const qsizetype slot = (m_first + m_size) % ChunkSize;
        const qsizetype room = std::min({ChunkSize - slot, n - i, qsizetype(m_maxPoints) + 1 - m_size});
        // The first points, a pending gap and a lowered cap take the careful way.
        if (m_size < 2 || m_gapPending || room <= 0 || m_bounds.width() < 0 || m_bounds.height() < 0) {
            dropped += append(xs[i], ys[i]);
            ++i;
            continue;
        }
        if (slot == 0) {
            m_chunks.append(newChunk());
            m_ranges.emplace_back(ys[i], ys[i]);
        }
        Chunk &chunk = *m_chunks.last();
        double chunkLo = m_ranges.back().first, chunkHi = m_ranges.back().second;
        double before = x(m_size - 2);
        double last = x(m_size - 1);
        double lo = m_min, hi = m_max;
        double top = m_bounds.top(), bottom = m_bounds.bottom();
        for (qsizetype k = 0; k < room; ++k) {
            const double px = xs[i + k];
            const double py = ys[i + k];
            const double silence = px - last;
            if (silence >= GapMinMs && silence > GapIntervalFactor * (last - before))
                m_gaps.append(m_size + k);
            before = last;
            last = px;
            chunk.x[std::size_t(slot + k)] = px;
            chunk.y[std::size_t(slot + k)] = py;
            addToSpan(slot + k, py);
            hi = py > hi ? py : hi;
            lo = py < lo ? py : lo;
            bottom = py > bottom ? py : bottom;
            top = py < top ? py : top;
            chunkLo = std::min(chunkLo, py);
            chunkHi = std::max(chunkHi, py);
        }
        m_ranges.back() = {chunkLo, chunkHi};
        m_max = hi;
        m_min = lo;
        m_bounds.setRight(last);
        m_bounds.setTop(top);
        m_bounds.setBottom(bottom);
        m_size += room;
        i += room;
        if (m_size > m_maxPoints)
            dropped += pageOut();
    }
    return dropped;
}

void CustomQwtCurveData::setMaxPoints(int maxPoints)
{
    m_maxPoints = std::max(maxPoints, int(MinMaxPoints));
}

// Drops the oldest eighth of the cap at once, mostly as whole chunks, so the bounds are
// recomputed rarely.
int CustomQwtCurveData::pageOut()
{
    const qsizetype drop = m_size - m_maxPoints + m_maxPoints / 8;
    m_first += drop;
    m_size -= drop;
    const qsizetype wholeChunks = m_first / ChunkSize;
    m_chunks.remove(0, wholeChunks);
    m_ranges.erase(m_ranges.begin(), m_ranges.begin() + wholeChunks);
    m_spans.erase(m_spans.begin(), m_spans.begin() + wholeChunks * SpansPerChunk);
    m_first -= wholeChunks * ChunkSize;
    m_dropped += drop;
    m_drawnCount = int(std::max<qsizetype>(0, m_drawnCount - drop));
    qsizetype kept = 0;
    for (qsizetype g : std::as_const(m_gaps)) {
        if (g - drop > 0)
            m_gaps[kept++] = g - drop;
    }
    m_gaps.resize(kept);
    // The first chunk point by point (it holds dropped points), the others by their ranges.
    double lo = y(0), hi = y(0);
    const qsizetype inFirst = std::min(ChunkSize - m_first, m_size);
    for (qsizetype i = 1; i < inFirst; ++i) {
        const double v = y(i);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    for (size_t c = 1; c < m_ranges.size(); ++c) {
        lo = std::min(lo, m_ranges[c].first);
        hi = std::max(hi, m_ranges[c].second);
    }
    m_bounds = QRectF(QPointF(x(0), lo), QPointF(x(m_size - 1), hi));
    return int(drop);
}

void CustomQwtCurveData::clear()
{
    m_chunks.clear();
    m_ranges.clear();
    m_spans.clear();
    m_first = 0;
    m_size = 0;
    m_gaps.clear();
    m_gapPending = false;
}

bool CustomQwtCurveData::startsRun(qsizetype i) const
{
    return std::binary_search(m_gaps.cbegin(), m_gaps.cend(), i);
}

std::pair<qsizetype, qsizetype> CustomQwtCurveData::indexRange(double x1, double x2) const
{
    if (x1 > x2)
        std::swap(x1, x2);
    // First point not below x1.
    qsizetype lo = 0, hi = m_size;
    while (lo < hi) {
        const qsizetype mid = lo + (hi - lo) / 2;
        if (x(mid) < x1)
            lo = mid + 1;
        else
            hi = mid;
    }
    const qsizetype first = lo;
    const qsizetype last = upperBound(x2);
    return {std::max<qsizetype>(first - 1, 0), std::min(last, m_size - 1)};
}

CustomQwtCurveData::Snapshot CustomQwtCurveData::snapshot() const
{
    Snapshot shot;
    shot.m_first = m_first;
    shot.m_size = m_size;
    shot.m_chunks.reserve(m_chunks.size());
    for (const std::shared_ptr<Chunk> &chunk : m_chunks)
        shot.m_chunks.append(chunk);
    // The last chunk still fills up: the snapshot gets its own copy of it.
    if (!shot.m_chunks.isEmpty() && (m_first + m_size) % ChunkSize != 0)
        shot.m_chunks.last() = std::make_shared<const Chunk>(*m_chunks.last());
    return shot;
}

QPolygonF CustomQwtCurveData::columnExtremes(const QwtScaleMap &xMap, const QwtScaleMap &yMap, qsizetype from,
                                             qsizetype to, bool align, qsizetype *lastColumn,
                                             qsizetype *lastColumnAt) const
{
    QPolygonF polygon;
    from = std::max<qsizetype>(from, 0);
    to = std::min(to, m_size - 1);
    if (lastColumn)
        *lastColumn = from;
    if (lastColumnAt)
        *lastColumnAt = 0;
    if (from > to)
        return polygon;
    const double pixels = std::abs(xMap.transform(x(to)) - xMap.transform(x(from))) + 1;
    polygon.reserve(qsizetype(std::min(4.0 * pixels + 4, double(to - from + 1))));

    struct Column
    {
        qsizetype first, low, high, last;
        double lowY, highY;
    };
    const auto emitColumn = [&](const Column &c) {
        qsizetype picks[4] = {c.first, c.low, c.high, c.last};
        std::sort(picks, picks + 4);
        qsizetype previous = -1;
        for (qsizetype i : picks) {
            if (i == previous)
                continue;
            previous = i;
            QPointF point(xMap.transform(x(i)), yMap.transform(y(i) * m_factor));
            if (align)
                point = QPointF(qRound(point.x()), qRound(point.y()));
            polygon.append(point);
        }
    };

    // One pass over the chunks; a column ends where the pixel of x changes (pixels grow with x).
    Column column{};
    qsizetype columnAt = 0;
    double columnEnd = -std::numeric_limits<double>::infinity();
    bool open = false;
    qsizetype i = from;
    while (i <= to) {
        const qsizetype position = m_first + i;
        const Chunk &chunk = *m_chunks.at(position / ChunkSize);
        const qsizetype offset = position % ChunkSize;
        const qsizetype count = std::min(ChunkSize - offset, to - i + 1);
        const size_t spanBase = size_t(position / ChunkSize) * size_t(SpansPerChunk);
        for (qsizetype k = 0; k < count; ++k, ++i) {
            // A whole span inside the open column: its first lowest and first highest point.
            const qsizetype o = offset + k;
            if (open && o % SpanPoints == 0 && count - k >= SpanPoints &&
                chunk.x[std::size_t(o + SpanPoints - 1)] < columnEnd) {
                const Span &span = m_spans[spanBase + size_t(o / SpanPoints)];
                if (span.low < column.lowY) {
                    column.lowY = span.low;
                    column.low = i + span.lowAt;
                }
                if (span.high > column.highY) {
                    column.highY = span.high;
                    column.high = i + span.highAt;
                }
                column.last = i + SpanPoints - 1;
                k += SpanPoints - 1;
                i += SpanPoints - 1;
                continue;
            }
            const double px = chunk.x[std::size_t(offset + k)];
            const double py = chunk.y[std::size_t(offset + k)];
            if (!open || px >= columnEnd) {
                if (open)
                    emitColumn(column);
                columnAt = polygon.size();
                column = Column{i, i, i, i, py, py};
                open = true;
                // The x where the next pixel column begins.
                // Aligned points go to the nearest pixel, so columns start half-way between two.
                const double shift = align ? 0.5 : 0.0;
                const double pixel = std::floor(xMap.transform(px) + shift);
                columnEnd = xMap.invTransform(pixel + 1 - shift);
                if (columnEnd <= px)
                    columnEnd = std::nextafter(px, INFINITY);
                continue;
            }
            column.last = i;
            if (py < column.lowY) {
                column.lowY = py;
                column.low = i;
            } else if (py > column.highY) {
                column.highY = py;
                column.high = i;
            }
        }
    }
    if (open)
        emitColumn(column);
    if (lastColumn)
        *lastColumn = column.first;
    if (lastColumnAt)
        *lastColumnAt = columnAt;
    return polygon;
}
