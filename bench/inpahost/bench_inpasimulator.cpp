// A script against the EDIABAS simulator: 10,000 jobs, each followed by 5 result reads (text,
// text with a format, int, analog, digital), every job published through the job-result
// collector to an observer that only counts; DEBUG is off. Prints jobs per second and the
// resident size before and after the 10,000 jobs (the growth must stay within 1 MB). Run
// pinned, for example:
//   taskset -c 7 bench_inpasimulator --benchmark_repetitions=5
#include "../benchlogging.h"
#include "../benchmemory.h"
#include "inpahost/ediabassimulator.h"
#include "inpahost/simulatoroverrides.h"
#include "inpaengine/iporeader.h"
#include "inpaengine/jobresultcollector.h"
#include "inpaengine/uiprovider.h"
#include "inpaengine/vm.h"
#include "ipoassembler.h"
#include "ipofixturewriter.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace IpoFixture;

namespace {

// Jobs per run of the script; the final check multiplies it by the iteration count.
constexpr int kJobs = 10000;
// The script issues five result reads after each job, and the check expects every job record to
// carry this many results.
constexpr int kReadsPerJob = 5;

// STAT_DREHZAHL_WERT is read twice, as formatted text and as analog; STAT_GANG's value 3 is what
// the check after the run expects to find in g2.
const QByteArray kDefinition = R"({
  "meta": {"sgbd": "D_MOTOR"},
  "jobs": {"STATUS_LESEN": {"sets": 2, "results": {
      "STAT_TEXT": {"type": "text", "value": "Motor an"},
      "STAT_DREHZAHL_WERT": {"type": "real", "value": 812.5},
      "STAT_GANG": {"type": "int", "value": 3},
      "STAT_KLEMME_15": {"type": "bool", "value": true}}}},
  "systemResults": {"JOB_STATUS": {"type": "text", "value": "OKAY"}}
})";

class CountingObserver : public Inpa::IJobObserver
{
public:
    // Only counts, so publishing costs almost nothing next to the path being timed; each job adds
    // the number of results recorded with it.
    void onJob(const Inpa::EcuJobRecord &job) override
    {
        ++jobs;
        results += job.results.size();
    }
    qint64 jobs = 0;
    qint64 results = 0;
};

// kJobs times: a job and its five reads; g0 counts, g1 to g4 take the values.
IpoProgram script()
{
    // Both assemblers share this pool, so the constants of both functions go out in the one table
    // written with main.
    ConstantPool pool;
    IpoAssembler a(&pool);
    // g0 is reset on every call of this function, so each call runs exactly 100 jobs.
    a.pushInt(0).store(Scope::Global, 0).pop().label("loop");
    a.marker().pushText("DME").pushText("STATUS_LESEN").pushText("").pushText("").callSystem("INPAapiJob");
    // g1 is passed by reference so the call can write the text result into it; the result set is
    // 1.
    a.marker()
        .loadRef(Scope::Global, 1)
        .pushText("STAT_TEXT")
        .pushInt(1)
        .pushText("")
        .callSystem("INPAapiResultText");
    a.marker()
        .loadRef(Scope::Global, 1)
        .pushText("STAT_DREHZAHL_WERT")
        .pushInt(1)
        .pushText("%.1f")
        .callSystem("INPAapiResultText");
    // The int lands in g2, the global checked against 3 after the run.
    a.marker().loadRef(Scope::Global, 2).pushText("STAT_GANG").pushInt(1).callSystem("INPAapiResultInt");
    a.marker()
        .loadRef(Scope::Global, 3)
        .pushText("STAT_DREHZAHL_WERT")
        .pushInt(1)
        .callSystem("INPAapiResultAnalog");
    a.marker()
        .loadRef(Scope::Global, 4)
        .pushText("STAT_KLEMME_15")
        .pushInt(1)
        .callSystem("INPAapiResultDigital");
    // 10,000 runs as 100 calls of 100 jobs.
    a.load(Scope::Global, 0).pushInt(1).op(Operator::Add).store(Scope::Global, 0);
    // The incremented counter, left on the stack by the store, is compared with kJobs / 100 = 100;
    // the loop repeats while it is smaller.
    a.pushInt(kJobs / 100).op(Operator::Less).pop().jumpIfFalse("end").jump("loop").label("end").ret();
    IpoFixtureWriter w;
    w.function(0, "jobs", a.code());
    IpoAssembler outer(&pool);
    // g5 counts calls of the job loop (function 0): 100 calls of 100 jobs make kJobs.
    outer.pushInt(0).store(Scope::Global, 5).pop().label("outer");
    outer.marker().callUser(0);
    outer.load(Scope::Global, 5).pushInt(1).op(Operator::Add).store(Scope::Global, 5);
    outer.pushInt(100).op(Operator::Less).pop().jumpIfFalse("done").jump("outer").label("done").ret();
    // g0 and g5 are the counters; g1 to g4 take the text, int, analog and digital reads in that
    // order.
    w.globals({Type::Int, Type::String, Type::Int, Type::Real, Type::Bool, Type::Int});
    w.function(1, "main", outer.code()).constants(pool.constants());
    return Inpa::parseIpo(w.bytes());
}

