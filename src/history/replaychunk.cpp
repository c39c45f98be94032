/*
 * Holds replayed executions either as whole jobs or compactly as a row-major grid. The grid keeps
 * one time and one value count per row and width doubles per row. Text values and empty cells sit
 * in side lists keyed by the flat cell index row * width + column. A loader adds a row with
 * appendRow and then marks that last row's cells with setText or setEmpty; job, jobs and text
 * rebuild jobs or display texts on demand. The side lists are binary-searched, so entries must be
 * added in ascending cell order.
 */
#include "history/replaychunk.h"
#include "history/replayvalues.h"

#include <algorithm>
#include <limits>

ReplayChunk::ReplayChunk(std::shared_ptr<const ReplayLayout> layout, qsizetype reserve)
    : m_layout(std::move(layout)), m_width(int(m_layout->results.size()))
{
    m_times.reserve(size_t(reserve));
    m_counts.reserve(size_t(reserve));
    m_values.reserve(size_t(reserve) * size_t(m_width));
}

ReplayChunk::ReplayChunk(QList<CJob> jobs) : m_jobs(std::move(jobs)) {}

int ReplayChunk::count(qsizetype row) const
{
    return m_layout ? m_counts[size_t(row)] : int(m_jobs.at(row).results.size());
}

double *ReplayChunk::appendRow(qint64 timeMs, int count)
{
    m_times.push_back(timeMs);
    // A count above the width is clamped, so at most width values per row become results.
    m_counts.push_back(std::min(count, m_width));
    const size_t at = m_values.size();
    // The new row's cells start as NaN. The returned pointer is invalidated by the next append
    // that grows m_values.
    m_values.resize(at + size_t(m_width), std::numeric_limits<double>::quiet_NaN());
    return m_values.data() + at;
}

void ReplayChunk::setText(int column, QString text)
{
    // Addresses the last row, so at least one appendRow must come first.
    const qsizetype cell = qsizetype(m_times.size() - 1) * m_width + column;
    m_values[size_t(cell)] = std::numeric_limits<double>::quiet_NaN();
    m_texts.emplace_back(cell, std::move(text));
}

void ReplayChunk::setEmpty(int column)
{
    const qsizetype cell = qsizetype(m_times.size() - 1) * m_width + column;
    m_values[size_t(cell)] = std::numeric_limits<double>::quiet_NaN();
    m_empties.push_back(cell);
}

bool ReplayChunk::isEmptyCell(qsizetype row, int column) const
{
    return !m_empties.empty() && std::binary_search(m_empties.cbegin(), m_empties.cend(), row * m_width + column);
}

void ReplayChunk::appendRows(const ReplayChunk &from, qsizetype first, qsizetype count)
{
    const size_t w = size_t(m_width);
    const size_t base = m_times.size();
    const size_t a = size_t(first), b = size_t(first + count);
    m_times.insert(m_times.end(), from.m_times.begin() + a, from.m_times.begin() + b);
    m_counts.insert(m_counts.end(), from.m_counts.begin() + a, from.m_counts.begin() + b);
    m_values.insert(m_values.end(), from.m_values.begin() + a * w, from.m_values.begin() + b * w);
    const qsizetype lo = qsizetype(a * w), hi = qsizetype(b * w);
    // Rebases copied cell indices. For example, with width 3, copying from source row 2 into a
    // chunk of 4 rows gives lo = 6 and shift = 12 − 6 = 6, so cell 7 (row 2, column 1) becomes 13
    // (row 4, column 1).
    const qsizetype shift = qsizetype(base * w) - lo;
    for (const auto &t : from.m_texts) {
        if (t.first >= lo && t.first < hi)
            m_texts.emplace_back(t.first + shift, t.second);
    }
    for (const qsizetype cell : from.m_empties) {
        if (cell >= lo && cell < hi)
            m_empties.push_back(cell + shift);
    }
}

const QString *ReplayChunk::textAt(qsizetype row, int column) const
{
    if (m_texts.empty())
        return nullptr;
    const qsizetype cell = row * m_width + column;
    const auto it = std::lower_bound(m_texts.cbegin(), m_texts.cend(), cell,
                                     [](const auto &t, qsizetype c) { return t.first < c; });
    return it != m_texts.cend() && it->first == cell ? &it->second : nullptr;
}

QString ReplayChunk::text(qsizetype row, int column) const
{
    if (const QString *t = textAt(row, column))
        return *t;
    // An empty cell shows as empty text rather than the NaN number's text.
    if (isEmptyCell(row, column))
        return QString();
    return exponentText(number(row, column));
}

CJob ReplayChunk::job(qsizetype row) const
{
    if (!m_layout)
        return m_jobs.at(row);
    CJob job = m_layout->job;
    job.lastExecMs = time(row);
    const int n = count(row);
    job.results.reserve(n);
    for (int i = 0; i < n; ++i) {
        job.results.append(m_layout->results.at(i));
        CJobResult &r = job.results.last();
        if (const QString *t = textAt(row, i)) {
            r.format = FormatText;
            r.type = CJobResult::typeForFormat(FormatText);
            r.valueText = *t;
        } else if (isEmptyCell(row, i)) {
            r.realValue = number(row, i);
        } else {
            r.realValue = number(row, i);
            r.valueText = exponentText(r.realValue);
        }
    }
    return job;
}

QList<CJob> ReplayChunk::jobs() const
{
    if (!m_layout)
        return m_jobs;
    QList<CJob> all;
    all.reserve(size());
    for (qsizetype row = 0; row < size(); ++row)
        all.append(job(row));
    return all;
}
