// Seeded fuzz of the virtual machine: random blocks (any opcode, sub-code and operand, calls of
// user, system and library functions, menus that select menus) run under a step budget. Every
// run ends, by itself or with an error, and leaves no call frame or marker behind. Built once
// more under AddressSanitizer and UBSan (fewer cases).
#include "inpaengine/iporeader.h"
#include "inpaengine/uiprovider.h"
#include "inpaengine/vm.h"
#include "ipofixturewriter.h"

#include <QMap>
#include <QRandomGenerator>
#include <QTest>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

using namespace IpoFixture;

namespace {

// Function ids run from 0 to 5 and menu ids from 0 to 2. A user call may name id 6, which does not
// exist.
constexpr int kFunctions = 6;
constexpr int kMenus = 3;

// Chooses uniformly among the listed values, so a value listed twice is twice as likely.
quint8 pick(QRandomGenerator &rng, std::initializer_list<quint8> values)
{
    return *(values.begin() + rng.bounded(int(values.size())));
}

Instr randomInstruction(QRandomGenerator &rng, int blockSize)
{
    // Most opcodes fall in 1 to 17, and one time in 40 any byte is used instead.
    quint8 op = quint8(1 + rng.bounded(17));
    if (rng.bounded(40) == 0)
        op = quint8(rng.bounded(256)); // mostly unknown opcodes
    quint8 sub = 0;
    quint16 operand = quint16(rng.bounded(9));
    switch (op) {
    case 1:
    case 2:
    case 3:
        // Sub-codes mostly come from a short list, and one time in eight any byte is used instead.
        sub = rng.bounded(8) == 0 ? quint8(rng.bounded(256)) : pick(rng, {0, 1, 2, 2, 64, 65, 66});
        break;
    case 6:
    case 7:
        sub = rng.bounded(8) == 0 ? quint8(rng.bounded(256)) : pick(rng, {0, 0, 2, 2, 1, 64});
        break;
    case 5:
        operand = quint16(rng.bounded(4));
        break;
    case 8:
    case 17:
        // Sub-codes 0x50 to 0x58 are combined with any 16-bit operand.
        sub = quint8(0x50 + rng.bounded(9));
        operand = quint16(rng.generate());
        break;
    case 9:
        sub = quint8(94 + rng.bounded(21));
        break;
    case 10:
    case 11:
        // Jump targets go up to blockSize + 2, so some land past the end of the block.
        operand = quint16(rng.bounded(quint32(blockSize + 3)));
        break;
    case 12:
        // Half the calls are user calls to ids 0 to 6. The rest use sub-code 0x81 with an id from
        // the list, or, one time in ten, any sub-code.
        if (rng.bounded(2) == 0) {
            sub = 0x80;
            operand = quint16(rng.bounded(kFunctions + 1));
        } else {
            sub = rng.bounded(10) == 0 ? quint8(rng.bounded(256)) : 0x81;
            // Mostly the functions this engine carries out; now and then any id.
            operand = rng.bounded(4) == 0 ? quint16(rng.bounded(256))
                                          : pick(rng, {0,  1,  2,  3,  4,  12, 26, 72, 73, 74, 75,
                                                       76, 77, 78, 79, 80, 81, 82, 83, 84, 92, 161});
        }
        break;
    case 13:
        operand = quint16(rng.bounded(12));
        break;
    default:
        operand = quint16(rng.generate());
        break;
    }
    return Instr(op, sub, operand);
}

QList<Instr> randomBlock(QRandomGenerator &rng)
{
    // Each block has 1 to 40 instructions, and about a quarter of them are preceded by a marker.
    const int n = 1 + int(rng.bounded(40));
    QList<Instr> code;
    for (int i = 0; i < n; ++i) {
        // Calls usually come with a marker and arguments, as compiled code has them.
        if (rng.bounded(4) == 0)
            code.append(Instr(Op::PushMarker));
        code.append(randomInstruction(rng, n));
    }
    return code;
}

QByteArray randomProgram(QRandomGenerator &rng)
{
    IpoFixtureWriter w;
    QList<quint8> types;
    // Zero to six globals are created, each with a random type byte from 0 to 10.
    for (int i = int(rng.bounded(7)); i > 0; --i)
        types.append(quint8(rng.bounded(11)));
    w.globals(types);
    // The constant pool holds library call names, a text with a byte above 0x7F, NaN, the smallest
    // 32-bit integer and a negative 16-bit integer. Operands between 0 and 8 can reach all of
    // these constants.
    w.constants({Constant::text("kernel32::GetTickCount:%d"), Constant::text("530.DLL::X"),
                 Constant::text("user32::wvsprintfA:ss%d"), Constant::text("%5.1f"),
                 Constant::text("abc\xE4"), Constant::realValue(2.5), Constant::int16(-7),
                 Constant::int32(-2147483647 - 1), Constant::realValue(qQNaN()),
                 Constant::text("kernel32::GetCurrentDirectoryA:ds%d")});
    for (int id = 0; id < kFunctions; ++id)
        w.function(qint16(id), "f" + QByteArray::number(id), randomBlock(rng));
    for (int id = 0; id < kMenus; ++id) {
        Header h;
        h.id = qint16(id);
        h.name = "menu";
        w.menu(Block{h, randomBlock(rng)});
    }
    Header s;
    s.id = 1;
    s.name = "screen";
    w.screen(Block{s, randomBlock(rng)});
    return w.bytes();
}

} // namespace

