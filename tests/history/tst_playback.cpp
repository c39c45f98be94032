// PlayBack: positions, columns without a sidecar, and damaged logs.
#include "csvfixtures.h"
#include "history/playback.h"
#include "jobs/jobtext.h"

#include <QTemporaryDir>
#include <QTest>

using namespace LoggerFixtures;
using namespace CsvFixtures;

namespace {

// Fixed start time that the logger's clock returns and that the sidecar's starttime carries; every
// expected row time below is counted from it.
const qint64 T0 = QDateTime(QDate(2026, 2, 3), QTime(8, 0, 0)).toMSecsSinceEpoch();

// Row i of the engine log runs 1000 ms per row after T0, starting at T0 + 1000, with RPM 800 + i
// and TEMP 80 + i plus ".5"; for example, i = 3 gives RPM 803 at T0 + 4000.
CJob engine(int i)
{
    return job("D_MOTOR", "STATUS", T0 + 1000 * (i + 1),
               {result("RPM", QString::number(800 + i)), result("TEMP", QString::number(80 + i) + ".5")});
}

// The rows' RPM values, or -1 for a row that reads damaged.
QList<int> walk(PlayBack &playback, qint64 base, QStringList *problems)
{
    QList<int> values;
    for (int r = 0; r < playback.rowCount(); ++r) {
        const QList<CJob> jobs = playback.seek(r);
        // An empty answer marks a row that could not be read; only a RowDamaged status adds a
        // problem text, but -1 is appended either way so the list keeps one entry per row.
        if (jobs.isEmpty()) {
            if (playback.rowStatus() == PlayBack::RowDamaged)
                problems->append(playback.rowProblem());
            values.append(-1);
            continue;
        }
        // The first result is RPM, so its value truncated to int identifies the source row.
        values.append(int(jobs.at(0).resultAt(0).realValue));
        // The row's time is checked against its RPM, not its position: RPM 803 must carry base +
        // 4000. This way rows shifted by an inserted line still pass, and only a wrong time turns
        // into -2.
        if (jobs.at(0).lastExecMs != base + 1000 * (values.last() - 800 + 1))
            values.last() = -2; // wrong time
    }
    return values;
}

} // namespace

// Each test builds its own files in a fresh temporary directory and replays them through a
// PlayBack that is loaded once.
class TestPlayBack : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;

    // Writes the bytes under the given name in this test's directory and returns the path; a
    // second call with the same name overwrites the first file.
    QString file(const QByteArray &content, const QString &name = QStringLiteral("log.csv"))
    {
        const QString path = m_dir->filePath(name);
        writeBytes(path, content);
        return path;
    }

    // A log of ten rows by the real logger.
    QString loggedFile()
    {
        // The real logger writes ten engine rows with RPM and TEMP columns, plus a sidecar at path
        // + ".info" that damagedLogs edits or removes. The clock is fixed at T0.
        DataLogger logger;
        logger.setClock([] { return T0; });
        logger.setLogFolder(m_dir->path());
        logger.setFilters({column(engine(0), result("RPM", {})), column(engine(0), result("TEMP", {}))});
        logger.startLogging();
        for (int i = 0; i < 10; ++i)
            logger.handleData(engine(i));
        // The name is read while logging is still running and put in forward-slash form.
        const QString path = QDir::fromNativeSeparators(logger.fileName());
        logger.stopLogging();
        return path;
    }

