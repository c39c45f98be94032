#include "gaugeentry.h"

#include <cmath>
#include <qwt_scale_engine.h>

QwtScaleDiv GaugeEntry::divide(double minimum, double maximum)
{
    QwtLinearScaleEngine engine(10);
    return engine.divideScale(minimum, maximum, 8, 8, 0.0);
}

double GaugeEntry::angleOf(double value, double minimum, double maximum)
{
    // An unset range (0..0) has no scale yet: the needle rests at 0 like a new gauge's.
    if (!(maximum - minimum > 0))
        return 0.0;
    return (225.0 - (value - minimum) / (maximum - minimum) * 2.0 * 135.0) * M_PI / 180.0;
}
