// Input boxes as the script sees them: getinputstate, every box kind with its title, label, items
// and start value, results written only when confirmed, and exactly the arguments each call takes.
#include "logcapture.h"
#include "scriptedinputboxes.h"
#include "vmfixture.h"

#include <QTest>
#include <QVariant>

using namespace IpoFixture;

namespace {

// A value as "type:payload": s text, b bool, r real, i int.
QString describe(const Inpa::Value &v)
{
    // Int and any other type fall to the default branch. A global that nothing wrote shows up as
    // "i:0" in the expectations.
    switch (v.type()) {
    case Inpa::ValueType::String:
        return "s:" + QString::fromUtf8(v.toString());
    case Inpa::ValueType::Bool:
        return v.toBool() ? "b:true" : "b:false";
    case Inpa::ValueType::Real:
        return "r:" + QString::number(v.toReal());
    default:
        return "i:" + QString::number(v.toInt());
    }
}

// The arguments: an int, a real (double), a text, or "&N" for a reference to global N.
void pushArguments(IpoAssembler &a, const QVariantList &args)
{
    // The QVariant type picks the push. Int is truncated to qint16, Double becomes a real, a text
    // such as "&1" becomes a reference to global 1, and any other text is pushed as Latin-1. Hex
    // limits such as "0000" therefore arrive as text, not numbers.
    for (const QVariant &arg : args) {
        if (arg.typeId() == QMetaType::Int)
            a.pushInt(qint16(arg.toInt()));
        else if (arg.typeId() == QMetaType::Double)
            a.pushReal(arg.toDouble());
        else if (arg.toString().startsWith('&'))
            a.loadRef(Scope::Global, quint16(arg.toString().mid(1).toInt()));
        else
            a.pushText(arg.toString().toLatin1());
    }
}

} // namespace

// Each test assembles a "main" function, loads it, and installs ScriptedInputBoxes. That object
// returns its answers in order and records every request as a "kind|title|label|..." string.
class TestInpaInput : public QObject
{
    Q_OBJECT

private slots:
    // 2 before any box, 0 after a confirmed one, 1 after a cancelled one (the variable keeps the
    // earlier answer).
    void inputState()
    {
        // getinputstate goes into global 0 before any box. Then, twice, an inputtext answer goes
        // into global 1 and the following state into global 2 and then global 3.
        VmFixture f;
        IpoAssembler a = f.code();
        a.marker().loadRef(Scope::Global, 0).callSystem("getinputstate");
        for (int i = 2; i <= 3; ++i) {
            a.marker().loadRef(Scope::Global, 1).pushText("T").pushText("L").callSystem("inputtext");
            a.marker().loadRef(Scope::Global, quint16(i)).callSystem("getinputstate");
        }
        f.function(0, "main", a);
        f.load();
        ScriptedInputBoxes boxes;
        boxes.answers = QStringList{"hello", "<cancel>"};
        f.vm->inputBoxes = &boxes;
        f.run();
        QCOMPARE(f.errors, QStringList());
        QCOMPARE(describe(f.global(0)), QStringLiteral("i:2"));
        QCOMPARE(describe(f.global(1)), QStringLiteral("s:hello"));
        QCOMPARE(describe(f.global(2)), QStringLiteral("i:0"));
        QCOMPARE(describe(f.global(3)), QStringLiteral("i:1"));
        // The second request still shows an empty start value, although global 1 already held
        // "hello".
        QCOMPARE(boxes.requests, (QStringList{"text|T|L|", "text|T|L|"}));
    }

