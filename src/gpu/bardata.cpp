/*
 * Formats a bar value with decimals chosen by magnitude, so -12.345 becomes "-12.3".
 */
#include "bardata.h"

#include <cmath>

QString BarData::formatValue(float value)
{
    const float magnitude = std::fabs(value);
    const int decimals = magnitude >= 100 ? 0 : (magnitude >= 10 ? 1 : 2);
    return QString::number(double(value), 'f', decimals);
}