private slots:
    // Each test function and data row gets a new directory, so no file carries over; replacing the
    // pointer deletes the old QTemporaryDir, which removes its files.
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }

    void positions()
    {
        PlayBack playback;
        // Before any load, rowCount is -1, which tells "nothing loaded" apart from a log with zero
        // rows. atEnd stays false.
        QCOMPARE(playback.rowCount(), -1);
        QVERIFY(playback.current().isEmpty());
        QVERIFY(playback.seek(0).isEmpty());
        QVERIFY(!playback.atEnd());
        QCOMPARE(playback.rowStatus(), PlayBack::RowNotLoaded);

        QVERIFY(playback.load(file("time;RPM\n1;10\n2;20\n3;30\n")));
        QCOMPARE(playback.rowCount(), 3);
        QCOMPARE(playback.current().at(0).resultAt(0).realValue, 10.0);
        // Stepping back from row 0 and going to -1 both leave the position at 0 rather than moving
        // below it.
        playback.execOp(PlayBack::StepBack, 0);
        QCOMPARE(playback.position(), 0);
        playback.execOp(PlayBack::GoTo, -1);
        QCOMPARE(playback.position(), 0);
        playback.execOp(PlayBack::GoTo, 2);
        QCOMPARE(playback.current().at(0).resultAt(0).realValue, 30.0);
        // Stepping past the last row (2) lands on position 3, equal to rowCount: the end position,
        // where current() is empty and the status is RowAtEnd.
        playback.execOp(PlayBack::StepForward, 0);
        QCOMPARE(playback.position(), 3);
        QVERIFY(playback.atEnd());
        QVERIFY(playback.current().isEmpty());
        QCOMPARE(playback.rowStatus(), PlayBack::RowAtEnd);
        // At the end, a further step, an Op value outside the named ones and a seek beyond the end
        // all leave the position at 3.
        playback.execOp(PlayBack::StepForward, 0);
        playback.execOp(PlayBack::Op(7), 1);
        QCOMPARE(playback.position(), 3);
        QVERIFY(playback.seek(4).isEmpty());
        QCOMPARE(playback.position(), 3);
        // Without a sidecar the time cell "2" is taken as written, so the time is 2 ms.
        QCOMPARE(playback.seek(1).at(0).lastExecMs, 2);
        // A PlayBack accepts one load; a second file is refused.
        QVERIFY(!playback.load(file("time;RPM\n"))); // one file per playback
    }

    void counts_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("loads");
        QTest::addColumn<int>("rows");
        // A header-only file with CRLF has 0 rows. An empty file still loads but reports -1. A
        // last row without a line feed is still counted.
        QTest::newRow("header only") << QByteArray("time;RPM\r\n") << true << 0;
        QTest::newRow("empty") << QByteArray() << true << -1;
        QTest::newRow("last line without line feed") << QByteArray("time;RPM\n1;2\n3;4") << true << 2;
    }
    void counts()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, loads);
        QFETCH(int, rows);
        PlayBack playback;
        QCOMPARE(playback.load(file(content)), loads);
        QCOMPARE(playback.rowCount(), rows);
        QCOMPARE(playback.position(), 0);
        // atEnd is true whenever there is no row to show after a load: 0 rows, or -1 for the empty
        // file. This differs from the unloaded state checked in positions().
        QCOMPARE(playback.atEnd(), rows <= 0);
    }

    void missingFile()
    {
        PlayBack playback;
        // A missing file fails to load and sets an error text, while the counters stay in the
        // unloaded state.
        QVERIFY(!playback.load(m_dir->filePath(QStringLiteral("none.csv"))));
        QVERIFY(!playback.errorString().isEmpty());
        QCOMPARE(playback.rowCount(), -1);
        QVERIFY(!playback.atEnd());
    }

    // Without sidecar: the header's names (made unique), units split off, the marker left out,
    // the separator after "time".
    void columnsFromHeader_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("units");
        // The last of equal names keeps the plain name, and each earlier one gets one more
        // underscore per later duplicate: three "A" become "A__", "A_", "A".
        QTest::newRow("duplicates") << QByteArray("time;RPM;RPM;Boost\n1;2;3;4\n")
                                    << QStringList{"RPM_", "RPM", "Boost"} << QStringList{"", "", ""};
        QTest::newRow("three equal") << QByteArray("time;A;A;A\n1;2;3;4\n") << QStringList{"A__", "A_", "A"}
                                     << QStringList{"", "", ""};
        // A bracketed unit is split off the name, a quoted heading may contain the separator, and
        // the MARKER column yields no column description.
        QTest::newRow("units, marker, comma") << QByteArray("time,RPM [1/min],\"T, oil [\xB0"
                                                            "C]\",MARKER\n1,2,3,Marker.0\n")
                                              << QStringList{"RPM", "T, oil"} << QStringList{"1/min", "°C"};
        QTest::newRow("tab") << QByteArray("time\tA\tB\n1\t2\t3\n") << QStringList{"A", "B"}
                             << QStringList{"", ""};
    }
    void columnsFromHeader()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, names);
        QFETCH(QStringList, units);
        PlayBack playback;
        QVERIFY(playback.load(file(content)));
        QStringList gotNames, gotUnits;
        int number = 1;
        for (const ColumnDescription &d : playback.columnDescriptions()) {
            // Columns are numbered from 1. Because no sidecar names the job, every column gets the
            // placeholder ECU and job.
            QCOMPARE(d.columnNumber, number++);
            QCOMPARE(d.job.ecu, QByteArray("DUMMYECU"));
            QCOMPARE(d.job.jobName, QByteArray("DUMMYJOB"));
            gotNames.append(d.resultName);
            gotUnits.append(d.unit);
        }
        QCOMPARE(gotNames, names);
        QCOMPARE(gotUnits, units);
        const QList<CJob> jobs = playback.current();
        QCOMPARE(playback.rowStatus(), PlayBack::RowRead);
        QCOMPARE(jobs.size(), 1);
        // The single job of the first row holds exactly one result per described column, so the
        // marker column adds no result.
        QCOMPARE(jobs.at(0).resultCount(), names.size());
        QCOMPARE(jobs.at(0).resultAt(0).realValue, 2.0);
    }

    // Units written into the heading reach the replayed results, also where the heading had to
    // write a name outside Latin-1 with "?".
    void unitsFromTheLoggersHeading()
    {
        DataLogger logger;
        logger.setClock([] { return T0; });
        logger.setLogFolder(m_dir->path());
        // With units in the heading, each column heading gets " [unit]" after its name.
        logger.setUnitsInHeading(true);
        const CJob first =
            job("D_MOTOR", "STATUS", T0 + 1000,
                {result("DP", "12.5", FormatReal, "hPa"), result("RPM", "800", FormatReal, "1/min")});
        // The third argument gives the first column a name with a character outside Latin-1, so
        // the file heading can only write it with "?".
        logger.setFilters({column(first, first.resultAt(0), QStringLiteral("Δp Druck").toUtf8()),
                           column(first, first.resultAt(1))});
        logger.startLogging();
        logger.handleData(first);
        const QString path = QDir::fromNativeSeparators(logger.fileName());
        logger.stopLogging();
        QVERIFY(readAll(path).startsWith("time;?p Druck [hPa];RPM [1/min]"));

        PlayBack playback;
        QVERIFY(playback.load(path));
        const QList<CJob> jobs = playback.seek(0);
        QCOMPARE(jobs.size(), 1);
        QCOMPARE(jobs.at(0).resultCount(), 2);
        // The replayed result still carries the full UTF-8 name, not the "?" text of the heading
        // line.
        QCOMPARE(QString::fromUtf8(jobs.at(0).resultAt(0).name), QStringLiteral("Δp Druck"));
        QCOMPARE(jobs.at(0).resultAt(0).unit, QByteArray("hPa"));
        QCOMPARE(jobs.at(0).resultAt(0).realValue, 12.5);
        QCOMPARE(jobs.at(0).resultAt(1).unit, QByteArray("1/min"));
    }

    // Line exports name their seconds in the sidecar; older exports said milliseconds beside a
    // "time_s" column, a logger's millisecond log has its own heading.
    void exportTimes_data()
    {
        // The row names tell how each timeformat and heading pair is read; every case expects 1.5
        // s, which is 1500 ms after starttime.
        QTest::addColumn<int>("format");
        QTest::addColumn<QByteArray>("heading");
        QTest::addColumn<QByteArray>("cell");
        QTest::addColumn<qint64>("offset");
        QTest::newRow("export in seconds") << 4 << QByteArray("time_s") << QByteArray("1.5") << qint64(1500);
        QTest::newRow("old export") << 0 << QByteArray("time_s") << QByteArray("1.5") << qint64(1500);
        QTest::newRow("logger ms") << 0 << QByteArray("time") << QByteArray("1500") << qint64(1500);
    }
    void exportTimes()
    {
        QFETCH(int, format);
        QFETCH(QByteArray, heading);
        QFETCH(QByteArray, cell);
        QFETCH(qint64, offset);
        // A comma-separated file with one data row. Its sidecar at path + ".info" gives starttime
        // T0, the format under test, a comma separator and column 1 named A.
        const QString path = file(heading + ",A\n" + cell + ",2\n", QStringLiteral("export.csv"));
        QVERIFY(writeBytes(path + ".info",
                           "<?xml version=\"1.0\"?><CSVFile><info><starttime>" + QByteArray::number(T0) +
                               "</starttime><timeformat>" + QByteArray::number(format) +
                               "</timeformat><CSVSeparator><![CDATA[,]]></CSVSeparator><columns><column>"
                               "<number>1</number><resultname>A</resultname></column></columns></info>"
                               "</CSVFile>"));
        PlayBack playback;
        QVERIFY(playback.load(path));
        const QList<CJob> jobs = playback.seek(0);
        QCOMPARE(jobs.size(), 1);
        // The row time is starttime plus the cell in milliseconds: "1.5" in seconds and "1500" in
        // milliseconds both give T0 + 1500.
        QCOMPARE(jobs.at(0).lastExecMs, T0 + offset);
        QCOMPARE(jobs.at(0).resultAt(0).realValue, 2.0);
    }

    // Clock times of the day that pass midnight go on to the next day.
    void timeOfDayPassesMidnight()
    {
        PlayBack playback;
        // Clock cells have the form hh:mm:ss,mmm. Without a sidecar the times count from 0, so
        // 23:59:59,000 gives day - 1000.
        QVERIFY(playback.load(file("time;A\n23:59:59,000;1\n23:59:58,000;2\n00:00:01,000;3\n14:00:00,000;4\n"
                                   "01:00:00,000;5\n")));
        QList<qint64> times;
        for (int r = 0; r < playback.rowCount(); ++r)
            times.append(playback.seek(r).at(0).lastExecMs);
        const qint64 day = 86400000;
        // The one-second drop to 23:59:58 stays on the same day. The drops to 00:00:01 and from
        // 14:00 to 01:00 each add a day, giving day + 1000 and 2 * day + 3600000.
        QCOMPARE(times,
                 (QList<qint64>{day - 1000, day - 2000, day + 1000, day + 14 * 3600000, 2 * day + 3600000}));
    }

    // Every sound row reads right; damaged rows are told apart from the end, by number.
    void damagedLogs_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QList<int>>("values");
        QTest::addColumn<QStringList>("problems");
        // Rows have three fields: time, RPM and TEMP. Problem texts number the rows from 1, and -1
        // marks a damaged row in the expected values.
        const QList<int> all{800, 801, 802, 803, 804, 805, 806, 807, 808, 809};
        QTest::newRow("cut inside the last row")
            << "cut" << QList<int>{800, 801, 802, 803, 804, 805, 806, 807, 808, -1}
            << QStringList{"Row 10: 2 fields instead of 3"};
        QTest::newRow("field missing in a middle row")
            << "field" << QList<int>{800, 801, 802, 803, -1, 805, 806, 807, 808, 809}
            << QStringList{"Row 5: 2 fields instead of 3"};
        // The inserted line becomes row 4, so the file has 11 rows and the later values follow one
        // position further on.
        QTest::newRow("binary garbage line")
            << "garbage" << QList<int>{800, 801, 802, -1, 803, 804, 805, 806, 807, 808, 809}
            << QStringList{"Row 4: 1 fields instead of 3"};
        QTest::newRow("sidecar is no XML") << "badinfo" << all << QStringList{};
        QTest::newRow("no sidecar") << "noinfo" << all << QStringList{};
    }
    void damagedLogs()
    {
        QFETCH(QString, damage);
        QFETCH(QList<int>, values);
        QFETCH(QStringList, problems);
        const QString path = loggedFile();
        QByteArray content = readAll(path);
        // Splitting at '\n' leaves each line's '\r' in place, which is why replacement lines end
        // in '\r'. Index 0 is the header, so lines[5] is data row 5.
        QList<QByteArray> lines = content.split('\n');
        if (damage == QLatin1String("cut")) {
            // Removing the last 8 bytes cuts into row 10 so that it holds 2 of its 3 fields.
            content.chop(8);
        } else if (damage == QLatin1String("field")) {
            // Row 5 loses its last field but keeps its '\r' line end.
            lines[5] = lines[5].left(lines[5].lastIndexOf(';')) + '\r';
            content = lines.join('\n');
        } else if (damage == QLatin1String("garbage")) {
            // The length is passed explicitly because the bytes include a zero, which would end a
            // plain C string literal.
            lines.insert(4, QByteArray("\x00\x9f\x22\xff\x01\"\x80\r", 8));
            content = lines.join('\n');
        } else if (damage == QLatin1String("badinfo")) {
            QVERIFY(writeBytes(path + ".info", "\x01\x02 not xml"));
        } else if (damage == QLatin1String("noinfo")) {
            QVERIFY(QFile::remove(path + ".info"));
        }
        // The log is written back even in the sidecar cases, where it is unchanged.
        QVERIFY(writeBytes(path, content));

        PlayBack playback;
        QVERIFY(playback.load(path));
        QCOMPARE(playback.rowCount(), values.size());
        QStringList gotProblems;
        // Without a readable sidecar the elapsed times stand as written.
        const qint64 base = damage.endsWith(QLatin1String("info")) ? 0 : T0;
        QCOMPARE(walk(playback, base, &gotProblems), values);
        QCOMPARE(gotProblems, problems);
        // With no usable sidecar, the columns fall back to header names with the placeholder job,
        // as in columnsFromHeader.
        if (base == 0)
            QCOMPARE(playback.columnDescriptions().value(1).job.jobName, QByteArray("DUMMYJOB"));
    }
};

// Runs the tests with a core application only, with no GUI needed.
QTEST_GUILESS_MAIN(TestPlayBack)
#include "tst_playback.moc"
