/*
 * Checks the functions of CsvLogFormat that turn logged results into CSV text. Value cells are
 * compared with C printf("%.6g") output for both decimal characters, and cells are quoted around
 * separators, quotes and line breaks. Time cells follow the chosen time mode. Header lines, file
 * names, option checks and the XML info document are compared with exact expected text. Jobs and
 * columns come from LoggerFixtures, and printfCell is the reference that numbersMatchPrintf checks
 * random numbers against.
 */
#include "formats/csvlogformat.h"
#include "loggerfixtures.h"

#include <QRandomGenerator>
#include <QTest>

#include <clocale>
#include <cstdio>

using namespace LoggerFixtures;

namespace {

// What C printf("%.6g") makes of the number, with the decimal character put in.
QString printfCell(double v, QChar decimalChar)
{
    // %.6g keeps six significant digits, drops trailing zeros, and switches to exponent form below
    // 1e-4 or from 1e6 on. With LC_NUMERIC set to C the point is always '.', so replacing it
    // yields the comma variant.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return QString::fromLatin1(buf).replace(QLatin1Char('.'), decimalChar);
}

// Builds milliseconds since the epoch from a local date and time, so that clock and time-of-day
// cells compare with local wall-clock text.
qint64 localMs(int y, int mo, int d, int h, int mi, int s, int ms)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms)).toMSecsSinceEpoch();
}

} // namespace

class TestCsvLogFormat : public QObject
{
    Q_OBJECT

private slots:
    // Pins the C library's numeric locale so snprintf and sscanf in the reference use '.' whatever
    // the machine's locale is.
    void initTestCase() { std::setlocale(LC_NUMERIC, "C"); }

