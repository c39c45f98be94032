// String lists and structure buffers called from written scripts: handles, growth, reads
// outside, little-endian fields, texts with and without their zero byte, read and write mode;
// and the caps: a hostile index or length ends the run with its message while memory stays low,
// and the VM runs on afterwards.
#include "heapmeter.h"
#include "internalscript.h"
#include "logcapture.h"
#include "vmfixture.h"

#include <QTest>

#include <climits>

using Inpa::Value;
using Inpa::ValueType;
using namespace IpoFixture;

namespace {

// A script whose function 0 makes the given calls, over eight int globals.
struct Script : VmFixture
{
    // The code of function 0. Each call() adds to it, and load() ends it with ret().
    IpoAssembler main = code();

    // Adds one internal call with the given argument tokens to main. It returns the script, so
    // calls can be chained as the tests do.
    Script &call(const QByteArray &name, const QByteArrayList &arguments)
    {
        InternalScript::call(main, pool, name, arguments);
        return *this;
    }
    // All calls must be added before this. load() registers main, ended by ret(), as function 0
    // named "main", and only then loads the fixture.
    Script &load()
    {
        function(0, "main", main.ret());
        VmFixture::load();
        return *this;
    }
    void runAll()
    {
        load();
        run();
    }
    // The hex pairs are separated by blanks. A four-byte field holding 258 therefore prints as "02
    // 01 00 00", low byte first.
    QByteArray buffer(qint32 handle) const { return vm->buffers.at(handle).toHex(' '); }
};

} // namespace

class TestInpaLists : public QObject
{
    Q_OBJECT

private slots:
    // Handles start at 1 and keep counting after a destroy. The first two creates give 1 and 2;
    // after 1 is destroyed, the next create gives 3, not the freed 1. Deleting list 3 and
    // destroying the unknown 77 raise no error, so only list 2 is left.
    void handles()
    {
        Script s;
        s.call("StrArrayCreate", {"g0", "g1"}).call("StrArrayCreate", {"g0", "g2"});
        s.call("StrArrayDestroy", {"i1"}).call("StrArrayCreate", {"g0", "g3"});
        s.call("StrArrayDelete", {"i3"}).call("StrArrayDestroy", {"i77"});
        s.load();
        // The capture starts after load, so only the run's own log lines are matched. The last
        // create line must name handle 3.
        LogCapture log("inpaengine");
        s.run();
        QCOMPARE(s.errors, QStringList());
        // The create result in global 0 comes back as a Bool, while the handles come back as Int.
        QCOMPARE(s.global(0).type(), ValueType::Bool);
        QVERIFY(s.global(0).toBool());
        QCOMPARE(s.global(1).toInt(), 1);
        QCOMPARE(s.global(2).toInt(), 2);
        QCOMPARE(s.global(3).toInt(), 3);
        QCOMPARE(s.global(3).type(), ValueType::Int);
        QCOMPARE(s.vm->stringLists.size(), size_t(1)); // only 2 is left
        QVERIFY(s.vm->stringLists.count(2));
        QCOMPARE(log.matching(QStringLiteral("StrArrayCreate")).last(),
                 QStringLiteral("  StrArrayCreate handle=3"));
    }

    // Writing index 5 into an empty list grows it to six entries, with "" in entries 0 to 4. Reads
    // give an empty String, not an error, in three cases: a padded entry (4), a negative index,
    // and index 6 past the end.
    void listEntries()
    {
        Script s;
        s.call("StrArrayCreate", {"g0", "g1"});
        s.call("StrArrayWrite", {"G1", "i5", "tfive"});
        s.call("StrArrayGetElementCount", {"G1", "g2"});
        s.call("StrArrayRead", {"G1", "i5", "g3"});
        s.call("StrArrayRead", {"G1", "i4", "g4"});
        s.call("StrArrayRead", {"G1", "i-1", "g5"});
        s.call("StrArrayRead", {"G1", "i6", "g6"});
        // A write at -1 is dropped without an error. So are the write and the count on the unknown
        // list 99; the count answers 0. The write at index 0 replaces one of the padded empty
        // entries.
        s.call("StrArrayWrite", {"G1", "i-1", "tnone"});
        s.call("StrArrayWrite", {"G1", "i0", "tzero"});
        s.call("StrArrayWrite", {"i99", "i0", "tnone"});
        s.call("StrArrayGetElementCount", {"i99", "g7"});
        s.runAll();
        QCOMPARE(s.errors, QStringList());
        QCOMPARE(s.global(2).toInt(), 6);
        QCOMPARE(s.global(3).toString(), QByteArray("five"));
        QCOMPARE(s.global(3).type(), ValueType::String);
        for (int g : {4, 5, 6}) {
            QCOMPARE(s.global(g).type(), ValueType::String);
            QCOMPARE(s.global(g).toString(), QByteArray());
        }
        QCOMPARE(s.global(7).toInt(), 0);
        // Entry 0 now holds "zero" and entry 5 holds "five". The -1 write changed nothing, and
        // list 99 was never created, so the map still holds a single list.
        const QList<QByteArray> expected{"zero", "", "", "", "", "five"};
        QCOMPARE(s.vm->stringLists.at(1), expected);
        QCOMPARE(s.vm->stringLists.size(), size_t(1));
    }

