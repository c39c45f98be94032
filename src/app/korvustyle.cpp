#include "korvustyle.h"

#include "base/colorcontrast.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

KorvuStyle::KorvuStyle() : KorvuStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

KorvuStyle::KorvuStyle(QStyle *base) : QProxyStyle(base)
{
    setObjectName(base ? base->objectName() : QStringLiteral("fusion"));
}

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

QColor KorvuStyle::activeTitleBackground(const QPalette &palette)
{
    // Fusion shades the bar up to 14 % lighter at its top: the lightest shade must still read.
    QColor fill = palette.color(QPalette::Highlight).toRgb();
    for (int i = 0; i < 60 && ColorContrast::ratio(Qt::white, fill.lighter(114)) < ColorContrast::kText; ++i)
        fill = fill.darker(106);
    return fill;
}

void KorvuStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                    QPainter *painter, const QWidget *widget) const
{
    if (control == CC_TitleBar) {
        const auto *bar = qstyleoption_cast<const QStyleOptionTitleBar *>(option);
        if (bar && ((bar->titleBarState & State_Active) || (bar->state & State_Active))) {
            QStyleOptionTitleBar readable(*bar);
            for (auto group : {QPalette::Active, QPalette::Inactive})
                readable.palette.setColor(group, QPalette::Highlight, activeTitleBackground(bar->palette));
            QProxyStyle::drawComplexControl(control, &readable, painter, widget);
            return;
        }
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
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
