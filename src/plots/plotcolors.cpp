/*
 * Derives a plot's colours from a widget palette so that text and curves stay readable on the
 * canvas, measured by the WCAG contrast ratio. luminance turns a colour into relative luminance
 * through the sRGB channel curve, and contrast compares two such luminances. readable steps a
 * colour's HSL lightness away from the background until the ratio is met. The public colour
 * functions start from palette roles and pass them through readable or mix.
 */
#include "plots/plotcolors.h"

#include <cmath>

namespace PlotColors {

namespace {

double channel(double c)
{
    // sRGB linearisation: channel values up to 0.03928 are scaled linearly, and values above that
    // go through the 2.4 power curve.
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &c)
{
    const QColor rgb = c.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

QColor mix(const QColor &a, const QColor &b, double share)
{
    const QColor x = a.toRgb();
    const QColor y = b.toRgb();
    return QColor::fromRgbF(float(x.redF() * (1 - share) + y.redF() * share),
                            float(x.greenF() * (1 - share) + y.greenF() * share),
                            float(x.blueF() * (1 - share) + y.blueF() * share));
}

} // namespace

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The 0.05 added to both sides keeps the ratio finite for black: white on black gives 1.05 /
    // 0.05 = 21, and equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readable(const QColor &colour, const QColor &background, double minContrast)
{
    if (contrast(colour, background) >= minContrast)
        return colour;
    // Lighter on a dark background, darker on a light one; hue and saturation stay.
    const bool lighter = luminance(background) < 0.18;
    float h = 0, s = 0, l = 0, a = 1;
    colour.toHsl().getHslF(&h, &s, &l, &a);
    for (int step = 1; step <= 50; ++step) {
        // Fifty equal steps cover the remaining range. Going lighter moves l toward 1 by (1 - l) /
        // 50 per step, and going darker scales l toward 0, so step 50 reaches the lightness of
        // white or black.
        const float lightness = lighter ? l + (1.0f - l) * float(step) / 50 : l * (1.0f - float(step) / 50);
        // Tested as drawn: 8 bits a channel, so rounding cannot take it below the bound.
        QColor candidate(QColor::fromHslF(h, s, std::clamp(lightness, 0.0f, 1.0f)).rgb());
        // The round trip through rgb() drops alpha, so the original alpha is put back before the
        // test.
        candidate.setAlphaF(a);
        if (contrast(candidate, background) >= minContrast)
            return candidate;
    }
    // When even the end of the lightness range misses the ratio, pure white or pure black is
    // returned, whichever contrasts more with the background.
    return contrast(Qt::white, background) >= contrast(Qt::black, background) ? QColor(Qt::white)
                                                                              : QColor(Qt::black);
}

QColor canvas(const QPalette &palette)
{
    return palette.color(QPalette::Window);
}

QColor canvasText(const QPalette &palette)
{
    return readable(palette.color(QPalette::WindowText), canvas(palette));
}

QColor axisText(const QPalette &palette)
{
    return readable(palette.color(QPalette::WindowText), palette.color(QPalette::Window));
}

QColor grid(const QPalette &palette)
{
    // The grid is 18% of the way from the canvas colour to the canvas text colour, so it stays
    // faint in light and dark themes alike.
    return mix(canvas(palette), canvasText(palette), 0.18);
}

QColor curve(const QPalette &palette, const QColor &nominal)
{
    return readable(nominal, canvas(palette));
}

} // namespace PlotColors
