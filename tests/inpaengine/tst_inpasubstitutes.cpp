// The substitutes for services the engine does not carry out: every one called from a written
// script with the arguments it lists, its exact log line, the results it writes with their
// types and in their order, nothing left above the call's marker; an override replaces one.
#include "inpaengine/systemfunctions.h"
#include "internalscript.h"
#include "logcapture.h"
#include "vmfixture.h"

#include <QTest>

using Inpa::Value;
using Inpa::ValueType;
using namespace IpoFixture;

namespace {

// Globals 1 to 6 hold this value before each call, so a global that still holds it was not
// written.
constexpr int kUntouched = 99;

// "g<n>=<kind><payload>": b bool (0/1), i int, r real, s string.
struct Write
{
    // Index of the global that a result is expected to land in.
    int global;
    // The expected value, whose type counts as much as its content.
    Value value;
};

// Parses one write spec. For "g3=sERROR", eq is 2, so the global is 3, the kind is 's' and the
// payload is "ERROR". "g1=i-1" gives Int -1, "g1=s" gives empty text, and 'b' is true only for
// payload "1".
Write parseWrite(const QByteArray &spec)
{
    const int eq = spec.indexOf('=');
    const int global = spec.mid(1, eq - 1).toInt();
    const char kind = spec.at(eq + 1);
    const QByteArray payload = spec.mid(eq + 2);
    switch (kind) {
    case 'b':
        return {global, Value::fromBool(payload == "1")};
    case 'i':
        return {global, Value::fromInt(payload.toInt())};
    case 'r':
        return {global, Value::fromReal(payload.toDouble())};
    default:
        return {global, Value::fromText(payload)};
    }
}

bool same(const Value &a, const Value &b)
{
    // Type, payload and string form must all agree, so Int 0, Bool false and Real 0 are told
    // apart.
    return a.type() == b.type() && a.payload() == b.payload() && a.toString() == b.toString();
}

QString show(const Value &v)
{
    // Failure text: the numeric type and the string form.
    return QStringLiteral("type %1 '%2'").arg(int(v.type())).arg(QString::fromUtf8(v.toString()));
}

// The messages of the call itself, without the dispatch's trace lines.
QStringList callLines(const LogCapture &log)
{
    // Keeps only the substitute's own messages by dropping the three prefixes the dispatch writes
    // around every call.
    QStringList lines;
    for (const QString &m : log.messages()) {
        if (!m.startsWith(QLatin1String("SYSFUNC call:")) && !m.startsWith(QLatin1String("INTERNAL call:")) &&
            !m.startsWith(QLatin1String("[TRACE]")))
            lines << m;
    }
    return lines;
}

struct Run
{
    // Kept alive after the run so the checks can still read its globals, errors, depths and VM
    // context.
    VmFixture f;
    QStringList lines;
};

// A script that calls the function once with the arguments; globals 1 to 6 hold 99 first.
std::unique_ptr<Run> runScript(int id, const QByteArrayList &arguments)
{
    // Returned in a unique_ptr so callers hold the fixture in place while they read from it.
    auto run = std::make_unique<Run>();
    VmFixture &f = run->f;
    IpoAssembler main = f.code();
    // Each seed is pushed, stored and popped so that nothing is left below the call's marker.
    for (int g = 1; g <= 6; ++g)
        main.pushInt(kUntouched).store(Scope::Global, quint16(g)).pop();
    // The marker opens the call's argument frame; everything pushed after it belongs to the call.
    main.marker();
    for (const QByteArray &token : arguments)
        InternalScript::pushArgument(main, f.pool, token);
    // The id goes to callSystem as a byte, matching the quint8 range the calls take.
    main.callSystem(quint8(id)).ret();
    f.function(0, "main", main);
    f.load();
    // The capture starts after load, so only messages from the run itself are collected.
    LogCapture log("inpaengine");
    f.run();
    run->lines = callLines(log);
    return run;
}

// Builds the arguments without a script. 'g' becomes a reference to that global, 'i' an int, and
// any other token the text after its first character, so "tSTAT" gives "STAT" and "t" gives empty
// text.
Value directArgument(const QByteArray &token, Inpa::ExecutionContext &ctx)
{
    const QByteArray rest = token.mid(1);
    switch (token.at(0)) {
    case 'g':
        return ctx.makeReference(Inpa::ValueScope::Global, rest.toInt());
    case 'i':
        return Value::fromInt(rest.toInt());
    default:
        return Value::fromText(rest);
    }
}

} // namespace

