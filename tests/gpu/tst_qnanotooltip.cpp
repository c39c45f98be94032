// Layout and drawing of the hover tooltip, measured on an image.
#include "gpu/qnanotooltip.h"
#include "gpu/vectorpainter.h"

#include <QGuiApplication>
#include <QImage>
#include <QTest>

namespace {

// Entries are highlighted by default, so each one counts as a drawn row unless a test clears the
// flag.
QNanoTooltip::Entry row(const QString &name, double value, const QColor &color = Qt::red)
{
    QNanoTooltip::Entry e;
    e.name = name;
    e.value = value;
    e.color = color;
    e.highlighted = true;
    return e;
}

// Rightmost column with light text pixels in rows [top, bottom).
int rightmostInk(const QImage &img, int top, int bottom)
{
    // Returns -1 when no pixel in the rows is brighter than 120. The row range is clamped to the
    // image.
    int best = -1;
    for (int y = qMax(0, top); y < qMin(bottom, img.height()); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) > 120)
                best = qMax(best, x);
    return best;
}

} // namespace

class TestQNanoTooltip : public QObject
{
    Q_OBJECT
private slots:
    void emptyTooltipDrawsNothing();
    void textHeight_data();
    void textHeight();
    void alphaIsClamped_data();
    void alphaIsClamped();
    void valuesEndOnOneRightEdge();
};

// With no rows and no time the hint is 32 by 16, and comparing against an all-black image proves
// that nothing was painted.
void TestQNanoTooltip::emptyTooltipDrawsNothing()
{
    VectorPainter painter;
    QNanoTooltip tip;
    tip.showTime = false;
    QCOMPARE(tip.sizeHint(&painter), QSize(32, 16));

    QImage img(100, 60, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    painter.beginFrame(&img);
    tip.paint(&painter);
    painter.endFrame();
    QImage black(img.size(), img.format());
    black.fill(Qt::black);
    QCOMPARE(img, black);

    // With the time line only: 16 + one line height, and something drawn.
    tip.showTime = true;
    tip.setTime(1.5);
    const QSize size = tip.sizeHint(&painter);
    QCOMPARE(tip.textHeight(), tip.lineHeight());
    // ceil is used because lineHeight is a float and the size is whole pixels.
    QCOMPARE(size.height(), int(std::ceil(16 + tip.lineHeight())));
    painter.beginFrame(&img);
    tip.paint(&painter);
    painter.endFrame();
    QVERIFY(img != black);
}

// lines counts line heights and spacing counts 4 px gaps. With the time shown, one row gives two
// lines with one gap between them. Without the time, two rows likewise give two lines and one gap.
void TestQNanoTooltip::textHeight_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("showTime");
    QTest::addColumn<double>("lines");   // line heights
    QTest::addColumn<double>("spacing"); // row spacings
    QTest::newRow("one row") << 1 << true << 2.0 << 1.0;
    QTest::newRow("three rows") << 3 << true << 4.0 << 3.0;
    QTest::newRow("one row, no time") << 1 << false << 1.0 << 0.0;
    QTest::newRow("two rows, no time") << 2 << false << 2.0 << 1.0;
}

void TestQNanoTooltip::textHeight()
{
    QFETCH(int, rows);
    QFETCH(bool, showTime);
    QFETCH(double, lines);
    QFETCH(double, spacing);
    VectorPainter painter;
    QNanoTooltip tip;
    tip.showTime = showTime;
    QList<QNanoTooltip::Entry> entries;
    for (int i = 0; i < rows; ++i)
        entries << row(QStringLiteral("LINE_%1").arg(i), i);
    // A row that is not highlighted is not drawn unless all rows are shown.
    QNanoTooltip::Entry hidden = row(QStringLiteral("HIDDEN"), 99);
    hidden.highlighted = false;
    entries << hidden;
    tip.setEntries(entries);
    tip.layout(&painter);
    QVERIFY(tip.lineHeight() > 8);
    QCOMPARE(tip.textHeight(), float(lines * tip.lineHeight() + spacing * 4));

    tip.showAllRows = true;
    // layout runs again after the change, so textHeight takes in the extra row.
    tip.setFontSize(12); // marks the layout dirty
    tip.layout(&painter);
    QCOMPARE(tip.textHeight(), float((lines + 1) * tip.lineHeight() + (spacing + 1) * 4));
}

// Values outside 0..255 are clamped to the nearer end, and values inside pass through unchanged.
void TestQNanoTooltip::alphaIsClamped_data()
{
    QTest::addColumn<int>("given");
    QTest::addColumn<int>("stored");
    QTest::newRow("300") << 300 << 255;
    QTest::newRow("255") << 255 << 255;
    QTest::newRow("200") << 200 << 200;
    QTest::newRow("1") << 1 << 1;
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("-5") << -5 << 0;
}

void TestQNanoTooltip::alphaIsClamped()
{
    QFETCH(int, given);
    QFETCH(int, stored);
    QNanoTooltip tip;
    tip.setAlpha(given);
    QCOMPARE(tip.alpha(), stored);
}

// Values are shown with two decimals, so 12345.678 becomes "12345.68". The widest value text sets
// the column width, and every value must end at the same right edge.
void TestQNanoTooltip::valuesEndOnOneRightEdge()
{
    VectorPainter painter;
    QNanoTooltip tip;
    tip.setTime(12.3456);
    tip.setEntries({row(QStringLiteral("RPM"), 7.5), row(QStringLiteral("BOOST"), 12345.678),
                    row(QStringLiteral("T"), -3)});
    const QSize size = tip.sizeHint(&painter);
    QCOMPARE(tip.entries()[1].valueText, QStringLiteral("12345.68"));
    QCOMPARE(tip.valueColumnWidth(), tip.entries()[1].valueTextWidth);
    QVERIFY(tip.entries()[0].valueTextWidth < tip.valueColumnWidth());

    QImage img(size.width() + 40, size.height() + 40, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    tip.setPosition(20, 20);
    painter.beginFrame(&img);
    tip.paint(&painter);
    painter.endFrame();
    // Box filled, corner outside the rounding left black.
    QVERIFY(qAbs(img.pixelColor(20 + size.width() / 2, 22).red() - 16) <= 1);
    QCOMPARE(img.pixelColor(0, 0), QColor(Qt::black));

    const int edge = qRound(tip.valueRightEdge());
    const float line = tip.lineHeight();
    // The box is placed at (20, 20). The first entry row starts 8 px below its top, after the time
    // line and a 4 px gap, and each further row is one line plus 4 px lower. The rightmost ink of
    // each row must fall within 3 px left of the shared value edge.
    const int firstRow = 20 + 8 + int(line + 4);
    for (int i = 0; i < 3; ++i) {
        const int top = firstRow + int(i * (line + 4));
        const int right = rightmostInk(img, top, top + int(line));
        QVERIFY2(right >= edge - 3 && right <= edge,
                 qPrintable(QStringLiteral("row %1: %2 vs %3").arg(i).arg(right).arg(edge)));
    }
    // Inside the box, one padding from its right edge.
    QVERIFY(qAbs(edge - (20 + size.width() - 10)) <= 1);
}

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    TestQNanoTooltip t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_qnanotooltip.moc"
