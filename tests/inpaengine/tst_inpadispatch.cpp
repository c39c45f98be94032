// System-function dispatch: host overrides before the built-in functions, the user-interface
// functions against the screen model, unhandled ids, the call-log labels and viewopen through
// the sandboxed host imports.
#include "inpaengine/hostimports.h"
#include "inpaengine/inpacallrecorder.h"
#include "inpaengine/systemfunctions.h"
#include "logcapture.h"
#include "vmfixture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace IpoFixture;

namespace {

// Every cell of the screen as text, one line per row.
QString screenText(const Inpa::UIProvider &ui)
{
    // Concatenates all kRows rows with line breaks, so two whole screens compare as one string.
    QStringList rows;
    for (int r = 0; r < Inpa::UIProvider::kRows; ++r)
        rows.append(ui.rowText(r));
    return rows.join(QLatin1Char('\n'));
}

bool writeFile(const QString &path, const QByteArray &content)
{
    // Creates the parent folders first, and returns true only if the whole content was written.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

} // namespace

class TestInpaDispatch : public QObject
{
    Q_OBJECT

private slots:
    void table()
    {
        int count = 0;
        const Inpa::SystemFunctionInfo *t = Inpa::systemFunctionTable(&count);
        // The table has 159 entries with strictly rising ids, so no id appears twice.
        QCOMPARE(count, 159);
        for (int i = 1; i < count; ++i)
            QVERIFY(t[i - 1].id < t[i].id);
        // Every id from 0 to 255 must give the same name as the fixture's table, including ids
        // that have no entry.
        for (int id = 0; id < 256; ++id) {
            const char *name = Inpa::systemFunctionName(id);
            QCOMPARE(QByteArray(name), IpoFixture::systemFunctionName(id)); // the writer's own table
        }
        // The expected result is that id 73 + 256 names textout, just as 73 does.
        QCOMPARE(QByteArray(Inpa::systemFunctionName(73 + 256)), QByteArray("textout"));
        // Non-ASCII characters and DEL each become one '?', while printable ASCII such as '~'
        // stays, so ä, DEL and the euro sign give three question marks.
        QCOMPARE(Inpa::toLogText(QStringLiteral("a\u00E4~\u007F\u20AC")), QStringLiteral("a?~??"));
    }

    // Script texts in log lines stay on one line and within a bound.
    void logText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logged");
        // Line breaks are written as the two-character escapes \n and \r, so the text stays on the
        // one log line it belongs to.
        QTest::newRow("line breaks") << QStringLiteral("a\nb\r\nc") << QStringLiteral("a\\nb\\r\\nc");
        // Even text shaped like a whole log entry stays inside the line of the entry that logs it.
        QTest::newRow("forged entry") << QStringLiteral("x\n2026-01-01 00:00:00,000 [1] ERROR main: fake")
                                      << QStringLiteral("x\\n2026-01-01 00:00:00,000 [1] ERROR main: fake");
        // Tab stays, other control characters become '?': \x01 and ESC give two question marks,
        // and the "[2J" after them is kept.
        QTest::newRow("control characters")
            << QStringLiteral("a\tb\x01\x1b[2J") << QStringLiteral("a\tb??[2J");
        // A text of exactly kMaxLogTextChars is kept whole. A 15 MiB text is cut to that many
        // characters followed by "...".
        QTest::newRow("at the bound") << QString(Inpa::kMaxLogTextChars, QLatin1Char('x'))
                                      << QString(Inpa::kMaxLogTextChars, QLatin1Char('x'));
        QTest::newRow("cut") << QString(15 * 1024 * 1024, QLatin1Char('y'))
                             << QString(Inpa::kMaxLogTextChars, QLatin1Char('y')) + QStringLiteral("...");
    }

    void logText()
    {
        QFETCH(QString, text);
        QFETCH(QString, logged);
        QCOMPARE(Inpa::toLogText(text), logged);
    }

