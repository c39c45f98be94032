// What live plot windows cost while their jobs are polled: each window shows a job of 10 real
// results published into the finished-job ring about 93 times a second (as the simulation polls
// it), all 10 results ticked, the windows shown. Figure: CPU of the whole process over 5 s, less
// the producer thread's own, in percent of one core.
// BM_PlotWindowPolling/windows:1/polling:0 is the reference of the same run: one window shown and
// ticked with no jobs arriving. windows:1/polling:1 and windows:5/polling:1 poll one and five
// windows (each its own job). Every run also gives the load average (load1, as `uptime` shows it)
// and the plot drawings a second that had something new to show. KORVU_BENCH_QSS names a theme
// style sheet to run under.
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
#include <memory>
#include <vector>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>
#include <sys/resource.h>

namespace {

void runEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

CJob run(const CJob &job, qint64 n)
{
    CJob out = job;
    out.lastExecMs = QDateTime::currentMSecsSinceEpoch();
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

void BM_PlotWindowPolling(benchmark::State &state)
{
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
        QElapsedTimer wall;
        wall.start();
        if (polling)
            producer->start();
        runEvents(5000);
        double cpu = processCpuSeconds() - cpuBefore;
        const double secs = wall.nsecsElapsed() / 1e9;
        const quint64 drawn = drawings(windows) - drawnBefore;
        stop = true;
        producer->wait();
        delete producer;
        cpu -= double(producerCpuUs) / 1e6; // the stand-in producer is not the windows' cost
        state.counters["cpu_percent_of_core"] = 100.0 * cpu / secs;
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
