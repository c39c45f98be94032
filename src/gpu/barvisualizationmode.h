#pragma once
#include "bardata.h"

#include <QString>

class VectorFont;
class VectorPainter;

// How one bar of the bar graph window is drawn.
class BarVisualizationMode
{
public:
    virtual ~BarVisualizationMode() = default;
    virtual void drawBar(VectorPainter *painter, const QString &name, const BarData &bar,
                         const VectorFont &nameFont, const VectorFont &smallFont, float y, float width,
                         float height) const = 0;
    virtual QString name() const = 0;
    virtual QString description() const = 0;

    // Track geometry shared by the modes: left edge and length for a row of the given width.
    static constexpr float TrackLeft = 218.0f;
    static float trackLength(float width) { return width - 380.0f; }
};
