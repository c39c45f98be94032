/*
 * Tests JobDatabase: the day-file name for a date, the schema a set-up or writer connection
 * builds, the JSON array text that encodes a job's results into `vals`, and the job, definition
 * and execution rows it writes and closes. Helpers in the anonymous namespace build a CJobResult
 * with one value slot filled and wrap results in a "MOTOR"/"STATUS" CJob. Each test gets its own
 * file from freshPath inside one temporary directory, writes through JobDatabase, and checks the
 * file through a separate SqliteReader.
 */
#include "recording/jobdatabase.h"
#include "sqlitereader.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

// The type is derived from the format through CJobResult::typeForFormat, so each helper below only
// has to pick a format and fill the matching slot.
CJobResult typedResult(int format, const QByteArray &name = "R")
{
    CJobResult r;
    r.name = name;
    r.format = format;
    r.type = CJobResult::typeForFormat(format);
    return r;
}

// Filling longValue with 999 lets the signed row show the encoder reads the char slot: the
// expected text has -128, not 999.
CJobResult charResult(qint8 v)
{
    CJobResult r = typedResult(FormatChar);
    r.charValue = v;
    r.longValue = 999; // other slots are ignored
    return r;
}
CJobResult byteResult(quint8 v)
{
    CJobResult r = typedResult(FormatByte);
    r.byteValue = v;
    return r;
}
CJobResult integerResult(qint16 v)
{
    CJobResult r = typedResult(FormatInteger);
    r.intValue = v;
    return r;
}
CJobResult wordResult(quint16 v)
{
    CJobResult r = typedResult(FormatWord);
    r.wordValue = v;
    return r;
}
CJobResult longResult(qint32 v)
{
    CJobResult r = typedResult(FormatLong);
    r.longValue = v;
    return r;
}
CJobResult dwordResult(quint32 v)
{
    CJobResult r = typedResult(FormatDword);
    r.dwordValue = v;
    return r;
}
// valueText is set so the real rows show the number is written from realValue, not from the text.
CJobResult realResult(double v)
{
    CJobResult r = typedResult(FormatReal);
    r.realValue = v;
    r.valueText = QStringLiteral("ignored");
    return r;
}
// The format parameter lets binary and unknown codes go through the same valueText path as plain
// text.
CJobResult textResult(const QString &v, int format = FormatText)
{
    CJobResult r = typedResult(format);
    r.valueText = v;
    return r;
}

CJob jobWith(const QList<CJobResult> &results)
{
    CJob job("MOTOR", "STATUS");
    job.results = results;
    return job;
}

} // namespace

class TestJobDatabase : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Pre-incremented, so the first file is db1.db and no two calls in one run share a file.
    int m_fileNo = 0;

    QString freshPath() { return m_dir.filePath(QStringLiteral("db%1.db").arg(++m_fileNo)); }

