// The CSV executions loader: chunks, damaged rows, the base job and the protocol's end.
#include "csvfixtures.h"
#include "dayfixtures.h"
#include "formats/csvlogformat.h"
#include "history/csvjobexecutionsloader.h"
#include "history/playback.h"
#include "jobs/jobtext.h"
#include "twojoblog.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace LoggerFixtures;
using namespace CsvFixtures;
using DayFixtures::Consumer;

namespace {

// Fixed start time for the logger's clock, so that the base job's time and each execution's time
// are known exactly.
const qint64 T0 = QDateTime(QDate(2026, 2, 3), QTime(8, 0, 0)).toMSecsSinceEpoch();

// "time;RPM;LOAD" and n rows; the row at `damaged` (from 0) lacks its last field.
QByteArray plainLog(int rows, int damaged = -1)
{
    // The unit in brackets is split off by the loader: the result is named RPM with unit 1/min.
    // Row i holds time i*10, RPM 800+i and LOAD "i%100.5", so row 3 reads "30;803;3.5".
    QByteArray out = "time;RPM [1/min];LOAD\r\n";
    for (int i = 0; i < rows; ++i) {
        out += QByteArray::number(i * 10) + ';' + QByteArray::number(800 + i);
        if (i != damaged)
            out += ";" + QByteArray::number(i % 100) + ".5";
        out += "\r\n";
    }
    return out;
}

} // namespace

// The tests share one temporary directory, so every file name carries its test or data tag to keep
// the cases apart.
class TestCsvJobExecutionsLoader : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    // Returns an empty path when the write fails, so the load that follows fails instead of
    // reading a stale file.
    QString file(const QString &name, const QByteArray &content)
    {
        const QString path = m_dir.filePath(name);
        return writeBytes(path, content) ? path : QString();
    }

