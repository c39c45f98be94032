/*
 * Keeps a table of display texts, user-role values and column-0 check states in parallel lists,
 * which resize rebuilds with a model reset. Cells are written silently through setCellText and
 * setCellValue, and views learn of changes only through emitDataChanged. That call sends
 * value-only updates at most once per timer interval. The intended order is resize, then filling
 * the cells, then emitDataChanged.
 */
#include "plots/resulttablemodel.h"

ResultTableModel::ResultTableModel(QObject *parent) : QAbstractTableModel(parent)
{
    // Single-shot: every value-only emission restarts it, and when it runs out a pending update is
    // sent once, which restarts it again.
    m_valueRepaint.setSingleShot(true);
    m_valueRepaint.setInterval(ValueRepaintMs);
    connect(&m_valueRepaint, &QTimer::timeout, this, [this] {
        if (m_valuesPending)
            emitNow(true);
    });
}

int ResultTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

QVariant ResultTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only the three horizontal titles are given here; other sections, other roles and the
    // vertical header fall back to the base class.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 3) {
        static const char *const titles[] = {QT_TR_NOOP("Result"), QT_TR_NOOP("Unit"), QT_TR_NOOP("Value")};
        return tr(titles[section]);
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

int ResultTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_columns;
}

bool ResultTableModel::contains(int row, int column) const
{
    return row >= 0 && row < m_rows && column >= 0 && column < m_columns;
}

QVariant ResultTableModel::data(const QModelIndex &index, int role) const
{
    // The range check also covers indexes left over from before a resize, such as any index after
    // resize(0, 0).
    if (!index.isValid() || !contains(index.row(), index.column()))
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return m_rowTexts.at(index.row()).at(index.column());
    case Qt::CheckStateRole:
        if (index.column() == 0)
            return m_checkStates.at(index.row());
        return {};
    case Qt::UserRole:
        return m_rowValues.at(index.row()).at(index.column());
    default:
        return {};
    }
}

bool ResultTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (index.isValid() && index.column() == 0 && role == Qt::CheckStateRole && contains(index.row(), 0)) {
        // The new state reaches the views and the itemChecked signal, so a click on row 3 arrives
        // as itemChecked(3, 0, state).
        const auto state = Qt::CheckState(value.toInt());
        m_checkStates[index.row()] = state;
        emit dataChanged(index, index, {Qt::CheckStateRole});
        emit itemChecked(index.row(), index.column(), state);
        return true;
    }
    return QAbstractTableModel::setData(index, value, role);
}

Qt::ItemFlags ResultTableModel::flags(const QModelIndex &index) const
{
    // Only column 0 is checkable; the other columns are enabled but neither selectable nor
    // editable.
    if (index.column() == 0)
        return QAbstractTableModel::flags(index) | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled;
}

void ResultTableModel::resize(int rows, int columns)
{
    beginResetModel();
    clearRows();
    // Negative sizes are clamped to zero; each new row starts unchecked, with empty texts and
    // values that hold an empty QString.
    m_rows = std::max(rows, 0);
    m_columns = std::max(columns, 0);
    for (int r = 0; r < m_rows; ++r) {
        m_checkStates << int(Qt::Unchecked);
        m_rowTexts << QList<QString>(m_columns);
        m_rowValues << QList<QVariant>(m_columns, QVariant(QString()));
    }
    endResetModel();
}

void ResultTableModel::clearRows()
{
    m_rowTexts.clear();
    m_rowValues.clear();
    m_checkStates.clear();
    m_rows = 0;
}

void ResultTableModel::setCellText(int row, int column, const QString &text)
{
    if (contains(row, column))
        m_rowTexts[row][column] = text;
}

void ResultTableModel::setCellValue(int row, int column, const QVariant &value)
{
    if (contains(row, column))
        m_rowValues[row][column] = value;
}

QVariant ResultTableModel::valueAt(int row, int column) const
{
    return contains(row, column) ? m_rowValues.at(row).at(column) : QVariant();
}

QString ResultTableModel::textAt(int row, int column) const
{
    return contains(row, column) ? m_rowTexts.at(row).at(column) : QString();
}

void ResultTableModel::emitDataChanged(bool valuesOnly)
{
    // While the timer still runs from a recent value-only emission, the update is only marked
    // pending and the timeout sends it. For example, updates at 0, 10 and 30 ms give one emission
    // at 0 ms and one at 50 ms. Full updates always go out at once.
    if (valuesOnly && m_valueRepaint.isActive()) {
        m_valuesPending = true;
        return;
    }
    emitNow(valuesOnly);
}

void ResultTableModel::emitNow(bool valuesOnly)
{
    m_valuesPending = false;
    if (valuesOnly)
        m_valueRepaint.start();
    // An empty table emits nothing, although a value-only call has still restarted the timer.
    if (m_rows == 0 || m_columns == 0)
        return;
    // Value-only updates start at column 2, the value column, or at the last column when there are
    // fewer than three. Full updates cover every cell.
    emit dataChanged(index(0, valuesOnly ? std::min(2, m_columns - 1) : 0), index(m_rows - 1, m_columns - 1));
}