private slots:
    // The year is not padded to four digits: 999-01-02 gives "999_01_02.db", while month and day
    // always get two.
    void fileNameForDate_data()
    {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QString>("name");
        QTest::newRow("9 June 2026") << QDate(2026, 6, 9) << "2026_06_09.db";
        QTest::newRow("31 December") << QDate(2025, 12, 31) << "2025_12_31.db";
        QTest::newRow("year below 1000") << QDate(999, 1, 2) << "999_01_02.db";
    }
    void fileNameForDate()
    {
        QFETCH(QDate, date);
        QFETCH(QString, name);
        QCOMPARE(JobDatabase::fileNameForDate(date), name);
    }

    // The file a reader opens has exactly the tables and indexes it relies on, in WAL mode,
    // whichever connection created it; a second set-up keeps the rows.
    void schema_data()
    {
        QTest::addColumn<int>("role");
        QTest::newRow("set-up connection") << int(JobDatabase::Role::SetUp);
        QTest::newRow("writer connection on a new file") << int(JobDatabase::Role::Writer);
    }
    void schema()
    {
        QFETCH(int, role);
        const QString path = freshPath();
        {
            JobDatabase db(QStringLiteral("schema"));
            QVERIFY2(db.open(path, JobDatabase::Role(role)), qPrintable(db.lastError()));
        }
        SqliteReader reader(path);
        QVERIFY2(reader.isOpen(), qPrintable(reader.error()));
        QCOMPARE(reader.value("PRAGMA journal_mode").toString(), QStringLiteral("wal"));

        // The stored CREATE text is compared exactly, so any change to a table or index
        // definition, even in spacing, fails this test.
        const QMap<QString, QString> expected = {
            {"jobs",
             "CREATE TABLE jobs (id INTEGER PRIMARY KEY AUTOINCREMENT,prgName TEXT,name TEXT,displayname "
             "TEXT,startTime INTEGER,endTime INTEGER,runningTime INTEGER,virtualName TEXT)"},
            {"result_definitions",
             "CREATE TABLE result_definitions (id INTEGER PRIMARY KEY AUTOINCREMENT,jobId INTEGER NOT "
             "NULL,idx "
             "INTEGER NOT NULL,name TEXT NOT NULL,unit TEXT,UNIQUE(jobId, idx),UNIQUE(jobId, name))"},
            {"job_executions",
             "CREATE TABLE job_executions (id INTEGER PRIMARY KEY AUTOINCREMENT,jobId INTEGER "
             "NOT NULL,jobNum INTEGER NOT NULL,ts INTEGER NOT NULL,vals TEXT NOT NULL)"},
            {"idx_jobs_active", "CREATE INDEX idx_jobs_active ON jobs(prgName, name) WHERE endTime=0"},
            {"idx_executions_jobid", "CREATE INDEX idx_executions_jobid ON job_executions(jobId, jobNum)"},
            {"idx_definitions_jobid", "CREATE INDEX idx_definitions_jobid ON result_definitions(jobId)"},
            {"idx_jobs_startTime", "CREATE INDEX idx_jobs_startTime ON jobs(startTime)"},
        };
        QMap<QString, QString> actual;
        // SQLite creates sqlite_sequence itself for AUTOINCREMENT tables, and the automatic
        // indexes behind UNIQUE constraints have NULL sql, so both are left out of the comparison.
        for (const QVariantList &row :
             reader.rows("SELECT name, sql FROM sqlite_master WHERE sql IS NOT NULL "
                         "AND name <> 'sqlite_sequence'"))
            actual.insert(row.at(0).toString(), row.at(1).toString());
        QCOMPARE(actual, expected);

        // A row written before a second set-up open must still be there afterwards: count 1 shows
        // set-up leaves existing tables and rows alone.
        QVERIFY(reader.exec("INSERT INTO jobs (prgName, endTime) VALUES ('X', 0)"));
        {
            JobDatabase db(QStringLiteral("schema"));
            QVERIFY(db.open(path, JobDatabase::Role::SetUp));
        }
        QCOMPARE(reader.count("SELECT COUNT(*) FROM jobs"), 1);
    }

    void encodeValues_data()
    {
        QTest::addColumn<QList<CJobResult>>("results");
        QTest::addColumn<QByteArray>("vals");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();

        QTest::newRow("no results") << QList<CJobResult>{} << QByteArray("[]");
        // -2147483648 is written as -2147483647 - 1 because 2147483648 alone does not fit in an
        // int literal.
        QTest::newRow("signed slots negative")
            << QList<CJobResult>{charResult(-128), integerResult(-32768), longResult(-2147483647 - 1)}
            << QByteArray("[-128,-32768,-2147483648]");
        QTest::newRow("unsigned slots at maximum")
            << QList<CJobResult>{byteResult(255), wordResult(65535), dwordResult(4294967295u)}
            << QByteArray("[255,65535,4294967295]");
        // Reals keep 15 significant digits: 1/3 becomes 0.333333333333333 and 123456789012345678
        // becomes 1.23456789012346e+17; -0.0 keeps its sign.
        QTest::newRow("reals") << QList<CJobResult>{realResult(1e20),
                                                    realResult(0.1),
                                                    realResult(2.5),
                                                    realResult(1.0 / 3),
                                                    realResult(123456789012345678.0),
                                                    realResult(1e-5),
                                                    realResult(-0.0),
                                                    realResult(0)}
                               << QByteArray(
                                      "[1e+20,0.1,2.5,0.333333333333333,1.23456789012346e+17,1e-05,-0,0]");
        // NaN and both infinities have no JSON number form and are written as null.
        QTest::newRow("non-finite reals")
            << QList<CJobResult>{realResult(nan), realResult(inf), realResult(-inf)}
            << QByteArray("[null,null,null]");
        QTest::newRow("text escapes")
            << QList<CJobResult>{textResult(QString::fromUtf8("a\"b\\c\td\ne\rf\bg\fh"))}
            << QByteArray("[\"a\\\"b\\\\c\\td\\ne\\rf\\bg\\fh\"]");
        QTest::newRow("other control characters")
            << QList<CJobResult>{textResult(QString::fromUtf8(QByteArray("x\0y\x01\x1f\x7f", 6)))}
            << QByteArray("[\"x\\u0000y\\u0001\\u001f\x7f\"]");
        QTest::newRow("non-ASCII kept") << QList<CJobResult>{textResult(QString::fromUtf8("Öltemp °C €"))}
                                        << QByteArray("[\"Öltemp °C €\"]");
        // Binary and the unknown code 42 are written as quoted valueText; an empty text gives "".
        QTest::newRow("binary and unknown codes as text")
            << QList<CJobResult>{textResult("0A FF", FormatBinary), textResult("?", 42),
                                 textResult("", FormatText)}
            << QByteArray("[\"0A FF\",\"?\",\"\"]");
        QTest::newRow("mixed") << QList<CJobResult>{byteResult(1), realResult(2.5), textResult("x")}
                               << QByteArray("[1,2.5,\"x\"]");
    }
    // Three entry points must give identical bytes: encodeValues on the whole job,
    // DayFormat::appendValues onto a buffer that already holds "head", and encodeValues with an
    // index list naming every result at its own position, 0..n-1.
    void encodeValues()
    {
        QFETCH(QList<CJobResult>, results);
        QFETCH(QByteArray, vals);
        const CJob job = jobWith(results);
        QCOMPARE(JobDatabase::encodeValues(job), vals);
        // The same text behind what a reused buffer already holds, and with every result at its own
        // position.
        QByteArray buffer("head");
        DayFormat::appendValues(buffer, job);
        QCOMPARE(buffer, "head" + vals);
        QList<int> own;
        for (int i = 0; i < results.size(); ++i)
            own.append(i);
        QCOMPARE(JobDatabase::encodeValues(job, own), vals);
    }

    // What a reader gets back from `vals` equals what the runner produced.
    void valuesReadBackByIndependentReader()
    {
        // (NUL is left out: SQLite's json_extract cuts its text there; the encoding row covers it.)
        QString controls;
        // Characters 1 to 0x1f, together with quote, backslash and slash, exercise every escape
        // path the encoder has for text.
        for (char16_t c = 1; c < 0x20; ++c)
            controls.append(QChar(c));
        const QList<CJobResult> results = {
            textResult(controls + QStringLiteral("\"\\/")),
            textResult(QString::fromUtf8("Grüße 温度 😀")),
            realResult(-273.15),
            dwordResult(4000000000u),
            realResult(std::numeric_limits<double>::quiet_NaN()),
        };
        const QString path = freshPath();
        JobDatabase db(QStringLiteral("writer"));
        QVERIFY(db.open(path, JobDatabase::Role::Writer));
        // The job starts at 1000; a positive id means the row was inserted.
        const qint64 id = db.insertJob(jobWith(results), 1000);
        QVERIFY(id > 0);
        // The lists are given element by element: one job id, job number 0, timestamp 5 and the
        // encoded text make one execution row.
        QVERIFY2(db.insertExecutions({id}, {0}, {qint64(5)},
                                     {QString::fromUtf8(JobDatabase::encodeValues(jobWith(results)))}),
                 qPrintable(db.lastError()));

        SqliteReader reader(path);
        // SQLite's own JSON functions parse the stored text, so this checks the encoding against a
        // reader that shares no code with the writer.
        const QList<QVariantList> rows =
            reader.rows("SELECT json_valid(vals), json_array_length(vals), json_extract(vals, '$[0]'), "
                        "json_extract(vals, '$[1]'), json_extract(vals, '$[2]'), json_extract(vals, '$[3]'), "
                        "json_type(vals, '$[4]') FROM job_executions");
        QCOMPARE(rows.size(), 1);
        const QVariantList row = rows.first();
        QCOMPARE(row.at(0).toInt(), 1);
        QCOMPARE(row.at(1).toInt(), 5);
        QCOMPARE(row.at(2).toString(), controls + QStringLiteral("\"\\/"));
        QCOMPARE(row.at(3).toString(), QString::fromUtf8("Grüße 温度 😀"));
        QCOMPARE(row.at(4).toDouble(), -273.15);
        // 4000000000 is above the signed 32-bit range and must come back whole as a 64-bit
        // integer.
        QCOMPARE(row.at(5).toLongLong(), 4000000000LL);
        QCOMPARE(row.at(6).toString(), QStringLiteral("null"));
    }

    void jobRows()
    {
        const QString path = freshPath();
        JobDatabase db(QStringLiteral("writer"));
        QVERIFY(db.open(path, JobDatabase::Role::Writer));

        CJob plain("MOTOR", "STATUS");
        plain.title = QByteArray("Motor Status ä");
        plain.execTimeMs = 17;
        // The copies differ from plain only in virtualName.
        CJob v1 = plain, v2 = plain;
        v1.virtualName = "RPM_A";
        v2.virtualName = "RPM_B";

        // Start times are 5000 and 5001; ids rise with insertion order.
        const qint64 idPlain = db.insertJob(plain, 5000);
        const qint64 idV1 = db.insertJob(v1, 5001);
        QVERIFY(idPlain > 0 && idV1 > idPlain);

        // The lookup tells jobs apart by virtual name, so two runs never share a row.
        QCOMPARE(db.findActiveJob(plain), idPlain);
        QCOMPARE(db.findActiveJob(v1), idV1);
        // v2 was never inserted, so no open row matches it and the lookup gives -1.
        QCOMPARE(db.findActiveJob(v2), qint64(-1));

        // A clock that went backwards never gives an end before the start.
        QCOMPARE(db.closeJob(idPlain, 4000), 1);
        QCOMPARE(db.closeJob(idV1, 9000), 1);
        // No job has id 12345, so nothing changes and the count is 0.
        QCOMPARE(db.closeJob(12345, 9000), 0);
        // A closed row no longer counts as active.
        QCOMPARE(db.findActiveJob(plain), qint64(-1));

        SqliteReader reader(path);
        const QList<QVariantList> rows = reader.rows("SELECT prgName, name, displayname, startTime, endTime, "
                                                     "runningTime, virtualName FROM jobs ORDER BY id");
        QCOMPARE(rows.size(), 2);
        // runningTime comes from execTimeMs (17), displayname from the UTF-8 title, and a job
        // without a virtual name stores an empty string.
        QCOMPARE(rows.at(0), (QVariantList{"MOTOR", "STATUS", QString::fromUtf8("Motor Status ä"),
                                           qint64(5000), qint64(5000), qint64(17), QString("")}));
        QCOMPARE(rows.at(1).at(4).toLongLong(), 9000);
        QCOMPARE(rows.at(1).at(6).toString(), QStringLiteral("RPM_A"));
    }

    // One definition per result name and run; a repeated insert changes nothing.
    void definitions()
    {
        const QString path = freshPath();
        JobDatabase db(QStringLiteral("writer"));
        QVERIFY(db.open(path, JobDatabase::Role::Writer));
        // dup shares the name RPM at position 1 and is dropped. TEMP keeps idx 2, its position in
        // results, and a result without a unit stores an empty string.
        CJobResult rpm = realResult(800);
        rpm.name = "RPM";
        rpm.unit = "1/min";
        CJobResult dup = textResult("x");
        dup.name = "RPM";
        CJobResult temp = realResult(90);
        temp.name = "TEMP";
        const CJob job = jobWith({rpm, dup, temp});
        QVERIFY(db.insertDefinitions(7, job));
        // The second insert for job 7 succeeds but adds nothing; job 8 may reuse the name TEMP
        // because names are unique per job.
        QVERIFY(db.insertDefinitions(7, job));
        QVERIFY(db.insertDefinitions(8, jobWith({temp})));

        SqliteReader reader(path);
        QCOMPARE(reader.rows("SELECT jobId, idx, name, unit FROM result_definitions ORDER BY jobId, idx"),
                 (QList<QVariantList>{{qint64(7), qint64(0), "RPM", "1/min"},
                                      {qint64(7), qint64(2), "TEMP", ""},
                                      {qint64(8), qint64(0), "TEMP", ""}}));
    }

    // Closing all open rows keeps runs with executions and removes the empty ones with their definitions.
    void closeOpenJobs()
    {
        const QString path = freshPath();
        JobDatabase db(QStringLiteral("writer"));
        QVERIFY(db.open(path, JobDatabase::Role::Writer));
        // All three jobs start at 100; only withRows gets executions, and closed is ended at 150
        // before the sweep.
        const CJob job = jobWith({realResult(1)});
        const qint64 withRows = db.insertJob(job, 100);
        const qint64 empty = db.insertJob(job, 100);
        const qint64 closed = db.insertJob(job, 100);
        QCOMPARE(db.closeJob(closed, 150), 1);
        QVERIFY(db.insertDefinitions(withRows, job));
        QVERIFY(db.insertDefinitions(empty, job));
        QVERIFY(db.insertExecutions({withRows, withRows}, {0, 1}, {qint64(110), qint64(120)},
                                    {QString("[1]"), QString("[1]")}));

        // Two rows were open: withRows is closed at 200 and empty is deleted; closed is not
        // counted.
        QCOMPARE(db.closeOpenJobs(200), 2);

        SqliteReader reader(path);
        // The empty job's row is gone, and closed keeps its earlier end of 150.
        QCOMPARE(reader.rows("SELECT id, endTime FROM jobs ORDER BY id"),
                 (QList<QVariantList>{{withRows, qint64(200)}, {closed, qint64(150)}}));
        QCOMPARE(reader.count(
                     QStringLiteral("SELECT COUNT(*) FROM result_definitions WHERE jobId = %1").arg(empty)),
                 0);
        QCOMPARE(
            reader.count(
                QStringLiteral("SELECT COUNT(*) FROM result_definitions WHERE jobId = %1").arg(withRows)),
            1);
        // Nothing is left open, so a second sweep touches no rows.
        QCOMPARE(db.closeOpenJobs(300), 0);
    }

    // Reopening a file continues its ids, also past deleted rows.
    void reopenContinuesIds()
    {
        // Deleting rows does not let the next id reuse them; AUTOINCREMENT keeps the highest id in
        // sqlite_sequence across reopening.
        const QString path = freshPath();
        qint64 last = 0;
        {
            JobDatabase db(QStringLiteral("writer"));
            QVERIFY(db.open(path, JobDatabase::Role::Writer));
            db.insertJob(jobWith({}), 1);
            last = db.insertJob(jobWith({}), 1);
            QCOMPARE(db.closeOpenJobs(2), 2); // both empty: deleted
        }
        JobDatabase db(QStringLiteral("writer"));
        QVERIFY(db.open(path, JobDatabase::Role::Writer));
        // Both earlier rows were deleted, yet the new id continues after the last one handed out.
        QCOMPARE(db.insertJob(jobWith({}), 3), last + 1);
    }

    void unopenableFile()
    {
        JobDatabase db(QStringLiteral("broken"));
        // The parent folders do not exist, so open fails, records an error message and leaves the
        // database closed.
        QVERIFY(!db.open(m_dir.filePath("missing/folder/x.db"), JobDatabase::Role::Writer));
        QVERIFY(!db.lastError().isEmpty());
        QVERIFY(!db.isOpen());
    }
};

// Runs the tests without a GUI application; the moc include below is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestJobDatabase)
#include "tst_jobdatabase.moc"
