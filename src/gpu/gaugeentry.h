#pragma once
#include "gaugedef.h"

#include <QColor>

#include <qwt_scale_div.h>

// One gauge of the multi-gauge window: its definition, last value, needle angle and tick division.
struct GaugeEntry : GaugeDef
{
    double value = 0.0;
    double angle = 0.0; // radians, counter-clockwise from +x with y up
    QwtScaleDiv scaleDiv;
    // The result's colour in its window (the caption's line); invalid: the session's colour.
    QColor colour;
    // Job or ECU written after the caption where another gauge of the window has the same caption.
    QString source;
    // The least of the source that tells it from the other sources of the same caption (its start
    // or its end with an ellipsis), for a caption too narrow for the source's two ends.
    QString sourceTag;
    // The ECU of the result, for the tool tip.
    QString ecu;
    // Letters at the start of the caption that tell it from the window's other captions; -1: all.
    int distinct = -1;

    // Ticks of [minimum, maximum]: base 10, at most 8 major and 8 minor steps, automatic step size.
    static QwtScaleDiv divide(double minimum, double maximum);
    // Needle angle of a value: 225 degrees at the minimum, -45 at the maximum (not clamped).
    static double angleOf(double value, double minimum, double maximum);
};
