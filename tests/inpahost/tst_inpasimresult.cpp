// The simulator's definition file and its result readers: the conversions at load, the texts,
// numbers and truth values each type reads as, the format rules and the refused files.
#include "inpahost/ediabassimulator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

using Inpa::EdiabasSimulator;
using Inpa::SimResult;

namespace {

// Wrapping the fragment in brackets turns it into a one-element array, so a bare scalar such as 5,
// "abc", true or null parses as a document. The declared type is passed to simValueFromJson, so
// the conversion happens here at load time: "int" with "\"42\"" is already stored as 42.
SimResult result(const QString &type, const QByteArray &jsonValue)
{
    SimResult r;
    r.type = type;
    r.value = Inpa::simValueFromJson(type, QJsonDocument::fromJson("[" + jsonValue + "]").array().at(0));
    return r;
}

} // namespace

// Covers how each result type reads as text, int, real and bool, how formats are applied or
// refused, and which definition files load or are refused.
class TestInpaSimResult : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives a type name, a JSON value and a format, then the expected text, int, real,
    // bool and type code.
    void readers_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("toInt");
        QTest::addColumn<double>("toReal");
        QTest::addColumn<bool>("toBool");
        QTest::addColumn<int>("typeCode");

        // Reals: toInt truncates toward zero (-3.9 gives -3) and clamps past the int range (1e300
        // gives 2147483647, -1e300 gives -2147483648). toBool is false even for 812.5, and the
        // type code is 5.
        QTest::newRow("real") << "real" << QByteArray("812.5") << ""
                              << "812.5" << 812 << 812.5 << false << 5;
        QTest::newRow("real %.2f") << "real" << QByteArray("812.5") << "%.2f"
                                   << "812.50" << 812 << 812.5 << false << 5;
        // The default text of a real prints 812.5, 1e-07 and 1e+300 as shown, with no trailing
        // zeros.
        QTest::newRow("real small") << "real" << QByteArray("1e-7") << ""
                                    << "1e-07" << 0 << 1e-7 << false << 5;
        QTest::newRow("real negative truncates") << "real" << QByteArray("-3.9") << ""
                                                 << "-3.9" << -3 << -3.9 << false << 5;
        QTest::newRow("real huge clamps") << "real" << QByteArray("1e300") << ""
                                          << "1e+300" << 2147483647 << 1e300 << false << 5;
        QTest::newRow("real -huge clamps") << "real" << QByteArray("-1e300") << ""
                                           << "-1e+300" << int(-2147483648LL) << -1e300 << false << 5;
        // The JSON string "2.5" is converted to the real 2.5 at load. Text around the one
        // conversion is kept, so "%5.1f|" gives "  2.5|".
        QTest::newRow("real from text") << "real" << QByteArray("\"2.5\"") << "%5.1f|"
                                        << "  2.5|" << 2 << 2.5 << false << 5;
        // Bools read as TRUE/FALSE and 1/0, always 0.0 as a real, with type code 1. A JSON 0 loads
        // as false.
        QTest::newRow("bool true") << "bool" << QByteArray("true") << ""
                                   << "TRUE" << 1 << 0.0 << true << 1;
        QTest::newRow("bool 0") << "bool" << QByteArray("0") << ""
                                << "FALSE" << 0 << 0.0 << false << 1;
        // Text reads "1F" as the int 31 but "12" as 12, and "7.25" as the real 7.25 with int 0.
        // toBool is true for "ja", "YES" and "true" but false for "xyz" and "12". The type code is
        // 6.
        QTest::newRow("text hex") << "text" << QByteArray("\"1F\"") << ""
                                  << "1F" << 31 << 0.0 << false << 6;
        QTest::newRow("text ja") << "text" << QByteArray("\"ja\"") << ""
                                 << "ja" << 0 << 0.0 << true << 6;
        QTest::newRow("text YES") << "text" << QByteArray("\"YES\"") << ""
                                  << "YES" << 0 << 0.0 << true << 6;
        QTest::newRow("text xyz") << "text" << QByteArray("\"xyz\"") << ""
                                  << "xyz" << 0 << 0.0 << false << 6;
        QTest::newRow("text decimal") << "text" << QByteArray("\"12\"") << "%d"
                                      << "12" << 12 << 12.0 << false << 6;
        QTest::newRow("text of number") << "text" << QByteArray("7.25") << ""
                                        << "7.25" << 0 << 7.25 << false << 6;
        QTest::newRow("text of true") << "text" << QByteArray("true") << ""
                                      << "true" << 0 << 0.0 << true << 6;
        // long, integer and byte read as empty text, 0, 0.0 and false, yet still get the type
        // codes 4, 3 and 2.
        QTest::newRow("long") << "long" << QByteArray("5") << ""
                              << "" << 0 << 0.0 << false << 4;
        QTest::newRow("integer") << "integer" << QByteArray("5") << ""
                                 << "" << 0 << 0.0 << false << 3;
        QTest::newRow("byte") << "byte" << QByteArray("5") << ""
                              << "" << 0 << 0.0 << false << 2;
        // The "base64:" prefix is dropped, and the rest is read back as text of type 6.
        QTest::newRow("binary base64") << "binary" << QByteArray("\"base64:AQI=\"") << ""
                                       << "AQI=" << 0 << 0.0 << false << 6;
        // "Int" reads as empty like an unknown type, yet its type code is 3, the same as "int".
        QTest::newRow("Int is another type") << "Int" << QByteArray("5") << ""
                                             << "" << 0 << 0.0 << false << 3;
        // Ints are true when nonzero. "%u" shows -1 as 4294967295. "n=%-3d%%" keeps the literal
        // text, left-pads to three places and turns %% into one %.
        QTest::newRow("int") << "int" << QByteArray("5") << ""
                             << "5" << 5 << 5.0 << true << 3;
        QTest::newRow("int %04x") << "int" << QByteArray("255") << "%04x"
                                  << "00ff" << 255 << 255.0 << true << 3;
        QTest::newRow("int %u of -1") << "int" << QByteArray("-1") << "%u"
                                      << "4294967295" << -1 << -1.0 << true << 3;
        QTest::newRow("int text around") << "int" << QByteArray("7") << "n=%-3d%%"
                                         << "n=7  %" << 7 << 7.0 << true << 3;
        // Text holding a whole number converts ("42" gives 42), but "4x" and null give 0. A JSON
        // 1e20 clamps to 2147483647, and 2.9 truncates to 2.
        QTest::newRow("int from text") << "int" << QByteArray("\"42\"") << ""
                                       << "42" << 42 << 42.0 << true << 3;
        QTest::newRow("int from bad text") << "int" << QByteArray("\"4x\"") << ""
                                           << "0" << 0 << 0.0 << false << 3;
        QTest::newRow("int from huge") << "int" << QByteArray("1e20") << ""
                                       << "2147483647" << 2147483647 << 2147483647.0 << true << 3;
        QTest::newRow("int from 2.9") << "int" << QByteArray("2.9") << ""
                                      << "2" << 2 << 2.0 << true << 3;
        QTest::newRow("int from null") << "int" << QByteArray("null") << ""
                                       << "0" << 0 << 0.0 << false << 3;
        // Formats that do not hold one conversion of the value's kind give the default text.
        for (const char *bad : {"%s", "%n", "%d%d", "%*d", "%1$d", "%ld", "%hhd", "%100d", "%.100d", "%f",
                                "%", "x", "%c", "%p", "%5", "%-"})
            QTest::addRow("int %s", bad) << "int" << QByteArray("5") << bad << "5" << 5 << 5.0 << true << 3;
        // The same rule applies to reals: "%d", two conversions, a "*" width or precision, the L
        // modifier and "%a" are refused, so the text stays "812.5". "%f" is likewise refused for
        // ints above.
        for (const char *bad : {"%s", "%n", "%d", "%.2f%.2f", "%*f", "%Lf", "%.*f", "%a"})
            QTest::addRow("real %s", bad)
                << "real" << QByteArray("812.5") << bad << "812.5" << 812 << 812.5 << false << 5;
    }

    // QTEST compares each value with the row's column of that name. toInt and resultTypeCode are
    // cast to int to match the int columns.
    void readers()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, json);
        QFETCH(QString, format);
        const SimResult r = result(type, json);
        QTEST(r.toText(format), "text");
        QTEST(int(r.toInt()), "toInt");
        QTEST(r.toReal(), "toReal");
        QTEST(r.toBool(), "toBool");
        QTEST(int(Inpa::resultTypeCode(type)), "typeCode");
    }

    // A NaN real reads as int 0, infinity clamps to 2147483647, and an empty type name gets 6, the
    // text code.
    void nanReadsAsZero()
    {
        SimResult r;
        r.type = QStringLiteral("real");
        r.value = std::numeric_limits<double>::quiet_NaN();
        QCOMPARE(r.toInt(), 0);
        QCOMPARE(Inpa::simIntFromDouble(std::numeric_limits<double>::infinity()), 2147483647);
        QCOMPARE(Inpa::resultTypeCode(QString()), quint8(6));
    }

    // A top-level object or array both load. An array holds no "jobs", so it gives zero jobs.
    // Parse failures report the byte offset and the parser's message.
    void load_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("jobs");
        QTest::addColumn<QString>("error");

        // "jobs" counts every entry under the key, so an empty job object {} still counts.
        QTest::newRow("empty object") << QByteArray("{}") << true << 0 << "";
        QTest::newRow("array") << QByteArray("[1]") << true << 0 << "";
        QTest::newRow("not JSON") << QByteArray("{\"jobs\": x}") << false << 0
                                  << "JSON parse error at offset 9: illegal number";
        QTest::newRow("empty file") << QByteArray() << false << 0
                                    << "JSON parse error at offset 0: illegal value";
        QTest::newRow("two jobs") << QByteArray(R"({"jobs": {"A": {}, "B": {"sets": 2}}})") << true << 2
                                  << "";
    }

    // Each row is written to a fresh temporary file. The final compare checks that loaded is true
    // exactly when lastError is empty.
    void load()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sim.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        EdiabasSimulator sim;
        QTEST(sim.loadDefinition(path), "ok");
        QTEST(int(sim.jobs.size()), "jobs");
        QTEST(sim.lastError, "error");
        QCOMPARE(sim.loaded, sim.lastError.isEmpty());
    }

    // One simulator is reused for both refusals. The missing-file message carries the path, then
    // the open error's reason, which is not compared.
    void refusedFiles()
    {
        QTemporaryDir dir;
        EdiabasSimulator sim;
        const QString missing = dir.filePath(QStringLiteral("missing.json"));
        QVERIFY(!sim.loadDefinition(missing));
        QVERIFY2(sim.lastError.startsWith(QStringLiteral("Cannot open ") + missing + QStringLiteral(": ")),
                 qPrintable(sim.lastError));

        // A file one byte over kMaxDefinitionBytes is refused for its size alone, so its content
        // never matters.
        const QString big = dir.filePath(QStringLiteral("big.json"));
        QFile file(big);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(EdiabasSimulator::kMaxDefinitionBytes + 1));
        file.close();
        QVERIFY(!sim.loadDefinition(big));
        QCOMPARE(sim.lastError, QStringLiteral("Definition too large: ") + big);
        QVERIFY(!sim.loaded);
    }

    // The shape of the file: sets, set numbers, types and the meta texts.
    void definitionShape()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sim.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"meta": {"sgbd": "D_MOTOR", "description": "test"},
            "jobs": {"J": {"sets": 2.5, "results": {"R": {"value": 3}},
                           "resultsBySet": {"2": {"S": {"type": "int", "value": "9"}}, "x": {"Z": {}}}},
                     "K": {"sets": 4}},
            "systemResults": {"JOB_STATUS": {"type": "text", "value": "OKAY"}}})");
        file.close();
        EdiabasSimulator sim;
        QVERIFY(sim.loadDefinition(path));
        QCOMPARE(sim.sgbd, QStringLiteral("D_MOTOR"));
        QCOMPARE(sim.description, QStringLiteral("test"));
        QCOMPARE(sim.jobs.value(QStringLiteral("J")).sets, 1); // not integral
        QCOMPARE(sim.jobs.value(QStringLiteral("K")).sets, 4);
        const Inpa::SimJob j = sim.jobs.value(QStringLiteral("J"));
        // A result with no "type" becomes text, and the JSON number 3 reads as "3".
        QCOMPARE(j.results.value(QStringLiteral("R")).type, QStringLiteral("text"));
        QCOMPARE(j.results.value(QStringLiteral("R")).toText(), QStringLiteral("3"));
        // The non-numeric set key "x" ends up under set 0, so the keys are 0 and 2, not 2 and "x".
        QCOMPARE(j.resultsBySet.keys(), (QList<int>{0, 2}));
        // "int" with the string "9" is converted at load, so the result reads as 9.
        QCOMPARE(j.resultsBySet.value(2).value(QStringLiteral("S")).toInt(), 9);
        QCOMPARE(sim.systemResults.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestInpaSimResult)
#include "tst_inpasimresult.moc"
