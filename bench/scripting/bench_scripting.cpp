// What the script path costs over the test double (figures are steadier with one benchmark per
// process, --benchmark_filter): jobRunner.execJob of a ready 5-result job
// called from JavaScript against the same call from C++ (the difference is the engine, the
// facade and the conversion to a JavaScript object), and the memory of a runner after 10,000
// mixed script jobs against after 1,000, each measured after a garbage collection.
#include "../jobs/qtbenchmain.h"
#include "apidouble.h"
#include "ediabas/ediabasapi.h"
#include "scripting/jobrunner.h"
#include "scripting/scriptrunner.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

constexpr int CallsPerBatch = 2000;
double g_cppUsPerCall = 0;
double g_jsUsPerCall = 0;

double rssMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0)
                             : 0;
}

ApiDoubleScript script()
{
    ApiDoubleJob status;
    status.ecu = "DME";
    status.job = "STATUS";
    status.result("STAT_DREHZAHL_WERT", 3, "812")
        .result("STAT_DREHZAHL_EINH", 6, "1/min")
        .result("STAT_TEMP_WERT", 8, "92.5")
        .result("STAT_TEMP_EINH", 6, "degC")
        .result("JOB_STATUS", 6, "OKAY");
    ApiDoubleScript script;
    script.jobs = {status};
    return script;
}

void useDouble()
{
    EdiabasApi::setLibraryPath(ApiDouble::path());
    ApiDouble::setScript(script());
}

// Waits in the event loop for the runner's next answer; false on a script error.
bool answer(ScriptRunner &runner, QString *text = nullptr)
{
    QEventLoop loop;
    bool ok = false;
    QObject::connect(&runner, &ScriptRunner::scriptCompleted, &loop, [&](const QString &t) {
        ok = true;
        if (text)
            *text = t;
        loop.quit();
    });
    QObject::connect(&runner, &ScriptRunner::scriptFailed, &loop, [&](const QString &t) {
        if (text)
            *text = t;
        loop.quit();
    });
    loop.exec();
    return ok;
}

bool run(ScriptRunner &runner, const QString &code, QString *text = nullptr)
{
    runner.runScript(code);
    return answer(runner, text);
}

void BM_ExecJobFromCpp(benchmark::State &state)
{
    useDouble();
    for (auto _ : state) {
        double seconds = 0;
        // Direct jobs are refused on the application's main thread, as scripts never run there.
        std::unique_ptr<QThread> worker(QThread::create([&] {
            JobRunner runner;
            runner.apiInit();
            QElapsedTimer clock;
            clock.start();
            for (int i = 0; i < CallsPerBatch; ++i)
                benchmark::DoNotOptimize(runner.execJob(QStringLiteral("DME"), QStringLiteral("STATUS")));
            seconds = double(clock.nsecsElapsed()) / 1e9;
            runner.apiEnd();
        }));
        worker->start();
        worker->wait();
        state.SetIterationTime(seconds);
        g_cppUsPerCall = seconds * 1e6 / CallsPerBatch;
    }
    state.counters["us_per_call"] = g_cppUsPerCall;
}

void BM_ExecJobFromJs(benchmark::State &state)
{
    useDouble();
    ScriptRunner runner;
    runner.setTimeLimitMs(0);
    if (!run(runner, QStringLiteral("jobRunner.apiInit()"))) {
        state.SkipWithError("apiInit failed");
        return;
    }
    const QString batch = QStringLiteral("var t0 = Date.now(); for (var i = 0; i < %1; ++i) {"
                                         " var r = jobRunner.execJob('DME', 'STATUS');"
                                         " if (r.totalResults !== 5) throw new Error('bad job'); }"
                                         " Date.now() - t0")
                              .arg(CallsPerBatch);
    for (auto _ : state) {
        QString text;
        if (!run(runner, batch, &text)) {
            state.SkipWithError(qPrintable(text));
            return;
        }
        const double seconds = text.toDouble() / 1000.0;
        state.SetIterationTime(seconds);
        g_jsUsPerCall = seconds * 1e6 / CallsPerBatch;
    }
    state.counters["us_per_call"] = g_jsUsPerCall;
}

// One of four kinds of job per script, as consoles and scripts mix them. With distinct, every
// script is a new source text (the number written into it); otherwise the text repeats and the
// data changes (a counter kept in the engine).
QString mixedScript(int i, bool distinct)
{
    const QString n = distinct ? QString::number(i) : QStringLiteral("++counter");
    switch (i % 4) {
    case 0:
        return QStringLiteral("jobRunner.runJob('DME', 'STATUS', 0, {n: %1}).length").arg(n);
    case 1:
        return QStringLiteral("JSON.stringify(jobRunner.execJob('DME', 'STATUS', {n: %1})).length").arg(n);
    case 2:
        return QStringLiteral("jobRunner.runJobAsync('DME', 'STATUS', 0, {n: %1}, function (e, r) { var l = "
                              "r.length; });"
                              " 1")
            .arg(n);
    default:
        return QStringLiteral("scripting.getApiState().ok");
    }
}

void mixedJobsMemory(benchmark::State &state, bool distinct)
{
    useDouble();
    for (auto _ : state) {
        ScriptRunner runner;
        runner.setTimeLimitMs(0);
        run(runner, QStringLiteral("jobRunner.apiInit(); var counter = 0;"));
        double rssAt1000 = 0;
        double rssAt10000 = 0;
        for (int i = 1; i <= 10000; ++i) {
            if (!run(runner, mixedScript(i, distinct))) {
                state.SkipWithError("a script failed");
                return;
            }
            if (i == 1000 || i == 10000) {
                QEventLoop loop;
                QTimer poll;
                QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
                    if (runner.pendingAsyncJobs() == 0)
                        loop.quit();
                });
                poll.start(1);
                loop.exec();
                QObject::connect(&runner, &ScriptRunner::garbageCollected, &loop, &QEventLoop::quit);
                runner.collectGarbage();
                loop.exec();
                ApiDouble::setScript(script()); // the double's own call log is not the runner's memory
                (i == 1000 ? rssAt1000 : rssAt10000) = rssMb();
            }
        }
        state.counters["rss_mb_at_1000"] = rssAt1000;
        state.counters["rss_mb_at_10000"] = rssAt10000;
        state.counters["growth_mb"] = rssAt10000 - rssAt1000;
        std::printf("%s: RSS %.2f MB at 1,000, %.2f MB at 10,000 (growth %.2f MB)\n",
                    distinct ? "distinct script texts" : "mixed script jobs", rssAt1000, rssAt10000,
                    rssAt10000 - rssAt1000);
    }
}
BENCHMARK_CAPTURE(mixedJobsMemory, repeated_texts, false)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(mixedJobsMemory, distinct_texts, true)->Unit(benchmark::kSecond)->Iterations(1);
// After the memory runs: their many jobs fill the double's call log, which stays in the process.
BENCHMARK(BM_ExecJobFromCpp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ExecJobFromJs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    const int rc = runQtBenchmarks(argc, argv);
    if (g_cppUsPerCall > 0 && g_jsUsPerCall > 0)
        std::printf(
            "execJob from JavaScript %.2f us, from C++ %.2f us: the script path adds %.2f us per call\n",
            g_jsUsPerCall, g_cppUsPerCall, g_jsUsPerCall - g_cppUsPerCall);
    return rc;
}