    // Each row gives the system function, its arguments, the scripted answer, the request expected
    // from the box, the values of globals 0 and 1 afterwards, and the expected input state.
    void boxes_data()
    {
        QTest::addColumn<QByteArray>("function");
        QTest::addColumn<QVariantList>("args");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("request"); // empty: no box
        QTest::addColumn<QString>("first");   // global 0 afterwards
        QTest::addColumn<QString>("second");  // global 1 afterwards
        QTest::addColumn<int>("state");

        const QVariantList hex{"&0", "T", "Address", "0000", "FFFF"};
        QTest::newRow("inputtext") << QByteArray("inputtext") << QVariantList{"&0", "Title", "Text"} << "abc"
                                   << "text|Title|Text|"
                                   << "s:abc"
                                   << "i:0" << 0;
        // The label gains " (0000 - FFFF)" from the two limit texts, and the box starts at the
        // lower one.
        QTest::newRow("inputhex") << QByteArray("inputhex") << hex << "1A2B"
                                  << "text|T|Address (0000 - FFFF)|0000"
                                  << "s:1A2B"
                                  << "i:0" << 0;
        // An empty hex answer writes nothing and sets state 1, the same as a cancelled box.
        QTest::newRow("inputhex emptied") << QByteArray("inputhex") << hex << ""
                                          << "text|T|Address (0000 - FFFF)|0000"
                                          << "i:0"
                                          << "i:0" << 1;
        const QVariantList digital{"&0", "T", "L", "OFF", "ON"};
        QTest::newRow("inputdigital ON") << QByteArray("inputdigital") << digital << "ON"
                                         << "choice|T|L|OFF,ON|0"
                                         << "b:true"
                                         << "i:0" << 0;
        QTest::newRow("inputdigital OFF") << QByteArray("inputdigital") << digital << "OFF"
                                          << "choice|T|L|OFF,ON|0"
                                          << "b:false"
                                          << "i:0" << 0;
        // When both texts are equal, the answer "X" gives true.
        QTest::newRow("inputdigital equal texts")
            << QByteArray("inputdigital") << QVariantList{"&0", "T", "L", "X", "X"} << "X"
            << "choice|T|L|X,X|0"
            << "b:true"
            << "i:0" << 0;
        // The sim variants prefix the title with "SIM: ".
        QTest::newRow("simdigital") << QByteArray("simdigital") << QVariantList{"&0", "X", "L", "no", "yes"}
                                    << "no"
                                    << "choice|SIM: X|L|no,yes|0"
                                    << "b:false"
                                    << "i:0" << 0;
        // The start value is 10 here and 0 for -5 to 5, which matches 0 kept inside the range.
        // Every number request ends in 2.
        QTest::newRow("inputnum 10 to 20")
            << QByteArray("inputnum") << QVariantList{"&0", "T", "L", 10.0, 20.0} << "12.5"
            << "number|T|L|10|10|20|2"
            << "r:12.5"
            << "i:0" << 0;
        QTest::newRow("inputnum cancelled")
            << QByteArray("inputnum") << QVariantList{"&0", "T", "L", -5.0, 5.0} << "<cancel>"
            << "number|T|L|0|-5|5|2"
            << "i:0"
            << "i:0" << 1;
        QTest::newRow("simnum") << QByteArray("simnum") << QVariantList{"&0", "T", "L", 3.0, 9.0} << "4"
                                << "number|SIM: T|L|3|3|9|2"
                                << "r:4"
                                << "i:0" << 0;
        QTest::newRow("input2text") << QByteArray("input2text")
                                    << QVariantList{"&0", "&1", "T", "Txt", "A", "B"} << "p|q"
                                    << "two|T|Txt|A|B"
                                    << "s:p"
                                    << "s:q" << 0;
        // The second answer "12abc" leaves global 1 unwritten, yet the state is still 0.
        QTest::newRow("input2hexnum")
            << QByteArray("input2hexnum")
            << QVariantList{"&0", "&1", "T", "Txt", "A", "B", "00", "FF", 0, 255} << "7f|12abc"
            << "two|T|Txt|A|B"
            << "s:7f"
            << "i:0" << 0;
        QTest::newRow("input2hex") << QByteArray("input2hex")
                                   << QVariantList{"&0", "&1", "T", "Txt", "A", "B", "0", "F", "0", "F"}
                                   << "1|2"
                                   << "two|T|Txt|A|B"
                                   << "s:1"
                                   << "s:2" << 0;
        QTest::newRow("inputint") << QByteArray("inputint") << QVariantList{"&0", "T", "L", 5, 9} << "7"
                                  << "integer|T|L|5|5|9"
                                  << "i:7"
                                  << "i:0" << 0;
        // The answer 12 with an upper limit of 9 is written as 9.
        QTest::newRow("inputint kept in range")
            << QByteArray("inputint") << QVariantList{"&0", "T", "L", -9, 9} << "12"
            << "integer|T|L|0|-9|9"
            << "i:9"
            << "i:0" << 0;
        QTest::newRow("input2int") << QByteArray("input2int")
                                   << QVariantList{"&0", "&1", "T", "Txt", "A", "B", 0, 9, 0, 9} << "3|x"
                                   << "two|T|Txt|A|B"
                                   << "i:3"
                                   << "i:0" << 0;
        // With too few arguments no box is shown, nothing is written and the state stays 2,
        // without an error.
        QTest::newRow("inputint short of arguments")
            << QByteArray("inputint") << QVariantList{"&0", "T", "L"} << "1"
            << ""
            << "i:0"
            << "i:0" << 2;
    }

