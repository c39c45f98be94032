// Recorder figures: executions per second written to disk (20 results each), latency from publish
// to a row visible to a separate reader connection, and the shut-down drain of a full queue.
// BM_RingToFile/<n>: n executions pushed into the ring as fast as the recorder takes them (at most
// half a ring ahead of the file), until all are in the file (end to end).
// BM_BareInsertReference/<n>: its reference, a bare SQLite insert loop of the same rows (the same
// JSON text made per row) into the same schema with the recorder's pragmas, in one transaction.
// BM_RingVsBareRound/<n>: both in each round, in alternating order, with their ratio, after one
// warm-up round: --benchmark_filter=RingVsBare --benchmark_repetitions=5
#include "jobs/jobqueue.h"
#include "jobs/jobringbuffer.h"
#include "recording/databaseworker.h"
#include "recording/jobdatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>

#include <benchmark/benchmark.h>
#include <log4cplus/logger.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

CJob benchJob()
{
    CJob job("MOTOR", "STATUS_MESSWERTBLOCK_LESEN");
    job.title = "Messwerte";
    return job;
}

// A finished job with 20 results: reals, integers and a few texts, as a measuring block gives.
JobPtr finished(const CJob &job, qint64 stamp)
{
    auto p = QSharedPointer<CJob>::create(job);
    p->lastExecMs = stamp;
    for (int i = 0; i < 20; ++i) {
        CJobResult r;
        r.name = "STAT_WERT_" + QByteArray::number(i);
        r.unit = "1/min";
        if (i % 5 == 4) {
            r.format = FormatText;
            r.valueText = QStringLiteral("Status \"ok\" %1").arg(stamp);
        } else if (i % 2) {
            r.format = FormatWord;
            r.wordValue = quint16(stamp + i);
        } else {
            r.format = FormatReal;
            r.realValue = double(stamp) / 7.0 + i;
        }
        p->addResult(r);
    }
    return p;
}

// Runs the event loop until done() is true or the deadline passes; false on the deadline.
template <typename Done> bool spin(Done done, qint64 limitMs)
{
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer waited;
    waited.start();
    bool met = done();
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        met = done();
        if (met || waited.elapsed() > limitMs)
            loop.quit();
    });
    poll.start(1);
    if (!met)
        loop.exec();
    return met;
}

