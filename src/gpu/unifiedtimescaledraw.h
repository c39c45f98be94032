#pragma once
#include "scaledraw.h"

// Time labels for values in seconds: "mm:ss", "mm:ss.zzz" with milliseconds, "h:mm:ss" from an hour on.
class UnifiedTimeScaleDraw : public ScaleDraw
{
public:
    QString label(double value) const override;
};
