// INPA scripts on their runner thread, driven as the INPA window drives them: start, stop, mode
// switches, function keys, the call log, and destruction that never blocks the GUI thread, with
// a script looping, waiting in an input box or wedged inside an EDIABAS call, and queued calls
// that meet a thread on its way out.
#include "apidouble.h"
#include "base/appsettings.h"
#include "base/logtext.h"
#include "claimholder.h"
#include "ediabas/ediabasapi.h"
#include "inpahost/inparealsession.h"
#include "jobs/ediabassessionclaim.h"
#include "logcapture.h"
#include "runnerfixture.h"
#include "testutil.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <dlfcn.h>
#include <functional>

using RunnerFixture::Harness;

namespace {

const QByteArray kDefinition = R"({
  "meta": {"sgbd": "D_MOTOR"},
  "jobs": {"STATUS": {"results": {"RPM": {"type": "int", "value": 800}}}}
})";

constexpr int kLongMs = 20000;

// Menus 1 and 2 (F1 "One" and "Two") and screen 7 (writes "Seven" in row 0). main makes the given
// calls (as Script::call takes them, space-separated) passes times, counting in global 1, then
// sets the title "Done"; then it returns, or loops for ever when asked.
bool writeSwitchLoop(const QString &path, const QStringList &calls, int passes, bool loopAfter)
{
    using IpoFixture::Operator;
    using IpoFixture::Scope;
    RunnerFixture::Script s;
    s.globalTypes = {IpoFixture::Type::String, IpoFixture::Type::Long, IpoFixture::Type::Long};
    using RunnerFixture::Script;
    s.writer.menu(Script::block(1, "MENU_1", {}), {Script::block(1, "F1", {}, 1, "One")});
    s.writer.menu(Script::block(2, "MENU_2", {}), {Script::block(1, "F1", {}, 1, "Two")});
    IpoFixture::IpoAssembler seven = s.code();
    s.call(seven, "text", {"i0", "i0", "tSeven"}).ret();
    s.writer.screen(Script::block(7, "SCREEN_7", seven.code()), std::nullopt, {});
    IpoFixture::IpoAssembler main = s.code();
    main.pushInt(qint16(passes / 1000)).pushInt(1000).op(Operator::Multiply).store(Scope::Global, 2).pop();
    main.pushInt(0).store(Scope::Global, 1).pop();
    main.label("pass");
    for (const QString &c : calls) {
        const QByteArrayList words = c.toUtf8().split(' ');
        s.call(main, words.first(), words.mid(1));
    }
    main.load(Scope::Global, 1).pushInt(1).op(Operator::Add).store(Scope::Global, 1).pop();
    main.load(Scope::Global, 1)
        .load(Scope::Global, 2)
        .op(Operator::Less)
        .pop()
        .jumpIfFalse("end")
        .jump("pass");
    main.label("end");
    s.call(main, "settitle", {"tDone"});
    if (loopAfter)
        s.loopForever(main);
    main.ret();
    s.writer.function(0, "main", main.code());
    return s.save(path);
}

// Holds up the GUI thread's next queued call, as a busy machine can between the moment a caller
// has taken the receiver and the moment Qt posts to it: armed, it runs whileHeld, waits until the
// receiver's thread has ended (at most kHoldMs) and then posts only to a receiver still there.
namespace PostHold {
std::atomic<bool> armed{false};
std::function<void()> whileHeld; // GUI thread only, as are the counts
int held = 0;
int deadReceivers = 0;
constexpr int kHoldMs = 2;

void reset()
{
    armed = false;
    whileHeld = nullptr;
    held = 0;
    deadReceivers = 0;
}

QString deadReceiversText()
{
    return QStringLiteral("%1 of %2 posts reached a deleted worker").arg(deadReceivers).arg(held);
}
} // namespace PostHold

} // namespace

// Every QMetaObject::invokeMethod of a function or functor comes here (the test program's
// definition comes before Qt's); unless armed it hands the call on unchanged.
bool QMetaObject::invokeMethodImpl(QObject *object, QtPrivate::QSlotObjectBase *slot, Qt::ConnectionType type,
                                   void *ret)
{
    using Impl = bool (*)(QObject *, QtPrivate::QSlotObjectBase *, Qt::ConnectionType, void *);
    static const auto qtImpl = reinterpret_cast<Impl>(dlsym(
        RTLD_NEXT,
        "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv"));
    if (!qtImpl)
        qFatal("QMetaObject::invokeMethodImpl not found in Qt: %s", dlerror());
    const QCoreApplication *app = QCoreApplication::instance();
    if (object && type == Qt::QueuedConnection && app && QThread::currentThread() == app->thread() &&
        PostHold::armed.exchange(false)) {
        QThread *thread = object->thread();
        const QPointer<QObject> receiver(object);
        ++PostHold::held;
        if (PostHold::whileHeld)
            PostHold::whileHeld();
        thread->wait(QDeadlineTimer(PostHold::kHoldMs));
        if (!receiver) {
            ++PostHold::deadReceivers;
            slot->destroyIfLastRef();
            return false;
        }
    }
    return qtImpl(object, slot, type, ret);
}

