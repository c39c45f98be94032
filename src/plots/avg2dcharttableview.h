#pragma once
#include "plots/basic2dcharttableview.h"

// The average of the samples of each cell: the store keeps the running sum and the count.
class Avg2DChartTableView : public Basic2DChartTableView
{
    Q_OBJECT
public:
    explicit Avg2DChartTableView(QWidget *parent = nullptr);

public slots:
    void setValue(qreal x, qreal y, qreal curCellVal);

protected:
    void reinsert(const TableValueStore::Entry &entry, int count) override;
    double shownValue(double stored, double count) const override;
};
