/*
 * Draws custom-job rows (CustomJobRole true) in the palette's Link colour by recolouring a copy of
 * the style option, and makes every row one and a half font lines high.
 */
#include "ecujoblistdelegate.h"

#include "ecuui/ecujoblistwindow.h"

void EcuJobListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const
{
    QStyleOptionViewItem opt(option);
    if (index.data(EcuJobListWindow::CustomJobRole).toBool())
        opt.palette.setBrush(QPalette::All, QPalette::Text, QBrush(opt.palette.color(QPalette::Link)));
    QItemDelegate::paint(painter, opt, index);
}

QSize EcuJobListDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QItemDelegate::sizeHint(option, index);
    // Only the height is changed; a font 16 px high gives 24 px rows, while the width comes from
    // QItemDelegate.
    size.setHeight(int(option.fontMetrics.height() * 1.5));
    return size;
}
