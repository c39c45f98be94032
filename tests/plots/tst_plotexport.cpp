// Export formats of the plot window: time and value texts, file names, CSV read back, streaming lines.
#include "filesizelimit.h"
#include "history/playback.h"
#include "plots/customqwtcurve.h"
#include "plots/plotexport.h"
#include "plots/plotstreamlines.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <limits>

// QTest runs each private slot as one test case; a slot ending in _data supplies the rows that the
// slot of the same name, without the suffix, reads with QFETCH.
class TstPlotExport : public QObject
{
    Q_OBJECT
private slots:
    void timeText_data();
    void timeText();
    void valueText();
    void fileNames();
    void uniquePaths();
    void csvReadsBack();
    void csvOfAnyNameReadsBack_data();
    void csvOfAnyNameReadsBack();
    void exportThatDoesNotFitLeavesNothing_data();
    void exportThatDoesNotFitLeavesNothing();
    void metaLine();
    void valuesLine();
};

// Each row gives a time in milliseconds and its expected text with a decimal point and with a
// decimal comma.
void TstPlotExport::timeText_data()
{
    QTest::addColumn<double>("ms");
    QTest::addColumn<QString>("point");
    QTest::addColumn<QString>("comma");
    QTest::newRow("start") << 0.0 << "00:00:00.000"
                           << "00:00:00,000";
    // 65000 ms is 65 s, that is 1 min 5 s, so the text reads 00:01:05.000.
    QTest::newRow("65 s") << 65000.0 << "00:01:05.000"
                          << "00:01:05,000";
    QTest::newRow("65.25 s") << 65250.0 << "00:01:05.250"
                             << "00:01:05,250";
    // Past the first hour the milliseconds stay.
    QTest::newRow("1:02:05") << 3725000.0 << "01:02:05.000"
                             << "01:02:05,000";
    QTest::newRow("1:02:05.007") << 3725007.0 << "01:02:05.007"
                                 << "01:02:05,007";
    // Hours do not wrap at 24: 108000123 ms is 108000 s, exactly 30 h, plus 123 ms, so the hour
    // field reads 30.
    QTest::newRow("30 h") << 108000123.0 << "30:00:00.123"
                          << "30:00:00,123";
}

void TstPlotExport::timeText()
{
    QFETCH(double, ms);
    QFETCH(QString, point);
    QFETCH(QString, comma);
    QCOMPARE(PlotExport::timeText(ms), point);
    // The second argument replaces only the separator before the milliseconds; the colons stay as
    // they are.
    QCOMPARE(PlotExport::timeText(ms, QLatin1Char(',')), comma);
}

void TstPlotExport::valueText()
{
    // 1234567 has seven significant digits, one more than six, so the text switches to exponent
    // form with the sixth digit rounded up.
    QCOMPARE(PlotExport::valueText(1234567), QStringLiteral("1.23457e+06"));
    // The separator argument replaces the decimal point in the value text, so 12.5 becomes 12,5.
    QCOMPARE(PlotExport::valueText(12.5, QLatin1Char(',')), QStringLiteral("12,5"));
    QCOMPARE(PlotExport::valueText(-0.25), QStringLiteral("-0.25"));
    // The same text as QString::number(v, 'g', 6), whatever the C locale says.
    for (double v : {0.0, 1.0, -1e-5, 0.0001, 123456.0, 1234567.0, 1e21, 3.14159265, -2.5e-300, 99999.95})
        QCOMPARE(PlotExport::valueText(v), QString::number(v, 'g', 6));
}

void TstPlotExport::fileNames()
{
    // A fixed date and time keep the expected names stable; the 42 ms show as the three digits 042
    // in the stamp.
    const QDateTime when(QDate(2026, 6, 9), QTime(14, 3, 7, 42));
    const QString title = QStringLiteral("A/B: 1.5");
    // In the title, '/', ':' and '.' each become '_' while the space stays; the CSV name starts
    // with the stamp and ends with the result name, and the PNG name ends with the stamp.
    QCOMPARE(PlotExport::csvFileName(title, QStringLiteral("STAT_X_WERT"), when),
             QStringLiteral("2026-06-09-140307042_A_B_ 1_5_STAT_X_WERT.csv"));
    QCOMPARE(PlotExport::pngFileName(title, when), QStringLiteral("A_B_ 1_5_2026-06-09-140307042.png"));
    // Backslash, comma, colon, dot and slash all turn into underscores.
    QCOMPARE(PlotExport::safeFileName(QStringLiteral("a\\b,c:d.e/f")), QStringLiteral("a_b_c_d_e_f"));
}

