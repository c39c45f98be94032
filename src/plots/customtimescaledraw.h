#pragma once
#include <QString>
#include <qwt_scale_draw.h>

// Labels of the time axis: milliseconds since the start time as m:ss, m:ss.zzz or h:mm:ss.
class CustomTimeScaleDraw : public QwtScaleDraw
{
public:
    QwtText label(double v) const override;
    static QString labelText(double v);
};
