/*
 * Turns a time axis value in milliseconds into its label text, with an hours part or a
 * milliseconds part only when needed.
 */
#include "plots/customtimescaledraw.h"

#include <qwt_text.h>

QString CustomTimeScaleDraw::labelText(double v)
{
    const qint64 ms = qint64(v);
    const qint64 h = ms / 3600000;
    // m counts all minutes, so hours are taken off only when printing; 3723000 gives h 1, m 62, s
    // 3 and the text 1:02:03.
    const qint64 m = ms / 60000;
    const qint64 s = ms / 1000 - 60 * m;
    if (h != 0)
        return QString::asprintf("%lld:%02lld:%02lld", h, m - 60 * h, s);
    if (ms % 1000 != 0)
        return QString::asprintf("%2lld:%02lld.%03lld", m, s, ms % 1000);
    return QString::asprintf("%2lld:%02lld", m, s);
}

QwtText CustomTimeScaleDraw::label(double v) const
{
    return QwtText(labelText(v));
}
