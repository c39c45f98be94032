// Script values and the execution context: conversions, references across frames, call
// markers and the exact failure texts. Registered a second time under LC_ALL=de_DE.UTF-8,
// where the C library formats and parses numbers with a decimal comma.
#include "inpaengine/executioncontext.h"

#include <QTest>

#include <clocale>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

using Inpa::ExecutionContext;
using Inpa::Value;
using Inpa::ValueScope;
using Inpa::ValueType;

using ContextOp = std::function<void(ExecutionContext &)>;
// Both types must be registered so QTest data columns can carry them: ContextOp lets each failure
// row hold its own operation as a lambda, and Value lets the conversion tables hold ready-made
// values.
Q_DECLARE_METATYPE(ContextOp)
Q_DECLARE_METATYPE(Inpa::Value)

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The toInt rows expect this value for the exact INT_MIN text, and also for any real that is NaN,
// infinite or outside the 32-bit range, whatever its sign.
constexpr qint32 kIntMin = std::numeric_limits<qint32>::min();

// QByteArray(const char *) reads up to the first NUL byte, so rows built with this helper cannot
// embed zero bytes.
Value text(const char *s)
{
    return Value::fromText(QByteArray(s));
}

// Everything a context holds, for "changed nothing" comparisons.
QString dump(const Value &v)
{
    // Seven slash-separated fields cover every observable part of a value, so two values whose
    // dumps match cannot be told apart by these tests.
    return QStringLiteral("%1/%2/%3/%4/%5/%6/%7")
        .arg(int(v.type()))
        .arg(int(v.payload()))
        .arg(QString::fromUtf8(v.toString()))
        .arg(v.isReference())
        .arg(int(v.scope()))
        .arg(v.index())
        .arg(v.frameBase());
}

// Globals, constants and stack are each closed by "| ", followed by each marker as saved frame
// offset and stack size, and then the current frame offset; failures() compares this before and
// after a throwing call.
QString dump(const ExecutionContext &c)
{
    QString out;
    // The separators keep a value moving from one list to the next from producing the same string.
    for (const auto *list : {&c.globals, &c.constants, &c.stack}) {
        for (const Value &v : *list)
            out += dump(v) + QLatin1Char(' ');
        out += QLatin1String("| ");
    }
    for (const Inpa::CallMarker &m : c.markers)
        out += QStringLiteral("m%1,%2 ").arg(m.savedFrameOffset).arg(m.stackSize);
    return out + QStringLiteral("f%1").arg(c.frameOffset);
}

// Sets the reference fields directly, so a test can choose any scope, including unnamed numbers
// such as 7 or 9, and any frame base without going through makeReference.
Value reference(ValueScope scope, qint32 index, quint64 frameBase = 0)
{
    Value v(ValueType::Reference);
    v.setReference(scope, index, frameBase);
    return v;
}

} // namespace

