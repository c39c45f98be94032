/*
 * Lays out and paints each list item that holds a JobData in Qt::UserRole as a two-line card.
 * layout() computes every rectangle and text from the item rectangle, the font and today's date,
 * and paint() calls it again on each paint before drawing the card, right column, ECU badge,
 * title, date and id badges, duration and TODAY badge. Sizes come from three fonts derived from
 * the application font, which also fixes one card height for every item. Colours come from the
 * application palette, and each text pen is passed through PlotColors::readable against what it is
 * drawn on.
 */
#include "replay/joblistitemdelegate.h"
#include "plots/plotcolors.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int gap = 8;
constexpr int lineGap = 6;

int basePixelSize()
{
    // Computed once, at the first call, so later changes to the application font are not seen.
    // Examples: 9 pt gives 12 px and 10 pt gives 13 px (integer division). A font sized in pixels
    // reports -1 points, which gives -1; fonts() then falls back to its minimums.
    static const int size = QApplication::font().pointSize() * 4 / 3;
    return size;
}

QFont sized(const QFont &base, int pixels, int weight)
{
    QFont f = base;
    f.setPixelSize(pixels);
    // Weight 0 keeps the base font's weight, which the small font relies on.
    if (weight > 0)
        f.setWeight(QFont::Weight(weight));
    return f;
}

// A rectangle of the given size whose vertical centre is that of line, starting at left.
QRect centredIn(const QRect &line, int left, int width, int height)
{
    // E.g. a line at top 10 with height 20 and a box of height 14 gives top 10 + 3 = 13.
    return QRect(left, line.top() + (line.height() - height) / 2, width, height);
}

void drawBadge(QPainter *p, const QRect &r, const QColor &fill, const QColor &border, qreal radius)
{
    // An invalid border colour draws no outline, which the TODAY badge uses.
    p->setPen(border.isValid() ? QPen(border) : Qt::NoPen);
    p->setBrush(fill);
    p->drawRoundedRect(r, radius, radius);
}

// The stopwatch sign before the duration, where the font has it (else an empty box would show).
QString stopwatchText(const QFont &font, const QString &duration)
{
    // Static, so the check is made only for the first font passed in and reused for all later
    // ones.
    static const bool has = QFontMetrics(font).inFontUcs4(0x23F1);
    return has ? QStringLiteral("\u23F1 ") + duration : duration;
}

} // namespace

JobListItemDelegate::Fonts JobListItemDelegate::fonts(const QFont &itemFont)
{
    const int b = basePixelSize();
    // E.g. base 12 px gives a title of 14 px at weight 600, badges of 11 px at weight 700 and
    // small text of 13 px. A base of -1 falls back to 11, 9 and 10 px.
    return {sized(itemFont, std::max(b + 2, 11), 600), sized(itemFont, std::max(b - 1, 9), 700),
            sized(itemFont, std::max(b + 1, 10), 0)};
}

QString JobListItemDelegate::timeText(const QDateTime &start, const QDate &today)
{
    if (!start.isValid())
        return {};
    const QDate date = start.date();
    if (date == today)
        return start.toString(QStringLiteral("hh:mm"));
    if (date == today.addDays(-1))
        return QStringLiteral("Yesterday ") + start.toString(QStringLiteral("hh:mm"));
    // The C locale keeps the month abbreviation the same whatever the system language, e.g. "Mar
    // 05 14:20".
    return QLocale::c().toString(start, QStringLiteral("MMM dd hh:mm"));
}

