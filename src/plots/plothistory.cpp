/*
 * Keeps every run of one job's results compactly, so that a result ticked later can get the points
 * seen before it. append maps each result name to a column through a layout that is reused while
 * runs repeat the same names. It writes the run's time and float values into the newest 256-run
 * block, then drops whole oldest blocks while the byte estimate or the run count is over its
 * bound. A block allocates a column only when a value of that result arrives. series walks the
 * blocks for one column and marks the points that follow a pause.
 */
#include "plots/plothistory.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

// What the allocator adds to every allocation (its header, rounded).
constexpr qint64 AllocationOverhead = 16;

constexpr qint64 columnBytes()
{
    // One column of a block costs 256 floats plus the allocation header: 256 * 4 + 16 = 1040
    // bytes.
    return qint64(PlotHistory::BlockRuns) * qint64(sizeof(float)) + AllocationOverhead;
}

} // namespace

// Plain decimal texts ("-12.5", "3", "1.25E+02") are read here; all others, and values a float
// cannot hold, the way QString reads them. Both round correctly, so the value is the same.
float PlotHistory::readValue(const QString &text)
{
    constexpr qsizetype MaxChars = 40;
    const qsizetype n = text.size();
    // Empty texts, and texts longer than 40 characters, go straight to QString, which bounds the
    // stack buffer below.
    if (n == 0 || n > MaxChars)
        return text.toFloat();
    // ascii is filled at the same index as the text, so a fully matched text occupies ascii[0, n)
    // with no gaps.
    char ascii[MaxChars];
    const QChar *in = text.constData();
    qsizetype i = 0;
    // Copies a run of ASCII digits and is true only when at least one digit was taken.
    const auto digits = [&] {
        const qsizetype from = i;
        while (i < n && in[i] >= u'0' && in[i] <= u'9') {
            ascii[i] = char(in[i].unicode());
            ++i;
        }
        return i > from;
    };
    const auto take = [&](char16_t c) {
        if (i < n && in[i] == c) {
            ascii[i++] = char(c);
            return true;
        }
        return false;
    };
    take(u'-');
    // A leading digit is required, so ".5", "+3" and " 1" all go through toFloat.
    if (!digits())
        return text.toFloat();
    // A point must be followed by digits, so "3." falls back.
    if (take(u'.') && !digits())
        return text.toFloat();
    if (take(u'e') || take(u'E')) {
        if (!take(u'-'))
            take(u'+');
        if (!digits())
            return text.toFloat();
    }
    // Any character left over, such as a trailing space or a second point, falls back.
    if (i != n)
        return text.toFloat();
    double value = 0;
    const std::from_chars_result read = std::from_chars(ascii, ascii + n, value);
    // Values beyond the float range, and values that would underflow to zero as a float (such as
    // "1e-50"), are left to toFloat so that its handling of them applies.
    if (read.ec != std::errc() || read.ptr != ascii + n || !std::isfinite(value) ||
        std::fabs(value) > double(std::numeric_limits<float>::max()) || (value != 0 && float(value) == 0))
        return text.toFloat();
    return float(value);
}

void PlotHistory::setMaxBytes(qint64 bytes)
{
    // A negative bound counts as zero, which leaves only the newest block.
    m_maxBytes = std::max<qint64>(bytes, 0);
    while (m_blocks.size() > 1 && m_bytes > m_maxBytes)
        dropOldest();
}

void PlotHistory::setMaxRuns(qsizetype runs)
{
    // The run cap never drops below one block of 256 runs, since whole blocks are dropped.
    m_maxRuns = std::max<qsizetype>(runs, BlockRuns);
    while (m_blocks.size() > 1 && m_runs > m_maxRuns)
        dropOldest();
}

qint64 PlotHistory::blockBytes(qsizetype columns)
{
    // The fixed cost of a block is the Block struct, its times array with a header, and the column
    // pointer array with a header; the columns themselves are counted by columnBytes.
    return qint64(sizeof(Block)) + qint64(BlockRuns) * qint64(sizeof(qint64)) + AllocationOverhead +
           qint64(columns) * qint64(sizeof(std::unique_ptr<float[]>)) + AllocationOverhead;
}

// A job's runs mostly carry the same results in the same order: then no name is looked up.
bool PlotHistory::layoutMatches(const QList<CJobResult> &results) const
{
    if (results.size() != m_layoutNames.size())
        return false;
    for (qsizetype i = 0; i < results.size(); ++i) {
        const QByteArray &name = results.at(i).name;
        const QByteArray &known = m_layoutNames.at(i);
        // Runs copied from one job share their names' data.
        if (name.constData() != known.constData() && name != known)
            return false;
    }
    return true;
}

void PlotHistory::takeLayout(const QList<CJobResult> &results)
{
    m_layoutNames.clear();
    m_layout.clear();
    m_layoutNames.reserve(results.size());
    m_layout.reserve(size_t(results.size()));
    for (const CJobResult &result : results) {
        auto found = m_columnOf.constFind(result.name);
        if (found == m_columnOf.constEnd())
            found = m_columnOf.insert(result.name, m_columnCount++);
        m_layoutNames.append(result.name);
        m_layout.push_back(found.value());
    }
}

void PlotHistory::addBlock()
{
    Block block;
    block.firstRun = m_nextRun;
    // The times are left uninitialised; only slots below count are ever read.
    block.times = std::make_unique_for_overwrite<qint64[]>(size_t(BlockRuns));
    block.columns.resize(size_t(m_columnCount));
    // The capacity is used rather than the size, so the estimate follows what the vector really
    // allocated; dropOldest subtracts the same way.
    m_bytes += blockBytes(qsizetype(block.columns.capacity()));
    m_blocks.push_back(std::move(block));
}

