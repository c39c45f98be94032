// What a live plot window costs while its job is polled: a job of 10 real results published into
// the finished-job ring about 93 times a second (as the simulation polls it), all 10 results
// ticked, the window shown. Figure: CPU of the whole process over 5 s, less the producer thread's
// own, in percent of one core.
// BM_PlotWindowPolling/1 polls; BM_PlotWindowPolling/0 is the reference, the same window shown and
// ticked with no jobs arriving. KORVU_BENCH_QSS names a theme style sheet to run under.
#include "jobs/jobringbuffer.h"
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

void BM_PlotWindowPolling(benchmark::State &state)
{
    const bool polling = state.range(0) != 0;
    CJob job("D_MOTOR", "STATUS_POLLBENCH");
    for (int i = 0; i < 10; ++i) {
        CJobResult r;
        r.name = "STAT_WERT_" + QByteArray::number(i);
        r.type = "real";
        r.format = FormatReal;
        job.addResult(r);
    }
    for (auto _ : state) {
        PlotWindow window(job);
        window.resize(1200, 800);
        window.show();
        JobRingBuffer::instance().push(JobPtr::create(run(job, 0)), 0);
        runEvents(1500);
        window.setAllChecked(true);
        runEvents(1000);
        if (window.plotWidgetMap().size() != 10) {
            state.SkipWithError("the ten plots did not appear");
            return;
        }
        std::atomic<bool> stop{false};
        std::atomic<qint64> producerCpuUs{0};
        QThread *producer = QThread::create([&] {
            qint64 n = 1;
            QElapsedTimer clock;
            clock.start();
            while (!stop) {
                // 93 a second, paced from the start so sleeps do not add up.
                const qint64 due = clock.elapsed() * 93 / 1000;
                for (; n <= due; ++n)
                    JobRingBuffer::instance().push(JobPtr::create(run(job, n)), 0);
                QThread::msleep(2);
            }
            rusage u{};
            getrusage(RUSAGE_THREAD, &u);
            producerCpuUs = qint64(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000 + u.ru_utime.tv_usec +
                            u.ru_stime.tv_usec;
        });
        const double cpuBefore = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        if (polling)
            producer->start();
        runEvents(5000);
        double cpu = processCpuSeconds() - cpuBefore;
        const double secs = wall.nsecsElapsed() / 1e9;
        stop = true;
        producer->wait();
        delete producer;
        cpu -= double(producerCpuUs) / 1e6; // the stand-in producer is not the window's cost
        state.counters["cpu_percent_of_core"] = 100.0 * cpu / secs;
    }
}
BENCHMARK(BM_PlotWindowPolling)->ArgName("polling")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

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
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
