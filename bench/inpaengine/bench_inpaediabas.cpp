// What a script's EDIABAS call costs beyond the EDIABAS call itself. A script block starts a
// job with INPAapiJob and reads 100 results with INPAapiResultInt, through overrides that call
// the API layer (against the test double library) and feed the job-result collector, the way
// the host's functions do; DEBUG is off. The same API calls made directly are the baseline:
//   per-call overhead = (BM_ScriptCalls - BM_DirectCalls) / 101 calls.
// Also with the call log on. Run pinned, for example:
//   taskset -c 7 bench_inpaediabas --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include "../benchlogging.h"
#include "apidouble.h"
#include "ediabas/ediabasapi.h"
#include "inpaengine/inpacallrecorder.h"
#include "inpaengine/internalcall.h"
#include "inpaengine/iporeader.h"
#include "inpaengine/jobresultcollector.h"
#include "inpaengine/uiprovider.h"
#include "inpaengine/vm.h"
#include "ipoassembler.h"
#include "ipofixturewriter.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace IpoFixture;

namespace {

constexpr int kResultsPerJob = 100;
constexpr int kCallsPerBlock = kResultsPerJob + 1;

bool openDouble()
{
    ApiDoubleJob job;
    job.job = "STATUS_LESEN";
    job.result("STAT_INT", 2, "-1234");
    ApiDoubleScript script;
    script.jobs = {job};
    EdiabasApi::setLibraryPath(ApiDouble::path());
    ApiDouble::setScript(script);
    return apiInit();
}

class CountingObserver : public Inpa::IJobObserver
{
public:
    void onJob(const Inpa::EcuJobRecord &job) override { results += job.results.size(); }
    qint64 results = 0;
};

// One job, then a counted loop of kResultsPerJob result reads into g1.
IpoProgram scriptBlock()
{
    ConstantPool pool;
    IpoAssembler a(&pool);
    a.marker().pushText("DME").pushText("STATUS_LESEN").pushText("").pushText("").callSystem("INPAapiJob");
    a.pushInt(0).store(Scope::Global, 0).pop().label("loop");
    a.marker().loadRef(Scope::Global, 1).pushText("STAT_INT").pushInt(1).callSystem("INPAapiResultInt");
    a.load(Scope::Global, 0).pushInt(1).op(Operator::Add).store(Scope::Global, 0);
    a.pushInt(kResultsPerJob).op(Operator::Less).pop().jumpIfFalse("end").jump("loop").label("end").ret();
    IpoFixtureWriter w;
    w.globals({Type::Int, Type::Int}).function(0, "main", a.code()).constants(pool.constants());
    return Inpa::parseIpo(w.bytes());
}

// The job and result functions as the host writes them.
void installHostFunctions(Inpa::VM &target)
{
    target.registerSystemFunction(98, [](Inpa::ExecutionContext &ctx, Inpa::VM &vm) {
        Inpa::InternalCall c(vm, ctx, 98);
        const QByteArray arg2 = c.text();
        const QByteArray arg1 = c.text();
        const QByteArray job = c.text();
        const QByteArray ecu = c.text();
        if (vm.jobCollector)
            vm.jobCollector->setStatusAndFlush(apiErrorCode());
        apiJob(ecu.constData(), job.constData(), arg1.constData(), arg2.constData());
        if (vm.jobCollector)
            vm.jobCollector->feedJobStart(ecu, job, arg1, arg2, 0);
    });
    target.registerSystemFunction(100, [](Inpa::ExecutionContext &ctx, Inpa::VM &vm) {
        Inpa::InternalCall c(vm, ctx, 100);
        const qint32 set = c.integer();
        const QByteArray name = c.text();
        const auto value = c.reference();
        qint16 v = 0;
        apiResultInt(&v, name.constData(), quint16(set));
        c.write(value, Inpa::Value::fromInt(v));
        if (vm.jobCollector)
            vm.jobCollector->feedResult(Inpa::makeResultRecord(name, 3, QByteArray::number(v)));
    });
}

void BM_DirectCalls(benchmark::State &state)
{
    quietLoggers({LOG4CPLUS_TEXT("inpaengine"), LOG4CPLUS_TEXT("ediabas")});
    if (!openDouble()) {
        state.SkipWithError("the test double did not open");
        return;
    }
    qint16 v = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(apiErrorCode());
        apiJob("DME", "STATUS_LESEN", "", "");
        for (int i = 0; i < kResultsPerJob; ++i)
            apiResultInt(&v, "STAT_INT", 1);
        benchmark::DoNotOptimize(v);
    }
    if (v != -1234)
        state.SkipWithError("the result did not read");
    state.SetItemsProcessed(state.iterations() * kCallsPerBlock);
    state.SetLabel("api calls only");
    apiEnd();
}
BENCHMARK(BM_DirectCalls)->Unit(benchmark::kMicrosecond);

void BM_ScriptCalls(benchmark::State &state)
{
    quietLoggers({LOG4CPLUS_TEXT("inpaengine"), LOG4CPLUS_TEXT("ediabas")});
    if (!openDouble()) {
        state.SkipWithError("the test double did not open");
        return;
    }
    const IpoProgram program = scriptBlock();
    Inpa::UIProvider ui;
    Inpa::VM vm(&program, &ui);
    installHostFunctions(vm);
    Inpa::JobResultCollector collector;
    CountingObserver observer;
    collector.observer = &observer;
    vm.jobCollector = &collector;
    QTemporaryDir dir;
    std::unique_ptr<InpaCallRecorder> recorder;
    if (state.range(0)) {
        recorder = std::make_unique<InpaCallRecorder>(dir.filePath(QStringLiteral("calls.log")), 3600);
        vm.callRecorder = recorder.get();
    }
    const Inpa::FunctionBlock *block = &program.functions.constFind(0).value();
    for (auto _ : state)
        vm.execute(block, vm.context);
    collector.flush();
    if (vm.context.globals[1].toInt() != -1234 || observer.results != state.iterations() * kResultsPerJob)
        state.SkipWithError("the script did not read every result");
    state.SetItemsProcessed(state.iterations() * kCallsPerBlock);
    state.SetLabel(state.range(0) ? "script, collector on, call log on" : "script, collector on");
    vm.callRecorder = nullptr;
    apiEnd();
}
BENCHMARK(BM_ScriptCalls)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
