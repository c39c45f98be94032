#pragma once
#include <QMetaType>

// The grid of the 2D chart: rows x cols cells over the X and Y limits.
struct ChartVariables
{
    int rows = 10;
    int cols = 10;
    double xMax = 0;
    double yMax = 0;
    double xMin = 0;
    double yMin = 0;
};

Q_DECLARE_METATYPE(ChartVariables)
