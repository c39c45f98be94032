// The job cards: time texts, layout rules (elided name before the ECU badge, TODAY only when it
// fits), the size hint, and the painted card.
#include "replay/joblistitemdelegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QTest>

namespace {

// Builds a JobData whose id, prgName, name and durationText are fixed, so each test varies only
// the start time and, when it needs to, the display name.
JobData job(const QDateTime &start, const QString &name = QStringLiteral("Engine speed"))
{
    JobData d;
    d.id = 17;
    d.prgName = QStringLiteral("D73N57A0");
    d.name = QStringLiteral("RPM");
    d.displayName = name;
    d.startTime = start;
    d.durationText = QStringLiteral("1m 5s");
    return d;
}

// A fixed reference day that is passed to timeText and layout in place of the current date, so
// that the "today" and "yesterday" rows give the same result on any day the test runs.
const QDate today(2025, 1, 30);

} // namespace

// Checks the static helpers of JobListItemDelegate (timeText, layout, fonts, cardSizeHint) with
// fixed inputs, then checks a real card painted in a QListWidget against the rects that layout
// computes.
class TestJobListItemDelegate : public QObject
{
    Q_OBJECT

private slots:
    // A start on the reference day shows only hours and minutes, so 14:05:09 becomes "14:05". The
    // previous day adds "Yesterday". An older day adds the abbreviated month and a two-digit day.
    // An invalid QDateTime gives an empty text.
    void timeText_data()
    {
        QTest::addColumn<QDateTime>("start");
        QTest::addColumn<QString>("text");
        QTest::newRow("today") << QDateTime(today, QTime(14, 5, 9)) << "14:05";
        QTest::newRow("yesterday") << QDateTime(today.addDays(-1), QTime(23, 59)) << "Yesterday 23:59";
        QTest::newRow("older") << QDateTime(QDate(2024, 12, 3), QTime(8, 1)) << "Dec 03 08:01";
        QTest::newRow("invalid") << QDateTime() << "";
    }
    void timeText()
    {
        QFETCH(QDateTime, start);
        QFETCH(QString, text);
        // The reference day goes in as the second argument, so the result does not depend on the
        // clock.
        QCOMPARE(JobListItemDelegate::timeText(start, today), text);
    }

    // dateText is year-month-day with dashes for a valid start and "?" for an invalid one. The
    // TODAY badge exists only when the start falls on the reference day.
    void layout_data()
    {
        QTest::addColumn<QDateTime>("start");
        QTest::addColumn<QString>("date");
        QTest::addColumn<bool>("todayBadge");
        QTest::newRow("today") << QDateTime(today, QTime(14, 5)) << "2025-01-30" << true;
        QTest::newRow("yesterday") << QDateTime(today.addDays(-1), QTime(14, 5)) << "2025-01-29" << false;
        QTest::newRow("invalid") << QDateTime() << "?" << false;
    }
    void layout()
    {
        QFETCH(QDateTime, start);
        QFETCH(QString, date);
        QFETCH(bool, todayBadge);
        const QFont font = QApplication::font();
        // The item is 500 px wide and exactly as tall as cardSizeHint, the same height a list
        // gives each row, so the rects match a real card.
        const QRect item(0, 0, 500, JobListItemDelegate::cardSizeHint(font).height());
        const auto c = JobListItemDelegate::layout(item, job(start), font, today);
        QCOMPARE(c.dateText, date);
        QCOMPARE(!c.todayBadge.isNull(), todayBadge);
        // The title must end more than 8 px before the ECU badge, and the ECU badge more than 8 px
        // before the right column.
        QVERIFY(c.title.right() + 8 < c.ecuBadge.left());
        QVERIFY(c.ecuBadge.right() + 8 < c.rightColumn.left());
        // The date badge, id badge and duration sit left to right without overlapping.
        QVERIFY(c.dateBadge.right() < c.idBadge.left() && c.idBadge.right() < c.duration.left());
        QVERIFY(c.inner.contains(c.ecuBadge));
    }

