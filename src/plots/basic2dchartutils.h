#pragma once
#include <QObject>

// The arithmetic of the 2D chart's grid.
class Basic2DChartUtils : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // (max - min) / n computed in single precision, as the grid has always been binned.
    static double cellStep(double max, double min, int n);
    // The bin of v: (v - min) / step truncated toward zero; -1 when the quotient is not a number
    // or does not fit an int (an empty range has no bins).
    static int binIndex(double v, double min, double step);
};