    // A script flooding the log at DEBUG with megabyte texts holding line breaks: every line it
    // causes is one line of bounded length.
    void logFloodLinesBounded()
    {
        VmFixture f;
        IpoAssembler a = f.code();
        // Each pass doubles global 0 by loading it twice, adding and storing. Starting from the
        // 3-character "a\nb", 18 doublings give 3 × 2^18 = 786432 characters, checked below as 3 *
        // 262144.
        for (int i = 0; i < 18; ++i) // 768 KiB
            a.load(Scope::Global, 0).load(Scope::Global, 0).op(Operator::Add).store(Scope::Global, 0).pop(1);
        // Twenty settitle calls each log one huge text, and the messagebox logs two. That is why
        // the line bound below allows two cut texts plus 200 characters.
        for (int i = 0; i < 20; ++i)
            a.marker().load(Scope::Global, 0).callSystem("settitle");
        a.marker().load(Scope::Global, 0).load(Scope::Global, 0).callSystem("messagebox");
        a.ret();
        f.globalTypes = {Type::String};
        f.function(0, "main", a).load();
        f.vm->context.globals[0] = Inpa::Value::fromText("a\nb"); // texts with breaks come from outside
        LogCapture log("inpaengine", log4cplus::DEBUG_LOG_LEVEL);
        f.run();
        QCOMPARE(f.errors, QStringList());
        QCOMPARE(f.global(0).toString().size(), 3 * 262144);
        QCOMPARE(log.matching(QStringLiteral("SYSFUNC call: 3 settitle")).size(), 20);
        QCOMPARE(log.matching(QStringLiteral("MESSAGEBOX")).size(), 1);
        for (const QString &line : log.messages()) {
            QVERIFY2(!line.contains(QLatin1Char('\n')) && !line.contains(QLatin1Char('\r')),
                     qPrintable(line.left(200)));
            // Every captured line must have no break and be no longer than two cut texts plus 200
            // characters of surrounding text.
            QVERIFY2(line.size() <= 2 * Inpa::kMaxLogTextChars + 200, qPrintable(line.left(200)));
        }
    }

    // An override wins over the built-in function, user-interface ids too; the second
    // registration of an id replaces the first.
    void overrideWins()
    {
        VmFixture f;
        // textout's arguments come after the marker as text, row, column.
        f.function(0, "main",
                   f.code().marker().pushText("hello").pushInt(1).pushInt(1).callSystem("textout").ret());
        f.load();
        QStringList calls;
        // Registered after load and before run. The second registration for id 73 replaces this
        // one, so "first" is never recorded.
        f.vm->registerSystemFunction(73, [&](Inpa::ExecutionContext &ctx, Inpa::VM &) {
            calls << QStringLiteral("first:%1").arg(ctx.stack.size());
        });
        f.vm->registerSystemFunction(73, [&](Inpa::ExecutionContext &ctx, Inpa::VM &vm) {
            calls << QStringLiteral("second:%1").arg(ctx.popInt());
            QCOMPARE(&vm, f.vm.get());
        });
        f.run();
        // Only the replacing override ran, and it popped the top 1. Row 1 stays empty because the
        // built-in textout never ran, and the depths still end at 0/0/0 although two arguments
        // were left unpopped.
        QCOMPARE(calls, QStringList{QStringLiteral("second:1")});
        QCOMPARE(f.ui.rowText(1).trimmed(), QString());
        QCOMPARE(f.depths(), QStringLiteral("0/0/0"));
    }

    // Pairs of calls that must draw the same cells.
    void sameDrawing_data()
    {
        // Each row names two functions that, given the argument orders built below, must leave
        // identical cells and colours.
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::newRow("text = textout") << QByteArray("text") << QByteArray("textout");
        QTest::newRow("ftextout = textout") << QByteArray("ftextout") << QByteArray("textout");
        QTest::newRow("multianalogout = analogout")
            << QByteArray("multianalogout") << QByteArray("analogout");
    }

