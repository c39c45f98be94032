// The INPA window's path for frames and jobs. BM_FrameBuild: the UI proxy building one frame of
// 2754 characters (title line, 30 rows of 80, menu line of ten items). BM_RunnerSimulatedJobs:
// a script on an InpaRunnerThread in Simulator mode runs 10,000 jobs with one result read each
// through the collector and the bridge into the finished-job ring; reports jobs/s, the number
// published, and the resident-set growth of the second run of 10,000 (the first fills the
// ring). DEBUG is off. Run pinned, for example:
//   taskset -c 7 bench_inparunner --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include "benchlogging.h"
#include "base/appsettings.h"
#include "benchmemory.h"
#include "inpahost/inparunnerthread.h"
#include "inpahost/inpauiproxy.h"
#include "jobs/jobringbuffer.h"
#include "runnerfixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

using namespace IpoFixture;

namespace {

void BM_FrameBuild(benchmark::State &state)
{
    InpaUIProxy proxy;
    for (int r = 0; r < Inpa::UIProvider::kRows; ++r)
        for (int c = 0; c < Inpa::UIProvider::kColumns; ++c)
            proxy.cells[size_t(r)][size_t(c)].ch = (r + c) % 7 == 0 ? u'\0' : char16_t(u'A' + (r + c) % 26);
    for (int i = 1; i <= 10; ++i)
        proxy.items.append(Inpa::MenuItemEntry{i, QStringLiteral("Item%1").arg(i), i % 3 != 0, false});
    // Title sized so the frame has exactly the reserved length.
    proxy.title = QString(QChar(u'T'));
    proxy.title = QString(InpaUIProxy::kFrameReserve - proxy.buildFrame().size() + 1, QLatin1Char('T'));
    qsizetype size = 0;
    for (auto _ : state) {
        const QString frame = proxy.buildFrame();
        size = frame.size();
        benchmark::DoNotOptimize(frame.constData());
    }
    if (size != InpaUIProxy::kFrameReserve)
        state.SkipWithError("frame size differs from the reserve");
    state.SetLabel(QStringLiteral("%1 characters").arg(size).toStdString());
}
BENCHMARK(BM_FrameBuild)->Unit(benchmark::kMicrosecond);

constexpr int kJobs = 10000;

// kJobs jobs of D_MOTOR STATUS, each with one result read, then exit.
bool writeJobLoop(const QString &path)
{
    RunnerFixture::Script s;
    IpoAssembler a = s.code();
    a.label("top").load(Scope::Global, 2).pushInt(kJobs).op(Operator::Less).pop(1).jumpIfFalse("done");
    s.call(a, "INPAapiJob", {"tD_MOTOR", "tSTATUS", "t", "t"});
    s.call(a, "INPAapiResultInt", {"g1", "tRPM", "i1"});
    a.load(Scope::Global, 2).pushInt(1).op(Operator::Add).store(Scope::Global, 2).pop();
    a.jump("top").label("done");
    s.call(a, "exit").ret();
    s.writer.function(0, "main", a.code());
    return s.save(path);
}

void BM_RunnerSimulatedJobs(benchmark::State &state)
{
    quietLoggers({LOG4CPLUS_TEXT("inpaengine"), LOG4CPLUS_TEXT("ediabas")});
    QTemporaryDir dir;
    AppSettings::instance().setFileName(dir.filePath(QStringLiteral("korvu.ini")));
    const QString script = dir.filePath(QStringLiteral("jobs.IPO"));
    const QString definition = dir.filePath(QStringLiteral("sim.json"));
    QFile def(definition);
    if (!writeJobLoop(script) || !def.open(QIODevice::WriteOnly)) {
        state.SkipWithError("cannot write the fixtures");
        return;
    }
    def.write(R"({"meta": {"sgbd": "D_MOTOR"},
                  "jobs": {"STATUS": {"results": {"RPM": {"type": "int", "value": 800}}}}})");
    def.close();

    InpaRunnerThread runner;
    runner.setMode(1, definition);
    QEventLoop loop;
    QObject::connect(&runner, &InpaRunnerThread::scriptExited, &loop, &QEventLoop::quit);
    const auto runOnce = [&] {
        runner.startScript(script);
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        loop.exec();
    };
    runOnce(); // warm-up: fills the ring
    double growth = 0;
    quint64 published = 0;
    double seconds = 0;
    for (auto _ : state) {
        const double before = rssMb();
        const quint64 head = JobRingBuffer::instance().head();
        QElapsedTimer timer;
        timer.start();
        runOnce();
        seconds = double(timer.nsecsElapsed()) / 1e9;
        published = JobRingBuffer::instance().head() - head;
        growth = rssMb() - before;
        state.SetIterationTime(seconds);
    }
    if (published != quint64(kJobs))
        state.SkipWithError("not every job reached the ring");
    state.counters["published"] = double(published);
    state.counters["jobs_per_s"] = seconds > 0 ? double(published) / seconds : 0;
    state.counters["rss_growth_mb"] = growth;
    state.SetLabel("10,000 simulated jobs, 1 result each");
}
BENCHMARK(BM_RunnerSimulatedJobs)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
