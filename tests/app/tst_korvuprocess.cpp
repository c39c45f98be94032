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
        // Run plus run-queue time of each thread of pid, in ns; empty once the process is gone.
        const auto threadTimes = [](qint64 pid) {
            QHash<QString, qint64> times;
            const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
            for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                QFile file(tasks.filePath(task + QStringLiteral("/schedstat")));
                if (!file.open(QIODevice::ReadOnly))
                    continue;
                const QList<QByteArray> fields = file.readAll().split(' ');
                if (fields.size() >= 2)
                    times.insert(task, fields.at(0).toLongLong() + fields.at(1).toLongLong());
            }
            return times;
        };
        // The time the closing process spent with every thread asleep: waiting for a timeout or
        // for something outside it, not for a CPU (a busy machine only delays runnable threads).
        QList<qint64> idleTimes;
        for (int attempt = 0; attempt < 3; ++attempt) {
            QProcess p;
            start(p, {"simulation"});
            QVERIFY(waitForLogLine("main window created", 20000));
            QTest::qWait(1500); // jobs polled, the renderer probe done, the servers listening
            const qint64 pid = p.processId();
            QHash<QString, qint64> last = threadTimes(pid);
            QElapsedTimer closing;
            closing.start();
            QElapsedTimer sample;
            sample.start();
            qint64 idleNs = 0;
            ::kill(pid_t(pid), SIGTERM);
            while (p.state() != QProcess::NotRunning && closing.elapsed() < 20000) {
                p.waitForFinished(5);
                const QHash<QString, qint64> now = threadTimes(pid);
                const qint64 span = sample.nsecsElapsed();
                sample.restart();
                if (!now.isEmpty() && now == last)
                    idleNs += span;
                last = now;
            }
            QCOMPARE(p.state(), QProcess::NotRunning);
            QCOMPARE(p.exitCode(), 0);
            idleTimes << idleNs / 1000000;
            qInfo("closed to exited: %lld ms, %lld ms of it with every thread asleep", closing.elapsed(),
                  idleTimes.last());
            if (idleTimes.last() < 1000)
                return;
        }
        QFAIL(qPrintable(QStringLiteral("the process waited %1 ms with every thread asleep after its window "
                                        "closed, at the least")
                             .arg(*std::min_element(idleTimes.begin(), idleTimes.end()))));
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
        QVERIFY2(check.waitForFinished(10000), "msgfmt did not run");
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
