// Seeded fuzz of the compiled-script loader: every prefix of writer files in both encodings,
// and thousands of mutated copies. Each gives a program or one of the loader's defined errors,
// and the heap in use while loading stays proportional to the file (a count field is never
// trusted for an allocation). Built once more under AddressSanitizer and UBSan.
#include "heapmeter.h"
#include "inpaengine/iporeader.h"
#include "ipoassembler.h"
#include "ipofixturewriter.h"
#include "programdigest.h"

#include <QRandomGenerator>
#include <QTest>

#include <stdexcept>

using namespace IpoFixture;

namespace {

// Builds a writer header from the fields the base file varies (name, id, aux and first text);
// every other field keeps the value a default Header has.
Header named(const QByteArray &name, qint16 id, qint16 aux = 0, const QByteArray &text1 = {})
{
    Header h;
    h.name = name;
    h.id = id;
    h.aux = aux;
    h.text1 = text1;
    return h;
}

// Builds one file in the given encoding that holds every record kind the writer offers. It has two
// functions, a screen with a cycle block and two lines, a menu with two items, a state machine
// with one state, globals, constants and a skipped record. The second version byte is 4, so its
// digest starts "v2.4" or "v1.4".
QByteArray baseFile(quint8 version)
{
    ConstantPool pool;
    IpoAssembler a(&pool);
    // The body mixes markers, a text with Latin-1 bytes, int, long and real pushes, a system call,
    // a global load, a comparison, and forward and backward jumps. Instruction decoding and the
    // constant pool are both exercised.
    a.label("loop")
        .marker()
        .pushText("Text \xE4\xF6\xFC")
        .push(TypeSub::Int, 3)
        .push(TypeSub::Long, 0x8000)
        .callSystem("textout")
        .load(Scope::Global, 0)
        .pushReal(0.25)
        .op(Operator::Greater)
        .pop(1)
        .jumpIfFalse("out")
        .marker()
        .callE("user32.dll::MessageBoxA")
        .jump("loop")
        .label("out")
        .ret();
    const QList<Instr> code = a.code();
    // A two-instruction body shared by every sub-block, so those records stay short but still
    // carry code.
    const QList<Instr> small{Instr(Op::Nop), Instr(Op::Return)};

    IpoFixtureWriter w(version, 4);
    // The type list has no 2, because the v1.x writer throws on that global type and the same list
    // serves both encodings.
    w.globals({1, 3, 4, 5, 6, 7, 0});
    w.function(0, "inpainit", code).function(7, "helper", small, 35);
    w.screen(Block{named("screen", 1), code}, Block{named("cycle", 1), small},
             {Line{Block{named("line", 2), small}, {Block{named("sub", 3), small}}},
              Line{Block{named("line2", 4), {}}, {}}});
    w.menu(Block{named("menu", 1), small},
           {Block{named("F1", 11, 1, "Start"), code}, Block{named("F10", 12, 10, "Ende"), small}});
    w.stateMachine(Block{named("sm", 1), small}, {Block{named("s1", 1), small}});
    QList<Constant> constants = pool.constants();
    constants += {Constant::boolean(true), Constant::int16(-300), Constant::int32(123456)};
    // These constant forms are written only in the current encoding; the v1.x file keeps to
    // boolean, 16- and 32-bit integers and what the pool produced.
    if (version != 1)
        constants +=
            {Constant::byte(200), Constant::bare(0), Constant::int32(9, Type::IntLike), Constant::bare(77)};
    w.constants(constants);
    // Kind 99 with a name is skipped by its count, so the 12 body bytes exercise the loader's skip
    // path.
    w.skipped(99, QByteArray(12, '\x11'), "skipped");
    return w.bytes();
}

// Applies one to four random edits to data. Each edit picks a position inside the data as it is at
// that moment. The edits overwrite, remove, insert or truncate bytes. The loop stops early once an
// edit has emptied the data.
void mutate(QRandomGenerator &rng, QByteArray &data)
{
    // Bytes the format gives a meaning: kinds and sub-record marks, line feed, v1.x switch.
    static const char special[] = {'\0', '\x01', '\x02', '\x05', '\x0A', '\x11', '\x12',
                                   '!',  '"',    '#',    '$',    '%',    '\xFF'};
    const int ops = 1 + int(rng.bounded(4));
    for (int k = 0; k < ops && !data.isEmpty(); ++k) {
        // The position is always a valid index, because the loop only runs while data is not
        // empty.
        const qsizetype at = qsizetype(rng.bounded(quint32(data.size())));
        switch (rng.bounded(7)) {
        case 0:
            data[at] = char(rng.bounded(256));
            break;
        case 1:
            data[at] = special[rng.bounded(int(sizeof special))];
            break;
        // Writing 0xFF 0xFF over a two-byte field gives its largest value. This checks that a
        // count is never trusted for an allocation.
        case 2: // a large count or id
            data[at] = '\xFF';
            if (at + 1 < data.size())
                data[at + 1] = '\xFF';
            break;
        case 3:
            // Removes 1 to 16 bytes; QByteArray::remove stops at the end when fewer remain.
            data.remove(at, qsizetype(rng.bounded(16)) + 1);
            break;
        case 4:
            // Inserts a copy of 0 to 39 bytes taken from a random place in the same data; mid
            // returns fewer bytes near the end.
            data.insert(at,
                        data.mid(qsizetype(rng.bounded(quint32(data.size()))), qsizetype(rng.bounded(40))));
            break;
        case 5:
            // Cuts the data at the chosen position; at 0 this empties it and ends the edits.
            data.truncate(at);
            break;
        default: {
            // Inserts 0 to 11 random bytes.
            QByteArray junk(qsizetype(rng.bounded(12)), '\0');
            for (char &c : junk)
                c = char(rng.bounded(256));
            data.insert(at, junk);
        }
        }
    }
    // One case in eight rewrites byte 0, the first version byte, to 1, so a current file is then
    // read as v1.x.
    if (rng.bounded(8) == 0 && data.size() > 0)
        data[0] = '\x01'; // the other encoding
}

// Takes the case count from KORVU_FUZZ_CASES when it parses to a positive integer; "0", "-5" or an
// unset variable all give 10000.
int fuzzCases()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("KORVU_FUZZ_CASES", &ok);
    return ok && n > 0 ? n : 10000;
}

} // namespace

