// What live plot windows cost while their jobs are polled: each window shows a job of 10 real
// results published into the finished-job ring about 93 times a second (as the simulation polls
// it), all 10 results ticked, the windows shown. Figure: CPU of the whole process over 5 s (or
// KORVU_BENCH_POLL_SECONDS), less the producer thread's own, in percent of one core.
// BM_PlotWindowPolling/windows:1/polling:0 is the reference of the same run: one window shown and
// ticked with no jobs arriving. windows:1/polling:1 and windows:5/polling:1 poll one and five
// windows (each its own job). Every run also gives the load average (load1, as `uptime` shows it)
// and the plot drawings a second that had something new to show. KORVU_BENCH_QSS names a theme
// style sheet to run under. On a shared virtual machine two fresh processes of the same build can
// differ by a quarter (the same work, taking longer): compare two builds by the median ratio of
// many alternating pairs, and their work by the simulated run under callgrind.
//
// BM_PlotWindowPollingSimulated runs the same windows on a simulated clock: the runs are handed to
// the windows on the GUI thread (as the receiver hands them over), the clock moves 1 ms per turn of
// the event loop, the jobs arrive at 93 a second of that clock and every timer fires at its
// simulated time. A run therefore does the same work however busy or slow the machine is (under
// callgrind too; counts agree within about 0.5 % from run to run): its figure is the GUI thread's
// CPU per simulated second (its Time column is simulated time). The simulated time is
// KORVU_BENCH_SIM_SECONDS (default 20: one page of the time axis, with its advance). Under
// callgrind (QT_HASH_SEED=0 for steadier counts) the counts cover the polled seconds only: zeroed
// before them, dumped after them as "polled".
#include "jobs/datareceiver.h"
#include "jobs/jobringbuffer.h"
#include "plots/plotwidget.h"
#include "plots/plotwidgetcontainer.h"
#include "plots/plotwindow.h"

#include "../benchcpu.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>
#include <memory>
#include <sys/resource.h>
#include <vector>

#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

// The simulated clock: while it runs, every reading of the wall or monotonic clock in the process
// (Qt's timers, elapsed timers, the current date and time) gives the time it was started at plus
// the simulated time that has passed. The definitions below stand in for the C library's.
namespace simclock {
std::atomic<bool> running{false};
std::atomic<long long> elapsedNs{0};
timespec startMonotonic{};
timespec startRealtime{};

using GetTime = int (*)(clockid_t, timespec *);
GetTime realGetTime()
{
    static const auto f = reinterpret_cast<GetTime>(dlsym(RTLD_NEXT, "clock_gettime"));
    return f;
}

bool isMonotonic(clockid_t id)
{
    return id == CLOCK_MONOTONIC || id == CLOCK_MONOTONIC_RAW || id == CLOCK_MONOTONIC_COARSE ||
           id == CLOCK_BOOTTIME;
}

bool isRealtime(clockid_t id)
{
    return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE;
}

timespec plus(timespec t, long long ns)
{
    ns += t.tv_nsec;
    t.tv_sec += time_t(ns / 1000000000);
    t.tv_nsec = long(ns % 1000000000);
    return t;
}

void start()
{
    realGetTime()(CLOCK_MONOTONIC, &startMonotonic);
    realGetTime()(CLOCK_REALTIME, &startRealtime);
    elapsedNs = 0;
    running = true;
}

void stop()
{
    running = false;
}

void advanceMs(int ms)
{
    elapsedNs += qint64(ms) * 1000000;
}

qint64 nowMsSinceEpoch()
{
    const timespec t = plus(startRealtime, elapsedNs);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}
} // namespace simclock

extern "C" __attribute__((visibility("default"))) int clock_gettime(clockid_t id, timespec *ts) noexcept
{
    if (simclock::running && (simclock::isMonotonic(id) || simclock::isRealtime(id))) {
        *ts = simclock::plus(simclock::isMonotonic(id) ? simclock::startMonotonic : simclock::startRealtime,
                             simclock::elapsedNs);
        return 0;
    }
    return simclock::realGetTime()(id, ts);
}

extern "C" __attribute__((visibility("default"))) int gettimeofday(timeval *tv, void *) noexcept
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    {
        tv->tv_sec = ts.tv_sec;
        tv->tv_usec = ts.tv_nsec / 1000;
    }
    return 0;
}

