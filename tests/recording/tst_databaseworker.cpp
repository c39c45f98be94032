#include "jobs/jobqueue.h"
#include "jobs/jobringbuffer.h"
#include "recording/databaseworker.h"
#include "recording/jobdatabase.h"
#include "sqlitereader.h"

#include <QFuture>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include <memory>

namespace {

constexpr int kWaitMs = 30000;

// Keeps the messages of the "DB" logger.
class CaptureAppender : public log4cplus::Appender
{
public:
    ~CaptureAppender() override { destructorImpl(); }
    void close() override {}
    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    bool contains(const QString &text) const
    {
        const QStringList l = lines();
        return std::any_of(l.cbegin(), l.cend(), [&](const QString &s) { return s.contains(text); });
    }

protected:
    void append(const log4cplus::spi::InternalLoggingEvent &event) override
    {
        QMutexLocker lock(&m_mutex);
        m_lines.append(QString::fromStdString(event.getMessage()));
    }

private:
    mutable QMutex m_mutex;
    QStringList m_lines;
};

CJobResult realResult(const QByteArray &name, double v, const QByteArray &unit = {})
{
    CJobResult r;
    r.name = name;
    r.format = FormatReal;
    r.type = "real";
    r.realValue = v;
    r.unit = unit;
    return r;
}

CJob makeJob(const QByteArray &jobName, const QByteArray &virtualName = {})
{
    CJob job("MOTOR", jobName);
    job.title = jobName.toLower();
    job.virtualName = virtualName;
    return job;
}

// A finished copy of a job with results, as the runner publishes it.
JobPtr finished(const CJob &job, qint64 lastExecMs, double value)
{
    JobPtr p = JobPtr::create(job);
    p->lastExecMs = lastExecMs;
    p->results = {realResult("RPM", value, "1/min"), realResult("TEMP", 90.5, "degC"), realResult("RPM", -1)};
    return p;
}

void publish(const JobPtr &job)
{
    JobRingBuffer::instance().push(job, 0);
}

// One recorder with its writer loop on the pool, as the main window runs it.
struct Recorder
{
    explicit Recorder(const QString &dir, bool runWriter = true)
        : worker(std::make_unique<DatabaseWorker>(dir))
    {
        if (runWriter)
            run();
    }
    ~Recorder() { shutDown(); }
    void run()
    {
        future = QtConcurrent::run([w = worker.get()] { w->process(); });
    }
    void shutDown()
    {
        if (!worker)
            return;
        worker->flushRingBuffer();
        worker->requestStop(true);
        future.waitForFinished();
        QVERIFY(worker->waitForWriter(kWaitMs));
        worker.reset();
    }
    DatabaseWorker *operator->() { return worker.get(); }

    std::unique_ptr<DatabaseWorker> worker;
    QFuture<void> future;
};

} // namespace

class TestDatabaseWorker : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    CaptureAppender *m_log = nullptr;

    QString dayFile() const
    {
        return QDir(m_dir->path()).filePath(JobDatabase::fileNameForDate(QDate::currentDate()));
    }

    static void clearJobQueue()
    {
        for (CJob job : JobQueue::instance()->jobs())
            JobQueue::instance()->removeJob(job);
    }

