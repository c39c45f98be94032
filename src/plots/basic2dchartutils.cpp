/*
 * Computes the 2D chart grid's cell width and the cell index a value falls into.
 */
#include "plots/basic2dchartutils.h"

#include <cmath>
#include <limits>

double Basic2DChartUtils::cellStep(double max, double min, int n)
{
    const float range = float(max - min);
    return double(range / float(n));
}

int Basic2DChartUtils::binIndex(double v, double min, double step)
{
    const double q = (v - min) / step;
    // Example: v = 5, min = 0 and step = 0 give an infinite quotient, so -1.
    if (!std::isfinite(q) || q <= -1.0 || q >= double(std::numeric_limits<int>::max()) + 1.0)
        return -1;
    return int(q); // toward zero: (-1, 0) gives 0
}
