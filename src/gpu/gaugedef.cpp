/*
 * Formats gauge values, trims result names into captions and widens a gauge's range as values
 * arrive.
 */
#include "gaugedef.h"

#include <cmath>

QString GaugeDef::formatValue(double value, int decimals)
{
    if (decimals < 0)
        return QString::number(value, 'g', 6);
    // Fixed notation is capped at 15 decimals.
    return QString::number(value, 'f', qMin(decimals, 15));
}

QString GaugeDef::shortLabel(const QString &resultName)
{
    QString label = resultName;
    label.remove(QStringLiteral("STAT_"), Qt::CaseInsensitive);
    label.remove(QStringLiteral("STATUS_"), Qt::CaseInsensitive);
    label.remove(QStringLiteral("_WERT"), Qt::CaseInsensitive);
    return label;
}

bool GaugeDef::growRange(double &minimum, double &maximum, double v)
{
    if (!std::isfinite(v))
        return false;
    // An unset 0..0 range takes v with 10% headroom: v = 50 gives 0..55, and v = -20 gives -22..0.
    if (minimum == 0.0 && maximum == 0.0) {
        if (v >= 0) {
            minimum = 0;
            maximum = 1.1 * v;
        } else {
            minimum = 1.1 * v;
            maximum = 0;
        }
    } else if (v >= maximum) {
        maximum = v;
    } else if (v <= minimum) {
        minimum = v;
    } else {
        return false;
    }
    // A range narrower than 1e-6, as from v = 0, becomes one unit above its minimum.
    if (maximum - minimum < 1e-6)
        maximum = minimum + 1;
    return true;
}
