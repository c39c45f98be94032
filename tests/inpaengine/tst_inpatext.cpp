// Internal number and text functions called from written scripts: conversions, real formats,
// byte lengths and cuts, results only through references, the text cap, and the common rules
// (entry line, unhandled ids, calls that pushed fewer values than their function takes).
// Registered a second time under LC_ALL=de_DE.UTF-8: a decimal comma must change nothing.
#include "inpaengine/systemfunctions.h"
#include "internalscript.h"
#include "logcapture.h"
#include "vmfixture.h"

#include <QTest>

#include <clocale>
#include <cmath>
#include <limits>

using Inpa::Value;
using Inpa::ValueType;
using namespace IpoFixture;

Q_DECLARE_METATYPE(Inpa::Value)

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Value text(const QByteArray &s)
{
    return Value::fromText(s);
}

// Type, payload kind and payload; NaN equals NaN here.
bool sameValue(const Value &a, const Value &b)
{
    if (a.type() != b.type() || a.payload() != b.payload())
        return false;
    if (a.payload() == Value::Payload::Real)
        return (std::isnan(a.realPayload()) && std::isnan(b.realPayload())) ||
               a.realPayload() == b.realPayload();
    return a.toString() == b.toString();
}

QString show(const Value &v)
{
    return QStringLiteral("type %1 payload %2 '%3'")
        .arg(int(v.type()))
        .arg(int(v.payload()))
        .arg(v.payload() == Value::Payload::Real ? QString::number(v.realPayload(), 'g', 17)
                                                 : QString::fromLatin1(v.toString().toHex(' ')));
}

// A script whose function 0 makes the given calls; globals are ints set to 99 first.
struct Script : VmFixture
{
    IpoAssembler main = code();

    Script()
    {
        for (int g = 0; g < 4; ++g)
            main.pushInt(99).store(Scope::Global, quint16(g)).pop();
    }
    Script &call(const QByteArray &name, const QByteArrayList &arguments)
    {
        InternalScript::call(main, pool, name, arguments);
        return *this;
    }
    void runAll()
    {
        function(0, "main", main.ret());
        load();
        run();
    }
};

// Every function of the family with the position of its result argument and what fills the
// others.
struct Signature
{
    const char *name;
    int resultAt;
    QByteArrayList others;
};

const Signature kFunctions[] = {
    {"realtostring", 2, {"r3.5", "t5.2"}},
    {"stringtoreal", 1, {"t1.5"}},
    {"inttostring", 1, {"i7"}},
    {"stringtoint", 1, {"t42"}},
    {"strcat", 0, {"ta", "tb"}},
    {"strlen", 0, {"tabc"}},
    {"midstr", 0, {"tabc", "i0", "i1"}},
    {"realtoint", 1, {"r2.5"}},
    {"inttoreal", 1, {"i7"}},
    {"bytetoint", 1, {"i300"}},
    {"inttolong", 1, {"i7"}},
    {"longtoreal", 1, {"i7"}},
};

} // namespace

