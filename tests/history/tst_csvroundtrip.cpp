// Logs written by the real data logger read back through CSVReader and PlayBack.
#include "csvfixtures.h"
#include "dayfixtures.h"
#include "formats/csvlogformat.h"
#include "history/csvjobexecutionsloader.h"
#include "history/playback.h"
#include "jobs/jobtext.h"

#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <cmath>
#include <limits>

using namespace LoggerFixtures;
using namespace CsvFixtures;
using DayFixtures::Consumer;

namespace {

// The reference start, a local date and time with milliseconds; every row time below is an offset
// in milliseconds from it, and it also starts each logger's hand-driven clock.
const qint64 T0 = QDateTime(QDate(2026, 1, 10), QTime(14, 5, 9, 40)).toMSecsSinceEpoch();
// A text value holding all three separators the tests use, a double quote and a CR LF line break,
// so the writer must quote the cell and every reader must keep it as one cell of one record.
const QString Awkward = QStringLiteral("a;b,\"q\"\tc\r\nd");

// Job identities with no results and no time, used as the owners of the filter columns and as what
// each read-back column's job must match.
const CJob EngineJob = job("D_MOTOR", "STATUS", 0, {});
// The gear job also carries a virtual name, so the read-back checks that the virtual name survives
// the log.
const CJob GearJob = job("D_EGS", "GEAR", 0, {}, "GEAR_V");

// One execution of the engine job at time at, with two real results that carry units; the values
// are passed as text, the form the logger writes.
CJob engine(qint64 at, const QString &oil, const QString &rpm)
{
    return job("D_MOTOR", "STATUS", at,
               {result("OELTEMP", oil, FormatReal,
                       "\xC2\xB0"
                       "C"),
                result("RPM", rpm, FormatReal, "1/min")});
}

// One execution of the gear job: a text result and two results in the helper's default format,
// which the read-back treats as numbers.
CJob gear(qint64 at, const QString &text, const QString &small, const QString &big)
{
    return job("D_EGS", "GEAR", at,
               {result("TEXT", text, FormatText), result("SMALL", small), result("BIG", big)}, "GEAR_V");
}

// The five logged columns in file order: two engine results, then three gear results. The first
// engine column has a display name of its own, and the read-back names list expects that name in
// place of OELTEMP.
QList<CJobResultPair> columns()
{
    return {column(EngineJob,
                   result("OELTEMP", {}, FormatReal,
                          "\xC2\xB0"
                          "C"),
                   "\xC3\x96ltemp"),
            column(EngineJob, result("RPM", {}, FormatReal, "1/min")),
            column(GearJob, result("TEXT", {}, FormatText)), column(GearJob, result("SMALL", {})),
            column(GearJob, result("BIG", {}))};
}

// One logged execution together with the clock value the logger sees when it handles it; the two
// differ so the time mode that records the logger's clock can be told apart from the modes that
// record the execution time.
struct Row
{
    CJob job;
    qint64 now; // the logger's clock when it writes the row
};

// Past midnight (a time of day wraps) and past 24 h of elapsed time.
QList<Row> rows()
{
    // Worked times: T0 is 14:05:09.040, so the third row at T0 + 10 h falls at 00:05:09.040 the
    // next day, and the last two, at T0 + 25 h and 25 h 500 ms, exceed a full day of elapsed time.
    // Engine and gear rows alternate, so in each row the other job's cells depend on the fill
    // setting.
    return {
        {engine(T0 + 1500, QStringLiteral("88.5"), QStringLiteral("812.5")), T0 + 1507},
        {gear(T0 + 2000, Awkward, QStringLiteral("1e-7"), QStringLiteral("123456789")), T0 + 2009},
        {engine(T0 + 10 * 3600000LL, QStringLiteral("-12.25"), QStringLiteral("0")), T0 + 10 * 3600000LL + 3},
        {gear(T0 + 25 * 3600000LL, QStringLiteral("abc"), QStringLiteral("-0.000123"),
              QStringLiteral("1.5e10")),
         T0 + 25 * 3600000LL + 1},
        {engine(T0 + 25 * 3600000LL + 500, QStringLiteral("100"), QStringLiteral("3000.25")),
         T0 + 25 * 3600000LL + 502}};
}

} // namespace

