#pragma once
#include <QPalette>
#include <QString>

// The application palette that goes with a style sheet. A sheet colours the widgets its rules
// name; the roles it cannot set (links, placeholders, disabled text, shades) still come from the
// palette, so they are taken from base and made readable on the sheet's own colours.
namespace ThemePalette {

// base with the window, text field and button colours the sheet gives its plain widgets, and the
// text roles no rule sets moved to at least 4.5:1 against them. Without such rules: base.
// Called while the application has no style sheet of its own (its rules would reach the probes).
QPalette fitToStyleSheet(const QString &styleSheet, const QPalette &base);

// palette with every text role that is drawn on a background of its own (text on fields, window
// text, button text, selections, placeholders, links, tool tips) moved to at least 4.5:1 against
// it; a selection keeps its text colour and gets a deeper background. Used for Qt's own colours.
QPalette readable(const QPalette &palette);

} // namespace ThemePalette