    void sameDrawing()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QStringList screens;
        QList<QList<int>> colours;
        for (const QByteArray &name : {first, second}) {
            VmFixture f;
            IpoAssembler a = f.code();
            // setcolor with 4 and 1 runs before drawing, so the compared colours show whether both
            // functions of a pair use the colour set beforehand.
            a.marker().pushInt(4).pushInt(1).callSystem("setcolor").marker();
            // text takes row, column, text; textout takes text, row, column; and ftextout adds two
            // integers. Both analog functions take the value 12.345, row 5, column 10, four reals
            // and the text "5.1", and multianalogout one integer more.
            if (name == "text")
                a.pushInt(5).pushInt(10).pushText("Motor");
            else if (name == "textout")
                a.pushText("Motor").pushInt(5).pushInt(10);
            else if (name == "ftextout")
                a.pushText("Motor").pushInt(5).pushInt(10).pushInt(3).pushInt(1);
            else
                a.pushReal(12.345)
                    .pushInt(5)
                    .pushInt(10)
                    .pushReal(0)
                    .pushReal(100)
                    .pushReal(0)
                    .pushReal(10)
                    .pushText("5.1");
            if (name == "multianalogout")
                a.pushInt(2);
            a.callSystem(name).ret();
            f.function(0, "main", a).load();
            f.run();
            QCOMPARE(f.errors, QStringList());
            QCOMPARE(f.depths(), QStringLiteral("0/0/0"));
            screens << screenText(f.ui);
            // Collects the foreground and background of cell (5, 10) and the foreground of cell
            // (5, 11).
            colours << QList<int>{f.ui.cells[5][10].fg, f.ui.cells[5][10].bg, f.ui.cells[5][11].fg};
        }
        QCOMPARE(screens[0], screens[1]);
        QCOMPARE(colours[0], colours[1]);
        const Inpa::UIProvider blank;
        // Rules out a pair that matches only because both calls drew nothing.
        QVERIFY(screens[0] != screenText(blank));
    }

    void analogOutsideItsRange()
    {
        VmFixture f;
        f.function(0, "main",
                   f.code()
                       .marker()
                       .pushReal(12.345)
                       .pushInt(5)
                       .pushInt(10)
                       .pushReal(0)
                       .pushReal(100)
                       .pushReal(0)
                       .pushReal(10)
                       .pushText("5.1")
                       .callSystem("analogout")
                       .ret())
            .load();
        f.run();
        // With the text "5.1", 12.345 is drawn as " 12.3" from column 10. The cell at column 11
        // gets foreground 4 although this run calls no setcolor.
        QCOMPARE(f.ui.rowText(5).mid(10, 5), QStringLiteral(" 12.3"));
        QCOMPARE(f.ui.cells[5][11].fg, 4);
    }

    // Functions called straight on the stack (no marker): what each takes off it.
    void argumentsTaken_data()
    {
        // Each row pushes that many integers straight onto the context, with no marker, and checks
        // how many callSystemFunction removes.
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("arguments");
        QTest::addColumn<int>("taken");
        QTest::newRow("userboxopen") << 84 << 7 << 7;
        QTest::newRow("userboxftextout") << 86 << 6 << 6;
        QTest::newRow("winhelpkey") << 90 << 2 << 2;
        QTest::newRow("viewclose") << 93 << 2 << 0;
        QTest::newRow("blankscreen") << 81 << 2 << 0;
        QTest::newRow("setitemrepeat") << 161 << 2 << 2;
        QTest::newRow("25 unhandled") << 25 << 2 << 0;
        QTest::newRow("160 unhandled") << 160 << 2 << 0;
        QTest::newRow("200 unhandled") << 200 << 2 << 0;
    }

    void argumentsTaken()
    {
        QFETCH(int, id);
        QFETCH(int, arguments);
        QFETCH(int, taken);
        VmFixture f;
        f.function(0, "main", f.code().ret()).load();
        LogCapture log("inpaengine");
        f.run(); // a run reads the log level
        // "keep" on row 0 must survive every id except blankscreen (81), which shows the other
        // calls leave the screen alone.
        f.ui.textOut(0, 0, QStringLiteral("keep"), 7, 0);
        for (int i = 0; i < arguments; ++i)
            f.vm->context.push(Inpa::Value::fromInt(i));
        f.vm->callSystemFunction(quint8(id), f.vm->context);
        QCOMPARE(int(f.vm->context.stack.size()), arguments - taken);
        if (id != 81)
            QCOMPARE(f.ui.rowText(0).left(4), QStringLiteral("keep"));
        const QStringList unhandled = log.matching(QStringLiteral("UNHANDLED UI function"));
        // Ids 25, 160 and 200 take nothing and log exactly one "UNHANDLED UI function" line; every
        // other id logs none.
        if (id == 25 || id == 160 || id == 200)
            QCOMPARE(unhandled, QStringList{QStringLiteral("  UNHANDLED UI function: %1 ").arg(id)});
        else
            QCOMPARE(unhandled, QStringList());
    }

    // Short calls: a call that pushed fewer arguments than the function takes reads defaults for
    // the rest and never takes the caller's values below its marker.
    void shortCallsKeepTheCallersValues_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("pushed");
        // Each pair is an id and the number of arguments it takes. Every function gets a row with
        // zero pushed, and those taking more than one also get a row with one fewer than they
        // take.
        const QList<QPair<int, int>> functions{{0, 1},  {2, 3},  {3, 1},  {26, 2}, {72, 3}, {73, 3}, {74, 5},
                                               {75, 5}, {76, 8}, {77, 9}, {78, 4}, {79, 5}, {80, 4}, {82, 2},
                                               {83, 2}, {84, 7}, {85, 1}, {86, 6}, {87, 1}, {88, 3}, {89, 1},
                                               {90, 2}, {91, 1}, {92, 2}, {161, 2}};
        for (const auto &[id, taken] : functions) {
            QTest::addRow("%s with none of %d", Inpa::systemFunctionName(id), taken) << id << 0;
            if (taken > 1)
                QTest::addRow("%s with %d of %d", Inpa::systemFunctionName(id), taken - 1, taken)
                    << id << taken - 1;
        }
    }

    void shortCallsKeepTheCallersValues()
    {
        QFETCH(int, id);
        QFETCH(int, pushed);
        VmFixture f;
        IpoAssembler a = f.code();
        a.pushInt(55).pushText("local"); // the caller's locals 0 and 1
        a.marker();
        for (int i = 0; i < pushed; ++i)
            a.pushInt(qint16(1 + i));
        a.callSystem(quint8(id));
        // The caller's two values are copied to globals after the call. If the function had read
        // past its marker, these loads would find values taken or replaced, and the globals would
        // no longer read 55 and "local".
        a.load(Scope::Local, 0).store(Scope::Global, 0).pop(1);
        a.load(Scope::Local, 1).store(Scope::Global, 1).pop(1).ret();
        f.globalTypes = {Type::Int, Type::String};
        f.function(0, "main", a).load();
        f.run();
        QCOMPARE(f.errors, QStringList());
        QCOMPARE(f.global(0).toInt(), 55);
        QCOMPARE(f.globalText(1), QStringLiteral("local"));
    }

    void titlesItemsAndBoxes()
    {
        VmFixture f;
        f.function(0, "main",
                   f.code()
                       .marker()
                       .pushText("Hauptmen\xFC")
                       .callSystem("setmenutitle")
                       .marker()
                       .pushText("Motor")
                       .callSystem("settitle")
                       .marker()
                       .pushInt(3)
                       .pushText("Fehler")
                       .pushBool(true)
                       .callSystem("setitem")
                       .marker()
                       .pushInt(3)
                       .pushBool(true)
                       .callSystem("setitemrepeat")
                       .marker()
                       .pushText("Info")
                       .pushText("Text")
                       .callSystem("infobox")
                       .marker()
                       .pushText("Achtung")
                       .pushText("Z\xFCndung")
                       .callSystem("messagebox")
                       .ret())
            .load();
        // The spies count signal emissions: three menu changes and one repaint over the six calls,
        // plus one info box and one message box, each carrying its title and text.
        QSignalSpy menuChanged(&f.ui, &Inpa::UIProvider::menuChanged);
        QSignalSpy repaint(&f.ui, &Inpa::UIProvider::needsRepaint);
        QSignalSpy info(&f.ui, &Inpa::UIProvider::showInfoBox);
        QSignalSpy message(&f.ui, &Inpa::UIProvider::showMessageBox);
        LogCapture log("inpaengine");
        f.run();
        QCOMPARE(f.errors, QStringList());
        QCOMPARE(f.ui.menuTitle, QStringLiteral("Hauptmen\u00FC"));
        QCOMPARE(f.ui.title, QStringLiteral("Motor"));
        QCOMPARE(f.ui.items.size(), 1);
        QCOMPARE(f.ui.items[0].text, QStringLiteral("Fehler"));
        QVERIFY(f.ui.items[0].repeat);
        QCOMPARE(menuChanged.size(), 3);
        QCOMPARE(repaint.size(), 1);
        QCOMPARE(info.value(0), (QVariantList{QStringLiteral("Info"), QStringLiteral("Text")}));
        QCOMPARE(message.value(0), (QVariantList{QStringLiteral("Achtung"), QStringLiteral("Z\u00FCndung")}));
        // In the log the ü becomes '?', as toLogText does with any non-ASCII character.
        QCOMPARE(log.matching(QStringLiteral("MESSAGEBOX")).value(0),
                 QStringLiteral("  MESSAGEBOX title='Achtung' text='Z?ndung'"));
        // The SYSFUNC line gives the id, name, stack size and each argument with its index and
        // type.
        QCOMPARE(log.matching(QStringLiteral("SYSFUNC call: 2 ")).value(0),
                 QStringLiteral("SYSFUNC call: 2 setitem stackSize=3 args:  [0] int=3  [1] string=\"Fehler\" "
                                " [2] bool=true"));
    }

    void callLogLabels()
    {
        QTemporaryDir dir;
        // The recorder is attached through vm.callRecorder, and snapshotText reads the counts
        // without a flush.
        InpaCallRecorder recorder(dir.filePath(QStringLiteral("calls.log")), 60);
        VmFixture f;
        f.function(0, "main",
                   f.code()
                       .marker()
                       .pushText("T")
                       .callSystem("setmenutitle")
                       .marker()
                       .pushInt(1)
                       .callSystem(quint8(25))
                       .marker()
                       .callE("foo.dll::Bar")
                       .ret())
            .load();
        f.vm->callRecorder = &recorder;
        f.run();
        const QString log = recorder.snapshotText();
        // A named system function is labelled name(0xNN), the nameless id 25 appears as
        // sysfunc(0x19), and a CALLE appears under its own text. The two system calls count as
        // handled=yes and the CALLE as NO.
        QVERIFY2(log.contains(
                     QLatin1String("\nsetmenutitle(0x00)   total=1   handled=yes\n      [0] string=\"T\"")),
                 qPrintable(log));
        QVERIFY2(log.contains(QLatin1String("\nsysfunc(0x19)   total=1   handled=yes")), qPrintable(log));
        QVERIFY2(log.contains(QLatin1String("\nfoo.dll::Bar   total=1   handled=NO")), qPrintable(log));
    }

    // viewopen reads through the sandbox: the name as given, else under the base directory,
    // else its last component there; at most 27 lines, from row 1, column 1.
    void viewOpen_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("firstRow"); // the row that shows "line 1", or -1 for nothing shown
        QTest::addColumn<QString>("title");
        QTest::newRow("40 lines") << QByteArray("long.txt") << 1 << QStringLiteral("Hilfe");
        QTest::newRow("only under the base directory")
            << QByteArray("docs\\base.txt") << 1 << QStringLiteral("Hilfe");
        QTest::newRow("last component under the base directory")
            << QByteArray("C:\\NOWHERE\\base.txt") << 1 << QStringLiteral("Hilfe");
        QTest::newRow("missing") << QByteArray("missing.txt") << -1 << QString();
        QTest::newRow("outside the sandbox") << QByteArray("../../secret.txt") << -1 << QString();
    }

    void viewOpen()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, firstRow);
        QFETCH(QString, title);
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("root"));
        QByteArray lines;
        for (int i = 1; i <= 40; ++i)
            lines += "line " + QByteArray::number(i) + "\r\n";
        QVERIFY(writeFile(root + QStringLiteral("/bin/long.txt"), lines));
        QVERIFY(writeFile(root + QStringLiteral("/base/docs/base.txt"), "line 1\nline 2\n"));
        QVERIFY(writeFile(root + QStringLiteral("/base/base.txt"), "line 1\nline 2\n"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("secret.txt")), "line 1\n"));

        // The host imports are redirected to root, so "../../secret.txt" must not reach the file
        // placed beside it.
        std::unique_ptr<Inpa::INpaHostImports> host = Inpa::createDefaultHostImports();
        host->setRootRedirect(root);
        VmFixture f;
        f.function(0, "main", f.code().marker().pushText(name).pushText("Hilfe").callSystem("viewopen").ret())
            .load();
        f.vm->hostImports = host.get();
        f.vm->baseDirectory = root + QStringLiteral("/base");
        // Row offset 0 and colour 3 on 1 are set before the call, then checked on the first cell
        // drawn.
        f.ui.setRowOffset(0);
        f.ui.setColor(3, 1);
        LogCapture log("inpaengine");
        f.run();
        QCOMPARE(f.errors, QStringList());
        QCOMPARE(f.ui.title, title);
        if (firstRow < 0) {
            QCOMPARE(screenText(f.ui).trimmed(), QString());
            // A name that resolves to nothing leaves the screen blank and the title empty, and
            // logs exactly one VIEWOPEN FAILED line.
            QCOMPARE(log.matching(QStringLiteral("VIEWOPEN FAILED: ")).size(), 1);
            return;
        }
        QCOMPARE(f.ui.rowText(0).trimmed(), QString());
        QCOMPARE(f.ui.rowText(1), QStringLiteral(" line 1").leftJustified(80));
        QCOMPARE(f.ui.cells[1][1].fg, 3);
        QCOMPARE(f.ui.cells[1][1].bg, 1);
        // The file has 40 lines, but only rows 1 to 27 show any, so row 28 is empty.
        if (name == "long.txt") {
            QCOMPARE(f.ui.rowText(27).trimmed(), QStringLiteral("line 27"));
            QCOMPARE(f.ui.rowText(28).trimmed(), QString());
        }
    }

    // An endless line is read only up to a bound.
    void viewOpenOverlongLine()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("root"));
        // wide.txt holds one 300000-character line; two.txt holds a 10000-character line followed
        // by "next".
        QVERIFY(writeFile(root + QStringLiteral("/bin/wide.txt"), QByteArray(300000, 'x') + "\nnext\n"));
        QVERIFY(writeFile(root + QStringLiteral("/bin/two.txt"), QByteArray(10000, 'y') + "\nnext\n"));
        std::unique_ptr<Inpa::INpaHostImports> host = Inpa::createDefaultHostImports();
        host->setRootRedirect(root);
        VmFixture f;
        f.function(0, "main",
                   f.code()
                       .marker()
                       .pushText("wide.txt")
                       .pushText("W")
                       .callSystem("viewopen")
                       .marker()
                       .pushText("two.txt")
                       .pushText("T")
                       .callSystem("viewopen")
                       .ret())
            .load();
        f.vm->hostImports = host.get();
        f.run();
        // The second view replaces the first. Its long line takes only row 1, cut to 79 characters
        // after the column-1 space, and "next" lands on row 2.
        QCOMPARE(f.ui.rowText(1), QStringLiteral(" ") + QString(79, QLatin1Char('y')));
        QCOMPARE(f.ui.rowText(2).trimmed(), QStringLiteral("next"));
    }
};

// Runs the slots under a core application with no GUI.
QTEST_GUILESS_MAIN(TestInpaDispatch)
#include "tst_inpadispatch.moc"
