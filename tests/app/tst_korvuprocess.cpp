// Starts the real korvu executable: clean start and quit, the translate mode, and a crash dump.
#include "platform/crashhandler.h"
#include "testutil.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>

class TestKorvuProcess : public QObject
{
    Q_OBJECT
    QTemporaryDir m_home;
    QTemporaryDir m_program;
    QString m_bin; // the program's own folder: korvu.ini and korvu.log of this test only

    static constexpr const char *kIni = "[services]\nwebsocket/port=0\n";

    QString binFile(const QString &name) const { return m_bin + QLatin1Char('/') + name; }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The xvfb variant of this test starts the program on a real X display.
        env.insert("QT_QPA_PLATFORM", qEnvironmentVariable("KORVU_CHILD_QPA", "offscreen"));
        env.insert("XDG_DATA_HOME", m_home.filePath("data"));
        env.insert("HOME", m_home.path());
        env.insert("KORVU_DEV_LOGGING", "main");
        return env;
    }

    void start(QProcess &p, const QStringList &args)
    {
        // A log left by an earlier run already holds the lines waited for.
        QFile::remove(binFile("korvu.log"));
        p.setProcessEnvironment(environment());
        p.setWorkingDirectory(m_home.path());
        p.start(binFile("korvu"), args);
        QVERIFY2(p.waitForStarted(10000), qPrintable(p.errorString()));
    }

    // The X server the program draws on (an Xvfb given this DISPLAY), or 0.
    static qint64 xServerPid()
    {
        if (qEnvironmentVariable("KORVU_CHILD_QPA") != QLatin1String("xcb"))
            return 0;
        const QByteArray display = qgetenv("DISPLAY");
        const QStringList pids = QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
        for (const QString &pid : pids) {
            const QList<QByteArray> args = TestUtil::readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0');
            if (args.size() > 1 && args.at(0).endsWith("Xvfb") && args.contains(display))
                return pid.toLongLong();
        }
        return 0;
    }

    bool waitForLogLine(const QString &needle, int timeoutMs) const
    {
        const QString log = binFile("korvu.log");
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            if (TestUtil::readFile(log).contains(needle.toUtf8()))
                return true;
            QTest::qWait(50);
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        m_bin = TestUtil::privateBinFolder(m_program.path());
        QVERIFY(!m_bin.isEmpty());
        // A Korvu of the user's may hold the WebSocket server's default ports.
        QVERIFY(TestUtil::writeFile(binFile("korvu.ini"), kIni));
    }

    void startsAndQuitsCleanly()
    {
        QProcess p;
        start(p, {"simulation"});
        QVERIFY(waitForLogLine("main window created", 20000));
        // No EdiabasLib beside the build's executable: logged, and the program runs on.
        QVERIFY(waitForLogLine("EdiabasLib not found at subPath or topPath", 5000));
        QTest::qWait(300);
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
    }

    // The process ends soon after its window: nothing left waits (a worker, the renderer probe, a
    // server thread). A generous bound on the fastest of up to three runs, less the time the
    // program's main thread waited for a CPU: a busy machine stretches an exit by that, a wait
    // inside the program slows every one. The times are printed.
    void exitsSoonAfterItsWindow()
    {
        struct Thread
        {
            qint64 ns = 0; // run plus run-queue time
            char state = '?';
            QByteArray wchan;
        };
        // The threads of pid; empty once the process is gone.
        const auto threads = [](qint64 pid) {
            QHash<QString, Thread> result;
            const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
            for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                const QString dir = tasks.filePath(task);
                const QList<QByteArray> times = TestUtil::readFile(dir + QStringLiteral("/schedstat")).split(' ');
                if (times.size() < 2)
                    continue;
                Thread t;
                t.ns = times.at(0).toLongLong() + times.at(1).toLongLong();
                const QByteArray stat = TestUtil::readFile(dir + QStringLiteral("/stat"));
                const qsizetype close = stat.lastIndexOf(')');
                if (close > 0 && close + 2 < stat.size())
                    t.state = stat.at(close + 2);
                t.wchan = TestUtil::readFile(dir + QStringLiteral("/wchan"));
                result.insert(task, t);
            }
            return result;
        };
        // A thread ran, waits for a CPU (its queue time is counted only once it runs) or for the disk.
        const auto busy = [](const QHash<QString, Thread> &now, const QHash<QString, Thread> &before) {
            if (now.size() != before.size())
                return true;
            for (auto it = now.cbegin(); it != now.cend(); ++it) {
                if (it->state == 'R' || it->state == 'D' || !before.contains(it.key()) ||
                    before.value(it.key()).ns != it->ns)
                    return true;
            }
            return false;
        };
        const qint64 xServer = xServerPid();
        // The time the closing process spent with every thread asleep and the X server still: waiting
        // for a timeout, not for a CPU, the disk or the X server (a busy machine delays only those).
        QList<qint64> idleTimes;
        QStringList idleWaits;
        for (int attempt = 0; attempt < 3; ++attempt) {
            QProcess p;
            start(p, {"simulation"});
            QVERIFY(waitForLogLine("main window created", 20000));
            QTest::qWait(1500); // jobs polled, the renderer probe done, the servers listening
            const qint64 pid = p.processId();
            QHash<QString, Thread> last = threads(pid);
            QHash<QString, Thread> lastX = xServer > 0 ? threads(xServer) : QHash<QString, Thread>();
            QMap<QByteArray, qint64> waits; // idle time by where the threads slept
            QElapsedTimer closing;
            closing.start();
            QElapsedTimer sample;
            sample.start();
            qint64 idleNs = 0;
            ::kill(pid_t(pid), SIGTERM);
            while (p.state() != QProcess::NotRunning && closing.elapsed() < 20000) {
                p.waitForFinished(5);
                const QHash<QString, Thread> now = threads(pid);
                const QHash<QString, Thread> nowX = xServer > 0 ? threads(xServer) : QHash<QString, Thread>();
                const qint64 span = sample.nsecsElapsed();
                sample.restart();
                if (!now.isEmpty() && !busy(now, last) && !busy(nowX, lastX)) {
                    idleNs += span;
                    QByteArrayList where;
                    for (const Thread &t : now)
                        where << t.wchan;
                    std::sort(where.begin(), where.end());
                    where.erase(std::unique(where.begin(), where.end()), where.end());
                    waits[where.join(',')] += span;
                }
                last = now;
                lastX = nowX;
            }
            QCOMPARE(p.state(), QProcess::NotRunning);
            QCOMPARE(p.exitCode(), 0);
            idleTimes << idleNs / 1000000;
            QStringList slept;
            for (auto it = waits.cbegin(); it != waits.cend(); ++it)
                slept << QStringLiteral("%1 ms in %2").arg(it.value() / 1000000).arg(QString::fromLatin1(it.key()));
            idleWaits << slept.join(QStringLiteral("; "));
            qInfo("closed to exited: %lld ms, %lld ms of it asleep (%s); X server %lld", closing.elapsed(),
                  idleTimes.last(), qPrintable(idleWaits.last()), xServer);
            if (idleTimes.last() < 1000)
                return;
        }
        const qsizetype least = std::min_element(idleTimes.begin(), idleTimes.end()) - idleTimes.begin();
        QFAIL(qPrintable(QStringLiteral("the process waited %1 ms with every thread asleep after its window "
                                        "closed, at the least (%2)")
                             .arg(idleTimes.at(least))
                             .arg(idleWaits.at(least))));
    }

    // [mcp] enabled=true starts the MCP server with the program; it answers on the logged address.
    void mcpServerFromSettings()
    {
        const QString ini = binFile("korvu.ini");
        const auto restore = qScopeGuard([&] { TestUtil::writeFile(ini, kIni); });
        QVERIFY(TestUtil::writeFile(ini, QByteArray(kIni) + "\n[mcp]\nenabled=true\nhttpPort=0\n"));
        QProcess p;
        start(p, {"simulation"});
        QVERIFY(waitForLogLine("MCP server listening at http://127.0.0.1:", 20000));
        const QByteArray log = TestUtil::readFile(binFile("korvu.log"));
        const QRegularExpressionMatch m =
            QRegularExpression(R"(MCP server listening at http://127\.0\.0\.1:(\d+)/mcp)")
                .match(QString::fromUtf8(log));
        QVERIFY(m.hasMatch());
        QTcpSocket health;
        health.connectToHost(QHostAddress::LocalHost, quint16(m.captured(1).toUInt()));
        QVERIFY(health.waitForConnected(5000));
        health.write("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        QByteArray answer;
        while (health.waitForReadyRead(5000))
            answer += health.readAll();
        QVERIFY2(answer.startsWith("HTTP/1.1 200 OK") && answer.endsWith("ok"), answer.constData());
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 0);
    }

    // The translate mode converts the tables without a window; a target it cannot write fails
    // the run and is named.
    void translateMode_data()
    {
        QTest::addColumn<bool>("blockTarget");
        QTest::newRow("converts") << false;
        QTest::newRow("unwritable target") << true;
    }
    void translateMode()
    {
        QFETCH(bool, blockTarget);
        const QString folder = m_home.filePath("translations");
        QDir(folder).removeRecursively();
        TestUtil::writeFile(folder + "/jobs_all_en_EN.txt",
                            "STATUS_RPM\tRES_L\tEngine \"speed\"\nC:\\PATH\\\tJOB_S\tends in \\\n");
        if (blockTarget)
            QVERIFY(QDir().mkpath(folder + "/jobs_all_en_EN.po"));
        QProcess p;
        start(p, {"translate"});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
        QVERIFY2(out.contains("=== txt -> po conversion ===\njobs_all_en_EN.txt -> jobs_all_en_EN.po\n"),
                 qPrintable(out));
        if (blockTarget) {
            QCOMPARE(p.exitCode(), 1);
            QVERIFY2(out.contains("ERROR: cannot write " + folder + "/jobs_all_en_EN.po"), qPrintable(out));
            return;
        }
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(out.contains("txt -> po done (1 files)\n"));
        // GNU gettext's own checker accepts the catalogue.
        QProcess check;
        check.start("msgfmt", {"--check", "-o", "/dev/null", folder + "/jobs_all_en_EN.po"});
        QVERIFY2(TestUtil::waitForProcess(check, 60), "msgfmt did not run");
        QVERIFY2(check.exitCode() == 0, check.readAllStandardError().constData());
    }

    // A writer killed between creating korvu.ini.lock and filling it leaves it empty; the settings
    // writes of the next start (the first-start keys) or of its close (the geometry) remove it instead
    // of waiting 30 s for it to turn stale, and every key reaches the file.
    void emptyLockOfAKilledWriter_data()
    {
        QTest::addColumn<bool>("atClose");
        QTest::newRow("left before the start") << false;
        QTest::newRow("left while running") << true;
    }
    void emptyLockOfAKilledWriter()
    {
        QFETCH(bool, atClose);
        const QString ini = binFile("korvu.ini");
        const QString lock = ini + QStringLiteral(".lock");
        const auto restore = qScopeGuard([&] {
            QFile::remove(lock);
            TestUtil::writeFile(ini, kIni);
        });
        QVERIFY(TestUtil::writeFile(ini, kIni));
        const auto leaveEmptyLock = [&] {
            QFile file(lock);
            return file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        };
        if (!atClose)
            QVERIFY(leaveEmptyLock());
        QProcess p;
        start(p, {"simulation"});
        QVERIFY(waitForLogLine("main window created", 60000));
        if (atClose) {
            QVERIFY(leaveEmptyLock());
            ::kill(pid_t(p.processId()), SIGTERM);
        }
        // Removed by the program, not left to turn stale: the writes never waited for it.
        QByteArray errors;
        const auto sawRemoval = [&] {
            errors += p.readAllStandardError();
            return errors.contains("AppSettings: removed the empty lock file");
        };
        QVERIFY2(QTest::qWaitFor(sawRemoval, 60000), errors.constData());
        if (!atClose)
            ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(60000));
        errors += p.readAllStandardError();
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0,
                 qPrintable(QStringLiteral("exit %1 (%2): %3")
                                .arg(p.exitCode())
                                .arg(p.exitStatus() == QProcess::NormalExit ? "normal" : "crash")
                                .arg(QString::fromUtf8(errors.right(4000)))));
        QVERIFY(!QFile::exists(lock));
        const auto keys = TestUtil::parseIni(ini);
        const QStringList written{"serial/port",        "serial/pause_before", "serial/pause_read",
                                  "serial/pause_after", "serial/syncwrite",    "serial/autodetect_done",
                                  "windows/geometry",   "windows/windowState"};
        for (const QString &key : written)
            QVERIFY2(keys.contains(key), qPrintable(key));
        QCOMPARE(keys.value("services/websocket\\port"), QStringLiteral("0"));
    }

    void segvWritesOneDump()
    {
        const QString folder = m_home.filePath("data/Korvu/crashes");
        QDir(folder).removeRecursively();
        QProcess p;
        start(p, {});
        // Up and running (the crash handler is installed long before), however slow the start.
        QVERIFY(waitForLogLine("main window created", 60000));
        ::kill(pid_t(p.processId()), SIGSEGV);
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitStatus(), QProcess::CrashExit);
        const QStringList dumps = QDir(folder).entryList({"*.dmp"}, QDir::Files);
        QCOMPARE(dumps.size(), 1);
        QVERIFY2(QRegularExpression(R"(^crash-\d{8}-\d{6}\.dmp$)").match(dumps.first()).hasMatch(),
                 qPrintable(dumps.first()));
        const QByteArray dump = TestUtil::readFile(QDir(folder).filePath(dumps.first()));
        QVERIFY(dump.contains("signal 11"));
        QVERIFY(dump.contains("backtrace:"));
    }

    void dumpFileName()
    {
        const QDateTime t(QDate(2026, 3, 4), QTime(5, 6, 7));
        QCOMPARE(CrashHandler::crashFileName("/x/Korvu/crashes", t),
                 QStringLiteral("/x/Korvu/crashes/crash-20260304-050607.dmp"));
        QCOMPARE(CrashHandler::crashFileName(QString(), t), QStringLiteral("MiniDump.dmp"));
    }
};

QTEST_GUILESS_MAIN(TestKorvuProcess)
#include "tst_korvuprocess.moc"