// Two exports in the same millisecond get two files.
void TstPlotExport::uniquePaths()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // In an empty directory the proposed name comes back unchanged.
    const QString first = PlotExport::uniquePath(dir.path(), QStringLiteral("x_1.csv"));
    QCOMPARE(first, dir.filePath(QStringLiteral("x_1.csv")));
    QVERIFY(PlotExport::writeFile(first, "one", nullptr));
    const QString second = PlotExport::uniquePath(dir.path(), QStringLiteral("x_1.csv"));
    // Once x_1.csv exists, _2 goes before the extension, then _3 on the next call, not a second
    // _1.
    QCOMPARE(second, dir.filePath(QStringLiteral("x_1_2.csv")));
    QVERIFY(PlotExport::writeFile(second, "two", nullptr));
    QCOMPARE(PlotExport::uniquePath(dir.path(), QStringLiteral("x_1.csv")),
             dir.filePath(QStringLiteral("x_1_3.csv")));
    QString error;
    // A parent directory that does not exist makes writeFile fail and fill the error text; the
    // calls above pass nullptr for the error.
    QVERIFY(!PlotExport::writeFile(dir.filePath(QStringLiteral("missing/sub/x.csv")), "x", &error));
    QVERIFY(!error.isEmpty());
}

void TstPlotExport::csvReadsBack()
{
    CustomQwtCurve curve(CJobResultPair(CJob("E", "J"), "STAT_X_WERT"));
    // Times are milliseconds, so 65250 is 00:01:05,250; the last two points lie 1 ms apart, so
    // millisecond precision must survive the round trip.
    const QList<QPointF> points = {{65250, 12.5}, {3725007, -3}, {3725008, 1234567}};
    for (const QPointF &p : points)
        curve.appendPoint(p.x(), p.y());
    QByteArray csv;
    QBuffer buffer(&csv);
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QList<qsizetype> progress;
    // The callback receives a count and returns true to go on; the last count it gets equals the
    // three points written.
    QVERIFY(PlotExport::writeCurveCsv(buffer, PlotExport::snapshot(curve, QStringLiteral("STAT_X_WERT")),
                                      QLatin1Char(','), [&](qsizetype n) {
                                          progress << n;
                                          return true;
                                      }));
    QCOMPARE(progress.last(), qsizetype(3));
    QVERIFY(csv.endsWith('\n'));
    // trimmed drops the final newline, so the split yields no empty last line: one header and
    // three rows.
    const QList<QByteArray> lines = csv.trimmed().split('\n');
    // The first line after the header is the curve's first point: no start point at the origin.
    QCOMPARE(lines.size(), 4);
    // Fields are split by ';', so the ',' used as decimal separator does not clash with the field
    // separator.
    QCOMPARE(lines.at(0), QByteArray("Time;STAT_X_WERT"));
    QCOMPARE(lines.at(1), QByteArray("00:01:05,250;12,5"));

    // Parse every line back: h:m:s,zzz and the value with the decimal comma.
    QList<QPointF> read;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).split(';');
        QCOMPARE(fields.size(), 2);
        const QList<QByteArray> hms = fields.at(0).split(':');
        QCOMPARE(hms.size(), 3);
        const double seconds = QByteArray(hms.at(2)).replace(',', '.').toDouble();
        // 01:02:05,007 gives (3600 + 120) * 1000 + 5007 = 3725007 ms; qRound64 removes the
        // floating error of 5.007 * 1000.
        const double ms = (hms.at(0).toInt() * 3600 + hms.at(1).toInt() * 60) * 1000.0 + seconds * 1000.0;
        read << QPointF(qRound64(ms), QByteArray(fields.at(1)).replace(',', '.').toDouble());
    }
    QCOMPARE(read.at(0), points.at(0));
    QCOMPARE(read.at(1), points.at(1));
    QCOMPARE(read.at(2).x(), points.at(2).x());
    // 1234567 was written as 1,23457e+06, so it reads back as 1234570 rather than the stored
    // value.
    QCOMPARE(read.at(2).y(), 1234570.0); // six significant digits

    // A failing device or a cancel stops the write; a save file then leaves nothing behind.
    QBuffer readOnly;
    // A buffer opened read-only fails every write, so writeCurveCsv has to return false.
    QVERIFY(readOnly.open(QIODevice::ReadOnly));
    QVERIFY(!PlotExport::writeCurveCsv(readOnly, PlotExport::snapshot(curve, QStringLiteral("X")),
                                       QLatin1Char('.')));
    QTemporaryDir dir;
    // The third argument is the target path that saveCurveCsv writes to.
    PlotExport::CurveSnapshot shot = PlotExport::snapshot(curve, QStringLiteral("X"), dir.filePath("c.csv"));
    QString error;
    // A callback that returns false cancels; the save then reports an error and no file may exist
    // at the target.
    QVERIFY(!PlotExport::saveCurveCsv(
        shot, QLatin1Char('.'), [](qsizetype) { return false; }, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFile::exists(shot.path));
    // An empty callback is accepted and the save runs without progress reports.
    QVERIFY(PlotExport::saveCurveCsv(shot, QLatin1Char('.'), {}, &error));
    QVERIFY(QFile::exists(shot.path));
}

