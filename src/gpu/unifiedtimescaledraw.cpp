/*
 * Turns a time in seconds into an axis label. It truncates the time to whole milliseconds, then
 * picks the hour form, the minute form with milliseconds, or the plain minute form.
 */
#include "unifiedtimescaledraw.h"

#include <cmath>
#include <limits>

QString UnifiedTimeScaleDraw::label(double value) const
{
    // Values beyond the 64-bit millisecond range (or not numbers) would overflow the conversion.
    const double msReal = value * 1000.0;
    if (!std::isfinite(msReal) || std::fabs(msReal) >= 9.0e18)
        return QStringLiteral("--:--");
    const qint64 ms = qint64(msReal);
    const qint64 s = ms / 1000;
    // For example, 3725.5 s gives ms 3725500, s 3725 and h 1; minutes are 62 - 60 = 2, so the
    // label is "1:02:05" and the hour form drops the milliseconds.
    const qint64 h = s / 3600;
    if (h != 0)
        return QStringLiteral("%1:%2:%3")
            .arg(h)
            .arg(s / 60 - h * 60, 2, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'));
    // For example, 75.25 s gives "01:15.250", and 75.0 s gives "01:15".
    if (ms % 1000 != 0)
        return QStringLiteral("%1:%2.%3")
            .arg(s / 60, 2, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'))
            .arg(ms % 1000, 3, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}
