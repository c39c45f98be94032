// Recorder figures: executions per second written to disk (20 results each), latency from publish
// to a row visible to a separate reader connection, and the shut-down drain of a full queue.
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
    JobPtr p = JobPtr::create(job);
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

// Runs the event loop (for the recorder's ring drain) until done() is true.
template <typename Done> void spin(Done done)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(1);
    loop.exec();
}

struct Session
{
    QTemporaryDir dir;
    DatabaseWorker *worker = nullptr;
    QFuture<void> writer;
    CJob job = benchJob();

    explicit Session(bool runWriter = true)
    {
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

// Through the ring: a producer thread publishes as fast as the recorder keeps up.
void BM_SustainedThroughRing(benchmark::State &state)
{
    const quint64 total = quint64(state.range(0));
    for (auto _ : state) {
        Session s;
        std::atomic<bool> done{false};
        QElapsedTimer timer;
        timer.start();
        QThread *producer = QThread::create([&] {
            JobRingBuffer &ring = JobRingBuffer::instance();
            for (quint64 i = 0; i < total; ++i) {
                // Stay well within the ring so nothing is overwritten before it is drained.
                while (i - (s.worker->writtenCount() + quint64(s.worker->queueCount())) > 4096)
                    QThread::usleep(50);
                ring.push(finished(s.job, qint64(i)), 0);
            }
            done = true;
        });
        producer->start();
        spin([&] { return done && s.worker->writtenCount() >= total; });
        const double secs = timer.nsecsElapsed() / 1e9;
        producer->wait();
        delete producer;
        state.SetIterationTime(secs);
        state.counters["exec_per_s"] = double(total) / secs;
        state.counters["lost"] = double(s.worker->lostCount());
    }
}

// The writer alone on one core: a queue filled beforehand, written by process() on this thread.
void BM_WriterOneCore(benchmark::State &state)
{
    const int total = int(state.range(0));
    for (auto _ : state) {
        Session s(false);
        // The whole run is queued before the writer starts: room for all of it.
        s.worker->setQueueLimits(total, qint64(4) << 30);
        QCoreApplication::processEvents(); // the job row event
        for (int i = 0; i < total; ++i)
            s.worker->onJobFinished(finished(s.job, i), 0);
        s.worker->requestStop(true);
        QElapsedTimer timer;
        timer.start();
        s.worker->process();
        const double secs = timer.nsecsElapsed() / 1e9;
        if (s.worker->writtenCount() != quint64(total))
            state.SkipWithError("not everything was written");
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

        QThread *reader = QThread::create([&] {
            sqlite3 *db = nullptr;
            while (!QFile::exists(s.file()))
                QThread::usleep(100);
            sqlite3_open_v2(s.file().toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
            sqlite3_busy_timeout(db, 5000);
            sqlite3_stmt *st = nullptr;
            sqlite3_prepare_v2(db, "SELECT id, ts FROM job_executions WHERE id > ?", -1, &st, nullptr);
            sqlite3_int64 lastId = 0;
            int seen = 0;
            while (seen < total) {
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
        spin([&] { return reader->isFinished(); });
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

} // namespace

BENCHMARK(BM_SustainedThroughRing)
    ->Arg(100000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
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
