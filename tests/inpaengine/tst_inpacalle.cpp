// Simulated library calls: name parsing, argument reading above the call marker, results written
// through references only, the seventeen handlers against a recording host, and the formatter
// (also with hostile formats; registered again under AddressSanitizer and under a German locale).
#include "fakehostimports.h"
#include "inpaengine/calle.h"

#include <QRandomGenerator>
#include <QTest>

#include <clocale>
#include <stdexcept>

using namespace Inpa;

namespace {

// Results are written back only through references like this one, which points to a global slot.
Value ref(qint32 global)
{
    Value v(ValueType::Reference);
    v.setReference(ValueScope::Global, global);
    return v;
}

Value num(qint32 i)
{
    return Value::fromInt(i);
}

Value txt(const char *s)
{
    return Value::fromText(QByteArray(s));
}

// One script state: eight int globals, one constant, and a value below the call marker so
// that the arguments do not start at stack index 0.
struct Bench
{
    // Eight Int globals and one text constant. referenceToConstantFailsAfterEarlierWrites refers
    // to that constant as Const index 0.
    ExecutionContext ctx{QList<quint8>(8, quint8(ValueType::Int)), {txt("const")}};
    FakeHostImports host;
    CalleRegistry registry = buildCalleRegistry();

    // The caller's value puts the arguments' base at index 1 and is the single value left on the
    // stack after each call.
    Bench() { ctx.push(txt("caller's value")); }

    // False when no handler has the name's key.
    bool call(const QByteArray &name, const QList<Value> &args)
    {
        // The marker saves the stack size, so popMarker drops the arguments again whether or not a
        // handler was found.
        ctx.pushMarker(ctx.stack.size());
        for (const Value &v : args)
            ctx.push(v);
        // The handler is looked up by the parsed key, not by the raw name.
        const CalleSignature sig = parseCalleName(name);
        const auto handler = registry.constFind(sig.key);
        if (handler != registry.cend()) {
            CalleArgs a = CalleArgs::fromContext(ctx, sig);
            (*handler)(a, host);
        }
        ctx.popMarker();
        return handler != registry.cend();
    }

    // Prints "type:text" for the first n globals. An Int global no handler wrote reads 3:0.
    QString globals(int n = 4) const
    {
        QStringList out;
        for (int i = 0; i < n; ++i)
            out.append(QStringLiteral("%1:%2")
                           .arg(int(ctx.globals[size_t(i)].type()))
                           .arg(QString::fromUtf8(ctx.globals[size_t(i)].toString())));
        return out.join(QLatin1Char(' '));
    }
};

} // namespace

