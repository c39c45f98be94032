// The virtual machine's instruction set: loads, stores, pops and the condition flag, operators
// with their type rules (32-bit wrap-around, texts, reals), calls, returns, the entry function,
// simulated library calls, and hostile programs that must end with a clear error and leave the
// VM fit for the next run.
#include "logcapture.h"
#include "vmfixture.h"

#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace IpoFixture;
using Inpa::ValueType;

namespace {

// Appends one operand or operator of a row's expression: i:7 (int), I:-5 (int from a 32-bit
// long constant), b:200 (byte), r:1.5 (real), t:12 (text), op:99, imm:0x51:0xFFFF.
void assemble(IpoAssembler &a, ConstantPool &pool, const QString &token)
{
    const QString kind = token.section(QLatin1Char(':'), 0, 0);
    const QString arg = token.section(QLatin1Char(':'), 1);
    if (kind == QLatin1String("i"))
        a.pushInt(qint16(arg.toInt()));
    else if (kind == QLatin1String("I"))
        a.load(Scope::Const, quint16(pool.add(Constant::int32(arg.toInt(), Type::Long))));
    else if (kind == QLatin1String("b"))
        a.push(TypeSub::Byte, quint16(arg.toInt()));
    else if (kind == QLatin1String("r"))
        a.pushReal(arg.toDouble());
    else if (kind == QLatin1String("t"))
        a.pushText(arg.toLatin1());
    else if (kind == QLatin1String("op"))
        a.append(Op::Operator, quint8(arg.toInt()));
    else if (kind == QLatin1String("imm"))
        a.append(Op::PushImmediate, quint8(arg.section(QLatin1Char(':'), 0, 0).toUInt(nullptr, 0)),
                 quint16(arg.section(QLatin1Char(':'), 1).toUInt(nullptr, 0)));
    else
        qFatal("bad token %s", qPrintable(token));
}

QString typed(const Inpa::Value &v)
{
    return QStringLiteral("%1:%2").arg(int(v.type())).arg(QString::fromUtf8(v.toString()));
}

} // namespace

class TestInpaVm : public QObject
{
    Q_OBJECT

private slots:
    // Each row is a space-separated program in assemble's token syntax, plus the expected result
    // in typed's "type:text" form or the exact error message. The rows require the following:
    // integer division truncates toward zero (-7/2 gives -3). A real operand makes the quotient a
    // real. 32-bit long arithmetic wraps around instead of failing.
    void expression_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("expected"); // type:text of the result, or the error