void PlotHistory::dropOldest()
{
    Block &oldest = m_blocks.front();
    qint64 bytes = blockBytes(qsizetype(oldest.columns.capacity()));
    for (const auto &column : oldest.columns)
        bytes += column ? columnBytes() : 0;
    m_bytes -= bytes;
    m_runs -= oldest.count;
    m_points -= oldest.points;
    m_droppedRuns += oldest.count;
    // Pauses before the first run still kept are erased, because no stored run follows them. Run
    // numbers only grow, so m_gaps stays sorted for lower_bound.
    const qint64 kept = oldest.firstRun + oldest.count;
    m_blocks.pop_front();
    m_gaps.erase(m_gaps.begin(), std::lower_bound(m_gaps.begin(), m_gaps.end(), kept));
}

void PlotHistory::append(qint64 timeMs, const QList<CJobResult> &results)
{
    if (!layoutMatches(results))
        takeLayout(results);
    if (m_blocks.empty() || m_blocks.back().count == BlockRuns)
        addBlock();
    Block &block = m_blocks.back();
    // A run with names new since this block was created widens its column array, and the growth of
    // the pointer storage is added to the byte estimate.
    if (block.columns.size() < size_t(m_columnCount)) {
        const size_t capacity = block.columns.capacity();
        block.columns.resize(size_t(m_columnCount));
        m_bytes += qint64(block.columns.capacity() - capacity) * qint64(sizeof(std::unique_ptr<float[]>));
    }
    const qsizetype slot = block.count;
    block.times[size_t(slot)] = timeMs;
    for (qsizetype i = 0; i < results.size(); ++i) {
        // As a plot reads the value; a failed computed result ("NAN") gives no point.
        const float value = readValue(results.at(i).valueText);
        if (!std::isfinite(value))
            continue;
        std::unique_ptr<float[]> &column = block.columns[size_t(m_layout[size_t(i)])];
        if (!column) {
            column = std::make_unique_for_overwrite<float[]>(size_t(BlockRuns));
            // NaN marks a slot without a value: points counts only slots that turn from NaN, and
            // series skips NaN.
            std::fill_n(column.get(), BlockRuns, std::numeric_limits<float>::quiet_NaN());
            m_bytes += columnBytes();
        }
        float &kept = column[size_t(slot)];
        // A name that occurs twice in one run overwrites the slot but is counted as one point.
        if (std::isnan(kept)) {
            ++block.points;
            ++m_points;
        }
        kept = value;
    }
    if (m_gapPending) {
        m_gapPending = false;
        // The pause is recorded at this run's number, now that a run follows it.
        m_gaps.push_back(m_nextRun);
    }
    ++block.count;
    ++m_nextRun;
    ++m_runs;
    // Dropping happens after the run is stored and always keeps the newest block, so one block
    // alone may exceed the byte bound.
    while (m_blocks.size() > 1 && (m_bytes > m_maxBytes || m_runs > m_maxRuns))
        dropOldest();
}

PlotHistory::Series PlotHistory::series(const QByteArray &name, qint64 startTime) const
{
    Series out;
    const auto found = m_columnOf.constFind(name);
    if (found == m_columnOf.constEnd())
        return out;
    const size_t column = size_t(found.value());
    qsizetype count = 0;
    // The first pass counts every run of the blocks that hold the column, an upper bound used only
    // to reserve.
    for (const Block &block : m_blocks) {
        if (column < block.columns.size() && block.columns[column])
            count += block.count;
    }
    out.x.reserve(count);
    out.y.reserve(count);
    auto gap = m_gaps.cbegin();
    bool pausedBefore = false;
    for (const Block &block : m_blocks) {
        const float *values = column < block.columns.size() ? block.columns[column].get() : nullptr;
        if (!values) {
            // No point of this result here, but a pause in these runs still parts its points.
            const qint64 end = block.firstRun + block.count;
            // Pauses in a block without this column still set pausedBefore, so the result's next
            // point starts a new segment.
            for (; gap != m_gaps.cend() && *gap < end; ++gap)
                pausedBefore = true;
            continue;
        }
        for (qsizetype slot = 0; slot < block.count; ++slot) {
            // Every gap up to this run's number is consumed; a gap equal to the run number means
            // this run follows a pause.
            for (; gap != m_gaps.cend() && *gap <= block.firstRun + slot; ++gap)
                pausedBefore = true;
            const float value = values[slot];
            const qint64 time = block.times[size_t(slot)];
            if (std::isnan(value) || time < startTime)
                continue;
            // A pause before the first returned point adds no gap index, since no line would lead
            // into that point anyway.
            if (pausedBefore && !out.x.isEmpty())
                out.gaps.append(out.x.size());
            pausedBefore = false;
            // x is in ms after startTime: a time of 10500 with a start of 10000 gives x = 500.
            out.x.append(double(time - startTime));
            out.y.append(double(value));
        }
    }
    return out;
}

void PlotHistory::clear()
{
    // The column map, the layout and m_nextRun survive, so column and run numbers carry on after a
    // clear.
    m_blocks.clear();
    m_gaps.clear();
    m_gapPending = false;
    m_runs = 0;
    m_points = 0;
    m_bytes = 0;
    m_droppedRuns = 0;
}
