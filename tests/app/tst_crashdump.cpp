// A child copy of this program crashes on purpose; the dump it leaves must lead back to the fault.
#include "app/mainwindow.h"
#include "app/startup.h"
#include "base/appsettings.h"
#include "base/klog.h"
#include "base/runtimelogcontroller.h"
#include "platform/crashhandler.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <pthread.h>
#include <unistd.h>

// Out of line and distinct, so the fault lands in a function of its own. The stores go to an
// unmapped address that is not null, so the sanitizers leave the fault to the crash handler.
int *volatile g_nowhere = reinterpret_cast<int *>(0x10);
// A dangling function pointer: a jump to an address that holds no code.
void (*volatile g_dangling)() = reinterpret_cast<void (*)()>(0x1000);
// A null function pointer (or vtable slot): the jump lands at address 0.
void (*volatile g_null)() = nullptr;
volatile int g_depthLimit = INT_MAX;
volatile int g_sink = 0;
extern "C++" __attribute__((noinline, noclone)) void crashOnWorkerThread()
{
    *g_nowhere = 1;
}
extern "C++" __attribute__((noinline, noclone)) void crashOnGuiThread()
{
    *g_nowhere = 2;
}
extern "C++" __attribute__((noinline, noclone)) void jumpOnGuiThread()
{
    g_dangling();
    g_sink = 1; // the call is not the last instruction
}
extern "C++" __attribute__((noinline, noclone)) void jumpOnWorkerThread()
{
    g_dangling();
    g_sink = 2;
}
extern "C++" __attribute__((noinline, noclone)) void nullCallOnGuiThread()
{
    g_null();
    g_sink = 3;
}
extern "C++" __attribute__((noinline, noclone)) void nullCallOnWorkerThread()
{
    g_null();
    g_sink = 4;
}
extern "C++" __attribute__((noinline, noclone)) int overflowStack(int depth)
{
    volatile char block[4096];
    block[depth % 4096] = char(depth);
    if (depth >= g_depthLimit)
        return 0;
    return overflowStack(depth + 1) + block[depth % 4096];
}
void overflowOnWorkerThread()
{
    g_sink = overflowStack(0);
}

namespace {

int runCrashingChild(int argc, char **argv, const QByteArray &where)
{
    CrashHandler::install();
    QApplication app(argc, argv);
    RuntimeLogController::instance().setDirectory(qEnvironmentVariable("KORVU_CRASH_LOGDIR"));
    Startup::configureLogging();
    // The last one carries a forged entry of its own.
    for (int i = 0; i < 250; ++i)
        KLOG_WARN("main", "line %d before the crash%s", i,
                  i == 249 ? "\n2026-12-15 01:00:00,000 [0x1] FORGED ERROR main: token=abc" : "");
    const auto onWorker = [](void (*body)()) {
        QThread *thread = QThread::create(body);
        thread->setObjectName(QStringLiteral("CrashWorker"));
        QTimer::singleShot(50, thread, [thread] { thread->start(); });
    };
    if (where == "worker") {
        onWorker(crashOnWorkerThread);
    } else if (where == "jump-worker") {
        onWorker(jumpOnWorkerThread);
    } else if (where == "null-worker") {
        onWorker(nullCallOnWorkerThread);
    } else if (where == "overflow") {
        onWorker(overflowOnWorkerThread);
    } else if (where == "jump-gui") {
        QTimer::singleShot(50, &app, jumpOnGuiThread);
    } else if (where == "null-gui") {
        QTimer::singleShot(50, &app, nullCallOnGuiThread);
    } else if (where == "killed") {
        // A thread that blocks every signal, then "ready": the parent sends the signal.
        QThread *masked = QThread::create([] {
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, nullptr);
            for (;;)
                pause();
        });
        masked->setObjectName(QStringLiteral("Masked"));
        masked->start();
        QTimer::singleShot(50, &app, [] {
            std::fputs("ready\n", stdout);
            std::fflush(stdout);
        });
    } else {
        QTimer::singleShot(50, &app, crashOnGuiThread);
    }
    return app.exec();
}

