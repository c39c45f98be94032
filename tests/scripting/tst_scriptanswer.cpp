// The texts of a script's answer fitted to a bound of bytes as sent: measured on the JSON that
// Qt writes, once (korvu-js) or as JSON and again as the JSON text of that in a string (MCP).
#include "scripting/scriptanswer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using ScriptText::Form;

namespace {

QJsonObject answerOf(const ScriptAnswer::Texts &texts)
{
    return {{QStringLiteral("returnValue"), texts.returnValue},
            {QStringLiteral("consoleOutput"), QJsonArray::fromStringList(texts.console)},
            {QStringLiteral("errors"), QJsonArray::fromStringList(texts.errors)}};
}

qint64 sentBytes(const QJsonObject &answer, Form form)
{
    const QByteArray json = QJsonDocument(answer).toJson(QJsonDocument::Compact);
    if (form == Form::Json)
        return json.size();
    const QByteArray text = QJsonDocument(QJsonArray{QString::fromUtf8(json)}).toJson(QJsonDocument::Compact);
    return json.size() + text.size() - 4; // without [" "]
}

bool noHalfPair(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && (i + 1 == text.size() || !text.at(i + 1).isLowSurrogate()))
            return false;
        if (text.at(i).isLowSurrogate() && (i == 0 || !text.at(i - 1).isHighSurrogate()))
            return false;
    }
    return true;
}

} // namespace

