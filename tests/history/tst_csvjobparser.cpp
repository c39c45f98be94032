// Sidecar reading, row parsing and times of CSVJobParser.
#include "csvfixtures.h"
#include "history/csvjobparser.h"
#include "jobs/jobtext.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace CsvFixtures;

namespace {

// Tests CSVJobParser against sidecar XML files written to a temporary directory and against single
// CSV rows. The helpers build sidecar text from column elements, or build column descriptions
// directly. loadJobsInfoFromFile fills the separator, columns and start time.
// setColumnDescriptions groups the columns into job templates and mappings, and parseRow then
// turns one row into one CJob per job, with results in column order. Each _data table feeds the
// slot of the same name, one case per row, and times are checked raw through parseTime and, after
// a sidecar start and format, through rowTime.
QByteArray columnXml(int number, const char *ecu, const char *job, const char *result,
                     const char *virtualTag = "virtualname", const char *virtualName = "")
{
    // The virtual name element takes whatever tag the caller passes, so one helper writes both
    // virtualname and virtualjob; with the defaults it is an empty virtualname element.
    return QByteArray("<column><number>") + QByteArray::number(number) + "</number><ecu>" + ecu +
           "</ecu><jobname>" + job + "</jobname><" + virtualTag + ">" + virtualName + "</" + virtualTag +
           "><resultname>" + result + "</resultname></column>";
}

QByteArray sidecar(const QByteArray &inner)
{
    // Everything the parser reads sits inside CSVFile/info; callers pass the inner elements
    // already joined.
    return "<?xml version=\"1.0\"?><CSVFile><info>" + inner + "</info></CSVFile>";
}

// Builds a column without XML, for tests that hand descriptions to the parser directly.
ColumnDescription description(int number, const char *ecu, const char *job, const char *result)
{
    ColumnDescription d;
    d.columnNumber = number;
    d.job.ecu = ecu;
    d.job.jobName = job;
    d.resultName = QString::fromUtf8(result);
    return d;
}

// Two columns of one job and one of another job of the same ECU.
QMap<int, ColumnDescription> threeColumns()
{
    // Keys equal the column numbers; templatesAndMappings expects STATUS to become job 0 and
    // LIMITS job 1.
    return {{1, description(1, "D_MOTOR", "STATUS", "RPM")},
            {2, description(2, "D_MOTOR", "STATUS", "TEMP")},
            {3, description(3, "D_MOTOR", "LIMITS", "MAX")}};
}

} // namespace

