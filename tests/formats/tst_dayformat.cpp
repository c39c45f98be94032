/*
 * Tests DayFormat: how a job's results are stored as a JSON array of values, and how three readers
 * take that text back. CJob results are written with encodeValues. parseRecordedValues reads them
 * as typed values, parseRecordedRow reads them as doubles plus indexed texts, and
 * parseRecordedJson reads them as a QJsonArray checked against QJsonDocument. The helpers in the
 * anonymous namespace turn both a result and a value read back into the same string form, so each
 * written value can be compared with what each reader returns. appendJsonString's escaping and the
 * day file's name are pinned too.
 */
#include "formats/dayformat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <cmath>
#include <limits>

// QTest data columns need the list's type registered as a metatype.
Q_DECLARE_METATYPE(QList<CJobResult>)

namespace {

// Every helper result gets the same name "R"; only format and one value field differ.
CJobResult result(int format)
{
    CJobResult r;
    r.name = "R";
    r.format = format;
    return r;
}

CJobResult real(double v)
{
    CJobResult r = result(FormatReal);
    r.realValue = v;
    return r;
}

// The argument is a qint16, so -32768 is the lowest integer a result can carry.
CJobResult integer(qint16 v)
{
    CJobResult r = result(FormatInteger);
    r.intValue = v;
    return r;
}

CJobResult dword(quint32 v)
{
    CJobResult r = result(FormatDword);
    r.dwordValue = v;
    return r;
}

CJobResult text(const QString &v)
{
    CJobResult r = result(FormatText);
    r.valueText = v;
    return r;
}

// What a reader should see of a written result: a number, null (NaN) or a text.
QString expected(const CJobResult &r)
{
    switch (r.format) {
    case FormatInteger:
        return QString::number(r.intValue);
    case FormatDword:
        return QString::number(r.dwordValue);
    case FormatReal:
        // A NaN or infinity is expected back as null. 15 significant digits turn 0.1 and -273.15
        // back into "0.1" and "-273.15".
        return std::isfinite(r.realValue) ? QString::number(r.realValue, 'g', 15) : QStringLiteral("null");
    default:
        // Texts are quoted raw, without escapes, just as seen() quotes a text read back, so the
        // two compare directly.
        return QLatin1Char('"') + r.valueText + QLatin1Char('"');
    }
}

QString seen(const DayFormat::RecordedValue &v)
{
    // A Boolean is stored in number, nonzero meaning true. Null and any kind not listed fall out
    // of the switch to "null".
    switch (v.kind) {
    case DayFormat::RecordedValue::Number:
        return QString::number(v.number, 'g', 15);
    case DayFormat::RecordedValue::Text:
        return QLatin1Char('"') + v.text + QLatin1Char('"');
    case DayFormat::RecordedValue::Boolean:
        return v.number != 0 ? QStringLiteral("true") : QStringLiteral("false");
    case DayFormat::RecordedValue::Null:
        break;
    }
    return QStringLiteral("null");
}

// Points into the QByteArray's bytes, so each array viewed must outlive the parse that reads it.
std::string_view view(const QByteArray &bytes)
{
    return {bytes.constData(), size_t(bytes.size())};
}

} // namespace