    // Mode 0 writes and mode 1 reads into the last argument. Writing 258 (0x0102) as a Long at
    // offset 0 stores 02 01 00 00. Read back, it gives 258 both as an Int and as a Long.
    void structureFields()
    {
        Script s;
        s.call("CreateStructure", {"g0", "i4"});
        s.call("SetStructureMode", {"i0"});
        s.call("StructureLong", {"G0", "i0", "i258"});
        s.call("SetStructureMode", {"i1"});
        s.call("StructureInt", {"G0", "i0", "g1"});
        // An Int at offset 3 would need bytes 3 and 4 of a four-byte buffer, so the read gives 0.
        // The byte read at offset 4 is past the end and also gives 0.
        s.call("StructureInt", {"G0", "i3", "g2"});
        s.call("StructureLong", {"G0", "i0", "g3"});
        s.call("StructureByte", {"G0", "i1", "g4"});
        s.call("StructureByte", {"G0", "i4", "g5"});
        s.runAll();
        QCOMPARE(s.errors, QStringList());
        // The first structure handle is 1, returned as a Long.
        QCOMPARE(s.global(0).type(), ValueType::Long);
        QCOMPARE(s.global(0).toInt(), 1);
        QCOMPARE(s.buffer(1), QByteArray("02 01 00 00"));
        QCOMPARE(s.global(1).type(), ValueType::Int);
        QCOMPARE(s.global(1).toInt(), 258);
        QCOMPARE(s.global(2).toInt(), 0); // the field would pass the end
        QCOMPARE(s.global(3).type(), ValueType::Long);
        QCOMPARE(s.global(3).toInt(), 258);
        QCOMPARE(s.global(4).type(), ValueType::Byte);
        QCOMPARE(s.global(4).toInt(), 1);
        QCOMPARE(s.global(5).toInt(), 0);
    }

    // These writes come before any SetStructureMode call, so the starting mode writes. -1 as an
    // Int fills two bytes with FF FF. 300 as a byte keeps its low eight bits: 300 - 256 = 44 =
    // 0x2C. A Long at offset 1 would need bytes 1 to 4, so the buffer keeps its earlier bytes.
    void signsAndWidths()
    {
        Script s;
        s.call("CreateStructure", {"g0", "i4"});
        s.call("StructureInt", {"G0", "i0", "i-1"});   // FF FF
        s.call("StructureByte", {"G0", "i2", "i300"}); // 44
        s.call("StructureLong", {"G0", "i1", "i7"});   // does not fit: nothing
        // Mode 2 reads as well, as the globals below show. An Int read of FF FF gives -1, so it is
        // signed. A byte read of FF gives 255, so it is unsigned.
        s.call("SetStructureMode", {"i2"});
        s.call("StructureInt", {"G0", "i0", "g1"});
        s.call("StructureByte", {"G0", "i0", "g2"});
        s.call("StructureByte", {"G0", "i2", "g3"});
        s.load();
        LogCapture log("inpaengine");
        s.run();
        QCOMPARE(s.errors, QStringList());
        QCOMPARE(s.buffer(1), QByteArray("ff ff 2c 00"));
        QCOMPARE(s.global(1).toInt(), -1);
        QCOMPARE(s.global(2).toInt(), 255);
        QCOMPARE(s.global(2).type(), ValueType::Byte);
        QCOMPARE(s.global(3).toInt(), 44);
        // The write log records the value as given (300), not the stored 44.
        QVERIFY(log.messages().contains(QStringLiteral("  StructureByte WRITE handle=1 offset=2 val=300")));
        QVERIFY(log.messages().contains(QStringLiteral("  StructureInt READ handle=1 offset=0 val=-1")));
        QVERIFY(log.messages().contains(QStringLiteral("  CreateStructure length=4 handle=1")));
        QVERIFY(log.messages().contains(QStringLiteral("  SetStructureMode mode=2")));
    }