// The Log Viewer's reader reads an export back whole, whatever the curve's name holds and
// whatever decimal point the locale gave the window.
void TstPlotExport::csvOfAnyNameReadsBack_data()
{
    // Each row pairs a result name with a decimal separator; the names hold the field separator,
    // line breaks, quotes and letters outside ASCII.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QChar>("point");
    const QChar dot = QLatin1Char('.');
    QTest::newRow("plain") << QStringLiteral("STAT_X_WERT") << dot;
    QTest::newRow("separator") << QStringLiteral("a;b") << dot;
    QTest::newRow("line break") << QStringLiteral("a\nb") << dot;
    QTest::newRow("quotes") << QStringLiteral("\"q\" x\"") << dot;
    QTest::newRow("all at once") << QStringLiteral("\"x\r\ny;z") << dot;
    // Past ASCII: the names come back as they were, not as their UTF-8 bytes read one by one.
    QTest::newRow("Latin-1 letter") << QStringLiteral("Öltemp") << dot;
    QTest::newRow("outside Latin-1") << QStringLiteral("Ω-Wert") << dot;
    QTest::newRow("decimal comma") << QStringLiteral("STAT_X_WERT") << QChar(QLatin1Char(','));
    // ar_EG, fa_IR, ps_AF and their neighbours: U+066B ARABIC DECIMAL SEPARATOR.
    QTest::newRow("Arabic decimal point") << QStringLiteral("STAT_X_WERT") << QChar(0x066B);
    QTest::newRow("Arabic decimal point, name outside Latin-1") << QStringLiteral("Ω-Wert") << QChar(0x066B);
}

