#pragma once
#include <QMetaType>
#include <QString>

// What one round gauge shows: a result of a job, its dial range, caption, unit and number format.
struct GaugeDef
{
    QString jobName;
    QString resultName;
    double minimum = 0.0;
    double maximum = 0.0;
    QString label;
    QString unit;
    int decimals = -1; // negative: general format with 6 significant digits
    double scale = 1.0;

    // The value as the gauge writes it.
    static QString formatValue(double value, int decimals);
    // Result name without "STAT_", "STATUS_" and "_WERT" (any letter case).
    static QString shortLabel(const QString &resultName);
    // Grows an unset (0..0) or too narrow range to take v; true when the range changed.
    static bool growRange(double &minimum, double &maximum, double v);
};

Q_DECLARE_METATYPE(GaugeDef)
