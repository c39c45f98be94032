#pragma once
#include "jobs/cjob.h"

#include <QAbstractTableModel>
#include <QList>

namespace korvu {

// One row per polled job: ECU, names, argument, requestor, result count, age of the last run.
class JobQueueTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int ColumnCount = 7;

    explicit JobQueueTableModel(QObject *parent = nullptr);

    // Replaces the list inside a model reset.
    void setJobs(const QList<CJob> &jobs);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<CJob> m_jobs;
};

} // namespace korvu
