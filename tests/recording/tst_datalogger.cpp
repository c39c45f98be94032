/*
 * Checks the CSV logger end to end. Small builders make finished job executions for two ECUs, and
 * each test function gets a fresh temporary folder and a logger whose clock reads m_now, so file
 * names, start times and elapsed-time cells are fixed. Tests feed rows either through handleData,
 * whose effect is checked right after the call, or through queueJob, whose rows are awaited with
 * QTRY macros or written out by stopLogging. Results are judged from the bytes of the CSV file and
 * its .info sidecar, the logger's signals, status and counters, captured log lines and, for
 * quoting, Python's csv and XML readers.
 */
#include "filesizelimit.h"
#include "jobs/jobtext.h"
#include "logcapture.h"
#include "loggerfixtures.h"
#include "recording/datalogger.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <cerrno>
#include <cstring>

#include <sys/fsuid.h>
#include <unistd.h>

using namespace LoggerFixtures;

namespace {

// Local wall-clock instant, so the clock-derived file name reads run_2026-01-10-140509 and
// time-of-day cells start at 14:05:09 whatever the machine's time zone; all job times are offsets
// from it.
const qint64 T0 = QDateTime(QDate(2026, 1, 10), QTime(14, 5, 9)).toMSecsSinceEpoch();

// Templates holding only ECU and job name; col() builds the columns from them, so a column is
// matched by ECU and job, never by a result value.
const CJob EngineJob = job("D_MOTOR", "STATUS", 0, {});
const CJob GearJob = job("D_EGS", "GEAR_STATUS", 0, {});

CJob engine(qint64 at, const QString &rpm, const QString &temp = QStringLiteral("88.000"))
{
    return job("D_MOTOR", "STATUS", at, {result("RPM", rpm, FormatReal, "1/min"), result("TEMP", temp)});
}

// A D_EGS GEAR_STATUS execution: GEAR as a byte and RAW as binary, whose "0102" reaches the file
// unchanged.
CJob gear(qint64 at, const QString &gear, const QString &raw = QStringLiteral("0102"))
{
    return job("D_EGS", "GEAR_STATUS", at,
               {result("GEAR", gear, FormatByte), result("RAW", raw, FormatBinary)});
}

// Maps a result name to its column; any name other than RPM, TEMP or GEAR falls through to the RAW
// column.
CJobResultPair col(const char *name)
{
    const QByteArray n(name);
    if (n == "RPM")
        return column(EngineJob, result("RPM", {}, FormatReal, "1/min"));
    if (n == "TEMP")
        return column(EngineJob, result("TEMP", {}));
    if (n == "GEAR")
        return column(GearJob, result("GEAR", {}, FormatByte));
    return column(GearJob, result("RAW", {}, FormatBinary));
}

// "ECU/JOB/RESULT": a column as the window builds it from that job's row.
CJobResultPair namedColumn(const QString &spec)
{
    // Expects at least three parts, since parts[2] is read unchecked; "D_EGS/STATUS/RPM" gives the
    // RPM column of STATUS on D_EGS.
    const QStringList parts = spec.split(QLatin1Char('/'));
    return column(job(parts[0].toUtf8().constData(), parts[1].toUtf8().constData(), 0, {}),
                  result(parts[2].toUtf8().constData(), {}));
}

// "ECU/JOB/RPM/TEMP": a finished job with both results, at the given time.
CJob namedJob(const QString &spec, qint64 at)
{
    // Expects four parts; "D_MOTOR/STATUS/2495.95/88" gives RPM 2495.95 and TEMP 88 at the time
    // passed in.
    const QStringList parts = spec.split(QLatin1Char('/'));
    return job(parts[0].toUtf8().constData(), parts[1].toUtf8().constData(), at,
               {result("RPM", parts[2]), result("TEMP", parts[3])});
}

QStringList csvFiles(const QString &folder)
{
    // Only plain files matching *.csv, sorted by name, so the .info sidecars are left out and an
    // empty list proves no log file was made.
    return QDir(folder).entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name);
}

} // namespace

// Holds one logger per test function, rebuilt by init, plus the folder it writes to and the time
// its clock reports.
class TestDataLogger : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    // The clock lambda set in makeLogger captures this object, so the logger must not outlive it.
    std::unique_ptr<DataLogger> m_logger;
    // The logger's only time source: tests move time by assigning it, e.g. m_now = T0 + 7 before
    // the rows makes the system-ms mode print T0+7.
    qint64 m_now = T0;

    // Returns an owned raw pointer; ';' and '.' are set explicitly so the expected texts do not
    // rest on the logger's defaults, and m_dir must already exist, since its path becomes the log
    // folder.
    DataLogger *makeLogger()
    {
        auto *logger = new DataLogger;
        logger->setClock([this] { return m_now; });
        logger->setLogFolder(m_dir->path());
        logger->setSeparator(QLatin1Char(';'));
        logger->setDecimalChar(QLatin1Char('.'));
        return logger;
    }

    // Reads whichever file the logger writes now, so after a restart it shows the new file only.
    QByteArray csv() const { return readAll(m_logger->fileName()); }

