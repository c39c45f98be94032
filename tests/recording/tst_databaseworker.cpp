#include "../history/dayfixtures.h"
#include "base/logtext.h"
#include "history/jobexecutionsloader.h"
#include "jobs/jobqueue.h"
#include "jobs/jobringbuffer.h"
#include "recording/databaseworker.h"
#include "recording/jobdatabase.h"
#include "sqlitereader.h"

#include <QDateTime>
#include <QFuture>
#include <QMutex>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include <memory>

#include <sys/fsuid.h>
#include <unistd.h>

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
    auto p = QSharedPointer<CJob>::create(job);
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

        const QList<QVariantList> execs = reader.rows("SELECT jobId, jobNum, ts, vals, json_valid(vals), "
                                                      "typeof(vals) FROM job_executions ORDER BY jobNum");
        QCOMPARE(execs.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(execs.at(i).at(0).toLongLong(), id);
            QCOMPARE(execs.at(i).at(4).toInt(), 1);
            QCOMPARE(execs.at(i).at(5).toString(), QStringLiteral("text"));
        }
        QVERIFY(execs.at(0).at(1).toLongLong() < execs.at(1).at(1).toLongLong());
        QVERIFY(execs.at(1).at(1).toLongLong() < execs.at(2).at(1).toLongLong());
        QCOMPARE(execs.at(0).at(2).toLongLong(), 1'000'000);
        QCOMPARE(execs.at(0).at(3), execs.at(1).at(3));
        // RPM is given twice: its first value is kept, so every stored value has a name.
        QCOMPARE(execs.at(0).at(3).toString(), QStringLiteral("[800,90.5]"));
        QCOMPARE(execs.at(2).at(3).toString(), QStringLiteral("[null,90.5]"));

        // One definition per result name, once per run.
        QCOMPARE(reader.rows("SELECT jobId, idx, name, unit FROM result_definitions ORDER BY idx"),
                 (QList<QVariantList>{{id, qint64(0), "RPM", "1/min"}, {id, qint64(1), "TEMP", "degC"}}));
        QCOMPARE(rec->writtenCount(), quint64(3));
        QCOMPARE(rec->lostCount(), quint64(0));
        QCOMPARE(rec->valuesDroppedCount(), quint64(3));
        QCOMPARE(m_log->lines().filter(QStringLiteral("RPM more than once in one execution")).size(), 1);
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
                 (QList<QVariantList>{{rowB, "[1,90.5]"}}));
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

    // One execution the file refuses costs only itself: the batch is written around it, with every
    // other execution and every row event of the batch.
    void failingExecutionIsolated()
    {
        Recorder rec(m_dir->path(), false);
        SqliteReader reader(dayFile());
        QVERIFY(reader.exec("CREATE TRIGGER refuse BEFORE INSERT ON job_executions WHEN NEW.ts = 666 "
                            "BEGIN SELECT RAISE(ABORT, 'refused by test'); END"));
        CJob a = makeJob("A"), b = makeJob("B");
        // Everything below lands in one batch: the writer starts afterwards.
        QVERIFY(JobQueue::instance()->addJob(a));
        for (int i = 0; i < 300; ++i)
            rec->onJobFinished(finished(a, i == 137 ? 666 : 1000 + i, i), 0);
        QVERIFY(JobQueue::instance()->addJob(b));
        rec->onJobFinished(finished(b, 5, 1), 0);
        JobQueue::instance()->removeJob(a);
        rec->onJobFinished(finished(b, 6, 2), 0);
        rec.run();
        QTRY_COMPARE_WITH_TIMEOUT(rec->writtenCount() + rec->lostCount(), quint64(302), kWaitMs);

        QCOMPARE(rec->lostCount(), quint64(1));
        QCOMPARE(reader.count("SELECT COUNT(*) FROM job_executions WHERE ts = 666"), 0);
        QCOMPARE(reader.count("SELECT COUNT(*) FROM job_executions e JOIN jobs j ON j.id = e.jobId "
                              "WHERE j.name = 'A'"),
                 299);
        QCOMPARE(reader.rows("SELECT e.ts FROM job_executions e JOIN jobs j ON j.id = e.jobId "
                             "WHERE j.name = 'B' ORDER BY e.ts"),
                 (QList<QVariantList>{{qint64(5)}, {qint64(6)}}));
        QCOMPARE(reader.rows("SELECT name, endTime > 0 FROM jobs ORDER BY name"),
                 (QList<QVariantList>{{"A", qint64(1)}, {"B", qint64(0)}}));
        QCOMPARE(reader.count("SELECT COUNT(*) FROM result_definitions"), 4);
        const QStringList lines = m_log->lines();
        QCOMPARE(lines.filter("refused by test").size(), 1);
        QVERIFY(lines.filter("refused by test").first().contains("_Error inserting execution of MOTOR:A"));
    }

    // A writer that cannot keep up (here: stalled) holds at most the queue's bound in memory; what
    // does not fit is dropped, counted and logged once per burst, and the rest is written later.
    void stalledWriterBounded_data()
    {
        QTest::addColumn<qint64>("maxExecutions");
        QTest::addColumn<qint64>("maxBytesInJobs"); // in units of one execution's estimated size
        QTest::newRow("bound by count") << qint64(100) << qint64(1000);
        QTest::newRow("bound by memory") << qint64(1000) << qint64(40);
    }
    void stalledWriterBounded()
    {
        QFETCH(qint64, maxExecutions);
        QFETCH(qint64, maxBytesInJobs);
        Recorder rec(m_dir->path(), false);
        CJob job = makeJob("STALLED");
        // One execution's estimate, measured through the queue itself.
        rec->onJobFinished(finished(job, 1, 1), 0);
        const qint64 one = rec->queuedBytes();
        QVERIFY(one > 0);
        rec->setQueueLimits(maxExecutions, maxBytesInJobs * one);
        const qsizetype linesBefore = m_log->lines().size();
        const qint64 capacity = std::min(maxExecutions, maxBytesInJobs);

        QSemaphore entered, gate;
        std::atomic<bool> first{true};
        rec->setBeforeWriteHook([&] {
            if (first.exchange(false)) {
                entered.release();
                gate.acquire();
            }
        });
        rec.run();
        QVERIFY(entered.tryAcquire(1, kWaitMs)); // the writer holds the first batch
        QVERIFY(JobQueue::instance()->addJob(job));
        const int total = 500;
        for (int i = 0; i < total; ++i)
            rec->onJobFinished(finished(job, 100 + i, i), 0);
        QCOMPARE(rec->queueCount(), capacity);
        QVERIFY(rec->queuedBytes() <= maxBytesInJobs * one);
        QCOMPARE(rec->queueDroppedCount(), quint64(total - capacity));
        QCOMPARE(rec->lostCount(), quint64(total - capacity));
        QCOMPARE(m_log->lines().mid(linesBefore).filter("Recorder queue full").size(), 1);

        gate.release();
        QTRY_COMPARE_WITH_TIMEOUT(rec->queueCount(), 0, kWaitMs);
        rec->onJobFinished(finished(job, 5000, 1), 0); // room again: the burst is over
        QTRY_COMPARE_WITH_TIMEOUT(rec->writtenCount(), quint64(capacity + 1), kWaitMs);
        QVERIFY(m_log->contains(QStringLiteral("%1 were dropped while it was full").arg(total - capacity)));
        QCOMPARE(SqliteReader(dayFile()).count("SELECT COUNT(*) FROM job_executions"), capacity + 1);
    }

    // A folder the user cannot write: one report (signal and WARN line with path and reason), quiet
    // retries further and further apart, the queue keeps what fits and counts the rest; once the
    // folder is writable the kept executions and the row are written and the recovery reported.
    void readOnlyFolderReportedOnce()
    {
        const QString dir = m_dir->path();
        const auto all = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther | QFile::ExeOwner |
                         QFile::ExeGroup | QFile::ExeOther;
        const auto writable = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
        QVERIFY(QFile::setPermissions(dir, all));
        // Root ignores file modes: the recorder's threads act as an ordinary user would.
        const bool root = ::geteuid() == 0;
        const auto asUser = [root](auto &&f) {
            const uid_t previous = root ? uid_t(::setfsuid(65534)) : uid_t(-1);
            f();
            if (previous != uid_t(-1))
                ::setfsuid(previous);
        };
        std::unique_ptr<DatabaseWorker> worker;
        asUser([&] { worker = std::make_unique<DatabaseWorker>(dir); });
        QSignalSpy failed(worker.get(), &DatabaseWorker::databaseFailed);
        QSignalSpy recovered(worker.get(), &DatabaseWorker::databaseRecovered);
        worker->setRetryIntervals(20, 200);
        worker->setQueueLimits(50, DatabaseWorker::DefaultMaxQueuedBytes);
        // The writer opens the file as it starts: count lines from before that.
        const qsizetype linesBefore = m_log->lines().size();
        QThread *writer = QThread::create([&] { asUser([&] { worker->process(); }); });
        writer->start();

        CJob job = makeJob("READONLY");
        QVERIFY(JobQueue::instance()->addJob(job));
        // 2 s of jobs at 100 per second with retries after 20, 40, 80, 160, 200, 200, ... ms.
        const int total = 200;
        for (int i = 0; i < total; ++i) {
            publish(finished(job, 1000 + i, i));
            if (i % 10 == 9)
                QTest::qWait(100);
        }
        QTRY_COMPARE_WITH_TIMEOUT(worker->queueCount() + qint64(worker->lostCount()), qint64(total), kWaitMs);
        const QStringList during = m_log->lines().mid(linesBefore);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().at(0).toString(), QDir::toNativeSeparators(dayFile()));
        QVERIFY(!failed.first().at(1).toString().isEmpty());
        QVERIFY(worker->isDatabaseFailing());
        QVERIFY2(during.size() < 20, qPrintable(during.join('\n')));
        QCOMPARE(during.filter("cannot be written").size(), 1);
        QVERIFY(during.filter("cannot be written").first().contains(QDir::toNativeSeparators(dayFile())));
        QCOMPARE(worker->queueCount(), 50);
        QCOMPARE(worker->lostCount(), quint64(total - 50));
        QCOMPARE(recovered.size(), 0);

        QVERIFY(QFile::setPermissions(dir, all | writable));
        QTRY_COMPARE_WITH_TIMEOUT(worker->writtenCount(), quint64(50), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(recovered.size(), 1, kWaitMs);
        QCOMPARE(recovered.first().at(1).value<quint64>(), quint64(total - 50));
        QVERIFY(!worker->isDatabaseFailing());
        QCOMPARE(failed.size(), 1);

        worker->requestStop(true);
        QVERIFY(writer->wait(kWaitMs));
        delete writer;
        worker.reset();
        SqliteReader reader(dayFile());
        QCOMPARE(reader.count("SELECT COUNT(*) FROM job_executions e JOIN jobs j ON j.id = e.jobId "
                              "WHERE j.name = 'READONLY'"),
                 50);
    }

    // Two recorders on the same day's file (two instances of the program): one that has no row of its
    // own for a job never writes into the row the other is still writing.
    void noWritingIntoAnotherRecordersRow()
    {
        Recorder first(m_dir->path());
        CJob job = makeJob("SHARED");
        QVERIFY(JobQueue::instance()->addJob(job));
        publish(finished(job, QDateTime::currentMSecsSinceEpoch() - 1000, 1));
        QTRY_COMPARE_WITH_TIMEOUT(first->writtenCount(), quint64(1), kWaitMs);

        Recorder second(m_dir->path(), false); // created after the job was queued: no row of its own
        publish(finished(job, QDateTime::currentMSecsSinceEpoch() + 1000, 2));
        QTRY_COMPARE_WITH_TIMEOUT(first->writtenCount(), quint64(2), kWaitMs);
        second.run();
        QTRY_COMPARE_WITH_TIMEOUT(second->droppedCount(), quint64(1), kWaitMs);
        QCOMPARE(second->writtenCount(), quint64(0));
        second.shutDown();
        first.shutDown();
        SqliteReader reader(dayFile());
        QCOMPARE(reader.count("SELECT COUNT(*) FROM jobs WHERE name = 'SHARED'"), 1);
        QCOMPARE(reader.count("SELECT COUNT(*) FROM job_executions"), 2);
    }

    // A row keeps at most 4096 result positions: the values past them are counted and the execution,
    // stored without them, is reported as a loss.
    void positionLimitCounted()
    {
        Recorder rec(m_dir->path());
        CJob job = makeJob("WIDE");
        QVERIFY(JobQueue::instance()->addJob(job));
        QSignalSpy lost(rec.worker.get(), &DatabaseWorker::executionsLost);
        auto wide = QSharedPointer<CJob>::create(job);
        wide->lastExecMs = 7;
        for (int i = 0; i < 4100; ++i)
            wide->results.append(realResult("R" + QByteArray::number(i), i));
        publish(wide);
        QTRY_COMPARE_WITH_TIMEOUT(rec->writtenCount(), quint64(1), kWaitMs);
        QCOMPARE(rec->lostCount(), quint64(1));
        QCOMPARE(rec->valuesDroppedCount(), quint64(4));
        QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, kWaitMs);
        QVERIFY(
            lost.first().at(1).toString().contains(QStringLiteral("more than 4096 different result names")));
        rec.shutDown();
        SqliteReader reader(dayFile());
        QCOMPARE(reader.count("SELECT COUNT(*) FROM result_definitions"), 4096);
        QCOMPARE(reader.count("SELECT json_array_length(vals) FROM job_executions"), 4096);
    }

    // A recorder that falls a whole ring behind goes on with what the ring still holds and reports the rest.
    void ringOverrunReported()
    {
        Recorder rec(m_dir->path());
        CJob job = makeJob("FAST");
        JobQueue::instance()->addJob(job);
        const int total = int(JobRingBuffer::SlotCount) + 300;
        QSignalSpy lost(rec.worker.get(), &DatabaseWorker::executionsLost);
        rec->flushRingBuffer(); // no periodic drain from here on: the test drains by hand
        for (int i = 0; i < total; ++i)
            publish(finished(job, i, i));
        rec->drainRingBuffer();
        QTRY_COMPARE_WITH_TIMEOUT(rec->writtenCount() + rec->lostCount(), quint64(total), kWaitMs);
        QVERIFY(rec->lostCount() >= 300);
        // Once for the stretch, with the count, in the log and to the window.
        QCOMPARE(m_log->lines()
                     .filter("Recording lost executions: the recorder fell behind the finished-job ring")
                     .size(),
                 1);
        QCOMPARE(lost.size(), 1);
        QCOMPARE(lost.first().at(0).value<quint64>(), rec->lostCount());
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

    // Names of any length are cut in the recorder's log lines: opening, closing and a job
    // without a row.
    void longNamesCutInLog_data()
    {
        QTest::addColumn<QByteArray>("ecu");
        QTest::addColumn<QByteArray>("jobName");
        QTest::addColumn<QByteArray>("virtualName");
        const QByteArray longName = "LONG_" + QByteArray(10000, 'A');
        QTest::newRow("ECU") << longName << QByteArray("STATUS") << QByteArray();
        QTest::newRow("job") << QByteArray("MOTOR") << longName << QByteArray();
        QTest::newRow("virtual name") << QByteArray("MOTOR") << QByteArray("STATUS") << longName;
    }
    void longNamesCutInLog()
    {
        QFETCH(QByteArray, ecu);
        QFETCH(QByteArray, jobName);
        QFETCH(QByteArray, virtualName);
        const qsizetype before = m_log->lines().size();
        Recorder rec(m_dir->path());
        CJob job(ecu, jobName);
        job.virtualName = virtualName;
        QVERIFY(JobQueue::instance()->addJob(job));
        CJob stray = job;
        stray.ecu += "_STRAY";
        publish(finished(stray, 1, 1));
        QTRY_COMPARE_WITH_TIMEOUT(rec->droppedCount(), quint64(1), kWaitMs);
        JobQueue::instance()->removeJob(job);
        rec.shutDown();

        const QStringList named = m_log->lines().mid(before).filter(QStringLiteral("LONG_AAAA"));
        for (const char *kind : {"jobStarted: ", ">> jobStopped: ", "<< jobStopped: ", "_Can't get jobid"})
            QVERIFY2(!named.filter(QLatin1String(kind)).isEmpty(), kind);
        for (const QString &line : named) {
            QVERIFY2(line.size() < 2 * korvu::MaxLogTextChars + 200, qPrintable(line.left(120)));
            QVERIFY2(line.contains(QStringLiteral("AAA...")), qPrintable(line.left(120)));
        }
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
    // A name given twice in one execution reads back under its own name, through the job history's
    // loader and through Python's sqlite3; a file of an older version, with a value at a position
    // without a definition, loads without a nameless result.
    void repeatedNameReadsBack()
    {
        qint64 recorded = -1;
        {
            Recorder rec(m_dir->path());
            CJob job = makeJob("STATUS_DOPPELT");
            QVERIFY(JobQueue::instance()->addJob(job));
            publish(finished(job, 1'000'000, 800));
            publish(finished(job, 1'000'100, 801));
            QTRY_COMPARE_WITH_TIMEOUT(rec->writtenCount(), quint64(2), kWaitMs);
            JobQueue::instance()->removeJob(job);
            SqliteReader reader(dayFile());
            recorded = reader.count("SELECT id FROM jobs WHERE name = 'STATUS_DOPPELT'");
        }
        SqliteReader reader(dayFile());
        QVERIFY(reader.exec("INSERT INTO jobs (prgName, name, displayname, startTime, endTime, runningTime, "
                            "virtualName) VALUES ('MOTOR', 'OLD', 'old', 5, 6, 0, '')"));
        const qint64 old = reader.count("SELECT id FROM jobs WHERE name = 'OLD'");
        QVERIFY(reader.exec(QStringLiteral("INSERT INTO result_definitions (jobId, idx, name, unit) VALUES "
                                           "(%1, 0, 'A', ''), (%1, 1, 'B', ''), (%1, 2, 'C', ''), "
                                           "(%1, 3, 'D', '')")
                                .arg(old)));
        QVERIFY(reader.exec(QStringLiteral("INSERT INTO job_executions (jobId, jobNum, ts, vals) VALUES "
                                           "(%1, 0, 5, '[7,null,null,null,8]'), (%1, 1, 6, '[9,1,2,3,4]')")
                                .arg(old)));

        const auto load = [this](qint64 id) {
            JobExecutionsLoader loader;
            DayFixtures::Consumer c(&loader);
            loader.requestQuery(int(id), dayFile());
            const bool ended = c.waitForEnd();
            return ended && c.errors.isEmpty() ? c.jobs : QList<CJob>();
        };
        const auto named = [](const CJob &job) {
            QStringList out;
            for (const CJobResult &r : job.results)
                out.append(QString::fromUtf8(r.name) + QLatin1Char('=') + QString::number(r.realValue));
            return out.join(QLatin1Char(' '));
        };
        const QList<CJob> doubled = load(recorded);
        QCOMPARE(doubled.size(), 2);
        QCOMPARE(named(doubled.at(0)), QStringLiteral("RPM=800 TEMP=90.5"));
        QCOMPARE(named(doubled.at(1)), QStringLiteral("RPM=801 TEMP=90.5"));
        const QList<CJob> older = load(old);
        QCOMPARE(older.size(), 2);
        QCOMPARE(named(older.at(1)), QStringLiteral("A=9 B=1 C=2 D=3"));
        for (const CJobResult &r : older.at(0).results)
            QVERIFY(!r.name.isEmpty());

        const char *const script = R"(
import json, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
names = dict(db.execute('SELECT idx, name FROM result_definitions WHERE jobId = ?', (int(sys.argv[2]),)))
for (vals,) in db.execute('SELECT vals FROM job_executions WHERE jobId = ? ORDER BY jobNum', (int(sys.argv[2]),)):
    values = json.loads(vals)
    print(len(values) == len(names), json.dumps({names[i]: v for i, v in enumerate(values)}, sort_keys=True))
)";
        QProcess python;
        python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script), dayFile(),
                                                 QString::number(recorded)});
        QVERIFY2(python.waitForFinished(120000), qPrintable(python.errorString()));
        QCOMPARE(python.exitCode(), 0);
        QCOMPARE(python.readAllStandardOutput(), QByteArray("True {\"RPM\": 800, \"TEMP\": 90.5}\n"
                                                            "True {\"RPM\": 801, \"TEMP\": 90.5}\n"));
    }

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
