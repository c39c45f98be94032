#pragma once
#include <QList>

// Tick positions of an axis by type: 0 minor, 1 medium, 2 major.
struct TickSet
{
    enum Type
    {
        Minor = 0,
        Medium = 1,
        Major = 2,
        TypeCount = 3
    };

    double lower = 0.0;
    double upper = 0.0;
    QList<double> ticks[TypeCount];

    // The list of a type; a type outside 0..2 gives an empty list.
    QList<double> ticksOf(int type) const
    {
        return (type >= 0 && type < TypeCount) ? ticks[type] : QList<double>();
    }
};
