#pragma once
// One colour per result name for the whole session: every window (strips, unified plots, Qwt
// plots, gauges) asks here, so a result keeps its colour between windows and between openings.
// The first name gets the first colour, the next new name the next one, and so on.
#include "base/resultcolorindex.h"

#include <QColor>

namespace ResultColors {

// The colour at a position (taken modulo the palette size). The colours are far enough apart
// to tell any two lines of a plot apart, on the dark plots as they are and on every look's canvas
// after PlotColors::curve, and readable on black; the first ones are the farthest apart.
inline QColor colorAt(int index)
{
    static constexpr int table[PaletteSize][3] = {
        {255, 77, 77},   {137, 245, 148}, {134, 128, 255}, {255, 194, 51},  {255, 77, 184},
        {90, 219, 242},  {209, 102, 255}, {121, 210, 170}, {249, 184, 197}, {255, 117, 26},
        {178, 228, 255}, {223, 214, 159}, {223, 255, 128}, {208, 251, 249}, {140, 159, 217},
        {240, 168, 233}, {242, 221, 217}, {191, 121, 64},  {188, 159, 223}, {210, 121, 143}};
    const int i = ((index % PaletteSize) + PaletteSize) % PaletteSize;
    return QColor(table[i][0], table[i][1], table[i][2]);
}

inline QColor colorFor(const QString &name)
{
    return colorAt(indexFor(name));
}

// The colour of a result among those a window shows: its session's colour unless the window
// shows that colour for another result already.
inline QColor colorFor(WindowSlots &window, const QString &name)
{
    return colorAt(window.slotFor(name));
}

inline QColor colorFor(WindowSlots &window, const QString &name, const QString &source)
{
    return colorAt(window.slotFor(name, source));
}

} // namespace ResultColors
