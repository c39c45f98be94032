// What the script path costs over the test double: jobRunner.execJob of a ready 5-result job
// called from JavaScript against the same call from C++ (the difference is the engine, the
// facade and the conversion to a JavaScript object); scripting.execJob of the same job from
// JavaScript (and the service's execJob from C++) against EdiabasUtils::execApiJob alone; the
// memory of a runner after 10,000 mixed script jobs against after 1,000, each measured after a
// garbage collection; and searchTable over a table of 10,000 rows. Every timing runs many batches
// and reports the median batch, so that a moment of load on the machine does not make the figure.
// Also the round trip of ScriptingService::runScript('1+1') on a fresh runner.
#include "../jobs/qtbenchmain.h"
#include "apidouble.h"
#include "base/appsettings.h"
#include "ecu/prgutils.h"
#include "ecu/prgwriter.h"
#include "ediabas/ediabasapi.h"
#include "jobs/ediabasutils.h"
#include "scripting/jobrunner.h"
#include "scripting/scriptingservice.h"
#include "scripting/scriptrunner.h"
#include "scripting/scriptsession.h"
#include "testutil.h"

#include "../benchmemory.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

constexpr int CallsPerBatch = 2000;
constexpr int Batches = 25;

// Microseconds per call of every batch: wall time, and the CPU time the work took (steadier
// on a busy machine, where the wall time also counts waiting for a core).
struct Series
{
    std::vector<double> wall, cpu;
    void clear()
    {
        wall.clear();
        cpu.clear();
    }
};
struct Samples
{
    Series cpp, js, apiAlone, serviceCpp, serviceJs;
    std::vector<double> searchMs;
    std::vector<double> runScriptMs;
};
Samples g_samples;

double cpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void report(benchmark::State &state, const Series &series)
{
    state.counters["us_per_call"] = median(series.wall);
    state.counters["cpu_us_per_call"] = median(series.cpu);
    state.counters["batches"] = double(series.wall.size());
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

// Times batches of call on a worker thread (direct jobs are refused on the application's main
// thread, as scripts never run there) between setUp and tearDown on that thread.
void timeOnWorker(benchmark::State &state, Series &samples, const std::function<void()> &setUp,
                  const std::function<void()> &call, const std::function<void()> &tearDown)
{
    samples.clear();
    for (auto _ : state) {
        double seconds = 0;
        double cpu = 0;
        std::unique_ptr<QThread> worker(QThread::create([&] {
            setUp();
            QElapsedTimer clock;
            const double cpu0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            clock.start();
            for (int i = 0; i < CallsPerBatch; ++i)
                call();
            seconds = double(clock.nsecsElapsed()) / 1e9;
            cpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
            tearDown();
        }));
        worker->start();
        worker->wait();
        state.SetIterationTime(seconds);
        samples.wall.push_back(seconds * 1e6 / CallsPerBatch);
        samples.cpu.push_back(cpu * 1e6 / CallsPerBatch);
    }
    report(state, samples);
}

// Times batches of a script's loop (it answers its own milliseconds, Date.now() around the loop).
void timeScript(benchmark::State &state, Series &samples, const QString &loopBody)
{
    samples.clear();
    useDouble();
    ScriptRunner runner;
    runner.setTimeLimitMs(0);
    if (!run(runner, QStringLiteral("jobRunner.apiInit()"))) {
        state.SkipWithError("apiInit failed");
        return;
    }
    // performance.now() is not offered; Date.now() over a batch of 2000 calls is fine enough.
    const QString batch =
        QStringLiteral("var t0 = Date.now(); for (var i = 0; i < %1; ++i) { %2 } Date.now() - t0")
            .arg(CallsPerBatch)
            .arg(loopBody);
    for (auto _ : state) {
        QString text;
        // The process's CPU time: the script thread works, this thread waits in its event loop.
        const double cpu0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        if (!run(runner, batch, &text)) {
            state.SkipWithError(qPrintable(text));
            return;
        }
        const double cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        const double seconds = text.toDouble() / 1000.0;
        state.SetIterationTime(seconds);
        samples.wall.push_back(seconds * 1e6 / CallsPerBatch);
        samples.cpu.push_back(cpu * 1e6 / CallsPerBatch);
    }
    report(state, samples);
}

void BM_ExecJobFromCpp(benchmark::State &state)
{
    useDouble();
    std::unique_ptr<JobRunner> runner;
    timeOnWorker(
        state, g_samples.cpp,
        [&] {
            runner = std::make_unique<JobRunner>();
            runner->apiInit();
        },
        [&] { benchmark::DoNotOptimize(runner->execJob(QStringLiteral("DME"), QStringLiteral("STATUS"))); },
        [&] {
            runner->apiEnd();
            runner.reset();
        });
}

void BM_ExecJobFromJs(benchmark::State &state)
{
    timeScript(state, g_samples.js,
               QStringLiteral("var r = jobRunner.execJob('DME', 'STATUS');"
                              " if (r.totalResults !== 5) throw new Error('bad job');"));
}

// The EDIABAS work of every direct job: what the service adds is measured against this.
void BM_ExecApiJobAlone(benchmark::State &state)
{
    useDouble();
    timeOnWorker(
        state, g_samples.apiAlone, [] { apiInit(); },
        [] {
            ResultList sets;
            EdiabasUtils utils;
            benchmark::DoNotOptimize(
                utils.execApiJob(QStringLiteral("DME"), QStringLiteral("STATUS"), QString(), sets));
        },
        [] { apiEnd(); });
}

// The service's execJob in a script's session (its own stretch), called from C++.
void BM_ServiceExecJobFromCpp(benchmark::State &state)
{
    useDouble();
    std::unique_ptr<ScriptSession> session;
    timeOnWorker(
        state, g_samples.serviceCpp,
        [&] {
            session = std::make_unique<ScriptSession>(QStringLiteral("Script"));
            ScriptSession::setCurrent(session.get());
            session->takeStretch(nullptr);
            apiInit();
        },
        [] {
            benchmark::DoNotOptimize(
                ScriptingService::instance()->execJob(QStringLiteral("DME"), QStringLiteral("STATUS")));
        },
        [&] {
            session->endStretch();
            ScriptSession::setCurrent(nullptr);
            session.reset();
        });
}

void BM_ServiceExecJobFromJs(benchmark::State &state)
{
    timeScript(state, g_samples.serviceJs,
               QStringLiteral("var r = scripting.execJob('DME', 'STATUS');"
                              " if (r.result.sets[1].results.length !== 5) throw new Error('bad job');"));
}

// searchTable over a table of 10,000 rows and 6 columns, the keyword in a few of them: every line
// is lower-cased and searched.
void BM_SearchTable10k(benchmark::State &state)
{
    QTemporaryDir dir;
    QList<PrgWriter::Row> rows{{"NR", "NAME", "WERT", "EINHEIT", "INFO", "LNAME"}};
    for (int i = 0; i < 10000; ++i) {
        const QByteArray n = QByteArray::number(i);
        rows.append({n, "STAT_" + n + (i % 1000 == 7 ? "_LAMBDA" : "_WERT"), QByteArray::number(i * 3), "rpm",
                     "Messwert Nummer " + n, "Long name of value " + n});
    }
    PrgWriter prg;
    prg.addTable("BIG", rows);
    prg.addJob("IDENT");
    // The ECU folder through EdiabasLib.config beside a stand-in application folder.
    if (!prg.write(dir.filePath(QStringLiteral("ecu/BIG.prg"))) ||
        !TestUtil::writeFile(dir.filePath(QStringLiteral("ediabaslib/EdiabasLib.config")),
                             "<configuration><appSettings><add key=\"EcuPath\" value=\"ecu\" />"
                             "</appSettings></configuration>\n")) {
        state.SkipWithError("cannot write the ECU files");
        return;
    }
    AppSettings::instance().setFileName(dir.filePath(QStringLiteral("korvu.ini")));
    PRGUtils::EcuPathEnvironment env;
    env.applicationDir = [path = dir.path()] { return path; };
    PRGUtils::setEcuPathEnvironment(env);
    PRGUtils::refreshEcuPath();

    ScriptingService *service = ScriptingService::instance();
    g_samples.searchMs.clear();
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const QJsonObject answer =
            service->searchTable(QStringLiteral("BIG"), QStringLiteral("BIG"), QStringLiteral("lambda"), 50);
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        if (answer.value("result").toObject().value("matchCount").toInt() != 10) {
            state.SkipWithError("unexpected answer");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        g_samples.searchMs.push_back(ms);
    }
    state.counters["ms_per_call"] = median(g_samples.searchMs);
}

// ScriptingService::runScript('1+1') from the main thread, as an MCP tool calls it: a fresh
// runner with its thread and engine, the script, the answer and the runner's end.
void BM_RunScriptRoundTrip(benchmark::State &state)
{
    QTemporaryDir dir;
    AppSettings::instance().setFileName(dir.filePath(QStringLiteral("korvu.ini")));
    ScriptingService *service = ScriptingService::instance();
    service->runScript(QStringLiteral("0")); // first use loads what every later call shares
    g_samples.runScriptMs.clear();
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const QJsonObject answer = service->runScript(QStringLiteral("1+1"));
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        if (answer.value("result").toObject().value("returnValue").toString() != QLatin1String("2")) {
            state.SkipWithError("unexpected answer");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        g_samples.runScriptMs.push_back(ms);
    }
    state.counters["ms_per_call"] = median(g_samples.runScriptMs);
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
BENCHMARK(BM_ExecJobFromCpp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(Batches);
BENCHMARK(BM_ExecJobFromJs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(Batches);
BENCHMARK(BM_ExecApiJobAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(Batches);
BENCHMARK(BM_ServiceExecJobFromCpp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(Batches);
BENCHMARK(BM_ServiceExecJobFromJs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(Batches);
BENCHMARK(BM_SearchTable10k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_RunScriptRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

} // namespace

int main(int argc, char **argv)
{
    const int rc = runQtBenchmarks(argc, argv);
    const Samples &m = g_samples;
    if (!m.cpp.wall.empty() && !m.js.wall.empty())
        std::printf(
            "jobRunner.execJob from JavaScript %.2f us, from C++ %.2f us (medians of %zu batches of %d): "
            "the script path adds %.2f us per call (CPU time: %.2f - %.2f = %.2f us)\n",
            median(m.js.wall), median(m.cpp.wall), m.js.wall.size(), CallsPerBatch,
            median(m.js.wall) - median(m.cpp.wall), median(m.js.cpu), median(m.cpp.cpu),
            median(m.js.cpu) - median(m.cpp.cpu));
    if (!m.apiAlone.wall.empty() && !m.serviceJs.wall.empty())
        std::printf("scripting.execJob from JavaScript %.2f us, execApiJob alone %.2f us (medians): "
                    "scripting.execJob adds %.2f us per call (CPU time: %.2f - %.2f = %.2f us); "
                    "ScriptingService::execJob from C++ adds %.2f us\n",
                    median(m.serviceJs.wall), median(m.apiAlone.wall),
                    median(m.serviceJs.wall) - median(m.apiAlone.wall), median(m.serviceJs.cpu),
                    median(m.apiAlone.cpu), median(m.serviceJs.cpu) - median(m.apiAlone.cpu),
                    median(m.serviceCpp.wall) - median(m.apiAlone.wall));
    if (!m.searchMs.empty())
        std::printf("searchTable over 10,000 rows: %.2f ms per call (median of %zu)\n", median(m.searchMs),
                    m.searchMs.size());
    if (!m.runScriptMs.empty()) {
        QFile loadavg(QStringLiteral("/proc/loadavg"));
        const QByteArray load =
            loadavg.open(QIODevice::ReadOnly) ? loadavg.readAll().split(' ').value(0) : "?";
        std::printf("runScript('1+1') round trip on a fresh runner: %.2f ms median, %.2f ms worst of %zu "
                    "(load average %s)\n",
                    median(m.runScriptMs), *std::max_element(m.runScriptMs.begin(), m.runScriptMs.end()),
                    m.runScriptMs.size(), load.constData());
    }
    return rc;
}