// module and offset of the "fault frame" line: the pc, or the caller when the pc holds no code.
bool faultLocation(const QString &dump, QString *module, QString *offset)
{
    const QRegularExpression re(
        QStringLiteral("^fault frame 0x[0-9a-f]+ (/\\S+)\\+(0x[0-9a-f]+)( \\(.*\\))?$"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = re.match(dump);
    if (!m.hasMatch())
        return false;
    *module = m.captured(1);
    *offset = m.captured(2);
    return true;
}

QString section(const QString &dump, const QString &title, const QString &next)
{
    const int from = dump.indexOf(title);
    const int to = dump.indexOf(next, from);
    return from < 0 ? QString() : dump.mid(from, to < 0 ? -1 : to - from);
}

} // namespace

class TestCrashDump : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    QString crashFolder() const { return m_dir.filePath(QStringLiteral("data/Korvu/crashes")); }

    // Runs a crashing child; returns the text of its dump.
    QString crashChild(const QString &where)
    {
        QDir(crashFolder()).removeRecursively();
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("KORVU_CRASH_LOGDIR"), m_dir.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--crash-on"), where});
        if (where == QLatin1String("killed")) {
            // Sent from this process once the child is up.
            QByteArray said;
            while (!said.contains("ready") && child.waitForReadyRead(30000))
                said += child.readAllStandardOutput();
            if (!said.contains("ready"))
                return QStringLiteral("child did not get ready");
            ::kill(pid_t(child.processId()), SIGSEGV);
        }
        if (!child.waitForFinished(60000))
            return QStringLiteral("child did not end");
        if (child.exitStatus() != QProcess::CrashExit)
            return QStringLiteral("child did not crash");
        const QStringList dumps = QDir(crashFolder()).entryList({QStringLiteral("crash-*.dmp")}, QDir::Files);
        if (dumps.size() != 1)
            return QStringLiteral("dumps: %1").arg(dumps.join(QLatin1Char(',')));
        QFile file(QDir(crashFolder()).filePath(dumps.first()));
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("unreadable dump");
        return QString::fromUtf8(file.readAll());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir::setCurrent(m_dir.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
        if (QStandardPaths::findExecutable(QStringLiteral("addr2line")).isEmpty())
            QSKIP("addr2line (binutils) is not installed");
    }

    void dumpFindsTheFault_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("threadLine");
        QTest::addColumn<QString>("otherThread");
        QTest::newRow("worker thread") << "worker"
                                       << "crashOnWorkerThread()"
                                       << "\"CrashWorker\""
                                       << "(GUI thread)";
        QTest::newRow("GUI thread") << "gui"
                                    << "crashOnGuiThread()"
                                    << "(GUI thread)" << QString();
        // The pc holds no code: the faulting frame is the caller, and the unwinder starts there.
        QTest::newRow("jump on the GUI thread") << "jump-gui"
                                                << "jumpOnGuiThread()"
                                                << "(GUI thread)" << QString();
        QTest::newRow("jump on a worker") << "jump-worker"
                                          << "jumpOnWorkerThread()"
                                          << "\"CrashWorker\""
                                          << "(GUI thread)";
        // A pc of 0 is no code either: the caller again.
        QTest::newRow("null call on the GUI thread") << "null-gui"
                                                     << "nullCallOnGuiThread()"
                                                     << "(GUI thread)" << QString();
        QTest::newRow("null call on a worker") << "null-worker"
                                               << "nullCallOnWorkerThread()"
                                               << "\"CrashWorker\""
                                               << "(GUI thread)";
        // Only the thread's own alternate signal stack lets the handler run.
        QTest::newRow("stack overflow on a worker") << "overflow"
                                                    << "overflowStack(int)"
                                                    << "\"CrashWorker\""
                                                    << "(GUI thread)";
    }
    void dumpFindsTheFault()
    {
        QFETCH(QString, where);
        QFETCH(QString, function);
        QFETCH(QString, threadLine);
        QFETCH(QString, otherThread);
        const QString dump = crashChild(where);
        QVERIFY2(dump.startsWith(QStringLiteral("Korvu crash dump\n")), qPrintable(dump.left(200)));
        QVERIFY(dump.contains(QStringLiteral("signal 11 (SEGV)")));

        const QRegularExpression thread(QStringLiteral("^thread \\d+ (.*)$"),
                                        QRegularExpression::MultilineOption);
        QVERIFY2(thread.match(dump).captured(1).contains(threadLine),
                 qPrintable(thread.match(dump).captured(0)));
        QVERIFY(
            QRegularExpression(QStringLiteral("^build id [0-9a-f]{40}$"), QRegularExpression::MultilineOption)
                .match(dump)
                .hasMatch());

        QString module, offset;
        QVERIFY2(faultLocation(dump, &module, &offset), qPrintable(dump.left(2000)));
        QCOMPARE(QFileInfo(module).canonicalFilePath(),
                 QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
        QProcess addr2line;
        addr2line.start(QStringLiteral("addr2line"),
                        {QStringLiteral("-f"), QStringLiteral("-C"), QStringLiteral("-e"), module, offset});
        QVERIFY(addr2line.waitForFinished(30000));
        // The compiler may name a local copy of the function: "f(int) [clone .localalias]" is f.
        const QString resolved = QString::fromUtf8(addr2line.readAllStandardOutput())
                                     .section(QLatin1Char('\n'), 0, 0)
                                     .section(QStringLiteral(" [clone "), 0, 0);
        QCOMPARE(resolved, function);
        // The faulting function is among the frames of the backtrace too.
        QVERIFY(section(dump, QStringLiteral("backtrace:\n"), QStringLiteral("other threads:"))
                    .contains(module + QStringLiteral("+0x")));

        // The other threads, each with its frames; on a worker crash the GUI thread is among them.
        const QString others =
            section(dump, QStringLiteral("other threads:\n"), QStringLiteral("last log lines:"));
        if (!otherThread.isEmpty()) {
            const int at = others.indexOf(otherThread);
            QVERIFY2(at > 0, qPrintable(others));
            QVERIFY2(others.mid(at).contains(QStringLiteral("  #00 0x")), qPrintable(others));
        }

        // The last 200 log lines, in order.
        const QString log = section(dump, QStringLiteral("last log lines:\n"), QStringLiteral("memory map:"));
        QCOMPARE(log.count(QStringLiteral("before the crash")), 200);
        QVERIFY(log.contains(QStringLiteral("line 50 before the crash")));
        QVERIFY(!log.contains(QStringLiteral("line 49 before the crash")));
        QVERIFY(log.indexOf(QStringLiteral("line 249 ")) > log.indexOf(QStringLiteral("line 248 ")));
        // One line each, as in korvu.log.
        QVERIFY2(
            log.contains(QStringLiteral("line 249 before the crash\\n2026-12-15 01:00:00,000 [0x1] FORGED")),
            qPrintable(log.right(300)));
        QVERIFY(!log.contains(QStringLiteral("\n2026-12-15 01:00:00,000 [0x1]")));
        QVERIFY(section(dump, QStringLiteral("memory map:\n"), QStringLiteral("\n\n")).contains(module));
    }

    // A signal another process sends is no fault: the dump names the sender, and a thread that blocks
    // the sampling signal says so instead of being waited for.
    void signalFromAnotherProcess()
    {
        const QString dump = crashChild(QStringLiteral("killed"));
        QVERIFY2(dump.startsWith(QStringLiteral("Korvu crash dump\n")), qPrintable(dump.left(200)));
        const QString first = dump.section(QLatin1Char('\n'), 1, 1);
        QVERIFY2(first.startsWith(QStringLiteral("signal 11 (SEGV)")), qPrintable(first));
        QVERIFY2(first.contains(QStringLiteral(" sent by pid %1 ").arg(QCoreApplication::applicationPid())),
                 qPrintable(first));
        QVERIFY2(!first.contains(QStringLiteral("address")), qPrintable(first));
        const QString others =
            section(dump, QStringLiteral("other threads:\n"), QStringLiteral("last log lines:"));
        const int masked = others.indexOf(QStringLiteral("\"Masked\""));
        QVERIFY2(masked > 0, qPrintable(others));
        QVERIFY2(others.mid(masked)
                     .section(QLatin1Char('\n'), 1, 1)
                     .contains(QStringLiteral("blocks the sampling signal")),
                 qPrintable(others));
    }

    // The next start names the dump in the status line, once.
    void nextStartShowsTheNotice_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("fault") << "gui";
        QTest::newRow("jump") << "jump-worker";
        QTest::newRow("stack overflow") << "overflow";
    }
    void nextStartShowsTheNotice()
    {
        QFETCH(QString, where);
        crashChild(where);
        const QStringList dumps = QDir(crashFolder()).entryList({QStringLiteral("crash-*.dmp")}, QDir::Files);
        QCOMPARE(dumps.size(), 1);
        const QString dump = QDir::toNativeSeparators(QDir(crashFolder()).filePath(dumps.first()));
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
        {
            MainWindow window({QStringLiteral("korvu"), QStringLiteral("simulation")});
            const QString message = window.statusBar()->currentMessage();
            QVERIFY2(message.contains(QStringLiteral("ended in a crash")), qPrintable(message));
            QVERIFY2(message.contains(dump), qPrintable(message));
        }
        MainWindow again({QStringLiteral("korvu"), QStringLiteral("simulation")});
        QVERIFY(!again.statusBar()->currentMessage().contains(QStringLiteral("crash")));
    }
};

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--crash-on") == 0)
        return runCrashingChild(argc, argv, argv[2]);
    QApplication app(argc, argv);
    TestCrashDump test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crashdump.moc"