// Each test writes a log with the real DataLogger into a temporary folder and drives its clock by
// hand. It then reads the file back through Python's csv module, CSVReader, PlayBack and, in two
// tests, the Log Viewer's loader, and compares what each of them returns.
class TestCsvRoundTrip : public QObject
{
    Q_OBJECT

private slots:
    // Sets the C library's numeric locale to "C", so C-level number formatting and parsing use a
    // point whatever the machine's locale; the decimal character in the files then comes only from
    // the logger's setting.
    void initTestCase() { std::setlocale(LC_NUMERIC, "C"); }

    // Each row combines a separator, a decimal character, a time mode from 0 to 3 (named by the
    // data tags), markers, units in the heading and filling of all columns; across the six rows
    // every separator and every time mode occurs at least once.
    void roundTrip_data()
    {
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("decimal");
        QTest::addColumn<int>("timeMode");
        QTest::addColumn<bool>("markers");
        QTest::addColumn<bool>("units");
        QTest::addColumn<bool>("fill");
        QTest::newRow("; . elapsed ms") << ";"
                                        << "." << 0 << false << false << true;
        QTest::newRow("; , elapsed clock marker units no-fill") << ";"
                                                                << "," << 1 << true << true << false;
        QTest::newRow(", . time of day marker") << ","
                                                << "." << 2 << true << false << true;
        QTest::newRow("tab , system ms units") << "\t"
                                               << "," << 3 << false << true << true;
        QTest::newRow("tab . elapsed clock no-fill") << "\t"
                                                     << "." << 1 << false << false << false;
        QTest::newRow("; , time of day units no-fill") << ";"
                                                       << "," << 2 << false << true << false;
    }
    void roundTrip()
    {
        QFETCH(QString, separator);
        QFETCH(QString, decimal);
        QFETCH(int, timeMode);
        QFETCH(bool, markers);
        QFETCH(bool, units);
        QFETCH(bool, fill);
        // Only the first character of each data string is used; the tab rows give '\t' here.
        const QChar sep = separator.at(0);
        const QChar point = decimal.at(0);

        // The folder and the log in it are removed when dir goes out of scope at the end of the
        // test.
        QTemporaryDir dir;
        QString path;
        {
            // now is captured by reference, so setting it before each handleData decides the time
            // the logger sees for that write.
            qint64 now = T0;
            // The logger lives only in this block, so it is stopped and destroyed before any
            // reader opens the file.
            DataLogger logger;
            logger.setClock([&now] { return now; });
            logger.setLogFolder(dir.path());
            logger.setSeparator(sep);
            logger.setDecimalChar(point);
            logger.setTimeMode(timeMode);
            logger.setMarkersEnabled(markers);
            logger.setUnitsInHeading(units);
            logger.setFillAllColumns(fill);
            // The filters fix the five columns and their order before startLogging writes the
            // heading.
            logger.setFilters(columns());
            logger.startLogging();
            for (const Row &row : rows()) {
                now = row.now;
                logger.handleData(row.job);
                // With markers on, a marker event follows every row; it must not add a record,
                // since the record count below stays at one heading plus five rows.
                if (markers)
                    logger.onMarkerEvent();
            }
            // The path is kept outside the block because the logger is destroyed at its end;
            // separators are turned into '/' for the loads below.
            path = QDir::fromNativeSeparators(logger.fileName());
            logger.stopLogging();
        }

        // Python's csv module and CSVReader read the same cells.
        bool ok = false;
        const QList<QStringList> python = pythonCells(path, &ok);
        QVERIFY(ok);
        // Five rows plus the heading: the CR LF inside the quoted gear text must not start a new
        // record.
        QCOMPARE(python.size(), rows().size() + 1);
        {
            CSVReader reader;
            CSVReader::LoadOptions options;
            // CSVReader is given the separator explicitly as a plain char, so the tab rows pass
            // '\t'.
            options.separator = char(sep.toLatin1());
            QVERIFY(reader.load(path, options));
            // The reader and the external parser must agree on the record count and on every cell
            // of every record, heading included.
            QCOMPARE(reader.lineCount(), python.size());
            for (int r = 0; r < python.size(); ++r)
                QCOMPARE(recordCells(reader, r), python.at(r));
        }

        // PlayBack gets only the path, so it has to take the separator, decimal character, time
        // mode and columns from the file itself.
        PlayBack playback;
        QVERIFY(playback.load(path));
        // Playback rows leave out the heading: five rows come back for five written.
        QCOMPARE(playback.rowCount(), rows().size());
        const auto descriptions = playback.columnDescriptions();
        // Five descriptions, looked up by the numbers 1 to 5, so the time column has no entry
        // among them.
        QCOMPARE(descriptions.size(), 5);
        // The names expected back: the first column's own display name instead of OELTEMP, and the
        // plain result names for the rest.
        const QStringList names{QStringLiteral("Öltemp"), QStringLiteral("RPM"), QStringLiteral("TEXT"),
                                QStringLiteral("SMALL"), QStringLiteral("BIG")};
        for (int c = 1; c <= 5; ++c) {
            const ColumnDescription &d = descriptions.value(c);
            QCOMPARE(d.resultName, names.at(c - 1));
            // Columns 1 and 2 belong to the engine job and 3 to 5 to the gear job; ECU, key and
            // virtual name are checked to place each column on its job.
            const CJob &expected = c <= 2 ? EngineJob : GearJob;
            QCOMPARE(d.job.ecu, expected.ecu);
            QCOMPARE(d.job.key(), expected.key());
            QCOMPARE(d.job.virtualName, expected.virtualName);
        }
        // Units come back only in rows that put them in the heading; otherwise both real columns
        // report an empty unit.
        QCOMPARE(descriptions.value(1).unit, units ? QStringLiteral("°C") : QString());
        QCOMPARE(descriptions.value(2).unit, units ? QStringLiteral("1/min") : QString());

        const QList<Row> written = rows();
        for (int r = 0; r < written.size(); ++r) {
            // position() counts from 0 and advances by one with each StepForward, so it equals the
            // loop index.
            QCOMPARE(playback.position(), r);
            const QList<CJob> jobs = playback.current();
            QCOMPARE(playback.rowStatus(), PlayBack::RowRead);
            // Every row gives both jobs even though each log row came from one execution; the
            // cells of the job that did not run are empty or filled, depending on the fill
            // setting.
            QCOMPARE(jobs.size(), 2);
            // In time mode 3 the row time is the logger's clock at the write; in the other modes
            // it is the job's own execution time. For the first row, mode 3 expects T0 + 1507 and
            // the others expect T0 + 1500.
            const qint64 time = timeMode == 3 ? written.at(r).now : written.at(r).job.lastExecMs;
            const QStringList &cells = python.at(r + 1);
            // column walks the external parser's cells from 1, after the time cell, through all
            // results of both jobs in order.
            int column = 1;
            for (const CJob &j : jobs) {
                QCOMPARE(j.lastExecMs, time);
                for (const CJobResult &res : j.results) {
                    const QString cell = cells.at(column);
                    const QString what =
                        QStringLiteral("row %1 column %2 \"%3\"").arg(r).arg(column).arg(cell);
                    QVERIFY2(JobText::toText(res.name) == names.at(column - 1), qPrintable(what));
                    // An empty cell, from the job that did not run in a row without fill, reads
                    // back as a real result holding NaN with no text, whatever the column's own
                    // format.
                    if (cell.isEmpty()) {
                        QVERIFY2(res.format == FormatReal && std::isnan(res.realValue), qPrintable(what));
                        QVERIFY(res.valueText.isEmpty());
                    } else if (column == 3) {
                        QCOMPARE(res.format, int(FormatText));
                        QVERIFY(res.valueText == Awkward || res.valueText == QLatin1String("abc"));
                        QCOMPARE(res.valueText, cell);
                    } else {
                        // Numbers are compared with the cell text as written, read with the row's
                        // decimal character, and not with the value given to the logger, so the
                        // logger's formatting of values such as 1e-7 or 1.5e10 plays no part here.
                        QCOMPARE(res.format, int(FormatReal));
                        QVERIFY2(res.realValue == cellNumber(cell, point), qPrintable(what));
                    }
                    ++column;
                }
            }
            // After the loop column must be 6, one past the five result columns, so no result is
            // missing or extra.
            QCOMPARE(column, 6);
            playback.execOp(PlayBack::StepForward, 0);
        }
        // After the fifth StepForward the playback is at its end: current() gives no jobs and the
        // status reports the end instead of a read row.
        QVERIFY(playback.atEnd());
        QVERIFY(playback.current().isEmpty());
        QCOMPARE(playback.rowStatus(), PlayBack::RowAtEnd);
    }
    // One cell, as the logger writes it or as another program does: a number in every reader, or
    // the text as written. A decimal comma stands between two digits; a value text the logger
    // writes as text ("2994666," of a counter with its separator) stays text.
    void cellsReadAlike_data()
    {
        // number says whether every reader must give a real result; value is what that result must
        // equal, and it is unused for text rows.
        QTest::addColumn<QString>("cell");
        QTest::addColumn<bool>("number");
        QTest::addColumn<double>("value");
        // Each row's cell string is also its data tag; text rows carry 0.0 as an unused value.
        const auto text = [](const char *cell) {
            QTest::newRow(cell) << QString::fromLatin1(cell) << false << 0.0;
        };
        const auto number = [](const char *cell, double value) {
            QTest::newRow(cell) << QString::fromLatin1(cell) << true << value;
        };
        // Text cases: a comma with no digit on one side, two commas, a trailing comma after a
        // digit, or a comma right before the exponent; the first two also start with a space.
        text(" 2994666,");
        text(" 1,");
        text("1,");
        text(",5");
        text(",");
        text("1,,5");
        text("1,5,");
        text("1,e5");
        // Number cases: a decimal comma between digits, a sign, spaces on both sides, an exponent
        // after the comma, a point with digits on one side only, and a plain integer.
        number("1,5", 1.5);
        number("-0,25", -0.25);
        number(" 12,75 ", 12.75);
        number("1,5e3", 1500);
        number("1.", 1);
        number(".5", 0.5);
        number("2994666", 2994666);
    }
    void cellsReadAlike()
    {
        QFETCH(QString, cell);
        QFETCH(bool, number);
        QFETCH(double, value);
        QTemporaryDir dir;
        // The quoted cell, used in failure messages so a failing check shows which cell it was.
        const QString what = QStringLiteral("\"%1\"").arg(cell);
        // The Log Viewer's loader, the playback's rows and values: the same for each file.
        const auto readsAsWritten = [&](const QString &path, const QString &written, bool number,
                                        double value) {
            PlayBack playback;
            QVERIFY(playback.load(path));
            // Every file in this test holds exactly two data rows, with B holding 1 and then 2.
            QCOMPARE(playback.rowCount(), 2);
            for (int r = 0; r < 2; ++r) {
                const QList<CJob> jobs = playback.current();
                // rowProblem is printed when a row is not read, so the failure names the cause.
                QVERIFY2(playback.rowStatus() == PlayBack::RowRead, qPrintable(playback.rowProblem()));
                QCOMPARE(jobs.size(), 1);
                const CJobResult &res = jobs.first().results.first();
                if (number) {
                    QVERIFY2(res.format == FormatReal && res.realValue == value, qPrintable(what));
                } else {
                    QVERIFY2(res.format == FormatText,
                             qPrintable(what + QStringLiteral(" read as a number")));
                    QCOMPARE(res.valueText, written);
                }
                // The second result, column B, holds 1 and then 2 in every file, which also
                // confirms that the rows come in order.
                QCOMPARE(jobs.first().results.at(1).realValue, double(r + 1));
                // currentValues gives the row as plain doubles, one per result column: the number,
                // or NaN where the cell is text.
                CsvRowValues values;
                QVERIFY(playback.currentValues(&values));
                QCOMPARE(values.values.size(), size_t(2));
                if (number)
                    QCOMPARE(values.values.front(), value);
                else
                    QVERIFY2(std::isnan(values.values.front()), qPrintable(what));
                playback.execOp(PlayBack::StepForward, 0);
            }
            CsvJobExecutionsLoader loader;
            Consumer consumer(&loader);
            loader.requestQuery(path);
            QVERIFY(consumer.waitForEnd());
            QCOMPARE(consumer.errors, QStringList());
            // finished holds one entry per query: the two rows delivered.
            QCOMPARE(consumer.finished, QList<int>{2});
            for (const CJob &j : std::as_const(consumer.jobs)) {
                const CJobResult &res = j.results.first();
                if (number) {
                    QVERIFY2(res.format == FormatReal && res.realValue == value, qPrintable(what));
                } else {
                    QVERIFY2(res.format == FormatText,
                             qPrintable(what + QStringLiteral(" read as a number")));
                    QCOMPARE(res.valueText, written);
                }
            }
        };

        // Written by another program, without a sidecar.
        const QByteArray rows = "time;A;B\n0;" + cell.toLatin1() + ";1\n100;" + cell.toLatin1() + ";2\n";
        const QString plain = dir.filePath(QStringLiteral("plain.csv"));
        QVERIFY(writeBytes(plain, rows));
        readsAsWritten(plain, cell, number, value);
        // A failing check inside the lambda returns only from the lambda, so the test stops here
        // explicitly before it writes more files.
        if (QTest::currentTestFailed())
            return;

        // Written by the logger as the value text of a result, with either decimal character.
        for (const QChar point : {QLatin1Char('.'), QLatin1Char(',')}) {
            // written is the cell as the logger writes this value text with this decimal
            // character, and loggedNumber says whether CsvLogFormat::readNumber accepts the text;
            // together they decide what each reader must give.
            const QString written = CsvLogFormat::valueCell(cell, false, point);
            bool loggedNumber = false;
            {
                double v = 0;
                loggedNumber = CsvLogFormat::readNumber(cell, &v);
            }
            QString path;
            {
                // The same logging setup as the round trip, but with the separator left at its
                // default, one text column A and one column B.
                qint64 now = T0;
                DataLogger logger;
                logger.setClock([&now] { return now; });
                logger.setLogFolder(dir.path());
                logger.setDecimalChar(point);
                const CJob base = job("D_MOTOR", "STATUS", 0, {});
                logger.setFilters({column(base, result("A", {}, FormatText)), column(base, result("B", {}))});
                logger.startLogging();
                for (int r = 0; r < 2; ++r) {
                    // Rows 100 ms apart from T0, with B holding 1 and then 2, matching the two
                    // rows of the other program's file.
                    now = T0 + 100 * r;
                    logger.handleData(
                        job("D_MOTOR", "STATUS", now,
                            {result("A", cell, FormatText), result("B", QString::number(r + 1))}));
                }
                path = QDir::fromNativeSeparators(logger.fileName());
                logger.stopLogging();
            }
            // A number at the logger's six digits; a text the logger keeps as it is reads back as
            // that text, unless it is a number with a decimal comma (which the reader cannot tell
            // from one the logger wrote).
            if (loggedNumber) {
                // When readNumber accepts the cell, the log holds the logger's formatted number,
                // so every reader must give the value of that written text and not of the original
                // cell.
                readsAsWritten(path, written, true, cellNumber(written, point));
            } else {
                // Otherwise the logger must write the text unchanged, and the log must read
                // exactly like the other program's file, as a number or as text according to the
                // data row.
                QCOMPARE(written, cell);
                readsAsWritten(path, written, number, value);
            }
            if (QTest::currentTestFailed())
                return;
        }
    }
    // A name or unit of any text: the log reads back whole through the reader, the playback and
    // the Log Viewer's loader, the name as the sidecar holds it and the unit from the column's own
    // heading. The odd column sits beside a plain one (RPM [1/min] unless a row says otherwise),
    // logged by the same job or by the same job of another ECU.
    void oddNamesAndUnits_data()
    {
        // name and unit are raw bytes, so they can hold control characters, CR, LF, quotes and
        // separators.
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("unit");
        QTest::addColumn<bool>("last"); // the odd column last, else between two plain ones
        QTest::addColumn<QString>("separator");
        QTest::addColumn<bool>("markers");
        QTest::addColumn<QString>("shown"); // the name read back
        QTest::addColumn<QByteArray>("neighbour");
        QTest::addColumn<QByteArray>("neighbourUnit");
        QTest::addColumn<QByteArray>("oddEcu");       // another ECU logs the odd column
        QTest::addColumn<QStringList>("loaderNames"); // the loader's names when they differ
        // row puts the odd column beside RPM [1/min] and LOAD [%], all logged by one job; shown
        // defaults to the name decoded as UTF-8, and loaderNames is left empty so the test derives
        // it.
        const auto row = [](const char *what, const QByteArray &name, const QByteArray &unit, bool last,
                            const char *separator = ";", bool markers = false, const char *shown = nullptr) {
            QTest::newRow(what) << name << unit << last << QString::fromLatin1(separator) << markers
                                << (shown ? QString::fromUtf8(shown) : QString::fromUtf8(name))
                                << QByteArray("RPM") << QByteArray("1/min") << QByteArray() << QStringList();
        };
        // beside gives the odd column no unit and puts it in the middle; oddEcu, when set, makes
        // its owner another ECU's job, and loaderNames lists the loader's names where they differ
        // from the shown ones.
        const auto beside = [](const char *what, const QByteArray &name, const QByteArray &neighbour,
                               const QByteArray &neighbourUnit, const QByteArray &oddEcu,
                               const QStringList &loaderNames = {}) {
            QTest::newRow(what) << name << QByteArray() << false << QStringLiteral(";") << false
                                << QString::fromUtf8(name) << neighbour << neighbourUnit << oddEcu
                                << loaderNames;
        };
        // A unit laid out over three lines by an XML editor.
        row("unit over lines, middle", "STATUS_LMM_RATIO", "\nratio\n", false);
        row("unit over lines, last", "STATUS_LMM_RATIO", "\nratio\n", true);
        row("unit over CR LF lines, last, marker", "STATUS_LMM_RATIO", "\r\n    ratio\r\n", true, ";", true);
        row("line break in name, middle", "LMM\nRATIO", "%", false);
        row("CR LF in name, last", "LMM\r\nRATIO", "%", true);
        row("CR alone in name, last", "LMM\rRATIO", "%", true);
        row("line breaks in name and unit, last, marker", "A\r\nB", "\r\nkg\r\n", true, ";", true);
        row("separator in name and unit", "a;b", "m;s", false);
        row("comma separator, comma in name and unit", "a,b", "1,5", true, ",");
        row("tab separator, tab in name and unit", "a\tb", "k\tg", false, "\t");
        row("quotes", "\"Q\" \"x", "\"", true);
        row("quote first, line break in unit", "\"LMM", "a\r\nb", false);
        // The control character is dropped from the shown name, which reads back as AB.
        row("control character in name",
            "A\x01"
            "B",
            "u", false, ";", false, "AB");
        row("control character in unit", "CTRL", "k\x02g", true);
        // The character XML cannot hold is dropped as well, so the name reads back as AB.
        row("character XML cannot hold in name",
            "A\xEF\xBF\xBE"
            "B",
            "u", true, ";", false, "AB");
        // The sidecar holds no name at all: the heading names the column.
        row("name of only a control character", "\x01", "u", false);
        row("name of only a control character, no unit, last, marker", "\x02", "", true, ";", true);
        // No name at all: the column is named by its number and keeps its unit.
        row("empty name with unit, middle", "", "u", false, ";", false, "column 2");
        row("empty name with unit, last, marker", "", "u", true, ";", true, "column 3");
        row("empty name without unit, middle", "", "", false, ";", false, "column 2");
        row("brackets in name and unit", "N [1]", "a [b]", false);
        row("outside Latin-1 in name, line break in unit", "\xCE\xA9-Wert", "\n%\n", true);
        // The shown name drops only the control character and keeps the CR LF, the quotes and the
        // separator.
        row("all at once, last, marker", "x\r\n\"y\";z\x01", "\"\r\n[", true, ";", true, "x\r\n\"y\";z");
        // A column without a unit keeps none beside a heading of its name with one.
        beside("two jobs, one result name, one unit", "RPM", "RPM", "1/min", "ECU_B",
               {"RPM (D73N57C0/STATUS_MESSWERTE)", "LOAD", "RPM (ECU_B/STATUS_MESSWERTE)"});
        // Without oddEcu this is one job, and neither column has a unit, so the heading N [1] must
        // stay a name and not be split into N with unit 1.
        beside("N beside a column named N [1]", "N", "N [1]", "", {});
    }
    void oddNamesAndUnits()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, unit);
        QFETCH(bool, last);
        QFETCH(QString, separator);
        QFETCH(bool, markers);
        QFETCH(QString, shown);
        QFETCH(QByteArray, neighbour);
        QFETCH(QByteArray, neighbourUnit);
        QFETCH(QByteArray, oddEcu);
        QFETCH(QStringList, loaderNames);
        // Seven executions of the base job; with a second ECU each one also has an execution of
        // the odd job, giving 14 rows.
        constexpr int Rows = 7;
        const CJob base = job("D73N57C0", "STATUS_MESSWERTE", 0, {});
        const bool twoJobs = !oddEcu.isEmpty();
        // Without a second ECU the odd column belongs to the base job itself.
        const CJob oddJob = twoJobs ? job(oddEcu.constData(), "STATUS_MESSWERTE", 0, {}) : base;
        CJobResult odd = result("", {}, FormatReal, unit);
        odd.name = name;
        CJobResult plain = result("", {}, FormatReal, neighbourUnit);
        plain.name = neighbour;
        // The default order is plain, odd, LOAD; last swaps it to plain, LOAD, odd, and oddAt
        // follows the odd column.
        QList<CJobResult> results{plain, odd, result("LOAD", {}, FormatReal, "%")};
        if (last)
            results.swapItemsAt(1, 2);
        const int oddAt = last ? 2 : 1;
        // names holds each column's result name as text; shownNames swaps in for the odd column
        // what the readers are expected to show, such as AB for a name with a control character.
        const QStringList names{JobText::toText(results.at(0).name), JobText::toText(results.at(1).name),
                                JobText::toText(results.at(2).name)};
        QStringList shownNames = names;
        shownNames[oddAt] = shown;
        // The units as text in file column order, which both the playback and the loader must
        // return.
        QStringList units;
        for (const CJobResult &r : results)
            units.append(JobText::toText(r.unit));
        // The columns in the order a row's jobs carry them: the base job's, then the other ECU's.
        QList<int> order{0, 1, 2};
        // Worked: with oddAt 1 and two jobs, order becomes {0, 2, 1}: the base job's two columns
        // first, then the odd job's one.
        if (twoJobs) {
            order.removeOne(oddAt);
            order.append(oddAt);
        }
        // Without explicit loader names, the loader is expected to show the playback's names in
        // job order.
        if (loaderNames.isEmpty()) {
            for (int c : order)
                loaderNames.append(shownNames.at(c));
        }
        // Each cell gets its own value with a .5 fraction, e.g. row 3 column 2 gives 32.5, so a
        // swapped row or column shows up, and the value prints and reads back exactly.
        const auto value = [](int row, int column) { return row * 10 + column + 0.5; };
        // With two jobs each round logs the odd column's job first, then the base job, at the same
        // time: the first row of a round still holds the base job's values of the round before.
        const int perRound = twoJobs ? 2 : 1;
        const int logged = Rows * perRound;
        // Worked with two jobs: row 4 is the first row of round 2, so column oddAt holds value(2,
        // oddAt) while the base columns still hold round 1's values, e.g. 10.5 for column 0; row 5
        // holds round 2 everywhere; in row 0 the base columns are NaN.
        const auto expected = [&](int row, int column) {
            const int round = row / perRound;
            if (twoJobs && row % 2 == 0 && column != oddAt)
                return round == 0 ? std::numeric_limits<double>::quiet_NaN() : value(round - 1, column);
            return value(round, column);
        };

        QTemporaryDir dir;
        QString path;
        {
            qint64 now = T0;
            DataLogger logger;
            logger.setClock([&now] { return now; });
            logger.setLogFolder(dir.path());
            // Only the first character of the separator is used; units always go into the heading
            // in this test, so unit read-back is checked in every row.
            logger.setSeparator(separator.at(0));
            logger.setUnitsInHeading(true);
            logger.setMarkersEnabled(markers);
            QList<CJobResultPair> pairs;
            // The owner of each column follows results: the odd column belongs to oddJob, and the
            // other two to the base job.
            for (int c = 0; c < 3; ++c)
                pairs.append(column(c == oddAt ? oddJob : base, results.at(c)));
            logger.setFilters(pairs);
            logger.startLogging();
            for (int r = 0; r < Rows; ++r) {
                CJob j = base;
                // The clock and the execution time move together, 100 ms per round, e.g. round 3
                // at T0 + 300.
                j.lastExecMs = now = T0 + 100 * r;
                j.results = results;
                for (int c = 0; c < 3; ++c)
                    j.results[c].valueText = QString::number(value(r, c));
                if (twoJobs) {
                    CJob o = oddJob;
                    o.lastExecMs = j.lastExecMs;
                    // The odd result is taken out of the base job's results and logged first,
                    // alone, by the other ECU's job; the base job then carries the remaining two.
                    o.results = {j.results.takeAt(oddAt)};
                    logger.handleData(o);
                }
                logger.handleData(j);
            }
            path = QDir::fromNativeSeparators(logger.fileName());
            logger.stopLogging();
        }

        // The writer writes what Python's csv module reads whole, and the reader reads the same.
        bool ok = false;
        const QList<QStringList> python = pythonCells(path, &ok);
        QVERIFY(ok);
        // One heading plus one record per handled execution: 8 records, or 15 with two jobs.
        QCOMPARE(python.size(), logged + 1);
        // The heading holds the time cell and three result cells, plus one more when markers are
        // on.
        QCOMPARE(python.at(0).size(), 4 + (markers ? 1 : 0));
        {
            CSVReader reader;
            CSVReader::LoadOptions options;
            options.separator = char(separator.at(0).toLatin1());
            QVERIFY(reader.load(path, options));
            QCOMPARE(reader.lineCount(), python.size());
            // headerFields must match the external parser's first record, so a name or unit with
            // line breaks, quotes or separators stays in one heading cell.
            QCOMPARE(reader.headerFields(), python.at(0));
            for (int r = 0; r < python.size(); ++r)
                QCOMPARE(recordCells(reader, r), python.at(r));
        }

        PlayBack playback;
        QVERIFY(playback.load(path));
        QCOMPARE(playback.rowCount(), logged);
        const auto descriptions = playback.columnDescriptions();
        // Three descriptions whatever the names and units look like: nothing in them may split or
        // merge columns.
        QCOMPARE(descriptions.size(), 3);
        for (int c = 1; c <= 3; ++c) {
            QCOMPARE(descriptions.value(c).resultName, shownNames.at(c - 1));
            QCOMPARE(descriptions.value(c).unit, units.at(c - 1));
        }
        for (int r = 0; r < logged; ++r) {
            const QList<CJob> jobs = playback.current();
            QVERIFY2(playback.rowStatus() == PlayBack::RowRead, qPrintable(playback.rowProblem()));
            // One job per row, or the base job and the odd job when two ECUs log.
            QCOMPARE(jobs.size(), twoJobs ? 2 : 1);
            QList<CJobResult> results;
            for (const CJob &j : jobs) {
                // Both rows of a round carry the round's time.
                QCOMPARE(j.lastExecMs, T0 + 100 * (r / perRound));
                results += j.results;
            }
            QCOMPARE(results.size(), 3);
            // Results come in job order, so order maps each position k back to its file column c.
            for (int k = 0; k < 3; ++k) {
                const int c = order.at(k);
                const CJobResult &res = results.at(k);
                QCOMPARE(JobText::toText(res.name), shownNames.at(c));
                QCOMPARE(JobText::toText(res.unit), units.at(c));
                QCOMPARE(res.realValue, expected(r, c));
            }
            playback.execOp(PlayBack::StepForward, 0);
        }
        QVERIFY(playback.atEnd());

        // The Log Viewer's loader: every row an execution, none damaged.
        CsvJobExecutionsLoader loader;
        Consumer consumer(&loader);
        loader.requestQuery(path);
        QVERIFY(consumer.waitForEnd());
        QCOMPARE(consumer.errors, QStringList());
        QCOMPARE(consumer.problems, QStringList());
        QCOMPARE(consumer.totalRows, logged);
        QCOMPARE(consumer.finished, QList<int>{logged});
        QCOMPARE(consumer.jobs.size(), logged);
        for (int r = 0; r < logged; ++r) {
            const CJob &j = consumer.jobs.at(r);
            QCOMPARE(j.lastExecMs, T0 + 100 * (r / perRound));
            QCOMPARE(j.results.size(), 3);
            for (int k = 0; k < 3; ++k) {
                const int c = order.at(k);
                // Names come from loaderNames, which may tell repeated names apart; units and
                // values must be the same as in the playback.
                QCOMPARE(JobText::toText(j.results.at(k).name), loaderNames.at(k));
                QCOMPARE(JobText::toText(j.results.at(k).unit), units.at(c));
                QCOMPARE(j.results.at(k).realValue, expected(r, c));
            }
        }
    }
};

// Runs the tests with a non-GUI application object, whose event loop the waits and loaders rely
// on.
QTEST_GUILESS_MAIN(TestCsvRoundTrip)
#include "tst_csvroundtrip.moc"
