// The virtual machine's speed on one core: an arithmetic and jump loop (instructions per
// second) and a loop of system-function calls (calls per second), each with the "inpaengine"
// logger at WARN and at DEBUG (its default; the lines go to a null appender). The load average
// is in the context header; run pinned to one core, for example:
//   taskset -c 7 bench_inpavm --benchmark_repetitions=5
#include "inpaengine/iporeader.h"
#include "inpaengine/uiprovider.h"
#include "inpaengine/vm.h"
#include "ipoassembler.h"
#include "ipofixturewriter.h"

#include <benchmark/benchmark.h>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

using namespace IpoFixture;

namespace {

constexpr qint32 kLoops = 1000000;

void setDebug(bool on)
{
    log4cplus::Logger logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("inpaengine"));
    logger.removeAllAppenders();
    logger.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));
    logger.setAdditivity(false);
    logger.setLogLevel(on ? log4cplus::DEBUG_LOG_LEVEL : log4cplus::WARN_LOG_LEVEL);
}

// g0 counts to kLoops; each pass adds the counter to g1: 16 instructions per pass, 16n + 3 in all.
IpoProgram arithmeticLoop()
{
    ConstantPool pool;
    const int limit = pool.add(Constant::int32(kLoops, Type::Long));
    IpoAssembler a(&pool);
    a.push(TypeSub::Long, 0)
        .store(Scope::Global, 0)
        .pop(1)
        .label("loop")
        .load(Scope::Global, 0)
        .pushInt(1)
        .op(Operator::Add)
        .store(Scope::Global, 0)
        .pop(1)
        .load(Scope::Global, 1)
        .load(Scope::Global, 0)
        .op(Operator::Add)
        .store(Scope::Global, 1)
        .pop(1)
        .load(Scope::Global, 0)
        .load(Scope::Const, quint16(limit))
        .op(Operator::Less)
        .pop(1)
        .jumpIfFalse("end")
        .jump("loop")
        .label("end")
        .ret();
    IpoFixtureWriter w;
    w.globals({Type::Long, Type::Long}).function(0, "main", a.code()).constants(pool.constants());
    return Inpa::parseIpo(w.bytes());
}

// kLoops / 10 calls of setcolor with two arguments, in a counted loop.
IpoProgram systemCallLoop()
{
    ConstantPool pool;
    const int limit = pool.add(Constant::int32(kLoops / 10, Type::Long));
    IpoAssembler a(&pool);
    a.push(TypeSub::Long, 0)
        .store(Scope::Global, 0)
        .pop(1)
        .label("loop")
        .marker()
        .pushInt(7)
        .pushInt(0)
        .callSystem("setcolor")
        .load(Scope::Global, 0)
        .pushInt(1)
        .op(Operator::Add)
        .store(Scope::Global, 0)
        .pop(1)
        .load(Scope::Global, 0)
        .load(Scope::Const, quint16(limit))
        .op(Operator::Less)
        .pop(1)
        .jumpIfFalse("end")
        .jump("loop")
        .label("end")
        .ret();
    IpoFixtureWriter w;
    w.globals({Type::Long}).function(0, "main", a.code()).constants(pool.constants());
    return Inpa::parseIpo(w.bytes());
}

void BM_ArithmeticLoop(benchmark::State &state)
{
    setDebug(state.range(0) != 0);
    const IpoProgram program = arithmeticLoop();
    Inpa::UIProvider ui;
    Inpa::VM vm(&program, &ui);
    for (auto _ : state) {
        vm.execute(&program.functions.constFind(0).value(), vm.context);
        benchmark::DoNotOptimize(vm.context.globals[1]);
    }
    if (vm.context.globals[0].toInt() != kLoops)
        state.SkipWithError("loop did not run to its end");
    state.SetItemsProcessed(state.iterations() * (16 * qint64(kLoops) + 3));
    state.SetLabel(state.range(0) ? "instructions, DEBUG on" : "instructions, DEBUG off");
}
BENCHMARK(BM_ArithmeticLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SystemCalls(benchmark::State &state)
{
    setDebug(state.range(0) != 0);
    const IpoProgram program = systemCallLoop();
    Inpa::UIProvider ui;
    Inpa::VM vm(&program, &ui);
    for (auto _ : state)
        vm.execute(&program.functions.constFind(0).value(), vm.context);
    if (vm.context.globals[0].toInt() != kLoops / 10 || ui.foreColor != 7)
        state.SkipWithError("loop did not run to its end");
    state.SetItemsProcessed(state.iterations() * (kLoops / 10));
    state.SetLabel(state.range(0) ? "system calls, DEBUG on" : "system calls, DEBUG off");
}
BENCHMARK(BM_SystemCalls)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