    // Each box: what it asks, what it writes, the input state, and that it takes exactly the
    // values its call pushed (the caller's 99 below the marker survives).
    void boxes()
    {
        QFETCH(QByteArray, function);
        QFETCH(QVariantList, args);
        QFETCH(QString, answer);
        QFETCH(QString, request);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(int, state);
        VmFixture f;
        IpoAssembler a = f.code();
        // The 99 sits below the marker. After the call, store copies whatever is on top into
        // global 7. That is 99 only if the call removed exactly its own arguments and pushed
        // nothing, and pop then empties the stack.
        a.pushInt(99).marker();
        pushArguments(a, args);
        a.callSystem(function).store(Scope::Global, 7).pop();
        f.function(0, "main", a);
        f.load();
        ScriptedInputBoxes boxes;
        boxes.answers = QStringList{answer};
        f.vm->inputBoxes = &boxes;
        f.run();
        QCOMPARE(f.errors, QStringList());
        QCOMPARE(boxes.requests, request.isEmpty() ? QStringList() : QStringList{request});
        QCOMPARE(describe(f.global(0)), first);
        QCOMPARE(describe(f.global(1)), second);
        QCOMPARE(f.vm->inputState, state);
        QCOMPARE(f.global(7).toInt(), 99);
        // All three depths the fixture reports must be zero.
        QCOMPARE(f.depths(), QStringLiteral("0/0/0"));
    }

    // A result that is no reference fails the run only when something is to be written; without
    // boxes every box counts as cancelled, with a WARN.
    void nonReferenceAndNoBoxes()
    {
        // The target is the int 5 instead of a reference. With the answer "x", the run must fail
        // with "Not a reference". A cancel writes nothing and must pass.
        for (const QString &answer : {QStringLiteral("x"), QStringLiteral("<cancel>")}) {
            VmFixture f;
            f.function(0, "main",
                       f.code().marker().pushInt(5).pushText("T").pushText("L").callSystem("inputtext"));
            f.load();
            ScriptedInputBoxes boxes;
            boxes.answers = QStringList{answer};
            f.vm->inputBoxes = &boxes;
            f.run();
            QCOMPARE(f.errors.size(), answer == "x" ? 1 : 0);
            if (answer == "x")
                QVERIFY(f.errors.first().contains(QStringLiteral("Not a reference")));
        }
        // No inputBoxes are installed here. The call must count as cancelled, leave global 0
        // unwritten and log one WARN.
        VmFixture f;
        f.function(
            0, "main",
            f.code().marker().loadRef(Scope::Global, 0).pushText("T").pushText("L").callSystem("inputtext"));
        f.load();
        LogCapture log("inpaengine", log4cplus::WARN_LOG_LEVEL);
        f.run();
        QCOMPARE(f.vm->inputState, 1);
        QCOMPARE(describe(f.global(0)), QStringLiteral("i:0"));
        QCOMPARE(log.matching(QStringLiteral("inputtext: no input boxes")).size(), 1);
    }
};

// This generates a main() with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestInpaInput)
#include "tst_inpainput.moc"
