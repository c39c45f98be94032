#pragma once
#include "base/statmetric.h"

#include <QAbstractTableModel>
#include <QList>

namespace korvu {

// "now", "5s ago", "1m ago": the age of a time in milliseconds since the epoch.
QString ageText(qint64 timeMs, qint64 nowMs);

// One row per probe snapshot, in the registry's order (by name).
class StatsTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int ColumnCount = 9;

    explicit StatsTableModel(QObject *parent = nullptr);

    // Same names at the same places: only changed rows are signalled; otherwise a model reset.
    void setSnapshots(const QList<MetricSnapshot> &snapshots);
    const QList<MetricSnapshot> &snapshots() const { return m_rows; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<MetricSnapshot> m_rows;
};

} // namespace korvu