// Rows of job_executions in a day file, counted by SQLite itself.
qint64 countRows(const QString &file)
{
    sqlite3 *db = nullptr;
    qint64 n = -1;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM job_executions", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}

struct Session
{
    QTemporaryDir dir;
    DatabaseWorker *worker = nullptr;
    QFuture<void> writer;
    CJob job = benchJob();

    explicit Session(bool runWriter = true)
    {
        // KORVU_BENCH_KEEP_DB=1 leaves the day database behind for counting with other tools.
        if (qEnvironmentVariableIntValue("KORVU_BENCH_KEEP_DB") == 1) {
            dir.setAutoRemove(false);
            std::fprintf(stderr, "day database folder: %s\n", qPrintable(dir.path()));
        }
        worker = new DatabaseWorker(dir.path());
        if (runWriter)
            writer = QtConcurrent::run([w = worker] { w->process(); });
        JobQueue::instance()->addJob(job);
    }
    ~Session()
    {
        JobQueue::instance()->removeJob(job);
        worker->requestStop(true);
        writer.waitForFinished();
        delete worker;
    }
    QString file() const { return worker->dayDatabasePath(); }
};

// Through the ring at a steady rate (executions per second) for a number of seconds, as the runner
// and the sensors publish: every execution must reach the file. Waits at most a minute after the last
// publish; the rows are counted in the file afterwards. Ten runs: --benchmark_repetitions=10.
void BM_SustainedThroughRing(benchmark::State &state)
{
    const int rate = int(state.range(0));
    const int seconds = int(state.range(1));
    const quint64 total = quint64(rate) * quint64(seconds);
    for (auto _ : state) {
        qint64 rows = -1;
        quint64 lost = 0, written = 0, lostSignals = 0, finalWritten = 0, finalLost = 0;
        double secs = 0;
        bool complete = false;
        {
            Session s;
            QObject::connect(
                s.worker, &DatabaseWorker::executionsLost, s.worker, [&] { ++lostSignals; },
                Qt::DirectConnection);
            std::atomic<bool> done{false};
            QElapsedTimer timer;
            timer.start();
            QThread *producer = QThread::create([&] {
                JobRingBuffer &ring = JobRingBuffer::instance();
                // A millisecond's share at a time, so the pace holds whatever the sleep granularity.
                const auto start = Clock::now();
                for (quint64 i = 0; i < total;) {
                    const auto due =
                        quint64(std::chrono::duration<double>(Clock::now() - start).count() * rate);
                    for (; i < total && i <= due; ++i)
                        ring.push(finished(s.job, qint64(i)), 0);
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                }
                done = true;
            });
            producer->start();
            const qint64 limitMs = qint64(seconds) * 1000 + 60000;
            complete = spin([&] { return done && s.worker->writtenCount() + s.worker->lostCount() >= total; },
                            limitMs);
            secs = timer.nsecsElapsed() / 1e9;
            producer->wait();
            delete producer;
            written = s.worker->writtenCount();
            lost = s.worker->lostCount();
            s.worker->flushRingBuffer();
            s.worker->requestStop(true);
            s.writer.waitForFinished();
            rows = countRows(s.file());
            // The count check, once the writer has written everything: a loaded machine may keep it
            // past the deadline above, which makes the run slow, not wrong.
            finalWritten = s.worker->writtenCount();
            finalLost = s.worker->lostCount();
        }
        const bool counted = rows == qint64(finalWritten) && finalWritten + finalLost == total;
        state.SetIterationTime(secs);
        state.counters["exec_per_s"] = double(total) / secs;
        state.counters["written"] = double(written);
        state.counters["lost"] = double(lost);
        state.counters["lost_reports"] = double(lostSignals);
        state.counters["rows_in_file"] = double(rows);
        state.counters["counted"] = counted ? 1 : 0;
        std::fprintf(
            stderr,
            "count check %s: written %llu, lost %llu, rows in the file %lld of %llu (within the deadline: "
            "written %llu, lost %llu)\n",
            counted ? "passed" : "FAILED", static_cast<unsigned long long>(finalWritten),
            static_cast<unsigned long long>(finalLost), static_cast<long long>(rows),
            static_cast<unsigned long long>(total), static_cast<unsigned long long>(written),
            static_cast<unsigned long long>(lost));
        // Counted, not SkipWithError: the Debian 12 libbenchmark crashes computing the aggregates of
        // repetitions when one of them reported an error.
        state.counters["complete"] = complete ? 1 : 0;
        state.counters["missing_in_file"] = double(qint64(total) - rows);
    }
}

// The writer stalled while the ring streams on: what does not fit the queue is lost, counted and
// reported once.
void BM_ForcedLoss(benchmark::State &state)
{
    const int total = int(state.range(0));
    for (auto _ : state) {
        quint64 lost = 0, written = 0, reports = 0;
        {
            Session s(false);
            QCoreApplication::processEvents();
            std::atomic<bool> stalled{true};
            s.worker->setQueueLimits(1000, DatabaseWorker::DefaultMaxQueuedBytes);
            s.worker->setBeforeWriteHook([&] {
                while (stalled)
                    QThread::msleep(1);
            });
            QObject::connect(
                s.worker, &DatabaseWorker::executionsLost, s.worker, [&] { ++reports; },
                Qt::DirectConnection);
            s.writer = QtConcurrent::run([w = s.worker] { w->process(); });
            QElapsedTimer timer;
            timer.start();
            for (int i = 0; i < total; ++i) {
                JobRingBuffer::instance().push(finished(s.job, i), 0);
                if (i % 500 == 499)
                    QThread::msleep(10); // the drain keeps up with the ring; the queue does not
            }
            spin(
                [&] {
                    return s.worker->lostCount() + quint64(s.worker->queueCount()) >= quint64(total) - 1000;
                },
                10000);
            stalled = false;
            spin([&] { return s.worker->writtenCount() + s.worker->lostCount() >= quint64(total); }, 30000);
            state.SetIterationTime(timer.nsecsElapsed() / 1e9);
            written = s.worker->writtenCount();
            lost = s.worker->lostCount();
        }
        state.counters["written"] = double(written);
        state.counters["lost"] = double(lost);
        state.counters["lost_reports"] = double(reports);
        if (lost == 0 || reports != 1 || written + lost != quint64(total))
            state.SkipWithError("the forced loss was not counted and reported once");
    }
}

// The writer alone on one core: a queue filled beforehand, written by process() on this thread.
void BM_WriterOneCore(benchmark::State &state)
{
    const int total = int(state.range(0));
    for (auto _ : state) {
        Session s(false);
        // Room for the whole burst: this measures the writer, not the queue's bounds.
        s.worker->setQueueLimits(total + 1, qint64(total) * 64 * 1024);
        QCoreApplication::processEvents(); // the job row event
        for (int i = 0; i < total; ++i)
            s.worker->onJobFinished(finished(s.job, i), 0);
        s.worker->requestStop(true);
        QElapsedTimer timer;
        timer.start();
        s.worker->process();
        const double secs = timer.nsecsElapsed() / 1e9;
        if (s.worker->writtenCount() != quint64(total)) {
            std::fprintf(stderr, "written %llu, lost %llu, dropped %llu of %d\n",
                         static_cast<unsigned long long>(s.worker->writtenCount()),
                         static_cast<unsigned long long>(s.worker->lostCount()),
                         static_cast<unsigned long long>(s.worker->droppedCount()), total);
            state.SkipWithError("not everything was written");
        }
        state.SetIterationTime(secs);
        state.counters["exec_per_s"] = total / secs;
    }
}

// Shut-down: a full ring's worth of executions queued, then the stop request; time until the writer returned.
void BM_ShutdownDrain(benchmark::State &state)
{
    const int total = int(state.range(0));
    for (auto _ : state) {
        Session s(false);
        QCoreApplication::processEvents();
        for (int i = 0; i < total; ++i)
            s.worker->onJobFinished(finished(s.job, i), 0);
        QElapsedTimer timer;
        timer.start();
        s.writer = QtConcurrent::run([w = s.worker] { w->process(); });
        s.worker->requestStop(true);
        s.writer.waitForFinished();
        const double secs = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(secs);
        state.counters["drain_ms"] = secs * 1000;
        state.counters["written"] = double(s.worker->writtenCount());
    }
}

// Publish at a steady rate; a separate SQLite connection polls for new rows.
void BM_PublishToVisibleLatency(benchmark::State &state)
{
    const int rate = int(state.range(0));
    const int total = rate * 3;
    for (auto _ : state) {
        Session s;
        QCoreApplication::processEvents();
        std::vector<Clock::time_point> published{size_t(total)}, visible{size_t(total)};
        std::atomic<bool> producing{true};
        std::atomic<bool> giveUp{false};

        QThread *reader = QThread::create([&] {
            sqlite3 *db = nullptr;
            while (!QFile::exists(s.file()) && !giveUp)
                QThread::usleep(100);
            sqlite3_open_v2(s.file().toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
            sqlite3_busy_timeout(db, 5000);
            sqlite3_stmt *st = nullptr;
            sqlite3_prepare_v2(db, "SELECT id, ts FROM job_executions WHERE id > ?", -1, &st, nullptr);
            sqlite3_int64 lastId = 0;
            int seen = 0;
            while (seen < total && !giveUp) {
                sqlite3_bind_int64(st, 1, lastId);
                while (sqlite3_step(st) == SQLITE_ROW) {
                    lastId = sqlite3_column_int64(st, 0);
                    const auto ts = sqlite3_column_int64(st, 1);
                    if (ts >= 0 && ts < total) {
                        visible[size_t(ts)] = Clock::now();
                        ++seen;
                    }
                }
                sqlite3_reset(st);
                if (seen < total)
                    QThread::usleep(200);
            }
            sqlite3_finalize(st);
            sqlite3_close(db);
        });
        QThread *producer = QThread::create([&] {
            const auto period = std::chrono::nanoseconds(1'000'000'000 / rate);
            auto next = Clock::now();
            for (int i = 0; i < total; ++i) {
                std::this_thread::sleep_until(next);
                next += period;
                JobPtr job = finished(s.job, i);
                published[size_t(i)] = Clock::now();
                JobRingBuffer::instance().push(job, 0);
            }
            producing = false;
        });
        reader->start();
        producer->start();
        if (!spin([&] { return reader->isFinished(); }, 120000))
            state.SkipWithError("rows did not become visible within two minutes");
        giveUp = true;
        reader->wait();
        producer->wait();
        delete producer;
        delete reader;

        std::vector<double> ms;
        ms.reserve(size_t(total));
        for (int i = 0; i < total; ++i)
            ms.push_back(
                std::chrono::duration<double, std::milli>(visible[size_t(i)] - published[size_t(i)]).count());
        std::sort(ms.begin(), ms.end());
        state.SetIterationTime(0.001);
        state.counters["p50_ms"] = ms[ms.size() / 2];
        state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
        state.counters["max_ms"] = ms.back();
    }
}

struct RingRun
{
    double secs = 0;
    bool complete = false;
    quint64 lost = 0;
    qint64 rows = -1;
};

// n executions through the ring into the file, end to end.
RingRun ringToFile(quint64 total)
{
    RingRun run;
    Session s;
    QObject::connect(
        s.worker, &DatabaseWorker::executionsLost, s.worker,
        [](quint64 lost, const QString &reason) {
            std::fprintf(stderr, "lost %llu: %s\n", static_cast<unsigned long long>(lost),
                         qPrintable(reason));
        },
        Qt::DirectConnection);
    QCoreApplication::processEvents(); // the job row event
    // Made beforehand: the producer's own cost is not the recorder's.
    std::vector<JobPtr> jobs;
    jobs.reserve(total);
    for (quint64 i = 0; i < total; ++i)
        jobs.push_back(finished(s.job, qint64(i)));
    QElapsedTimer timer;
    timer.start();
    QThread *producer = QThread::create([&] {
        JobRingBuffer &ring = JobRingBuffer::instance();
        for (quint64 i = 0; i < total; ++i) {
            // At most half a ring ahead of the file, counting what the recorder holds in its queue
            // and in the transaction it writes: nothing is lapped, nothing passes the queue's
            // bounds, and the recorder always has the next batch waiting.
            while (qint64(i) - qint64(s.worker->writtenCount() + s.worker->lostCount()) >
                   qint64(JobRingBuffer::SlotCount / 2))
                QThread::usleep(200);
            ring.push(std::move(jobs[i]), 0);
        }
    });
    producer->start();
    run.complete = spin([&] { return s.worker->writtenCount() + s.worker->lostCount() >= total; }, 60000);
    run.secs = timer.nsecsElapsed() / 1e9;
    producer->wait();
    delete producer;
    s.worker->requestStop(true);
    s.writer.waitForFinished();
    run.rows = countRows(s.file());
    run.lost = s.worker->lostCount();
    return run;
}

// The same rows (the same JSON text made per row) by a bare SQLite insert loop into the same schema
// with the recorder's pragmas, in one transaction; seconds, or a negative value when a row failed.
double bareInsert(int total)
{
    QTemporaryDir dir;
    const CJob job = benchJob();
    std::vector<JobPtr> jobs;
    jobs.reserve(size_t(total));
    for (int i = 0; i < total; ++i)
        jobs.push_back(finished(job, i));
    sqlite3 *db = nullptr;
    sqlite3_open(dir.filePath(QStringLiteral("bare.db")).toUtf8().constData(), &db);
    for (const char *pragma :
         {"PRAGMA busy_timeout = 5000", "PRAGMA synchronous = NORMAL", "PRAGMA journal_mode = WAL",
          "PRAGMA temp_store = MEMORY", "PRAGMA cache_size = -16000", "PRAGMA wal_autocheckpoint = 1000",
          "PRAGMA mmap_size = 268435456"})
        sqlite3_exec(db, pragma, nullptr, nullptr, nullptr);
    for (const char *statement : DayFormat::schemaStatements)
        sqlite3_exec(db, statement, nullptr, nullptr, nullptr);
    QElapsedTimer timer;
    timer.start();
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO job_executions (jobId, jobNum, ts, vals) VALUES (?, ?, ?, ?)", -1,
                       &st, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    int inserted = 0;
    for (int i = 0; i < total; ++i) {
        const QByteArray vals = JobDatabase::encodeValues(*jobs[size_t(i)]);
        sqlite3_bind_int64(st, 1, 1);
        sqlite3_bind_int64(st, 2, i);
        sqlite3_bind_int64(st, 3, jobs[size_t(i)]->lastExecMs);
        sqlite3_bind_text(st, 4, vals.constData(), int(vals.size()), SQLITE_STATIC);
        inserted += sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(st);
    const double secs = timer.nsecsElapsed() / 1e9;
    sqlite3_close(db);
    return inserted == total ? secs : -1;
}

void BM_RingToFile(benchmark::State &state)
{
    const quint64 total = quint64(state.range(0));
    for (auto _ : state) {
        const RingRun run = ringToFile(total);
        state.SetIterationTime(run.secs);
        state.counters["complete"] = run.complete ? 1 : 0;
        state.counters["lost"] = double(run.lost);
        state.counters["exec_per_s"] = double(total) / run.secs;
        state.counters["missing_in_file"] = double(qint64(total) - run.rows);
    }
}

void BM_BareInsertReference(benchmark::State &state)
{
    const int total = int(state.range(0));
    for (auto _ : state) {
        const double secs = bareInsert(total);
        if (secs < 0)
            state.SkipWithError("the bare loop did not insert every row");
        state.SetIterationTime(std::max(secs, 1e-9));
        state.counters["exec_per_s"] = total / secs;
    }
}

// Each round runs both, in alternating order, and prints their ratio: what a loaded machine does to
// one it does to the other within the round. Rounds: --benchmark_repetitions.
void BM_RingVsBareRound(benchmark::State &state)
{
    const int total = int(state.range(0));
    static int round = 0;
    if (round == 0) {
        // Printed, not counted: the first run in a process also grows the heap and fills the ring.
        const RingRun ring = ringToFile(quint64(total));
        const double bare = bareInsert(total);
        std::fprintf(stderr, "warm-up round: ring %.1f k/s, bare %.1f k/s\n", total / ring.secs / 1000,
                     total / bare / 1000);
    }
    for (auto _ : state) {
        double bare = 0;
        RingRun ring;
        if (round++ % 2 == 0) {
            bare = bareInsert(total);
            ring = ringToFile(quint64(total));
        } else {
            ring = ringToFile(quint64(total));
            bare = bareInsert(total);
        }
        const double ratio = bare > 0 ? bare / ring.secs : 0;
        std::fprintf(stderr, "round %d: ring %.1f k/s, bare %.1f k/s, ratio %.3f, lost %llu, missing %lld\n",
                     round, total / ring.secs / 1000, total / bare / 1000, ratio,
                     static_cast<unsigned long long>(ring.lost), static_cast<long long>(total - ring.rows));
        state.SetIterationTime(ring.secs + bare);
        state.counters["ring_exec_per_s"] = total / ring.secs;
        state.counters["bare_exec_per_s"] = total / bare;
        state.counters["ring_over_bare"] = ratio;
        state.counters["lost"] = double(ring.lost);
        state.counters["missing_in_file"] = double(qint64(total) - ring.rows);
    }
}

} // namespace

BENCHMARK(BM_RingToFile)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareInsertReference)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RingVsBareRound)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SustainedThroughRing)
    ->Args({20000, 30})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForcedLoss)->Arg(20000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriterOneCore)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShutdownDrain)->Arg(8192)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PublishToVisibleLatency)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("DB")).setLogLevel(log4cplus::WARN_LOG_LEVEL);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