class TestInpaSubstitutes : public QObject
{
    Q_OBJECT

private slots:
    void substitutes_data()
    {
        // Each row's arguments are tokens in the directArgument form: g a global reference, i an
        // int, t text.
        QTest::addColumn<int>("id");
        QTest::addColumn<QByteArrayList>("arguments");
        QTest::addColumn<QString>("line"); // empty: none
        // Writes are listed in the order the substitute makes them, which the same-global check
        // depends on.
        QTest::addColumn<QByteArrayList>("writes");
        // Rows are named "id name"; an id with no name gets an empty name instead of a null
        // pointer.
        const auto row = [](int id, const QByteArrayList &args, const QString &line,
                            const QByteArrayList &writes = {}) {
            const char *name = Inpa::systemFunctionName(id);
            QTest::addRow("%d %s", id, name ? name : "") << id << args << line << writes;
        };
        // These two write empty text to their result and log nothing.
        row(21, {"i1", "i0", "g1"}, {}, {"g1=s"});
        row(22, {"i1", "i0", "g1"}, {}, {"g1=s"});
        row(23, {"tpage"}, "[PRINT] printscreen - not implemented");
        row(24, {"g1", "tfile.txt", "tHP", "tLPT1", "i1"}, "[PRINT] printfile - not implemented");
        row(34, {"tABCD", "g1", "g2", "g3", "g4"}, {}, {"g1=i0", "g2=i0", "g3=i0", "g4=i0"});
        row(43, {"ta", "tb", "tc"}, "[PEM] PEMInitialisiere - stub");
        row(44, {"ta"}, "[PEM] PEMProtokollKopf - stub");
        // Ids 45 to 54 take no arguments and log only their own name.
        for (int id = 45; id <= 54; ++id) {
            const char *name = Inpa::systemFunctionName(id);
            row(id, {}, QStringLiteral("[PEM] %1 - stub").arg(QLatin1String(name ? name : "")));
        }
        row(55, {"tform", "g1"}, "[PEM] PEMPrinter_ff - stub", {"g1=b0"});
        // Ids 56 to 61 take one result each and write Bool false to it.
        for (int id = 56; id <= 61; ++id)
            row(id, {"g1"},
                QStringLiteral("[PEM] %1 - stub").arg(QLatin1String(Inpa::systemFunctionName(id))),
                {"g1=b0"});

        row(96, {}, "[EDIABAS][STUB] INPAapiInit() - no EDIABAS connection");
        row(97, {}, "[EDIABAS][STUB] INPAapiEnd() - no EDIABAS connection");
        row(98, {"tD_MOTOR", "tIDENT", "tp1", "tp2"},
            "[EDIABAS][STUB] INPAapiJob(ecu=D_MOTOR, job=IDENT, arg1=p1, arg2=p2) - no EDIABAS connection");
        row(99, {"g1", "tSTAT", "i2", "t%s"},
            "[EDIABAS][STUB] INPAapiResultText(result='STAT', set=2, format='%s') -> '' (no EDIABAS "
            "connection)",
            {"g1=s"});
        row(100, {"g1", "tSTAT", "i1"},
            "[EDIABAS][STUB] INPAapiResultInt(result='STAT', set=1) -> 0 (no EDIABAS connection)", {"g1=i0"});
        row(101, {"g1"}, "[EDIABAS][STUB] INPAapiResultSets() -> 0 (no EDIABAS connection)", {"g1=i0"});
        row(102, {"g1", "tSTAT", "i1"},
            "[EDIABAS][STUB] INPAapiResultDigital(result='STAT', set=1) -> false (no EDIABAS connection)",
            {"g1=b0"});
        row(103, {"g1", "tSTAT", "i1"},
            "[EDIABAS][STUB] INPAapiResultAnalog(result='STAT', set=1) -> 0.0 (no EDIABAS connection)",
            {"g1=r0"});
        row(104, {"tDATA", "i3"},
            "[EDIABAS][STUB] INPAapiResultBinary(result='DATA', set=3) - no EDIABAS connection");
        row(105, {"tOKAY"}, "[EDIABAS][STUB] INPAapiCheckJobStatus(expected='OKAY') - no EDIABAS connection");
        row(106, {"tDME", "tfs.txt"},
            "[EDIABAS][STUB] INPAapiFsLesen2(ecu=DME, file=fs.txt) - no EDIABAS connection");
        row(107, {"tDME", "tfs.txt"},
            "[EDIABAS][STUB] INPAapiFsLesen(ecu=DME, file=fs.txt) - no EDIABAS connection");
        row(108, {"i4", "tw", "tpre.txt", "tpost.txt", "tFS_LESEN"},
            "[EDIABAS][STUB] INPAapiFsMode(mode=4, fileMode=w, job=FS_LESEN) - no EDIABAS connection");
        row(109, {"g1"}, "[INP1][STUB] INP1apiInit() -> false (no EDIABAS connection)", {"g1=b0"});
        row(110, {}, "[INP1][STUB] INP1apiEnd() - no EDIABAS connection");
        row(111, {"tDME", "tSTATUS", "ta", "t"},
            "[INP1][STUB] INP1apiJob(ecu=DME, job=STATUS, arg1=a, arg2=) - no EDIABAS connection");
        row(112, {"g1"}, "[INP1][STUB] INP1apiState() -> 2 (error, no EDIABAS connection)", {"g1=i2"});
        // The error code -1 is written as an Int, not as text.
        row(113, {"g1", "g2", "tSTAT", "i1", "t%d"},
            "[INP1][STUB] INP1apiResultText(result='STAT', set=1, format='%d') -> false, '' (no EDIABAS "
            "connection)",
            {"g2=s", "g1=b0"});
        row(114, {"g1", "g2", "tSTAT", "i1"},
            "[INP1][STUB] INP1apiResultInt(result='STAT', set=1) -> false, 0 (no EDIABAS connection)",
            {"g2=i0", "g1=b0"});
        row(115, {"g1", "g2"}, "[INP1][STUB] INP1apiResultSets() -> false, 0 (no EDIABAS connection)",
            {"g2=i0", "g1=b0"});
        row(116, {"g1", "g2", "tSTAT", "i1"},
            "[INP1][STUB] INP1apiResultReal(result='STAT', set=1) -> false, 0.0 (no EDIABAS connection)",
            {"g2=r0", "g1=b0"});
        row(117, {"g1", "tSTAT", "i1"},
            "[INP1][STUB] INP1apiResultBinary(result='STAT', set=1) -> false (no EDIABAS connection)",
            {"g1=b0"});
        row(118, {"g1"}, "[INP1][STUB] INP1apiErrorCode() -> -1 (no EDIABAS connection)", {"g1=i-1"});
        row(119, {"g1"}, "[INP1][STUB] INP1apiErrorText() -> 'No EDIABAS connection'",
            {"g1=sNo EDIABAS connection"});
        row(120, {"g1", "g2"}, "[INP1][STUB] GetBinaryDataString() -> '', 0 (no EDIABAS connection)",
            {"g2=i0", "g1=s"});

        row(125, {"g1", "tLU"}, "[DTM][STUB] DTMFindLogUnit(logUnit=LU) -> false", {"g1=b0"});
        row(126, {"g1", "tART"}, "[DTM][STUB] DTMGetSGVar(sgArt=ART) -> ''", {"g1=s"});
        row(127, {"g1", "tVAR"}, "[DTM][STUB] DTMGetSGArt(sgVar=VAR) -> ''", {"g1=s"});
        row(128, {"g1", "tV"}, "[DTM][STUB] DTMGetVarWert(var=V) -> ''", {"g1=s"});
        row(129, {"g1", "tV"}, "[DTM][STUB] DTMSetupGetVarWert(var=V) -> ''", {"g1=s"});
        row(130, {}, "[DTM][STUB] DTMSetupGetStartPosition - not implemented");
        row(131, {"g1", "g2", "g3"}, "[DTM][STUB] DTMSetupGetNextAssoc -> false (not implemented)",
            {"g1=b0"});
        row(132, {"tLU"}, "[DTM][STUB] DTMLogUnitEintragen(logUnit=LU) - not implemented");
        row(133, {"tART", "tVAR"}, "[DTM][STUB] DTMSGEintragen(sgArt=ART, sgVar=VAR) - not implemented");
        row(134, {}, "[DTM][STUB] DTMLoescheAuftrag - not implemented");
        row(135, {"tV", "tW"}, "[DTM][STUB] DTMVariableEintragen(var=V, wert=W) - not implemented");
        row(136, {"g1", "tV"}, "[DTM][STUB] DTMVariableLoeschen(var=V) -> false", {"g1=b0"});
        row(137, {}, "[DTM][STUB] DTMLoescheAlleVariablen - not implemented");
        row(138, {"tV", "tW"}, "[DTM][STUB] DTMSetupVariableEintragen(var=V, wert=W) - not implemented");
        row(139, {"g1", "tV"}, "[DTM][STUB] DTMSetupVariableLoeschen(var=V) -> false", {"g1=b0"});

        for (int id = 146; id <= 150; ++id)
            row(id, {},
                QStringLiteral("[SPS][STUB] %1 - not implemented")
                    .arg(QLatin1String(Inpa::systemFunctionName(id))));
        // Five results of mixed types: Int -1 twice, text "ERROR" and Int 0 twice.
        row(151, {"g1", "tSG", "g2", "g3", "g4", "g5"},
            "[FAB][STUB] ApiJobFsLesenFAB(sgvar=SG) -> error (not implemented)",
            {"g1=i-1", "g2=i-1", "g3=sERROR", "g4=i0", "g5=i0"});
        row(152, {"g1", "g2", "i7"}, "[FAB][STUB] ApiResultFsLesenFAB(satz=7) -> error (not implemented)",
            {"g1=i-1", "g2=i0"});
        row(153, {"tcmd", "g1"}, "[ELDI][STUB] ELDIOpenStartDialog(cmd=cmd) -> error (not implemented)",
            {"g1=i-1"});
    }

