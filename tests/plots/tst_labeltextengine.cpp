// The value label's text engine: drawn as Qwt's rich text engine draws the same html, keeping one
// laid-out document per shape of text while only digits change.
#include "plots/labeltextengine.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTest>

namespace {

// Checks that the label text engine paints value labels pixel for pixel as Qwt's RichText engine
// does, and counts the documents it lays out. line and label build the html of a value label.
// drawn renders one text, with a fixed font, frame and background, into an image through whichever
// engine its format selects. Each data row lists texts that are drawn in turn, together with the
// number of new documents the engine should build for them.
QString line(const QString &colour, const QString &name, const QString &value)
{
    return QStringLiteral("<font color='") + colour + QStringLiteral("'>&nbsp;") + name.toHtmlEscaped() +
           QStringLiteral(": ") + value + QStringLiteral("&nbsp;</font>");
}

QString label(const QStringList &lines)
{
    return QStringLiteral("<div style=\"font-size: small; font-family: Arial\">") +
           lines.join(QStringLiteral("<br>")) + QStringLiteral("</div>");
}

QImage drawn(const QString &html, QwtText::TextFormat format)
{
    QwtText text(html, format);
    text.setRenderFlags(Qt::AlignRight | Qt::AlignTop);
    QFont font = text.font();
    font.setBold(true);
    font.setPointSize(12);
    text.setFont(font);
    // The background, border and bold font make any difference in frame size or text placement
    // show up as changed pixels.
    text.setBackgroundBrush(QBrush(Qt::white));
    text.setBorderPen(QPen(QBrush(Qt::black), 0));
    const QSizeF size = text.textSize(font);
    // The text size is rounded up and a 3 px margin is added on each side, so the frame drawn at
    // (3,3) fits whole. Both images come out the same size when both engines report the same text
    // size.
    QPixmap pixmap(QSize(int(std::ceil(size.width())) + 6, int(std::ceil(size.height())) + 6));
    pixmap.fill(Qt::lightGray);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    text.draw(&painter, QRectF(QPointF(3, 3), size));
    painter.end();
    return pixmap.toImage();
}

} // namespace

class TstLabelTextEngine : public QObject
{
    Q_OBJECT
private slots:
    void drawnAsRichText_data();
    void drawnAsRichText();
};

void TstLabelTextEngine::drawnAsRichText_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("shapes"); // documents laid out from html for the texts in turn

    const QString a = QStringLiteral("#1f77b4");
    const QString b = QStringLiteral("#d62728");
    QTest::newRow("digits change") << QStringList{label({line(a, "RPM_ENGINE", "12.34")}),
                                                  label({line(a, "RPM_ENGINE", "98.76")}),
                                                  label({line(a, "RPM_ENGINE", "10.01")})}
                                   << 1;
    // 5.00 → -5.00 adds a sign and 15.00 adds a digit, each a new shape. 7.25 has the shape of
    // 5.00 again, so the count is 3 and not 4.
    QTest::newRow("sign and width change")
        << QStringList{label({line(a, "TEMP", "5.00")}), label({line(a, "TEMP", "-5.00")}),
                       label({line(a, "TEMP", "15.00")}), label({line(a, "TEMP", "7.25")})}
        << 3;
    // Digits in the name are treated like digits in the value, so both names share one document.
    QTest::newRow("names with digits share a shape")
        << QStringList{label({line(a, "STAT_WERT_1", "1.00")}), label({line(a, "STAT_WERT_7", "2.50")})} << 1;
    QTest::newRow("another colour is another shape")
        << QStringList{label({line(a, "LAMBDA", "0.99")}), label({line(b, "LAMBDA", "0.98")})} << 2;
    // The B name contains & and <, which line escapes. Only digits change between the two texts,
    // so one document is built.
    QTest::newRow("several lines") << QStringList{label({line(a, "A", "1.00"), line(b, "B&C <1>", "-2.00")}),
                                                  label({line(a, "A", "3.14"), line(b, "B&C <1>", "-9.99")})}
                                   << 1;
}

void TstLabelTextEngine::drawnAsRichText()
{
    QFETCH(QStringList, texts);
    QFETCH(int, shapes);
    // The engine is fetched from Qwt's registry by its format, so the test checks the engine
    // actually registered for that format.
    const auto *engine = static_cast<const LabelTextEngine *>(QwtText::textEngine(LabelTextEngine::format()));
    QVERIFY(engine);
    // documentsBuilt counts across all rows, so each row compares a difference.
    const quint64 builtBefore = engine->documentsBuilt();
    for (const QString &html : std::as_const(texts)) {
        // The rich text rendering is the reference; the images must be equal pixel for pixel, not
        // only in size.
        const QImage expected = drawn(html, QwtText::RichText);
        const QImage actual = drawn(html, LabelTextEngine::format());
        QCOMPARE(actual.size(), expected.size());
        QVERIFY2(actual == expected, qPrintable(html));
    }
    QCOMPARE(engine->documentsBuilt() - builtBefore, quint64(shapes));
}

QTEST_MAIN(TstLabelTextEngine)
#include "tst_labeltextengine.moc"
