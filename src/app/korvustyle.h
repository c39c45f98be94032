#pragma once
#include <QProxyStyle>

// Fusion (or another base style) with check box and radio button indicators whose outline stands out from
// both the indicator's fill and the surface around it, whatever the palette. Fusion derives that outline from
// the window colour, which makes it vanish on dark palettes.
class KorvuStyle : public QProxyStyle
{
    Q_OBJECT
public:
    KorvuStyle();
    // The same readable outlines and title bars over another base style (owned from now on).
    explicit KorvuStyle(QStyle *base);

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;

    QIcon standardIcon(StandardPixmap icon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;

    // Fill of an active MDI title bar: the highlight colour, darkened until the white title
    // Fusion draws on it reads on every shade of its gradient (light palettes have pale highlights).
    static QColor activeTitleBackground(const QPalette &palette);

    // The colours a title bar is drawn with, whichever base style draws it: active, the fill above
    // with a white title; inactive, a title readable on the fill the base style takes.
    static QPalette titleBarPalette(const QPalette &palette, bool active);

    // Outline of an indicator drawn with this palette: at least 3:1 against the fill (Base)
    // and against the surface around it (Window).
    static QColor indicatorOutline(const QPalette &palette);
};