class TestDayFormat : public QObject
{
    Q_OBJECT
private slots:
    // Written by the recorder, read back by both readers: the stored bytes are pinned, and what
    // comes back is what was written.
    void valuesRoundTrip_data()
    {
        QTest::addColumn<QList<CJobResult>>("results");
        QTest::addColumn<QByteArray>("vals");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("empty") << QList<CJobResult>{} << QByteArray("[]");
        QTest::newRow("numbers") << QList<CJobResult>{integer(-32768), dword(4294967295u), real(-273.15),
                                                      real(1e-300), real(0.1)}
                                 << QByteArray("[-32768,4294967295,-273.15,1e-300,0.1]");
        // NaN cannot be written as a JSON number; it is stored as null, and 1.5 after it is still
        // read.
        QTest::newRow("null for NaN") << QList<CJobResult>{real(nan), real(1.5)} << QByteArray("[null,1.5]");
        QTest::newRow("escapes") << QList<CJobResult>{text(QString::fromUtf8("a\"b\\c\td\ne\x01"))}
                                 << QByteArray("[\"a\\\"b\\\\c\\td\\ne\\u0001\"]");
        // Non-ASCII text is stored as raw UTF-8, and an empty QString as "".
        QTest::newRow("non-ASCII") << QList<CJobResult>{text(QString::fromUtf8("Grüße 温度 😀")),
                                                        text(QString())}
                                   << QByteArray("[\"Grüße 温度 😀\",\"\"]");
    }
    void valuesRoundTrip()
    {
        QFETCH(QList<CJobResult>, results);
        QFETCH(QByteArray, vals);
        CJob job("DME", "STATUS");
        for (const CJobResult &r : results)
            job.addResult(r);
        const QByteArray written = DayFormat::encodeValues(job);
        QCOMPARE(written, vals);

        std::vector<DayFormat::RecordedValue> values;
        QVERIFY(DayFormat::parseRecordedValues(view(written), &values));
        QCOMPARE(int(values.size()), int(results.size()));
        for (int i = 0; i < results.size(); ++i)
            QCOMPARE(seen(values[size_t(i)]), expected(results.at(i)));

        // One more slot than values: the reader must return how many values it read, not how many
        // slots it had.
        std::vector<double> numbers(size_t(results.size()) + 1);
        std::vector<std::pair<int, QString>> texts;
        QCOMPARE(DayFormat::parseRecordedRow(view(written), numbers.data(), int(numbers.size()), &texts),
                 int(results.size()));
        int nextText = 0;
        for (int i = 0; i < results.size(); ++i) {
            const CJobResult &r = results.at(i);
            // A text goes to texts with its column index, and its number slot stays NaN.
            if (r.format == FormatText) {
                QCOMPARE(texts.at(size_t(nextText)).first, i);
                QCOMPARE(texts.at(size_t(nextText++)).second, r.valueText);
                QVERIFY(std::isnan(numbers[size_t(i)]));
            } else {
                // A NaN read back prints "nan"; it is renamed so it matches the "null" that
                // expected() gives a NaN result.
                QCOMPARE(QString::number(numbers[size_t(i)], 'g', 15)
                             .replace(QLatin1String("nan"), QLatin1String("null")),
                         expected(r));
            }
        }
        // Every text was matched in order, and the reader gave no extra ones.
        QCOMPARE(nextText, int(texts.size()));

        // Results placed at positions of their own leave null where none was placed.
        const QByteArray placed = DayFormat::encodeValues(job, {1});
        // Cleared first, so front() is the placed row's first value whether or not the reader
        // clears its output.
        values.clear();
        QVERIFY(DayFormat::parseRecordedValues(view(placed), &values));
        // Given position 1 only, the result sits at index 1 and index 0 reads back as null.
        QCOMPARE(seen(values.front()), QStringLiteral("null"));
    }

    // Damaged rows are refused whole by the reader, never half read as good.
    void damagedValues_data()
    {
        QTest::addColumn<QByteArray>("vals");
        // How many values the reader had appended before it refused the row.
        QTest::addColumn<int>("readBefore");
        QTest::newRow("empty text") << QByteArray() << 0;
        QTest::newRow("not an array") << QByteArray("{\"a\":1}") << 0;
        // Both numbers are read before the missing "]" is found.
        QTest::newRow("cut after a value") << QByteArray("[1,2") << 2;
        QTest::newRow("cut inside a string") << QByteArray("[1,\"ab") << 1;
        // The 1 is read, then the inner "[" is refused: rows hold no nested values.
        QTest::newRow("nested array") << QByteArray("[1,[2]]") << 1;
        // The whole array reads, yet bytes after its "]" still refuse the row.
        QTest::newRow("trailing bytes") << QByteArray("[1]x") << 1;
        QTest::newRow("bad escape") << QByteArray("[\"\\q\"]") << 0;
        QTest::newRow("short unicode escape") << QByteArray("[\"\\u12\"]") << 0;
        QTest::newRow("two commas") << QByteArray("[1,,2]") << 1;
        QTest::newRow("bare word") << QByteArray("[nul]") << 0;
    }
    void damagedValues()
    {
        QFETCH(QByteArray, vals);
        QFETCH(int, readBefore);
        std::vector<DayFormat::RecordedValue> values;
        // A refused row keeps the values read before the damage in the vector, but the reader
        // still returns false.
        QVERIFY(!DayFormat::parseRecordedValues(view(vals), &values));
        QCOMPARE(int(values.size()), readBefore);
        double numbers[4];
        std::vector<std::pair<int, QString>> texts;
        // The row reader has no partial result: -1 for every damaged row.
        QCOMPARE(DayFormat::parseRecordedRow(view(vals), numbers, 4, &texts), -1);
    }