    // Each row gives the logged text, its format, and the expected cell for a '.' and for a ','
    // decimal character.
    void valueCells_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("point");
        QTest::addColumn<QString>("comma");
        // Trailing zeros go, as %.6g drops them: 12.50 is written 12.5.
        QTest::newRow("real three decimals") << "12.50" << int(FormatReal) << "12.5"
                                             << "12,5";
        QTest::newRow("exponent text") << "1e5" << int(FormatReal) << "100000"
                                       << "100000";
        QTest::newRow("text") << "abc" << int(FormatText) << "abc"
                              << "abc";
        QTest::newRow("empty") << "" << int(FormatReal) << ""
                               << "";
        // Seven significant digits do not fit %.6g, so 1234567 becomes 1.23457e+06.
        QTest::newRow("long above 6 digits") << "1234567" << int(FormatLong) << "1.23457e+06"
                                             << "1,23457e+06";
        QTest::newRow("word") << "65535" << int(FormatWord) << "65535"
                              << "65535";
        QTest::newRow("small") << "0.001" << int(FormatReal) << "0.001"
                               << "0,001";
        // Below 1e-4, %.6g switches to exponent form: 0.00001 becomes 1e-05.
        QTest::newRow("below 1e-4") << "0.00001" << int(FormatReal) << "1e-05"
                                    << "1e-05";
        QTest::newRow("negative") << "-273.150" << int(FormatReal) << "-273.15"
                                  << "-273,15";
        // Blanks around a number are ignored when it is read.
        QTest::newRow("blanks around") << "  42.000 " << int(FormatReal) << "42"
                                       << "42";
        // Binary values keep their text; read as a number, 0102 would lose its leading zero.
        QTest::newRow("binary digits stay") << "0102" << int(FormatBinary) << "0102"
                                            << "0102";
        QTest::newRow("binary hex") << "0A1B" << int(FormatBinary) << "0A1B"
                                    << "0A1B";
        // A text with a grouping comma is not read as a number and is kept as given.
        QTest::newRow("grouped is text") << "1,000" << int(FormatText) << "1,000"
                                         << "1,000";
        // Rounding to six digits carries over: 999999.5 becomes 1e+06.
        QTest::newRow("rounds up") << "999999.5" << int(FormatReal) << "1e+06"
                                   << "1e+06";
    }
    void valueCells()
    {
        QFETCH(QString, text);
        QFETCH(int, format);
        QFETCH(QString, point);
        QFETCH(QString, comma);
        // Only FormatBinary changes the call. A text such as abc is passed as non-binary and still
        // comes back unchanged.
        const bool binary = format == FormatBinary;
        QCOMPARE(CsvLogFormat::valueCell(text, binary, QLatin1Char('.')), point);
        QCOMPARE(CsvLogFormat::valueCell(text, binary, QLatin1Char(',')), comma);
    }

    // The cell of any number equals C printf("%.6g") of it.
    void numbersMatchPrintf()
    {
        // A fixed seed keeps the 20000 numbers the same on every run.
        QRandomGenerator rng(20261210);
        for (int i = 0; i < 20000; ++i) {
            // Mantissas in [-1, 1) scaled by 10^-12 up to 10^12 cover both sides of the
            // exponent-form limits.
            const double mantissa = rng.generateDouble() * 2 - 1;
            const int exponent = rng.bounded(-12, 13);
            const double v = mantissa * std::pow(10.0, exponent);
            // Each number is written three ways and read back. The expected cell is built from the
            // parsed value, so %.3f rounding is part of the input and not counted as a mismatch.
            for (const char *fmt : {"%.3f", "%.17g", "%g"}) {
                char text[64];
                std::snprintf(text, sizeof text, fmt, v);
                double parsed = 0;
                std::sscanf(text, "%lf", &parsed);
                QCOMPARE(CsvLogFormat::valueCell(QString::fromLatin1(text), false, QLatin1Char(',')),
                         printfCell(parsed, QLatin1Char(',')));
            }
        }
        // Fixed edge values: signed zero, the 1e-4 switch from both sides, six- and seven-digit
        // numbers, a halfway rounding case and extreme magnitudes.
        for (double v :
             {0.0, -0.0, 1e-4, 9.999995e-5, 123456.0, 1234565.0, 100000.0, 999999.0, 1e300, -1e-300}) {
            char text[64];
            std::snprintf(text, sizeof text, "%.17g", v);
            QCOMPARE(CsvLogFormat::valueCell(QString::fromLatin1(text), false, QLatin1Char('.')),
                     printfCell(v, QLatin1Char('.')));
        }
    }

    // A cell is quoted only when it holds the active separator, a double quote or a line break.
    // Inner quotes are doubled, and an empty cell stays empty without quotes.
    void quoting_data()
    {
        QTest::addColumn<QString>("cell");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("written");
        QTest::newRow("plain") << "abc"
                               << ";"
                               << "abc";
        QTest::newRow("other separator") << "a,b"
                                         << ";"
                                         << "a,b";
        QTest::newRow("separator") << "a;b"
                                   << ";"
                                   << "\"a;b\"";
        QTest::newRow("comma") << "a,b"
                               << ","
                               << "\"a,b\"";
        QTest::newRow("tab") << "a\tb"
                             << "\t"
                             << "\"a\tb\"";
        QTest::newRow("quote") << "say \"hi\""
                               << ";"
                               << "\"say \"\"hi\"\"\"";
        QTest::newRow("line break") << "a\r\nb"
                                    << ";"
                                    << "\"a\r\nb\"";
        QTest::newRow("empty") << ""
                               << ";"
                               << "";
    }
    void quoting()
    {
        QFETCH(QString, cell);
        QFETCH(QString, separator);
        QFETCH(QString, written);
        QCOMPARE(CsvLogFormat::quoteCell(cell, separator.at(0)), written);
    }

    // Mode 0 writes milliseconds since the start, and mode 1 writes elapsed hours, minutes,
    // seconds and milliseconds. Mode 2 writes the local time of day. In the clock forms the
    // decimal character separates the milliseconds.
    void timeCells_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<qint64>("execMs");
        QTest::addColumn<qint64>("startMs");
        QTest::addColumn<QString>("decimal");
        QTest::addColumn<QString>("cell");
        // The start lies one minute before midnight, so a time-of-day cell just after it wraps to
        // 00:00 while elapsed cells keep counting.
        const qint64 start = localMs(2026, 1, 10, 23, 59, 0, 0);
        QTest::newRow("ms") << 0 << start + 1500 << start << "."
                            << "1500";
        QTest::newRow("ms at start") << 0 << start << start << ","
                                     << "0";
        QTest::newRow("clock") << 1 << start + 3723004 << start << "."
                               << "01:02:03.004";
        QTest::newRow("clock comma") << 1 << start + 59999 << start << ","
                                     << "00:00:59,999";
        // Elapsed hours are not wrapped at 24 and may take more than two digits.
        QTest::newRow("clock 25 h") << 1 << start + 25 * 3600000LL << start << "."
                                    << "25:00:00.000";
        QTest::newRow("clock 100 h") << 1 << start + 100 * 3600000LL + 1 << start << "."
                                     << "100:00:00.001";
        QTest::newRow("time of day") << 2 << localMs(2026, 1, 10, 23, 59, 59, 999) << start << "."
                                     << "23:59:59.999";
        QTest::newRow("past midnight") << 2 << localMs(2026, 1, 11, 0, 0, 0, 0) << start << ","
                                       << "00:00:00,000";
    }
    void timeCells()
    {
        QFETCH(int, mode);
        QFETCH(qint64, execMs);
        QFETCH(qint64, startMs);
        QFETCH(QString, decimal);
        QFETCH(QString, cell);
        CsvLogOptions options;
        options.timeMode = mode;
        options.decimalChar = decimal.at(0);
        // The fourth argument, the row time, is 0 here; systemTimeIsRowTime covers the mode that
        // writes it.
        QCOMPARE(CsvLogFormat::timeCell(options, execMs, startMs, 0), cell);
    }

    void systemTimeIsRowTime()
    {
        CsvLogOptions options;
        options.timeMode = CsvLogFormat::SystemMs;
        // In SystemMs mode the cell is the row time passed last, unchanged, rather than the
        // execution time 5 or the start 1.
        QCOMPARE(CsvLogFormat::timeCell(options, 5, 1, 1765400000123), QStringLiteral("1765400000123"));
    }

    void headers_data()
    {
        QTest::addColumn<QString>("separator");
        QTest::addColumn<bool>("units");
        QTest::addColumn<bool>("markers");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("semicolon units markers")
            << ";" << true << true << QByteArray("time;RPM [1/min];TEMP;MARKER");
        QTest::newRow("comma plain") << "," << false << false << QByteArray("time,RPM,TEMP");
        QTest::newRow("tab markers") << "\t" << false << true << QByteArray("time\tRPM\tTEMP\tMARKER");
    }
    // The heading starts with time and adds each column title, with its unit in brackets when
    // unitsInHeading is set. It ends with MARKER when markers are on, and encodeLine turns it into
    // bytes.
    void headers()
    {
        QFETCH(QString, separator);
        QFETCH(bool, units);
        QFETCH(bool, markers);
        QFETCH(QByteArray, line);
        const CJob j = job("D_MOTOR", "STATUS", 0, {});
        const QList<CJobResultPair> columns{column(j, result("RPM", "1", FormatReal, "1/min")),
                                            column(j, result("TEMP", "1"))};
        CsvLogOptions options;
        options.separator = separator.at(0);
        options.unitsInHeading = units;
        options.markers = markers;
        QCOMPARE(CsvLogFormat::encodeLine(CsvLogFormat::headerLine(columns, options)), line);
    }

    void headerEdgeCases()
    {
        const CJob j = job("D_MOTOR", "STATUS", 0, {});
        CsvLogOptions options;
        options.markers = true;
        // With no columns the default options still give time and MARKER, joined by ';', the
        // default separator.
        QCOMPARE(CsvLogFormat::headerLine({}, options), QStringLiteral("time;MARKER"));
        // Outside Latin-1 becomes "?"; a title holding the separator is quoted.
        const QList<CJobResultPair> columns{column(j, result("T", "1"), "Temp \xe2\x86\x92 out"),
                                            column(j, result("X", "1"), "a;b")};
        QCOMPARE(CsvLogFormat::encodeLine(CsvLogFormat::headerLine(columns, options)),
                 QByteArray("time;Temp ? out;\"a;b\";MARKER"));
        // Latin-1 letters stay single bytes.
        const QList<CJobResultPair> umlaut{column(j, result("T", "1"), "Temp\xc3\xa4")};
        QCOMPARE(CsvLogFormat::encodeLine(CsvLogFormat::headerLine(umlaut, options)),
                 QByteArray("time;Temp\xe4;MARKER"));
    }

    void fileNames()
    {
        const QDateTime start(QDate(2026, 12, 10), QTime(14, 5, 9));
        // baseName appends the start as the date joined by dashes, then hours, minutes and seconds
        // without separators. An empty prefix gives the stamp alone.
        QCOMPARE(CsvLogFormat::baseName(QStringLiteral("run_"), start),
                 QStringLiteral("run_2026-12-10-140509"));
        QCOMPARE(CsvLogFormat::baseName(QString(), start), QStringLiteral("2026-12-10-140509"));
        // infoPath appends .info to the full CSV path, extension included.
        QCOMPARE(CsvLogFormat::infoPath(QStringLiteral("/x/a.csv")), QStringLiteral("/x/a.csv.info"));
    }

    // A decimal comma clashes with a comma separator and is reported; semicolon and tab are
    // accepted with it.
    void refusedOptions()
    {
        CsvLogOptions options;
        options.decimalChar = QLatin1Char(',');
        options.separator = QLatin1Char(',');
        QVERIFY(CsvLogFormat::optionsProblem(options).contains(QStringLiteral("decimal comma")));
        options.separator = QLatin1Char(';');
        QVERIFY(CsvLogFormat::optionsProblem(options).isEmpty());
        options.separator = QLatin1Char('\t');
        QVERIFY(CsvLogFormat::optionsProblem(options).isEmpty());
    }

    // The info document holds the start as milliseconds and as local text with milliseconds, the
    // time mode, and the separator inside CDATA so a tab survives. It then lists one numbered
    // column per result pair, counting from 1.
    void infoDocument()
    {
        const qint64 start = localMs(2026, 12, 10, 14, 5, 9, 42);
        const CJob j = job("D_MOTOR", "STATUS_LESEN", 0, {}, "ENGINE");
        const CJob k = job("D_EGS", "GEAR", 0, {});
        CsvLogOptions options;
        options.timeMode = 2;
        options.separator = QLatin1Char('\t');
        const QList<CJobResultPair> columns{
            column(j, result("RPM", "1", FormatReal, "1/min"), "Drehzahl <&>"),
            column(k, result("GANG", "1"))};
        // jobname shows the virtual name when the job has one, here ENGINE instead of
        // STATUS_LESEN. resultname is the column's display name with <, & and > escaped.
        const QByteArray expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                    "<CSVFile>\n"
                                    "    <info>\n"
                                    "        <starttime>" +
                                    QByteArray::number(start) +
                                    "</starttime>\n"
                                    "        <startdate>2026-12-10 14:05:09.042</startdate>\n"
                                    "        <timeformat>2</timeformat>\n"
                                    "        <CSVSeparator><![CDATA[\t]]></CSVSeparator>\n"
                                    "        <columns>\n"
                                    "            <column>\n"
                                    "                <number>1</number>\n"
                                    "                <ecu>D_MOTOR</ecu>\n"
                                    "                <jobname>ENGINE</jobname>\n"
                                    "                <virtualname>ENGINE</virtualname>\n"
                                    "                <resultname>Drehzahl &lt;&amp;&gt;</resultname>\n"
                                    "            </column>\n"
                                    "            <column>\n"
                                    "                <number>2</number>\n"
                                    "                <ecu>D_EGS</ecu>\n"
                                    "                <jobname>GEAR</jobname>\n"
                                    "                <virtualname></virtualname>\n"
                                    "                <resultname>GANG</resultname>\n"
                                    "            </column>\n"
                                    "        </columns>\n"
                                    "    </info>\n"
                                    "</CSVFile>\n";
        QCOMPARE(CsvLogFormat::infoDocument(start, options, columns), expected);

        // No columns: no columns element, still a complete document.
        const QByteArray empty = CsvLogFormat::infoDocument(start, options, {});
        // Without columns the columns element is left out entirely rather than written empty.
        QVERIFY(!empty.contains("<columns"));
        QVERIFY(empty.endsWith("    </info>\n</CSVFile>\n"));
    }
};

// No widgets are used, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestCsvLogFormat)
#include "tst_csvlogformat.moc"
