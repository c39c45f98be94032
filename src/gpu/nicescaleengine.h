#pragma once
#include "tickset.h"

// Tick positions at steps of 1, 2, 5 or 10 times a power of ten.
class NiceScaleEngine
{
public:
    // At most this many major ticks; a step too small to move the value (huge bounds) or more
    // intervals than this widen the step instead.
    static constexpr int MaxMajorTicks = 1000;

    double reference = 0.0;
    bool includeReference = false;
    double margin = 0.0;
    int mediumTicks = 1;
    int minorTicks = 4;

    TickSet divideScale(double min, double max, double length, double spacing) const;
};