    void substitutes()
    {
        QFETCH(int, id);
        QFETCH(QByteArrayList, arguments);
        QFETCH(QString, line);
        QFETCH(QByteArrayList, writes);

        // The line and every result with its type; globals not written keep their value.
        const auto run = runScript(id, arguments);
        QCOMPARE(run->f.errors, QStringList());
        QCOMPARE(run->lines, line.isEmpty() ? QStringList() : QStringList{line});
        QList<Write> expected;
        for (const QByteArray &w : writes)
            expected << parseWrite(w);
        // Globals missing from the list must still hold 99 with its Int type.
        for (int g = 1; g <= 6; ++g) {
            Value want = Value::fromInt(kUntouched);
            for (const Write &w : expected) {
                if (w.global == g)
                    want = w.value;
            }
            QVERIFY2(
                same(run->f.global(g), want),
                qPrintable(
                    QStringLiteral("global %1: %2, not %3").arg(g).arg(show(run->f.global(g)), show(want))));
        }
        // All three depths the fixture reports must be zero after the run, so the call left
        // nothing behind.
        QCOMPARE(run->f.depths(), QStringLiteral("0/0/0"));

        // The order: with every result pointing at global 1 the last one written stays.
        QByteArrayList same1 = arguments;
        // Every reference is redirected to global 1. For id 113, the args g1 and g2 both become
        // g1. g2=s is written before g1=b0, so global 1 must end as Bool false.
        for (QByteArray &token : same1) {
            if (token.startsWith('g'))
                token = "g1";
        }
        const auto once = runScript(id, same1);
        QCOMPARE(once->f.errors, QStringList());
        // With no listed writes, global 1 keeps its seed.
        const Value last = expected.isEmpty() ? Value::fromInt(kUntouched) : expected.last().value;
        QVERIFY2(same(once->f.global(1), last), qPrintable(show(once->f.global(1))));

        // Exactly the listed arguments are taken: nothing stays above the marker, nothing below
        // it is touched.
        Inpa::ExecutionContext &ctx = run->f.vm->context;
        // "caller" sits below the marker; the call must not consume or change it.
        ctx.push(Value::fromText("caller"));
        // The marker records the current stack size, which is 1 here, as the level the call must
        // return the stack to.
        ctx.pushMarker(ctx.stack.size());
        for (const QByteArray &token : arguments)
            ctx.push(directArgument(token, ctx));
        // The call goes straight to the VM, reusing the finished run's context and leaving out the
        // script and its marker instruction.
        run->f.vm->callSystemFunction(quint8(id), ctx);
        QCOMPARE(ctx.stack.size(), size_t(ctx.markerStackSize()));
        QCOMPARE(ctx.stack.front().toString(), QByteArray("caller"));
    }