class TestInpaText : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The German run is only worth something when the C library really took the locale.
        const QByteArray expected = qgetenv("KORVU_EXPECT_LOCALE");
        if (!expected.isEmpty()) {
            const char *numeric = std::setlocale(LC_NUMERIC, nullptr);
            QVERIFY2(numeric && QByteArray(numeric).startsWith(expected),
                     qPrintable(QStringLiteral("LC_NUMERIC is '%1', not %2: generate the locale "
                                               "(scripts/setup.sh runs localedef)")
                                    .arg(QString::fromLatin1(numeric), QString::fromLatin1(expected))));
            QCOMPARE(QByteArray(std::localeconv()->decimal_point), QByteArray(","));
        }
    }

    // One call, its result in global 0.
    void results_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArrayList>("arguments");
        QTest::addColumn<Value>("expected");
        const auto row = [](const char *tag, const char *name, const QByteArrayList &args, const Value &v) {
            QTest::newRow(tag) << QByteArray(name) << args << v;
        };
        row("realtostring 5.2", "realtostring", {"r3.14159", "t5.2", "g0"}, text(" 3.14"));
        row("realtostring 8.3e", "realtostring", {"r3.14159", "t8.3e", "g0"}, text("3.142e+00"));
        row("realtostring empty", "realtostring", {"r3.14159", "t", "g0"}, text("3.14159"));
        row("realtostring abc", "realtostring", {"r3.14159", "tabc", "g0"}, text("3.14159"));
        row("realtostring .0", "realtostring", {"r2.6", "t.0", "g0"}, text("3"));
        row("realtostring 1.2.3", "realtostring", {"r2.6", "t1.2.3", "g0"}, text("2.6"));
        row("realtostring %x", "realtostring", {"r2.6", "t%x", "g0"}, text("2.6"));
        row("realtostring of a text", "realtostring", {"t1234.5", "t.1", "g0"}, text("1234.5"));

        row("stringtoreal unit", "stringtoreal", {"t 12.5kg", "g0"}, Value::fromReal(12.5));
        row("stringtoreal comma", "stringtoreal", {"t12,5", "g0"}, Value::fromReal(12.0));
        row("stringtoreal letters", "stringtoreal", {"tkg", "g0"}, Value::fromReal(0.0));
        row("stringtoreal overflow", "stringtoreal", {"t1e999", "g0"}, Value::fromReal(0.0));
        row("stringtoreal underflow", "stringtoreal", {"t1e-999", "g0"}, Value::fromReal(0.0));
        row("stringtoreal hex", "stringtoreal", {"t0x1p4", "g0"}, Value::fromReal(16.0));
        row("stringtoreal nan", "stringtoreal", {"tnan", "g0"}, Value::fromReal(kNaN));
        row("stringtoreal -Infinity", "stringtoreal", {"t-Infinity", "g0"}, Value::fromReal(-kInf));
        row("stringtoreal exponent", "stringtoreal", {"t-2.5E2x", "g0"}, Value::fromReal(-250.0));

        row("stringtoint letters after", "stringtoint", {"t42abc", "g0"}, Value::fromInt(42));
        row("stringtoint letter first", "stringtoint", {"tx42", "g0"}, Value::fromInt(0));
        row("stringtoint eleven nines", "stringtoint", {"t99999999999", "g0"}, Value::fromInt(0));
        row("stringtoint negative", "stringtoint", {"t-17", "g0"}, Value::fromInt(-17));
        row("stringtoint lowest", "stringtoint", {"t-2147483648", "g0"}, Value::fromInt(INT_MIN));

        row("inttostring -5", "inttostring", {"i-5", "g0"}, text("-5"));
        row("inttostring 0", "inttostring", {"i0", "g0"}, text("0"));

        row("strcat", "strcat", {"g0", "tab", "tcd"}, text("abcd"));
        row("strcat empty", "strcat", {"g0", "t", "t"}, text(""));
        // A degree sign from a compiled script: the engine holds it in UTF-8, two bytes.
        row("strlen multibyte", "strlen", {"g0", "tA\xB0"}, Value::fromInt(3));
        row("strlen empty", "strlen", {"g0", "t"}, Value::fromInt(0));

        row("midstr 2/3", "midstr", {"g0", "tABCDEF", "i2", "i3"}, text("CDE"));
        row("midstr 4/10", "midstr", {"g0", "tABCDEF", "i4", "i10"}, text("EF"));
        row("midstr 6", "midstr", {"g0", "tABCDEF", "i6", "i2"}, text(""));
        row("midstr -1", "midstr", {"g0", "tABCDEF", "i-1", "i2"}, text(""));
        row("midstr 1/-1", "midstr", {"g0", "tABCDEF", "i1", "i-1"}, text("BCDEF"));
        row("midstr 1/0", "midstr", {"g0", "tABCDEF", "i1", "i0"}, text(""));
        row("midstr inside a character", "midstr", {"g0", "t\xB0X", "i1", "i5"}, text("\xB0X"));

        row("realtoint -2.9", "realtoint", {"r-2.9", "g0"}, Value::fromInt(-2));
        row("realtoint 3.0e10", "realtoint", {"r3.0e10", "g0"}, Value::fromInt(INT_MIN));
        row("realtoint -3.0e10", "realtoint", {"r-3.0e10", "g0"}, Value::fromInt(INT_MIN));
        row("inttoreal", "inttoreal", {"i-7", "g0"}, Value::fromReal(-7.0));
        row("bytetoint 300", "bytetoint", {"i300", "g0"}, Value::fromInt(44));
        row("bytetoint -1", "bytetoint", {"i-1", "g0"}, Value::fromInt(255));
        row("inttolong", "inttolong", {"i7", "g0"}, Value::fromInt(7, ValueType::Long));
        row("longtoreal", "longtoreal", {"i-3", "g0"}, Value::fromReal(-3.0));
    }

    void results()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArrayList, arguments);
        QFETCH(Value, expected);
        Script s;
        s.call(name, arguments).runAll();
        QCOMPARE(s.errors, QStringList());
        QVERIFY2(sameValue(s.global(0), expected), qPrintable(show(s.global(0)) + " != " + show(expected)));
        QCOMPARE(s.depths(), QStringLiteral("0/0/0"));
    }

    // Results that feed the next call: a long into longtoreal, a NaN into realtoint, a local.
    void chains()
    {
        Script s;
        s.call("inttolong", {"i7", "g0"}).call("longtoreal", {"G0", "g1"});
        s.call("stringtoreal", {"tNAN", "g2"}).call("realtoint", {"G2", "g3"});
        s.main.pushZero(TypeSub::String); // local 0 of main
        s.call("inttostring", {"i12", "l0"}).call("strcat", {"l0", "L0", "t!"});
        s.main.store(Scope::Global, 4).pop();
        s.globalTypes = QList<quint8>(5, Type::Int);
        s.runAll();
        QCOMPARE(s.errors, QStringList());
        QVERIFY(sameValue(s.global(1), Value::fromReal(7.0)));
        QVERIFY(std::isnan(s.global(2).realPayload()));
        QVERIFY(sameValue(s.global(3), Value::fromInt(INT_MIN)));
        QVERIFY(sameValue(s.global(4), text("12!")));
    }

    // A constant in place of the result ends the run with "Cannot set variable in this scope",
    // a plain value with "Not a reference"; nothing is written.
    void resultNotAVariable_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArrayList>("arguments");
        QTest::addColumn<QString>("error");
        for (const Signature &f : kFunctions) {
            for (const auto &[token, error] :
                 {std::pair{QByteArray("cconst"), QStringLiteral("Cannot set variable in this scope")},
                  std::pair{QByteArray("i5"), QStringLiteral("Not a reference")}}) {
                QByteArrayList args = f.others;
                args.insert(f.resultAt, token);
                QTest::addRow("%s %s", f.name, token.constData()) << QByteArray(f.name) << args << error;
            }
        }
    }

    void resultNotAVariable()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArrayList, arguments);
        QFETCH(QString, error);
        Script s;
        s.call(name, arguments);
        s.main.pushInt(1).store(Scope::Global, 1); // not reached
        s.runAll();
        QCOMPARE(s.errors, QStringList{QStringLiteral("VM Error: ") + error});
        QCOMPARE(s.global(0).toInt(), 99);
        QCOMPARE(s.global(1).toInt(), 99);
        if (arguments.contains("cconst"))
            QCOMPARE(s.vm->context.constants.at(size_t(s.pool.text("const"))).toString(),
                     QByteArray("const"));
    }

    // strcat and midstr obey the VM's text cap: doubling a text past it ends the run.
    void textCap()
    {
        Script s;
        s.call("strcat", {"g0", "tx", "t"});
        int doublings = 0;
        for (qsizetype size = 1; size <= Inpa::VM::kMaxTextBytes; size *= 2, ++doublings)
            s.call("strcat", {"g0", "G0", "G0"});
        s.call("strlen", {"g1", "G0"});
        s.runAll();
        QCOMPARE(s.errors, QStringList{QStringLiteral("VM Error: Text too long")});
        QCOMPARE(s.global(0).toString().size(), Inpa::VM::kMaxTextBytes); // the last one that fitted
        QCOMPARE(s.global(1).toInt(), 99);
        QVERIFY(doublings > 20);
    }

    // The entry line of every internal call; ids without an internal function log the
    // unhandled line and take nothing.
    void entryAndUnhandledLines()
    {
        Script s;
        s.call("inttostring", {"i5", "g0"});
        s.function(0, "main", s.main.ret());
        s.load();
        LogCapture log("inpaengine");
        s.run();
        QCOMPARE(log.matching(QStringLiteral("INTERNAL call:")),
                 QStringList{QStringLiteral("INTERNAL call: 32 inttostring stackSize=2")});
        for (const int id : {25, 160, 200}) {
            log.clear();
            s.vm->context.push(Value::fromInt(1));
            s.vm->handleInternalFunction(quint8(id), s.vm->context);
            const char *name = Inpa::systemFunctionName(id);
            QCOMPARE(
                log.matching(QStringLiteral("UNHANDLED internal")),
                QStringList{QStringLiteral("  UNHANDLED internal: %1 %2").arg(id).arg(QLatin1String(name))});
            QCOMPARE(log.matching(QStringLiteral("INTERNAL call:")),
                     QStringList{QStringLiteral("INTERNAL call: %1 %2 stackSize=1")
                                     .arg(id)
                                     .arg(QLatin1String(name ? name : "UNKNOWN"))});
            QCOMPARE(s.vm->context.stack.size(), size_t(1));
            s.vm->context.stack.clear();
        }
    }

    // A call that pushed fewer values than its function takes leaves the caller's values below
    // its marker alone: the caller's locals and the whole stack are compared around the call.
    void fewerArguments_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArrayList>("arguments");
        QTest::newRow("realtostring, result only") << QByteArray("realtostring") << QByteArrayList{"g0"};
        QTest::newRow("midstr, none") << QByteArray("midstr") << QByteArrayList{};
        QTest::newRow("strcat, two") << QByteArray("strcat") << QByteArrayList{"g0", "tx"};
        QTest::newRow("StrArrayCreate, one") << QByteArray("StrArrayCreate") << QByteArrayList{"g0"};
        QTest::newRow("StrArrayWrite, one") << QByteArray("StrArrayWrite") << QByteArrayList{"tx"};
        QTest::newRow("CreateStructure, none") << QByteArray("CreateStructure") << QByteArrayList{};
        QTest::newRow("StructureString, two") << QByteArray("StructureString") << QByteArrayList{"i1", "g0"};
        QTest::newRow("setscreen, none") << QByteArray("setscreen") << QByteArrayList{};
        QTest::newRow("setmenu, none") << QByteArray("setmenu") << QByteArrayList{};
        QTest::newRow("printscreen, none") << QByteArray("printscreen") << QByteArrayList{};
        QTest::newRow("PEMPrinter_ff, reference only") << QByteArray("PEMPrinter_ff") << QByteArrayList{"g0"};
        QTest::newRow("PEMInitialisiere, one") << QByteArray("PEMInitialisiere") << QByteArrayList{"tx"};
        QTest::newRow("ApiJobFsLesenFAB, one") << QByteArray("ApiJobFsLesenFAB") << QByteArrayList{"g0"};
    }

    void fewerArguments()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArrayList, arguments);
        Script s;
        // Function 1 gets two arguments and pushes a local of its own; its call of the function
        // sits between two probes (id 200) that note the stack.
        IpoAssembler callee = s.code();
        callee.pushText("own").marker().callSystem(200);
        InternalScript::call(callee, s.pool, name, arguments);
        callee.marker().callSystem(200).ret();
        s.function(1, "callee", callee);
        s.main.pushInt(11).pushText("mine").marker().pushInt(21).pushText("arg").callUser(1);
        // Once more with nothing at all below the call's marker.
        s.main.pop(2);
        InternalScript::call(s.main, s.pool, name, arguments);
        s.function(0, "main", s.main.ret());
        s.load();
        QStringList dumps;
        s.vm->registerSystemFunction(200, [&](Inpa::ExecutionContext &ctx, Inpa::VM &) {
            QString d = QStringLiteral("frame %1:").arg(ctx.frameOffset);
            for (const Value &v : ctx.stack)
                d += QLatin1Char(' ') + QString::fromUtf8(v.toString());
            dumps << d;
        });
        LogCapture log("inpaengine");
        s.run();
        QCOMPARE(s.errors, QStringList());
        QCOMPARE(dumps.size(), 2);
        QCOMPARE(dumps[0], QStringLiteral("frame 2: 11 mine 21 arg own"));
        QCOMPARE(dumps[1], dumps[0]);
        QCOMPARE(s.depths(), QStringLiteral("0/0/0"));
        QVERIFY(!log.matching(QStringLiteral("  missing argument: ")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestInpaText)
#include "tst_inpatext.moc"
