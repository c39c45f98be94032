/*
 * Shows per-cell averages. Each cell keeps a running sum in the Values store and a sample count in
 * the Counts store, and shownValue divides the one by the other for display.
 */
#include "plots/avg2dcharttableview.h"
#include "base/klog.h"

#include <cmath>

Avg2DChartTableView::Avg2DChartTableView(QWidget *parent) : Basic2DChartTableView(parent)
{
    resize(300, 300);
}

void Avg2DChartTableView::setValue(qreal x, qreal y, qreal curCellVal)
{
    KLOG_DEBUG("chart", ">avg setValue:x:%f,y:%f,cell:%f", x, y, curCellVal);
    int col = -1, row = -1;
    if (!cellOf(x, y, col, row))
        return;
    // A NaN marks a cell that has no samples yet, so the first sample starts with n 1 and sum
    // curCellVal. Sum 10 over 2 samples plus a new 5 gives sum 15, n 3, shown 5.
    const double count = storedValue(TableValueStore::Counts, col, row);
    const double sum = storedValue(TableValueStore::Values, col, row);
    const double n = std::isnan(count) ? 1 : count + 1;
    const double s = std::isnan(sum) ? curCellVal : sum + curCellVal;
    saveTableValue(x, y, s);
    setValueRow(row, col, float(s / n));
}

// Sums and counts of cells that meet in one new cell add up, so the average stays true.
void Avg2DChartTableView::reinsert(const TableValueStore::Entry &entry, int count)
{
    int col = -1, row = -1;
    if (!cellOf(entry.x, entry.y, col, row))
        return;
    const double sum = storedValue(TableValueStore::Values, col, row);
    const double n = storedValue(TableValueStore::Counts, col, row);
    const double newSum = std::isnan(sum) ? entry.value : sum + entry.value;
    // count is the number of samples the moved entry stands for. A cell holding sum 6 over 2 that
    // takes an entry of sum 9 over 3 shows 15 / 5 = 3.
    const double newCount = std::isnan(n) ? count : n + count;
    m_store.setValue(TableValueStore::Values, col, row, entry.x, entry.y, newSum);
    m_store.setValue(TableValueStore::Counts, col, row, entry.x, entry.y, newCount);
    setValueRow(row, col, float(shownValue(newSum, newCount)));
}

double Avg2DChartTableView::shownValue(double stored, double count) const
{
    // A count of zero, a negative count or NaN fails the comparison, so the stored value is shown
    // as it is.
    return count > 0 ? stored / count : stored;
}
