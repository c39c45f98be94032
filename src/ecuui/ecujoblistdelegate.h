#pragma once
#include <QItemDelegate>

// Paints the ECU Jobs list: custom jobs in the link colour, rows one and a half lines high.
class EcuJobListDelegate : public QItemDelegate
{
    Q_OBJECT
public:
    using QItemDelegate::QItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
