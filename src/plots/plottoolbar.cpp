/*
 * A toolbar of five tool buttons whose icons are painted on a 64 by 64 pixmap in the palette's
 * button text colour and shown at 22 by 22. The constructor creates the buttons in the order of
 * the Button enum, so m_buttons is indexed by that enum. The Zoom button gets text and is
 * checkable instead of getting an icon. A palette change repaints the four icons, so they follow
 * the theme.
 */
#include "plots/plottoolbar.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace {

constexpr int IconSize = 64;

QPixmap drawIcon(PlotToolBar::Button which, const QColor &colour)
{
    QPixmap pixmap(IconSize, IconSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // A 6-pixel pen with round caps and joins on the 64-pixel grid keeps its strokes visible once
    // the icon is scaled down to 22 pixels.
    QPen pen(colour, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    switch (which) {
    case PlotToolBar::ZoomOut:
    case PlotToolBar::ZoomIn:
        // A magnifier with a minus or a plus.
        p.drawEllipse(QPointF(26, 26), 18, 18);
        // The handle starts at 39,39, just outside the lens of radius 18 around 26,26, whose edge
        // on the diagonal lies near 38.7.
        p.drawLine(QPointF(39, 39), QPointF(58, 58));
        p.drawLine(QPointF(17, 26), QPointF(35, 26));
        if (which == PlotToolBar::ZoomIn)
            p.drawLine(QPointF(26, 17), QPointF(26, 35));
        break;
    case PlotToolBar::Preferences: {
        // A list with check marks: choose what is plotted.
        for (int row = 0; row < 3; ++row) {
            // The rows lie at y = 14, 32 and 50.
            const qreal y = 14 + row * 18;
            p.drawLine(QPointF(28, y), QPointF(58, y));
            pen.setWidth(4);
            p.setPen(pen);
            p.drawPolyline(QPolygonF({QPointF(6, y), QPointF(12, y + 6), QPointF(21, y - 6)}));
            // The check mark is drawn at width 4, then the pen goes back to 6 for the next row's
            // line.
            pen.setWidth(6);
            p.setPen(pen);
        }
        break;
    }
    case PlotToolBar::Delete: {
        // A waste bin.
        p.drawLine(QPointF(10, 14), QPointF(54, 14));
        p.drawLine(QPointF(25, 8), QPointF(39, 8));
        QPainterPath bin;
        bin.moveTo(15, 20);
        bin.lineTo(19, 58);
        bin.lineTo(45, 58);
        bin.lineTo(49, 20);
        p.drawPath(bin);
        pen.setWidth(4);
        p.setPen(pen);
        p.drawLine(QPointF(27, 27), QPointF(28, 50));
        p.drawLine(QPointF(37, 27), QPointF(36, 50));
        break;
    }
    // Zoom has no icon; paintIcons never asks for it.
    case PlotToolBar::Zoom:
        break;
    }
    return pixmap;
}

} // namespace

PlotToolBar::PlotToolBar(QWidget *parent) : QToolBar(parent)
{
    // The tooltips are in enum order, because index i becomes button i.
    const QString tips[] = {tr("Zoom out (longer time window)"), tr("Zoom in (shorter time window)"),
                            tr("Choose the plotted results"), tr("Clear the plot"),
                            tr("Rubber-band zoom; Ctrl and drag pans")};
    for (int i = 0; i < 5; ++i) {
        auto *button = new QToolButton(this);
        button->setToolTip(tips[i]);
        button->setIconSize(QSize(22, 22));
        addWidget(button);
        m_buttons[i] = button;
    }
    m_buttons[Zoom]->setText(tr("Zoom"));
    m_buttons[Zoom]->setCheckable(true);
    paintIcons();
}

void PlotToolBar::paintIcons()
{
    const QColor colour = palette().color(QPalette::ButtonText);
    // Zoom is left out because it shows its text instead.
    for (Button which : {ZoomOut, ZoomIn, Preferences, Delete})
        m_buttons[which]->setIcon(QIcon(drawIcon(which, colour)));
}

void PlotToolBar::changeEvent(QEvent *event)
{
    // The base handler runs first, then a palette change redraws the icons in the new button text
    // colour.
    QToolBar::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        paintIcons();
}