    // Both buffers are first filled with FF. "ABC" at offset 1 of the four-byte buffer fits only
    // without its zero, giving 41 42 43 at offsets 1 to 3. "XYZ" at offset 3 with length 9 then
    // writes only X over the C, so the buffer ends as ff 41 42 58.
    void structureTexts()
    {
        Script s;
        s.call("CreateStructure", {"g0", "i4"}).call("CreateStructure", {"g1", "i5"});
        s.call("StructureLong", {"G0", "i0", "i-1"});
        s.call("StructureLong", {"G1", "i0", "i-1"}).call("StructureByte", {"G1", "i4", "i-1"});
        s.call("StructureString", {"G0", "i1", "i0", "tABC"}); // no room for the zero
        // In the five-byte buffer, "ABC" gets its zero at offset 3, and the FF at offset 4 stays.
        s.call("StructureString", {"G1", "i0", "i0", "cABC"}); // a constant works in write mode
        s.call("StructureString", {"G0", "i3", "i9", "tXYZ"}); // cut at the end
        s.call("SetStructureMode", {"i1"});
        // Length 2 stops after "AB". Offset 4 reads the lone FF and stops at the buffer end.
        // Offset 5 is the end itself and gives an empty String.
        s.call("StructureString", {"G1", "i0", "i0", "g2"});
        s.call("StructureString", {"G1", "i0", "i2", "g3"});
        s.call("StructureString", {"G1", "i4", "i0", "g4"});
        s.call("StructureString", {"G1", "i5", "i0", "g5"});
        s.runAll();
        QCOMPARE(s.errors, QStringList());
        QCOMPARE(s.buffer(1), QByteArray("ff 41 42 58"));
        QCOMPARE(s.buffer(2), QByteArray("41 42 43 00 ff"));
        QCOMPARE(s.global(2).toString(), QByteArray("ABC")); // stops at the zero
        QCOMPARE(s.global(3).toString(), QByteArray("AB"));
        QCOMPARE(s.global(4).toString(), QByteArray("\xFF"));
        QCOMPARE(s.global(5).type(), ValueType::String);
        QCOMPARE(s.global(5).toString(), QByteArray());
    }

    // Length 0 reads at most 256 bytes, a longer length reads on to the zero.
    void stringReadLimit()
    {
        Script s;
        s.call("SetStructureMode", {"i1"});
        s.call("StructureString", {"i1", "i0", "i0", "g0"});
        s.call("StructureString", {"i1", "i0", "i300", "g1"});
        s.load();
        // The test creates this buffer after load, so it is the first buffer and gets handle 1,
        // which both calls above name. The 300 x bytes are followed by zeros up to 400, so the
        // 300-byte read gets every x.
        const qint32 h = s.vm->createBuffer(400);
        s.vm->setBufferText(h, 0, QByteArray(300, 'x'));
        s.run();
        QCOMPARE(s.errors, QStringList());
        QCOMPARE(s.global(0).toString(), QByteArray(256, 'x'));
        QCOMPARE(s.global(1).toString(), QByteArray(300, 'x'));
    }

