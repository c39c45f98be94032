#pragma once
#include <QString>

// One bar of the bar graph window: the last value, its display range and the extremes seen.
struct BarData
{
    QString name;
    QString unit;
    float value = 0.0f;
    float rangeMin = 0.0f;
    float rangeMax = 0.0f;
    float minSeen = 0.0f;
    float maxSeen = 0.0f;
    // Queue key of the job the result belongs to, and whether another job has a result of that name.
    QString jobKey;
    bool sharedName = false;

    // Fixed notation with 0 decimals from 100 on, 1 from 10 on, else 2.
    static QString formatValue(float value);
};
