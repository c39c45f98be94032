#pragma once
// Contrast of two colours as the WCAG defines it, and the nearest readable variant of a colour.
// Header-only: korvu_base itself does not link Qt Gui.
#include <QColor>

#include <algorithm>
#include <cmath>

namespace ColorContrast {

// Least ratio for text against its background.
inline constexpr double kText = 4.5;
// Least ratio for the outline of a control (check box, radio button) against its surroundings.
inline constexpr double kControl = 3.0;

inline double channel(int value)
{
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Relative luminance, 0 (black) to 1 (white). Alpha is ignored.
inline double luminance(const QColor &colour)
{
    const QColor c = colour.toRgb();
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// 1 (same luminance) to 21 (black on white); symmetric.
inline double ratio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour itself when it reaches minimum against background; otherwise the same hue made lighter
// (on a dark background) or darker (on a light one) just far enough. Black or white as a last resort.
inline QColor readableOn(const QColor &colour, const QColor &background, double minimum = kText)
{
    QColor c = colour.toRgb();
    c.setAlpha(255);
    if (ratio(c, background) >= minimum)
        return c;
    const bool darkBackground = luminance(background) < 0.18;
    for (int pass = 0; pass < 2; ++pass) {
        const bool lighten = (pass == 0) == darkBackground;
        float h = 0, s = 0, l = 0, a = 0;
        c.getHslF(&h, &s, &l, &a);
        for (int step = 1; step <= 100; ++step) {
            const float next =
                lighten ? std::min(1.0f, l + step / 100.0f) : std::max(0.0f, l - step / 100.0f);
            const QColor candidate = QColor::fromHslF(h, s, next);
            if (ratio(candidate, background) >= minimum)
                return candidate.toRgb();
            if (next <= 0.0f || next >= 1.0f)
                break;
        }
    }
    return ratio(Qt::black, background) >= ratio(Qt::white, background) ? QColor(Qt::black)
                                                                        : QColor(Qt::white);
}

} // namespace ColorContrast