        // Both operands are ints, so the quotient stays an int and the fraction is dropped: 7/2
        // gives 3.
        QTest::newRow("7/2") << "i:7 i:2 op:99"
                             << "3:3";
        QTest::newRow("-7/2") << "i:-7 i:2 op:99"
                              << "3:-3";
        QTest::newRow("7/2.0") << "i:7 r:2.0 op:99"
                               << "5:3.500000";
        // Integer and real division by zero both end the run with the same message. The real case
        // does not produce an infinity.
        QTest::newRow("7/0") << "i:7 i:0 op:99"
                             << "VM Error: Division by zero";
        QTest::newRow("7.0/0.0") << "r:7.0 r:0.0 op:99"
                                 << "VM Error: Division by zero";
        // With a text on the left, op 96 appends the number's digits: "12" and 3 give "123". The
        // next row shows that the order of the operands decides the order of the pieces.
        QTest::newRow("text+int") << "t:12 i:3 op:96"
                                  << "6:123";
        QTest::newRow("int+text") << "i:3 t:12 op:96"
                                  << "6:312";
        // Op 100 compares the two texts by their numeric value. Since 10 is not less than 9, the
        // result is FALSE, even though "10" sorts before "9" as bytes.
        QTest::newRow("texts compare as numbers") << "t:10 t:9 op:100"
                                                  << "1:FALSE";
        // Subtraction gives an int (9), not a text. The next row then adds 1 numerically to get
        // 10, rather than appending "1".
        QTest::newRow("text-int is an int") << "t:12 i:3 op:97"
                                            << "3:9";
        QTest::newRow("text-int+1 adds") << "t:12 i:3 op:97 i:1 op:96"
                                         << "3:10";
        QTest::newRow("text&int is an int") << "t:12 i:4 op:111"
                                            << "3:4";
        // Real equality has a tolerance. A difference of 0.00009 still counts as equal, while
        // 0.00011 does not, so the threshold lies between the two.
        QTest::newRow("1.00009 equal") << "r:1.0 r:1.00009 op:104"
                                       << "1:TRUE";
        QTest::newRow("1.00011 not equal") << "r:1.0 r:1.00011 op:104"
                                           << "1:FALSE";
        QTest::newRow("1.00011 differs") << "r:1.0 r:1.00011 op:105"
                                         << "1:TRUE";
        // Equality of two texts compares bytes, unlike the numeric ordering above, so "1.0" and
        // "1" are unequal.
        QTest::newRow("texts equal bytewise") << "t:1.0 t:1 op:104"
                                              << "1:FALSE";
        // 200 + 100 = 300 keeps the byte's type number even though 300 does not fit in a byte.
        QTest::newRow("byte keeps its type") << "b:200 i:100 op:96"
                                             << "2:300";
        // Sub-code 0x53 pushes a long (the "0xFFFF as long" row reads type 4), and multiplying it
        // by an int keeps the long type.
        QTest::newRow("long*int keeps long") << "imm:0x53:7 i:6 op:98"
                                             << "4:42";
        // Long arithmetic wraps at 32 bits: 2147483647 + 1 becomes -2147483648, and the next row
        // wraps the other way.
        QTest::newRow("max+1 wraps") << "I:2147483647 i:1 op:96"
                                     << "4:-2147483648";
        QTest::newRow("min-1 wraps") << "I:-2147483648 i:1 op:97"
                                     << "4:2147483647";
        // 65536 * 65536 = 2^32, which wraps to exactly 0 in 32 bits.
        QTest::newRow("overflowing product wraps") << "I:65536 I:65536 op:98"
                                                   << "4:0";
        // Both the quotient min / -1 and the negation of min wrap back to min instead of raising
        // an error.
        QTest::newRow("min/-1") << "I:-2147483648 i:-1 op:99"
                                << "4:-2147483648";
        QTest::newRow("-min") << "I:-2147483648 op:109"
                              << "4:-2147483648";
        QTest::newRow("negate real") << "r:1.5 op:109"
                                     << "5:-1.500000";
        QTest::newRow("not") << "i:0 op:110"
                             << "1:TRUE";
        QTest::newRow("xor") << "i:1 t:x op:108"
                             << "1:FALSE";
        QTest::newRow("operator 95") << "i:1 i:2 op:95"
                                     << "3:0";
        // The same 16-bit operand 0xFFFF is read differently per sub-code. 0x51 reads it signed
        // (-1). 0x54 reads it unsigned (65535) but still as type 3. 0x52 keeps the low byte (255).
        // 0x53 sign-extends it to a long -1.
        QTest::newRow("0xFFFF as int") << "imm:0x51:0xFFFF"
                                       << "3:-1";
        QTest::newRow("0xFFFF as 0x54") << "imm:0x54:0xFFFF"
                                        << "3:65535";
        QTest::newRow("0xFFFF as byte") << "imm:0x52:0xFFFF"
                                        << "2:255";
        QTest::newRow("0xFFFF as long") << "imm:0x53:0xFFFF"
                                        << "4:-1";
        // A binary operator with only one value on the stack ends the run with an underflow.
        QTest::newRow("operator on one value") << "i:1 op:96"
                                               << "VM Error: Stack underflow";
    }

    // Builds main from the row's tokens, stores the top value into global 0 and returns. For error
    // rows, it checks the message and that the fixture's depth summary reads 0/0/0, the same as
    // after a clean run.
    void expression()
    {
        QFETCH(QString, program);
        QFETCH(QString, expected);
        VmFixture f;
        IpoAssembler a = f.code();
        for (const QString &token : program.split(QLatin1Char(' ')))
            assemble(a, f.pool, token);
        // A store leaves its value on the stack, as storesKeepTheValue shows, so pop(1) removes it
        // before the return.
        a.store(Scope::Global, 0).pop(1).ret();
        f.function(0, "main", a).load();
        f.run();
        // Rows whose expected text starts with "VM Error" are error rows; every other row must
        // finish without an error.
        if (expected.startsWith(QLatin1String("VM Error"))) {
            QCOMPARE(f.errors, QStringList{expected});
            QCOMPARE(f.depths(), QStringLiteral("0/0/0"));
        } else {
            QCOMPARE(f.errors, QStringList());
            QCOMPARE(typed(f.global(0)), expected);
        }
    }

    // load a, load b, operator 100, pop 1, jump-if-false: the jump is taken when a is not less than b.
    void conditionalJump_data()
    {
        // a and b are stored in globals 0 and 1. reached is the value global 2 must hold
        // afterwards: 1 when the code after the jump ran, 0 when it was skipped.
        QTest::addColumn<int>("a");
        QTest::addColumn<int>("b");
        QTest::addColumn<int>("reached");
        QTest::newRow("less") << 1 << 2 << 1;
        QTest::newRow("equal") << 2 << 2 << 0;
        QTest::newRow("greater") << 3 << 2 << 0;
    }

    void conditionalJump()
    {
        QFETCH(int, a);
        QFETCH(int, b);
        QFETCH(int, reached);
        VmFixture f;
        // Both stores leave their values on the stack, so pop(2) clears them before the
        // comparison. The pop(1) after Less removes the boolean and sets the condition flag that
        // jumpIfFalse reads.
        f.function(0, "main",
                   f.code()
                       .pushInt(qint16(a))
                       .store(Scope::Global, 0)
                       .pushInt(qint16(b))
                       .store(Scope::Global, 1)
                       .pop(2)
                       .load(Scope::Global, 0)
                       .load(Scope::Global, 1)
                       .op(Operator::Less)
                       .pop(1)
                       .jumpIfFalse("L")
                       .pushInt(1)
                       .store(Scope::Global, 2)
                       .pop(1)
                       .label("L")
                       .ret())
            .load();
        f.run();
        QCOMPARE(f.errors, QStringList());
        // Only the "less" row skips the jump, so only there does global 2 become 1. For 2,2 and
        // 3,2 it keeps its initial 0.
        QCOMPARE(f.global(2).toInt(), reached);
        QCOMPARE(f.depths(), QStringLiteral("0/0/0"));
    }

    void popSetsFlagAndStopsAtTheBottom()
    {
        VmFixture f;
        // Pushes 5 and true, then pops the boolean, which sets the flag. Next it pushes an int and
        // pops it, which must not change the flag. Finally pop(10) asks for more values than the
        // stack holds. The test requires no error and an empty stack.
        f.function(0, "main", f.code().pushInt(5).pushBool(true).pop(0).pushInt(1).pop(0).pop(10).ret())
            .load();
        // The flag is cleared first, so a 1 afterwards can only come from popping the boolean
        // true.
        f.vm->conditionFlag = 0;
        f.run();
        QCOMPARE(f.errors, QStringList());
        QCOMPARE(f.vm->conditionFlag, 1); // the int on top left the flag alone
        QCOMPARE(f.vm->context.stack.size(), size_t(0));
    }

    void storesKeepTheValue()
    {
        VmFixture f;
        // Global 0 receives 7 by a plain store. Storing 9 through global 1, which holds no
        // reference, changes nothing. main then passes a reference to global 2 as setter's local
        // 0, and setter writes 4 through it.
        f.function(0, "main",
                   f.code()
                       .pushInt(7)
                       .store(Scope::Global, 0)
                       .pushInt(9)
                       .storeThroughRef(Scope::Global, 1) // global 1 is no reference: nothing
                       .marker()
                       .loadRef(Scope::Global, 2)
                       .callUser(1)
                       .ret())
            .function(1, "setter", f.code().pushInt(4).storeThroughRef(Scope::Local, 0).ret())
            .load();
        f.run();
        QCOMPARE(f.errors, QStringList());
        QCOMPARE(typed(f.global(0)), QStringLiteral("3:7"));
        // Global 1 is still the int 0 it started as, so the store through a non-reference left it
        // untouched.
        QCOMPARE(typed(f.global(1)), QStringLiteral("3:0"));
        QCOMPARE(typed(f.global(2)), QStringLiteral("3:4"));
        // The stores never popped, so 7 and 9 remain. The call removed its marker and the
        // reference argument.
        QCOMPARE(f.vm->context.stack.size(), size_t(2)); // 7 and 9 stay
    }

    void jumpBeyondTheEndReturns()
    {
        VmFixture f;
        // A jump to offset 100, past the end of the block, behaves like a return. The store after
        // it never runs, the VM is no longer running, and no block is current.
        f.function(0, "main", f.code().append(Op::Jump, 0, 100).pushInt(1).store(Scope::Global, 0).ret())
            .load();
        f.run();
        QCOMPARE(f.errors, QStringList());
        QCOMPARE(f.global(0).toInt(), 0);
        QVERIFY(!f.vm->running);
        QCOMPARE(f.vm->currentBlock, nullptr);
    }

    void missingFunctionDropsItsMarker()
    {
        VmFixture f;
        // Calling function 300, which does not exist, is not an error. The code after the call
        // still runs and stores 5.
        f.function(0, "main",
                   f.code().marker().pushInt(1).callUser(300).pushInt(5).store(Scope::Global, 0).ret())
            .load();
        f.run();
        QCOMPARE(f.errors, QStringList());
        QCOMPARE(f.global(0).toInt(), 5);
        QCOMPARE(f.depths(), QStringLiteral("0/0/1"));
    }

    void userFunctionLeavesTheStack()
    {
        VmFixture f;
        // main leaves 11 below the marker and passes 1 and 2. In sum, locals 0 and 1 are those
        // arguments, and pushZero creates local 2. Local 2 receives 1+2, and the same value is
        // copied into global 0.
        f.function(0, "main", f.code().pushInt(11).marker().pushInt(1).pushInt(2).callUser(5).ret())
            .function(5, "sum",
                      f.code()
                          .pushZero(TypeSub::Int)
                          .load(Scope::Local, 0)
                          .load(Scope::Local, 1)
                          .op(Operator::Add)
                          .store(Scope::Local, 2)
                          .store(Scope::Global, 0)
                          .ret())
            .load();
        f.run();
        QCOMPARE(f.errors, QStringList());
        QCOMPARE(f.global(0).toInt(), 3);
        QCOMPARE(f.depths(), QStringLiteral("0/0/1"));
        // The value pushed before the marker is still at the bottom of the stack, and the frame
        // offset is back to 0. This shows the return removed the arguments and the callee's
        // locals.
        QCOMPARE(f.vm->context.stack[0].toInt(), 11);
        QCOMPARE(f.vm->context.frameOffset, quint64(0));
        QCOMPARE(f.vm->conditionFlag, 0);
    }

    // ids and names are paired by position, and ran is the id of the function expected to run, or
    // -1 for none. The rows require the following: a function named "inpainit" runs in preference
    // to one named "main". Id 0 wins over "inpainit". "__inpa_startup__" is recognised. The name
    // match is case-sensitive, so "INPAINIT" runs nothing.
    void entryFunction_data()
    {
        QTest::addColumn<QList<int>>("ids");
        QTest::addColumn<QByteArrayList>("names");
        QTest::addColumn<int>("ran");
        QTest::newRow("main and inpainit") << QList<int>{3, 7} << QByteArrayList{"main", "inpainit"} << 7;
        QTest::newRow("0 and inpainit") << QList<int>{0, 7} << QByteArrayList{"zero", "inpainit"} << 0;
        QTest::newRow("startup") << QList<int>{2, 4} << QByteArrayList{"x", "__inpa_startup__"} << 4;
        QTest::newRow("neither") << QList<int>{3, 7} << QByteArrayList{"main", "INPAINIT"} << -1;
    }

    // Each function writes its own id to global 0 and 1 to global 1. Global 1 therefore tells
    // whether any function ran, and global 0 tells which.
    void entryFunction()
    {
        QFETCH(QList<int>, ids);
        QFETCH(QByteArrayList, names);
        QFETCH(int, ran);
        VmFixture f;
        for (int i = 0; i < ids.size(); ++i)
            f.function(qint16(ids[i]), names[i],
                       f.code()
                           .pushInt(qint16(ids[i]))
                           .store(Scope::Global, 0)
                           .pushInt(1)
                           .store(Scope::Global, 1)
                           .ret());
        f.load();
        // start() is called instead of running a chosen function, so the VM has to pick the entry
        // function itself.
        f.vm->start();
        QCOMPARE(f.errors, QStringList());
        QCOMPARE(f.global(1).toInt(), ran < 0 ? 0 : 1);
        if (ran >= 0)
            QCOMPARE(f.global(0).toInt(), ran);
    }

    void logTablePushesLongZero()
    {
        VmFixture f;
        // The log-table instruction pushes a long zero, which "4:0" checks after the store.
        f.function(0, "main", f.code().logTable().store(Scope::Global, 0).ret()).load();
        f.run();
        QCOMPARE(typed(f.global(0)), QStringLiteral("4:0"));
    }

    void simulatedLibraryCalls()
    {
        VmFixture f;
        // Makes four library calls. The first names constant 999, which does not exist and so
        // yields an empty name. "530.DLL::Anything" must not produce a "no handler" line.
        // foo.dll::Bar is logged in lower case and skipped. GetTickCount receives a reference to
        // global 0.
        f.function(0, "main",
                   f.code()
                       .marker()
                       .pushInt(1)
                       .append(Op::CallE, 0, 999) // beyond the constants: no name
                       .marker()
                       .callE("530.DLL::Anything")
                       .marker()
                       .callE("foo.dll::Bar")
                       .marker()
                       .loadRef(Scope::Global, 0)
                       .callE("kernel32::GetTickCount:%d")
                       .ret())
            .load();
        LogCapture log("inpaengine");
        f.run();
        QCOMPARE(f.errors, QStringList());
        // The double space in the first expected line is the empty name of the call through
        // constant 999.
        QCOMPARE(log.matching(QStringLiteral("no handler for")),
                 (QStringList{QStringLiteral("[CALLE] no handler for  (skipped)"),
                              QStringLiteral("[CALLE] no handler for foo.dll::bar (skipped)")}));
        // The first argument list logged is that of the first call: its single int 1 at index 0.
        QCOMPARE(log.matching(QStringLiteral("[CALLE] args:")).value(0),
                 QStringLiteral("[CALLE] args:  [0] int=1"));
        QCOMPARE(f.global(0).type(), ValueType::Long); // written by the handler
        // Every call consumed its marker and arguments, so the depth summary is back to 0/0/0.
        QCOMPARE(f.depths(), QStringLiteral("0/0/0"));
    }

    void unknownOpcode()
    {
        VmFixture f;
        // The writer emits raw instructions, which lets it encode opcode 0x12. The expected
        // message shows that the opcode is reported in hex.
        f.writer.function(0, "main", {Instr(Op::Nop), Instr(0x12, 0, 0)});
        f.load();
        f.run();
        QCOMPARE(f.errors, QStringList{QStringLiteral("VM Error: Unknown opcode: 0x12")});
    }

    // A return at the entry depth of a run nested through setmenu ends that run; the function
    // that called setmenu goes on, and its caller's code runs once.
    void nestedRunReturnsOnlyItself()
    {
        // main calls f, and f selects menu 1 through setmenu. The menu's block sets global 0 to 3.
        // After it returns, f goes on to store 9, and main's increment of global 3 happens exactly
        // once.
        VmFixture f;
        f.function(0, "main",
                   f.code()
                       .marker()
                       .callUser(2)
                       .load(Scope::Global, 3)
                       .pushInt(1)
                       .op(Operator::Add)
                       .store(Scope::Global, 3)
                       .ret())
            .function(
                2, "f",
                f.code().marker().pushInt(1).callSystem("setmenu").pushInt(9).store(Scope::Global, 2).ret())
            .menu(1, f.code().pushInt(3).store(Scope::Global, 0).ret())
            .load();
        f.run();
        QCOMPARE(f.errors, QStringList());
        QCOMPARE(f.global(0).toInt(), 3);
        QCOMPARE(f.global(2).toInt(), 9);
        QCOMPARE(f.global(3).toInt(), 1);
        QCOMPARE(f.ui.menuHandle, 1);
    }

    void exitEndsTheBlock()
    {
        VmFixture f;
        // exit inside quit ends everything: neither quit's store to global 1 nor main's store to
        // global 0 runs. The fixture counts exactly one exit, and the 4 pushed before the marker
        // is unwound too.
        f.function(0, "main", f.code().marker().callUser(1).pushInt(1).store(Scope::Global, 0).ret())
            .function(
                1, "quit",
                f.code().pushInt(4).marker().callSystem("exit").pushInt(2).store(Scope::Global, 1).ret())
            .load();
        f.run();
        QCOMPARE(f.exits, 1);
        QCOMPARE(f.errors, QStringList());
        QCOMPARE(f.global(0).toInt(), 0);
        QCOMPARE(f.global(1).toInt(), 0);
        QCOMPARE(f.depths(), QStringLiteral("0/0/0"));
    }

    // Each program ends with its message; the VM is back where the run began and runs the next
    // program normally.
    void hostilePrograms_data()
    {
        // kind selects the program built in hostilePrograms, and message is the text expected
        // after "VM Error: ".
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("push loop") << "push"
                                   << "Stack overflow";
        QTest::newRow("marker loop") << "markers"
                                     << "Stack overflow";
        QTest::newRow("operator on an empty stack") << "empty"
                                                    << "Stack underflow";
        QTest::newRow("recursion") << "recursion"
                                   << "Call depth exceeded";
        QTest::newRow("self-selecting menu") << "menu"
                                             << "Too many nested runs";
        QTest::newRow("doubling text") << "text"
                                       << "Text too long";
        QTest::newRow("error in a called function") << "callee"
                                                    << "Division by zero";
        QTest::newRow("endless jump with a budget") << "budget"
                                                    << "Step budget exceeded";
        QTest::newRow("local beyond the stack")
            << "local"
            << "Local index out of bounds: frameOffset=0 index=40 stackSize=2";
    }

    void hostilePrograms()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        VmFixture f;
        IpoAssembler a = f.code();
        a.pushInt(77); // below the run: must survive it
        // The default budget is large enough for every other kind to hit its own limit first. Only
        // the "budget" kind lowers it to 100000.
        quint64 budget = 10000000;
        if (kind == QLatin1String("push")) {
            a.label("L").pushInt(1).jump("L");
        } else if (kind == QLatin1String("markers")) {
            a.label("L").marker().jump("L");
        } else if (kind == QLatin1String("empty")) {
            // pop(1) removes the 77, which leaves the stack empty because no outer value is pushed
            // for this kind. The second Add then finds a single value.
            a.pop(1).pushInt(1).op(Operator::Add).op(Operator::Add);
        } else if (kind == QLatin1String("recursion")) {
            // recurse pushes, places a marker and calls itself without end, so only the call-depth
            // limit stops it.
            a.marker().callUser(1);
        } else if (kind == QLatin1String("menu")) {
            // Each menu selects itself twice: without a cap this never ends.
            f.menu(1, f.code()
                          .marker()
                          .pushInt(1)
                          .callSystem("setmenu")
                          .marker()
                          .pushInt(1)
                          .callSystem("setmenu")
                          .ret());
            // main selects menu 1, and each menu selection calls setmenu twice more.
            a.marker().pushInt(1).callSystem("setmenu");
        } else if (kind == QLatin1String("text")) {
            // The text in global 0 doubles each round, starting from "ab", until the length limit
            // ends the run.
            a.pushText("ab")
                .store(Scope::Global, 0)
                .label("L")
                .load(Scope::Global, 0)
                .load(Scope::Global, 0)
                .op(Operator::Add)
                .store(Scope::Global, 0)
                .pop(1)
                .jump("L");
        } else if (kind == QLatin1String("callee")) {
            // divide divides its argument 3 by zero inside a called function, so the error is
            // raised one frame below main.
            a.marker().pushInt(3).callUser(2);
        } else if (kind == QLatin1String("budget")) {
            a.label("L").jump("L");
            budget = 100000;
        } else if (kind == QLatin1String("local")) {
            // The stack holds only the outer -1 and the 77, which is why the expected message
            // reports stackSize=2 for index 40.
            a.load(Scope::Local, 40);
        }
        a.ret();
        f.function(0, "main", a)
            .function(1, "recurse", f.code().pushInt(1).marker().callUser(1).ret())
            .function(
                2, "divide",
                f.code().pushZero(TypeSub::Int).load(Scope::Local, 0).pushInt(0).op(Operator::Divide).ret())
            .function(3, "healthy", f.code().pushInt(42).store(Scope::Global, 1).ret())
            .load(budget);
        // A value of an outer caller (the empty-stack program pops everything there is).
        const bool outer = kind != QLatin1String("empty");
        // The -1 is pushed straight into the context before the run, as a value of an outer
        // caller. Afterwards it must still be at the bottom, which proves that unwinding stopped
        // at the run's own start.
        if (outer)
            f.vm->context.push(Inpa::Value::fromInt(-1));
        f.run();
        QCOMPARE(f.errors, QStringList{QStringLiteral("VM Error: ") + message});
        QCOMPARE(f.depths(), outer ? QStringLiteral("0/0/1") : QStringLiteral("0/0/0"));
        if (outer)
            QCOMPARE(f.vm->context.stack[0].toInt(), -1);
        QCOMPARE(f.vm->context.frameOffset, quint64(0));

        // After each failure, function 3 must run normally on the same VM and set global 1 to 42.
        f.errors.clear();
        f.run(3);
        QCOMPARE(f.errors, QStringList());
        QCOMPARE(f.global(1).toInt(), 42);
    }

    // Texts piled up until the run holds more than its memory limit: the run ends with "Memory
    // limit exceeded", the VM's own count never passed the limit by more than one check interval
    // and one text, and a run that leaves too much in the globals has them emptied. A later run
    // under the limit works.
    void memoryLimit_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("released");
        QTest::newRow("texts on the stack") << "stack" << false;
        QTest::newRow("texts in globals") << "globals" << true;
    }

    void memoryLimit()
    {
        QFETCH(QString, kind);
        QFETCH(bool, released);
        // The limit is 3 MiB, about six copies of the 512 KiB text built below.
        constexpr qint64 kLimit = 3 * 1024 * 1024;
        VmFixture f;
        IpoAssembler a = f.code();
        // Global 0 becomes a 512 KiB text: "ab" doubled 18 times, global 7 counting.
        a.pushText("ab").store(Scope::Global, 0).pop(1).pushInt(18).store(Scope::Global, 7).pop(1);
        // The counter is decremented before it is tested, so the body runs for 18, 17, …, 1 and
        // doubles the text exactly 18 times: 2 × 2^18 = 524288 bytes.
        a.label("D")
            .load(Scope::Global, 0)
            .load(Scope::Global, 0)
            .op(Operator::Add)
            .store(Scope::Global, 0)
            .pop(1)
            .load(Scope::Global, 7)
            .pushInt(1)
            .op(Operator::Subtract)
            .store(Scope::Global, 7)
            .pop(1)
            .load(Scope::Global, 7)
            .pushInt(0)
            .op(Operator::Greater)
            .pop(1)
            .jumpIfFalse("P")
            .jump("D")
            .label("P");
        // In the stack kind, each round leaves a new 512 KiB + 1 text on the stack. Roughly six
        // rounds are enough to pass 3 MiB.
        if (kind == QLatin1String("stack")) {
            // Each round makes a new text and leaves it on the stack.
            a.label("L").load(Scope::Global, 0).pushText("x").op(Operator::Add).jump("L");
        } else {
            // strcat writes each new text straight into a global: the globals alone pass the limit.
            for (quint16 g = 1; g < 8; ++g)
                a.marker().loadRef(Scope::Global, g).load(Scope::Global, 0).pushText("y").callSystem(35);
        }
        a.ret();
        f.globalTypes = QList<quint8>(8, Type::String);
        f.function(0, "main", a).function(1, "healthy", f.code().pushInt(42).store(Scope::Global, 1).ret());
        // As in the endless-loop tests below, load(0) is used, so here only the memory limit ends
        // the run.
        f.load(0).setMemoryLimit(kLimit);
        f.run();
        QCOMPARE(f.errors, QStringList{QStringLiteral("VM Error: Memory limit exceeded")});
        QCOMPARE(f.depths(), QStringLiteral("0/0/0"));
        QVERIFY(f.vm->peakHeldBytes() > kLimit);
        // The peak may exceed the limit only by one check interval plus two maximal texts. This
        // holds the VM's count close to the limit.
        QVERIFY2(f.vm->peakHeldBytes() <= kLimit + f.vm->memoryCheckInterval() + 2 * Inpa::VM::kMaxTextBytes,
                 qPrintable(QString::number(f.vm->peakHeldBytes())));
        // Only the globals kind has its globals emptied after the error. In the stack kind, global
        // 0 keeps its 512 KiB text.
        QCOMPARE(f.global(0).toString().isEmpty(), released);
        QVERIFY(f.vm->heldBytes() <= kLimit);

        f.errors.clear();
        // Once the held memory is back under the limit, the healthy function runs and sets global
        // 1 to 42.
        f.run(1);
        QCOMPARE(f.errors, QStringList());
        QCOMPARE(f.global(1).toInt(), 42);
    }

    // A function that calls without a marker of its own would pop its caller's: the run ends
    // instead, and the locals of the run it was nested in are intact.
    void callWithoutMarker()
    {
        VmFixture f;
        // main keeps 5 as local 0 and selects menu 1. The menu calls function 3 correctly, but f
        // then calls textout without a marker of its own. The error ends the nested run, and main
        // afterwards still reads its local 0 as 5.
        f.function(0, "main",
                   f.code()
                       .pushInt(5) // local 0
                       .marker()
                       .pushInt(1)
                       .callSystem("setmenu")
                       .load(Scope::Local, 0)
                       .store(Scope::Global, 0)
                       .ret())
            .menu(1, f.code().marker().pushInt(8).callUser(3).ret())
            .function(3, "f", f.code().pushText("x").pushInt(1).pushInt(1).callSystem("textout").ret())
            .load();
        f.run();
        QCOMPARE(f.errors, QStringList{QStringLiteral("VM Error: Call without marker")});
        QCOMPARE(f.global(0).toInt(), 5);
        // Row 1 stays blank, so the textout without a marker did not draw anything.
        QCOMPARE(f.ui.rowText(1).trimmed(), QString());
        QCOMPARE(f.depths(), QStringLiteral("0/0/2")); // local 0 and the loaded copy
    }

    // The bottom level of a script may call without a marker, as compiled scripts do.
    void callWithoutMarkerAtTheBottom()
    {
        VmFixture f;
        // At the bottom level, textout takes its three values without a marker. "hi" must appear
        // in row 2, starting at column 3.
        f.function(0, "main", f.code().pushText("hi").pushInt(2).pushInt(3).callSystem("textout").ret())
            .load();
        f.run();
        QCOMPARE(f.errors, QStringList());
        QCOMPARE(f.ui.rowText(2).mid(3, 2), QStringLiteral("hi"));
    }

    // Stop from another thread ends an endless loop without an error; the run unwinds.
    // Stop from another thread ends an endless loop without an error; the run unwinds. After the
    // cancel flag every run stops at once; after a thread's interruption request the VM runs
    // again on another thread.
    void stopFromAnotherThread_data()
    {
        QTest::addColumn<bool>("cancelFlag");
        QTest::newRow("cancel flag") << true;
        QTest::newRow("thread interruption") << false;
    }

    void stopFromAnotherThread()
    {
        QFETCH(bool, cancelFlag);
        VmFixture f;
        // main pushes 1 and a marker and then loops forever. The 0/0/0 summary after the stop
        // shows that both were unwound.
        f.function(0, "main", f.code().pushInt(1).marker().label("L").jump("L"))
            .function(1, "healthy", f.code().pushInt(42).store(Scope::Global, 1).pop(1).ret())
            .load(0);
        std::atomic<bool> started{false};
        // The worker runs the endless loop. The main thread waits until the worker has started,
        // then another 50 ms, so that the stop lands in the middle of the loop.
        QThread *worker = QThread::create([&] {
            started = true;
            f.run();
        });
        worker->start();
        while (!started)
            QThread::msleep(1);
        QThread::msleep(50);
        QVERIFY(!worker->isFinished());
        // The cancel flag is set on the VM itself, while the interruption request goes to the
        // worker thread.
        if (cancelFlag)
            f.vm->cancelRequested = true;
        else
            worker->requestInterruption();
        // A limit of 10 s turns a stop that never takes effect into a failure instead of a hang.
        QVERIFY(worker->wait(10000));
        delete worker;
        QCOMPARE(f.errors, QStringList());
        QCOMPARE(f.depths(), QStringLiteral("0/0/0"));

        f.run(1);
        // With the cancel flag, the flag stays set, so this later run stops at once and global 1
        // stays 0. After a thread interruption, the run on this thread completes and stores 42.
        QCOMPARE(f.global(1).toInt(), cancelFlag ? 0 : 42);
        QCOMPARE(f.depths(), QStringLiteral("0/0/0"));
    }

    // The slice hook runs during a long block and cannot start a block itself.
    void sliceHook()
    {
        VmFixture f;
        f.function(0, "main", f.code().label("L").jump("L"))
            .function(1, "other", f.code().pushInt(1).store(Scope::Global, 0).ret());
        f.load(0);
        int calls = 0;
        // The hook is registered with 1 as its second argument. Its attempt to run function 1 from
        // inside the hook must be refused, so global 0 stays 0. On the third call, the hook sets
        // the cancel flag, which ends the loop without an error.
        f.vm->setSliceHook(
            [&] {
                ++calls;
                f.run(1); // refused
                if (calls == 3)
                    f.vm->cancelRequested = true;
            },
            1);
        f.run();
        QCOMPARE(calls, 3);
        QCOMPARE(f.global(0).toInt(), 0);
        QCOMPARE(f.errors, QStringList());
    }

    void buffers()
    {
        VmFixture f;
        f.load();
        // Buffer handles start at 1 and count up.
        const qint32 h = f.vm->createBuffer(8);
        QCOMPARE(h, 1);
        QCOMPARE(f.vm->createBuffer(2), 2);
        QByteArray &b = f.vm->buffers[h];
        // The eight bytes are placed at offsets 0 to 7, with a zero byte at offset 6.
        b = QByteArray::fromHex("0102030441420043");
        QCOMPARE(f.vm->bufferByte(h, 7), quint8(0x43));
        // Any read that extends past the last byte returns 0. A word at 7 would need byte 8, and a
        // dword at 5 would need bytes 5 to 8.
        QCOMPARE(f.vm->bufferByte(h, 8), quint8(0));
        // Words and dwords are read little-endian: bytes 01 02 give 0x0201.
        QCOMPARE(f.vm->bufferWord(h, 0), quint16(0x0201));
        QCOMPARE(f.vm->bufferWord(h, 7), quint16(0));
        QCOMPARE(f.vm->bufferDword(h, 0), quint32(0x04030201));
        QCOMPARE(f.vm->bufferDword(h, 5), quint32(0));
        // A text read stops at the zero byte at offset 6, so a length of 10 from offset 4 yields
        // two bytes. A length of 1 yields one byte. A negative length, an unknown handle or a
        // negative offset yield empty or 0.
        QCOMPARE(f.vm->bufferText(h, 4, 10), QByteArray("AB"));
        QCOMPARE(f.vm->bufferText(h, 4, 1), QByteArray("A"));
        QCOMPARE(f.vm->bufferText(h, 4, -1), QByteArray());
        QCOMPARE(f.vm->bufferText(99, 0, 4), QByteArray());
        QCOMPARE(f.vm->bufferByte(h, -1), quint8(0));
        // Asking for a buffer of kMaxBufferBytes throws std::runtime_error instead of allocating.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, f.vm->createBuffer(Inpa::VM::kMaxBufferBytes));
    }
};

QTEST_GUILESS_MAIN(TestInpaVm)
#include "tst_inpavm.moc"