class TestScriptAnswer : public QObject
{
    Q_OBJECT

private slots:
    // jsonBytes counts what Qt writes, for each kind of character, in both forms.
    void bytesAsWritten_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("ascii") << QStringLiteral("plain text 123");
        QTest::newRow("quotes and backslashes") << QStringLiteral("\"a\\b\"\\\\");
        QTest::newRow("control characters") << QStringLiteral("\x01\b\f\n\r\t\x1f\x7f");
        QTest::newRow("two and three bytes") << QString::fromUtf8("\xC3\xA9\xE2\x82\xAC\xE2\x80\xA8");
        QTest::newRow("emoji") << QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x91\x8D");
        QString lone = QStringLiteral("a");
        lone += QChar(0xD83D);
        lone += QStringLiteral("b");
        lone += QChar(0xDE00);
        QTest::newRow("lone surrogates") << lone;
        QTest::newRow("mixed") << QString::fromUtf8("\"\xF0\x9F\x98\x80\\\n\x01x\xC3\xA9");
    }

    void bytesAsWritten()
    {
        QFETCH(QString, text);
        const QJsonObject one{{QStringLiteral("k"), text}};
        const QJsonObject none{{QStringLiteral("k"), QString()}};
        for (const Form form : {Form::Json, Form::JsonAndText})
            QCOMPARE(ScriptText::jsonBytes(text, -1, form), sentBytes(one, form) - sentBytes(none, form));
    }

    // The answer stays within the bound in its form; the return value keeps its text or is cut
    // with the mark, the first console line that does not fit is cut, the rest are counted; no
    // cut splits a surrogate pair, and what is kept takes nearly all the room.
    void fitted_data()
    {
        QTest::addColumn<QString>("unit"); // repeated into the texts
        QTest::addColumn<int>("form");
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
        const QList<QPair<const char *, QString>> units{
            {"ascii", QStringLiteral("x")},
            {"quotes", QStringLiteral("\"")},
            {"backslashes", QStringLiteral("\\")},
            {"control characters", QStringLiteral("\x01")},
            {"emoji", emoji},
            {"emoji after a letter", QStringLiteral("a") + emoji}};
        for (const auto &unit : units) {
            QTest::addRow("%s, json", unit.first) << unit.second << int(Form::Json);
            QTest::addRow("%s, json and text", unit.first) << unit.second << int(Form::JsonAndText);
        }
    }

    void fitted()
    {
        QFETCH(QString, unit);
        QFETCH(int, form);
        const qint64 bound = 20000;
        ScriptAnswer answer(bound, Form(form), 100);
        for (int i = 0; i < 20; ++i)
            answer.addConsoleLine(unit.repeated(1500));
        const QString value = unit.repeated(1000);
        const ScriptAnswer::Texts texts = answer.fit(value, {QStringLiteral("an error")});
        const qint64 bytes = sentBytes(answerOf(texts), Form(form));
        // The object's own keys are no texts.
        const qint64 keys = sentBytes(answerOf({}), Form(form));
        QVERIFY2(bytes - keys <= bound, qPrintable(QString::number(bytes - keys)));
        QVERIFY2(bytes - keys >= bound - 200, qPrintable(QString::number(bytes - keys)));
        QCOMPARE(texts.errors, QStringList{QStringLiteral("an error")});
        const QRegularExpression cut(
            QStringLiteral(" \\[\\.\\.\\. (\\d+) of (\\d+) characters left out\\]$"));
        QCOMPARE(texts.returnValue, value);
        QVERIFY(texts.console.size() >= 2);
        const QString cutLine = texts.console.at(texts.console.size() - 2);
        const QRegularExpressionMatch m = cut.match(cutLine);
        QVERIFY2(m.hasMatch(), qPrintable(cutLine.right(80)));
        QVERIFY(m.capturedStart() > 0);
        QCOMPARE(m.captured(2).toLongLong(), unit.size() * 1500);
        for (const QString &line : texts.console)
            QVERIFY(noHalfPair(line));
        QCOMPARE(texts.console.last(),
                 QStringLiteral("[%1 more lines dropped]").arg(20 - (texts.console.size() - 1)));

        // A return value alone takes the room.
        const QString huge = unit.repeated(20000);
        const QString kept = ScriptAnswer(bound, Form(form), 100).fit(huge, {}).returnValue;
        const qint64 keptBytes = sentBytes(answerOf({kept, {}, {}}), Form(form)) - keys;
        QVERIFY2(keptBytes <= bound && keptBytes >= bound - 250, qPrintable(QString::number(keptBytes)));
        const QRegularExpressionMatch v = cut.match(kept);
        QVERIFY2(v.hasMatch(), qPrintable(kept.right(80)));
        QCOMPARE(v.captured(2).toLongLong(), huge.size());
        QVERIFY(v.capturedStart() > 0 && huge.startsWith(kept.left(v.capturedStart())));
        QVERIFY(noHalfPair(kept));
    }

    // A line cut before (ending in the mark) is cut further with the mark counting from its
    // whole length.
    void cutAgain_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::newRow("ascii") << QStringLiteral("y");
        // The mark's search starts inside a pair.
        QTest::newRow("emoji") << QString::fromUtf8("\xF0\x9F\x98\x80");
        QTest::newRow("emoji after a letter") << QString::fromUtf8("y\xF0\x9F\x98\x80");
    }

    void cutAgain()
    {
        QFETCH(QString, unit);
        const QString whole = unit.repeated(5000);
        const QString once = ScriptText::fitChars(whole, 90000, 4000);
        QVERIFY(once.endsWith(QStringLiteral(" of 90000 characters left out]")));
        ScriptAnswer answer(1000, Form::JsonAndText, 10);
        answer.addConsoleLine(once);
        const ScriptAnswer::Texts texts = answer.fit(QString(), {});
        QCOMPARE(texts.console.size(), 1);
        const QString line = texts.console.first();
        const qsizetype head = line.indexOf(QLatin1String(" [... "));
        QVERIFY2(head > 0, qPrintable(line));
        QCOMPARE(line.mid(head), QStringLiteral(" [... %1 of 90000 characters left out]").arg(90000 - head));
        QVERIFY(whole.startsWith(line.left(head)));
        QVERIFY(noHalfPair(line));
    }
};

QTEST_GUILESS_MAIN(TestScriptAnswer)
#include "tst_scriptanswer.moc"
