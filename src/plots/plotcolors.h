#pragma once
#include <QColor>
#include <QPalette>

// The colours of a plot, taken from the palette of the widget that shows it, so a plot follows
// the active theme: canvas, axis text, grid and curve colours that stay readable on the canvas.
namespace PlotColors {

// Contrast ratio of two colours (1 to 21) from their relative luminance.
double contrast(const QColor &a, const QColor &b);
// The colour with its lightness moved (away from the background) until it has at least
// minContrast against the background; black or white when no lightness reaches it.
QColor readable(const QColor &colour, const QColor &background, double minContrast = 4.5);

// Canvas background: the window colour of the theme (a style sheet's background sets it).
QColor canvas(const QPalette &palette);
// Text on the canvas (value and tracker labels, the tracker line).
QColor canvasText(const QPalette &palette);
// Axis ticks and labels on the window colour around the canvas.
QColor axisText(const QPalette &palette);
// Faint grid lines on the canvas.
QColor grid(const QPalette &palette);
// A curve's nominal colour made readable on the canvas.
QColor curve(const QPalette &palette, const QColor &nominal);

} // namespace PlotColors