class TestIpoFuzz : public QObject
{
    Q_OBJECT

private slots:
    void fuzz_data()
    {
        QTest::addColumn<quint8>("version");
        QTest::addColumn<quint32>("seed");
        // Each encoding has a fixed seed, so a failing mutation repeats on every run.
        QTest::newRow("current") << quint8(2) << 61001u;
        QTest::newRow("v1.x") << quint8(1) << 61002u;
    }
    void fuzz()
    {
        QFETCH(quint8, version);
        QFETCH(quint32, seed);
        const QByteArray base = baseFile(version);
        // The unmutated file must load, and its digest must begin with both version bytes.
        QCOMPARE(ProgramDigest::of(Inpa::parseIpo(base)).left(4), QStringLiteral("v%1.4").arg(version));

        int loaded = 0;
        int refused = 0;
        // QFAIL inside the lambda returns only from the lambda, which is why each loop below
        // checks currentTestFailed. The hex dump of the input lets a failure be reproduced.
        auto check = [&](const QByteArray &data) {
            const QString problem = loadOne(data, loaded, refused);
            if (!problem.isEmpty()) {
                QFAIL(qPrintable(problem + QStringLiteral(" for ") + QString::fromLatin1(data.toHex())));
            }
        };

        // Every prefix is tried, from the empty file to the whole file, so the loader meets an end
        // of file at each field.
        for (qsizetype n = 0; n <= base.size(); ++n) {
            check(base.left(n));
            if (QTest::currentTestFailed())
                return;
        }
        QRandomGenerator rng(seed);
        const int cases = fuzzCases();
        for (int i = 0; i < cases; ++i) {
            // Each case starts again from base, so edits never pile up across cases.
            QByteArray data = base;
            mutate(rng, data);
            check(data);
            if (QTest::currentTestFailed())
                return;
        }
        qInfo("%d loaded, %d refused", loaded, refused);
        // Requires both outcomes to occur; a run where every case loaded, or every case was
        // refused, would show that the mutations missed one path.
        QVERIFY(loaded > 0 && refused > 0);
    }

private:
    // Empty when the outcome is one the loader defines.
    static QString loadOne(const QByteArray &data, int &loaded, int &refused)
    {
#ifdef KORVU_HEAP_METER
        const qint64 base = HeapMeter::start();
#endif
        QString problem;
        try {
            const IpoProgram p = Inpa::parseIpo(data);
            ++loaded;
            qsizetype instructions = 0;
            for (const Inpa::FunctionBlock &f : p.functions)
                instructions += f.instructions.size();
            // Each instruction takes four bytes in the file, and each global type and each
            // constant at least one. A 100-byte file yielding 30 function instructions is
            // reported, because 120 exceeds 100.
            if (instructions * 4 > data.size() || p.constants.values.size() > data.size() ||
                p.globals.types.size() > data.size())
                problem = QStringLiteral("program larger than its file");
        } catch (const std::runtime_error &e) {
            ++refused;
            const QString message = QString::fromUtf8(e.what());
            // A refusal counts as defined only when its message starts with one of these prefixes.
            static const char *const defined[] = {
                "Unexpected end of file at offset ", "Invalid magic: expected 'TEST-Infotext', got '",
                "Unknown v1.x global type byte: 0x", "Unknown v1.x constant type byte: 0x"};
            bool known = false;
            for (const char *prefix : defined)
                known = known || message.startsWith(QLatin1String(prefix));
            if (!known)
                problem = QStringLiteral("undefined error '%1'").arg(message);
            // The number after the end-of-file prefix may equal the file size, as with offset 0
            // for an empty file, but not exceed it. A non-numeric tail parses as 0 and passes.
            if (message.startsWith(QLatin1String(defined[0])) &&
                message.mid(qsizetype(strlen(defined[0]))).toLongLong() > data.size())
                problem = QStringLiteral("offset beyond the file: ") + message;
        }
#ifdef KORVU_HEAP_METER
        const qint64 peak = HeapMeter::peakSince(base);
        // The bound is 64 heap bytes per file byte plus 64 KiB; a 1000-byte file may peak at
        // 129536 bytes.
        if (peak > 64 * data.size() + 64 * 1024)
            problem = QStringLiteral("%1 bytes of heap for %2 bytes of file").arg(peak).arg(data.size());
#endif
        return problem;
    }
};

QTEST_GUILESS_MAIN(TestIpoFuzz)
#include "tst_ipofuzz.moc"