private slots:
    // Expected chunk sizes: rows arrive in chunks of at most 500, so 1200 rows give 500, 500 and
    // 200.
    void chunks_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QList<int>>("sizes");
        QTest::newRow("1200") << 1200 << QList<int>{500, 500, 200};
        QTest::newRow("500") << 500 << QList<int>{500};
        QTest::newRow("1") << 1 << QList<int>{1};
    }
    void chunks()
    {
        QFETCH(int, rows);
        QFETCH(QList<int>, sizes);
        const QString path = file(QStringLiteral("plain.%1.csv").arg(rows), plainLog(rows));
        CsvJobExecutionsLoader loader;
        Consumer c(&loader);
        QSignalSpy progress(&loader, &CsvJobExecutionsLoader::loadProgress);
        loader.requestQuery(path);
        QVERIFY(c.waitForEnd());
        QCOMPARE(c.totalRows, rows);
        QCOMPARE(c.sizes, sizes);
        // Every chunk reports the number of chunks as its total, so three chunks give {3, 3, 3}.
        QCOMPARE(c.totals, QList<int>(sizes.size(), int(sizes.size())));
        QCOMPARE(c.finished, QList<int>{rows});
        // Without a sidecar: the placeholder job of the header's columns, times as written.
        QCOMPARE(c.baseJob.ecu, QByteArray("DUMMYECU"));
        QCOMPARE(c.baseJob.jobName, QByteArray("DUMMYJOB"));
        QCOMPARE(c.baseJob.lastExecMs, qint64(0));
        const CJob &last = c.jobs.last();
        // The last row's time is the written number taken as milliseconds: with 1200 rows it is
        // 11990, and its RPM is 800 + 1199 = 1999.
        QCOMPARE(last.lastExecMs, qint64(rows - 1) * 10);
        // The time column is not a result, so two results remain: RPM and LOAD.
        QCOMPARE(last.results.size(), 2);
        QCOMPARE(last.results.at(0).name, QByteArray("RPM"));
        QCOMPARE(last.results.at(0).unit, QByteArray("1/min"));
        QCOMPARE(last.results.at(0).realValue, 800.0 + rows - 1);
        QVERIFY(!progress.isEmpty());
        // The last progress report equals the file's size in bytes, showing the whole file was
        // read.
        QCOMPARE(progress.last().at(0).toLongLong(), QFileInfo(path).size());
    }

    // A damaged row is skipped and reported once; the rows after it arrive.
    void damagedRow()
    {
        // Row 700, counted from 0, lacks its LOAD field. The message counts from 1, so it names
        // Row 701.
        const QString path = file(QStringLiteral("damaged.csv"), plainLog(1200, 700));
        CsvJobExecutionsLoader loader;
        Consumer c(&loader);
        loader.requestQuery(path);
        QVERIFY(c.waitForEnd());
        QCOMPARE(c.totalRows, 1200);
        // totalRows still counts every row in the file, while finished counts only the delivered
        // rows.
        QCOMPARE(c.finished, QList<int>{1199});
        QCOMPARE(c.jobs.size(), 1199);
        // Job 700 is the file row with i = 701, whose RPM is 800 + 701 = 1501, so the rows after
        // the skipped one move up by one place.
        QCOMPARE(c.jobs.at(700).results.at(0).realValue, 1501.0);
        // The field counts include the time field: two present against three in the heading.
        QCOMPARE(c.problems,
                 QStringList{QStringLiteral("1 damaged row skipped: Row 701: 2 fields instead of 3")});
    }

    // An empty content selects the case of a file that is never written. Each message takes the
    // path as %1.
    void failures_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        QTest::newRow("header only") << QByteArray("time;RPM\r\n")
                                     << QStringLiteral("CSV has no data rows: %1");
        QTest::newRow("missing") << QByteArray() << QStringLiteral("Failed to load CSV: %1");
    }
    void failures()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        const QString path = content.isEmpty() ? m_dir.filePath(QStringLiteral("missing.csv"))
                                               : file(QStringLiteral("header.csv"), content);
        CsvJobExecutionsLoader loader;
        Consumer c(&loader);
        loader.requestQuery(path);
        QVERIFY(c.waitForEnd());
        QCOMPARE(c.errors, QStringList{message.arg(path)});
        // A failed load reports only the error: it neither starts nor finishes.
        QCOMPARE(c.started, 0);
        QCOMPARE(c.finished.size(), 0);
    }

    // A log of the real logger: its job names the base job, which starts at the log's start. Names
    // the sidecar cannot hold (only characters XML refuses) come from the heading: the log loads.
    void loggedLog_data()
    {
        // Names given to the logger, the unit written into the heading, the names expected back,
        // and the first result's value at row 5.
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<QByteArray>("unit"); // of both, in the heading
        QTest::addColumn<QByteArray>("firstShown");
        QTest::addColumn<QByteArray>("secondShown");
        QTest::addColumn<double>("firstValue"); // of row 5
        QTest::newRow("plain names") << QByteArray("RPM") << QByteArray("TEMP") << QByteArray()
                                     << QByteArray("RPM") << QByteArray("TEMP") << 805.0;
        // Control characters can't be held in the sidecar, so the names come back from the heading
        // as written.
        QTest::newRow("names of only control characters")
            << QByteArray("\x01") << QByteArray("\x02\x03") << QByteArray() << QByteArray("\x01")
            << QByteArray("\x02\x03") << 805.0;
        // Every column without a name: the rows are whole, the columns named by their numbers. The
        // logger takes two results of one name for one value, the last.
        QTest::newRow("no names") << QByteArray() << QByteArray() << QByteArray() << QByteArray("column 1")
                                  << QByteArray("column 2") << 85.0;
        // Units alone in the heading don't name the columns, so they are still named by number.
        QTest::newRow("no names, units") << QByteArray() << QByteArray() << QByteArray("u")
                                         << QByteArray("column 1") << QByteArray("column 2") << 85.0;
    }
    // The real logger writes 600 executions of one job with two real results. The loader must turn
    // the log back into that job, with the log's start as the base time.
    void loggedLog()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(QByteArray, unit);
        QFETCH(QByteArray, firstShown);
        QFETCH(QByteArray, secondShown);
        QFETCH(double, firstValue);
        DataLogger logger;
        logger.setClock([] { return T0; });
        logger.setLogFolder(m_dir.path());
        // Units go into the heading only in the case that gives one.
        logger.setUnitsInHeading(!unit.isEmpty());
        // Execution i carries the values 800+i and 80+i. The names are set after the job is built,
        // so empty or control-character names reach the logger exactly as given.
        const auto engine = [&](int i) {
            CJob j = job("D_MOTOR", "STATUS", T0 + 1000 * (i + 1),
                         {result("", QString::number(800 + i), FormatReal, unit),
                          result("", QString::number(80 + i), FormatReal, unit)});
            j.results[0].name = first;
            j.results[1].name = second;
            return j;
        };
        // engine(0) gives only the columns' job and results; its values don't matter to the
        // filters.
        logger.setFilters(
            {column(engine(0), engine(0).results.at(0)), column(engine(0), engine(0).results.at(1))});
        logger.startLogging();
        for (int i = 0; i < 600; ++i)
            logger.handleData(engine(i));
        // The file name is taken while logging is on, with separators in the '/' form.
        const QString path = QDir::fromNativeSeparators(logger.fileName());
        logger.stopLogging();

        CsvJobExecutionsLoader loader;
        Consumer c(&loader);
        loader.requestQuery(path);
        QVERIFY(c.waitForEnd());
        QCOMPARE(c.finished, QList<int>{600});
        QCOMPARE(c.baseJob.ecu, QByteArray("D_MOTOR"));
        QCOMPARE(c.baseJob.jobName, QByteArray("STATUS"));
        QCOMPARE(c.baseJob.lastExecMs, T0);
        // Execution 5 was stamped T0 + 1000 * (5 + 1).
        QCOMPARE(c.jobs.at(5).lastExecMs, T0 + 6000);
        QCOMPARE(c.jobs.at(5).results.size(), 2);
        QCOMPARE(c.problems, QStringList());
        QCOMPARE(c.jobs.at(5).results.at(0).name, firstShown);
        QCOMPARE(c.jobs.at(5).results.at(1).name, secondShown);
        QCOMPARE(c.jobs.at(5).results.at(0).unit, unit);
        QCOMPARE(c.jobs.at(5).results.at(1).unit, unit);
        QCOMPARE(c.jobs.at(5).results.at(0).realValue, firstValue);
        // The second result of execution 5 is 80 + 5.
        QCOMPARE(c.jobs.at(5).results.at(1).realValue, 85.0);
    }

    // The plot window's curve export as a locale writes it: its decimal point in every time and
    // value. A point past ASCII reads where the file says it is UTF-8 (its mark), as the window
    // writes it.
    void curveExport_data()
    {
        // The decimal point written, whether the UTF-8 byte order mark leads the file, and whether
        // the rows should read.
        QTest::addColumn<QByteArray>("point");
        QTest::addColumn<bool>("mark");
        QTest::addColumn<bool>("reads");
        QTest::newRow("point") << QByteArray(".") << false << true;
        QTest::newRow("comma") << QByteArray(",") << false << true;
        QTest::newRow("Arabic decimal separator") << QByteArray("\xD9\xAB") << true << true;
        QTest::newRow("Arabic decimal separator without the UTF-8 mark")
            << QByteArray("\xD9\xAB") << false << false;
    }
    // Writes four points with LF line ends and the chosen point in both time and value. For
    // example, 3725007 ms becomes "01:02:05.007", or "01:02:05,007" with a comma.
    void curveExport()
    {
        QFETCH(QByteArray, point);
        QFETCH(bool, mark);
        QFETCH(bool, reads);
        const QList<QPair<qint64, double>> points{{1665, 12.5}, {2000, -3}, {3725007, 1234.25}, {3725008, 0}};
        QByteArray csv = QByteArray(mark ? "\xEF\xBB\xBF" : "") + "Time;STAT_X_WERT\n";
        for (const auto &[ms, value] : points) {
            const QTime t = QTime(0, 0).addMSecs(int(ms));
            csv += t.toString(QStringLiteral("HH:mm:ss.zzz")).toLatin1().replace(".", point) + ';' +
                   QByteArray::number(value, 'g', 6).replace(".", point) + '\n';
        }
        const QString path =
            file(QStringLiteral("curve.%1.csv").arg(QTest::currentDataTag()).replace(' ', '_'), csv);
        CsvJobExecutionsLoader loader;
        Consumer c(&loader);
        loader.requestQuery(path);
        QVERIFY(c.waitForEnd());
        QCOMPARE(c.errors, QStringList());
        // Without the mark, no time reads. This is not an error: the load finishes with 0 rows and
        // one problem that counts all four rows, starting at Row 1.
        if (!reads) {
            QCOMPARE(c.finished, QList<int>{0});
            QCOMPARE(c.problems.size(), 1);
            QVERIFY2(c.problems.first().startsWith(QLatin1String("4 damaged rows skipped: Row 1: the time")),
                     qPrintable(c.problems.first()));
            return;
        }
        QCOMPARE(c.problems, QStringList());
        QCOMPARE(c.finished, QList<int>{int(points.size())});
        for (qsizetype i = 0; i < points.size(); ++i) {
            const CJob &j = c.jobs.at(i);
            // With no sidecar, each time of day reads back as the milliseconds written, so
            // 00:00:01.665 gives 1665.
            QCOMPARE(j.lastExecMs, points.at(i).first);
            QCOMPARE(j.results.size(), 1);
            QCOMPARE(j.results.first().name, QByteArray("STAT_X_WERT"));
            QCOMPARE(j.results.first().format, int(FormatReal));
            QCOMPARE(j.results.first().realValue, points.at(i).second);
        }
    }

    // A column without a name is named by its number with its unit; a column that no row result
    // carries is said, also when none is left and no row loads.
    void columnsNamedOrSaid_data()
    {
        // "info" entries are "<number>:<name>", with an empty list meaning no sidecar. "blank" is
        // a field number filled with a space in every row.
        QTest::addColumn<QByteArray>("heading");
        QTest::addColumn<QStringList>("info"); // "<number>:<name>" of the sidecar's columns; none: no sidecar
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("units");
        QTest::addColumn<QStringList>("problems");
        QTest::addColumn<int>("blank");           // a field left empty in every row (0: none)
        QTest::addColumn<QStringList>("details"); // every left-out column, where the message lists a part
        // " [u]" gives unit u with no name, so the column is named by its number. LOAD keeps its
        // name and has no unit.
        QTest::newRow("no sidecar, units without names")
            << QByteArray("time; [u]; [v];LOAD") << QStringList()
            << QStringList{"column 1", "column 2", "LOAD"} << QStringList{"u", "v", ""} << QStringList() << 0
            << QStringList();
        QTest::newRow("no sidecar, empty headings")
            << QByteArray("time;;") << QStringList() << QStringList{"column 1", "column 2"}
            << QStringList{"", ""} << QStringList() << 0 << QStringList();
        // The first column's heading already takes "column 2", so the unnamed second column gets
        // "column 2_".
        QTest::newRow("no sidecar, a heading takes the name")
            << QByteArray("time;column 2;") << QStringList() << QStringList{"column 2", "column 2_"}
            << QStringList{"", ""} << QStringList() << 0 << QStringList();
        QTest::newRow("sidecar without names, units in the heading")
            << QByteArray("time; [u]; [v]") << QStringList{"1:", "2:"} << QStringList{"column 1", "column 2"}
            << QStringList{"u", "v"} << QStringList() << 0 << QStringList();
        // Only column 1 is described, so column 2 is left out with its reason.
        QTest::newRow("sidecar lists fewer columns")
            << QByteArray("time;A;B") << QStringList{"1:A"} << QStringList{"A"} << QStringList{""}
            << QStringList{"1 column left out: column 2: not described in the .info file"} << 0
            << QStringList();
        // The rows hold one data column, so the sidecar's column 3 has nothing to read.
        QTest::newRow("sidecar column past the rows")
            << QByteArray("time;A") << QStringList{"1:A", "3:C"} << QStringList{"A"} << QStringList{""}
            << QStringList{"1 column left out: column 3 \"C\": not in the rows"} << 0 << QStringList();
        QTest::newRow("sidecar column numbered 0")
            << QByteArray("time;A") << QStringList{"0:Z", "1:A"} << QStringList{"A"} << QStringList{""}
            << QStringList{"1 column left out: column \"Z\": numbered 0, columns count from 1"} << 0
            << QStringList();
        // Column 1 has values but no description, and column 4 has no data. No column is left, so
        // no row loads.
        QTest::newRow("no column left")
            << QByteArray("time;A") << QStringList{"4:D"} << QStringList() << QStringList()
            << QStringList{"2 columns left out (1 with values): column 1: not described in the .info file; "
                           "column 4 \"D\": not in the rows"}
            << 0 << QStringList();
        // The column with values is named however many columns are left out.
        const QStringList pastTheRows{"column 5 \"E\": not in the rows", "column 6 \"F\": not in the rows",
                                      "column 7 \"G\": not in the rows"};
        // The message gives three reasons at most, then "and N more". The column with values comes
        // first. The details then list all four.
        QTest::newRow("sidecar lists fewer columns and more than the rows")
            << QByteArray("time;A;B") << QStringList{"1:A", "5:E", "6:F", "7:G"} << QStringList{"A"}
            << QStringList{""}
            << QStringList{"4 columns left out (1 with values): column 2: not described in the .info file; " +
                           pastTheRows.mid(0, 2).join("; ") + "; and 1 more"}
            << 0 << QStringList{"column 2: not described in the .info file"} + pastTheRows;
        // Column 2 is blank in every row, so column 3 is the one with values. It leads the
        // message, while the blank column 2 comes last in the details.
        QTest::newRow("two columns not described, the second with values")
            << QByteArray("time;A;B;C") << QStringList{"1:A", "5:E", "6:F"} << QStringList{"A"}
            << QStringList{""}
            << QStringList{"4 columns left out (1 with values): column 3: not described in the .info file; "
                           "column 5 \"E\": not in the rows; column 6 \"F\": not in the rows; and 1 more"}
            << 2
            << QStringList{"column 3: not described in the .info file", "column 5 \"E\": not in the rows",
                           "column 6 \"F\": not in the rows", "column 2: not described in the .info file"};
        // Both columns with values lead, ahead of the columns past the rows.
        QTest::newRow("nothing loads, the column with values named")
            << QByteArray("time;A;B") << QStringList{"4:D", "5:E", "6:F"} << QStringList() << QStringList()
            << QStringList{"5 columns left out (2 with values): column 1: not described in the .info file; "
                           "column 2: not described in the .info file; column 4 \"D\": not in the rows; "
                           "and 2 more"}
            << 0
            << QStringList{"column 1: not described in the .info file",
                           "column 2: not described in the .info file", "column 4 \"D\": not in the rows",
                           "column 5 \"E\": not in the rows", "column 6 \"F\": not in the rows"};
    }
    // Writes three rows where field f of row r holds r*10 + f (row 2, field 1 is 21). It then
    // checks the problems, their details, and the name, unit and value of every loaded result.
    void columnsNamedOrSaid()
    {
        QFETCH(QByteArray, heading);
        QFETCH(QStringList, info);
        QFETCH(QStringList, names);
        QFETCH(QStringList, units);
        QFETCH(QStringList, problems);
        QFETCH(int, blank);
        QFETCH(QStringList, details);
        // The field count includes time: "time;A;B" gives 3.
        const qsizetype fields = heading.count(';') + 1;
        QByteArray csv = heading + "\n";
        for (int r = 0; r < 3; ++r) {
            csv += QByteArray::number(r * 100);
            for (qsizetype f = 1; f < fields; ++f)
                csv += ';' + (f == blank ? QByteArray(" ") : QByteArray::number(r * 10 + f));
            csv += '\n';
        }
        const QString path =
            file(QStringLiteral("named.%1.csv").arg(QTest::currentDataTag()).replace(' ', '_'), csv);
        if (!info.isEmpty()) {
            QList<CsvLogFormat::InfoColumn> columns;
            for (const QString &c : info) {
                CsvLogFormat::InfoColumn column;
                column.resultName = c.section(QLatin1Char(':'), 1);
                columns.append(column);
            }
            // The writer numbers columns 1 to n in order, and the loop swaps each number for the
            // given one.
            QByteArray document = CsvLogFormat::infoDocument(0, 0, QLatin1Char(';'), columns,
                                                             CsvLogFormat::ColumnForm::PlottedLine);
            // The numbers as given, not as the writer counts them.
            for (qsizetype i = 0; i < info.size(); ++i)
                document.replace("<number>" + QByteArray::number(i + 1) + "</number>",
                                 "<number>#" + info.at(i).section(QLatin1Char(':'), 0, 0).toLatin1() +
                                     "</number>");
            // The '#' marks numbers already replaced, so a later pass can't rewrite them. For
            // example, given 3 in place of 1, the third pass would otherwise match the replaced
            // "3" again. The marks are removed only at the end.
            document.replace("<number>#", "<number>");
            QVERIFY(writeBytes(path + QStringLiteral(".info"), document));
        }
        CsvJobExecutionsLoader loader;
        Consumer c(&loader);
        loader.requestQuery(path);
        QVERIFY(c.waitForEnd());
        QCOMPARE(c.errors, QStringList());
        QCOMPARE(c.problems, problems);
        QCOMPARE(c.problemDetails.join(QLatin1Char('\n')), details.join(QLatin1Char('\n')));
        // A load with no columns still finishes once, with 0 rows.
        QCOMPARE(c.finished, QList<int>{names.isEmpty() ? 0 : 3});
        if (names.isEmpty())
            return;
        for (int r = 0; r < 3; ++r) {
            const CJob &j = c.jobs.at(r);
            QCOMPARE(j.results.size(), names.size());
            for (qsizetype k = 0; k < names.size(); ++k) {
                QCOMPARE(JobText::toText(j.results.at(k).name), names.at(k));
                QCOMPARE(JobText::toText(j.results.at(k).unit), units.at(k));
                // Result k is field k+1, so its value is r*10 + k + 1.
                QCOMPARE(j.results.at(k).realValue, double(r * 10 + k + 1));
            }
        }
    }

    // Each delivered row is the playback's row with its jobs merged: names, units, formats,
    // values and texts, for numbers, text cells and empty cells, with columns of two jobs mixed.
    void rowsAsPlaybackMergesThem_data()
    {
        // The rows include exponents, decimal commas, text, spaces, nan and inf, empty cells, and
        // a row short by one field.
        QTest::addColumn<QByteArray>("rows");
        QTest::newRow("numbers") << QByteArray("00:00:01,000;800;81.5;0.25\r\n00:00:01,500;-1e3;82;1,5\r\n");
        QTest::newRow("text and empty cells")
            << QByteArray("00:00:01,000;OK;;0.5\r\n00:00:02,000;; 7 ;n/a\r\n00:00:03,000;nan;inf;\r\n");
        QTest::newRow("damaged row between") << QByteArray("00:00:01,000;1;2;3\r\n00:00:02,000;4;5\r\n"
                                                           "00:00:03,000;6;7;8\r\n");
    }
    // Builds the expected rows from PlayBack by merging each row's jobs into its first job and
    // skipping empty (damaged) rows. It then checks the loader delivers the same, field by field.
    void rowsAsPlaybackMergesThem()
    {
        QFETCH(QByteArray, rows);
        const QString path =
            file(QStringLiteral("mixed.%1.csv").arg(QTest::currentDataTag()).replace(' ', '_'),
                 "time;RPM;TEMP;LOAD\r\n" + rows);
        // Columns 1 and 3 of one job, 2 of another: the first job's results come first.
        QByteArray info = "<?xml version=\"1.0\"?>\n<CSVFile><info><CSVSeparator>;</CSVSeparator><columns>";
        const char *jobs[] = {"MOTOR", "KLIMA", "MOTOR"};
        const char *names[] = {"RPM", "TEMP", "LOAD"};
        // Columns 1 and 3 belong to one job and column 2 to another. Each column gets its own
        // unit, u1 to u3.
        for (int c = 1; c <= 3; ++c)
            info += "<column><number>" + QByteArray::number(c) + "</number><ecu>D_" + jobs[c - 1] +
                    "</ecu><jobname>STATUS_" + jobs[c - 1] + "</jobname><resultname>" + names[c - 1] +
                    "</resultname><unit>u" + QByteArray::number(c) + "</unit></column>";
        info += "</columns></info></CSVFile>\n";
        QVERIFY(writeBytes(path + QStringLiteral(".info"), info));

        QList<CJob> expected;
        PlayBack playback;
        QVERIFY(playback.load(path));
        // The step sits in the increment, so the `continue` below still moves playback forward.
        for (int r = 0; r < playback.rowCount(); playback.execOp(PlayBack::StepForward, 0), ++r) {
            const QList<CJob> jobs = playback.current();
            if (jobs.isEmpty())
                continue; // a damaged row
            CJob merged = jobs.first();
            for (qsizetype j = 1; j < jobs.size(); ++j)
                merged.results.append(jobs.at(j).results);
            expected.append(merged);
        }
        QVERIFY(!expected.isEmpty());
        // The first row merges both jobs into three results.
        QCOMPARE(expected.first().results.size(), 3);

        CsvJobExecutionsLoader loader;
        Consumer c(&loader);
        loader.requestQuery(path);
        QVERIFY(c.waitForEnd());
        QCOMPARE(c.jobs.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const CJob &have = c.jobs.at(i);
            const CJob &want = expected.at(i);
            QCOMPARE(have.ecu, want.ecu);
            QCOMPARE(have.jobName, want.jobName);
            QCOMPARE(have.virtualName, want.virtualName);
            QCOMPARE(have.lastExecMs, want.lastExecMs);
            QCOMPARE(have.results.size(), want.results.size());
            for (qsizetype k = 0; k < want.results.size(); ++k) {
                const CJobResult &a = have.results.at(k);
                const CJobResult &b = want.results.at(k);
                QCOMPARE(a.name, b.name);
                QCOMPARE(a.unit, b.unit);
                QCOMPARE(a.format, b.format);
                QCOMPARE(a.type, b.type);
                QCOMPARE(a.valueText, b.valueText);
                // NaN never equals itself, so two NaNs count as a match.
                QVERIFY2(a.realValue == b.realValue || (std::isnan(a.realValue) && std::isnan(b.realValue)),
                         qPrintable(QStringLiteral("row %1 result %2").arg(i).arg(k)));
            }
        }
    }

    // Results of different jobs that the plots would take for one (the same name, or names the
    // same without STAT_, STATUS_ and _WERT) carry their job, by its key, else with its ECU; every
    // value stays in its own result. Other names stay as they are.
    void sharedNamesStayApart_data()
    {
        // Each row gives the columns, the expected names in merged order, and the column each
        // result's value must come from.
        QTest::addColumn<QList<QStringList>>("columns"); // ECU, job, virtual name, result
        QTest::addColumn<QStringList>("names");          // the merged job's results, job by job
        QTest::addColumn<QList<int>>("numbers");         // the column of each
        const auto col = [](const char *ecu, const char *job, const char *virtualName, const char *name) {
            return QStringList{ecu, job, virtualName, name};
        };
        // JOB_STATUS and STATUS_UNKNOWN_WERT appear in both jobs, so each gets its job name.
        // STAT_SINUS_WERT appears once and stays plain.
        QTest::newRow("two jobs share two names")
            << QList<QStringList>{col("D73N57C0", "STATUS_MESSWERTE", "", "JOB_STATUS"),
                                  col("D73N57C0", "STATUS_MESSWERTE", "", "STATUS_UNKNOWN_WERT"),
                                  col("BMS46DS1", "STATUS_SINUS", "", "JOB_STATUS"),
                                  col("BMS46DS1", "STATUS_SINUS", "", "STATUS_UNKNOWN_WERT"),
                                  col("BMS46DS1", "STATUS_SINUS", "", "STAT_SINUS_WERT")}
            << QStringList{"JOB_STATUS (STATUS_MESSWERTE)", "STATUS_UNKNOWN_WERT (STATUS_MESSWERTE)",
                           "JOB_STATUS (STATUS_SINUS)", "STATUS_UNKNOWN_WERT (STATUS_SINUS)",
                           "STAT_SINUS_WERT"}
            << QList<int>{1, 2, 3, 4, 5};
        // STAT_X_WERT and X match once STAT_ and _WERT are stripped, so both get their job. JA's
        // results come before JB's, giving column order 1, 3, 2.
        QTest::newRow("names the plots take for one")
            << QList<QStringList>{col("E", "JA", "", "STAT_X_WERT"), col("E", "JB", "", "X"),
                                  col("E", "JA", "", "Y")}
            << QStringList{"STAT_X_WERT (JA)", "Y", "X (JB)"} << QList<int>{1, 3, 2};
        // The job name alone doesn't tell the two apart, so the ECU is added.
        QTest::newRow("one job name on two ECUs")
            << QList<QStringList>{col("E1", "STATUS", "", "RPM"), col("E2", "STATUS", "", "RPM")}
            << QStringList{"RPM (E1/STATUS)", "RPM (E2/STATUS)"} << QList<int>{1, 2};
        // Virtual names serve as the key.
        QTest::newRow("virtual names")
            << QList<QStringList>{col("E", "STATUS", "V1", "RPM"), col("E", "STATUS", "V2", "RPM")}
            << QStringList{"RPM (V1)", "RPM (V2)"} << QList<int>{1, 2};
        // Only A and C share RPM, so B's TEMP stays plain.
        QTest::newRow("three jobs, two share")
            << QList<QStringList>{col("E", "A", "", "RPM"), col("E", "B", "", "TEMP"),
                                  col("E", "C", "", "RPM")}
            << QStringList{"RPM (A)", "TEMP", "RPM (C)"} << QList<int>{1, 2, 3};
        // A column already named "RPM (A)" keeps that name, so the name made for job A's RPM gets
        // " #1".
        QTest::newRow("a name that reads like a shared one")
            << QList<QStringList>{col("E", "A", "", "RPM"), col("E", "B", "", "RPM"),
                                  col("E", "C", "", "RPM (A)")}
            << QStringList{"RPM (A) #1", "RPM (B)", "RPM (A)"} << QList<int>{1, 2, 3};
        // The _EINH texts are shared but left as they are; only the _WERT results get their job.
        QTest::newRow("unit texts keep their names")
            << QList<QStringList>{col("E", "A", "", "STAT_N_WERT"), col("E", "A", "", "STAT_N_EINH"),
                                  col("E", "B", "", "STAT_N_WERT"), col("E", "B", "", "STAT_N_EINH")}
            << QStringList{"STAT_N_WERT (A)", "STAT_N_EINH", "STAT_N_WERT (B)", "STAT_N_EINH"}
            << QList<int>{1, 2, 3, 4};
        QTest::newRow("no shared name")
            << QList<QStringList>{col("E", "A", "", "RPM"), col("E", "B", "", "TEMP")}
            << QStringList{"RPM", "TEMP"} << QList<int>{1, 2};
    }
    // Writes a heading, a sidecar column and three rows per case. Each row must then carry the
    // expected names, and each value must come from its own column: the third result with number 2
    // in row 1 must be 2001.
    void sharedNamesStayApart()
    {
        QFETCH(QList<QStringList>, columns);
        QFETCH(QStringList, names);
        QFETCH(QList<int>, numbers);
        QByteArray header = "time";
        QByteArray info = "<?xml version=\"1.0\"?>\n<CSVFile><info><CSVSeparator>;</CSVSeparator><columns>";
        for (int c = 0; c < columns.size(); ++c) {
            const QStringList &d = columns.at(c);
            header += ';' + d.at(3).toUtf8();
            info += "<column><number>" + QByteArray::number(c + 1) + "</number><ecu>" + d.at(0).toUtf8() +
                    "</ecu><jobname>" + d.at(1).toUtf8() + "</jobname><virtualname>" + d.at(2).toUtf8() +
                    "</virtualname><resultname>" + d.at(3).toUtf8() + "</resultname></column>";
        }
        info += "</columns></info></CSVFile>\n";
        // Column c of row r holds 1000 c + r.
        QByteArray rows = header + "\r\n";
        for (int r = 0; r < 3; ++r) {
            rows += QByteArray::number(r * 10);
            for (int c = 1; c <= columns.size(); ++c)
                rows += ';' + QByteArray::number(1000 * c + r);
            rows += "\r\n";
        }
        const QString path =
            file(QStringLiteral("shared.%1.csv").arg(QTest::currentDataTag()).replace(' ', '_'), rows);
        QVERIFY(writeBytes(path + QStringLiteral(".info"), info));

        CsvJobExecutionsLoader loader;
        Consumer c(&loader);
        loader.requestQuery(path);
        QVERIFY(c.waitForEnd());
        QCOMPARE(c.jobs.size(), 3);
        for (int r = 0; r < 3; ++r) {
            QStringList have;
            for (const CJobResult &result : c.jobs.at(r).results)
                have.append(QString::fromUtf8(result.name));
            QCOMPARE(have, names);
            for (int k = 0; k < numbers.size(); ++k)
                QCOMPARE(c.jobs.at(r).results.at(k).realValue, 1000.0 * numbers.at(k) + r);
        }
    }

    // The Data Logger's log of two polled jobs that share result names: each shared result comes
    // with its job and its own values only; a text column stays text.
    void loggedJobsSharingNames()
    {
        DataLogger logger;
        logger.setClock([] { return T0; });
        logger.setLogFolder(m_dir.path());
        const auto messwerte = [](int i) {
            return job("D73N57C0", "STATUS_MESSWERTE", T0 + 1000 * (i + 1),
                       {result("JOB_STATUS", QStringLiteral("OKAY"), FormatText),
                        result("STATUS_UNKNOWN_WERT", QString::number(40 + i))});
        };
        const auto sinus = [](int i) {
            return job("BMS46DS1", "STATUS_SINUS", T0 + 1000 * (i + 1) + 500,
                       {result("JOB_STATUS", QStringLiteral("OKAY"), FormatText),
                        result("STATUS_UNKNOWN_WERT", QString::number(1000 + i))});
        };
        QList<CJobResultPair> columns;
        // Columns are listed job by job, MESSWERTE first.
        for (const CJob &j : {messwerte(0), sinus(0)}) {
            for (const CJobResult &r : j.results)
                columns.append(column(j, r));
        }
        logger.setFilters(columns);
        logger.startLogging();
        // The jobs alternate, with SINUS 500 ms after MESSWERTE, so the log has 40 rows, one for
        // each execution.
        for (int i = 0; i < 20; ++i) {
            logger.handleData(messwerte(i));
            logger.handleData(sinus(i));
        }
        const QString path = QDir::fromNativeSeparators(logger.fileName());
        logger.stopLogging();

        CsvJobExecutionsLoader loader;
        Consumer c(&loader);
        loader.requestQuery(path);
        QVERIFY(c.waitForEnd());
        QCOMPARE(c.finished, QList<int>{40});
        QStringList names;
        for (const CJobResult &r : c.jobs.first().results)
            names.append(QString::fromUtf8(r.name));
        QCOMPARE(names,
                 (QStringList{"JOB_STATUS (STATUS_MESSWERTE)", "STATUS_UNKNOWN_WERT (STATUS_MESSWERTE)",
                              "JOB_STATUS (STATUS_SINUS)", "STATUS_UNKNOWN_WERT (STATUS_SINUS)"}));
        // Every row repeats the last value of each column; the second job's are empty until it ran.
        for (int row = 0; row < 40; ++row) {
            const QList<CJobResult> &r = c.jobs.at(row).results;
            QCOMPARE(r.at(0).valueText, QStringLiteral("OKAY"));
            QCOMPARE(r.at(0).format, int(FormatText));
            // MESSWERTE executions fall on even rows, so row 5 still shows execution 2: 40 + 5/2 =
            // 42.
            QCOMPARE(r.at(1).realValue, 40.0 + row / 2);
            if (row == 0) {
                QVERIFY(std::isnan(r.at(3).realValue));
                continue;
            }
            QCOMPARE(r.at(2).valueText, QStringLiteral("OKAY"));
            // SINUS first runs at row 1, so row 5 shows 1000 + (5-1)/2 = 1002.
            QCOMPARE(r.at(3).realValue, 1000.0 + (row - 1) / 2);
        }
    }

    // The consumer doesn't resume on its own here. The test aborts the first load after it starts,
    // runs a second on the same loader, and deletes the loader in the middle of that load. Any
    // "did not quit" warning fails the test.
    void abortAndDelete()
    {
        const QString path = file(QStringLiteral("abort.csv"), plainLog(2000));
        QTest::failOnWarning(QRegularExpression(QStringLiteral("did not quit")));
        auto *loader = new CsvJobExecutionsLoader;
        Consumer c(loader);
        c.autoResume = false;
        loader->requestQuery(path);
        QTRY_COMPARE(c.started, 1);
        loader->abort();
        QVERIFY(c.waitForEnd());
        // An aborted load still finishes, with 0 rows.
        QCOMPARE(c.finished, QList<int>{0});
        loader->requestQuery(path);
        QTRY_COMPARE(c.started, 2);
        loader->resume();
        // Resuming by hand delivers exactly one chunk before the loader is deleted.
        QTRY_COMPARE(c.sizes.size(), 1);
        delete loader;
    }
};

QTEST_GUILESS_MAIN(TestCsvJobExecutionsLoader)
#include "tst_csvjobexecutionsloader.moc"