class TestInpaValues : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The German run is only worth something when the C library really took the locale.
        const QByteArray expected = qgetenv("KORVU_EXPECT_LOCALE");
        // The check runs only when KORVU_EXPECT_LOCALE is set; its value must be a prefix of the
        // active LC_NUMERIC name.
        if (!expected.isEmpty()) {
            const char *numeric = std::setlocale(LC_NUMERIC, nullptr);
            QVERIFY2(numeric && QByteArray(numeric).startsWith(expected),
                     qPrintable(QStringLiteral("LC_NUMERIC is '%1', not %2: generate the locale "
                                               "(scripts/setup.sh runs localedef)")
                                    .arg(QString::fromLatin1(numeric), QString::fromLatin1(expected))));
            // A comma decimal point shows that number formatting really changed, so the
            // locale-sensitive rows below test something in this run.
            QCOMPARE(QByteArray(std::localeconv()->decimal_point), QByteArray(","));
        }
    }

    // Text is read as leading blanks, an optional sign, then digits up to the first non-digit;
    // text that overflows 32 bits yields 0 rather than a clamped value.
    void toInt_data()
    {
        QTest::addColumn<Value>("value");
        QTest::addColumn<qint32>("expected");
        QTest::newRow("text with blank and letters") << text(" 42abc") << 42;
        QTest::newRow("letters only") << text("abc") << 0;
        QTest::newRow("eleven nines") << text("99999999999") << 0;
        QTest::newRow("INT_MAX text") << text("2147483647") << 2147483647;
        QTest::newRow("one above INT_MAX") << text("2147483648") << 0;
        QTest::newRow("INT_MIN text") << text("-2147483648") << kIntMin;
        QTest::newRow("tab, sign, digits") << text("\t-17x") << -17;
        QTest::newRow("plus sign") << text("+5") << 5;
        // A blank between the sign and the digits makes the whole text unreadable, so the result
        // is 0.
        QTest::newRow("sign then blank") << text("- 5") << 0;
        // Leading zeros do not count toward overflow: fifteen characters still give 12.
        QTest::newRow("leading zeros past 32 bits") << text("000000000000012") << 12;
        // The comma ends the digits in either locale, so 3 is expected in both runs.
        QTest::newRow("decimal text") << text("3,9") << 3;
        QTest::newRow("empty text") << text("") << 0;
        // Reals are truncated toward zero: -2.7 gives -2, and 2147483647.9 gives 2147483647
        // because the truncated value still fits.
        QTest::newRow("-2.7") << Value::fromReal(-2.7) << -2;
        QTest::newRow("2.9") << Value::fromReal(2.9) << 2;
        QTest::newRow("just above INT_MAX") << Value::fromReal(2147483647.9) << 2147483647;
        // Truncation gives exactly -2147483648, which is in range, so this row reaches INT_MIN
        // legitimately.
        QTest::newRow("truncates to INT_MIN") << Value::fromReal(-2147483648.9) << kIntMin;
        // Out-of-range reals do not saturate by sign: both 3e9 and -3e9 give INT_MIN.
        QTest::newRow("3e9") << Value::fromReal(3e9) << kIntMin;
        QTest::newRow("-3e9") << Value::fromReal(-3e9) << kIntMin;
        QTest::newRow("NaN") << Value::fromReal(kNaN) << kIntMin;
        QTest::newRow("infinity") << Value::fromReal(kInf) << kIntMin;
        QTest::newRow("bool true") << Value::fromBool(true) << 1;
        // The Byte type does not narrow the payload: -7 comes back unchanged.
        QTest::newRow("byte type, int payload") << Value::fromInt(-7, ValueType::Byte) << -7;
        QTest::newRow("void") << Value() << 0;
    }
    void toInt()
    {
        QFETCH(Value, value);
        QFETCH(qint32, expected);
        QCOMPARE(value.toInt(), expected);
    }

    // An overflowing exponent gives 0.0, not infinity, and an exponent with no digits is ignored,
    // so "1e" reads as 1.0.
    void toReal_data()
    {
        QTest::addColumn<Value>("value");
        QTest::addColumn<double>("expected");
        QTest::newRow("1e400") << text("1e400") << 0.0;
        QTest::newRow("-1e400") << text("-1e400") << 0.0;
        QTest::newRow("number and rest") << text(" 2.5xyz") << 2.5;
        QTest::newRow("exponent") << text("1.25e2") << 125.0;
        QTest::newRow("open exponent") << text("1e") << 1.0;
        QTest::newRow("point first") << text("-.5") << -0.5;
        // Under de_DE the C library's strtod would accept the comma; 1.0 in both runs shows that
        // real parsing always uses a point, whatever LC_NUMERIC says.
        QTest::newRow("decimal comma stops") << text("1,5") << 1.0;
        // Words such as inf and nan, and hexadecimal forms, are not read as numbers and give 0.0.
        QTest::newRow("inf is no number") << text("inf") << 0.0;
        QTest::newRow("nan is no number") << text("nan") << 0.0;
        QTest::newRow("hexadecimal") << text("0x10") << 0.0;
        QTest::newRow("letters") << text("abc") << 0.0;
        QTest::newRow("int") << Value::fromInt(3) << 3.0;
        QTest::newRow("bool") << Value::fromBool(true) << 1.0;
        QTest::newRow("void") << Value() << 0.0;
    }
    void toReal()
    {
        QFETCH(Value, value);
        QFETCH(double, expected);
        QCOMPARE(value.toReal(), expected);
    }

    // Reals are printed with six fractional digits and a point in both locales, rounded at the
    // sixth digit (2.0000005 gives 2.000001), and large values are written out in full with no
    // exponent.
    void toString_data()
    {
        QTest::addColumn<Value>("value");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("1.5") << Value::fromReal(1.5) << QByteArray("1.500000");
        QTest::newRow("-0.25") << Value::fromReal(-0.25) << QByteArray("-0.250000");
        QTest::newRow("rounded") << Value::fromReal(2.0000005) << QByteArray("2.000001");
        QTest::newRow("1e20") << Value::fromReal(1e20) << QByteArray("100000000000000000000.000000");
        QTest::newRow("-7") << Value::fromInt(-7) << QByteArray("-7");
        QTest::newRow("INT_MIN") << Value::fromInt(kIntMin) << QByteArray("-2147483648");
        // Bools are spelled in upper case.
        QTest::newRow("true") << Value::fromBool(true) << QByteArray("TRUE");
        QTest::newRow("false") << Value::fromBool(false) << QByteArray("FALSE");
        // Text bytes come back unchanged, including non-ASCII bytes.
        QTest::newRow("text") << text("\xC3\xA4x") << QByteArray("\xC3\xA4x");
        // A void value converts to an empty byte array.
        QTest::newRow("void") << Value() << QByteArray();
    }
    void toString()
    {
        QFETCH(Value, value);
        QFETCH(QByteArray, expected);
        QCOMPARE(value.toString(), expected);
    }

    // Text is true whenever it is non-empty, so "0" is true; reals are false only for zero of
    // either sign, so NaN is true.
    void toBool_data()
    {
        QTest::addColumn<Value>("value");
        QTest::addColumn<bool>("expected");
        QTest::newRow("text 0") << text("0") << true;
        QTest::newRow("empty text") << text("") << false;
        QTest::newRow("0.0") << Value::fromReal(0.0) << false;
        QTest::newRow("-0.0") << Value::fromReal(-0.0) << false;
        QTest::newRow("NaN") << Value::fromReal(kNaN) << true;
        QTest::newRow("int 0") << Value::fromInt(0) << false;
        QTest::newRow("int -1") << Value::fromInt(-1) << true;
        QTest::newRow("void") << Value() << false;
    }
    void toBool()
    {
        QFETCH(Value, value);
        QFETCH(bool, expected);
        QCOMPARE(value.toBool(), expected);
    }

    // Codes 0 to 9 keep their own type; bytes, ints, longs, the two -like types and type 9 all
    // hold an Int payload, and an unknown code such as 42 falls back to void.
    void defaultValues_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("payload");
        using P = Value::Payload;
        QTest::newRow("void") << 0 << 0 << int(P::None);
        QTest::newRow("bool") << 1 << 1 << int(P::Bool);
        QTest::newRow("byte") << 2 << 2 << int(P::Int);
        QTest::newRow("int") << 3 << 3 << int(P::Int);
        QTest::newRow("long") << 4 << 4 << int(P::Int);
        QTest::newRow("real") << 5 << 5 << int(P::Real);
        QTest::newRow("string") << 6 << 6 << int(P::Text);
        QTest::newRow("long-like") << 7 << 7 << int(P::Int);
        QTest::newRow("int-like") << 8 << 8 << int(P::Int);
        QTest::newRow("reference type") << 9 << 9 << int(P::Int);
        QTest::newRow("unknown") << 42 << 0 << int(P::None);
    }
    void defaultValues()
    {
        QFETCH(int, code);
        QFETCH(int, type);
        QFETCH(int, payload);
        // The unknown row relies on casting a plain int that matches no named enumerator.
        const Value v = Inpa::makeDefaultValue(ValueType(code));
        QCOMPARE(int(v.type()), type);
        QCOMPARE(int(v.payload()), payload);
        // Every default value, even the one of type 9, is a plain value and converts to false.
        QVERIFY(!v.isReference());
        QVERIFY(!v.toBool());
    }

    // Assignment has to replace every field in both directions: a reference written over text, and
    // then text written over a reference, must leave nothing behind from the earlier contents.
    void copiesCarryEverything()
    {
        Value ref = reference(ValueScope::Local, 4, 99);
        Value t = text("shared");
        Value a = ref;
        Value b = t;
        b = a; // text replaced by a reference
        QCOMPARE(dump(b), dump(ref));
        a = t;
        QCOMPARE(a.textPayload(), QByteArray("shared"));
        QVERIFY(!a.isReference());
        Value moved = std::move(t);
        QCOMPARE(moved.toString(), QByteArray("shared"));
        // The build fails if Value grows past 40 bytes.
        static_assert(sizeof(Value) <= 40, "values are copied on every push");
    }

    void globalsFromTypes()
    {
        // Globals are given as type codes, each built with makeDefaultValue, so code 42 becomes
        // void and 6 gets a Text payload; constants are taken as given values.
        ExecutionContext c({1, 3, 6, 5, 42}, {text("c0"), Value::fromInt(5)});
        QCOMPARE(c.globals.size(), size_t(5));
        QCOMPARE(int(c.globals[0].type()), 1);
        QCOMPARE(c.globals[2].payload(), Value::Payload::Text);
        QCOMPARE(int(c.globals[4].type()), 0);
        QCOMPARE(c.getVariable(ValueScope::Const, 0).toString(), QByteArray("c0"));
        QVERIFY(c.stack.empty() && c.markers.empty());
        QCOMPARE(c.frameOffset, 0u);

        // A variable takes the type of the last value stored in it.
        c.setVariable(ValueScope::Global, 1, text("now text"));
        QCOMPARE(int(c.globals[1].type()), int(ValueType::String));
    }

    // A reference keeps the frame base that was current when it was made, 10 here, so after the
    // frame moves to 14 it still reaches stack[10 + 2] = 12, while getVariable uses the current
    // frame: 14 + 1 = 15.
    void referenceToCallersLocal()
    {
        ExecutionContext c({}, {});
        for (int i = 0; i < 16; ++i)
            c.push(Value::fromInt(i));
        c.frameOffset = 10;
        const Value ref = c.makeReference(ValueScope::Local, 2);
        QCOMPARE(int(ref.type()), int(ValueType::Reference));
        // A reference carries no payload of its own; its target is found through scope, index and
        // frame base.
        QCOMPARE(ref.payload(), Value::Payload::None);
        QCOMPARE(ref.frameBase(), 10u);

        c.frameOffset = 14; // a call moved the frame
        c.assignThroughReference(ref, text("out"));
        for (int i = 0; i < 16; ++i)
            QCOMPARE(c.stack[i].toString(), i == 12 ? QByteArray("out") : QByteArray::number(i));
        QCOMPARE(c.resolveReference(ref).toString(), QByteArray("out"));
        QCOMPARE(c.getVariable(ValueScope::Local, 1).toInt(), 15); // the current frame's local
    }

    // pushMarker(n) records n as the stack size to return to, together with the frame offset in
    // effect; popMarker restores that offset and shrinks the stack to n, but never grows it.
    void markers()
    {
        ExecutionContext c({}, {});
        QCOMPARE(c.markerStackSize(), 0u);
        // Popping with no marker must leave the context exactly as it was built.
        c.popMarker(); // nothing to pop
        QCOMPARE(dump(c), dump(ExecutionContext({}, {})));

        for (int i = 0; i < 3; ++i)
            c.push(Value::fromInt(i));
        c.frameOffset = 7;
        c.pushMarker(10); // above the stack
        c.frameOffset = 3;
        QCOMPARE(c.markerStackSize(), 10u);
        c.popMarker();
        // The marker recorded size 10, but the stack stays at 3 entries rather than being padded.
        QCOMPARE(c.stack.size(), size_t(3));
        QCOMPARE(c.frameOffset, 7u);

        c.pushMarker(1);
        c.frameOffset = 1;
        c.push(text("arg"));
        // Arguments start at the marker's recorded size, 1, so stack entries 1 to 3 are listed as
        // [0] to [2].
        QCOMPARE(c.describeArguments(), QStringLiteral("  [0] int=1  [1] int=2  [2] string=\"arg\""));
        c.popMarker();
        QCOMPARE(c.stack.size(), size_t(1));
        QCOMPARE(c.frameOffset, 7u);
    }

    void handles_data()
    {
        QTest::addColumn<int>("scope");
        QTest::newRow("screen") << 64;
        QTest::newRow("menu") << 65;
        QTest::newRow("state machine") << 66;
    }
    // These scopes are not stored in the context: getVariable returns an Int that is marked as a
    // reference and whose payload equals the index, and resolving it gives the same value back.
    void handles()
    {
        QFETCH(int, scope);
        const ExecutionContext c({}, {}); // nothing to look up
        const Value h = c.getVariable(ValueScope(scope), 3);
        QCOMPARE(int(h.type()), int(ValueType::Int));
        QCOMPARE(h.intPayload(), 3);
        QVERIFY(h.isReference());
        QCOMPARE(int(h.scope()), scope);
        QCOMPARE(h.index(), 3);
        QCOMPARE(h.frameBase(), 0u);
        QCOMPARE(dump(c.resolveReference(h)), dump(h));
        // makeReference for the same scopes gives type Reference, and the index again appears as
        // the int payload.
        const Value r = c.makeReference(ValueScope(scope), 5);
        QCOMPARE(int(r.type()), int(ValueType::Reference));
        QCOMPARE(r.intPayload(), 5);
    }

    void stackOperations()
    {
        ExecutionContext c({}, {});
        c.push(Value::fromReal(-2.7));
        c.push(text(" 12 "));
        c.push(Value::fromBool(true));
        // top() returns a writable slot, so the true just pushed is replaced before it is popped.
        c.top() = Value::fromInt(0); // written in place
        QCOMPARE(c.popBool(), false);
        // Pops come off in last-in, first-out order, each converting on the way: " 12 " gives 12
        // and -2.7 gives "-2.700000".
        QCOMPARE(c.popInt(), 12);
        QCOMPARE(c.popString(), QByteArray("-2.700000"));
        QVERIFY(c.stack.empty());
    }

    // Each argument is shown as a type name and value: long-like text is shown as long with its
    // converted value, bytes and type 9 without the reference flag as int, and references as
    // ref(scope#index), with ? for an unnamed scope.
    void describeArguments_data()
    {
        QTest::addColumn<Value>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("void") << Value() << "void";
        QTest::newRow("bool") << Value::fromBool(true) << "bool=true";
        QTest::newRow("long") << Value::fromInt(-4, ValueType::Long) << "long=-4";
        QTest::newRow("long-like text") << Value::fromText("17", ValueType::LongLike) << "long=17";
        QTest::newRow("real") << Value::fromReal(1.5) << "real=1.5";
        QTest::newRow("string") << text("a b") << "string=\"a b\"";
        QTest::newRow("byte") << Value::fromInt(200, ValueType::Byte) << "int=200";
        QTest::newRow("type 9 without reference") << Value::fromInt(0, ValueType::Reference) << "int=0";
        QTest::newRow("local reference") << reference(ValueScope::Local, 2) << "ref(local#2)";
        QTest::newRow("unknown scope") << reference(ValueScope(9), 1) << "ref(?#1)";
    }
    void describeArguments()
    {
        QFETCH(Value, value);
        QFETCH(QString, expected);
        ExecutionContext c({}, {});
        // With no marker there is no frame to describe.
        QCOMPARE(c.describeArguments(), QStringLiteral("  (no frame)"));
        c.push(text("below the marker"));
        c.pushMarker(1);
        // A value below the marker is never listed; with nothing above it the text is "(none)".
        QCOMPARE(c.describeArguments(), QStringLiteral("  (none)"));
        c.push(value);
        QCOMPARE(c.describeArguments(), QStringLiteral("  [0] ") + expected);
    }

    // Unless emptyStack is set, each row runs against stack [10, "a", 0.5] with one marker (saved
    // offset 0, size 1) and frame offset 1, so locals 0 and 1 exist and local 2 lands at 1 + 2 =
    // 3, which is not below 3.
    void failures_data()
    {
        QTest::addColumn<bool>("emptyStack");
        QTest::addColumn<ContextOp>("op");
        QTest::addColumn<QString>("message");
        const Value v = text("x");
        QTest::newRow("pop") << true << ContextOp([](auto &c) { c.pop(); }) << "Stack underflow";
        QTest::newRow("popInt") << true << ContextOp([](auto &c) { c.popInt(); }) << "Stack underflow";
        QTest::newRow("popString") << true << ContextOp([](auto &c) { c.popString(); }) << "Stack underflow";
        QTest::newRow("top") << true << ContextOp([](auto &c) { c.top(); }) << "Stack underflow";
        QTest::newRow("global past end")
            << false << ContextOp([](auto &c) { c.getVariable(ValueScope::Global, 2); })
            << "Global index out of bounds";
        QTest::newRow("negative global")
            << false << ContextOp([](auto &c) { c.getVariable(ValueScope::Global, -1); })
            << "Global index out of bounds";
        QTest::newRow("const past end")
            << false << ContextOp([](auto &c) { c.getVariable(ValueScope::Const, 2); })
            << "Const index out of bounds";
        // Scope 3 is not one getVariable accepts.
        QTest::newRow("get unknown scope")
            << false << ContextOp([](auto &c) { c.getVariable(ValueScope(3), 0); }) << "Unknown scope";
        QTest::newRow("set const") << false
                                   << ContextOp([v](auto &c) { c.setVariable(ValueScope::Const, 0, v); })
                                   << "Cannot set variable in this scope";
        QTest::newRow("set menu") << false
                                  << ContextOp([v](auto &c) { c.setVariable(ValueScope::Menu, 0, v); })
                                  << "Cannot set variable in this scope";
        QTest::newRow("set global past end")
            << false << ContextOp([v](auto &c) { c.setVariable(ValueScope::Global, 5, v); })
            << "Global index out of bounds";
        QTest::newRow("local past stack")
            << false << ContextOp([](auto &c) { c.getVariable(ValueScope::Local, 2); })
            << "Local index out of bounds: frameOffset=1 index=2 stackSize=3";
        // getLocal adds the explicit frame base, 3 + 0 = 3, and reports that base as frameOffset.
        QTest::newRow("getLocal with frame base")
            << false << ContextOp([](auto &c) { c.getLocal(0, 3); })
            << "Local index out of bounds: frameOffset=3 index=0 stackSize=3";
        QTest::newRow("setLocal past stack")
            << false << ContextOp([v](auto &c) { c.setLocal(2, 1, v); })
            << "Local index out of bounds (set): frameOffset=1 index=2 stackSize=3";
        // The negative index is reported as given; 1 + -2 falls below the stack.
        QTest::newRow("setLocal below stack")
            << false << ContextOp([v](auto &c) { c.setLocal(-2, 1, v); })
            << "Local index out of bounds (set): frameOffset=1 index=-2 stackSize=3";
        QTest::newRow("assign to a plain value")
            << false << ContextOp([v](auto &c) { c.assignThroughReference(Value::fromInt(0), v); })
            << "Not a reference";
        // Making a reference to a constant succeeds; the rejection comes only at assignment.
        QTest::newRow("assign to a constant") << false << ContextOp([v](auto &c) {
            c.assignThroughReference(c.makeReference(ValueScope::Const, 0), v);
        }) << "Cannot set variable in this scope";
        QTest::newRow("assign to a screen") << false << ContextOp([v](auto &c) {
            c.assignThroughReference(c.makeReference(ValueScope::Screen, 0), v);
        }) << "Cannot set variable in this scope";
        QTest::newRow("assign to global past end") << false << ContextOp([v](auto &c) {
            c.assignThroughReference(c.makeReference(ValueScope::Global, 9), v);
        }) << "Global index out of bounds";
        QTest::newRow("assign to local past stack") << false << ContextOp([v](auto &c) {
            // The reference's own frame base of 0 is checked and reported, not the current offset
            // of 1.
            c.assignThroughReference(reference(ValueScope::Local, 5, 0), v);
        }) << "Local index out of bounds (set): frameOffset=0 index=5 stackSize=3";
        QTest::newRow("resolve unknown scope")
            << false << ContextOp([](auto &c) { c.resolveReference(reference(ValueScope(7), 0)); })
            << "Unknown scope";
        QTest::newRow("resolve const past end")
            << false << ContextOp([](auto &c) { c.resolveReference(reference(ValueScope::Const, 4)); })
            << "Const index out of bounds";
    }
    // The operation must throw a std::runtime_error with exactly this text, and the context dump
    // must not change, so even a failing pop has to leave stack, markers and frame offset
    // untouched.
    void failures()
    {
        QFETCH(bool, emptyStack);
        QFETCH(ContextOp, op);
        QFETCH(QString, message);
        // Two globals built from codes 3 and 6, and two constants, set the bounds checked by the
        // global and const rows.
        ExecutionContext c({3, 6}, {text("c"), Value::fromInt(5)});
        if (!emptyStack) {
            c.push(Value::fromInt(10));
            c.pushMarker(1);
            c.frameOffset = 1;
            c.push(text("a"));
            c.push(Value::fromReal(0.5));
        }
        const QString before = dump(c);
        try {
            op(c);
            QFAIL("no failure");
        } catch (const std::runtime_error &e) {
            QCOMPARE(QString::fromUtf8(e.what()), message);
        }
        QCOMPARE(dump(c), before);
    }
};

// Runs under QCoreApplication; these tests need no GUI.
QTEST_GUILESS_MAIN(TestInpaValues)
#include "tst_inpavalues.moc"
