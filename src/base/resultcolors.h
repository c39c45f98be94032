#pragma once
// One colour per result name for the whole session: every window (strips, unified plots, Qwt
// plots, gauges) asks here, so a result keeps its colour between windows and between openings.
// The first name gets the first colour, the next new name the next one, and so on.
#include "base/resultcolorindex.h"

#include <QColor>

#include <algorithm>
#include <cmath>

namespace ResultColors {

// The colour at a position: fifteen distinct colours first (the seven of the unified plot's
// palette, then eight more that stay apart from them), then golden-ratio hues.
inline QColor colorAt(int index)
{
    static constexpr int table[15][3] = {{230, 25, 75},   {60, 180, 75},   {255, 225, 25},  {67, 99, 216},
                                         {245, 130, 49},  {145, 30, 180},  {70, 240, 240},  {240, 50, 230},
                                         {210, 245, 60},  {250, 190, 212}, {220, 190, 255}, {170, 110, 40},
                                         {170, 255, 195}, {255, 215, 180}, {128, 128, 0}};
    if (index >= 0 && index < 15)
        return QColor(table[index][0], table[index][1], table[index][2]);
    const double hue = std::fmod(double(index) * 0.618033988749895, 1.0);
    return QColor::fromHsvF(float(hue), 0.65f, 0.9f, 1.0f);
}

inline QColor colorFor(const QString &name)
{
    return colorAt(indexFor(name));
}

} // namespace ResultColors