void TstPlotExport::csvOfAnyNameReadsBack()
{
    QFETCH(QString, name);
    QFETCH(QChar, point);
    CustomQwtCurve curve(CJobResultPair(CJob("E", "J"), "STAT_X_WERT"));
    // The five points include a jump of over an hour and runs 1 ms apart, so each row checks
    // millisecond times.
    const QList<QPointF> points = {{65250, 12.5}, {66000, -3}, {3725008, 1234.5}, {3725009, 0}, {3725010, 7}};
    for (const QPointF &p : points)
        curve.appendPoint(p.x(), p.y());
    QTemporaryDir dir;
    const PlotExport::CurveSnapshot shot =
        PlotExport::snapshot(curve, name, dir.filePath(QStringLiteral("c.csv")));
    QString error;
    QVERIFY2(PlotExport::saveCurveCsv(shot, point, {}, &error), qPrintable(error));
    QFile written(shot.path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // The file as the window writes it: the point in the time and in the value.
    const QString firstRow =
        QStringLiteral("00:01:05") + point + QStringLiteral("250;12") + point + QLatin1Char('5');
    // The row is searched for in the raw bytes as UTF-8, so a separator such as U+066B must appear
    // encoded in both the time and the value.
    QVERIFY(written.readAll().contains(firstRow.toUtf8()));

    PlayBack playback;
    QVERIFY(playback.load(shot.path));
    // The header must return the name exactly, so any quoting written for ';', line breaks or
    // quotes has to be undone on reading.
    QCOMPARE(playback.headerFields(), (QStringList{QStringLiteral("Time"), name}));
    QCOMPARE(playback.rowCount(), points.size());
    QCOMPARE(playback.columnDescriptions().size(), 1);
    QCOMPARE(playback.columnDescriptions().first().resultName, name);
    for (const QPointF &p : points) {
        // current() gives the jobs of the row at the reading position; execOp at the loop's end
        // steps one row on, so each pass checks the next point.
        const QList<CJob> jobs = playback.current();
        QVERIFY2(playback.rowStatus() == PlayBack::RowRead, qPrintable(playback.rowProblem()));
        QCOMPARE(jobs.size(), 1);
        QCOMPARE(jobs.first().lastExecMs, qint64(p.x()));
        QCOMPARE(jobs.first().results.size(), 1);
        QCOMPARE(jobs.first().results.first().format, int(FormatReal));
        // The values chosen have few enough digits that the six-digit text gives the double back
        // exactly.
        QCOMPARE(jobs.first().results.first().realValue, p.y());
        // The Log Viewer reads the values without building jobs.
        CsvRowValues values;
        QVERIFY2(playback.currentValues(&values), qPrintable(playback.rowProblem()));
        QCOMPARE(values.timeMs, qint64(p.x()));
        QCOMPARE(values.values, std::vector<double>{p.y()});
        playback.execOp(PlayBack::StepForward, 0);
    }
    // After stepping past the fifth row the reader has to report its end.
    QVERIFY(playback.atEnd());
}

// A full disk never leaves a cut export behind, and the error names the cause.
void TstPlotExport::exportThatDoesNotFitLeavesNothing_data()
{
    // The flag picks which writer runs under the size limit.
    QTest::addColumn<bool>("curve"); // the curve CSV, else a whole file of bytes
    QTest::newRow("file") << false;
    QTest::newRow("curve csv") << true;
}

void TstPlotExport::exportThatDoesNotFitLeavesNothing()
{
    QFETCH(bool, curve);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.csv"));
    CustomQwtCurve c(CJobResultPair(CJob("E", "J"), "STAT_X_WERT"));
    // Twenty points make a CSV longer than the 100-byte limit set below.
    for (int i = 0; i < 20; ++i)
        c.appendPoint(1000.0 * i, 12.5 + i);
    const PlotExport::CurveSnapshot shot = PlotExport::snapshot(c, QStringLiteral("STAT_X_WERT"), path);
    QString error;
    bool limited = false;
    bool saved = false;
    {
        // The braces destroy the limit object before the checks below; writes are tried only when
        // isSet reports that the limit took effect.
        FileSizeLimit fileLimit(100);
        limited = fileLimit.isSet();
        if (limited && curve)
            saved = PlotExport::saveCurveCsv(shot, QLatin1Char('.'), {}, &error);
        else if (limited)
            saved = PlotExport::writeFile(path, QByteArray(300, 'x'), &error);
    }
    // If the limit could not be set, errno's message tells why.
    QVERIFY2(limited, std::strerror(errno));
    QVERIFY(!saved);
    // The error text has to include the system message for EFBIG, the file-too-large code.
    QVERIFY2(error.contains(QString::fromLocal8Bit(std::strerror(EFBIG))), qPrintable(error));
    // No file may remain after the failed write, hidden ones included.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TstPlotExport::metaLine()
{
    CJob job("BMS46DS1", "STATUS");
    job.virtualName = "V1";
    CJobResult a;
    a.name = "STAT_SIN0_WERT";
    a.displayName = "Sinus \"0\"";
    CJobResult b;
    b.name = "INT1";
    job.addResult(a);
    job.addResult(b);
    // The expected line shows keys in alphabetical order, "job" carrying the virtual name, columns
    // numbered from 1, an empty displayname where none was set, escaped quotes and a closing
    // newline.
    const QByteArray line = PlotStreamLines::metaLine(job);
    QVERIFY(line.endsWith("}\n"));
    const QByteArray expected = "{\"_type\":\"meta\",\"columns\":[{\"displayname\":\"Sinus "
                                "\\\"0\\\"\",\"ecu\":\"BMS46DS1\",\"job\":\"V1\","
                                "\"n\":1,\"resultname\":\"STAT_SIN0_WERT\",\"virtualname\":\"V1\"},{"
                                "\"displayname\":\"\",\"ecu\":\"BMS46DS1\","
                                "\"job\":\"V1\",\"n\":2,\"resultname\":\"INT1\",\"virtualname\":\"V1\"}]}\n";
    QCOMPARE(line, expected);
}

void TstPlotExport::valuesLine()
{
    CJob job("E", "J");
    CJobResult real;
    real.name = "R";
    real.format = FormatReal;
    real.realValue = 1.5;
    CJobResult integer;
    integer.name = "I";
    integer.format = FormatInteger;
    integer.intValue = -42;
    CJobResult longValue;
    longValue.name = "L";
    longValue.format = FormatLong;
    longValue.longValue = 100000;
    CJobResult nan;
    nan.name = "N";
    nan.format = FormatReal;
    nan.realValue = std::numeric_limits<double>::quiet_NaN();
    for (const CJobResult &r : {real, integer, longValue, nan})
        job.addResult(r);
    // The timestamp is written as a whole number of milliseconds.
    const QByteArray line = PlotStreamLines::valuesLine(job, 1780000000123);
    // Integer and long results print without a fraction, and NaN becomes null, since JSON has no
    // NaN.
    QCOMPARE(line,
             QByteArray(R"({"timestamp":1780000000123,"values":[{"name":"R","value":1.5},)"
                        R"({"name":"I","value":-42},{"name":"L","value":100000},{"name":"N","value":null}]})"
                        "\n"));
    // Parsing the line back confirms that it is valid JSON, beyond matching the expected bytes.
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    QVERIFY(doc.isObject());
    QCOMPARE(doc.object().value(QStringLiteral("values")).toArray().size(), 4);
}

// QTEST_MAIN creates the application and runs every private slot; the moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TstPlotExport)
#include "tst_plotexport.moc"