    // Read mode writes through the value argument: a constant or a plain value ends the run.
    void readModeNeedsAVariable_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("error");
        // For each of the four functions there are two rows: a constant value and a plain int
        // value. Each row expects its own single error.
        for (const char *name : {"StructureByte", "StructureInt", "StructureLong", "StructureString"}) {
            QTest::addRow("%s const", name) << QByteArray(name) << QByteArray("cconst")
                                            << QStringLiteral("VM Error: Cannot set variable in this scope");
            QTest::addRow("%s plain", name)
                << QByteArray(name) << QByteArray("i3") << QStringLiteral("VM Error: Not a reference");
        }
    }

    void readModeNeedsAVariable()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QFETCH(QString, error);
        Script s;
        s.call("CreateStructure", {"g0", "i4"}).call("SetStructureMode", {"i1"});
        QByteArrayList args{"G0", "i0"};
        // StructureString takes a length before the value, so the value stays the last argument.
        if (name == "StructureString")
            args << "i0";
        s.call(name, args << value);
        s.runAll();
        QCOMPARE(s.errors, QStringList{error});
    }

    // Hostile positions on the VM's buffer operations: nothing is read or written outside.
    void hostilePositions_data()
    {
        QTest::addColumn<int>("position");
        QTest::newRow("-1") << -1;
        QTest::newRow("size - 1") << 7;
        QTest::newRow("size") << 8;
        QTest::newRow("INT_MAX") << INT_MAX;
        QTest::newRow("INT_MIN") << INT_MIN;
        // INT_MAX - 2 plus a four-byte width goes past INT_MAX, so an end computed in a 32-bit int
        // would wrap.
        QTest::newRow("INT_MAX - 2") << INT_MAX - 2;
    }

    // The buffer starts as eight zero bytes. setBufferByte runs last, so at position 7 the last
    // byte holds 0x41 whatever the wider writes did there. At every position, offsets 0 to 6 must
    // stay zero, and the size must stay 8.
    void hostilePositions()
    {
        QFETCH(int, position);
        Script s;
        s.load();
        const qint32 h = s.vm->createBuffer(8);
        s.vm->setBufferDword(h, position, -1);
        s.vm->setBufferWord(h, position, -1);
        s.vm->setBufferText(h, position, QByteArray(64, 'z'));
        s.vm->setBufferByte(h, position, 0x41);
        QCOMPARE(s.vm->buffers.at(h).size(), 8);
        const QByteArray expected = position == 7 ? QByteArray(7, '\0') + 'A' : QByteArray(8, '\0');
        QCOMPARE(s.vm->buffers.at(h), expected);
        // At position 7, a Dword or Word read would pass the end and gives 0. The single byte fits
        // and reads back as 0x41.
        QCOMPARE(s.vm->bufferDword(h, position), quint32(0));
        QCOMPARE(s.vm->bufferWord(h, position), quint16(0));
        QCOMPARE(s.vm->bufferByte(h, position), quint8(position == 7 ? 0x41 : 0));
        // With an INT_MAX length, the text read stops at the buffer end: "A" at position 7, empty
        // everywhere else.
        QCOMPARE(s.vm->bufferText(h, position, INT_MAX), position == 7 ? QByteArray("A") : QByteArray());
    }

    // Hostile indexes and lengths end the run with their message, memory stays low, and the
    // VM runs the next block.
    void caps_data()
    {
        QTest::addColumn<QByteArrayList>("calls"); // name, then arguments separated by blanks
        QTest::addColumn<QString>("error");
        // The row at the cap shows that index 65536 is already refused, not only huge indexes like
        // 10^9.
        QTest::newRow("list index 10^9") << QByteArrayList{"StrArrayCreate g0 g1", "StrArrayWrite G1 r1e9 tx"}
                                         << QStringLiteral("VM Error: String list too long");
        QTest::newRow("list index at the cap")
            << QByteArrayList{"StrArrayCreate g0 g1", "StrArrayWrite G1 r65536 tx"}
            << QStringLiteral("VM Error: String list too long");
        QTest::newRow("structure 2^31-1") << QByteArrayList{"CreateStructure g0 r2147483647"}
                                          << QStringLiteral("VM Error: Buffer too large");
        QTest::newRow("structure -1") << QByteArrayList{"CreateStructure g0 i-1"}
                                      << QStringLiteral("VM Error: Negative structure length");
        QTest::newRow("structure INT_MIN") << QByteArrayList{"CreateStructure g0 r-2147483648"}
                                           << QStringLiteral("VM Error: Negative structure length");
    }

    void caps()
    {
        QFETCH(QByteArrayList, calls);
        QFETCH(QString, error);
        Script s;
        // All eight globals are Int, so the results of both blocks can be read with toInt().
        s.globalTypes = QList<quint8>(8, Type::Int);
        for (const QByteArray &c : calls) {
            // The first blank-separated part is the function name; the rest are its arguments.
            QByteArrayList parts = c.split(' ');
            const QByteArray name = parts.takeFirst();
            s.call(name, parts);
        }
        // Global 7 is stored only after the failing calls. It must stay 0, which shows the error
        // ended the run before this point.
        s.main.pushInt(1).store(Scope::Global, 7); // not reached
        // Block 1: the next run.
        IpoAssembler next = s.code();
        InternalScript::call(next, s.pool, "StrArrayCreate", {"g2", "g3"});
        InternalScript::call(next, s.pool, "StrArrayWrite", {"G3", "i9", "tok"});
        InternalScript::call(next, s.pool, "StrArrayGetElementCount", {"G3", "g4"});
        InternalScript::call(next, s.pool, "CreateStructure", {"g5", "i16"});
        s.function(1, "next", next.ret());
        s.load();
#ifdef KORVU_HEAP_METER
        // With KORVU_HEAP_METER defined, the peak heap during the failing run must stay under 1
        // MiB. This shows the hostile size or index was refused before memory was taken for it.
        const qint64 base = HeapMeter::start();
#endif
        s.run();
#ifdef KORVU_HEAP_METER
        const qint64 peak = HeapMeter::peakSince(base);
        QVERIFY2(peak < 1024 * 1024, qPrintable(QStringLiteral("peak %1 bytes").arg(peak)));
#endif
        QCOMPARE(s.errors, QStringList{error});
        QCOMPARE(s.global(7).toInt(), 0);
        // Clearing the errors lets the second run's check see only its own errors.
        s.errors.clear();
        s.run(1);
        QCOMPARE(s.errors, QStringList());
        // The index-9 write made the count 10, and the structure handle is positive. Both show the
        // VM still works after the abort.
        QCOMPARE(s.global(4).toInt(), 10);
        QVERIFY(s.global(5).toInt() > 0);
        QCOMPARE(s.depths(), QStringLiteral("0/0/0"));
    }

    // The totals: buffers of all sizes together, lists and their entries together, the number
    // of lists.
    void totals()
    {
        Script s;
        s.load();
        Inpa::VM &vm = *s.vm;
        int made = 0;
        // createBuffer throws std::runtime_error once the byte total would pass the cap. The loop
        // can end only through that throw.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, {
            for (;;) {
                vm.createBuffer(1024 * 1024);
                ++made;
            }
        });
        // The number of 1 MiB buffers that succeed is one less than kMaxBufferBytes divided by 1
        // MiB.
        QCOMPARE(made, int(Inpa::VM::kMaxBufferBytes / (1024 * 1024)) - 1);
        QVERIFY(vm.bufferBytes <= Inpa::VM::kMaxBufferBytes);

        // Lists: a 1 MiB text written into entry after entry until the total is reached.
        Script t;
        t.call("StrArrayCreate", {"g0", "g1"});
        // Global 2 is the entry index, starting at 0. Each pass writes global 3 into that entry,
        // then adds 1. The loop has no exit, so only an error can stop it.
        t.main.pushInt(0).store(Scope::Global, 2).pop().label("loop");
        t.call("StrArrayWrite", {"G1", "G2", "G3"});
        t.main.load(Scope::Global, 2).pushInt(1).op(Operator::Add).store(Scope::Global, 2).pop();
        t.main.jump("loop");
        t.globalTypes = QList<quint8>{Type::Int, Type::Int, Type::Int, Type::String};
        t.load();
        // Global 3 is set after load to a text of kMaxTextBytes bytes, so every entry costs the
        // largest text allowed.
        t.vm->context.globals[3] = Value::fromText(QByteArray(Inpa::VM::kMaxTextBytes, 'q'));
        t.run();
        QCOMPARE(t.errors, QStringList{QStringLiteral("VM Error: String lists too large")});
        // The index is raised only after a write succeeds. Global 2 therefore equals the number of
        // accepted writes: kMaxStringListBytes / kMaxTextBytes - 1.
        QCOMPARE(t.global(2).toInt(), int(Inpa::VM::kMaxStringListBytes / Inpa::VM::kMaxTextBytes) - 1);
        QVERIFY(t.vm->stringListBytes <= Inpa::VM::kMaxStringListBytes);
        // Destroying the list gives its room back.
        t.vm->context.push(Value::fromInt(1));
        t.vm->handleInternalFunction(141, t.vm->context);
        QCOMPARE(t.vm->stringListBytes, qint64(0));

        // Creating lists in an endless loop stops at exactly kMaxStringLists lists, with its own
        // error.
        Script u;
        u.main.label("loop");
        u.call("StrArrayCreate", {"g0", "g1"});
        u.main.jump("loop");
        u.runAll();
        QCOMPARE(u.errors, QStringList{QStringLiteral("VM Error: Too many string lists")});
        QCOMPARE(u.vm->stringLists.size(), Inpa::VM::kMaxStringLists);
    }
};

QTEST_GUILESS_MAIN(TestInpaLists)
#include "tst_inpalists.moc"