namespace {

void runEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

CJob run(const CJob &job, qint64 n, qint64 atMs = 0)
{
    CJob out = job;
    out.lastExecMs = atMs > 0 ? atMs : QDateTime::currentMSecsSinceEpoch();
    for (qsizetype i = 0; i < out.results.size(); ++i) {
        CJobResult &r = out.results[i];
        r.realValue = std::sin(double(n) * 0.05 + double(i)) * 100.0;
        r.valueText = QString::asprintf("%E", r.realValue);
    }
    return out;
}

double loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toDouble() : -1.0;
}

CJob pollJob(int n)
{
    CJob job("D_MOTOR", "STATUS_POLLBENCH_" + QByteArray::number(n));
    for (int i = 0; i < 10; ++i) {
        CJobResult r;
        r.name = "STAT_WERT_" + QByteArray::number(i);
        r.type = "real";
        r.format = FormatReal;
        job.addResult(r);
    }
    return job;
}

quint64 drawings(const std::vector<std::unique_ptr<PlotWindow>> &windows)
{
    quint64 n = 0;
    for (const auto &window : windows)
        for (const PlotWidgetContainer *container : window->plotWidgetMap())
            n += container->widget()->drawCount();
    return n;
}

double threadCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_PlotWindowPolling(benchmark::State &state)
{
    const int pollSeconds = qEnvironmentVariableIntValue("KORVU_BENCH_POLL_SECONDS") > 0
                                ? qEnvironmentVariableIntValue("KORVU_BENCH_POLL_SECONDS")
                                : 5;
    const int count = int(state.range(0));
    const bool polling = state.range(1) != 0;
    std::vector<CJob> jobs;
    for (int w = 0; w < count; ++w)
        jobs.push_back(pollJob(w));
    for (auto _ : state) {
        std::vector<std::unique_ptr<PlotWindow>> windows;
        for (int w = 0; w < count; ++w) {
            windows.push_back(std::make_unique<PlotWindow>(jobs[w]));
            windows.back()->resize(1200, 800);
            windows.back()->move(40 * w, 30 * w);
            windows.back()->show();
            JobRingBuffer::instance().push(JobPtr::create(run(jobs[w], 0)), 0);
        }
        runEvents(1500);
        for (const auto &window : windows)
            window->setAllChecked(true);
        runEvents(1000);
        for (const auto &window : windows) {
            if (window->plotWidgetMap().size() != 10) {
                state.SkipWithError("the ten plots did not appear");
                return;
            }
        }
        std::atomic<bool> stop{false};
        std::atomic<qint64> producerCpuUs{0};
        QThread *producer = QThread::create([&] {
            qint64 n = 1;
            QElapsedTimer clock;
            clock.start();
            while (!stop) {
                // 93 a second per job, paced from the start so sleeps do not add up.
                const qint64 due = clock.elapsed() * 93 / 1000;
                for (; n <= due; ++n)
                    for (const CJob &job : jobs)
                        JobRingBuffer::instance().push(JobPtr::create(run(job, n)), 0);
                QThread::msleep(2);
            }
            rusage u{};
            getrusage(RUSAGE_THREAD, &u);
            producerCpuUs = qint64(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000 + u.ru_utime.tv_usec +
                            u.ru_stime.tv_usec;
        });
        const quint64 drawnBefore = drawings(windows);
        const double cpuBefore = processCpuSeconds();
        const double guiBefore = threadCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        if (polling)
            producer->start();
        runEvents(1000 * pollSeconds);
        double cpu = processCpuSeconds() - cpuBefore;
        const double gui = threadCpuSeconds() - guiBefore;
        const double secs = wall.nsecsElapsed() / 1e9;
        const quint64 drawn = drawings(windows) - drawnBefore;
        stop = true;
        producer->wait();
        delete producer;
        cpu -= double(producerCpuUs) / 1e6; // the stand-in producer is not the windows' cost
        state.counters["cpu_percent_of_core"] = 100.0 * cpu / secs;
        state.counters["gui_cpu_percent_of_core"] = 100.0 * gui / secs;
        state.counters["drawings_per_s"] = double(drawn) / secs;
        state.counters["load1"] = loadAverage();
    }
}
BENCHMARK(BM_PlotWindowPolling)
    ->ArgNames({"windows", "polling"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({5, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// Turns of the event loop, one per simulated millisecond; each runs what is due by then.
void runSimulated(int ms)
{
    for (int i = 0; i < ms; ++i) {
        simclock::advanceMs(1);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// The polled part, alone in its own function so a profile can be narrowed to it.
__attribute__((noinline)) void pollSimulated(const std::vector<std::unique_ptr<PlotWindow>> &windows,
                                             const std::vector<std::vector<JobPtr>> &runs, qint64 startMs,
                                             int ms)
{
    std::size_t next = 0;
    for (int t = 1; t <= ms; ++t) {
        simclock::advanceMs(1);
        // The runs due by now, in the order a receiver hands them over.
        for (; next < runs.front().size() && runs.front()[next]->lastExecMs <= startMs + t; ++next) {
            for (std::size_t w = 0; w < windows.size(); ++w)
                windows[w]->receiver()->onJobFinished(runs[w][next], 0);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

void BM_PlotWindowPollingSimulated(benchmark::State &state)
{
    const int count = int(state.range(0));
    const bool polling = state.range(1) != 0;
    const int seconds = qEnvironmentVariableIntValue("KORVU_BENCH_SIM_SECONDS") > 0
                            ? qEnvironmentVariableIntValue("KORVU_BENCH_SIM_SECONDS")
                            : 20;
    std::vector<CJob> jobs;
    for (int w = 0; w < count; ++w)
        jobs.push_back(pollJob(1000 + w));
    for (auto _ : state) {
        simclock::start();
        const qint64 t0 = simclock::nowMsSinceEpoch();
        std::vector<std::unique_ptr<PlotWindow>> windows;
        for (int w = 0; w < count; ++w) {
            windows.push_back(std::make_unique<PlotWindow>(jobs[w]));
            windows.back()->resize(1200, 800);
            windows.back()->move(40 * w, 30 * w);
            windows.back()->show();
        }
        runSimulated(500);
        // The first run, timed when the plots come (the window's start time either way).
        for (int w = 0; w < count; ++w)
            windows[w]->receiver()->onJobFinished(JobPtr::create(run(jobs[w], 0, t0 + 1500)), 0);
        runSimulated(1000);
        for (const auto &window : windows)
            window->setAllChecked(true);
        runSimulated(1000);
        for (const auto &window : windows) {
            if (window->plotWidgetMap().size() != 10) {
                simclock::stop();
                state.SkipWithError("the ten plots did not appear");
                return;
            }
        }
        // Every run made beforehand: the figure is the windows' work alone.
        const qint64 startMs = simclock::nowMsSinceEpoch();
        std::vector<std::vector<JobPtr>> runs(static_cast<std::size_t>(count));
        const qint64 total = polling ? qint64(seconds) * 93 : 0;
        for (int w = 0; w < count; ++w) {
            for (qint64 n = 1; n <= total; ++n)
                runs[std::size_t(w)].push_back(JobPtr::create(run(jobs[w], n, startMs + n * 1000 / 93)));
        }
        if (runs.front().empty())
            runs.front().push_back(JobPtr::create(run(jobs[0], 1, startMs + 1000000000LL)));
        const quint64 drawnBefore = drawings(windows);
        const double cpuBefore = threadCpuSeconds();
        CALLGRIND_ZERO_STATS;
        pollSimulated(windows, runs, startMs, seconds * 1000);
        CALLGRIND_DUMP_STATS_AT("polled");
        const double cpu = threadCpuSeconds() - cpuBefore;
        const quint64 drawn = drawings(windows) - drawnBefore;
        windows.clear();
        simclock::stop();
        state.counters["gui_cpu_percent_of_core"] = 100.0 * cpu / seconds;
        state.counters["drawings_per_s"] = double(drawn) / seconds;
        state.counters["load1"] = loadAverage();
    }
}
BENCHMARK(BM_PlotWindowPollingSimulated)
    ->ArgNames({"windows", "polling"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({5, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.setLogLevel(log4cplus::WARN_LOG_LEVEL);
    root.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));
    if (const QString qss = qEnvironmentVariable("KORVU_BENCH_QSS"); !qss.isEmpty()) {
        QFile sheet(qss);
        if (sheet.open(QIODevice::ReadOnly))
            app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const auto printLoad = [](const char *when) {
        QFile f(QStringLiteral("/proc/loadavg"));
        const QByteArray load = f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray("?");
        std::fprintf(stderr, "load average %s: %s\n", when, load.constData());
    };
    printLoad("before");
    benchmark::RunSpecifiedBenchmarks();
    printLoad("after");
    benchmark::Shutdown();
    return 0;
}