private slots:
    // QTest calls this before each test function and again for each data row, so counters, files,
    // marker numbers and m_now never carry over.
    void init()
    {
        m_now = T0;
        m_dir = std::make_unique<QTemporaryDir>();
        m_logger.reset(makeLogger());
    }
    void cleanup()
    {
        // The logger goes first, while its folder still exists, then the temporary folder is
        // removed with its files.
        m_logger.reset();
        m_dir.reset();
    }

    // Header and rows byte for byte: the separator, decimal and time-format options.
    void options_data()
    {
        // Time modes as the expected texts show them: 0 is elapsed milliseconds since the start
        // (T0+1500 gives 1500), 1 is elapsed time as a clock with the decimal char before the
        // milliseconds (61600 gives 00:01:01.600), 2 is time of day (14:05:09 plus 1.5 s gives
        // 14:05:10,500) and 3 is the system time in milliseconds when the row is built.
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("decimal");
        QTest::addColumn<int>("timeMode");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("ms ; .") << ";"
                                << "." << 0
                                << QByteArray("time;RPM;TEMP\r\n1500;812.5;88\r\n61600;815;88.25\r\n");
        QTest::newRow("ms ; ,") << ";"
                                << "," << 0
                                << QByteArray("time;RPM;TEMP\r\n1500;812,5;88\r\n61600;815;88,25\r\n");
        QTest::newRow("clock , .") << ","
                                   << "." << 1
                                   << QByteArray("time,RPM,TEMP\r\n00:00:01.500,812.5,88\r\n"
                                                 "00:01:01.600,815,88.25\r\n");
        QTest::newRow("clock tab ,") << "\t"
                                     << "," << 1
                                     << QByteArray("time\tRPM\tTEMP\r\n00:00:01,500\t812,5\t88\r\n"
                                                   "00:01:01,600\t815\t88,25\r\n");
        QTest::newRow("time of day ;") << ";"
                                       << "," << 2
                                       << QByteArray("time;RPM;TEMP\r\n14:05:10,500;812,5;88\r\n"
                                                     "14:06:10,600;815;88,25\r\n");
        // Both rows carry T0+7, the clock when they are written, not the jobs' own times T0+1500
        // and T0+61600.
        QTest::newRow("system ms") << ";"
                                   << "." << 3
                                   << "time;RPM;TEMP\r\n" + QByteArray::number(T0 + 7) + ";812.5;88\r\n" +
                                          QByteArray::number(T0 + 7) + ";815;88.25\r\n";
    }
    void options()
    {
        QFETCH(QString, separator);
        QFETCH(QString, decimal);
        QFETCH(int, timeMode);
        QFETCH(QByteArray, content);
        // Each data string holds exactly one character, the tab written as "\t".
        m_logger->setSeparator(separator.at(0));
        m_logger->setDecimalChar(decimal.at(0));
        m_logger->setTimeMode(timeMode);
        m_logger->setFilters({col("RPM"), col("TEMP")});
        // Starting while m_now == T0 makes T0 the file's start, so elapsed cells are job time
        // minus T0.
        m_logger->startLogging();
        m_now = T0 + 7; // the moment the rows are built
        m_logger->handleData(engine(T0 + 1500, "812.500"));
        m_logger->handleData(engine(T0 + 61600, "815.000", "88.250"));
        QCOMPARE(csv(), content);
        // Rows only: the header line is not counted.
        QCOMPARE(m_logger->lineCount(), 2);
    }

    void markersAndUnits()
    {
        // RPM has the unit 1/min and so is headed "RPM [1/min]"; TEMP has no unit and keeps its
        // bare name.
        m_logger->setDecimalChar(QLatin1Char(','));
        m_logger->setMarkersEnabled(true);
        m_logger->setUnitsInHeading(true);
        m_logger->setFilters({col("RPM"), col("TEMP")});
        m_logger->startLogging();
        m_logger->handleData(engine(T0 + 1500, "812.500"));
        // The marker cell is "Marker." plus the number of marker events so far: the row before
        // this event reads Marker.0, the row after it Marker.1.
        m_logger->onMarkerEvent();
        m_logger->handleData(engine(T0 + 1600, "815.000"));
        QCOMPARE(
            csv(),
            QByteArray("time;RPM [1/min];TEMP;MARKER\r\n1500;812,5;88;Marker.0\r\n1600;815;88;Marker.1\r\n"));

        // The counter is never reset: a new file goes on from the last marker.
        m_logger->onMarkerEvent();
        // One second later, so the restart has its own start time (T0+1000) and the row at m_now+5
        // reads 5; the new file holds only its own header and row.
        m_now += 1000;
        m_logger->startLogging();
        m_logger->handleData(engine(m_now + 5, "800.000"));
        QCOMPARE(csv(), QByteArray("time;RPM [1/min];TEMP;MARKER\r\n5;800;88;Marker.2\r\n"));
    }

    void fillWithLastValue_data()
    {
        // With fill, a row repeats the latest value of every other column (row 10 is a gear row
        // yet shows RPM 800); columns whose job has not run yet stay empty even with fill, as GEAR
        // and RAW in row 0.
        QTest::addColumn<bool>("fill");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("fill") << true
                              << QByteArray(
                                     "time;RPM;GEAR;RAW\r\n0;800;;\r\n10;800;3;0102\r\n20;900;3;0102\r\n");
        QTest::newRow("no fill") << false
                                 << QByteArray("time;RPM;GEAR;RAW\r\n0;800;;\r\n10;;3;0102\r\n20;900;;\r\n");
    }
    void fillWithLastValue()
    {
        QFETCH(bool, fill);
        QFETCH(QByteArray, content);
        m_logger->setFillAllColumns(fill);
        m_logger->setFilters({col("RPM"), col("GEAR"), col("RAW")});
        m_logger->startLogging();
        m_logger->handleData(engine(T0, "800.000"));
        m_logger->handleData(gear(T0 + 10, "3"));
        m_logger->handleData(engine(T0 + 20, "900.000"));
        // A job no column names writes nothing.
        m_logger->handleData(job("D_ABS", "SPEED", T0 + 30, {result("RPM", "1.000")}));
        QCOMPARE(csv(), content);
    }

    void excludedSyncJobs_data()
    {
        // With fill, the gear row at 0 is written, the one at 20 is not, and its 4 shows in the
        // engine row at 30. Without fill the exclusion changes nothing: all four rows are written,
        // each with only its own job's cells.
        QTest::addColumn<bool>("fill");
        QTest::addColumn<QByteArray>("content");
        // The excluded job's first row (the first after the start) is written; later ones are not,
        // but its values fill the rows of the others.
        QTest::newRow("fill") << true << QByteArray("time;RPM;GEAR\r\n0;;3\r\n10;800;3\r\n30;900;4\r\n");
        QTest::newRow("no fill: no effect")
            << false << QByteArray("time;RPM;GEAR\r\n0;;3\r\n10;800;\r\n20;;4\r\n30;900;\r\n");
    }
    void excludedSyncJobs()
    {
        QFETCH(bool, fill);
        QFETCH(QByteArray, content);
        m_logger->setFillAllColumns(fill);
        // The exclusion names only the job, GEAR_STATUS, with no ECU.
        m_logger->addExcludedJob(QStringLiteral("GEAR_STATUS"));
        m_logger->setFilters({col("RPM"), col("GEAR")});
        m_logger->startLogging();
        m_logger->handleData(gear(T0, "3"));
        m_logger->handleData(engine(T0 + 10, "800.000"));
        m_logger->handleData(gear(T0 + 20, "4"));
        m_logger->handleData(engine(T0 + 30, "900.000"));
        QCOMPARE(csv(), content);
    }

    // A value belongs to one job on one ECU: each column group holds its own job's values row by
    // row, also when two ECUs run a job of the same name; a job of an ECU that no column names
    // writes nothing and changes no value.
    void columnsOfOneEcuEach_data()
    {
        // Worked example for the first row: at 10 the D_EGS row keeps D_MOTOR's 2495.95 and 88 in
        // the first two columns and adds 4200.72 and 61 in its own two; without fill those first
        // two are empty.
        QTest::addColumn<bool>("fill");
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<QStringList>("jobs");
        QTest::addColumn<QByteArray>("content");
        const QStringList twoEcus{"D_MOTOR/STATUS/RPM", "D_MOTOR/STATUS/TEMP", "D_EGS/STATUS/RPM",
                                  "D_EGS/STATUS/TEMP"};
        const QStringList alternating{"D_MOTOR/STATUS/2495.95/88", "D_EGS/STATUS/4200.72/61",
                                      "D_MOTOR/STATUS/2500/89", "D_EGS/STATUS/4210/62"};
        QTest::newRow("two ECUs, one job name")
            << true << twoEcus << alternating
            << QByteArray("time;RPM;TEMP;RPM;TEMP\r\n0;2495.95;88;;\r\n10;2495.95;88;4200.72;61\r\n"
                          "20;2500;89;4200.72;61\r\n30;2500;89;4210;62\r\n");
        QTest::newRow("two ECUs, one job name, no fill")
            << false << twoEcus << alternating
            << QByteArray("time;RPM;TEMP;RPM;TEMP\r\n0;2495.95;88;;\r\n10;;;4200.72;61\r\n"
                          "20;2500;89;;\r\n30;;;4210;62\r\n");
        // Two jobs of one ECU that share a result name still get separate columns; STATUS_2's 900
        // lands only in the second.
        QTest::newRow("one ECU, two job names")
            << true << QStringList{"D_MOTOR/STATUS/RPM", "D_MOTOR/STATUS_2/RPM"}
            << QStringList{"D_MOTOR/STATUS/800/1", "D_MOTOR/STATUS_2/900/2", "D_MOTOR/STATUS/810/3"}
            << QByteArray("time;RPM;RPM\r\n0;800;\r\n10;800;900\r\n20;810;900\r\n");
        // The D_EGS row at 10 and the D_ABS row at 30 leave no row, so only times 0 and 20 remain,
        // with D_MOTOR's values untouched by them.
        QTest::newRow("job of an ECU not in the columns")
            << true << QStringList{"D_MOTOR/STATUS/RPM", "D_MOTOR/STATUS/TEMP"}
            << QStringList{"D_MOTOR/STATUS/800/88", "D_EGS/STATUS/4200/61", "D_MOTOR/STATUS/810/89",
                           "D_ABS/STATUS/1/1"}
            << QByteArray("time;RPM;TEMP\r\n0;800;88\r\n20;810;89\r\n");
        // Column order follows the filter list, not arrival: D_EGS comes first though D_MOTOR runs
        // first, and the D_ABS rows at 10 and 30 leave nothing.
        QTest::newRow("the same job on three ECUs, two in the columns")
            << true << QStringList{"D_EGS/STATUS/RPM", "D_MOTOR/STATUS/RPM"}
            << QStringList{"D_MOTOR/STATUS/800/0", "D_ABS/STATUS/5/0", "D_EGS/STATUS/4200/0",
                           "D_ABS/STATUS/6/0", "D_MOTOR/STATUS/810/0"}
            << QByteArray("time;RPM;RPM\r\n0;;800\r\n20;4200;800\r\n40;4200;810\r\n");
    }
    void columnsOfOneEcuEach()
    {
        QFETCH(bool, fill);
        QFETCH(QStringList, columns);
        QFETCH(QStringList, jobs);
        QFETCH(QByteArray, content);
        QList<CJobResultPair> pairs;
        for (const QString &c : std::as_const(columns))
            pairs.append(namedColumn(c));
        m_logger->setFillAllColumns(fill);
        m_logger->setFilters(pairs);
        m_logger->startLogging();
        // Job i runs at T0+10*i, so its row reads 10*i as elapsed time.
        for (int i = 0; i < jobs.size(); ++i)
            m_logger->queueJob(namedJob(jobs[i], T0 + 10 * i));
        // Stopping writes the jobs still queued first; status reaches STOPPED only once the file
        // holds them, which QTRY waits for.
        m_logger->stopLogging();
        QTRY_COMPARE(m_logger->status(), DataLogger::STOPPED);
        QCOMPARE(readAll(m_logger->fileName()), content);
        // The sidecar names each column's own ECU, in column order.
        const QByteArray info = readAll(m_logger->fileName() + QStringLiteral(".info"));
        // Each search starts just after the previous match, so the ECUs must appear in column
        // order; the increment keeps two columns of the same ECU from matching one tag twice.
        qsizetype at = 0;
        for (const QString &c : std::as_const(columns)) {
            at = info.indexOf("<ecu>" + c.section(QLatin1Char('/'), 0, 0).toUtf8() + "</ecu>", at);
            QVERIFY2(at >= 0, qPrintable(c));
            ++at;
        }
    }

    // The rule watches one result: with an ECU, that ECU's column; without, the first column of
    // that job and result name. The other ECU's values of the same name never start or stop a file.
    void ruleOnJobOfTwoEcus_data()
    {
        // Rule range is 10 < RPM <= 20. On D_EGS: 5 stays out, 17 at T0+30 starts the file and 30
        // at T0+50 stops it unwritten; the first row already shows D_MOTOR's 16 from T0+20, a
        // value seen before the file began. On D_MOTOR, or with no ECU because D_MOTOR's column is
        // first, 15 at T0 starts the file and 16 and 18 keep it open, so every row through D_EGS's
        // 30 is written.
        QTest::addColumn<QString>("ecu");
        QTest::addColumn<int>("starts");
        QTest::addColumn<int>("stops");
        QTest::addColumn<QByteArray>("first");
        QTest::newRow("rule on the second ECU")
            << "D_EGS" << 1 << 1 << QByteArray("time;RPM;RPM\r\n0;16;17\r\n10;18;17\r\n");
        QTest::newRow("rule on the first ECU")
            << "D_MOTOR" << 1 << 0
            << QByteArray("time;RPM;RPM\r\n0;15;\r\n10;15;5\r\n20;16;5\r\n30;16;17\r\n"
                          "40;18;17\r\n50;18;30\r\n");
        QTest::newRow("rule without ECU: the first column")
            << "" << 1 << 0
            << QByteArray("time;RPM;RPM\r\n0;15;\r\n10;15;5\r\n20;16;5\r\n30;16;17\r\n"
                          "40;18;17\r\n50;18;30\r\n");
    }
    void ruleOnJobOfTwoEcus()
    {
        QFETCH(QString, ecu);
        QFETCH(int, starts);
        QFETCH(int, stops);
        QFETCH(QByteArray, first);
        // Fields as ruleCases uses them: minimum 10 first, maximum 20 third; the rule watches RPM
        // of STATUS.
        DataLoggingRule rule{10, 1, 20, 0, true, QStringLiteral("RPM"), QStringLiteral("STATUS")};
        rule.ecu = ecu;
        m_logger->setLoggingRule(rule);
        m_logger->setFilters({namedColumn("D_MOTOR/STATUS/RPM"), namedColumn("D_EGS/STATUS/RPM")});
        // The signal carries the new file's path as its first argument, read back in the last
        // check.
        QSignalSpy started(m_logger.get(), &DataLogger::logFileStarted);
        QSignalSpy stopped(m_logger.get(), &DataLogger::logFileStopped);
        const QStringList jobs{"D_MOTOR/STATUS/15/0", "D_EGS/STATUS/5/0",    "D_MOTOR/STATUS/16/0",
                               "D_EGS/STATUS/17/0",   "D_MOTOR/STATUS/18/0", "D_EGS/STATUS/30/0"};
        // No startLogging: only the rule opens files here.
        for (int i = 0; i < jobs.size(); ++i)
            m_logger->handleData(namedJob(jobs[i], T0 + 10 * i));
        QCOMPARE(started.count(), starts);
        QCOMPARE(stopped.count(), stops);
        QCOMPARE(readAll(started.at(0).at(0).toString()), first);
    }

    // Independent readers: Python's csv module gets every cell back, Python's XML parser reads the
    // sidecar, and the sidecar names exactly the columns of the CSV.
    void independentReaders_data()
    {
        // Each separator also occurs inside a cell and inside a column title, so each run needs
        // quoting in the header and in every row.
        QTest::addColumn<QString>("separator");
        QTest::newRow("semicolon") << ";";
        QTest::newRow("comma") << ",";
        QTest::newRow("tab") << "\t";
    }
    void independentReaders()
    {
        QFETCH(QString, separator);
        // Cells holding all separators, a double quote and a CRLF; Python's reader gets them back
        // only if each is enclosed in quotes and the inner quote is doubled.
        const QStringList texts{QStringLiteral("a;b,c\td"), QStringLiteral("say \"hi\""),
                                QStringLiteral("two\r\nlines"), QStringLiteral("12.5 kPa")};
        const CJob textJob = job("D_TXT", "TEXTS", T0,
                                 {result("T1", texts[0], FormatText), result("T2", texts[1], FormatText),
                                  result("T3", texts[2], FormatText), result("T4", texts[3], FormatText)});
        QList<CJobResultPair> columns;
        for (const CJobResult &r : textJob.results)
            columns.append(column(textJob, r, "Title " + r.name + (r.name == "T1" ? " x;y,z\tw" : "")));
        columns.append(col("RPM"));
        m_logger->setSeparator(separator.at(0));
        m_logger->setMarkersEnabled(true);
        m_logger->setFilters(columns);
        m_logger->startLogging();
        m_logger->handleData(textJob);
        // 1234567 is written with six significant digits, as 1.23457e+06 in the second row.
        m_logger->handleData(engine(T0 + 1, "1234567"));

        bool ok = false;
        // latin-1 reads every byte as one character, and newline='' lets the reader keep the CRLF
        // inside the quoted cell rather than end the row there.
        const QByteArray rows =
            python(QStringLiteral("import csv, json, sys\n"
                                  "with open(sys.argv[1], newline='', encoding='latin-1') as f:\n"
                                  "    print(json.dumps(list(csv.reader(f, delimiter=sys.argv[2]))))\n"),
                   {m_logger->fileName(), separator}, &ok);
        QVERIFY(ok);
        const QJsonArray table = QJsonDocument::fromJson(rows).array();
        // Header plus two rows: the CRLF inside T3 must not split a row.
        QCOMPARE(table.size(), 3);
        const QStringList header{QStringLiteral("time"),     QStringLiteral("Title T1 x;y,z\tw"),
                                 QStringLiteral("Title T2"), QStringLiteral("Title T3"),
                                 QStringLiteral("Title T4"), QStringLiteral("RPM"),
                                 QStringLiteral("MARKER")};
        QCOMPARE(table[0].toVariant().toStringList(), header);
        // Row 1 has RPM empty, as no engine row has come yet, and Marker.0 since no marker event
        // happened; row 2 repeats the texts because fill was never turned off on this fresh
        // logger.
        const QStringList row1 =
            QStringList{QStringLiteral("0")} + texts + QStringList{QString(), QStringLiteral("Marker.0")};
        const QStringList row2 = QStringList{QStringLiteral("1")} + texts +
                                 QStringList{QStringLiteral("1.23457e+06"), QStringLiteral("Marker.0")};
        QCOMPARE(table[1].toVariant().toStringList(), row1);
        QCOMPARE(table[2].toVariant().toStringList(), row2);

        // Collects for each column its number, ecu, jobname, virtualname and resultname, with a
        // missing element read as an empty string.
        const QByteArray info = python(
            QStringLiteral(
                "import json, sys, xml.etree.ElementTree as ET\n"
                "root = ET.parse(sys.argv[1]).getroot()\n"
                "info = root.find('info')\n"
                "cols = [[c.findtext(k) or '' for k in ('number','ecu','jobname','virtualname','resultname')]"
                " for c in info.iter('column')]\n"
                "print(json.dumps({'root': root.tag, 'sep': info.findtext('CSVSeparator'),"
                " 'start': info.findtext('starttime'), 'mode': info.findtext('timeformat'),"
                " 'cols': cols}))\n"),
            {m_logger->fileName() + QStringLiteral(".info")}, &ok);
        QVERIFY(ok);
        const QJsonObject doc = QJsonDocument::fromJson(info).object();
        QCOMPARE(doc[QStringLiteral("root")].toString(), QStringLiteral("CSVFile"));
        QCOMPARE(doc[QStringLiteral("sep")].toString(), separator);
        QCOMPARE(doc[QStringLiteral("start")].toString(), QString::number(T0));
        QCOMPARE(doc[QStringLiteral("mode")].toString(), QStringLiteral("0"));
        const QJsonArray cols = doc[QStringLiteral("cols")].toArray();
        // The sidecar lists data columns only, numbered from 1; its resultname holds the column's
        // title as in the header, while ecu and jobname come from the column itself.
        QCOMPARE(cols.size(), header.size() - 2); // without time and MARKER
        for (int i = 0; i < cols.size(); ++i) {
            const QStringList c = cols[i].toVariant().toStringList();
            QCOMPARE(c[0], QString::number(i + 1));
            QCOMPARE(c[4], header[i + 1]);
            QCOMPARE(c[1], JobText::toText(columns[i].ecu));
            QCOMPARE(c[2], columns[i].jobKey);
        }
    }

    void sameSecondLogsGetDistinctFiles()
    {
        // Same clock, folder and prefix, so both derive the same name from T0; the second, started
        // while the first file exists, gets "-2" appended.
        std::unique_ptr<DataLogger> second(makeLogger());
        m_logger->setFilePrefix(QStringLiteral("run_"));
        second->setFilePrefix(QStringLiteral("run_"));
        m_logger->setFilters({col("RPM")});
        second->setFilters({col("RPM")});
        m_logger->startLogging();
        m_logger->handleData(engine(T0 + 1, "1.000"));
        second->startLogging();
        second->handleData(engine(T0 + 2, "2.000"));
        // The first file keeps receiving rows after the second starts: rows 1 and 3 stay in the
        // first file, row 2 in the second.
        m_logger->handleData(engine(T0 + 3, "3.000"));

        const QString first = QDir(m_dir->path()).filePath(QStringLiteral("run_2026-01-10-140509.csv"));
        // fileName returns native separators, so the expected path is converted the same way.
        QCOMPARE(m_logger->fileName(), QDir::toNativeSeparators(first));
        QCOMPARE(second->fileName(),
                 QDir::toNativeSeparators(
                     QDir(m_dir->path()).filePath(QStringLiteral("run_2026-01-10-140509-2.csv"))));
        QCOMPARE(readAll(first), QByteArray("time;RPM\r\n1;1\r\n3;3\r\n"));
        QCOMPARE(readAll(second->fileName()), QByteArray("time;RPM\r\n2;2\r\n"));
        QVERIFY(QFile::exists(second->fileName() + QStringLiteral(".info")));
    }

    void refusedStarts_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("decimal");
        QTest::addColumn<QString>("message");
        // Only the test folder exists; neither "missing" nor "sub" is ever created.
        QTest::newRow("missing folder") << "missing/sub"
                                        << ";"
                                        << "."
                                        << "does not exist";
        // An empty folder keeps the test folder; ',' as both separator and decimal would make
        // number cells ambiguous, so the start is refused.
        QTest::newRow("decimal comma with comma separator") << ""
                                                            << ","
                                                            << ","
                                                            << "decimal comma";
    }
    void refusedStarts()
    {
        QFETCH(QString, folder);
        QFETCH(QString, separator);
        QFETCH(QString, decimal);
        QFETCH(QString, message);
        if (!folder.isEmpty())
            m_logger->setLogFolder(QDir(m_dir->path()).filePath(folder));
        m_logger->setSeparator(separator.at(0));
        m_logger->setDecimalChar(decimal.at(0));
        m_logger->setFilters({col("RPM")});
        QSignalSpy started(m_logger.get(), &DataLogger::logFileStarted);
        QSignalSpy failed(m_logger.get(), &DataLogger::errorOccurred);
        m_logger->startLogging();
        QCOMPARE(started.count(), 0);
        QCOMPARE(failed.count(), 1);
        QVERIFY2(failed.at(0).at(0).toString().contains(message), qPrintable(failed.at(0).at(0).toString()));
        QCOMPARE(m_logger->status(), DataLogger::STOPPED);
        // A refused start leaves the logger stopped: this row makes no file.
        m_logger->handleData(engine(T0, "1.000"));
        QCOMPARE(csvFiles(m_dir->path()), QStringList());
        // Every start by the user reports again.
        m_logger->startLogging();
        QCOMPARE(failed.count(), 2);
    }

    // With "start immediately" the first job's execution time is the start time, so its row is kept.
    void startTimeFromFirstJob()
    {
        m_logger->setFilters({col("RPM")});
        m_now = T0 + 10000;
        m_logger->startLogging();
        // Called after startLogging, it makes the first queued job's time (T0+5000) the file's
        // start instead of the clock's T0+10000, so rows read 0 and 250 and the sidecar's
        // starttime is T0+5000.
        m_logger->markStartTime();
        m_logger->queueJob(engine(T0 + 5000, "1.000"));
        m_logger->queueJob(engine(T0 + 5250, "2.000"));
        QTRY_COMPARE(m_logger->lineCount(), 2);
        QCOMPARE(csv(), QByteArray("time;RPM\r\n0;1\r\n250;2\r\n"));
        QVERIFY(
            readAll(m_logger->fileName() + ".info").contains("<starttime>" + QByteArray::number(T0 + 5000)));

        // Without it, a job executed before the start is dropped.
        m_now = T0 + 20000;
        // A start while saving opens a new file from the clock's T0+20000: the job at T0+15000
        // falls before it, the one at T0+20001 reads 1.
        m_logger->startLogging();
        m_logger->queueJob(engine(T0 + 15000, "1.000"));
        m_logger->queueJob(engine(T0 + 20001, "2.000"));
        QTRY_COMPARE(m_logger->lineCount(), 1);
        QCOMPARE(csv(), QByteArray("time;RPM\r\n1;2\r\n"));
    }

    void columnChangeStartsNewFile()
    {
        QSignalSpy started(m_logger.get(), &DataLogger::logFileStarted);
        QSignalSpy stopped(m_logger.get(), &DataLogger::logFileStopped);
        // Changed before the first row: same file, sidecar rewritten.
        m_logger->setFilters({col("TEMP")});
        m_logger->startLogging();
        // The columns are replaced before any row, so file and header are decided by this set and
        // only the sidecar is rewritten, now naming RPM and no longer TEMP.
        m_logger->clearFilter();
        m_logger->addToFilter(col("RPM"));
        m_logger->handleData(engine(T0, "1.000"));
        const QString first = m_logger->fileName();
        QVERIFY(readAll(first + ".info").contains("<resultname>RPM</resultname>"));
        QVERIFY(!readAll(first + ".info").contains("TEMP"));

        // The same set again changes nothing.
        m_logger->setFilters({col("RPM")});
        m_logger->handleData(engine(T0 + 1, "2.000"));
        QCOMPARE(m_logger->fileName(), first);

        // Another set: the next row opens a new file with its own header; the first file is untouched.
        m_logger->setFilters({col("RPM"), col("GEAR")});
        // filters() reports the new set at once, while the old file stays open until the next row.
        QCOMPARE(m_logger->filters().size(), 2);
        m_logger->handleData(gear(T0 + 5, "3"));
        // Switching files emits a second logFileStarted but no logFileStopped.
        QCOMPARE(started.count(), 2);
        QCOMPARE(stopped.count(), 0);
        QVERIFY(m_logger->fileName() != first);
        QCOMPARE(readAll(first), QByteArray("time;RPM\r\n0;1\r\n1;2\r\n"));
        // RPM 2 comes from the old file's last row through fill, and elapsed 0 shows the new file
        // starts at this row's own time, T0+5.
        QCOMPARE(csv(), QByteArray("time;RPM;GEAR\r\n0;2;3\r\n"));
        QVERIFY(readAll(m_logger->fileName() + ".info").contains("<resultname>GEAR</resultname>"));
    }

    void stopWritesQueuedJobsFirst()
    {
        QSignalSpy stopped(m_logger.get(), &DataLogger::logFileStopped);
        m_logger->setFilters({col("RPM")});
        m_logger->startLogging();
        for (int i = 0; i < 3; ++i)
            m_logger->queueJob(engine(T0 + i, QString::number(i)));
        m_logger->stopLogging();
        // Queued jobs remain, so the stop is pending: STOPPING until they are written, then
        // logFileStopped carries the file's path.
        QCOMPARE(m_logger->status(), DataLogger::STOPPING);
        QTRY_COMPARE(stopped.count(), 1);
        QCOMPARE(m_logger->status(), DataLogger::STOPPED);
        QCOMPARE(readAll(stopped.at(0).at(0).toString()), QByteArray("time;RPM\r\n0;0\r\n1;1\r\n2;2\r\n"));

        // Empty queue: closed at once, one signal.
        m_logger->startLogging();
        m_logger->stopLogging();
        QCOMPARE(stopped.count(), 2);
        QCOMPARE(m_logger->status(), DataLogger::STOPPED);
        // Shows that no late second signal follows the close that happened at once.
        QTest::qWait(50);
        QCOMPARE(stopped.count(), 2);
    }

    // Jobs queued while stopped are never replayed into the next file (and are no drops); a replaced
    // sync set writes the former sync job's rows again; the closed file's row count stays readable.
    void stoppedQueueAndReplacedSyncSet()
    {
        QSignalSpy stopped(m_logger.get(), &DataLogger::logFileStopped);
        // Fill is off so each row shows only its own job's cells.
        m_logger->setFillAllColumns(false);
        m_logger->setFilters({col("RPM"), col("GEAR")});
        m_logger->setExcludedJobs({QStringLiteral("GEAR_STATUS")});
        // Queued while stopped and while GEAR_STATUS was excluded; neither these jobs nor that
        // exclusion reach the file started below.
        for (int i = 0; i < 3; ++i)
            m_logger->queueJob(engine(T0 - 1000 + i, QStringLiteral("1.000")));
        m_logger->setExcludedJobs({});
        m_logger->startLogging();
        m_logger->queueJob(engine(T0 + 10, QStringLiteral("800.000")));
        m_logger->queueJob(gear(T0 + 20, "4"));
        m_logger->stopLogging();
        QTRY_COMPARE(stopped.count(), 1);
        // Jobs discarded while stopped are not counted as drops.
        QCOMPARE(m_logger->droppedJobCount(), 0);
        QCOMPARE(readAll(stopped.at(0).at(0).toString()),
                 QByteArray("time;RPM;GEAR\r\n10;800;\r\n20;;4\r\n"));
        // lineCount belongs to the open file and reads 0 after the stop, while lastFileLineCount
        // keeps the closed file's 2 rows.
        QCOMPARE(m_logger->lineCount(), 0);
        QCOMPARE(m_logger->lastFileLineCount(), 2);
    }

    void queueIsBounded()
    {
        m_logger->setFilters({col("RPM")});
        m_logger->startLogging();
        // The test expects exactly the five jobs past MaxQueuedJobs to be dropped and counted, and
        // the file to end with MaxQueuedJobs rows; the 60 s limit allows a slow writer.
        for (int i = 0; i < DataLogger::MaxQueuedJobs + 5; ++i)
            m_logger->queueJob(engine(T0 + i, QStringLiteral("1.000")));
        QCOMPARE(m_logger->droppedJobCount(), 5);
        QTRY_COMPARE_WITH_TIMEOUT(m_logger->lineCount(), DataLogger::MaxQueuedJobs, 60000);
    }

    // The window's rule: minimum < value <= maximum.
    void ruleCases_data()
    {
        // The minimum is excluded (10 fails, 10.001 passes), the maximum included (20 passes,
        // 20.001 fails), and negative ranges keep this (-10 in, -20 out). Non-numeric text and an
        // empty value count as 0, so they pass only where 0 is inside; nan fails every range, even
        // one of ±1e9.
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("passes");
        QTest::newRow("inside") << 10.0 << 20.0 << "15.000" << true;
        QTest::newRow("equal to maximum") << 10.0 << 20.0 << "20.000" << true;
        QTest::newRow("equal to minimum") << 10.0 << 20.0 << "10.000" << false;
        QTest::newRow("just above minimum") << 10.0 << 20.0 << "10.001" << true;
        QTest::newRow("just above maximum") << 10.0 << 20.0 << "20.001" << false;
        QTest::newRow("below") << 10.0 << 20.0 << "-5" << false;
        QTest::newRow("negative range top") << -20.0 << -10.0 << "-10" << true;
        QTest::newRow("negative range bottom") << -20.0 << -10.0 << "-20" << false;
        QTest::newRow("text counts as 0, inside") << -1.0 << 1.0 << "abc" << true;
        QTest::newRow("text counts as 0, outside") << 0.0 << 1.0 << "abc" << false;
        QTest::newRow("empty counts as 0") << -1.0 << 0.0 << "" << true;
        QTest::newRow("nan never passes") << -1e9 << 1e9 << "nan" << false;
    }
    void ruleCases()
    {
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(QString, value);
        QFETCH(bool, passes);
        // No start: a passing first row alone opens the file and sets SAVING, while a failing one
        // leaves the logger STOPPED.
        DataLoggingRule rule{min, 1, max, 0, true, QStringLiteral("RPM"), QStringLiteral("STATUS")};
        m_logger->setLoggingRule(rule);
        QVERIFY(m_logger->isRuleEnabled());
        m_logger->setFilters({col("RPM"), col("TEMP")});
        QSignalSpy started(m_logger.get(), &DataLogger::logFileStarted);
        m_logger->handleData(engine(T0 + 100, value));
        QCOMPARE(started.count(), passes ? 1 : 0);
        QCOMPARE(m_logger->status(), passes ? DataLogger::SAVING : DataLogger::STOPPED);
        if (passes) // the row that starts the file is its first row, at elapsed time 0
            QVERIFY(csv().startsWith("time;RPM;TEMP\r\n0;"));
    }

    // A rule whose file cannot be created: one report, a retry every few seconds (or at once after a
    // change of the options), not an attempt and an error line for every row.
    void ruleStartFailuresPaced_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("missing folder") << "missing";
        QTest::newRow("read-only folder") << "read-only";
        QTest::newRow("decimal comma with comma separator") << "comma";
    }
    void ruleStartFailuresPaced()
    {
        QFETCH(QString, fault);
        // Read and execute for all; the write bits are added unless the fault is a read-only
        // folder.
        const auto all = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther | QFile::ExeOwner |
                         QFile::ExeGroup | QFile::ExeOther;
        const auto writable = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
        QVERIFY(QFile::setPermissions(m_dir->path(),
                                      all | (fault == "read-only" ? QFileDevice::Permissions() : writable)));
        // Faults: a missing folder; a read-only folder with ',' separator and '.' decimal; or the
        // writable folder with ',' for both, which the logger refuses.
        if (fault == "missing")
            m_logger->setLogFolder(m_dir->filePath("missing"));
        else
            m_logger->setSeparator(QLatin1Char(','));
        m_logger->setDecimalChar(fault == "comma" ? QLatin1Char(',') : QLatin1Char('.'));
        // Root ignores file modes: the logger acts as an ordinary user would.
        const auto asUser = [](auto &&f) {
            // As root, the filesystem uid is switched to a non-root id for f(), since root's
            // writes ignore the read-only mode; setfsuid returns the previous id, which is
            // restored afterwards. Otherwise uid_t(-1) marks that nothing was changed.
            const uid_t previous = ::geteuid() == 0 ? uid_t(::setfsuid(65534)) : uid_t(-1);
            f();
            if (previous != uid_t(-1))
                ::setfsuid(previous);
        };
        m_logger->setLoggingRule(
            DataLoggingRule{10, 1, 20, 0, true, QStringLiteral("RPM"), QStringLiteral("STATUS")});
        m_logger->setFilters({col("RPM")});
        QSignalSpy started(m_logger.get(), &DataLogger::logFileStarted);
        QSignalSpy failed(m_logger.get(), &DataLogger::errorOccurred);

        // Captures "logging" from INFO up and "log_rule" from DEBUG up, so error lines and start
        // attempts can be counted.
        LogCapture logging("logging", log4cplus::INFO_LOG_LEVEL);
        LogCapture rule("log_rule", log4cplus::DEBUG_LOG_LEVEL);
        // 10 s of rows at 100 per second, every one inside the rule's range.
        asUser([&] {
            // Every row holds 15, inside the range, so every row would start a file; only the
            // paced attempts may actually run.
            for (int i = 0; i < 1000; ++i) {
                m_now = T0 + 10 * i;
                m_logger->handleData(engine(m_now, QStringLiteral("15")));
            }
        });
        // Over the 10 s: one errorOccurred, one logged line and two start attempts, at 0 s and 5
        // s.
        QCOMPARE(failed.count(), 1);
        QCOMPARE(started.count(), 0);
        // Prints every captured line if there are many, before the exact count is checked.
        QVERIFY2(logging.messages().size() < 10, qPrintable(logging.messages().join('\n')));
        QCOMPARE(logging.messages().size(), 1);
        QCOMPARE(rule.matching("START a new file").size(), 2); // at 0 s and 5 s

        // Cured: a changed option is tried at the next row, a cured folder at the next retry.
        if (fault == "missing")
            m_logger->setLogFolder(m_dir->path());
        else if (fault == "read-only")
            QVERIFY(QFile::setPermissions(m_dir->path(), all | writable));
        else
            m_logger->setSeparator(QLatin1Char(';'));
        asUser([&] {
            m_now += 5; // before the next retry is due
            m_logger->handleData(engine(m_now, QStringLiteral("16")));
            // A read-only folder brings no changed option, so its cure shows only at the next
            // paced retry, DefaultRuleRetryMs later.
            if (fault == "read-only") {
                QCOMPARE(started.count(), 0);
                m_now += DataLogger::DefaultRuleRetryMs;
                m_logger->handleData(engine(m_now, QStringLiteral("17")));
            }
        });
        // The cured start raises no new error, and the row that started it is the file's only
        // line.
        QCOMPARE(started.count(), 1);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(m_logger->lineCount(), 1);
    }

    // A write that fails part-way leaves the file at its last whole row, and the report names the cause.
    void failedWriteEndsAtWholeRow_data()
    {
        QTest::addColumn<int>("wholeRows"); // rows in the file before the failing one
        QTest::addColumn<int>("cut");       // bytes of the failing row that still fit
        QTest::addColumn<QString>("temp");  // value text of the second column
        // The header "time;RPM;TEMP\r\n" is 15 bytes and the row "1000;1;88\r\n" 11, so the limit
        // here is 20 and only 5 bytes of the first row fit.
        QTest::newRow("in the first row") << 0 << 5 << "88";
        // A limit of 9 bytes cuts inside the header itself.
        QTest::newRow("in the header") << 0 << -6 << "88";
        // Two whole rows make 37 bytes; the limit of 41 lets 4 bytes of the third row in, and the
        // file must end back at 37.
        QTest::newRow("in a later row") << 2 << 4 << "88";
        // The limit is exactly 37: the third row fails with none of its bytes written.
        QTest::newRow("at a row end") << 2 << 0 << "88";
        // A 40000-character TEMP cell makes one row larger than a write buffer.
        QTest::newRow("row longer than a write buffer") << 1 << 10000 << QString(40000, QLatin1Char('x'));
        // 2000;2;"a CR LF: the cut falls right behind a line break inside a quoted cell
        QTest::newRow("after a line break in a cell") << 1 << 11 << "a\r\nb";
    }
    void failedWriteEndsAtWholeRow()
    {
        QFETCH(int, wholeRows);
        QFETCH(int, cut);
        QFETCH(QString, temp);
        // Row i is at T0+1000*i with RPM i, so its elapsed time is 1000*i.
        const auto rowJob = [&](int i) { return engine(T0 + 1000 * i, QString::number(i), temp); };
        const auto rowText = [&](int i) {
            // Uses the logger's own quoting, so quoted cells such as "a\r\nb" match byte for byte.
            const QString cell = CsvLogFormat::quoteCell(temp, QLatin1Char(';'));
            return QStringLiteral("%1;%2;%3\r\n").arg(1000 * i).arg(i).arg(cell).toLatin1();
        };
        QByteArray whole = "time;RPM;TEMP\r\n";
        for (int i = 1; i <= wholeRows; ++i)
            whole += rowText(i);
        // Bytes allowed per file: the whole rows plus cut; a negative cut lands inside the header.
        const rlim_t limit = rlim_t(whole.size() + cut);

        LogCapture log("logging", log4cplus::ERROR_LOG_LEVEL);
        m_logger->setFilters({col("RPM"), col("TEMP")});
        QSignalSpy failed(m_logger.get(), &DataLogger::errorOccurred);
        QSignalSpy stopped(m_logger.get(), &DataLogger::logFileStopped);
        m_logger->startLogging();
        const QString path = m_logger->fileName();
        QVERIFY(!path.isEmpty());
        bool limited = false;
        {
            // Writes past the limit fail with EFBIG; rows are fed only if the limit took effect,
            // and two more than the whole rows are fed, the failing one and one after it.
            FileSizeLimit fileLimit(limit);
            limited = fileLimit.isSet();
            for (int i = 1; limited && i <= wholeRows + 2; ++i)
                m_logger->handleData(rowJob(i));
        }
        // errno tells why setting the limit failed.
        QVERIFY2(limited, std::strerror(errno));

        // The header goes with the first row: when that row fails, nothing stays.
        QCOMPARE(readAll(path), wholeRows > 0 ? whole : QByteArray());
        // The failure closes the file once, counting only its whole rows, and reports and logs the
        // EFBIG cause with the path exactly once.
        QCOMPARE(m_logger->status(), DataLogger::STOPPED);
        QCOMPARE(m_logger->lastFileLineCount(), wholeRows);
        QCOMPARE(stopped.count(), 1);
        QCOMPARE(failed.count(), 1);
        const QString cause = QString::fromLocal8Bit(std::strerror(EFBIG));
        const QString message = failed.at(0).at(0).toString();
        QVERIFY2(message.contains(cause) && message.contains(path), qPrintable(message));
        QCOMPARE(log.matching(cause).size(), 1);

        // Logging stopped; the logger goes on with the next start.
        m_logger->startLogging();
        // A new file, not the truncated one; row wholeRows+3 is written whole and no further error
        // is raised.
        QVERIFY(m_logger->fileName() != path);
        m_logger->handleData(rowJob(wholeRows + 3));
        QCOMPARE(csv(), "time;RPM;TEMP\r\n" + rowText(wholeRows + 3));
        QCOMPARE(failed.count(), 1);
    }

    // The info file is all or nothing: one that does not fit refuses the start and leaves no file.
    void infoFileThatDoesNotFitRefusesStart()
    {
        m_logger->setFilters({col("RPM"), col("TEMP")});
        QSignalSpy started(m_logger.get(), &DataLogger::logFileStarted);
        QSignalSpy failed(m_logger.get(), &DataLogger::errorOccurred);
        bool limited = false;
        {
            // 100 bytes are too few for the sidecar, so the start fails while writing the .info
            // file.
            FileSizeLimit fileLimit(100);
            limited = fileLimit.isSet();
            if (limited)
                m_logger->startLogging();
        }
        QVERIFY2(limited, std::strerror(errno));
        QCOMPARE(started.count(), 0);
        QCOMPARE(failed.count(), 1);
        const QString message = failed.at(0).at(0).toString();
        QVERIFY2(message.contains(QStringLiteral("Cannot write the info file")) &&
                     message.contains(QString::fromLocal8Bit(std::strerror(EFBIG))),
                 qPrintable(message));
        QCOMPARE(m_logger->status(), DataLogger::STOPPED);
        // Hidden files included: neither CSV, sidecar nor any partial file stays.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void ruleStartsAndStopsFiles()
    {
        m_logger->setLoggingRule(
            DataLoggingRule{10, 1, 20, 0, true, QStringLiteral("RPM"), QStringLiteral("STATUS")});
        m_logger->setFilters({col("RPM"), col("GEAR")});
        QSignalSpy started(m_logger.get(), &DataLogger::logFileStarted);
        QSignalSpy stopped(m_logger.get(), &DataLogger::logFileStopped);
        m_logger->handleData(engine(T0, "5"));        // out: no file
        m_logger->handleData(engine(T0 + 100, "15")); // in: file 1 starts with this row
        m_logger->handleData(gear(T0 + 150, "2"));    // another job's row, watched value still in
        m_logger->handleData(engine(T0 + 200, "25")); // out: file 1 stops, row not written
        m_logger->handleData(gear(T0 + 250, "3"));    // stopped: nothing
        m_logger->handleData(engine(T0 + 300, "20")); // in again: file 2
        QCOMPARE(started.count(), 2);
        QCOMPARE(stopped.count(), 1);
        const QString first = started.at(0).at(0).toString();
        const QString second = started.at(1).at(0).toString();
        QVERIFY(first != second);
        // The gear row at 150 repeats the watched 15 through fill; the out-of-range 25 ends file 1
        // without a row.
        QCOMPARE(readAll(first), QByteArray("time;RPM;GEAR\r\n0;15;\r\n50;15;2\r\n"));
        // GEAR 3 arrived while no file was open, yet the value was kept and fills file 2's first
        // row.
        QCOMPARE(readAll(second), QByteArray("time;RPM;GEAR\r\n0;20;3\r\n"));
    }
};

// Runs with a core application and no GUI.
QTEST_GUILESS_MAIN(TestDataLogger)
#include "tst_datalogger.moc"