void BM_SimulatedJobs(benchmark::State &state)
{
    quietLoggers({LOG4CPLUS_TEXT("inpaengine")});
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sim.json"));
    QFile file(path);
    // A short write counts as a failure too, so a truncated definition never loads.
    if (!file.open(QIODevice::WriteOnly) || file.write(kDefinition) != kDefinition.size()) {
        state.SkipWithError("cannot write the definition");
        return;
    }
    file.close();
    Inpa::EdiabasSimulator sim;
    if (!sim.loadDefinition(path)) {
        state.SkipWithError("the definition did not load");
        return;
    }
    const IpoProgram program = script();
    Inpa::UIProvider ui;
    Inpa::VM vm(&program, &ui);
    Inpa::installSimulatorOverrides(&vm, &sim);
    Inpa::JobResultCollector collector;
    CountingObserver observer;
    collector.observer = &observer;
    vm.jobCollector = &collector;
    const Inpa::FunctionBlock *block = &program.functions.constFind(1).value();

    vm.execute(block, vm.context); // warm-up: first allocations are not growth
    collector.flush();
    // Resets both counts so the warm-up jobs stay out of the check below.
    observer = CountingObserver();
    const double rssBefore = rssMb();
    double seconds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        vm.execute(block, vm.context);
        // Flushing inside the timed part counts the delivery of the last records in each
        // iteration.
        collector.flush();
        seconds += double(timer.nsecsElapsed()) / 1e9;
    }
    const double rssAfter = rssMb();
    // With 3 iterations the observer must have seen 30,000 jobs and 150,000 results.
    if (observer.jobs != state.iterations() * kJobs ||
        observer.results != state.iterations() * kJobs * kReadsPerJob || vm.context.globals[2].toInt() != 3)
        state.SkipWithError("not every job and result reached the observer");
    // Jobs over timed seconds, both summed across all iterations.
    const double jobsPerSecond = double(observer.jobs) / seconds;
    std::printf("%d jobs x %lld, %d reads each: %.0f jobs/s; RSS %.2f MB -> %.2f MB (%+.3f MB)\n", kJobs,
                static_cast<long long>(state.iterations()), kReadsPerJob, jobsPerSecond, rssBefore, rssAfter,
                rssAfter - rssBefore);
    state.counters["jobs_per_s"] = jobsPerSecond;
    state.counters["rss_growth_mb"] = rssAfter - rssBefore;
    state.SetItemsProcessed(observer.jobs);
}
// No iteration count is set, so the library decides how many 10,000-job runs to make.
BENCHMARK(BM_SimulatedJobs)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
