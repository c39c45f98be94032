// The job list scanner: durations, categories, pages, invalid rows and unreadable files.
#include "dayfixtures.h"
#include "history/joblistloader.h"

#include <QTemporaryDir>
#include <QTest>

using DayFixtures::sql;

namespace {

// Collects a scan and resumes after every page unless told to hold.
class ScanConsumer : public QObject
{
public:
    // Turns every loader signal into a short text event so each test can compare the whole order
    // of signals with one QCOMPARE; counts in the events are the signal's int arguments.
    explicit ScanConsumer(JobListLoader *loader) : m_loader(loader)
    {
        connect(loader, &JobListLoader::scanStarted, this,
                [this](int n) { events << QStringLiteral("started %1").arg(n); });
        connect(loader, &JobListLoader::dbOpened, this, [this](const QString &f, int n) {
            events << QStringLiteral("opened %1 %2").arg(QFileInfo(f).fileName()).arg(n);
        });
        connect(loader, &JobListLoader::dbUnreadable, this, [this](const QString &f, const QString &m) {
            events << QStringLiteral("unreadable %1").arg(QFileInfo(f).fileName());
            messages << m;
        });
        // Each page arrives as a heap list that this slot copies and then deletes. The loader is
        // resumed only when autoResume is set, so a test that clears it can hold the scan after
        // the first page.
        connect(loader, &JobListLoader::jobsChunk, this, [this](QList<JobData> *chunk, const QString &f) {
            events << QStringLiteral("chunk %1 %2").arg(QFileInfo(f).fileName()).arg(chunk->size());
            jobs.append(*chunk);
            delete chunk;
            if (autoResume)
                m_loader->resume();
        });
        connect(loader, &JobListLoader::scanFinished, this, [this](int n) {
            events << QStringLiteral("finished %1").arg(n);
            ++finished;
        });
    }
    bool waitForEnd()
    {
        // Spins the event loop until scanFinished has arrived, giving up after 20 s; a false
        // result means the scan never ended.
        return QTest::qWaitFor([this] { return finished > 0; }, 20000);
    }

    bool autoResume = true;
    int finished = 0;
    QStringList events, messages;
    QList<JobData> jobs;

private:
    JobListLoader *m_loader;
};

// A day database with n valid job rows: JOB<i> started at i s, ended 1.5 s later.
bool dayFile(const QString &path, int rows)
{
    {
        // The inner scope destroys this JobDatabase before sql() writes to the same file, so the
        // setup connection is closed first.
        JobDatabase db(QStringLiteral("scanner-setup"));
        if (!db.open(path, JobDatabase::Role::SetUp))
            return false;
    }
    // With zero rows nothing is inserted. Otherwise the recursive query yields x = 1..rows; rows =
    // 3 gives JOB1..JOB3 starting at 1000, 2000 and 3000 ms, each ending 1500 ms later.
    return rows == 0 ||
           sql(path,
               {QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < %1) "
                               "INSERT INTO jobs (prgName, name, displayname, startTime, endTime) "
                               "SELECT 'DME', 'JOB' || x, 'Job ' || x, 1000 * x, 1000 * x + 1500 FROM c")
                    .arg(rows)});
}

} // namespace

class TestJobListLoader : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    // Every file lives in the temporary directory, which is removed with the test object.
    QString path(const QString &name) const { return m_dir.filePath(name); }

