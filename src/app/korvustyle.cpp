#include "korvustyle.h"

#include "base/colorcontrast.h"

#include <QMdiSubWindow>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

KorvuStyle::KorvuStyle() : KorvuStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

KorvuStyle::KorvuStyle(QStyle *base) : QProxyStyle(base)
{
    setObjectName(base ? base->objectName() : QStringLiteral("fusion"));
}

namespace {

// colour, or the nearest variant of it that reads on every one of backgrounds.
QColor readableOnAll(QColor colour, const QList<QColor> &backgrounds)
{
    const auto worst = [&backgrounds](const QColor &c) {
        double least = 21;
        for (const QColor &background : backgrounds)
            least = std::min(least, ColorContrast::ratio(c, background));
        return least;
    };
    for (int pass = 0; pass < 4 && worst(colour) < ColorContrast::kText; ++pass) {
        for (const QColor &background : backgrounds)
            colour = ColorContrast::readableOn(colour, background);
    }
    if (worst(colour) >= ColorContrast::kText)
        return colour;
    return worst(Qt::black) >= worst(Qt::white) ? QColor(Qt::black) : QColor(Qt::white);
}

} // namespace

QColor KorvuStyle::indicatorOutline(const QPalette &palette)
{
    const QColor fill = palette.color(QPalette::Base);
    const QColor surface = palette.color(QPalette::Window);
    // Start from a grey half-way between the text and the fill, then push it until both sides read.
    const QColor text = palette.color(QPalette::Text);
    QColor outline = QColor::fromRgbF((text.redF() + fill.redF()) / 2, (text.greenF() + fill.greenF()) / 2,
                                      (text.blueF() + fill.blueF()) / 2);
    outline = ColorContrast::readableOn(outline, fill, ColorContrast::kControl);
    if (ColorContrast::ratio(outline, surface) < ColorContrast::kControl)
        outline = ColorContrast::readableOn(outline, surface, ColorContrast::kControl);
    // Fill and surface close together (the usual case): one pass satisfies both; otherwise the
    // text colour is the best compromise.
    if (ColorContrast::ratio(outline, fill) < ColorContrast::kControl)
        outline = text;
    return outline;
}

// Fusion shades a bar up to 14 % lighter at its top: the lightest shade must still read white.
static QColor darkEnoughForWhite(QColor fill)
{
    fill = fill.toRgb();
    for (int i = 0; i < 60 && ColorContrast::ratio(Qt::white, fill.lighter(114)) < ColorContrast::kText; ++i)
        fill = fill.darker(106);
    return fill;
}

QColor KorvuStyle::activeTitleBackground(const QPalette &palette)
{
    return darkEnoughForWhite(palette.color(QPalette::Highlight));
}

QPalette KorvuStyle::titleBarPalette(const QPalette &palette, bool active)
{
    QPalette p = palette;
    const auto set = [&p](QPalette::ColorRole role, const QColor &colour) {
        for (auto group : {QPalette::Active, QPalette::Inactive})
            p.setColor(group, role, colour);
    };
    // Fusion fills an active bar with the highlight and writes white on it; other styles fill from
    // the highlight to the base colour and write in the highlighted text colour.
    if (active) {
        const QColor fill = activeTitleBackground(palette);
        set(QPalette::Highlight, fill);
        set(QPalette::Base, fill);
        set(QPalette::HighlightedText, Qt::white);
        return p;
    }
    // Inactive: Fusion writes the text colour on shades of the window colour; other styles write the
    // highlighted text colour on the highlight, which sub-windows make the dark shade.
    const QColor window = palette.color(QPalette::Inactive, QPalette::Window);
    const QColor text = palette.color(QPalette::Inactive, QPalette::Text);
    set(QPalette::Text,
        readableOnAll(text, {window.lighter(114), window.lighter(102), window.darker(104), window}));
    const QColor dark = palette.color(QPalette::Inactive, QPalette::Dark);
    set(QPalette::Highlight, dark);
    set(QPalette::Base, dark);
    set(QPalette::HighlightedText, readableOnAll(text, {dark}));
    return p;
}

void KorvuStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                    QPainter *painter, const QWidget *widget) const
{
    if (control == CC_TitleBar) {
        if (const auto *bar = qstyleoption_cast<const QStyleOptionTitleBar *>(option)) {
            const bool active = (bar->titleBarState & State_Active) || (bar->state & State_Active);
            // A sub-window repaints a bar resized shortly before from colours it kept, which may be
            // those of the look before: its own palette is the one in force.
            const QPalette source =
                qobject_cast<const QMdiSubWindow *>(widget) ? widget->palette() : bar->palette;
            QStyleOptionTitleBar readable(*bar);
            readable.palette = titleBarPalette(source, active);
            const QColor window = source.color(QPalette::Inactive, QPalette::Window);
            if (!active && baseStyle()->name() == QLatin1String("fusion") &&
                ColorContrast::ratio(Qt::black, window.darker(104)) < ColorContrast::kControl) {
                // Fusion draws an inactive bar's buttons black, lost on a dark bar: drawn the active
                // way (white title and buttons) on the window colour, an inactive bar still.
                readable.state |= State_Active;
                readable.titleBarState |= State_Active;
                const QColor fill = darkEnoughForWhite(window);
                for (auto group : {QPalette::Active, QPalette::Inactive})
                    readable.palette.setColor(group, QPalette::Highlight, fill);
            }
            readable.palette.setCurrentColorGroup(bar->palette.currentColorGroup());
            QProxyStyle::drawComplexControl(control, &readable, painter, widget);
            return;
        }
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

QIcon KorvuStyle::standardIcon(StandardPixmap icon, const QStyleOption *option, const QWidget *widget) const
{
    const QIcon base = QProxyStyle::standardIcon(icon, option, widget);
    switch (icon) {
    case SP_TitleBarMinButton:
    case SP_TitleBarMaxButton:
    case SP_TitleBarCloseButton:
    case SP_TitleBarNormalButton:
    case SP_TitleBarShadeButton:
    case SP_TitleBarUnshadeButton:
    case SP_TitleBarContextHelpButton:
        break;
    default:
        return base;
    }
    // The base styles' glyphs are black, lost on the dark button faces of dark looks: the glyph in
    // the button text colour, readable on the face.
    const QPalette palette = option ? option->palette : (widget ? widget->palette() : QPalette());
    const QColor glyph =
        ColorContrast::readableOn(palette.color(QPalette::ButtonText), palette.color(QPalette::Button));
    QList<QSize> sizes = base.availableSizes();
    if (sizes.isEmpty())
        sizes = {QSize(10, 10), QSize(16, 16)};
    QIcon recoloured;
    for (const QSize &size : std::as_const(sizes)) {
        QPixmap pixmap = base.pixmap(size);
        if (pixmap.isNull())
            continue;
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), glyph);
        painter.end();
        recoloured.addPixmap(pixmap);
    }
    return recoloured.isNull() ? base : recoloured;
}

void KorvuStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                               const QWidget *widget) const
{
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (element != PE_IndicatorCheckBox && element != PE_IndicatorItemViewItemCheck &&
        element != PE_IndicatorRadioButton)
        return;
    painter->save();
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(indicatorOutline(option->palette), 1));
    if (element == PE_IndicatorRadioButton) {
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->drawEllipse(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5));
    } else {
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
    }
    painter->restore();
}
