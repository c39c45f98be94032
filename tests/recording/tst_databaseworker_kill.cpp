#include "history/joblistloader.h"
#include "jobs/jobqueue.h"
#include "jobs/jobringbuffer.h"
#include "recording/databaseworker.h"
#include "recording/jobdatabase.h"
#include "sqlitereader.h"

#include <QtConcurrent>

#include <QDateTime>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr qint64 kOnDiskWithinMs = 250;

// Starts the recording helper; false when it does not say it is ready.
bool startKillee(QProcess &proc, const QString &dir, const QString &mode, QByteArray &out)
{
    proc.setProgram(QStringLiteral(KORVU_KILLEE_PATH));
    proc.setArguments({dir, mode});
    proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc.start();
    if (!proc.waitForStarted(30000))
        return false;
    while (!out.contains('\n') && proc.state() == QProcess::Running && proc.waitForReadyRead(30000))
        out += proc.readAllStandardOutput();
    return out.contains('\n');
}

} // namespace

// A recording process killed without warning keeps in its file every execution published a
// while before: nothing waits in memory for more company, for the GUI thread or for a clean
// shut-down.
class TestDatabaseWorkerKill : public QObject
{
    Q_OBJECT

private slots:
    void killedProcessKeepsExecutions()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess proc;
        QByteArray out;
        QVERIFY2(startKillee(proc, dir.path(), QStringLiteral("7"), out), qPrintable(proc.errorString()));
        QCOMPARE(out.trimmed(), QByteArray("published 7"));

        // Well past the 250 ms within which a published execution must be on disk.
        QTest::qWait(1000);
        proc.kill();
        QVERIFY(proc.waitForFinished(30000));
        QCOMPARE(proc.exitStatus(), QProcess::CrashExit);

        SqliteReader reader(dir.filePath(JobDatabase::fileNameForDate(QDate::currentDate())));
        QVERIFY2(reader.isOpen(), qPrintable(reader.error()));
        QCOMPARE(reader.count("SELECT COUNT(*) FROM job_executions"), 7);
        QCOMPARE(reader.rows("SELECT vals FROM job_executions ORDER BY jobNum LIMIT 2"),
                 (QList<QVariantList>{{"[0]"}, {"[1]"}}));
        // The row stays open: nobody closed it.
        QCOMPARE(reader.count("SELECT COUNT(*) FROM jobs WHERE endTime = 0"), 1);
    }

    // The helper's GUI thread sleeps 400 ms of every second (from "ready" on: 0-400, 1000-1400, ...)
    // while executions are published every 5 ms; killed in the middle or at the end of a stall.
    void killedDuringGuiStall_data()
    {
        QTest::addColumn<int>("killAfterMs");
        QTest::newRow("end of the first stall") << 390;
        QTest::newRow("350 ms into the second stall") << 1350;
    }
    void killedDuringGuiStall()
    {
        QFETCH(int, killAfterMs);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess proc;
        QByteArray out;
        QVERIFY2(startKillee(proc, dir.path(), QStringLiteral("stall"), out), qPrintable(proc.errorString()));
        QVERIFY(out.startsWith("ready\n"));
        QElapsedTimer sinceReady;
        sinceReady.start();
        while (sinceReady.elapsed() < killAfterMs) {
            proc.waitForReadyRead(int(std::max<qint64>(1, killAfterMs - sinceReady.elapsed())));
            out += proc.readAllStandardOutput();
        }
        const qint64 killedAt = QDateTime::currentMSecsSinceEpoch();
        proc.kill();
        QVERIFY(proc.waitForFinished(30000));
        QCOMPARE(proc.exitStatus(), QProcess::CrashExit);
        out += proc.readAllStandardOutput();

        SqliteReader reader(dir.filePath(JobDatabase::fileNameForDate(QDate::currentDate())));
        QVERIFY2(reader.isOpen(), qPrintable(reader.error()));
        QSet<QString> stored;
        for (const QVariantList &row : reader.rows("SELECT vals FROM job_executions"))
            stored.insert(row.value(0).toString());

        int due = 0;
        for (const QByteArray &line : out.split('\n').mid(1)) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() != 2)
                continue;
            if (fields[1].toLongLong() >= killedAt - kOnDiskWithinMs)
                continue;
            ++due;
            const QString vals = QStringLiteral("[%1]").arg(QString::fromLatin1(fields[0]));
            QVERIFY2(stored.contains(vals), qPrintable(QStringLiteral("execution %1, published %2 ms before "
                                                                      "the kill, is not in the file")
                                                           .arg(QString::fromLatin1(fields[0]))
                                                           .arg(killedAt - fields[1].toLongLong())));
        }
        QVERIFY2(due > 5, qPrintable(QString::number(due)));
    }

    // A run cut by a kill keeps its duration from its own executions, also after a later process
    // recorded and ended cleanly in the same file; that process ends only its own run.
    void cutRunKeepsItsDuration()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess proc;
        QByteArray out;
        QVERIFY2(startKillee(proc, dir.path(), QStringLiteral("stall"), out), qPrintable(proc.errorString()));
        QTest::qWait(2500);
        proc.kill();
        QVERIFY(proc.waitForFinished(30000));
        const QString file = dir.filePath(JobDatabase::fileNameForDate(QDate::currentDate()));
        qint64 cutStart = 0, cutLast = 0;
        {
            SqliteReader reader(file);
            cutStart = reader.count("SELECT startTime FROM jobs WHERE id = 1");
            cutLast = reader.count("SELECT MAX(ts) FROM job_executions WHERE jobId = 1");
        }
        QVERIFY(cutLast - cutStart >= 1500);

        QTest::qWait(1200); // the clean run ends well after the cut one
        {
            auto recorder = std::make_unique<DatabaseWorker>(dir.path());
            QFuture<void> writer = QtConcurrent::run([w = recorder.get()] { w->process(); });
            CJob other("MOTOR", "IDENT");
            JobQueue::instance()->addJob(other);
            auto done = QSharedPointer<CJob>::create(other);
            done->lastExecMs = QDateTime::currentMSecsSinceEpoch();
            JobRingBuffer::instance().push(done, 0);
            QTRY_COMPARE_WITH_TIMEOUT(recorder->writtenCount(), quint64(1), 10000);
            recorder->flushRingBuffer();
            recorder->requestStop(true); // a clean exit: its rows are closed
            writer.waitForFinished();
            JobQueue::instance()->removeJob(other);
        }
        SqliteReader reader(file);
        QCOMPARE(reader.count("SELECT endTime FROM jobs WHERE id = 1"), 0); // not the later process's to end
        QVERIFY(reader.count("SELECT endTime FROM jobs WHERE id = 2") > 0);

        JobListLoader loader;
        QList<JobData> jobs;
        bool finished = false;
        connect(&loader, &JobListLoader::jobsChunk, this, [&](QList<JobData> *chunk) {
            jobs += *chunk;
            delete chunk;
            loader.resume();
        });
        connect(&loader, &JobListLoader::scanFinished, this, [&] { finished = true; });
        loader.requestScan({file}, 50);
        QTRY_VERIFY_WITH_TIMEOUT(finished, 20000);
        const auto cut = std::find_if(jobs.cbegin(), jobs.cend(), [](const JobData &d) { return d.id == 1; });
        QVERIFY(cut != jobs.cend());
        QCOMPARE(cut->durationText, formatDuration(cutLast - cutStart));
        QVERIFY(!cut->endTime.isValid()); // nobody ended it
    }
};

QTEST_GUILESS_MAIN(TestDatabaseWorkerKill)
#include "tst_databaseworker_kill.moc"