    // Texts as JSON strings: the escapes `vals` holds, which QJsonDocument writes too; the service
    // writes its answers with the same.
    void jsonString_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("json");
        // Whether QJsonDocument writes exactly the same bytes for this text.
        QTest::addColumn<bool>("asQJsonDocument");
        QTest::newRow("empty") << QString() << QByteArray("\"\"") << true;
        QTest::newRow("quote and backslash")
            << QStringLiteral("a\"b\\c") << QByteArray("\"a\\\"b\\\\c\"") << true;
        // The literal's length is given as 9 and the NUL is added as a QChar. DEL and "/" stay
        // raw; the other control characters and the NUL are escaped.
        QTest::newRow("control characters")
            << QString::fromLatin1("\b\f\n\r\t\x01\x1f\x7f/", 9) + QChar(0)
            << QByteArray("\"\\b\\f\\n\\r\\t\\u0001\\u001f\x7f/\\u0000\"") << true;
        QTest::newRow("non-ASCII") << QString::fromUtf8("Grüße 温度 😀") << QByteArray("\"Grüße 温度 😀\"")
                                   << true;
        // The recorder has always stored "?" there; QJsonDocument writes an escape instead.
        QTest::newRow("lone surrogate")
            << QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b") << QByteArray("\"a?b\"") << false;
    }
    void jsonString()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, json);
        QFETCH(bool, asQJsonDocument);
        // Starting with "x" shows that the string is appended to out, not written over it.
        QByteArray out("x");
        DayFormat::appendJsonString(out, text);
        QCOMPARE(out, "x" + json);
        if (asQJsonDocument)
            QCOMPARE(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact), "[" + json + "]");
        CJob job("DME", "STATUS");
        CJobResult r = result(FormatText);
        r.valueText = text;
        job.addResult(r);
        // A text result is stored with the same escaping as appendJsonString.
        QCOMPARE(DayFormat::encodeValues(job), "[" + json + "]");
    }

    // Rows as JSON values read as QJsonDocument reads them (the scripting service's samples were
    // read that way): the same values, integers kept as integers, the same text written back.
    void readsAsQJsonDocument_data()
    {
        QTest::addColumn<QByteArray>("vals");
        QTest::addColumn<bool>("read");
        CJob job("DME", "STATUS");
        // Integer limits, reals that print with or without exponents, -0.0, a whole-number real,
        // NaN (stored as null) and texts needing escapes, all in one recorded row.
        for (const CJobResult &r :
             {integer(-32768), dword(4294967295u), real(1e20), real(1e15), real(123456789012345.0),
              real(1e-5), real(0.1), real(-0.0), real(12.0), real(std::nan("")),
              text(QStringLiteral("OK \"1\"\t")), text(QString::fromUtf8("Grüße"))})
            job.addResult(r);
        QTest::newRow("recorded") << DayFormat::encodeValues(job) << true;
        QTest::newRow("empty") << QByteArray("[]") << true;
        // Blanks around the array and its values, which the recorder never writes, are still read.
        QTest::newRow("another writer's blanks") << QByteArray(" [800, 90 ,\n-1.50] ") << true;
        QTest::newRow("literals") << QByteArray("[true,false,null]") << true;
        // Integers that a double cannot hold exactly, and one past 64 bits below: each must read
        // as QJsonDocument reads it.
        QTest::newRow("integers past a double")
            << QByteArray("[9007199254740993,-9223372036854775808]") << true;
        QTest::newRow("integer past 64 bits") << QByteArray("[18446744073709551616]") << true;
        QTest::newRow("written as real") << QByteArray("[1.0,2E3,-0]") << true;
        QTest::newRow("escapes") << QByteArray("[\"\\u00e4\\/\\ud83d\\ude00\"]") << true;
        QTest::newRow("no JSON") << QByteArray("not json") << false;
        QTest::newRow("cut short") << QByteArray("[1,2") << false;
        QTest::newRow("object") << QByteArray("{\"a\":1}") << false;
        // QJsonDocument took nested values; no recorder writes them, and they are no row.
        QTest::newRow("nested") << QByteArray("[1,[2]]") << false;
    }
    void readsAsQJsonDocument()
    {
        QFETCH(QByteArray, vals);
        QFETCH(bool, read);
        // Preloaded with a stale value. A refused row must leave the array empty, and a good one
        // must hold only the row.
        QJsonArray values{QStringLiteral("stale")};
        QCOMPARE(DayFormat::parseRecordedJson(view(vals), &values), read);
        if (!read) {
            QVERIFY(values.isEmpty());
            return;
        }
        const QJsonArray expected = QJsonDocument::fromJson(vals).array();
        QCOMPARE(values, expected);
        QCOMPARE(QJsonDocument(values).toJson(QJsonDocument::Compact),
                 QJsonDocument(expected).toJson(QJsonDocument::Compact));
        // Equal values could still differ in type; comparing metatypes checks that integers stay
        // integers and reals stay reals.
        for (qsizetype i = 0; i < values.size(); ++i)
            QCOMPARE(values.at(i).toVariant().metaType(), expected.at(i).toVariant().metaType());
    }

    void fileNameForDate()
    {
        // The date becomes year, zero-padded month and zero-padded day joined by underscores, with
        // ".db" after them.
        QCOMPARE(DayFormat::fileNameForDate(QDate(2024, 3, 9)), QStringLiteral("2024_03_09.db"));
    }
};

// QTEST_GUILESS_MAIN gives the tests a core application without a GUI.
QTEST_GUILESS_MAIN(TestDayFormat)
#include "tst_dayformat.moc"