    // An override for id 100 replaces the substitute: no line, no write.
    void overrideReplaces()
    {
        // Only global 1 is seeded. The call is assembled by name and reaches the same id 100 as
        // the substitutes table.
        VmFixture f;
        IpoAssembler main = f.code();
        main.pushInt(kUntouched).store(Scope::Global, 1).pop();
        InternalScript::call(main, f.pool, "INPAapiResultInt", {"g1", "tSTAT", "i1"});
        f.function(0, "main", main.ret()).load();
        int calls = 0;
        // The override is registered after load and before run, so the script's call reaches it
        // instead of the substitute.
        f.vm->registerSystemFunction(100, [&](Inpa::ExecutionContext &ctx, Inpa::VM &) {
            ++calls;
            // The three arguments are all that is on the stack, which shows nothing from the
            // seeding is left below them.
            QCOMPARE(ctx.stack.size(), size_t(3));
        });
        LogCapture log("inpaengine");
        f.run();
        QCOMPARE(calls, 1);
        QCOMPARE(f.errors, QStringList());
        QCOMPARE(callLines(log), QStringList());
        // The override wrote nothing, so global 1 keeps both its seed value and its Int type.
        QCOMPARE(f.global(1).toInt(), kUntouched);
        QCOMPARE(f.global(1).type(), ValueType::Int);
    }

    // A result that is not a variable ends the run after the results listed before it.
    void resultNotAVariable()
    {
        // The int in the second result slot is not a variable; global 1, the first result, is
        // still written with -1 before the run stops.
        VmFixture f;
        IpoAssembler main = f.code();
        main.pushInt(kUntouched).store(Scope::Global, 1).pop();
        InternalScript::call(main, f.pool, "ApiJobFsLesenFAB", {"g1", "tSG", "i0", "g2", "g3", "g4"});
        f.function(0, "main", main.ret()).load();
        f.run();
        // The failed write is reported as a VM error, ending the run instead of skipping the bad
        // result.
        QCOMPARE(f.errors, QStringList{QStringLiteral("VM Error: Not a reference")});
        QCOMPARE(f.global(1).toInt(), -1);
        QCOMPARE(f.global(2).toInt(), 0);
    }
};

QTEST_GUILESS_MAIN(TestInpaSubstitutes)
#include "tst_inpasubstitutes.moc"
