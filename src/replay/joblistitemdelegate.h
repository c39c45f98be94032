#pragma once
#include "history/joblistloader.h"

#include <QDate>
#include <QFont>
#include <QRect>
#include <QStyledItemDelegate>

// Paints a job of the job list as a card: display name and ECU badge on the first line, time and
// duration in a right-hand column, date, "#id", duration and a TODAY badge on the second.
class JobListItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Where the parts of a card go for a record in an item rectangle.
    struct Card
    {
        QRect card;
        QRect inner;
        QRect rightColumn;
        QRect ecuBadge;
        QRect title;
        QString titleText; // elided
        QRect dateBadge;
        QString dateText;
        QRect idBadge;
        QRect duration;
        QRect todayBadge; // null when left out
        QString timeText;
    };
    struct Fonts
    {
        QFont title;
        QFont badge;
        QFont small;
    };

    static Fonts fonts(const QFont &itemFont);
    // "hh:mm" today, "Yesterday hh:mm", else "MMM dd hh:mm"; empty for an invalid start.
    static QString timeText(const QDateTime &start, const QDate &today);
    static Card layout(const QRect &itemRect, const JobData &job, const QFont &itemFont, const QDate &today);
    static QSize cardSizeHint(const QFont &itemFont);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