JobListItemDelegate::Card JobListItemDelegate::layout(const QRect &itemRect, const JobData &job,
                                                      const QFont &itemFont, const QDate &today)
{
    Card c;
    const Fonts f = fonts(itemFont);
    const QFontMetrics titleFm(f.title), badgeFm(f.badge), smallFm(f.small);
    c.card = itemRect.adjusted(2, 1, -2, -1);
    c.inner = c.card.adjusted(10, 7, -10, -7);
    // E.g. an item 60 px high: the card is 58 px, the inner area 44 px, each line (44 - 6) / 2 =
    // 19 px, and the bottom line starts 25 px below the inner top.
    const int h = (c.inner.height() - lineGap) / 2;
    const QRect top(c.inner.left(), c.inner.top(), c.inner.width(), h);
    const QRect bottom(c.inner.left(), top.top() + h + lineGap, c.inner.width(), h);

    c.timeText = timeText(job.startTime, today);
    const int w =
        std::max(smallFm.horizontalAdvance(c.timeText), smallFm.horizontalAdvance(job.durationText));
    c.rightColumn = QRect(c.inner.right() - w, c.inner.top(), w, c.inner.height());
    const int leftRight = c.rightColumn.left() - gap; // exclusive right edge of the left area
    // std::max(0, …) keeps the widths from going negative when the right column crowds out the
    // left area.
    const QRect topLeft(top.left(), top.top(), std::max(0, leftRight - top.left()), h);
    const QRect bottomLeft(bottom.left(), bottom.top(), std::max(0, leftRight - bottom.left()), h);

    const int bh = badgeFm.height();
    const int ecuWidth = badgeFm.horizontalAdvance(job.prgName) + 16;
    // Right-aligned to the top-left area: QRect::right() is inclusive, so left = right + 1 -
    // width. 16 px is the horizontal padding and 6 px the vertical.
    c.ecuBadge = centredIn(topLeft, topLeft.right() + 1 - ecuWidth, ecuWidth, bh + 6);
    // The title gets what remains left of the badge, and its text is elided to fit that width.
    const int titleWidth = std::max(0, c.ecuBadge.left() - gap - topLeft.left());
    c.title = QRect(topLeft.left(), topLeft.top(), titleWidth, h);
    c.titleText = titleFm.elidedText(job.displayName, Qt::ElideRight, titleWidth);

    const int sh = smallFm.height();
    c.dateText =
        job.startTime.isValid() ? job.startTime.toString(QStringLiteral("yyyy-MM-dd")) : QStringLiteral("?");
    // The bottom line is chained from the left: date, gap, id, gap, duration. These parts are
    // placed without a width check; only the TODAY badge is left out when it does not fit.
    c.dateBadge = centredIn(bottomLeft, bottomLeft.left(), smallFm.horizontalAdvance(c.dateText) + 8, sh + 2);
    const QString idText = QStringLiteral("#%1").arg(job.id);
    c.idBadge =
        centredIn(bottomLeft, c.dateBadge.right() + 1 + gap, smallFm.horizontalAdvance(idText) + 8, sh + 2);
    const QString durationText = stopwatchText(f.small, job.durationText);
    c.duration =
        centredIn(bottomLeft, c.idBadge.right() + 1 + gap, smallFm.horizontalAdvance(durationText), sh);
    if (job.startTime.isValid() && job.startTime.date() == today) {
        const QRect r = centredIn(bottomLeft, c.duration.right() + 1 + gap,
                                  badgeFm.horizontalAdvance(QStringLiteral("TODAY")) + 16, bh + 6);
        // Added only when it fits whole inside the left area; otherwise todayBadge stays a null
        // QRect.
        if (r.right() <= bottomLeft.right())
            c.todayBadge = r;
    }
    return c;
}

QSize JobListItemDelegate::cardSizeHint(const QFont &itemFont)
{
    const Fonts f = fonts(itemFont);
    const int title = QFontMetrics(f.title).height();
    const int badge = QFontMetrics(f.badge).height();
    const int small = QFontMetrics(f.small).height();
    // Width 0 leaves the width to the view. E.g. title 17, badge 14 and small 16 px give max(17,
    // 20) + max(18, 20) + 20 = 60.
    return QSize(0, std::max(title, badge + 6) + std::max(small + 2, badge + 6) + 20);
}

QSize JobListItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return cardSizeHint(option.font);
}