class TestInpaCalle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The variable is set only when the suite runs again under a German locale. The check
        // proves that the locale took and that the C decimal point is a comma, so the C-locale
        // format rows really test locale independence.
        const QByteArray expected = qgetenv("KORVU_EXPECT_LOCALE");
        if (!expected.isEmpty()) {
            const char *numeric = std::setlocale(LC_NUMERIC, nullptr);
            QVERIFY2(numeric && QByteArray(numeric).startsWith(expected),
                     "the German locale did not take: generate it (scripts/setup.sh runs localedef)");
            QCOMPARE(QByteArray(std::localeconv()->decimal_point), QByteArray(","));
        }
    }

    void parseName_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("dll");
        QTest::addColumn<QByteArray>("function");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<bool>("resultSlot");
        // The key is the lower-cased library and function joined by ::. dll is lower-cased too,
        // while function keeps its case.
        QTest::newRow("plain") << QByteArray("kernel32::GetTickCount") << QByteArray("kernel32")
                               << QByteArray("GetTickCount") << QByteArray("kernel32::gettickcount") << false;
        QTest::newRow("upper-case library")
            << QByteArray("KERNEL32::GetTickCount") << QByteArray("kernel32") << QByteArray("GetTickCount")
            << QByteArray("kernel32::gettickcount") << false;
        // A suffix holding % followed by a character gives a result slot. A % as the last
        // character, as in the next row, does not.
        QTest::newRow("suffix with result slot")
            << QByteArray("kernel32::GetPrivateProfileStringA:ssss%ds") << QByteArray("kernel32")
            << QByteArray("GetPrivateProfileStringA") << QByteArray("kernel32::getprivateprofilestringa")
            << true;
        QTest::newRow("percent as last character")
            << QByteArray("user32::CharLowerA:s%") << QByteArray("user32") << QByteArray("CharLowerA")
            << QByteArray("user32::charlowera") << false;
        QTest::newRow("library with extension")
            << QByteArray("kernel32.dll::GetTickCount") << QByteArray("kernel32.dll")
            << QByteArray("GetTickCount") << QByteArray("kernel32.dll::gettickcount") << false;
        // Without :: the library and function stay empty, but the key is still the lower-cased
        // whole name.
        QTest::newRow("no separator") << QByteArray("GetTickCount") << QByteArray() << QByteArray()
                                      << QByteArray("gettickcount") << false;
        QTest::newRow("one character")
            << QByteArray(":") << QByteArray() << QByteArray() << QByteArray(":") << false;
        QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray() << QByteArray() << false;
    }

    void parseName()
    {
        QFETCH(QByteArray, name);
        const CalleSignature sig = parseCalleName(name);
        QTEST(sig.dll, "dll");
        QTEST(sig.function, "function");
        QTEST(sig.key, "key");
        QTEST(sig.hasResultSlot, "resultSlot");
        QCOMPARE(sig.name, name);
    }

    void registryHasTheSeventeen()
    {
        const CalleRegistry registry = buildCalleRegistry();
        // Matching ignores case, but the library text must match exactly, so kernel32.dll finds no
        // handler.
        QCOMPARE(registry.size(), 17);
        Bench b;
        QVERIFY(b.call("KERNEL32::GetTickCount", {}));
        QVERIFY(!b.call("kernel32.dll::GetTickCount", {}));
    }

    void handlers_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QList<Value>>("args");
        QTest::addColumn<bool>("hostAnswer");
        QTest::addColumn<QString>("hostLog");
        QTest::addColumn<QString>("globals");

        // An Int global that no handler wrote.
        const QString untouched = QStringLiteral("3:0");
        // 260 is the buffer size, ref(1) the buffer and ref(2) the result slot. The text goes to
        // global 1, and its length, 19 for C:/EC-APPS/INPA/BIN, goes to global 2.
        QTest::newRow("GetCurrentDirectoryA")
            << QByteArray("kernel32::GetCurrentDirectoryA:%d") << QList<Value>{num(260), ref(1), ref(2)}
            << true << "getCurrentDirectory()"
            << "3:0 6:C:/EC-APPS/INPA/BIN 4:19 3:0";
        // The buffer and the result slot are both global 1, and the result is written last, so
        // global 1 ends as Int 19.
        QTest::newRow("GetCurrentDirectoryA, result slot is the buffer: later write stays")
            << QByteArray("kernel32::GetCurrentDirectoryA:%d") << QList<Value>{num(260), ref(1)} << true
            << "getCurrentDirectory()"
            << "3:0 4:19 3:0 3:0";
        QTest::newRow("SetCurrentDirectoryA")
            << QByteArray("kernel32::SetCurrentDirectoryA:%d") << QList<Value>{txt("C:\\X"), ref(1)} << true
            << "setCurrentDirectory(C:\\X)"
            << "3:0 4:1 3:0 3:0";
        QTest::newRow("SetCurrentDirectoryA fails")
            << QByteArray("kernel32::SetCurrentDirectoryA:%d") << QList<Value>{txt("Y"), ref(1)} << false
            << "setCurrentDirectory(Y)"
            << "3:0 4:0 3:0 3:0";
        QTest::newRow("CreateDirectoryA")
            << QByteArray("kernel32::CreateDirectoryA:%d") << QList<Value>{txt("D"), num(0), ref(1)} << true
            << "createDirectory(D)"
            << "3:0 4:1 3:0 3:0";
        // OpenFile's result is 0 when the host reports the file exists and -1 when it does not.
        QTest::newRow("OpenFile exists")
            << QByteArray("kernel32::OpenFile:%d") << QList<Value>{txt("A.DAT"), ref(0), num(0), ref(1)}
            << true << "fileExists(A.DAT)"
            << "3:0 4:0 3:0 3:0";
        QTest::newRow("OpenFile missing")
            << QByteArray("kernel32::OpenFile:%d") << QList<Value>{txt("A.DAT"), ref(0), num(0), ref(1)}
            << false << "fileExists(A.DAT)"
            << "3:0 4:-1 3:0 3:0";
        // The buffer size of 1 does not shorten the text: global 1 gets all of "answer" and the
        // result is its length 6.
        QTest::newRow("GetPrivateProfileStringA, one-byte buffer")
            << QByteArray("kernel32::GetPrivateProfileStringA:%d")
            << QList<Value>{txt("S"), txt("K"), txt("def"), ref(1), num(1), txt("X.INI"), ref(2)} << true
            << "getPrivateProfileString(S|K|def|X.INI)"
            << "3:0 6:answer 4:6 3:0";
        QTest::newRow("GetPrivateProfileIntA")
            << QByteArray("kernel32::GetPrivateProfileIntA:%d")
            << QList<Value>{txt("S"), txt("K"), txt("3"), txt("X.INI"), ref(1)} << true
            << "getPrivateProfileInt(S|K|3|X.INI)"
            << "3:0 4:17 3:0 3:0";
        QTest::newRow("WritePrivateProfileStringA")
            << QByteArray("kernel32::WritePrivateProfileStringA:%d")
            << QList<Value>{txt("S"), txt("K"), num(5), txt("X.INI"), ref(1)} << true
            << "writePrivateProfileString(S|K|5|X.INI)"
            << "3:0 4:1 3:0 3:0";
        QTest::newRow("GetEnvironmentVariableA")
            << QByteArray("kernel32::GetEnvironmentVariableA:%d")
            << QList<Value>{txt("PATH"), ref(1), num(100), ref(2)} << true << "getEnvironmentVariable(PATH)"
            << "3:0 6:answer 4:6 3:0";
        // Three references: text to global 1, its length to global 2 and the result 1 to global 3.
        QTest::newRow("GetComputerNameA")
            << QByteArray("kernel32::GetComputerNameA:%d") << QList<Value>{ref(1), ref(2), ref(3)} << true
            << "getComputerName()"
            << "3:0 6:answer 4:6 4:1";
        QTest::newRow("GetWindowsDirectoryA")
            << QByteArray("kernel32::GetWindowsDirectoryA:%d") << QList<Value>{ref(1), num(260), ref(2)}
            << true << "getWindowsDirectory()"
            << "3:0 6:answer 4:6 3:0";
        QTest::newRow("GetCommandLineA") << QByteArray("kernel32::GetCommandLineA:%s") << QList<Value>{ref(1)}
                                         << true << "getCommandLine()"
                                         << "3:0 6:answer 3:0 3:0";
        QTest::newRow("GetTickCount, low 32 bits")
            << QByteArray("KERNEL32::GetTickCount:%d") << QList<Value>{ref(1)} << true << "getTickCount()"
            << "3:0 4:5 3:0 3:0";
        // Without the :%d suffix there is no result slot, so the reference argument stays
        // untouched.
        QTest::newRow("GetTickCount without result slot")
            << QByteArray("kernel32::GetTickCount") << QList<Value>{ref(1)} << true << "getTickCount()"
            << "3:0 " + untouched + " 3:0 3:0";
        QTest::newRow("GetUserNameA") << QByteArray("advapi32::GetUserNameA:%d")
                                      << QList<Value>{ref(1), ref(2), ref(3)} << true << "getUserName()"
                                      << "3:0 6:answer 4:6 4:1";
        // The input is a text value, not a reference, so only the result slot, global 2, changes.
        QTest::newRow("CharLowerA by value: only the result")
            << QByteArray("user32::CharLowerA:%s") << QList<Value>{txt("MiXeD"), ref(2)} << true
            << "charLower(MiXeD)"
            << "3:0 3:0 6:mixed 3:0";
        // Global 1 holds Int 0, so it is read as the text "0" and written back as text, which
        // changes its type.
        QTest::newRow("CharUpperA through a reference, no result slot")
            << QByteArray("user32::CharUpperA") << QList<Value>{ref(1)} << true << "charUpper(0)"
            << "3:0 6:0 3:0 3:0";
        // No host call is logged. The formatted text goes to global 1 and its length 5 to global
        // 2.
        QTest::newRow("wvsprintfA") << QByteArray("user32::wvsprintfA:%d")
                                    << QList<Value>{ref(1), txt("v=%d!"), num(42), ref(2)} << true << ""
                                    << "3:0 6:v=42! 4:5 3:0";
        QTest::newRow("wvsprintfA without value: text part empty")
            << QByteArray("user32::wvsprintfA:%d") << QList<Value>{ref(1), txt("[%s]"), ref(2)} << true << ""
            << "3:0 6:[] 4:2 3:0";
        // With no result slot, only the buffer is written.
        QTest::newRow("wvsprintfA without value: number 0")
            << QByteArray("user32::wvsprintfA") << QList<Value>{ref(1), txt("[%d]")} << true << ""
            << "3:0 6:[0] 3:0 3:0";
        QTest::newRow("ShellExecuteA started")
            << QByteArray("shell32::ShellExecuteA:%d")
            << QList<Value>{num(0), txt("open"), txt("x.exe"), txt("-a b"), txt(""), num(1), ref(1)} << true
            << "shellExecute(open|x.exe|-a b)"
            << "3:0 4:42 3:0 3:0";
        QTest::newRow("ShellExecuteA refused")
            << QByteArray("shell32::ShellExecuteA:%d")
            << QList<Value>{num(0), txt("open"), txt("x.exe"), txt(""), txt(""), num(1), ref(1)} << false
            << "shellExecute(open|x.exe|)"
            << "3:0 4:0 3:0 3:0";
        // With no arguments, reads give empty text and writes to absent references are skipped, so
        // every global stays untouched.
        QTest::newRow("missing arguments read empty, writes dropped")
            << QByteArray("kernel32::GetPrivateProfileStringA:%d") << QList<Value>{} << true
            << "getPrivateProfileString(|||)"
            << "3:0 3:0 3:0 3:0";
    }

    void handlers()
    {
        QFETCH(QByteArray, name);
        QFETCH(QList<Value>, args);
        Bench b;
        QFETCH(bool, hostAnswer);
        b.host.boolAnswer = hostAnswer;
        QVERIFY(b.call(name, args));
        QTEST(b.host.log.join(QLatin1Char(';')), "hostLog");
        QTEST(b.globals(), "globals");
        // One value is left, the caller's value; all pushed arguments were dropped with the
        // marker.
        QCOMPARE(b.ctx.stack.size(), size_t(1)); // the marker dropped the arguments
    }

    // Writes happen in order: global 1 gets its text before the reference to a constant throws,
    // and global 3 is never written. The earlier write is not undone.
    void referenceToConstantFailsAfterEarlierWrites()
    {
        Bench b;
        Value constant(ValueType::Reference);
        constant.setReference(ValueScope::Const, 0);
        b.ctx.pushMarker(b.ctx.stack.size());
        b.ctx.push(ref(1));
        b.ctx.push(constant);
        b.ctx.push(ref(3));
        const CalleSignature sig = parseCalleName("kernel32::GetComputerNameA:%d");
        CalleArgs a = CalleArgs::fromContext(b.ctx, sig);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, b.registry.value(sig.key)(a, b.host));
        QCOMPARE(b.globals(), QStringLiteral("3:0 6:answer 3:0 3:0"));
    }

    void argumentsFollowReferences()
    {
        Bench b;
        b.ctx.globals[4] = txt("from a global");
        b.ctx.pushMarker(b.ctx.stack.size());
        b.ctx.push(ref(4));
        b.ctx.push(num(-3));
        CalleArgs a = CalleArgs::fromContext(b.ctx, parseCalleName("x::y"));
        // base 1 because of the caller's value. Reads past count give 0, empty text or a Void
        // value.
        QCOMPARE(a.base, quint64(1));
        QCOMPARE(a.count, quint64(2));
        QCOMPARE(a.argText(0), QByteArray("from a global"));
        QCOMPARE(a.argInt(1), -3);
        QCOMPARE(a.argInt(2), 0);
        QCOMPARE(a.argText(7), QByteArray());
        QCOMPARE(a.value(9).type(), ValueType::Void);
    }

    void markerAboveStack()
    {
        // A marker that saved more values than the stack holds gives no arguments.
        Bench b;
        // The marker claims 10 saved values while the stack holds 1, so the handler sees no
        // arguments and leaves the stack as it was.
        b.ctx.pushMarker(10);
        CalleArgs a = CalleArgs::fromContext(b.ctx, parseCalleName("user32::wvsprintfA:%d"));
        QCOMPARE(a.count, quint64(0));
        b.registry.value("user32::wvsprintfa")(a, b.host);
        QCOMPARE(b.ctx.stack.size(), size_t(1));
    }

    void format_data()
    {
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<qint32>("intValue");
        QTest::addColumn<double>("realValue");
        QTest::addColumn<QByteArray>("textValue");
        QTest::addColumn<QByteArray>("expected");
        // formatFirstConversion expands only the first conversion, taking the int, real or text
        // value according to its conversion character.
        QTest::newRow("real, width 5 precision 2")
            << QByteArray("Pi:%5.2f end") << 3 << 3.14159 << QByteArray() << QByteArray("Pi: 3.14 end");
        QTest::newRow("left-aligned real, C locale")
            << QByteArray("%-5.2f") << 3 << 3.14159 << QByteArray() << QByteArray("3.14 ");
        QTest::newRow("exponent") << QByteArray("%.1e") << 0 << 12345.0 << QByteArray()
                                  << QByteArray("1.2e+04");
        QTest::newRow("only the first conversion")
            << QByteArray("%d and %d") << 7 << 7.0 << QByteArray() << QByteArray("7 and %d");
        // Text outside the first conversion is copied verbatim, so %% is not collapsed.
        QTest::newRow("doubled percent stays doubled")
            << QByteArray("100%% sure") << 1 << 1.0 << QByteArray() << QByteArray("100%% sure");
        QTest::newRow("percent at the end")
            << QByteArray("50%") << 1 << 1.0 << QByteArray() << QByteArray("50%");
        QTest::newRow("no percent") << QByteArray("plain") << 1 << 1.0 << QByteArray() << QByteArray("plain");
        // %n, %p and, below, %a are copied unexpanded.
        QTest::newRow("n copied") << QByteArray("a%nb") << 1 << 1.0 << QByteArray() << QByteArray("a%nb");
        QTest::newRow("p copied") << QByteArray("%08p") << 1 << 1.0 << QByteArray() << QByteArray("%08p");
        QTest::newRow("no conversion character")
            << QByteArray("x%-08.3l") << 1 << 1.0 << QByteArray() << QByteArray("x%-08.3l");
        QTest::newRow("long modifier dropped")
            << QByteArray("%ld") << 5 << 5.0 << QByteArray() << QByteArray("5");
        QTest::newRow("wide text modifier on s")
            << QByteArray("<%ls>") << 0 << 0.0 << QByteArray("abc") << QByteArray("<abc>");
        QTest::newRow("several modifiers on real")
            << QByteArray("%hhLLf") << 0 << 0.5 << QByteArray() << QByteArray("0.500000");
        // The int is taken as an unsigned 32-bit value for x and u, so -1 becomes ffffffff and
        // 4294967295.
        QTest::newRow("unsigned hex of -1")
            << QByteArray("%x") << -1 << 0.0 << QByteArray() << QByteArray("ffffffff");
        QTest::newRow("unsigned of -1")
            << QByteArray("%u") << -1 << 0.0 << QByteArray() << QByteArray("4294967295");
        QTest::newRow("zero-padded int")
            << QByteArray("%05d") << -42 << 0.0 << QByteArray() << QByteArray("-0042");
        // Only the low byte is used: 0x141 gives 0x41, and the width flag has no effect.
        QTest::newRow("char low byte, flags ignored")
            << QByteArray("%-9c|") << 0x141 << 0.0 << QByteArray() << QByteArray("A|");
        QTest::newRow("text precision")
            << QByteArray("%.2s") << 0 << 0.0 << QByteArray("hello") << QByteArray("he");
        // Width, precision and text are all capped so the formatted part is 127 bytes: 126 spaces
        // plus "1", "1." plus 125 zeros, and 127 x's.
        QTest::newRow("huge width clamped")
            << QByteArray("%999999999999d|") << 1 << 0.0 << QByteArray() << QByteArray(126, ' ') + "1|";
        QTest::newRow("huge precision clamped")
            << QByteArray("%.4000f") << 0 << 1.0 << QByteArray() << "1." + QByteArray(125, '0');
        QTest::newRow("long text cut")
            << QByteArray("%s!") << 0 << 0.0 << QByteArray(300, 'x') << QByteArray(127, 'x') + "!";
        QTest::newRow("hex float not expanded")
            << QByteArray("%a") << 0 << 1.0 << QByteArray() << QByteArray("%a");
    }

    void format()
    {
        QFETCH(QByteArray, format);
        QFETCH(qint32, intValue);
        QFETCH(double, realValue);
        QFETCH(QByteArray, textValue);
        QTEST(formatFirstConversion(format, intValue, realValue, textValue), "expected");
    }

    void hostileFormats()
    {
        // Random specs from the characters that matter; no crash, no read beyond the text, and
        // the formatted part never exceeds 127 bytes.
        static const char alphabet[] = "%%%%-+0 #.123456789hlLIzjtdiuoxXcsnpeEfFgGaAS*$'";
        // A positive KORVU_FUZZ_CASES replaces the default of 20000 cases.
        const int cases = qEnvironmentVariableIntValue("KORVU_FUZZ_CASES") > 0
                              ? qEnvironmentVariableIntValue("KORVU_FUZZ_CASES")
                              : 20000;
        // A fixed seed makes any failing format repeat on every run.
        QRandomGenerator rng(0x63);
        for (int n = 0; n < cases; ++n) {
            QByteArray format;
            const int length = int(rng.bounded(24));
            for (int i = 0; i < length; ++i)
                format.append(alphabet[rng.bounded(int(sizeof alphabet) - 1)]);
            QByteArray text(int(rng.bounded(200)), 'z');
            // The reals include both extremes, both infinities, NaN and the smallest subnormal.
            const double reals[] = {0.0, -1e308, 1e308, 3.5, qInf(), -qInf(), qQNaN(), 5e-324};
            const QByteArray out = formatFirstConversion(
                format, qint32(rng.generate()), reals[rng.bounded(8)], text.left(int(rng.bounded(200))));
            // Everything outside the conversion is copied, so the output can exceed the format by
            // at most the 127-byte formatted part.
            QVERIFY2(out.size() <= format.size() + 127, format.constData());
        }
    }
};

QTEST_GUILESS_MAIN(TestInpaCalle)
#include "tst_inpacalle.moc"
