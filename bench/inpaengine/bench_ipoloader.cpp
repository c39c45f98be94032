// Loading a generated 5 MB compiled script: functions, screens with lines, menus with items
// and a constant pool, in the current and the v1.x encoding (which translates every
// instruction). Figures: time per load and MB/s of file bytes.
#include "inpaengine/iporeader.h"
#include "ipoassembler.h"
#include "ipofixturewriter.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace IpoFixture;

namespace {

// The generator stops at the first block that takes the size to or past 5,000,000 bytes, so the
// file ends slightly larger.
constexpr qsizetype kTargetBytes = 5 * 1000 * 1000;

// aux and text1 default to 0 and empty; only the menu items here set them.
Header named(const QByteArray &name, qint16 id, qint16 aux = 0, const QByteArray &text1 = {})
{
    Header h;
    h.name = name;
    h.id = id;
    h.aux = aux;
    h.text1 = text1;
    return h;
}

// A block of typical code: calls with text arguments, comparisons, jumps.
QList<Instr> body(ConstantPool &pool, int n, int lines)
{
    IpoAssembler a(&pool);
    // Each pass jumps forward over its user call to its own label l<i>, so labels are unique
    // within one block.
    for (int i = 0; i < lines; ++i) {
        const QByteArray label = "l" + QByteArray::number(i);
        a.marker()
            .pushText("Zeile " + QByteArray::number(n % 97) + " Wert \xE4")
            .pushInt(qint16(i))
            .pushInt(1)
            .callSystem("textout")
            .load(Scope::Global, quint16(i % 8))
            .push(TypeSub::Long, quint16(n))
            .op(Operator::Less)
            .pop(1)
            .jumpIfFalse(label)
            .marker()
            .loadRef(Scope::Global, 3)
            .callUser(quint16(n % 50))
            .label(label);
    }
    return a.ret().code();
}

// n % 10 rotates the block kinds: per ten blocks there is one screen, one menu and eight
// functions. Ids wrap at 30000 and would repeat in larger files.
QByteArray generate(quint8 version)
{
    ConstantPool pool;
    IpoFixtureWriter w(version);
    // Eight globals, matching body's index i % 8.
    w.globals({1, 3, 4, 5, 6, 7, 3, 3});
    int n = 0;
    while (w.size() < kTargetBytes) {
        const qint16 id = qint16(n % 30000);
        switch (n % 10) {
        case 0:
            w.screen(Block{named("SCREEN_" + QByteArray::number(n), id), body(pool, n, 20)},
                     Block{named("cycle", id), body(pool, n, 4)},
                     {Line{Block{named("LINE_A", id), body(pool, n, 8)},
                           {Block{named("sub", id), body(pool, n, 2)}}},
                      Line{Block{named("LINE_B", id), body(pool, n, 8)}, {}}});
            break;
        case 1:
            w.menu(Block{named("MENU_" + QByteArray::number(n), id), body(pool, n, 4)},
                   {Block{named("F1", id, 1, "Start"), body(pool, n, 6)},
                    Block{named("F2", id, 2, "Fehler lesen"), body(pool, n, 6)},
                    Block{named("F10", id, 10, "Ende"), body(pool, n, 1)}});
            break;
        default:
            w.function(id, "FUNCTION_" + QByteArray::number(n), body(pool, n, 60));
        }
        ++n;
    }
    // Written last, once every body has filled the pool.
    w.constants(pool.constants());
    return w.bytes();
}

struct Script
{
    QTemporaryDir dir;
    QByteArray bytes;
    QByteArray path;
    // Saved as raw bytes without an extra header, so the file's size equals bytes.size() and the
    // MB/s figure matches the file.
    explicit Script(quint8 version) : bytes(generate(version))
    {
        const QString file = dir.filePath(QStringLiteral("GENERATED.IPO"));
        path = file.toUtf8();
        IpoFixtureWriter::withoutHeader().raw(bytes).save(file);
    }
};

Script &script(quint8 version)
{
    // Both statics are constructed on the first call, so the first benchmark pays for generating
    // both scripts outside its timed loop.
    static Script current(2);
    static Script v1(1);
    return version == 1 ? v1 : current;
}

void BM_LoadIpoFile(benchmark::State &state)
{
    Script &s = script(quint8(state.range(0)));
    qsizetype instructions = 0;
    for (auto _ : state) {
        const IpoProgram p = Inpa::loadIpoFile(s.path);
        // Reset each iteration, so the counter gives one load's total rather than a running sum.
        instructions = 0;
        for (const Inpa::FunctionBlock &f : p.functions)
            instructions += f.instructions.size();
        benchmark::DoNotOptimize(p);
    }
    state.SetBytesProcessed(state.iterations() * s.bytes.size());
    state.counters["file_MB"] = double(s.bytes.size()) / 1e6;
    state.counters["function_instructions"] = double(instructions);
}
BENCHMARK(BM_LoadIpoFile)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ParseIpo(benchmark::State &state)
{
    Script &s = script(quint8(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(Inpa::parseIpo(s.bytes));
    state.SetBytesProcessed(state.iterations() * s.bytes.size());
}
BENCHMARK(BM_ParseIpo)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