class TestInpaVmFuzz : public QObject
{
    Q_OBJECT

private slots:
    // Trace lines are still formatted at DEBUG level, but the NullAppender drops them, and
    // additivity off keeps them away from parent loggers.
    void initTestCase()
    {
        // Trace lines are built (DEBUG on, as by default) and dropped.
        log4cplus::Logger logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("inpaengine"));
        logger.setLogLevel(log4cplus::DEBUG_LOG_LEVEL);
        logger.removeAllAppenders();
        logger.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));
        logger.setAdditivity(false);
    }

    void randomPrograms()
    {
        // The case count comes from KORVU_FUZZ_CASES when that is positive; otherwise it is 3000.
        const int cases = qEnvironmentVariableIntValue("KORVU_FUZZ_CASES") > 0
                              ? qEnvironmentVariableIntValue("KORVU_FUZZ_CASES")
                              : 3000;
        // The fixed seed makes every run of the test produce the same programs.
        QRandomGenerator rng(20261213);
        int errors = 0;
        int exits = 0;
        QMap<QString, int> messages;
        for (int c = 0; c < cases; ++c) {
            const IpoProgram program = Inpa::parseIpo(randomProgram(rng));
            Inpa::UIProvider ui;
            Inpa::VM vm(&program, &ui);
            // Errors are tallied by the text between the first and second colon of the message, so
            // every "VM Error: …" is grouped by its reason.
            QObject::connect(&vm, &Inpa::VM::error, [&](const QString &m) {
                ++errors;
                ++messages[m.section(QLatin1Char(':'), 1, 1)];
            });
            QObject::connect(&vm, &Inpa::VM::scriptExit, [&] { ++exits; });
            // The budget of 3000 steps per run ensures that generated loops end.
            vm.setStepBudget(3000);
            // After every run, there must be no call frame, no marker, no running state and no
            // current block.
            const auto check = [&](const char *what) {
                if (!vm.callFrames.empty() || !vm.context.markers.empty() || vm.running || vm.currentBlock)
                    QFAIL(qPrintable(QStringLiteral("case %1 after %2: frames %3 markers %4")
                                         .arg(c)
                                         .arg(QLatin1String(what))
                                         .arg(vm.callFrames.size())
                                         .arg(vm.context.markers.size())));
            };
            vm.start();
            check("start");
            // Every menu and every function is executed directly on the same context, so values
            // left on the stack carry over from one block to the next.
            for (auto it = program.menus.cbegin(); it != program.menus.cend(); ++it) {
                vm.execute(&it.value().block, vm.context);
                check("menu");
            }
            for (auto it = program.functions.cbegin(); it != program.functions.cend(); ++it) {
                vm.execute(&it.value(), vm.context);
                check("function");
            }
            // The stack shared by all blocks of a case must stay at or below 30000 values.
            QVERIFY(vm.context.stack.size() <= 10 * 3000);
        }
        qInfo("%d cases, %d errors, %d exits", cases, errors, exits);
        for (auto it = messages.cbegin(); it != messages.cend(); ++it)
            qInfo("%6d %s", it.value(), qPrintable(it.key()));
        // At least one error across all cases shows that the generated programs reach the error
        // paths.
        QVERIFY(errors > 0);
    }
};

QTEST_GUILESS_MAIN(TestInpaVmFuzz)
#include "tst_inpavmfuzz.moc"