    // A long name is cut before the badge; a narrow card leaves TODAY out.
    void narrowAndLong()
    {
        const QFont font = QApplication::font();
        const int height = JobListItemDelegate::cardSizeHint(font).height();
        // Two hundred 'W' glyphs are far wider than a 500 px card, so the name cannot fit without
        // being elided.
        const QString longName(200, QLatin1Char('W'));
        const auto wide = JobListItemDelegate::layout(
            QRect(0, 0, 500, height), job(QDateTime(today, QTime(9, 0)), longName), font, today);
        // The elided text ends with U+2026, the horizontal ellipsis.
        QVERIFY(wide.titleText.endsWith(QChar(0x2026)));
        // Measured with the title font from fonts(), the elided text still fits inside the title
        // rect.
        QVERIFY(QFontMetrics(JobListItemDelegate::fonts(font).title).horizontalAdvance(wide.titleText) <=
                wide.title.width());
        QVERIFY(wide.title.right() < wide.ecuBadge.left() - 8);
        // At 220 px the TODAY badge is left out even though the job starts on the reference day,
        // so width alone makes that choice.
        const auto narrow = JobListItemDelegate::layout(QRect(0, 0, 220, height),
                                                        job(QDateTime(today, QTime(9, 0))), font, today);
        QVERIFY(narrow.todayBadge.isNull());
        // When space runs short the title rect shrinks, but its width never goes below zero.
        QVERIFY(narrow.title.width() >= 0);
    }

    void sizeHint()
    {
        const QFont font = QApplication::font();
        const auto f = JobListItemDelegate::fonts(font);
        const int title = QFontMetrics(f.title).height(), badge = QFontMetrics(f.badge).height(),
                  small = QFontMetrics(f.small).height();
        // Height of the two rows plus 20. The first row is max(title, badge + 6) and the second is
        // max(small + 2, badge + 6). For example, title 17, badge 14 and small 13 give max(17, 20)
        // + max(15, 20) + 20 = 60.
        QCOMPARE(JobListItemDelegate::cardSizeHint(font).height(),
                 std::max(title, badge + 6) + std::max(small + 2, badge + 6) + 20);
        // Point size converted to pixels with integer maths, so 9 pt gives 12 px. That makes the
        // title 14 px (at least 11) and the badge 11 px (at least 9).
        const int b = QApplication::font().pointSize() * 4 / 3;
        QCOMPARE(f.title.pixelSize(), std::max(b + 2, 11));
        QCOMPARE(f.badge.pixelSize(), std::max(b - 1, 9));
    }

    // The painted card of a job of today: the TODAY badge is green, the card is drawn in the base colour.
    void painted()
    {
        QListWidget list;
        auto *delegate = new JobListItemDelegate(&list);
        list.setItemDelegate(delegate);
        auto *item = new QListWidgetItem;
        // The delegate reads the JobData from Qt::UserRole. The job starts now, so the painted
        // card carries the TODAY badge.
        item->setData(Qt::UserRole, QVariant::fromValue(job(QDateTime::currentDateTime())));
        list.addItem(item);
        list.resize(520, 200);
        list.show();
        // Painting happens only once the window is exposed. The wait allows up to 30 s.
        QVERIFY(QTest::qWaitForWindowExposed(&list, 30000));
        const QRect rect = list.visualItemRect(item);
        // The row takes exactly cardSizeHint's height, so calling layout on the same rect gives
        // the rects that were painted.
        QCOMPARE(rect.height(), JobListItemDelegate::cardSizeHint(list.font()).height());
        const QImage image = list.viewport()->grab().toImage();
        // Uses the current date, the same day the job started, so todayBadge is not null here
        // either.
        const auto c = JobListItemDelegate::layout(rect, item->data(Qt::UserRole).value<JobData>(),
                                                   list.font(), QDate::currentDate());
        QVERIFY(!c.todayBadge.isNull());
        // Samples 3 px inside the badge's left edge at its vertical centre. hsvHue is in degrees
        // and must lie within 6 of 140.
        const QColor badge = image.pixelColor(c.todayBadge.left() + 3, c.todayBadge.center().y());
        QVERIFY2(qAbs(badge.hsvHue() - 140) <= 6, qPrintable(badge.name()));
        // A pixel 4 px inside the card's left edge must equal the palette's Base colour exactly.
        const QColor card = image.pixelColor(c.card.left() + 4, c.card.center().y());
        QCOMPARE(card, QApplication::palette().color(QPalette::Base));
    }
};

// QTEST_MAIN creates the QApplication that the fonts, palette and widgets above need.
QTEST_MAIN(TestJobListItemDelegate)
#include "tst_joblistitemdelegate.moc"
