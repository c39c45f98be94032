#pragma once
#include <QProxyStyle>

// Fusion with check box and radio button indicators whose outline stands out from both the
// indicator's fill and the surface around it, whatever the palette. Fusion derives that outline
// from the window colour, which makes it vanish on dark palettes.
class KorvuStyle : public QProxyStyle
{
    Q_OBJECT
public:
    KorvuStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;

    // Outline of an indicator drawn with this palette: at least 3:1 against the fill (Base)
    // and against the surface around it (Window).
    static QColor indicatorOutline(const QPalette &palette);
};
