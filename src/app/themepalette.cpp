/*
 * Builds palettes that stay readable and returns them without setting any on the application.
 * fitToStyleSheet lets a style sheet colour three throwaway widgets (a window, a line edit and a
 * button), reads eight colour roles back from them, and derives the other roles from those
 * colours. readable takes a palette as it is and adjusts text against background pair by pair for
 * the active and inactive groups. Both depend on ColorContrast::readableOn to move a foreground
 * colour until it reads on its background.
 */
#include "themepalette.h"

#include "base/colorcontrast.h"

#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

namespace {

// Blends each channel linearly: share of a plus (1 - share) of b. For example, share 0.6 of white
// (1.0) over black (0.0) gives 0.6 in every channel. fromRgbF leaves the result fully opaque, so
// any alpha in a or b is dropped.
QColor mixed(const QColor &a, const QColor &b, double share)
{
    return QColor::fromRgbF(float(a.redF() * share + b.redF() * (1 - share)),
                            float(a.greenF() * share + b.greenF() * (1 - share)),
                            float(a.blueF() * share + b.blueF() * (1 - share)));
}

} // namespace

namespace ThemePalette {

QPalette fitToStyleSheet(const QString &styleSheet, const QPalette &base)
{
    // A sheet that is empty or only whitespace cannot recolour anything, so base comes back at
    // once and no probe widgets are built.
    if (styleSheet.trimmed().isEmpty())
        return base;
    // Probes styled by the sheet alone; nothing of the running application changes.
    QWidget window;
    // The probes start from base, so any role the sheet leaves alone reads back unchanged. The
    // comparison below therefore only sees colours the sheet itself set.
    window.setPalette(base);
    window.setStyleSheet(styleSheet);
    QLineEdit edit(&window);
    QPushButton button(&window);
    // Polishing applies the sheet to each probe. Until then, palette() would still report base.
    window.ensurePolished();
    edit.ensurePolished();
    button.ensurePolished();
    const QPalette w = window.palette();
    const QPalette e = edit.palette();
    const QPalette b = button.palette();

    // Each role is read from the probe a sheet rule is likely to target: window colours from the
    // window, field and selection colours from the line edit, button colours from the button. The
    // two arrays pair up by index.
    const QPalette::ColorRole sheetRoles[] = {
        QPalette::Window,    QPalette::WindowText,      QPalette::Base,   QPalette::Text,
        QPalette::Highlight, QPalette::HighlightedText, QPalette::Button, QPalette::ButtonText};
    const QColor found[] = {w.color(QPalette::Window),    w.color(QPalette::WindowText),
                            e.color(QPalette::Base),      e.color(QPalette::Text),
                            e.color(QPalette::Highlight), e.color(QPalette::HighlightedText),
                            b.color(QPalette::Button),    b.color(QPalette::ButtonText)};
    // If none of the eight colours differs from base, the sheet colours nothing these probes show.
    // base is then returned whole, so its own derived roles are kept.
    bool changed = false;
    for (int i = 0; i < 8; ++i)
        changed = changed || found[i] != base.color(sheetRoles[i]);
    if (!changed)
        return base;

    // setColor without a group writes every colour group, Disabled included. The disabled text
    // colours are therefore set again at the end.
    QPalette p = base;
    for (int i = 0; i < 8; ++i)
        p.setColor(sheetRoles[i], found[i]);
    // A sheet that sets only the selection background leaves a text colour that may not read on it.
    p.setColor(QPalette::HighlightedText,
               ColorContrast::readableOn(p.color(QPalette::HighlightedText), p.color(QPalette::Highlight)));
    const QColor window_ = p.color(QPalette::Window);
    const QColor text = p.color(QPalette::Text);
    const QColor field = p.color(QPalette::Base);
    // A field colour with luminance under 0.18 counts as dark. Alternate rows then get 12 %
    // lighter; otherwise they get 4 % darker.
    const bool dark = ColorContrast::luminance(field) < 0.18;

    // Shades for frames and bevels, from the button and window colours.
    const QPalette shades(p.color(QPalette::Button), window_);
    for (QPalette::ColorRole role :
         {QPalette::Light, QPalette::Midlight, QPalette::Mid, QPalette::Dark, QPalette::Shadow})
        p.setColor(role, shades.color(role));
    p.setColor(QPalette::AlternateBase, dark ? field.lighter(112) : field.darker(104));

    // Text roles the sheet cannot set.
    using ColorContrast::readableOn;
    // No sheet rule sets links or bright text, so their colours start from base and go through
    // readableOn against the field colour.
    p.setColor(QPalette::Link, readableOn(base.color(QPalette::Link), field));
    p.setColor(QPalette::LinkVisited, readableOn(base.color(QPalette::LinkVisited), field));
    p.setColor(QPalette::BrightText, readableOn(base.color(QPalette::BrightText), field));
    // Placeholder text is 60 % text and 40 % field. For example, black text on a white field gives
    // 0.4 grey, which is then checked for contrast.
    p.setColor(QPalette::PlaceholderText, readableOn(mixed(text, field, 0.6), field));
    p.setColor(QPalette::ToolTipBase, field);
    p.setColor(QPalette::ToolTipText, text);

    // Disabled text sits halfway between text and field. It is set only in the Disabled group, so
    // active text keeps full contrast.
    const QColor disabled = mixed(text, field, 0.5);
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

QPalette readable(const QPalette &palette)
{
    using ColorContrast::readableOn;
    // Works on a copy; the palette passed in is returned unchanged only where every pair already
    // reads.
    QPalette p = palette;
    // Each entry pairs a foreground role with the background it is drawn on. Within each group,
    // the foreground goes through readableOn against that background.
    const struct
    {
        QPalette::ColorRole text;
        QPalette::ColorRole background;
    } pairs[] = {{QPalette::Text, QPalette::Base},         {QPalette::WindowText, QPalette::Window},
                 {QPalette::ButtonText, QPalette::Button}, {QPalette::PlaceholderText, QPalette::Base},
                 {QPalette::Link, QPalette::Base},         {QPalette::ToolTipText, QPalette::ToolTipBase}};
    // Only the Active and Inactive groups are adjusted. Disabled colours are left as they are.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        for (const auto &pair : pairs)
            p.setColor(group, pair.text,
                       readableOn(p.color(group, pair.text), p.color(group, pair.background)));
        // The selection's text stays (white on a coloured bar): the bar deepens until it reads.
        p.setColor(
            group, QPalette::Highlight,
            readableOn(p.color(group, QPalette::Highlight), p.color(group, QPalette::HighlightedText)));
    }
    return p;
}

} // namespace ThemePalette
