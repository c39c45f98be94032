/*
 * Presents a list of jobs as a flat seven-column table for views. setJobs swaps the whole list
 * inside a model reset, and data turns each job's fields into display text per column. Text fields
 * are decoded from UTF-8. The last column shows the age of the last run, computed against the
 * clock each time the view asks.
 */
#include "app/jobqueuetablemodel.h"
#include "app/statstablemodel.h"

#include <QDateTime>

namespace korvu {

JobQueueTableModel::JobQueueTableModel(QObject *parent) : QAbstractTableModel(parent) {}

void JobQueueTableModel::setJobs(const QList<CJob> &jobs)
{
    beginResetModel();
    m_jobs = jobs;
    endResetModel();
}

int JobQueueTableModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: a valid parent has no children.
    return parent.isValid() ? 0 : int(m_jobs.size());
}

int JobQueueTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant JobQueueTableModel::data(const QModelIndex &index, int role) const
{
    // Rejects indexes that outlive a shorter list.
    if (!index.isValid() || index.row() >= m_jobs.size())
        return {};
    const CJob &job = m_jobs.at(index.row());
    if (role == Qt::TextAlignmentRole)
        return index.column() == 5 ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter)) : QVariant();
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case 0:
        return QString::fromUtf8(job.ecu);
    case 1:
        return QString::fromUtf8(job.jobName);
    case 2:
        return QString::fromUtf8(job.virtualName);
    case 3:
        return QString::fromUtf8(job.argument);
    case 4:
        return QString::fromUtf8(job.requestorId);
    case 5:
        return QString::number(job.resultCount());
    case 6:
        // A zero time means the job has not run, so a dash shows instead of an age.
        return job.lastExecMs == 0 ? QStringLiteral("\u2014")
                                   : ageText(job.lastExecMs, QDateTime::currentMSecsSinceEpoch());
    default:
        return {};
    }
}

QVariant JobQueueTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char *const headers[ColumnCount] = {"ECU (prgName)", "Job Name", "Virtual Name", "Argument",
                                                     "Requestor",     "Results",  "Last Exec"};
    // Guards the array index, since views may ask for sections beyond the seven.
    if (section < 0 || section >= ColumnCount)
        return {};
    return QString::fromLatin1(headers[section]);
}

} // namespace korvu