// Each slot builds its own parser; m_dir lives as long as the test object, and slots reuse fixed
// file names inside it.
class TestCsvJobParser : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void sidecars_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QStringList>("columns"); // number:ecu/job/virtual/result
        // A tab separator inside CDATA, with a start time and time format beside the columns; the
        // first column's empty virtual name prints as an empty slot.
        QTest::newRow("as the logger writes it")
            << sidecar("<starttime>5</starttime><timeformat>1</timeformat><CSVSeparator><![CDATA[\t]]></"
                       "CSVSeparator>"
                       "<columns>" +
                       columnXml(1, "D_MOTOR", "STATUS", "RPM") +
                       columnXml(2, "D_EGS", "GEAR_V", "G", "virtualname", "GEAR_V") + "</columns>")
            << "\t" << QStringList{"1:D_MOTOR/STATUS//RPM", "2:D_EGS/GEAR_V/GEAR_V/G"};
        // The virtual name is also taken from a virtualjob element.
        QTest::newRow("virtualjob read too")
            << sidecar("<CSVSeparator>,</CSVSeparator>" + columnXml(1, "E", "J", "R", "virtualjob", "V"))
            << "," << QStringList{"1:E/J/V/R"};
        // Two separator elements leave the separator at the ';' the parser has without one, as the
        // next row shows.
        QTest::newRow("two separators")
            << sidecar("<CSVSeparator>,</CSVSeparator><CSVSeparator>,</CSVSeparator>") << ";"
            << QStringList{};
        QTest::newRow("no separator")
            << sidecar(columnXml(1, "E", "J", "R")) << ";" << QStringList{"1:E/J//R"};
        // A separator of two characters is not taken either.
        QTest::newRow("unusable separator")
            << sidecar("<CSVSeparator>ab</CSVSeparator>") << ";" << QStringList{};
        // For a repeated number the later column replaces the earlier one, and number 0 is
        // dropped, so one column remains.
        QTest::newRow("same number twice, number 0 skipped")
            << sidecar(columnXml(1, "E", "J", "A") + columnXml(1, "E", "J", "B") +
                       columnXml(0, "E", "J", "C"))
            << ";" << QStringList{"1:E/J//B"};
        // A sidecar cut off mid-element still yields the separator and the complete first column;
        // the partial second column is dropped.
        QTest::newRow("cut in the second column")
            << "<?xml version=\"1.0\"?><CSVFile><info><CSVSeparator>,</CSVSeparator>" +
                   columnXml(1, "E", "J", "A") + "<column><number>2</number><ecu>E"
            << "," << QStringList{"1:E/J//A"};
        // Content that is not XML at all still loads, leaving the defaults.
        QTest::newRow("no XML") << QByteArray("\x01\x02 not xml at all") << ";" << QStringList{};
    }
    void sidecars()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, separator);
        QFETCH(QStringList, columns);
        const QString path = m_dir.filePath(QStringLiteral("s.csv.info"));
        QVERIFY(writeBytes(path, content));
        CSVJobParser parser;
        // Every row here loads successfully, broken XML included; only a missing file fails, as
        // missingSidecarKeepsParser shows.
        QVERIFY(parser.loadJobsInfoFromFile(path));
        QCOMPARE(parser.separator(), separator);
        QStringList got;
        // The expected lists are in ascending column number, the order columnDescriptions must
        // yield.
        for (const ColumnDescription &d : parser.columnDescriptions())
            got.append(QStringLiteral("%1:%2/%3/%4/%5")
                           .arg(d.columnNumber)
                           .arg(JobText::toText(d.job.ecu), JobText::toText(d.job.jobName),
                                JobText::toText(d.job.virtualName), d.resultName));
        QCOMPARE(got, columns);
    }

    void missingSidecarKeepsParser()
    {
        CSVJobParser parser;
        parser.setSeparator(QStringLiteral(","));
        parser.setColumnDescriptions(threeColumns());
        // A failed load leaves every setting made before it untouched.
        QVERIFY(!parser.loadJobsInfoFromFile(m_dir.filePath(QStringLiteral("none.info"))));
        QCOMPARE(parser.separator(), QStringLiteral(","));
        QCOMPARE(parser.columnDescriptions().size(), 3);
        // A parser that never read a start time reports -1.
        QCOMPARE(parser.startTimeMs(), -1);
    }

    void templatesAndMappings()
    {
        CSVJobParser parser;
        parser.setColumnDescriptions(threeColumns());
        // Three columns over two distinct jobs give two templates but one mapping per column;
        // column 3 maps to job index 1, LIMITS.
        QCOMPARE(parser.jobTemplates().size(), 2);
        QCOMPARE(parser.mappings().size(), 3);
        QCOMPARE(parser.mappings().at(2).jobIndex, 1);

        // The first field is the time, so '00:00:00,250' reads as 250 ms; the three result fields
        // land in their columns' jobs.
        const QList<CJob> jobs = parser.parseRow(QStringLiteral("00:00:00,250;1.5;2;abc"));
        QCOMPARE(jobs.size(), 2);
        QCOMPARE(jobs.at(0).jobName, QByteArray("STATUS"));
        QCOMPARE(jobs.at(0).resultCount(), 2);
        QCOMPARE(jobs.at(1).resultCount(), 1);
        for (const CJob &j : jobs)
            QCOMPARE(j.lastExecMs, 250);
        const CJobResult rpm = jobs.at(0).resultAt(0);
        QCOMPARE(rpm.name, QByteArray("RPM"));
        QCOMPARE(rpm.format, int(FormatReal));
        QCOMPARE(rpm.type, QByteArray("real"));
        QCOMPARE(rpm.realValue, 1.5);
        // A real result also carries a text form in exponent notation with six decimals: 1.5
        // becomes 1.500000E+00.
        QCOMPARE(rpm.valueText, QStringLiteral("1.500000E+00"));
        QCOMPARE(jobs.at(0).resultAt(1).realValue, 2.0);
        // A cell that is not a number becomes a text result instead of rejecting the row.
        const CJobResult text = jobs.at(1).resultAt(0);
        QCOMPARE(text.format, int(FormatText));
        QCOMPARE(text.valueText, QStringLiteral("abc"));
    }

    void rows_data()
    {
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("jobCount");   // 0: the row parses to nothing
        QTest::addColumn<QString>("values"); // of the three results: numbers, "nan", or 't:' text
        // With ';' as separator a decimal comma reads as a point, also before an exponent:
        // -2,25e-3 gives -0.00225.
        QTest::newRow("decimal comma with ;") << ";"
                                              << "1;1,5;-2,25e-3;7" << 2 << "1.5 -0.00225 7";
        // With ',' as separator the same commas split the cells, giving five fields for three
        // columns, so the row is rejected.
        QTest::newRow("decimal comma with , splits") << ","
                                                     << "1,1,5,2,7" << 0 << "";
        // An empty cell gives NaN with an empty text; rows prints 'nan?' if that text is not
        // empty.
        QTest::newRow("empty cells are NaN") << ";"
                                             << "1;;2;" << 2 << "nan 2 nan";
        QTest::newRow("quoted text with separator") << ";"
                                                    << "1;\"a;b\";2;3" << 2 << "t:a;b 2 3";
        // Blanks around a number and a leading plus are accepted; 1e999 overflows to infinity
        // instead of becoming text.
        QTest::newRow("blanks around numbers") << ";"
                                               << "1; 4 ;+5;1e999" << 2 << "4 5 inf";
        // Digits a number would lose make a text: leading zeros, or more than its double keeps.
        QTest::newRow("binary dump and leading zeros")
            << ";"
            << "1;0011223344556677889900;007;-00.5" << 2 << "t:0011223344556677889900 t:007 t:-00.5";
        // A single zero before the point is no leading zero, so these stay numbers.
        QTest::newRow("zeros before the point") << ";"
                                                << "1;0;-0.25;0,5" << 2 << "0 -0.25 0.5";
        // 12345678901234567 lies above 2^53, where doubles are spaced by 2, so it would become
        // 12345678901234568 and stays text.
        QTest::newRow("more digits than a double keeps")
            << ";"
            << "1;11223344556677889900;12345678901234567;0.1000000000000000055511151231257827" << 2
            << "t:11223344556677889900 t:12345678901234567 t:0.1000000000000000055511151231257827";
        // The test expects numbers: 0.29999999999999999 is the same double as 0.3 and trailing
        // zeros add nothing; the expected strings show QString::number's six significant digits.
        QTest::newRow("seventeen digits that come back") << ";"
                                                         << "1;0.29999999999999999;1.50000000000000000000;"
                                                            "-1.2345678901234567E+02"
                                                         << 2 << "0.3 1.5 -123.457";
        // Fifteen characters or fewer: only a leading zero makes a text; from sixteen the digits count.
        QTest::newRow("fifteen and sixteen characters")
            << ";"
            << "1;0000000000000.5; 1234567890.1234 ;-12345678901234.5" << 2
            << "t:0000000000000.5 1.23457e+09 -1.23457e+13";
        // +0.0000000000001 has one significant digit and 1234567890123457 is below 2^53; near
        // 1.2e15 doubles are spaced by 0.25, so the .7 would be lost and that cell stays text.
        QTest::newRow("sixteen characters a double loses")
            << ";"
            << "1;+0.0000000000001;1234567890123457;1234567890123456.7" << 2
            << "1e-13 1.23457e+15 t:1234567890123456.7";
        // Leading zeros in the time field do not reject the row; they only turn result cells into
        // text.
        QTest::newRow("a time with leading zeros") << ";"
                                                   << "0250;1;2;3" << 2 << "1 2 3";
        // A row needs exactly one time field plus one per column, so three or five fields for
        // three columns give no jobs.
        QTest::newRow("too few fields") << ";"
                                        << "1;2;3" << 0 << "";
        QTest::newRow("too many fields") << ";"
                                         << "1;2;3;4;5" << 0 << "";
        // An unreadable time rejects the whole row, although parseTime alone gives 0 for text.
        QTest::newRow("time that does not read") << ";"
                                                 << "x1;2;3;4" << 0 << "";
    }
    void rows()
    {
        QFETCH(QString, separator);
        QFETCH(QString, line);
        QFETCH(int, jobCount);
        QFETCH(QString, values);
        CSVJobParser parser;
        QVERIFY(parser.setSeparator(separator));
        parser.setColumnDescriptions(threeColumns());
        const QList<CJob> jobs = parser.parseRow(line);
        QCOMPARE(jobs.size(), jobCount);
        // A rejected row is only checked for being empty.
        if (!jobCount)
            return;
        QStringList got;
        // Results are flattened job by job; here that order equals column order, STATUS's two
        // columns then LIMITS.
        for (const CJob &j : jobs) {
            for (const CJobResult &r : j.results) {
                if (r.format == FormatText)
                    got.append(QStringLiteral("t:") + r.valueText);
                else if (std::isnan(r.realValue))
                    got.append(r.valueText.isEmpty() ? QStringLiteral("nan") : QStringLiteral("nan?"));
                else
                    got.append(std::isinf(r.realValue) ? QStringLiteral("inf")
                                                       : QString::number(r.realValue));
            }
        }
        QCOMPARE(got.join(QLatin1Char(' ')), values);
    }

    // A decimal comma, and in a UTF-8 log the Arabic decimal point, stands between two digits;
    // elsewhere the cell is a text.
    void otherPointsBetweenDigits_data()
    {
        QTest::addColumn<QString>("cell");
        QTest::addColumn<bool>("utf8");
        QTest::addColumn<QString>("value"); // a number, or 't:' text
        // U+066B, the Arabic decimal separator.
        const QString arabic(QChar(0x066B));
        QTest::newRow("Arabic point between digits") << "1" + arabic + "5" << true << "1.5";
        QTest::newRow("Arabic point last") << "12" + arabic << true << "t:12" + arabic;
        QTest::newRow("Arabic point first") << arabic + "5" << true << "t:" + arabic + "5";
        QTest::newRow("comma between digits in UTF-8") << "-0,25" << true << "-0.25";
        // The leading blank stays in the text result, which keeps the cell unchanged.
        QTest::newRow("comma last in UTF-8") << " 2994666," << true << "t: 2994666,";
        // With UTF-8 off, a comma followed by an exponent letter instead of a digit leaves the
        // cell as text.
        QTest::newRow("comma before an exponent") << "1,e5" << false << "t:1,e5";
    }
    void otherPointsBetweenDigits()
    {
        QFETCH(QString, cell);
        QFETCH(bool, utf8);
        QFETCH(QString, value);
        CSVJobParser parser;
        parser.setUtf8(utf8);
        parser.setColumnDescriptions(threeColumns());
        // The separator stays the parser's default, which this row needs to be ';' to give two
        // jobs.
        const QList<CJob> jobs = parser.parseRow(QStringLiteral("1;%1;2;3").arg(cell));
        QCOMPARE(jobs.size(), 2);
        // Only the first result, column 1, holds the cell under test.
        const CJobResult &r = jobs.first().results.first();
        QCOMPARE(r.format == FormatText ? QStringLiteral("t:") + r.valueText : QString::number(r.realValue),
                 value);
    }

    void markerField()
    {
        CSVJobParser parser;
        parser.setColumnDescriptions(threeColumns());
        // By default a fifth field does not fit three columns, and the row is rejected.
        QVERIFY(parser.parseRow(QStringLiteral("1;2;3;4;Marker.0")).isEmpty());
        // After setRowLayout(5, true) the same row parses, and the trailing Marker.0 is not read
        // as a result, so column 3 still reads 4.
        parser.setRowLayout(5, true);
        const QList<CJob> jobs = parser.parseRow(QStringLiteral("1;2;3;4;Marker.0"));
        QCOMPARE(jobs.size(), 2);
        QCOMPARE(jobs.at(1).resultAt(0).realValue, 4.0);
    }

    void times_data()
    {
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("ms");
        QTest::newRow("number") << ";"
                                << "250" << qint64(250);
        // A plain number is milliseconds with its fraction cut off: 12.9 gives 12.
        QTest::newRow("truncated") << ";"
                                   << "12.9" << qint64(12);
        QTest::newRow("decimal comma") << ";"
                                       << "12,9" << qint64(12);
        // A clock time is hours, minutes, seconds and a fraction: 00:00:00.250 is 250 ms.
        QTest::newRow("clock point") << ";"
                                     << "00:00:00.250" << qint64(250);
        // The comma fraction reads even with ',' as separator, because parseTime sees a single
        // cell.
        QTest::newRow("clock comma") << ","
                                     << "00:00:01,250" << qint64(1250);
        // Hours are not capped at 24: 25 × 3600000 = 90000000 ms.
        QTest::newRow("past 24 hours") << ";"
                                       << "25:00:00.000" << qint64(90000000);
        // A leading minus negates the whole clock time: 1 s 500 ms gives -1500.
        QTest::newRow("negative") << ";"
                                  << "-00:00:01.500" << qint64(-1500);
        // Without a fraction a clock time does not read and gives 0, as do minutes past 59 and
        // plain text.
        QTest::newRow("clock without fraction") << ";"
                                                << "12:00:00" << qint64(0);
        QTest::newRow("bad minutes") << ";"
                                     << "00:61:00.000" << qint64(0);
        QTest::newRow("text") << ";"
                              << "abc" << qint64(0);
    }
    void times()
    {
        QFETCH(QString, separator);
        QFETCH(QString, text);
        QFETCH(qint64, ms);
        CSVJobParser parser;
        parser.setSeparator(separator);
        QCOMPARE(parser.parseTime(text), ms);
    }

    // With the sidecar's start and time format, row times are ms since the epoch.
    void sidecarTimes_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("cell");
        QTest::addColumn<int>("days");
        QTest::addColumn<qint64>("offset"); // from the start
        // Format 0: the cell is milliseconds since the start.
        QTest::newRow("elapsed ms") << 0 << "1500" << 0 << qint64(1500);
        // Format 1: an elapsed clock, which may pass 24 hours.
        QTest::newRow("elapsed clock") << 1 << "26:00:01.500" << 0 << qint64(26 * 3600000LL + 1500);
        // Format 2: a time of day; 14:05:10.500 is 1500 ms after the 14:05:09 start.
        QTest::newRow("time of day") << 2 << "14:05:10.500" << 0 << qint64(1500);
        // Format 4: seconds, so 1.5 becomes 1500 ms.
        QTest::newRow("seconds of an export") << 4 << "1.5" << 0 << qint64(1500);
        // With days at 1, midnight lies 24 h − 14:05:09 = 9 h 54 min 51 s after the start.
        QTest::newRow("time of day, next day")
            << 2 << "00:00:00.000" << 1 << qint64(9 * 3600000LL + 54 * 60000 + 51000);
    }
    void sidecarTimes()
    {
        QFETCH(int, format);
        QFETCH(QString, cell);
        QFETCH(int, days);
        QFETCH(qint64, offset);
        // A local time at 14:05:09 with no milliseconds; every offset in the table is measured
        // from it.
        const qint64 start = QDateTime(QDate(2026, 3, 1), QTime(14, 5, 9)).toMSecsSinceEpoch();
        const QString path = m_dir.filePath(QStringLiteral("t.csv.info"));
        QVERIFY(
            writeBytes(path, sidecar("<starttime>" + QByteArray::number(start) + "</starttime><timeformat>" +
                                     QByteArray::number(format) + "</timeformat>")));
        CSVJobParser parser;
        QVERIFY(parser.loadJobsInfoFromFile(path));
        // rowTime takes raw bytes, so the cell is passed as a Latin-1 view.
        const QByteArray bytes = cell.toLatin1();
        qint64 ms = 0;
        // Only the time-of-day row past midnight passes a nonzero days.
        QVERIFY(parser.rowTime(std::string_view(bytes.constData(), size_t(bytes.size())), days, &ms));
        QCOMPARE(ms, start + offset);
    }
};

// QTEST_GUILESS_MAIN supplies main with a QCoreApplication, since no widgets are needed.
QTEST_GUILESS_MAIN(TestCsvJobParser)
#include "tst_csvjobparser.moc"
