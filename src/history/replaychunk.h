#pragma once
#include "jobs/cjob.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

// What every execution of one replayed job shares: the job's names (no results) and its
// results' names, units and type words by recorded position.
struct ReplayLayout
{
    CJob job;
    QList<CJobResult> results;
};

// Replayed executions as a loader hands them over. Recorded executions are compact: a time and
// one double per value (NaN for null), a text only where the value was recorded as text; the job
// copies and value texts are made when asked for. A chunk can hold whole jobs instead (a CSV
// log's rows).
class ReplayChunk
{
public:
    explicit ReplayChunk(std::shared_ptr<const ReplayLayout> layout, qsizetype reserve = 0);
    explicit ReplayChunk(QList<CJob> jobs);

    bool isCompact() const { return bool(m_layout); }
    qsizetype size() const { return m_layout ? qsizetype(m_times.size()) : m_jobs.size(); }
    bool isEmpty() const { return size() == 0; }

    // Execution `row` as a job: the layout's names, one result per value, numbers as reals with
    // their "1.500000E+00" text, texts as text results.
    CJob job(qsizetype row) const;
    // Every execution as a job (the whole jobs of a chunk that holds them).
    QList<CJob> jobs() const;
    // The number of values of execution `row`.
    int count(qsizetype row) const;

    // Compact chunks only.
    const ReplayLayout &layout() const { return *m_layout; }
    int width() const { return m_width; }
    qint64 time(qsizetype row) const { return m_times[size_t(row)]; }
    double number(qsizetype row, int column) const { return m_values[size_t(row) * size_t(m_width) + size_t(column)]; }
    bool isText(qsizetype row, int column) const { return textAt(row, column) != nullptr; }
    // The value as the replay windows show it: the recorded text, else the number as "1.500000E+00"
    // (empty for a value not given).
    QString text(qsizetype row, int column) const;

    // Adds an execution of `count` values (at most width); its values are to be written, those
    // past the count stay NaN.
    double *appendRow(qint64 timeMs, int count);
    // Marks a value of the last row as text.
    void setText(int column, QString text);
    // Marks a value of the last row as not given (a CSV log's empty cell): NaN with an empty text.
    void setEmpty(int column);
    // Appends rows [first, first + count) of a chunk of the same layout.
    void appendRows(const ReplayChunk &from, qsizetype first, qsizetype count);

private:
    const QString *textAt(qsizetype row, int column) const;
    bool isEmptyCell(qsizetype row, int column) const;

    std::shared_ptr<const ReplayLayout> m_layout;
    int m_width = 0;
    std::vector<qint64> m_times;
    std::vector<int> m_counts;
    std::vector<double> m_values;
    std::vector<std::pair<qsizetype, QString>> m_texts;
    std::vector<qsizetype> m_empties;
    QList<CJob> m_jobs;
};

Q_DECLARE_METATYPE(ReplayChunk *)
