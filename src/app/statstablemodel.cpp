/*
 * Shows metric snapshots as a nine-column, read-only table. setSnapshots keeps rows in place when
 * the names line up, so views keep their rows. data() gives formatted text for display, raw values
 * under Qt::UserRole, and right alignment for the numeric columns. ageText fills the Age column.
 */
#include "app/statstablemodel.h"

#include <QDateTime>

namespace korvu {

// Whole units, truncated: a difference of 5500 gives "5s ago" and 65000 gives "1m ago". A time
// later than nowMs gives a negative difference and so "now".
QString ageText(qint64 timeMs, qint64 nowMs)
{
    const qint64 d = nowMs - timeMs;
    if (d < 1000)
        return QStringLiteral("now");
    if (d < 60000)
        return QString::number(d / 1000) + QStringLiteral("s ago");
    return QString::number(d / 60000) + QStringLiteral("m ago");
}

namespace {

// Name and kind are not compared; setSnapshots calls this only after matching the names position
// by position.
bool sameValues(const MetricSnapshot &a, const MetricSnapshot &b)
{
    return a.count == b.count && a.last == b.last && a.windowAvg == b.windowAvg &&
           a.windowMin == b.windowMin && a.windowMax == b.windowMax && a.rate == b.rate &&
           a.lastTimeMs == b.lastTimeMs;
}

QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

} // namespace

StatsTableModel::StatsTableModel(QObject *parent) : QAbstractTableModel(parent) {}

void StatsTableModel::setSnapshots(const QList<MetricSnapshot> &snapshots)
{
    // Rows are matched by position: if both lists are empty, nothing happens; a changed count, or
    // any renamed or reordered row, resets the whole model.
    bool sameNames = snapshots.size() == m_rows.size();
    for (qsizetype i = 0; sameNames && i < snapshots.size(); ++i)
        sameNames = snapshots.at(i).name == m_rows.at(i).name;
    if (!sameNames) {
        beginResetModel();
        m_rows = snapshots;
        endResetModel();
        return;
    }
    for (qsizetype i = 0; i < snapshots.size(); ++i) {
        if (sameValues(snapshots.at(i), m_rows.at(i)))
            continue;
        m_rows[i] = snapshots.at(i);
        // Only rows whose values changed are signalled, each across all nine columns and for the
        // display role alone.
        emit dataChanged(index(int(i), 0), index(int(i), ColumnCount - 1), {Qt::DisplayRole});
    }
}

int StatsTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int StatsTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant StatsTableModel::data(const QModelIndex &index, int role) const
{
    // A row past the end gives an empty value instead of reading out of range.
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const MetricSnapshot &s = m_rows.at(index.row());
    const int column = index.column();
    if (role == Qt::TextAlignmentRole) {
        if (column >= 2 && column <= 7)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
    // Raw values for a sort or filter proxy: columns 0 and 1 both give the name, so the Type
    // column is ordered by name.
    if (role == Qt::UserRole) {
        switch (column) {
        case 0:
        case 1:
            return s.name;
        case 2:
            return s.count;
        case 3:
            return s.last;
        case 4:
            return s.windowAvg;
        case 5:
            return s.windowMin;
        case 6:
            return s.windowMax;
        case 7:
            return s.rate;
        case 8:
            return s.lastTimeMs;
        default:
            return {};
        }
    }
    if (role != Qt::DisplayRole)
        return {};
    // Without samples, Last, Min and Max stay blank, but Count and Rate still show. Avg is blank
    // for gauges whatever the count.
    const bool noSamples = s.count < 1;
    switch (column) {
    case 0:
        return s.name;
    case 1:
        return StatMetric::kindName(s.kind);
    case 2:
        return QString::number(s.count);
    case 3:
        return noSamples ? QString() : fixed(s.last, 4);
    case 4:
        return s.kind == StatMetric::Gauge ? QString() : fixed(s.windowAvg, 4);
    case 5:
        return noSamples ? QString() : fixed(s.windowMin, 4);
    case 6:
        return noSamples ? QString() : fixed(s.windowMax, 4);
    case 7:
        return fixed(s.rate, 1);
    case 8:
        // A lastTimeMs of 0 means nothing was recorded, so the age cell is blank.
        return s.lastTimeMs == 0 ? QString() : ageText(s.lastTimeMs, QDateTime::currentMSecsSinceEpoch());
    default:
        return {};
    }
}

QVariant StatsTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char *const headers[ColumnCount] = {
        "Name", "Type", "Count", "Last (ms)", "Avg (ms)", "Min (ms)", "Max (ms)", "Rate/s", "Age"};
    if (section < 0 || section >= ColumnCount)
        return {};
    return QString::fromLatin1(headers[section]);
}

} // namespace korvu
