#pragma once
#include "jobs/cjob.h"

#include <QByteArray>
#include <QHash>
#include <QList>

#include <deque>
#include <memory>
#include <vector>

// Every result's values of one job since a plot window's first run, so that a result ticked later
// starts with the points the others show. Kept compactly: one time per run, shared by the run's
// results, and each value as the float a plot reads from its text (plots read values in single
// precision, so nothing is lost). Runs live in blocks; whole blocks of the oldest runs go when the
// memory passes the bound or the runs pass the cap.
class PlotHistory
{
public:
    // With five plotted curves at their point cap a window of 200 results stays below 256 MiB.
    static constexpr qint64 DefaultMaxBytes = qint64(96) << 20;
    static constexpr qsizetype BlockRuns = 256;

    // The points of one result, x in ms since a start time.
    struct Series
    {
        QList<double> x;
        QList<double> y;
        QList<qsizetype> gaps; // indices of the points that start a run after a pause, ascending
    };

    PlotHistory() = default;
    PlotHistory(const PlotHistory &) = delete;
    PlotHistory &operator=(const PlotHistory &) = delete;

    // The memory bound; at least one block is kept whatever the bound.
    void setMaxBytes(qint64 bytes);
    qint64 maxBytes() const { return m_maxBytes; }
    // The most runs kept (a plot's point cap: a result ticked later gets no more than a plot keeps).
    void setMaxRuns(qsizetype runs);
    qsizetype maxRuns() const { return m_maxRuns; }

    // One run: its time (ms since the epoch) and its results, read as a plot reads them.
    void append(qint64 timeMs, const QList<CJobResult> &results);
    // The next run follows a pause: no line leads to its points.
    void markGap() { m_gapPending = true; }
    // A value text as a plot reads it (QString::toFloat), faster for plain decimal numbers.
    static float readValue(const QString &text);
    // The points of the named result at or after the start time, oldest first.
    Series series(const QByteArray &name, qint64 startTime) const;
    void clear();

    qsizetype runs() const { return m_runs; }
    // Values kept (the points a result ticked now would get, summed over the results).
    qint64 points() const { return m_points; }
    // Memory held by the kept runs.
    qint64 bytes() const { return m_bytes; }
    // Runs dropped to stay within the bound and the cap since the last clear.
    qint64 droppedRuns() const { return m_droppedRuns; }

private:
    struct Block
    {
        qint64 firstRun = 0; // sequence number of its first run
        qsizetype count = 0;
        qint64 points = 0;
        std::unique_ptr<qint64[]> times;
        std::vector<std::unique_ptr<float[]>> columns; // by column; null where no run of it had a value
    };

    bool layoutMatches(const QList<CJobResult> &results) const;
    void takeLayout(const QList<CJobResult> &results);
    void addBlock();
    void dropOldest();
    static qint64 blockBytes(qsizetype columns);

    qint64 m_maxBytes = DefaultMaxBytes;
    qsizetype m_maxRuns = 1000000;
    std::deque<Block> m_blocks;
    QHash<QByteArray, int> m_columnOf;
    QList<QByteArray> m_layoutNames; // the result names of the last run
    std::vector<int> m_layout;       // their columns
    int m_columnCount = 0;
    std::vector<qint64> m_gaps; // runs that follow a pause
    bool m_gapPending = false;
    qint64 m_nextRun = 0;
    qsizetype m_runs = 0;
    qint64 m_points = 0;
    qint64 m_bytes = 0;
    qint64 m_droppedRuns = 0;
};