class TestInpaRunnerThread : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_standard;
    QString m_definition;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    void enableCallLog()
    {
        QVERIFY(QDir().mkpath(path(QStringLiteral("config"))));
        QFile config(path(QStringLiteral("config/inpaengine.json")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(R"({"callLog": {"enabled": true, "path": "logs/x.log"}})");
    }

    // The one call log written since init(), as text.
    QByteArray callLogText()
    {
        const QDir logs(path(QStringLiteral("logs")));
        const QStringList files = logs.entryList(QDir::Files);
        if (files.size() != 1)
            return QByteArray("files: ") + files.join(QLatin1Char(',')).toUtf8();
        QFile f(logs.filePath(files.first()));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Destroys the harness's runner while its script runs on and waits for the thread to end by
    // itself.
    static void destroyAndRetire(Harness &h)
    {
        h.runner.reset();
        QTRY_COMPARE_WITH_TIMEOUT(InpaRunnerThread::retiredThreadCount(), 0, kLongMs);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        AppSettings::instance().setFileName(path(QStringLiteral("korvu.ini")));
        QVERIFY(EdiabasApi::setLibraryPath(ApiDouble::path()));
        m_standard = path(QStringLiteral("standard.IPO"));
        QVERIFY(RunnerFixture::writeStandard(m_standard));
        m_definition = path(QStringLiteral("sim.json"));
        QFile f(m_definition);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kDefinition);
    }

    void init()
    {
        ApiDouble::setHeldJob("DME", "HANG");
        QDir(path(QStringLiteral("config"))).removeRecursively();
        QDir(path(QStringLiteral("logs"))).removeRecursively();
    }

    void cleanup() { QVERIFY(InpaRunnerThread::waitForRetiredThreads(kLongMs)); }

    // The fixture in Simulator mode: status lines in order, then a frame with title, rows and
    // menu line; the screen's job reaches the simulator, not EDIABAS. Stop tears it down once.
    void simulatorRunAndStop()
    {
        LogCapture log("inpaengine");
        Harness h;
        h.runner->setMode(1, m_definition);
        h.runner->startScript(m_standard);
        QTRY_VERIFY_WITH_TIMEOUT(h.anyFrameContains(QStringLiteral("cycle")), kLongMs);
        QCOMPARE(h.statuses, (QStringList{"INPA loading " + m_standard, "INPA simulator: " + m_definition,
                                          "INPA running"}));
        const QString frame = h.lastFrame();
        QVERIFY(frame.startsWith(QStringLiteral("== Fixture ==\nHello ")));
        QVERIFY(frame.endsWith(QStringLiteral("\n-- Menu: [1] Ident [10] End(off) --\n")));
        QCOMPARE(frame.count(QLatin1Char('\n')), 32);
        QVERIFY(ApiDouble::trace().isEmpty());
        QCOMPARE(h.exits, 0);

        h.runner->stopScript();
        QTRY_COMPARE(h.exits, 1);
        QCOMPARE(h.statuses.last(), QStringLiteral("INPA stopped"));
        QCOMPARE(log.matching(QStringLiteral("tearing down script")).size(), 1);
        QTest::qWait(100);
        QCOMPARE(h.exits, 1);
    }

    // F1 after the menu is set runs the item's block; the next frame shows what it wrote.
    void functionKeyRunsItem()
    {
        Harness h;
        h.runner->setMode(1, m_definition);
        h.runner->startScript(m_standard);
        QTRY_VERIFY_WITH_TIMEOUT(h.anyFrameContains(QStringLiteral("[1] Ident")), kLongMs);
        QVERIFY(!h.anyFrameContains(QStringLiteral("Ident pressed")));
        h.runner->sendFKey(1);
        QTRY_VERIFY(h.lastFrame().contains(QStringLiteral("\nIdent pressed ")));
    }

    // A start that cannot run: the reason, then scriptExited, so the window goes idle; nothing
    // reaches EDIABAS.
    void startThatCannotRun_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("missing");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing file")
            << 1 << true << QStringLiteral("INPA load failed: Cannot open file: %1");
        QTest::newRow("EDIABAS held elsewhere, Real")
            << 0 << false << QStringLiteral("INPA EDIABAS busy: Job Tool");
    }

    void startThatCannotRun()
    {
        QFETCH(int, mode);
        QFETCH(bool, missing);
        QFETCH(QString, reason);
        ClaimHolder other(QStringLiteral("Job Tool"));
        QVERIFY(other.held());
        Harness h;
        h.runner->setMode(mode, m_definition);
        const QString script = missing ? path(QStringLiteral("missing.IPO")) : m_standard;
        h.runner->startScript(script);
        QTRY_COMPARE_WITH_TIMEOUT(h.exits, 1, kLongMs);
        QCOMPARE(h.statuses, (QStringList{"INPA loading " + script, missing ? reason.arg(script) : reason}));
        QVERIFY(h.frames.isEmpty());
        QVERIFY(ApiDouble::trace().isEmpty());
    }

    // The header line of a file that is no INPA program reaches the log escaped and cut.
    void unreadableHeaderLogged()
    {
        LogCapture log("inpaengine");
        const QString script = path(QStringLiteral("forged.IPO"));
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("\x01\x00", 2) +
                   "x\r2026-12-15 01:00:00,000 [0x1] FORGED ERROR main: token=abc\x85" +
                   QByteArray(5000, 'z') + "\n");
        file.close();
        Harness h;
        h.runner->setMode(1, m_definition);
        h.runner->startScript(script);
        QTRY_COMPARE_WITH_TIMEOUT(h.exits, 1, kLongMs);
        const QStringList logged = log.matching(QStringLiteral("failed to parse IPO"));
        QCOMPARE(logged.size(), 1);
        QVERIFY2(logged.first().contains(
                     QStringLiteral("x\\r2026-12-15 01:00:00,000 [0x1] FORGED ERROR main: token=abc?zzz")),
                 qPrintable(logged.first().left(200)));
        QVERIFY(logged.first().endsWith(QStringLiteral("...")));
        QVERIFY(logged.first().size() <= korvu::MaxLogTextChars + 32);
    }

    // A second start replaces the loaded script without "INPA stopped" and without scriptExited.
    void restartReplacesScript()
    {
        LogCapture log("inpaengine");
        Harness h;
        h.runner->setMode(1, m_definition);
        h.runner->startScript(m_standard);
        QTRY_VERIFY_WITH_TIMEOUT(h.anyFrameContains(QStringLiteral("Hello")), kLongMs);
        const QString second = path(QStringLiteral("second.IPO"));
        QVERIFY(RunnerFixture::writeCalls(second, {"settitle tSecond"}));
        h.runner->startScript(second);
        QTRY_VERIFY_WITH_TIMEOUT(h.lastFrame().startsWith(QStringLiteral("== Second ==\n")), kLongMs);
        QCOMPARE(h.statuses.count(QStringLiteral("INPA stopped")), 0);
        QCOMPARE(h.exits, 0);
        QCOMPARE(h.statuses.count(QStringLiteral("INPA loading ") + second), 1);
        QCOMPARE(log.matching(QStringLiteral("doStart - tearing down previous script first")).size(), 1);
    }

    // A stop right after the first start, before the thread has taken it (or at the latest before
    // the script's first instruction): nothing runs, and the window still hears that the script
    // is over.
    void stopBeforeThreadRuns()
    {
        const QString script = path(QStringLiteral("early.IPO"));
        QVERIFY(RunnerFixture::writeCalls(script, {"settitle tRan"}));
        Harness h;
        h.runner->setMode(1, m_definition);
        h.runner->startScript(script);
        h.runner->stopScript();
        QTRY_COMPARE(h.exits, 1);
        QTest::qWait(300);
        QCOMPARE(h.exits, 1);
        QVERIFY(h.frames.isEmpty());
        QCOMPARE(h.statuses.last(), QStringLiteral("INPA stopped"));
    }

    // Real first: the script opens the INPA session on EDIABAS; then Simulator: the second
    // script gets the simulator and the Real session stays open.
    void modeSwitchBetweenStarts()
    {
        const QString real = path(QStringLiteral("real.IPO"));
        QVERIFY(
            RunnerFixture::writeCalls(real, {"INPAapiInit", "INPAapiJob tDME tIDENT t t", "settitle tReal"}));
        Harness h;
        h.runner->setMode(0, QString());
        h.runner->startScript(real);
        QTRY_VERIFY_WITH_TIMEOUT(h.anyFrameContains(QStringLiteral("== Real ==")), kLongMs);
        QVERIFY(!h.statuses.filter(QStringLiteral("INPA simulator")).size());
        QCOMPARE(ApiDouble::trace(), (QStringList{"apiInit", "apiJob DME IDENT "}));

        h.runner->setMode(1, m_definition);
        h.runner->startScript(m_standard);
        QTRY_VERIFY_WITH_TIMEOUT(h.anyFrameContains(QStringLiteral("cycle")), kLongMs);
        QCOMPARE(h.statuses.filter(QStringLiteral("INPA simulator: ")).size(), 1);
        QCOMPARE(ApiDouble::trace(), (QStringList{"apiInit", "apiJob DME IDENT "}));
        QVERIFY(ApiDouble::sessionOpen());
        QVERIFY(InpaRealSession::isOpen());

        destroyAndRetire(h);
        QCOMPARE(ApiDouble::trace().last(), QStringLiteral("apiEnd"));
        QVERIFY(!InpaRealSession::isOpen());
    }

    // The configured call-log path gives only the folder; the file is named after the script and
    // the time of the start.
    void callLogName()
    {
        enableCallLog();
        Harness h;
        h.runner->setMode(1, m_definition);
        h.runner->startScript(m_standard);
        QTRY_VERIFY_WITH_TIMEOUT(h.anyFrameContains(QStringLiteral("cycle")), kLongMs);
        const QStringList logs = QDir(path(QStringLiteral("logs"))).entryList(QDir::Files);
        QCOMPARE(logs.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^inpa_calls_standard_\\d{8}_\\d{6}\\.log$"))
                     .match(logs.first())
                     .hasMatch(),
                 qPrintable(logs.first()));
        h.runner->stopScript();
        QTRY_COMPARE(h.exits, 1);
        QVERIFY(callLogText().contains("INPAapiJob"));
        QVERIFY(!QFile::exists(path(QStringLiteral("logs/x.log"))));
    }

    // An error of the script is reported and leaves it loaded.
    void schedulerError()
    {
        const QString script = path(QStringLiteral("error.IPO"));
        RunnerFixture::Script s;
        IpoFixture::IpoAssembler main = s.code();
        main.pushInt(1).pushInt(0).op(IpoFixture::Operator::Divide).ret();
        s.writer.function(0, "main", main.code());
        QVERIFY(s.save(script));
        LogCapture log("inpaengine");
        Harness h;
        h.runner->setMode(1, m_definition);
        h.runner->startScript(script);
        QTRY_VERIFY_WITH_TIMEOUT(!h.statuses.filter(QStringLiteral("INPA error: ")).isEmpty(), kLongMs);
        QCOMPARE(h.statuses.last(), QStringLiteral("INPA error: VM Error: Division by zero"));
        QCOMPARE(log.matching(QStringLiteral("scheduler error: ")).size(), 1);
        QCOMPARE(h.exits, 0);
    }

    // The host's setmenu and setscreen called with fewer arguments than they take read defaults
    // instead of the caller's values: the local pushed before the call is still there after it.
    void shortMenuAndScreenCalls_data()
    {
        QTest::addColumn<QByteArrayList>(
            "call"); // the function, then its arguments as Script::call takes them
        QTest::newRow("setmenu without handle") << QByteArrayList{"setmenu"};
        QTest::newRow("setscreen without arguments") << QByteArrayList{"setscreen"};
        QTest::newRow("setscreen with one argument") << QByteArrayList{"setscreen", "b1"};
    }

    void shortMenuAndScreenCalls()
    {
        QFETCH(QByteArrayList, call);
        const QString script = path(QStringLiteral("short.IPO"));
        RunnerFixture::Script s;
        IpoFixture::IpoAssembler main = s.code();
        main.pushText("kept"); // local 0 of main
        s.call(main, call.first(), call.mid(1));
        main.marker().pushInt(3).pushInt(0).load(IpoFixture::Scope::Local, 0).callSystem("text");
        s.call(main, "settitle", {"tDone"}).ret();
        s.writer.function(0, "main", main.code());
        QVERIFY(s.save(script));
        Harness h;
        h.runner->setMode(1, m_definition);
        h.runner->startScript(script);
        QTRY_VERIFY_WITH_TIMEOUT(h.anyFrameContains(QStringLiteral("== Done ==")), kLongMs);
        QVERIFY2(h.lastFrame().contains(QStringLiteral("\nkept ")), qPrintable(h.lastFrame()));
        QVERIFY2(h.statuses.filter(QStringLiteral("INPA error")).isEmpty(), qPrintable(h.statuses.join('|')));
    }

    // Each start begins with the window's timer table empty: a timer the previous script set
    // (or a table it filled) is gone, so testtimer of its number answers "expired".
    void timersClearedAtStart()
    {
        const QString first = path(QStringLiteral("settimer.IPO"));
        QVERIFY(RunnerFixture::writeCalls(first, {"settimer i7 i30000", "settitle tSet"}));
        const QString second = path(QStringLiteral("testtimer.IPO"));
        RunnerFixture::Script s;
        IpoFixture::IpoAssembler main = s.code();
        s.call(main, "testtimer", {"i7", "g1"});
        main.marker().pushInt(2).pushInt(0).load(IpoFixture::Scope::Global, 1).callSystem("text");
        s.call(main, "settitle", {"tTested"}).ret();
        s.writer.function(0, "main", main.code());
        s.globalTypes = {IpoFixture::Type::String, IpoFixture::Type::Bool};
        QVERIFY(s.save(second));
        Harness h;
        h.runner->setMode(1, m_definition);
        h.runner->startScript(first);
        QTRY_VERIFY_WITH_TIMEOUT(h.anyFrameContains(QStringLiteral("== Set ==")), kLongMs);
        h.runner->startScript(second);
        QTRY_VERIFY_WITH_TIMEOUT(h.anyFrameContains(QStringLiteral("== Tested ==")), kLongMs);
        QVERIFY2(h.lastFrame().contains(QStringLiteral("\nTRUE ")), qPrintable(h.lastFrame()));
    }

    // ShellExecuteA of a program the configuration allows: the user is asked on the GUI thread,
    // with the program and its arguments shown; No (the default) starts nothing, Yes starts it.
    void programStartAsksTheUser_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("no") << false;
        QTest::newRow("yes") << true;
    }

    void programStartAsksTheUser()
    {
        QFETCH(bool, yes);
        const QString marker = path(QStringLiteral("tool-ran"));
        QFile::remove(marker);
        const QString tool = path(QStringLiteral("tool.sh"));
        {
            QFile f(tool);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + marker.toUtf8() + ".tmp' && mv '" +
                    marker.toUtf8() + ".tmp' '" + marker.toUtf8() + "'\n");
        }
        QVERIFY(QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(QDir().mkpath(path(QStringLiteral("config"))));
        QFile config(path(QStringLiteral("config/inpaengine.json")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(R"({"sandbox": {"shellExecute": {"enabled": true, "programs": {"TOOL.EXE": ")" +
                     tool.toUtf8() + R"("}}}})");
        config.close();

        const QString script = path(QStringLiteral("shell.IPO"));
        RunnerFixture::Script s;
        IpoFixture::IpoAssembler main = s.code();
        main.marker()
            .pushInt(0)
            .pushText("open")
            .pushText("C:\\TOOLS\\TOOL.EXE")
            .pushText("-x y")
            .pushText("")
            .pushInt(1)
            .loadRef(IpoFixture::Scope::Global, 1)
            .callE("shell32::ShellExecuteA:%d");
        main.marker().pushInt(2).pushInt(0).load(IpoFixture::Scope::Global, 1).callSystem("text");
        s.call(main, "settitle", {"tAsked"}).ret();
        s.writer.function(0, "main", main.code());
        QVERIFY(s.save(script));

        Harness h;
        h.runner->setMode(1, m_definition);
        h.runner->startScript(script);
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QDialog *>(QApplication::activeModalWidget()), kLongMs);
        auto *box = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        QCOMPARE(box->windowTitle(), QStringLiteral("Start a program?"));
        const QString question = box->findChild<QLabel *>(QStringLiteral("question"))->text();
        QVERIFY2(question.contains(QStringLiteral("Program: ") + tool), qPrintable(question));
        QVERIFY2(question.contains(QStringLiteral("Arguments: -x y")), qPrintable(question));
        QVERIFY2(question.contains(QStringLiteral("shell.IPO")), qPrintable(question));
        if (yes)
            box->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Yes)->click();
        else
            QTest::keyClick(box, Qt::Key_Return); // the default: No
        QTRY_VERIFY_WITH_TIMEOUT(h.anyFrameContains(QStringLiteral("== Asked ==")), kLongMs);
        QVERIFY2(h.lastFrame().contains(yes ? QStringLiteral("\n42 ") : QStringLiteral("\n0 ")),
                 qPrintable(h.lastFrame()));
        if (yes) {
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), kLongMs);
            QFile ran(marker);
            QVERIFY(ran.open(QIODevice::ReadOnly));
            QCOMPARE(ran.readAll(), QByteArray("-x\ny\n"));
        } else {
            QTest::qWait(200);
            QVERIFY(!QFileInfo::exists(marker));
        }
    }

    // A block that asks for menus and screens in a loop: once it returns, only the newest menu and
    // the newest screen it asked for are switched to, each once, however many passes it made.
    void loopedSwitchesRunOnce_data()
    {
        QTest::addColumn<QStringList>("calls"); // each pass, as writeSwitchLoop takes them
        QTest::addColumn<int>("menuSwitches");
        QTest::addColumn<int>("screenSwitches");
        QTest::addColumn<QString>("shown"); // in the last frame
        QTest::newRow("setmenu") << QStringList{"setmenu i1"} << 1 << 0 << "-- Menu: [1] One --";
        QTest::newRow("setscreen") << QStringList{"setscreen s7 b0"} << 0 << 1 << "\nSeven ";
        QTest::newRow("alternating menus")
            << QStringList{"setmenu i1", "setmenu i2"} << 1 << 0 << "-- Menu: [1] Two --";
        QTest::newRow("menu and screen")
            << QStringList{"setscreen s7 b0", "setmenu i2"} << 1 << 1 << "-- Menu: [1] Two --";
    }

    void loopedSwitchesRunOnce()
    {
        QFETCH(QStringList, calls);
        QFETCH(int, menuSwitches);
        QFETCH(int, screenSwitches);
        QFETCH(QString, shown);
        const QString script = path(QStringLiteral("switches.IPO"));
        constexpr int kPasses = 2000;
        QVERIFY(writeSwitchLoop(script, calls, kPasses, false));
        LogCapture log("inpaengine", log4cplus::DEBUG_LOG_LEVEL);
        Harness h;
        h.runner->setMode(1, m_definition);
        h.runner->startScript(script);
        QTRY_VERIFY_WITH_TIMEOUT(
            h.lastFrame().contains(QStringLiteral("== Done ==")) && h.lastFrame().contains(shown), kLongMs);
        const qsizetype passCalls = log.matching(QStringLiteral("SYSFUNC call: 1 setmenu ")).size() +
                                    log.matching(QStringLiteral("SYSFUNC call: 4 setscreen ")).size();
        QCOMPARE(passCalls, kPasses * calls.size()); // every pass ran
        QCOMPARE(log.matching(QStringLiteral("[Scheduler] switchToMenu")).size(), menuSwitches);
        QCOMPARE(log.matching(QStringLiteral("[Scheduler] switchToScreen")).size(), screenSwitches);
        QVERIFY2(h.statuses.filter(QStringLiteral("INPA error")).isEmpty(), qPrintable(h.statuses.join('|')));
    }

    // A script that calls setmenu a million times in one block and then runs on (the block never
    // returns) under a 1 MiB memory limit: the host holds one queued switch, so the heap stays
    // within the limit plus a margin for the run itself, and Stop ends it.
    void setmenuLoopStaysBounded()
    {
        QVERIFY(QDir().mkpath(path(QStringLiteral("config"))));
        QFile config(path(QStringLiteral("config/inpaengine.json")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(R"({"memoryLimitMb": 1})");
        config.close();
        const QString script = path(QStringLiteral("menuloop.IPO"));
        QVERIFY(writeSwitchLoop(script, {"setmenu i1", "settitle tLooping"}, 1000000, true));
        Harness h;
        h.runner->setMode(1, m_definition);
        const qint64 before = TestUtil::heapBytes();
        h.runner->startScript(script);
        // The slice hook shows the title once the million passes are done, while the block runs on.
        // Frames seen are dropped while waiting: a slow machine gets more of them, not a bigger heap.
        const auto done = [&h] {
            const bool seen = h.anyFrameContains(QStringLiteral("== Done =="));
            if (!seen)
                h.frames.clear();
            return seen;
        };
        // A count of work, not a speed: the million passes get what is left of the function's
        // budget (sanitized and beside busy loops they took 137 s once).
        QTRY_VERIFY_WITH_TIMEOUT(done(), 300000);
        const qint64 grown = TestUtil::heapBytes() - before;
        if (before >= 0) {
            constexpr qint64 kMargin = 16 * 1024 * 1024;
            QVERIFY2(grown < 1024 * 1024 + kMargin, qPrintable(QString::number(grown)));
        }
        QVERIFY(!h.anyFrameContains(QStringLiteral("-- Menu:"))); // the block never returned
        h.runner->stopScript();
        QTRY_COMPARE_WITH_TIMEOUT(h.exits, 1, kLongMs);
    }

    // setscreen with a number instead of a screen reference: no switch and no error.
    void setscreenWithoutReference()
    {
        const QString script = path(QStringLiteral("noref.IPO"));
        QVERIFY(RunnerFixture::writeCalls(script, {"setscreen i7 b1", "settitle tDone"}));
        Harness h;
        h.runner->setMode(1, m_definition);
        h.runner->startScript(script);
        QTRY_VERIFY_WITH_TIMEOUT(h.anyFrameContains(QStringLiteral("== Done ==")), kLongMs);
        QTest::qWait(300);
        QVERIFY(h.statuses.filter(QStringLiteral("INPA error")).isEmpty());
        QCOMPARE(h.frames.size(), 1);
    }

    // Created, started and destroyed at once, round after round, so that the destructor meets the
    // thread at each step of its start: not yet running, making its worker, loading the script,
    // in the script or in its event loop. Each round holds up the destructor's post to the worker
    // until the thread has ended: the worker must still be there to take it.
    void createStartDestroyRounds_data()
    {
        QTest::addColumn<bool>("withScript");
        QTest::newRow("no script path") << false;
        QTest::newRow("looping script") << true;
    }

    void createStartDestroyRounds()
    {
        QFETCH(bool, withScript);
        QString script;
        if (withScript) {
            script = path(QStringLiteral("rounds.IPO"));
            QVERIFY(RunnerFixture::writeCalls(script, {"settitle tRound"}, true));
        }
        constexpr int kRounds = 1000;
        constexpr int kLoadedEvery = 10; // rounds that wait for the script to load first
        constexpr int kMaxRetired = 8;   // threads still ending on their own
        PostHold::reset();
        for (int round = 0; round < kRounds; ++round) {
            auto runner = std::make_unique<InpaRunnerThread>();
            QSignalSpy status(runner.get(), &InpaRunnerThread::statusMessage);
            runner->setMode(1, m_definition);
            runner->startScript(script);
            if (withScript && round % kLoadedEvery == 0) {
                QVERIFY(status.wait(kLongMs)); // "INPA loading": the worker is there
            } else {
                // Up to half a millisecond after the start, so that destruction lands at every
                // step of the thread's start rather than always before it.
                QElapsedTimer spin;
                spin.start();
                const qint64 delayNs = qint64(round % 50) * 10000;
                while (spin.nsecsElapsed() < delayNs) {
                }
            }
            PostHold::armed = true;
            runner.reset();
            PostHold::armed = false;
            // Threads that ended leave the retired list in the event loop.
            const QDeadlineTimer deadline(kLongMs);
            do {
                QCoreApplication::processEvents();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                if (InpaRunnerThread::retiredThreadCount() <= kMaxRetired)
                    break;
                QThread::usleep(200);
            } while (!deadline.hasExpired());
            QVERIFY(InpaRunnerThread::retiredThreadCount() <= kMaxRetired);
        }
        QTRY_COMPARE_WITH_TIMEOUT(InpaRunnerThread::retiredThreadCount(), 0, kLongMs);
        qInfo("%d of %d destructions posted to a worker", PostHold::held, kRounds);
        QVERIFY2(PostHold::deadReceivers == 0, qPrintable(PostHold::deadReceiversText()));
        if (withScript)
            QVERIFY(PostHold::held >= kRounds / kLoadedEvery);
    }

    // A key, Stop or a new start from the GUI thread, held up between taking the worker and
    // posting to it while the thread leaves its event loop and deletes its worker: the call still
    // finds the worker there (which drops it when it goes).
    void postWhileLoopEnds_data()
    {
        QTest::addColumn<QString>("call");
        QTest::newRow("sendFKey") << QStringLiteral("sendFKey");
        QTest::newRow("stopScript") << QStringLiteral("stopScript");
        QTest::newRow("startScript") << QStringLiteral("startScript");
    }

    void postWhileLoopEnds()
    {
        QFETCH(QString, call);
        constexpr int kRounds = 10;
        PostHold::reset();
        for (int round = 0; round < kRounds; ++round) {
            Harness h;
            h.runner->setMode(1, m_definition);
            h.runner->startScript(m_standard);
            QTRY_VERIFY_WITH_TIMEOUT(!h.frames.isEmpty(), kLongMs);
            QThread *thread = h.runner->runnerThread();
            PostHold::whileHeld = [thread] { thread->quit(); };
            PostHold::armed = true;
            if (call == QStringLiteral("sendFKey"))
                h.runner->sendFKey(1);
            else if (call == QStringLiteral("stopScript"))
                h.runner->stopScript();
            else
                h.runner->startScript(m_standard);
            PostHold::armed = false;
            PostHold::whileHeld = nullptr;
            QVERIFY(thread->wait(QDeadlineTimer(kLongMs)));
        }
        QVERIFY2(PostHold::deadReceivers == 0, qPrintable(PostHold::deadReceiversText()));
        QCOMPARE(PostHold::held, kRounds); // the loop ran at each call
    }

    // Destroyed while an input box waits for the user: the box goes, the run ends.
    void destroyDuringInputBox()
    {
        const QString script = path(QStringLiteral("input.IPO"));
        QVERIFY(RunnerFixture::writeCalls(script, {"inputtext g0 tTitle tName?", "settitle tAfter"}));
        LogCapture log("inpaengine");
        Harness h;
        h.runner->setMode(1, m_definition);
        h.runner->startScript(script);
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QDialog *>(QApplication::activeModalWidget()), kLongMs);
        QPointer<QDialog> box = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        // The box's stop check ends the script as soon as the destructor cancels it, so on a busy
        // machine the thread may be done before the destructor returns; a running one is handed to
        // the retired list. (destroyWhileWedged covers a thread that cannot end by itself.)
        QPointer<QThread> thread = h.runner->runnerThread();
        QVERIFY(thread);
        h.runner.reset();
        QVERIFY(InpaRunnerThread::retiredThreadCount() == 1 || !thread || thread->isFinished());
        QTRY_COMPARE_WITH_TIMEOUT(InpaRunnerThread::retiredThreadCount(), 0, kLongMs);
        QTRY_VERIFY(!box || !box->isVisible());
        QCOMPARE(log.matching(QStringLiteral("run() finished")).size(), 1);
    }

    // Destroyed while the script loops after opening the INPA session: the thread ends by
    // itself and ends the session on its own thread.
    void destroyWhileLooping()
    {
        const QString script = path(QStringLiteral("loop.IPO"));
        QVERIFY(RunnerFixture::writeCalls(script, {"INPAapiInit"}, true));
        enableCallLog();
        LogCapture log("inpaengine");
        Harness h;
        h.runner->setMode(0, QString());
        h.runner->startScript(script);
        QTRY_VERIFY_WITH_TIMEOUT(ApiDouble::sessionOpen(), kLongMs);
        destroyAndRetire(h);
        QCOMPARE(log.matching(QStringLiteral("run() finished")).size(), 1);
        const QStringList trace = ApiDouble::threadTrace();
        QCOMPARE(trace.size(), 2);
        const QString inpaThread = trace.at(0).section(QLatin1Char(' '), 0, 0);
        QCOMPARE(trace.at(0), inpaThread + QStringLiteral(" apiInit"));
        QCOMPARE(trace.at(1), inpaThread + QStringLiteral(" apiEnd"));
        QVERIFY(inpaThread != QStringLiteral("T%1").arg(ApiDouble::threadTag()));
        QVERIFY(callLogText().contains("INPAapiInit"));
    }

    // Destroyed while the script is stuck inside an EDIABAS call that only apiBreak ends: the
    // break comes from the thread object about 1500 ms later, then the thread ends; the INPA
    // session and the claim stay until it has.
    void destroyWhileWedged()
    {
        const QString script = path(QStringLiteral("hang.IPO"));
        QVERIFY(RunnerFixture::writeCalls(script, {"INPAapiInit", "INPAapiJob tDME tHANG t t"}));
        enableCallLog();
        LogCapture log("inpaengine");
        Harness h;
        h.runner->setMode(0, QString());
        h.runner->startScript(script);
        QTRY_VERIFY_WITH_TIMEOUT(ApiDouble::trace().contains(QStringLiteral("apiJob DME HANG ")), kLongMs);
        QElapsedTimer sinceDestroy;
        sinceDestroy.start();
        QPointer<QThread> thread = h.runner->runnerThread();
        h.runner.reset();
        QCOMPARE(InpaRunnerThread::retiredThreadCount(), 1);
        QTest::qWait(1000);
        QVERIFY(ApiDouble::trace("apiBreak").isEmpty());
        QVERIFY(InpaRealSession::isOpen());
        QCOMPARE(EdiabasSessionClaim::holder(), InpaRealSession::HolderName);
        QTRY_VERIFY_WITH_TIMEOUT(!ApiDouble::trace("apiBreak").isEmpty(), kLongMs);
        const qint64 brokeAfter = sinceDestroy.elapsed();
        qInfo("apiBreak after %lld ms", static_cast<long long>(brokeAfter));
        QVERIFY(brokeAfter >= InpaRunnerThread::kStopWaitMs - 100);
        QTRY_COMPARE_WITH_TIMEOUT(InpaRunnerThread::retiredThreadCount(), 0, kLongMs);
        QTRY_VERIFY(!thread);
        QCOMPARE(
            log.matching(QStringLiteral("destructor: cooperative stop pending, escalating with apiBreak()"))
                .size(),
            1);
        QCOMPARE(ApiDouble::trace().last(), QStringLiteral("apiEnd"));
        QVERIFY(!InpaRealSession::isOpen());
        QVERIFY(log.matching(QStringLiteral("terminate")).isEmpty());
        QVERIFY(!EdiabasSessionClaim::isClaimed());
        QVERIFY(callLogText().contains("INPAapiJob"));
    }
};

QTEST_MAIN(TestInpaRunnerThread)
#include "tst_inparunnerthread.moc"