void JobListItemDelegate::paint(QPainter *p, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const
{
    const QVariant data = index.data(Qt::UserRole);
    if (!data.canConvert<JobData>()) {
        // Items without a JobData are painted by the default delegate.
        QStyledItemDelegate::paint(p, option, index);
        return;
    }
    const JobData job = data.value<JobData>();
    const QPalette pal = QApplication::palette();
    QColor background = pal.color(QPalette::Base);
    QColor border = pal.color(QPalette::Mid);
    QColor text = pal.color(QPalette::Text);
    const QColor accent = pal.color(QPalette::Highlight);
    if (option.state & QStyle::State_Selected) {
        background = pal.color(QPalette::Highlight);
        border = pal.color(QPalette::Highlight).lighter(120);
        text = pal.color(QPalette::HighlightedText); // readable on the highlight
    } else if (option.state & QStyle::State_MouseOver) {
        background = pal.color(QPalette::AlternateBase);
        border = pal.color(QPalette::Midlight);
    }
    // Today's date is taken on each paint, so the "Yesterday" wording and the TODAY badge follow
    // the date whenever the view repaints.
    const Card c = layout(option.rect, job, option.font, QDate::currentDate());
    const Fonts f = fonts(option.font);
    // The same line height that layout() derives from the inner area.
    const int h = (c.inner.height() - lineGap) / 2;

    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setRenderHint(QPainter::TextAntialiasing);
    drawBadge(p, c.card, background, border, 6);

    // Every text keeps 4.5:1 against what it is drawn on, whatever the theme's colours.
    const auto pen = [p](const QColor &colour, const QColor &on) {
        p->setPen(PlotColors::readable(colour, on));
    };
    p->setFont(f.small);
    pen(text, background);
    p->drawText(QRect(c.rightColumn.left(), c.rightColumn.top(), c.rightColumn.width(), h),
                Qt::AlignRight | Qt::AlignVCenter, c.timeText);
    // The duration in the right column uses the accent colour, except on a selected card, where
    // the accent would match the background.
    pen(option.state & QStyle::State_Selected ? text : accent, background);
    p->drawText(QRect(c.rightColumn.left(), c.rightColumn.top() + h + lineGap, c.rightColumn.width(), h),
                Qt::AlignRight | Qt::AlignVCenter, job.durationText);

    drawBadge(p, c.ecuBadge, pal.color(QPalette::Window), pal.color(QPalette::Mid), 4);
    p->setFont(f.badge);
    pen(pal.color(QPalette::WindowText), pal.color(QPalette::Window));
    p->drawText(c.ecuBadge, Qt::AlignCenter, job.prgName);

    p->setFont(f.title);
    pen(text, background);
    p->drawText(c.title, Qt::AlignLeft | Qt::AlignVCenter, c.titleText);

    p->setFont(f.small);
    drawBadge(p, c.dateBadge, accent.darker(140), accent.darker(120), 3);
    // The date is light accent text on a dark accent badge.
    pen(accent.lighter(120), accent.darker(140));
    p->drawText(c.dateBadge, Qt::AlignCenter, c.dateText);
    drawBadge(p, c.idBadge, pal.color(QPalette::Window), pal.color(QPalette::Mid), 3);
    pen(pal.color(QPalette::WindowText), pal.color(QPalette::Window));
    p->drawText(c.idBadge, Qt::AlignCenter, QStringLiteral("#%1").arg(job.id));
    pen(option.state & QStyle::State_Selected ? text : pal.color(QPalette::PlaceholderText), background);
    // The bottom line shows the duration again, with the stopwatch sign when the font has it.
    p->drawText(c.duration, Qt::AlignLeft | Qt::AlignVCenter, stopwatchText(f.small, job.durationText));

    if (!c.todayBadge.isNull()) {
        // A darker green than hsv(140, 200, 200): white on that one is hard to read.
        const QColor green = QColor::fromHsv(140, 200, 120);
        drawBadge(p, c.todayBadge, green, QColor(), 4);
        p->setFont(f.badge);
        pen(Qt::white, green);
        p->drawText(c.todayBadge, Qt::AlignCenter, QStringLiteral("TODAY"));
    }
    // Restores the pen, brush, font and render hints, so the view's painter leaves this call as it
    // came in.
    p->restore();
}
