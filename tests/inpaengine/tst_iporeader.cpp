// Loader of compiled INPA scripts: record kinds and sub-records, both encodings, constants,
// texts, the failure messages, and a file with every record kind read back field by field.
// Every fixture comes from the fixture writer.
#include "inpaengine/iporeader.h"
#include "ipoassembler.h"
#include "ipofixturewriter.h"
#include "programdigest.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace IpoFixture;
using W = IpoFixtureWriter;

namespace {

// Returns the digest, or "error: " followed by the message, so each data row compares a single
// string whatever the outcome.
QString load(const QByteArray &bytes)
{
    try {
        return ProgramDigest::of(Inpa::parseIpo(bytes));
    } catch (const std::runtime_error &e) {
        return QStringLiteral("error: ") + QString::fromUtf8(e.what());
    }
}

QString endAt(qsizetype offset)
{
    return QStringLiteral("error: Unexpected end of file at offset %1").arg(offset);
}

// Sets only kind, name and id; the other fields keep the values a default Header has.
Header header(quint8 kind, const QByteArray &name, qint16 id = 0)
{
    Header h;
    h.kind = kind;
    h.name = name;
    h.id = id;
    return h;
}

// Sets every header field, so read-back checks can cover aux, both texts and the flag.
Header fullHeader(quint8 kind, const QByteArray &name, qint16 id, qint16 aux, const QByteArray &text1,
                  const QByteArray &text2, quint8 flag)
{
    Header h = header(kind, name, id);
    h.aux = aux;
    h.text1 = text1;
    h.text2 = text2;
    h.flag = flag;
    return h;
}

// What the loader must make of a writer header: Latin-1 texts as UTF-8.
IpoRecordHeader expected(const Header &h, quint16 count)
{
    // Converts writer bytes from Latin-1 to UTF-8, so "\xE4" is expected as "\xC3\xA4".
    auto utf8 = [](const QByteArray &latin1) { return QString::fromLatin1(latin1).toUtf8(); };
    IpoRecordHeader r;
    r.kind = h.kind;
    r.name = utf8(h.name);
    r.id = h.id;
    r.aux = h.aux;
    r.text1 = utf8(h.text1);
    r.text2 = utf8(h.text2);
    r.flag = h.flag;
    // A count set explicitly on the writer header wins; otherwise the count is the block's
    // instruction count.
    r.count = h.count.value_or(count);
    return r;
}

// Copies opcode, sub-code and operand unchanged, because the loader must give back instructions as
// assembled in both encodings; v1.x files are translated back to current opcodes.
Inpa::FunctionBlock expected(const Block &b)
{
    Inpa::FunctionBlock block;
    block.header = expected(b.header, quint16(b.code.size()));
    for (const Instr &i : b.code)
        block.instructions.append(Inpa::Instruction{i.opcode, i.subCode, i.operand});
    return block;
}

QList<IpoItem> expectedItems(const QList<Block> &blocks, quint8 kind)
{
    QList<IpoItem> out;
    // The block is taken by value, so its kind can be set to the one the loader records for that
    // sub-record, such as '#' for line items, '$' for menu items and '%' for states.
    for (Block b : blocks) {
        b.header.kind = kind;
        const Inpa::FunctionBlock block = expected(b);
        out.append(IpoItem{block.header, block});
    }
    return out;
}

// One Nop; digests show it as [04000000].
const QList<Instr> kNop{Instr(Op::Nop)};

// A function record in the current encoding without file header: body for skipped records.
QByteArray hiddenFunction()
{
    // Record bytes without the file header, used as the body of skipped records. The expected
    // digests have no F1:hidden, which shows the body was passed over and not parsed.
    return W::withoutHeader().function(1, "hidden", kNop).bytes();
}

} // namespace

