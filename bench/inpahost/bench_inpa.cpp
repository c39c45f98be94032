// INPA jobs into the finished-job ring. BM_OnJob: the bridge converting and publishing one job
// of 20 results. BM_RealJobs: a script's job with five result reads through the Real host
// functions (against the test double library), the collector and the bridge; after a warm-up
// that fills the ring, the counter rss_growth_mb is the resident-set growth over 10,000 jobs.
// DEBUG is off. Run pinned, for example:
//   taskset -c 7 bench_inpa --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include "benchlogging.h"
#include "apidouble.h"
#include "benchmemory.h"
#include "ediabas/ediabasapi.h"
#include "inpahost/inparealsession.h"
#include "inpahost/inparingbridge.h"
#include "inpahost/realhostfunctions.h"
#include "inpaengine/iporeader.h"
#include "inpaengine/jobresultcollector.h"
#include "inpaengine/uiprovider.h"
#include "inpaengine/vm.h"
#include "ipoassembler.h"
#include "ipofixturewriter.h"

#include <benchmark/benchmark.h>

using namespace IpoFixture;

namespace {

Inpa::EcuJobRecord twentyResults()
{
    Inpa::EcuJobRecord job;
    job.ecu = "MSD80";
    job.job = "STATUS_MESSWERTBLOCK_LESEN";
    // A fixed start time means every iteration publishes an identical record.
    job.startTimeMs = 1700000000000;
    for (int i = 0; i < 20; ++i) {
        const QByteArray name = "STAT_WERT_" + QByteArray::number(i);
        switch (i % 4) {
        case 0:
            job.results.append(Inpa::makeResultRecord(name, 5, QByteArray::number(87.25 + i)));
            break;
        case 1:
            job.results.append(Inpa::makeResultRecord(name, 3, QByteArray::number(1000 * i)));
            break;
        case 2:
            job.results.append(Inpa::makeResultRecord(name, 1, "1"));
            break;
        default:
            job.results.append(Inpa::makeResultRecord(name, 6, "Motor warm", "%s"));
            break;
        }
    }
    return job;
}

void BM_OnJob(benchmark::State &state)
{
    quietLoggers({LOG4CPLUS_TEXT("inpaengine"), LOG4CPLUS_TEXT("ediabas")});
    // Fed directly through onJob, with no VM or collector in the path.
    InpaRingBridge bridge{InpaBridgeConfig()};
    bridge.modeLabel = QStringLiteral("Real");
    const Inpa::EcuJobRecord job = twentyResults();
    for (auto _ : state)
        bridge.onJob(job);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("20 results, ring push");
}
BENCHMARK(BM_OnJob)->Unit(benchmark::kMicrosecond);

// One job and five result reads.
IpoProgram jobBlock()
{
    ConstantPool pool;
    IpoAssembler a(&pool);
    // Pushed in the order ecu, job and two empty arguments.
    a.marker().pushText("DME").pushText("STATUS_LESEN").pushText("").pushText("").callSystem("INPAapiJob");
    a.marker().loadRef(Scope::Global, 0).pushText("STAT_INT").pushInt(1).callSystem("INPAapiResultInt");
    a.marker().loadRef(Scope::Global, 1).pushText("STAT_TEMP").pushInt(1).callSystem("INPAapiResultAnalog");
    a.marker().loadRef(Scope::Global, 2).pushText("STAT_BIT").pushInt(1).callSystem("INPAapiResultDigital");
    a.marker()
        .loadRef(Scope::Global, 3)
        .pushText("STAT_TEXT")
        .pushInt(1)
        .pushText("")
        .callSystem("INPAapiResultText");
    // The same text result is read twice, once with an empty format and once with "%s", both into
    // g3.
    a.marker()
        .loadRef(Scope::Global, 3)
        .pushText("STAT_TEXT")
        .pushInt(1)
        .pushText("%s")
        .callSystem("INPAapiResultText");
    a.ret();
    IpoFixtureWriter w;
    // The global types match the references taken above: g0 Int, g1 Real, g2 Bool, g3 String.
    w.globals({Type::Int, Type::Real, Type::Bool, Type::String})
        .function(0, "main", a.code())
        .constants(pool.constants());
    return Inpa::parseIpo(w.bytes());
}

void BM_RealJobs(benchmark::State &state)
{
    quietLoggers({LOG4CPLUS_TEXT("inpaengine"), LOG4CPLUS_TEXT("ediabas")});
    ApiDoubleJob job;
    job.job = "STATUS_LESEN";
    // Result types 2, 8, 1 and 6 with text values; g0's -1234 is checked after the run.
    job.result("STAT_INT", 2, "-1234").result("STAT_TEMP", 8, "87.25").result("STAT_BIT", 1, "1");
    job.result("STAT_TEXT", 6, "Motor warm");
    ApiDoubleScript script;
    script.jobs = {job};
    EdiabasApi::setLibraryPath(ApiDouble::path());
    ApiDouble::setScript(script);
    // Opened once for the whole benchmark and closed at its end; on failure the run is skipped
    // before any VM is built.
    if (!InpaRealSession::ensureRealSession()) {
        state.SkipWithError("the test double did not open");
        return;
    }
    const IpoProgram program = jobBlock();
    Inpa::UIProvider ui;
    Inpa::VM vm(&program, &ui);
    InpaReal::registerRealHostFunctions(vm);
    Inpa::JobResultCollector collector;
    InpaRingBridge bridge{InpaBridgeConfig()};
    bridge.modeLabel = QStringLiteral("Real");
    // Data flows from the VM's host functions to the collector, then to the bridge as its
    // observer, and then into the ring.
    collector.observer = &bridge;
    vm.jobCollector = &collector;
    const Inpa::FunctionBlock *block = &program.functions.constFind(0).value();
    const auto jobs = [&](int n) {
        for (int i = 0; i < n; ++i) {
            vm.execute(block, vm.context);
            ApiDouble::setScript(script); // the double's trace would grow otherwise
        }
    };
    // Warm-up outside the timed loop, so filling the ring isn't counted as growth.
    jobs(10000); // fills the ring
    double growth = 0;
    for (auto _ : state) {
        const double before = rssMb();
        jobs(10000);
        // Only the last iteration's value survives; Iterations(1) makes that the single batch.
        growth = rssMb() - before;
    }
    // Hands the last pending job to the bridge before the checks.
    collector.flush();
    // collector is declared after vm and is destroyed first, so vm stops pointing at it here.
    vm.jobCollector = nullptr;
    if (vm.context.globals[0].toInt() != -1234)
        state.SkipWithError("the script did not read its results");
    state.counters["rss_growth_mb"] = growth;
    // Each iteration runs 10,000 jobs.
    state.SetItemsProcessed(state.iterations() * 10000);
    state.SetLabel("10,000 jobs of 5 results");
    InpaRealSession::closeRealSessionIfOpen();
}
BENCHMARK(BM_RealJobs)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
