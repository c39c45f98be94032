// Outside texts on their way into the log: one line each, of bounded length, in a readable
// encoding, whatever a script, a model or a client sends.
#include "base/logtext.h"

#include <QTest>

class TestLogText : public QObject
{
    Q_OBJECT

private slots:
    void toLogText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ascii");
        QTest::addColumn<QString>("logged");
        const QString forged =
            QStringLiteral("x\n2026-12-15 01:00:00,000 [0x1] FORGED ERROR main: token=abc");
        QTest::newRow("line breaks") << QStringLiteral("a\nb\r\nc") << false
                                     << QStringLiteral("a\\nb\\r\\nc");
        QTest::newRow("forged entry")
            << forged << false
            << QStringLiteral("x\\n2026-12-15 01:00:00,000 [0x1] FORGED ERROR main: "
                              "token=abc");
        QTest::newRow("control characters")
            << QStringLiteral("a\tb\x01\x1b[2J\x7f") << false << QStringLiteral("a\tb??[2J?");
        QTest::newRow("other line ends")
            << QStringLiteral("a\u0085b\u2028c\u2029d\x0b\x0c") << false << QStringLiteral("a?b?c?d??");
        QTest::newRow("direction overrides")
            << QStringLiteral("abc\u202Edef\u2066g") << false << QStringLiteral("abc?def?g");
        QTest::newRow("letters of any script")
            << QStringLiteral("Drehzahl \u00fcber 4000 \u20ac \u6e29") << false
            << QStringLiteral("Drehzahl \u00fcber 4000 \u20ac \u6e29");
        QTest::newRow("pair kept, halves not")
            << (QStringLiteral("a\U0001F600b") + QChar(0xD800) + QStringLiteral("c") + QChar(0xDC00)) << false
            << QStringLiteral("a\U0001F600b?c?");
        QTest::newRow("ascii") << QStringLiteral("a\u00E4~\u007F\u20AC\n") << true
                               << QStringLiteral("a?~??\\n");
        QTest::newRow("at the bound") << QString(korvu::MaxLogTextChars, QLatin1Char('x')) << false
                                      << QString(korvu::MaxLogTextChars, QLatin1Char('x'));
        QTest::newRow("cut") << QString(30 * 1024 * 1024, QLatin1Char('y')) << false
                             << QString(korvu::MaxLogTextChars, QLatin1Char('y')) + QStringLiteral("...");
        // Escapes count as written characters.
        QTest::newRow("cut of breaks")
            << QString(4096, QLatin1Char('\n')) << false
            << QStringLiteral("\\n").repeated(korvu::MaxLogTextChars / 2) + QStringLiteral("...");
    }

    void toLogText()
    {
        QFETCH(QString, text);
        QFETCH(bool, ascii);
        QFETCH(QString, logged);
        const korvu::LogTextChars chars = ascii ? korvu::LogTextChars::Ascii : korvu::LogTextChars::Printable;
        QCOMPARE(korvu::toLogText(text, chars), logged);
        QCOMPARE(korvu::logText(text, chars), logged.toUtf8());
        QCOMPARE(korvu::logText(text.toUtf8(), chars), logged.toUtf8());
    }

    // The log's layout: a message that needs no change is left as it is, wherever a character to
    // escape stands in a long text it is found.
    void escapeLogMessage_data()
    {
        QTest::addColumn<QByteArray>("odd");     // put at every offset of an ASCII text
        QTest::addColumn<QByteArray>("written"); // empty: the message is left as it is
        QTest::newRow("nothing") << QByteArray() << QByteArray();
        QTest::newRow("tab") << QByteArray("\t") << QByteArray();
        QTest::newRow("letters") << QByteArray("\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80") << QByteArray();
        QTest::newRow("line feed") << QByteArray("\n") << QByteArray("\\n");
        QTest::newRow("carriage return") << QByteArray("\r") << QByteArray("\\r");
        QTest::newRow("delete") << QByteArray("\x7f") << QByteArray("?");
        QTest::newRow("NEL") << QByteArray("\xc2\x85") << QByteArray("?");
        QTest::newRow("U+2028") << QByteArray("\xe2\x80\xa8") << QByteArray("?");
        QTest::newRow("encoded surrogate") << QByteArray("\xed\xb0\x80") << QByteArray("?");
        QTest::newRow("overlong") << QByteArray("\xc0\xaf") << QByteArray("??");
        QTest::newRow("no UTF-8") << QByteArray("\xff") << QByteArray("?");
    }
    void escapeLogMessage()
    {
        QFETCH(QByteArray, odd);
        QFETCH(QByteArray, written);
        for (int at = 0; at <= 200; ++at) {
            const QByteArray before(at, 'a');
            const QByteArray after(200 - at, 'b');
            const std::string message = (before + odd + after).toStdString();
            std::string out = "untouched";
            const bool changed = korvu::escapeLogMessage(message, out);
            QCOMPARE(changed, !written.isEmpty());
            QCOMPARE(QByteArray::fromStdString(out),
                     changed ? before + written + after : QByteArray("untouched"));
        }
    }

    // The "%s" form lives to the end of the statement and holds valid UTF-8 of bounded size,
    // also for bytes that are no UTF-8 at all.
    void printableArgument()
    {
        const QByteArray bytes = QByteArray("\xff\xfe\n") + QByteArray(10 * 1024 * 1024, 'z');
        const QByteArray logged(KLOG_TEXT(bytes));
        QVERIFY(logged.size() <= korvu::MaxLogTextChars * 4 + 3);
        QVERIFY(!logged.contains('\n'));
        QVERIFY(logged.endsWith("..."));
        QVERIFY(QString::fromUtf8(logged).toUtf8() == logged);
    }
};

QTEST_GUILESS_MAIN(TestLogText)
#include "tst_logtext.moc"