class TestIpoReader : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs a writer file with the digest or the error string load must return.
    void records_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("expected");

        // A default writer gives version 2.0 and a file with no records.
        QTest::newRow("header only") << W().bytes() << "v2.0";
        // The magic may end at the end of the file without its line feed.
        QTest::newRow("magic without line feed") << W(2, 0, "TEST-Infotext").bytes() << "v2.0";
        QTest::newRow("version bytes kept") << W(7, 9).bytes() << "v7.9";
        // Records after the terminator are never read, so function 2 is missing.
        QTest::newRow("terminator stops loading")
            << W().function(1, "a", kNop).terminator().function(2, "b", kNop).bytes()
            << "v2.0 F1:a[04000000]";
        // Kind 0 with an empty name ends loading whatever its id, aux, texts and flag hold.
        QTest::newRow("terminator's other fields do not matter")
            << W().recordHeader(fullHeader(0, "", 7, 3, "t", "u", 9)).function(2, "b", kNop).bytes()
            << "v2.0";
        // Kind 0 with a name does not end loading; the count skips its body like any other unknown
        // kind.
        QTest::newRow("kind 0 with a name is skipped by its count")
            << W().skipped(0, hiddenFunction(), "named").function(2, "b", kNop).bytes()
            << "v2.0 F2:b[04000000]";
        QTest::newRow("unknown kind is skipped")
            << W().skipped(99, hiddenFunction()).function(2, "b", kNop).bytes() << "v2.0 F2:b[04000000]";
        // Functions are kept by id, so a later record with the same id replaces the earlier one.
        QTest::newRow("same id twice: the second wins")
            << W().function(4, "first", kNop).function(4, "second", {Instr(Op::Return)}).bytes()
            << "v2.0 F4:second[0e000000]";
        QTest::newRow("function kinds 5 and 33 to 37")
            << W().function(1, "a", kNop, 5).function(2, "b", kNop, 33).function(3, "c", kNop, 37).bytes()
            << "v2.0 F1:a[04000000] F2:b[04000000] F3:c[04000000]";
        // A sub-record kind belongs to its parent only in the right place; a menu-item kind after
        // a screen is loaded as a function with its own id.
        QTest::newRow("'$' after a screen is a function")
            << W().screen(Block{header(1, "s", 1), kNop}).record(header('$', "item", 9), kNop).bytes()
            << "v2.0 F9:item[04000000] S1:s[04000000]";
        // '!' is a screen's cycle-block kind, but after a line it is read as a function.
        QTest::newRow("'!' after a line is a function")
            << W().screen(Block{header(1, "s", 1), kNop}, std::nullopt,
                          {Line{Block{header('"', "l"), kNop}, {}}})
                   .record(header('!', "late", 2), kNop)
                   .bytes()
            << "v2.0 F2:late[04000000] S1:s[04000000]\"l[04000000]";
        // A line-item kind needs a line before it; after a screen with no lines it becomes a
        // function.
        QTest::newRow("'#' after a screen without lines is a function")
            << W().screen(Block{header(1, "s", 1), kNop}).record(header('#', "item", 3), kNop).bytes()
            << "v2.0 F3:item[04000000] S1:s[04000000]";
        // Each globals and constants record replaces the previous one; they are not merged.
        QTest::newRow("later globals and constants win") << W().globals({1})
                                                                .constants({Constant::int16(1)})
                                                                .globals({3, 6})
                                                                .constants({Constant::int16(2)})
                                                                .bytes()
                                                         << "v2.0 G:3,6 C:t3=2";

        // Both encodings of the same instruction bytes.
        const auto twoInstructions = [](quint8 version) {
            // The header count of 2 matches the two raw four-byte instructions, so the same bytes
            // can be read in each encoding.
            Header h = header(5, "f", 1);
            h.count = 2;
            return W(version)
                .recordHeader(h)
                .raw(QByteArray::fromHex("0d000000"
                                         "11520700"))
                .bytes();
        };
        // Instruction bytes are opcode, sub-code and a little-endian operand; "11520700" has
        // operand 0x0007, which the digest prints as 11520007.
        QTest::newRow("version 0 is current") << twoInstructions(0) << "v0.0 F1:f[0d000000,11520007]";
        QTest::newRow("version 2 is current") << twoInstructions(2) << "v2.0 F1:f[0d000000,11520007]";
        // In v1.x the same bytes read as opcode 0x0E instead of 0x0D, and sub-code 0x54 instead of
        // 0x52.
        QTest::newRow("version 1 translates") << twoInstructions(1) << "v1.0 F1:f[0e000000,11540007]";
        Header v1Table = header(5, "t", 1);
        v1Table.count = 7;
        // The bytes give pairs read against the expected digest: 0x0E becomes 0x0F, 0x0F becomes
        // 0x0D, and sub-code 0x53 becomes 0x55 under opcodes 0x10 and 0x08. Opcode 0x09 with 0x52
        // and opcode 0x11 with 0x50 stay as they are.
        QTest::newRow("v1.x opcode and sub-code table")
            << W(1).recordHeader(v1Table)
                   .raw(QByteArray::fromHex("0e000000"
                                            "0f000000"
                                            "10530100"
                                            "08530000"
                                            "08540000"
                                            "09520000"
                                            "11500100"))
                   .bytes()
            << "v1.0 F1:t[0f000000,0d000000,11550001,08550000,08530000,09520000,11500001]";
        // v1.x global bytes 0 to 6 map to 0, 1, 3, 5, 6, 4 and 7.
        QTest::newRow("v1.x globals")
            << W(1).rawGlobals(QByteArray::fromHex("00010203040506")).bytes() << "v1.0 G:0,1,3,5,6,4,7";
        // The unknown byte is named in hex, and loading stops at the first one.
        QTest::newRow("v1.x global byte 7") << W(1).rawGlobals(QByteArray::fromHex("0107")).bytes()
                                            << "error: Unknown v1.x global type byte: 0x07";
        // The current encoding keeps every global type byte as written, even 255.
        QTest::newRow("current globals are kept")
            << W(2).rawGlobals(QByteArray::fromHex("0709ff")).bytes() << "v2.0 G:7,9,255";
        // Each v1.x constant is given its current type number: boolean t1, int16 t3, real t5, text
        // t6 and int32 t4.
        QTest::newRow("v1.x constants")
            << W(1).constants({Constant::boolean(true), Constant::int16(-2), Constant::realValue(0.5),
                               Constant::text("t"), Constant::int32(70000)})
                   .bytes()
            << "v1.0 C:t1=true,t3=-2,t5=0.5,t6=\"t\",t4=70000";
        // The type byte is refused before its payload would be read.
        QTest::newRow("v1.x constant byte 9")
            << W(1).constants({Constant::boolean(false), Constant::raw("\x09")}).bytes()
            << "error: Unknown v1.x constant type byte: 0x09";
        // Raw entries show the payload widths. "\x02\xFF" gives t2=255, "\x03\xFF\xFF" gives t3=-1
        // as a signed 16-bit value, "\x01\x07" gives t1=true for a nonzero byte, and tags 0, 10
        // and 255 carry no payload.
        QTest::newRow("current constants")
            << W().constants({Constant::bare(0), Constant::raw("\x02\xFF"), Constant::raw("\x03\xFF\xFF"),
                              Constant::boolean(false), Constant::raw("\x01\x07"), Constant::int32(-5),
                              Constant::int32(1, Type::LongLike), Constant::int32(2, Type::IntLike),
                              Constant::int32(3, Type::Reference), Constant::realValue(-1.25),
                              Constant::text("x"), Constant::bare(10), Constant::bare(255)})
                   .bytes()
            << "v2.0 C:t0,t2=255,t3=-1,t1=false,t1=true,t4=-5,t7=1,t8=2,t9=3,t5=-1.25,t6=\"x\",t10,t255";

        QTest::newRow("Latin-1 name")
            << W().function(1, "\xE4", kNop).bytes() << QString::fromUtf8("v2.0 F1:\xC3\xA4[04000000]");
        // Only a line feed ends a text, so a carriage return stays in it.
        QTest::newRow("carriage return stays in a text")
            << W().function(1, "a\r", kNop).bytes() << "v2.0 F1:a\r[04000000]";
        QByteArray lastText = W().constants({Constant::int16(1), Constant::text("end")}).bytes();
        lastText.chop(1); // the line feed
        // The last text may end at the end of the file without its line feed.
        QTest::newRow("text at the end without line feed") << lastText << "v2.0 C:t3=1,t6=\"end\"";

        // The carriage return before the line feed is kept as part of the magic, so this magic is
        // refused.
        QTest::newRow("magic with carriage return")
            << W(2, 0, "TEST-Infotext\r\n").bytes()
            << "error: Invalid magic: expected 'TEST-Infotext', got 'TEST-Infotext\r'";
        // The refused magic is shown converted from Latin-1 to UTF-8.
        QTest::newRow("other magic") << W(2, 0, "TEST-Info\xE4\n").bytes()
                                     << QString::fromUtf8(
                                            "error: Invalid magic: expected 'TEST-Infotext', got "
                                            "'TEST-Info\xC3\xA4'");
        // With only the two version bytes, the magic reads as an empty text at the end of the
        // file. The result is an invalid-magic error, not an end-of-file error.
        QTest::newRow("two bytes") << QByteArray("\x02\x00", 2)
                                   << "error: Invalid magic: expected 'TEST-Infotext', got ''";
    }
    void records()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, expected);
        QCOMPARE(load(file), expected);
    }

    // Files that end inside a field name the offset of that field.
    void truncated_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("expected");
        // Size of the file header alone; record offsets below count from it.
        const qsizetype head = W().size();

        QTest::newRow("empty file") << QByteArray() << endAt(0);
        // A single byte holds the first version byte; the error names offset 1, where the second
        // one is missing.
        QTest::newRow("one byte") << QByteArray("\x02", 1) << endAt(1);
        // The kind is at head and the name "f" with its line feed fills head+1 and head+2. The
        // two-byte id starts at head+3, so a cut after its first byte names head+3, the start of
        // the field.
        QTest::newRow("inside the id")
            << W().function(1, "f", kNop).bytes().left(head + 4) << endAt(head + 3);
        // The name "abc" runs to the end without a line feed and is accepted; the id that should
        // follow is missing at head+4.
        QTest::newRow("name runs to the end") << W().raw("\x05"
                                                         "abc")
                                                     .bytes()
                                              << endAt(head + 4);
        // With name "f" and empty texts the record header is 12 bytes, and the two-byte count
        // starts at head+10.
        QTest::newRow("inside the count")
            << W().function(1, "f", kNop).bytes().left(head + 11) << endAt(head + 10);

        const QByteArray three =
            W().function(1, "f", {Instr(Op::Nop), Instr(Op::Nop), Instr(Op::Return)}).bytes();
        // Cutting two bytes leaves half of the last instruction, which starts four bytes before
        // the end.
        QTest::newRow("inside the third instruction")
            << three.left(three.size() - 2) << endAt(three.size() - 4);
        Header big = header(5, "f", 1);
        big.count = 65535;
        // The count says 65535 but only nine bytes follow. Two instructions are read from head+12,
        // and the third fails at head+20 without a buffer having been sized from the count.
        QTest::newRow("count far beyond the data")
            << W().recordHeader(big).raw(QByteArray(9, '\x04')).bytes() << endAt(head + 12 + 8);
        const QByteArray sub = W().screen(Block{header(1, "s"), kNop}, Block{header('!', "c"), kNop}).bytes();
        // The cycle block is a sub-record; its last instruction starts four bytes before the end.
        QTest::newRow("inside the cycle block") << sub.left(sub.size() - 1) << endAt(sub.size() - 4);

        const QByteArray globals = W().globals({1, 3, 6}).bytes();
        // The three global type bytes are read as one field, so losing one byte names the start of
        // the list.
        QTest::newRow("inside the globals") << globals.left(globals.size() - 1) << endAt(globals.size() - 3);
        const QByteArray constants = W().constants({Constant::int16(1), Constant::realValue(1.0)}).bytes();
        // A real takes eight bytes, and the error names their start.
        QTest::newRow("inside a double")
            << constants.left(constants.size() - 1) << endAt(constants.size() - 8);
        const QByteArray missing = W().constants({Constant::int16(1), Constant::int16(2)}).bytes();
        // An int16 constant is a tag and two bytes. Removing three bytes removes the second
        // constant whole, and the count in the header still asks for it.
        QTest::newRow("constant missing") << missing.left(missing.size() - 3) << endAt(missing.size() - 3);
        const QByteArray skipped = W().skipped(99, "0123456789").bytes();
        // A skipped body is read as one block of its counted size, so the error names its first
        // byte.
        QTest::newRow("inside a skipped body")
            << skipped.left(skipped.size() - 1) << endAt(skipped.size() - 10);
    }
    void truncated()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, expected);
        QCOMPARE(load(file), expected);
    }

    void everyRecordKindComesBack_data()
    {
        QTest::addColumn<int>("version");
        QTest::newRow("current") << 2;
        QTest::newRow("v1.x") << 1;
    }
    // Writes every record kind with rich header fields and reads each back field by field. Headers
    // are given kind 0 here; the expected values below set the kind each record carries once
    // written.
    void everyRecordKindComesBack()
    {
        QFETCH(int, version);
        ConstantPool pool;
        IpoAssembler body(&pool);
        body.label("top")
            .load(Scope::Global, 1)
            .pushInt(-3)
            .op(Operator::Less)
            .pop(1)
            .jumpIfFalse("end")
            .marker()
            .pushText("Pr\xFC"
                      "fung")
            .loadRef(Scope::Local, 0)
            .callSystem("textout")
            .marker()
            .callUser(300)
            .callE("KERNEL32.DLL::GetTickCount")
            .pushZero(TypeSub::Real)
            .push(TypeSub::Long, 0xFFFF)
            .store(Scope::Global, 2)
            .storeThroughRef(Scope::Local, 1)
            .loadThroughRef(Scope::Local, 1)
            .pushReal(2.5)
            .nop()
            .jump("top")
            .label("end")
            .ret();
        const QList<Instr> code = body.code();
        // Jump operands are instruction indexes; "end" labels the Return at index 20, and "top"
        // labels index 0.
        QCOMPARE(code[4].operand, quint16(20));
        // callSystem resolves "textout" to a Call with sub-code 0x81 and operand 73.
        QCOMPARE(code[8], Instr(Op::Call, 0x81, 73));
        QCOMPARE(code[19].operand, quint16(0));

        const Block main{fullHeader(0, "Screen\xE4", 3, -2, "t1", "t2", 0x81), code};
        const Block cycle{fullHeader(0, "cycle", 3, 0, "", "x", 1), kNop};
        const QList<Line> lines{
            Line{Block{fullHeader(0, "L1", 10, 1, "line text", "", 0), {Instr(Op::PushImmediate, 0x51, 5)}},
                 {Block{header(0, "I1", 11), kNop}, Block{header(0, "I2", 12), {}}}},
            Line{Block{header(0, "L2", 13), kNop}, {}}};
        const Block menu{header(0, "Menu", -1), kNop};
        const QList<Block> menuItems{
            Block{fullHeader(0, "item", 20, 1, "F1 Label", "", 0), {Instr(Op::Return)}},
            Block{fullHeader(0, "item10", 21, 10, "F10", "help", 4), kNop}};
        const Block machine{header(0, "SM", 300), {}};
        const QList<Block> states{Block{header(0, "S1", 1), kNop}, Block{header(0, "S2", 2), kNop}};

        // The second version byte 0x33 must come back as version2.
        W w(quint8(version), 0x33);
        // The type list has no 2, since the v1.x writer throws on it.
        w.globals({1, 3, 6, 5, 4, 7, 0}, fullHeader(0, "globals", 0, 0, "", "", 2));
        // Covers negative and large ids, function kinds 5, 34 and 36, an empty body, a screen
        // without a cycle block or lines, and a menu without items.
        w.function(0, "inpainit", code)
            .function(-1, "last", kNop, 36)
            .function(300, "f300", {Instr(Op::Return)}, 34)
            .function(5, "five", {}, 5)
            .screen(main, cycle, lines)
            .screen(Block{header(0, "plain", 4), kNop})
            .menu(menu, menuItems)
            .menu(Block{header(0, "empty", 2), {}})
            .stateMachine(machine, states)
            .constants(pool.constants(), header(0, "consts", 1))
            .skipped(200, "ignored");
        const IpoProgram p = Inpa::parseIpo(w.bytes());

        QCOMPARE(p.version, quint8(version));
        QCOMPARE(p.version2, quint8(0x33));
        QCOMPARE(p.magic, QByteArray("TEST-Infotext"));
        // Globals come back with kind 17 and a count of 7 types; constants come back with kind 18
        // and a count of 3.
        QCOMPARE(p.globals.header, expected(fullHeader(17, "globals", 0, 0, "", "", 2), 7));
        QCOMPARE(p.globals.types, QList<quint8>({1, 3, 6, 5, 4, 7, 0}));
        QCOMPARE(p.constants.header, expected(header(18, "consts", 1), 3));
        // Only the text, the external name and the real went into the pool, in order of first use;
        // the int and long pushes did not.
        QCOMPARE(ProgramDigest::value(p.constants.values.value(0)), QString::fromUtf8("t6=\"Pr\xC3\xBC"
                                                                                      "fung\""));
        QCOMPARE(ProgramDigest::value(p.constants.values.value(1)),
                 QStringLiteral("t6=\"KERNEL32.DLL::GetTickCount\""));
        QCOMPARE(ProgramDigest::value(p.constants.values.value(2)), QStringLiteral("t5=2.5"));

        // Ordered by the id as unsigned 16-bit: -1 last.
        QCOMPARE(p.functions.keys(), QList<quint16>({0, 5, 300, 65535}));
        // function() writes kind 5 when no kind is given.
        QVERIFY(p.functions.value(0) == expected(Block{header(5, "inpainit", 0), code}));
        QVERIFY(p.functions.value(65535) == expected(Block{header(36, "last", -1), kNop}));
        // A function with a count of 0 loads with no instructions.
        QCOMPARE(p.functions.value(5).instructions.size(), qsizetype(0));

        Block mainAsRead = main;
        mainAsRead.header.kind = 1;
        Block cycleAsRead = cycle;
        cycleAsRead.header.kind = '!';
        IpoScreen screen;
        // The screen's own header carries the count of the main block's instructions.
        screen.header = expected(mainAsRead.header, quint16(code.size()));
        screen.mainBlock = expected(mainAsRead);
        screen.cycleBlock = expected(cycleAsRead);
        for (const Line &l : lines) {
            Block b = l.block;
            b.header.kind = '"';
            const Inpa::FunctionBlock block = expected(b);
            screen.lines.append(IpoLine{block.header, block, expectedItems(l.subItems, '#')});
        }
        QCOMPARE(p.screens.keys(), QList<quint16>({3, 4}));
        QVERIFY2(p.screens.value(3) == screen, qPrintable(ProgramDigest::of(p)));
        // Screen 4 was written with only a main block, so its cycle block is absent and it has no
        // lines.
        QVERIFY(!p.screens.value(4).cycleBlock.has_value());
        QVERIFY(p.screens.value(4).lines.isEmpty());

        Block menuAsRead = menu;
        menuAsRead.header.kind = 2;
        const Inpa::FunctionBlock menuBlock = expected(menuAsRead);
        // Menu id -1 is kept as 65535, so it sorts after 2.
        QCOMPARE(p.menus.keys(), QList<quint16>({2, 65535}));
        QVERIFY2(p.menus.value(65535) ==
                     (IpoMenu{menuBlock.header, menuBlock, expectedItems(menuItems, '$')}),
                 qPrintable(ProgramDigest::of(p)));
        QCOMPARE(p.menus.value(65535).items.value(1).header.aux, qint16(10));
        QCOMPARE(p.menus.value(65535).items.value(0).header.text1, QByteArray("F1 Label"));

        // A state machine reads back with kind 3, and its states with '%'.
        Block machineAsRead = machine;
        machineAsRead.header.kind = 3;
        const Inpa::FunctionBlock machineBlock = expected(machineAsRead);
        QVERIFY(p.stateMachines.value(300) ==
                (IpoStateMachine{machineBlock.header, machineBlock, expectedItems(states, '%')}));
    }

    // v1.x cannot express the current opcode 16 or the type sub-code 0x52 of opcodes 8 and 17.
    void writerRefusesWhatV1CannotSay()
    {
        W v1(1);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, v1.encode(Instr(Op::LogTable)));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, v1.encode(Instr(Op::PushZero, 0x52)));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, v1.encode(Instr(Op::PushImmediate, 0x52, 1)));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, v1.globals({2}));
        // An operator with sub-code 0x52 can be encoded in v1.x and keeps its bytes unchanged.
        QCOMPARE(v1.encode(Instr(Op::Operator, 0x52)), QByteArray::fromHex("09520000"));
        QCOMPARE(W(2).encode(Instr(Op::LogTable)), QByteArray::fromHex("10000000"));
        // The assembler throws on an unknown system function name at once, but on an unresolved
        // label only when code() is built.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, IpoAssembler().callSystem("nosuchfunction"));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, IpoAssembler().jump("nowhere").code());
    }

    void files()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray missing = dir.filePath(QStringLiteral("missing.IPO")).toUtf8();
        // A missing file is refused with its path in the message.
        QCOMPARE(loadError(missing), QStringLiteral("Cannot open file: ") + QString::fromUtf8(missing));

        // A non-ASCII name is passed to the loader as UTF-8.
        const QString german = dir.filePath(QString::fromUtf8("Pr\xC3\xBC"
                                                              "fung.IPO"));
        QVERIFY(W().function(1, "f", kNop).save(german));
        QCOMPARE(ProgramDigest::of(Inpa::loadIpoFile(german.toUtf8())),
                 QStringLiteral("v2.0 F1:f[04000000]"));

        // Refused from its size, before a byte is read (the file is sparse).
        const QString large = dir.filePath(QStringLiteral("large.IPO"));
        {
            QFile f(large);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The file is grown by resize to one byte over the limit without data being written.
            QVERIFY(f.resize(Inpa::kMaxIpoFileSize + 1));
        }
        QCOMPARE(loadError(large.toUtf8()), QStringLiteral("File too large: ") + large);

        // Opening a directory fails with a message that starts with "Cannot ".
        QVERIFY(loadError(dir.path().toUtf8()).startsWith(QStringLiteral("Cannot ")));

        // Devices without a size are read no further than the limit.
        if (QFile::exists(QStringLiteral("/dev/zero"))) {
            // /dev/null reads as an empty file; /dev/zero never ends and is cut at the size limit.
            QCOMPARE(loadError("/dev/null"), QStringLiteral("Unexpected end of file at offset 0"));
            QCOMPARE(loadError("/dev/zero"), QStringLiteral("File too large: /dev/zero"));
        }
    }

private:
    // Returns the loader's message, or "(loaded)" when no runtime_error was thrown.
    static QString loadError(const QByteArray &path)
    {
        try {
            Inpa::loadIpoFile(path);
        } catch (const std::runtime_error &e) {
            return QString::fromUtf8(e.what());
        }
        return QStringLiteral("(loaded)");
    }
};

QTEST_GUILESS_MAIN(TestIpoReader)
#include "tst_iporeader.moc"