private slots:
    void initTestCase()
    {
        log4cplus::Logger db = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("DB"));
        db.setLogLevel(log4cplus::INFO_LOG_LEVEL);
        m_log = new CaptureAppender;
        db.addAppender(log4cplus::SharedAppenderPtr(m_log));
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void cleanup()
    {
        clearJobQueue();
        m_dir.reset();
    }

    // A queued job gets a row, every ring entry of it an execution (without waiting for 50), and
    // leaving the queue closes the row.
    void recordsQueuedJob()
    {
        Recorder rec(m_dir->path());
        CJob job = makeJob("STATUS_LESEN");
        job.execTimeMs = 42;
        QVERIFY(JobQueue::instance()->addJob(job));

        SqliteReader reader(dayFile());
        QVERIFY2(reader.isOpen(), qPrintable(reader.error()));
        QTRY_COMPARE_WITH_TIMEOUT(reader.count("SELECT COUNT(*) FROM jobs WHERE endTime = 0"), 1, kWaitMs);

        const JobPtr first = finished(job, 1'000'000, 800);
        publish(first);
        publish(first); // published twice: two rows
        publish(finished(job, 1'000'100, 1e300 * 1e10));
        QTRY_COMPARE_WITH_TIMEOUT(reader.count("SELECT COUNT(*) FROM job_executions"), 3, kWaitMs);

        JobQueue::instance()->removeJob(job);
        QTRY_COMPARE_WITH_TIMEOUT(reader.count("SELECT COUNT(*) FROM jobs WHERE endTime >= startTime AND "
                                               "endTime > 0"),
                                  1, kWaitMs);

        const QList<QVariantList> jobRows =
            reader.rows("SELECT id, prgName, name, displayname, runningTime, virtualName FROM jobs");
        QCOMPARE(jobRows.size(), 1);
        const qint64 id = jobRows.first().at(0).toLongLong();
        QCOMPARE(jobRows.first().mid(1),
                 (QVariantList{"MOTOR", "STATUS_LESEN", "status_lesen", qint64(42), QString("")}));

        const QList<QVariantList> execs = reader.rows(
            "SELECT jobId, jobNum, ts, vals, json_valid(vals) FROM job_executions ORDER BY jobNum");
        QCOMPARE(execs.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(execs.at(i).at(0).toLongLong(), id);
            QCOMPARE(execs.at(i).at(4).toInt(), 1);
        }
        QVERIFY(execs.at(0).at(1).toLongLong() < execs.at(1).at(1).toLongLong());
        QVERIFY(execs.at(1).at(1).toLongLong() < execs.at(2).at(1).toLongLong());
        QCOMPARE(execs.at(0).at(2).toLongLong(), 1'000'000);
        QCOMPARE(execs.at(0).at(3), execs.at(1).at(3));
        QCOMPARE(execs.at(0).at(3).toString(), QStringLiteral("[800,90.5,-1]"));
        QCOMPARE(execs.at(2).at(3).toString(), QStringLiteral("[null,90.5,-1]"));

        // One definition per result name, once per run.
        QCOMPARE(reader.rows("SELECT jobId, idx, name, unit FROM result_definitions ORDER BY idx"),
                 (QList<QVariantList>{{id, qint64(0), "RPM", "1/min"}, {id, qint64(1), "TEMP", "degC"}}));
        QCOMPARE(rec->writtenCount(), quint64(3));
        QCOMPARE(rec->lostCount(), quint64(0));
    }

    // Without a row of its own a job falls back to an active row of the file with the same ECU,
    // job name and virtual name, and is dropped when there is none.
    void fallbackToOpenRowByVirtualName()
    {
        {
            JobDatabase setUp(QStringLiteral("earlier-run"));
            QVERIFY(setUp.open(dayFile(), JobDatabase::Role::SetUp));
        }
        SqliteReader reader(dayFile());
        QVERIFY(reader.exec("INSERT INTO jobs (prgName, name, startTime, endTime, virtualName) VALUES "
                            "('MOTOR', 'STATUS', 1, 0, 'RPM_A'), ('MOTOR', 'STATUS', 1, 0, 'RPM_B')"));
        const qint64 rowB = reader.count("SELECT id FROM jobs WHERE virtualName = 'RPM_B'");

        Recorder rec(m_dir->path());
        publish(finished(makeJob("STATUS", "RPM_B"), 5, 1));
        publish(finished(makeJob("STATUS", "RPM_C"), 5, 2));
        publish(finished(makeJob("STATUS"), 5, 3));
        QTRY_COMPARE_WITH_TIMEOUT(rec->writtenCount() + rec->droppedCount(), quint64(3), kWaitMs);
        QCOMPARE(rec->writtenCount(), quint64(1));
        QCOMPARE(reader.rows("SELECT jobId, vals FROM job_executions"),
                 (QList<QVariantList>{{rowB, "[1,90.5,-1]"}}));
        QVERIFY(m_log->contains("_Can't get jobid : -1, MOTOR:RPM_C"));
    }

    // A stop closes rows with executions and removes empty ones without waiting on the caller's
    // thread; a start opens rows again for the jobs still queued.
    void stopAndStart()
    {
        Recorder rec(m_dir->path());
        CJob busy = makeJob("BUSY"), idle = makeJob("IDLE");
        JobQueue::instance()->addJob(busy);
        JobQueue::instance()->addJob(idle);
        publish(finished(busy, 10, 1));
        SqliteReader reader(dayFile());
        QTRY_COMPARE_WITH_TIMEOUT(reader.count("SELECT COUNT(*) FROM job_executions"), 1, kWaitMs);

        rec->setEnabled(false);
        rec->stop();
        QVERIFY(rec->isStopRequested());
        rec.future.waitForFinished();
        QVERIFY(rec->waitForWriter(kWaitMs));
        QCOMPARE(reader.rows("SELECT name FROM jobs WHERE endTime >= startTime AND endTime > 0"),
                 (QList<QVariantList>{{"BUSY"}}));
        QCOMPARE(reader.count("SELECT COUNT(*) FROM jobs"), 1);
        QCOMPARE(reader.count("SELECT COUNT(*) FROM result_definitions"), 2);

        rec->start(); // not enabled: no rows
        rec->setEnabled(true);
        rec->stop();
        QVERIFY(rec->waitForWriter(kWaitMs));
        rec->start();
        rec->start(); // a second start while recording does nothing
        rec.run();
        QTRY_COMPARE_WITH_TIMEOUT(reader.count("SELECT COUNT(*) FROM jobs WHERE endTime = 0"), 2, kWaitMs);
        publish(finished(busy, 20, 2));
        QTRY_COMPARE_WITH_TIMEOUT(
            reader.count("SELECT COUNT(*) FROM job_executions e JOIN jobs j ON j.id = e.jobId "
                         "WHERE j.endTime = 0 AND j.name = 'BUSY'"),
            1, kWaitMs);
    }

    // Executions still queued at a stop land in the same batch as the closing of the rows: the row
    // keeps them and its definitions instead of being removed as empty.
    void stopWritesQueuedExecutionsBeforeClosingRows()
    {
        Recorder rec(m_dir->path(), false);
        CJob job = makeJob("STATUS");
        JobQueue::instance()->addJob(job);
        rec->onJobFinished(finished(job, 10, 1), 0);
        rec->onJobFinished(finished(job, 11, 2), 0);
        rec->setEnabled(false);
        rec->stop(); // one writer run takes the row, both executions and the stop in one batch
        QVERIFY(rec->waitForWriter(kWaitMs));

        SqliteReader reader(dayFile());
        QCOMPARE(reader.rows("SELECT name FROM jobs WHERE endTime >= startTime AND endTime > 0"),
                 (QList<QVariantList>{{"STATUS"}}));
        QCOMPARE(reader.count("SELECT COUNT(*) FROM job_executions e JOIN jobs j ON j.id = e.jobId"), 2);
        QCOMPARE(reader.count("SELECT COUNT(*) FROM job_executions"), 2);
        QCOMPARE(reader.count("SELECT COUNT(*) FROM result_definitions"), 2);
        QCOMPARE(rec->writtenCount(), quint64(2));
    }

    // At shut-down every execution published before it is written, and the rows are closed.
    void shutdownDrainsEverything()
    {
        Recorder rec(m_dir->path());
        CJob job = makeJob("BURST");
        JobQueue::instance()->addJob(job);
        QTRY_COMPARE_WITH_TIMEOUT(SqliteReader(dayFile()).count("SELECT COUNT(*) FROM jobs"), 1, kWaitMs);
        const int total = 2500;
        for (int i = 0; i < total; ++i)
            publish(finished(job, i, i));
        rec.shutDown();

        SqliteReader reader(dayFile());
        QCOMPARE(reader.count("SELECT COUNT(*) FROM job_executions"), total);
        QCOMPARE(reader.count("SELECT COUNT(DISTINCT jobNum) FROM job_executions"), total);
        QCOMPARE(reader.count("SELECT MAX(ts) FROM job_executions"), total - 1);
        QCOMPARE(reader.count("SELECT COUNT(*) FROM jobs WHERE endTime = 0"), 0);
        QCOMPARE(reader.count("SELECT COUNT(*) FROM jobs WHERE endTime >= startTime"), 1);
    }

    // A second run on the same day continues the ids; its execution numbers start again at 0.
    void secondRunSameDay()
    {
        qint64 firstJobId = 0, firstExecId = 0;
        for (int run = 0; run < 2; ++run) {
            Recorder rec(m_dir->path());
            CJob job = makeJob("IDENT");
            JobQueue::instance()->addJob(job);
            publish(finished(job, 1, 1));
            publish(finished(job, 2, 2));
            QTRY_COMPARE_WITH_TIMEOUT(rec->writtenCount(), quint64(2), kWaitMs);
            rec.shutDown();
            clearJobQueue();

            SqliteReader reader(dayFile());
            const qint64 jobId = reader.count("SELECT MAX(id) FROM jobs");
            QCOMPARE(
                reader.rows(QStringLiteral("SELECT jobNum FROM job_executions WHERE jobId = %1 ORDER BY id")
                                .arg(jobId)),
                (QList<QVariantList>{{qint64(0)}, {qint64(1)}}));
            if (run == 1) {
                QVERIFY(jobId > firstJobId);
                QVERIFY(reader.count("SELECT MIN(id) FROM job_executions WHERE jobId = " +
                                     QString::number(jobId)) > firstExecId);
                QCOMPARE(reader.count("SELECT COUNT(*) FROM jobs"), 2);
            }
            firstJobId = jobId;
            firstExecId = reader.count("SELECT MAX(id) FROM job_executions");
        }
    }

    // Recording started again on a later day writes rows and executions into that day's file.
    void dayChange()
    {
        QDate today(2026, 6, 9);
        Recorder rec(m_dir->path(), false);
        rec->setDateSource([&today] { return today; });
        rec.run();
        CJob job = makeJob("STATUS");
        JobQueue::instance()->addJob(job);
        publish(finished(job, 1, 1));
        QTRY_COMPARE_WITH_TIMEOUT(rec->writtenCount(), quint64(1), kWaitMs);
        QCOMPARE(rec->currentDatabasePath(), m_dir->filePath("2026_06_09.db"));

        rec->setEnabled(false);
        rec->stop();
        QVERIFY(rec->waitForWriter(kWaitMs));
        rec.future.waitForFinished();
        today = today.addDays(1);
        rec->setEnabled(true);
        rec->start();
        rec.run();
        publish(finished(job, 2, 2));
        QTRY_COMPARE_WITH_TIMEOUT(rec->writtenCount(), quint64(2), kWaitMs);
        QCOMPARE(rec->currentDatabasePath(), m_dir->filePath("2026_06_10.db"));

        SqliteReader day1(m_dir->filePath("2026_06_09.db"));
        SqliteReader day2(m_dir->filePath("2026_06_10.db"));
        QCOMPARE(day1.count("SELECT COUNT(*) FROM job_executions"), 1);
        QCOMPARE(day1.count("SELECT COUNT(*) FROM jobs WHERE endTime = 0"), 0);
        QCOMPARE(day2.rows("SELECT e.ts, j.name FROM job_executions e JOIN jobs j ON j.id = e.jobId"),
                 (QList<QVariantList>{{qint64(2), "STATUS"}}));
        QCOMPARE(day2.count("SELECT COUNT(*) FROM result_definitions"), 2);
    }

    // A batch that cannot be written is retried once, then reported lost, never as written.
    void failedBatchReportedLost()
    {
        Recorder rec(m_dir->path());
        CJob job = makeJob("STATUS");
        JobQueue::instance()->addJob(job);
        SqliteReader reader(dayFile());
        QTRY_COMPARE_WITH_TIMEOUT(reader.count("SELECT COUNT(*) FROM jobs"), 1, kWaitMs);
        QVERIFY(reader.exec("CREATE TRIGGER refuse BEFORE INSERT ON job_executions WHEN NEW.ts = 666 "
                            "BEGIN SELECT RAISE(ABORT, 'refused by test'); END"));

        publish(finished(job, 666, 1));
        QTRY_COMPARE_WITH_TIMEOUT(rec->lostCount(), quint64(1), kWaitMs);
        QCOMPARE(rec->writtenCount(), quint64(0));
        QVERIFY(m_log->contains("_Batch write failed (attempt 1): refused by test"));
        QVERIFY(m_log->contains("_Batch write failed (attempt 2): refused by test"));
        QVERIFY(m_log->contains("1 executions and 0 job row changes of this batch are lost"));

        publish(finished(job, 7, 2));
        QTRY_COMPARE_WITH_TIMEOUT(rec->writtenCount(), quint64(1), kWaitMs);
        QCOMPARE(reader.rows("SELECT ts FROM job_executions"), (QList<QVariantList>{{qint64(7)}}));
    }

    // A recorder that falls a whole ring behind goes on with what the ring still holds and reports the rest.
    void ringOverrunReported()
    {
        Recorder rec(m_dir->path());
        CJob job = makeJob("FAST");
        JobQueue::instance()->addJob(job);
        const int total = int(JobRingBuffer::SlotCount) + 300;
        // No event is processed meanwhile, so the drain timer cannot keep up.
        for (int i = 0; i < total; ++i)
            publish(finished(job, i, i));
        QTRY_COMPARE_WITH_TIMEOUT(rec->writtenCount() + rec->lostCount(), quint64(total), kWaitMs);
        QVERIFY(rec->lostCount() >= 300);
        QVERIFY(m_log->contains("Recorder fell behind the finished-job ring"));
        const qint64 written = qint64(rec->writtenCount());
        rec.shutDown();
        QCOMPARE(SqliteReader(dayFile()).count("SELECT COUNT(*) FROM job_executions"), written);
    }

    // More than a ring of publishes while recording is off: what was overwritten meanwhile is
    // skipped, not reported lost, and recording goes on with what is published afterwards.
    void publishesWhileOffAreNotLost_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::newRow("disabled, enabled again") << false;
        QTest::newRow("stopped, started again") << true;
    }
    void publishesWhileOffAreNotLost()
    {
        QFETCH(bool, restart);
        Recorder rec(m_dir->path());
        CJob job = makeJob("PAUSED");
        JobQueue::instance()->addJob(job);
        SqliteReader reader(dayFile());
        QTRY_COMPARE_WITH_TIMEOUT(reader.count("SELECT COUNT(*) FROM jobs WHERE endTime = 0"), 1, kWaitMs);
        publish(finished(job, 1, 1));
        QTRY_COMPARE_WITH_TIMEOUT(rec->writtenCount(), quint64(1), kWaitMs);
        publish(finished(job, 2, 1)); // published before recording goes off: still taken in
        if (restart) {
            rec->stop();
            rec.future.waitForFinished();
            QVERIFY(rec->waitForWriter(kWaitMs));
        } else {
            rec->setEnabled(false);
        }

        const int whileOff = int(JobRingBuffer::SlotCount) + 300;
        for (int i = 0; i < whileOff; ++i)
            publish(finished(job, 100 + i, i));
        QCoreApplication::processEvents();
        if (restart) {
            rec->start();
            rec.run();
        } else {
            rec->setEnabled(true);
        }
        rec->drainRingBuffer(); // the ring is full: what follows would overwrite its oldest entries
        publish(finished(job, 50'000, 1));
        publish(finished(job, 50'001, 2));
        // What the ring still holds of the time off is taken in; the overwritten rest is skipped.
        const quint64 expected = 2 + JobRingBuffer::SlotCount + 2;
        QTRY_VERIFY_WITH_TIMEOUT(rec->writtenCount() + rec->lostCount() >= expected, kWaitMs);
        QCOMPARE(rec->lostCount(), quint64(0));
        rec.shutDown();
        QCOMPARE(reader.count("SELECT COUNT(*) FROM job_executions WHERE ts < 100 OR ts >= 50000"), 4);
        QCOMPARE(reader.count("SELECT COUNT(*) FROM job_executions WHERE ts >= 100 AND ts < 400"), 0);
        QCOMPARE(reader.count("SELECT COUNT(*) FROM job_executions"), qint64(expected));
    }

    // While disabled nothing is taken from the ring and no row is opened.
    void disabledRecordsNothing()
    {
        Recorder rec(m_dir->path(), false);
        rec->setEnabled(false);
        CJob job = makeJob("STATUS");
        JobQueue::instance()->addJob(job);
        publish(finished(job, 1, 1));
        rec->drainRingBuffer();
        QCOMPARE(rec->queueCount(), 0);
        QVERIFY(!rec->isStopRequested());
        rec.shutDown();
        SqliteReader reader(dayFile());
        QCOMPARE(reader.count("SELECT COUNT(*) FROM jobs"), 0);
        QCOMPARE(reader.count("SELECT COUNT(*) FROM job_executions"), 0);
    }

    // A recorder deleted without a running writer still writes what it had queued.
    void destructionWithoutWriterWritesQueue()
    {
        {
            DatabaseWorker worker(m_dir->path());
            CJob job = makeJob("STATUS");
            JobQueue::instance()->addJob(job);
            worker.onJobFinished(finished(job, 1, 1), 0);
            QCOMPARE(worker.queueCount(), 1);
        }
        SqliteReader reader(dayFile());
        QCOMPARE(reader.count("SELECT COUNT(*) FROM job_executions"), 1);
        QCOMPARE(reader.count("SELECT COUNT(*) FROM jobs WHERE endTime >= startTime AND endTime > 0"), 1);
    }
};

QTEST_GUILESS_MAIN(TestDatabaseWorker)
#include "tst_databaseworker.moc"