private slots:
    void durations_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        // Rows that don't divide evenly are cut down, not rounded: 59999 ms shows as "59s". Below
        // 1000 ms only milliseconds are shown.
        QTest::newRow("0") << qint64(0) << "0ms";
        QTest::newRow("999") << qint64(999) << "999ms";
        QTest::newRow("1000") << qint64(1000) << "1s";
        QTest::newRow("59999") << qint64(59999) << "59s";
        QTest::newRow("60000") << qint64(60000) << "1m 0s";
        QTest::newRow("hour - 1") << qint64(3599999) << "59m 59s";
        QTest::newRow("hour") << qint64(3600000) << "1h 0m 0s";
        QTest::newRow("25h 1m 1s") << qint64(25 * 3600000 + 61000) << "25h 1m 1s";
        // A negative duration is shown as "0ms".
        QTest::newRow("negative") << qint64(-5) << "0ms";
    }
    void durations()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(formatDuration(ms), text);
    }

    void categories_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("category");
        QTest::newRow("STATUS_LESEN") << "STATUS_LESEN"
                                      << "read";
        QTest::newRow("SPEICHER_SCHREIBEN") << "SPEICHER_SCHREIBEN"
                                            << "write";
        QTest::newRow("FS_LOESCHEN") << "FS_LOESCHEN"
                                     << "unknown";
        QTest::newRow("FS_RESET") << "FS_RESET"
                                  << "write";
        QTest::newRow("DELETE_ALL") << "DELETE_ALL"
                                    << "clear";
        QTest::newRow("SELBSTTEST") << "SELBSTTEST"
                                    << "diagnostic";
        QTest::newRow("IDENT") << "IDENT"
                               << "unknown";
        // A name that could fall under both read and write is expected to come out as read.
        QTest::newRow("read before write") << "READ_AND_WRITE"
                                           << "read";
    }
    void categories()
    {
        QFETCH(QString, name);
        QFETCH(QString, category);
        QCOMPARE(jobCategory(name), category);
    }

    void pages_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("pageSize");
        QTest::addColumn<QStringList>("chunks");
        // 120 rows in pages of 50 arrive as 50, 50 and 20; an exact multiple gives no empty
        // trailing page.
        QTest::newRow("120 by 50") << 120 << 50 << QStringList{"50", "50", "20"};
        QTest::newRow("100 by 50") << 100 << 50 << QStringList{"50", "50"};
        // A page size of zero or below falls back to 50, so 60 rows arrive as 50 and 10.
        QTest::newRow("page 0 is 50") << 60 << 0 << QStringList{"50", "10"};
        QTest::newRow("page -3 is 50") << 60 << -3 << QStringList{"50", "10"};
        // With no rows the file is still opened, but no chunk is sent.
        QTest::newRow("no rows") << 0 << 50 << QStringList{};
    }
    void pages()
    {
        QFETCH(int, rows);
        QFETCH(int, pageSize);
        QFETCH(QStringList, chunks);
        const QString file = path(QStringLiteral("pages_%1_%2.db").arg(rows).arg(pageSize));
        QVERIFY(dayFile(file, rows));
        JobListLoader loader;
        ScanConsumer c(&loader);
        loader.requestScan({file}, pageSize);
        QVERIFY(c.waitForEnd());
        // The expected order is one started, one opened with the row count, one chunk per page,
        // then finished with the total.
        QStringList expected{QStringLiteral("started 1"),
                             QStringLiteral("opened %1 %2").arg(QFileInfo(file).fileName()).arg(rows)};
        for (const QString &n : chunks)
            expected << QStringLiteral("chunk %1 %2").arg(QFileInfo(file).fileName(), n);
        expected << QStringLiteral("finished %1").arg(rows);
        QCOMPARE(c.events, expected);
        // Newest first.
        for (int i = 0; i < c.jobs.size(); ++i) {
            const JobData &d = c.jobs.at(i);
            // The rows went into an empty table, so ids run from 1 to rows. Newest first means
            // jobs.at(0) has id rows.
            QCOMPARE(d.id, rows - i);
            QCOMPARE(d.name, QStringLiteral("JOB%1").arg(rows - i));
            QCOMPARE(d.startTime.toMSecsSinceEpoch(), qint64(rows - i) * 1000);
            // Each row lasts 1500 ms, which is shown as "1s".
            QCOMPARE(d.durationText, QStringLiteral("1s"));
            QCOMPARE(d.dbFile, file);
        }
    }

    void emptyList()
    {
        JobListLoader loader;
        ScanConsumer c(&loader);
        loader.requestScan({}, 50);
        QVERIFY(c.waitForEnd());
        // Even with no files, started and finished are both emitted, each with 0.
        QCOMPARE(c.events, (QStringList{"started 0", "finished 0"}));
    }

    // Invalid rows are skipped without a word; a running job has no end and lasts 0ms.
    void rows()
    {
        const QString file = path(QStringLiteral("rows.db"));
        QVERIFY(dayFile(file, 0));
        // Rows -4 (negative id), 5 (empty prgName) and 6 (empty name) are expected to be dropped.
        // The opened count of 5 still includes them, while finished reports only the 2 kept rows.
        QVERIFY(sql(file, {QStringLiteral(
                              "INSERT INTO jobs (id, prgName, name, displayname, startTime, endTime) VALUES "
                              "(-4, 'DME', 'NEG', '', 10, 20), (5, '', 'NOPRG', '', 10, 20), "
                              "(6, 'DME', '', '', 10, 20), (7, 'DME', 'RUNNING', 'Running', 5000, 0), "
                              "(8, 'DME', 'NOSTART', '', 0, 0)")}));
        JobListLoader loader;
        ScanConsumer c(&loader);
        loader.requestScan({file}, 50);
        QVERIFY(c.waitForEnd());
        QCOMPARE(c.events, (QStringList{"started 1", "opened rows.db 5", "chunk rows.db 2", "finished 2"}));
        // The RUNNING row comes first and NOSTART second.
        const JobData &running = c.jobs.at(0);
        QCOMPARE(running.id, 7);
        QCOMPARE(running.prgName, QStringLiteral("DME"));
        QCOMPARE(running.displayName, QStringLiteral("Running"));
        QVERIFY(running.startTime.isValid());
        // An endTime of 0 gives an invalid end time and a duration of "0ms".
        QVERIFY(!running.endTime.isValid());
        QCOMPARE(running.durationText, QStringLiteral("0ms"));
        QCOMPARE(running.category, QStringLiteral("unknown"));
        // A startTime of 0 is expected to give an invalid start time.
        QVERIFY(!c.jobs.at(1).startTime.isValid());
    }

    // Files that cannot be read are named; the scan goes on with the next.
    void unreadableFiles()
    {
        const QString good = path(QStringLiteral("good.db"));
        QVERIFY(dayFile(good, 3));
        const QString text = path(QStringLiteral("text.db"));
        {
            QFile f(text);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Writes 3000 bytes of '#', which do not make a database file.
            f.write(QByteArray(3000, '#'));
        }
        // This path is never created.
        const QString missing = path(QStringLiteral("missing.db"));
        const QString noTable = path(QStringLiteral("notable.db"));
        // This file is a database, but it has only an unrelated table.
        QVERIFY(sql(noTable, {QStringLiteral("CREATE TABLE other (x INTEGER)")}));
        JobListLoader loader;
        ScanConsumer c(&loader);
        loader.requestScan({text, missing, noTable, good}, 50);
        QVERIFY(c.waitForEnd());
        // Each bad file emits unreadable and then opened with 0 rows, and the scan moves on.
        // finished counts only good.db's 3 rows.
        QCOMPARE(c.events,
                 (QStringList{"started 4", "unreadable text.db", "opened text.db 0", "unreadable missing.db",
                              "opened missing.db 0", "unreadable notable.db", "opened notable.db 0",
                              "opened good.db 3", "chunk good.db 3", "finished 3"}));
        // The first message must name the full path of the failing file.
        QVERIFY2(c.messages.at(0).contains(text), qPrintable(c.messages.at(0)));
    }

    // The scanner waits for every resume; an abort in that wait still ends with scanFinished.
    void waitsAndAborts()
    {
        const QString file = path(QStringLiteral("wait.db"));
        QVERIFY(dayFile(file, 30));
        JobListLoader loader;
        ScanConsumer c(&loader);
        c.autoResume = false;
        // Lists the same 30-row file twice with pages of 10. Without a resume, only the first page
        // may arrive.
        loader.requestScan({file, file}, 10);
        QTRY_COMPARE(c.jobs.size(), 10);
        // The 150 ms wait shows that no second page comes while the loader is waiting for resume.
        QTest::qWait(150);
        QCOMPARE(c.jobs.size(), 10);
        loader.resume();
        QTRY_COMPARE(c.jobs.size(), 20);
        // This abort comes while the loader is waiting after the second page. The remaining page
        // and the second file are skipped, yet finished still comes, reporting 20.
        loader.abort();
        QVERIFY(c.waitForEnd());
        QCOMPARE(c.events.last(), QStringLiteral("finished 20"));
        QCOMPARE(c.jobs.size(), 20);
    }

    void deleteWhileWaiting()
    {
        const QString file = path(QStringLiteral("delete.db"));
        QVERIFY(dayFile(file, 30));
        // Any warning matching "did not quit" fails the test, so deleting the loader must stop its
        // work without that warning.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("did not quit")));
        auto *loader = new JobListLoader;
        ScanConsumer c(loader);
        c.autoResume = false;
        loader->requestScan({file}, 10);
        QTRY_COMPARE(c.jobs.size(), 10);
        // The loader is deleted while it is waiting for a resume after the first page.
        delete loader;
    }
};

// Runs the tests under a QCoreApplication, which is enough for the event loop the signals need.
QTEST_GUILESS_MAIN(TestJobListLoader)
#include "tst_joblistloader.moc"
