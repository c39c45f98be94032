// The first start of a new user: scripts/run.sh with no EDIABAS installation and no ECU folder
// writes the demonstration catalogue outside the repository and starts Korvu in simulation mode
// on it, and the ECU Jobs window lists its ECUs.
#include "ecu/demodata.h"
#include "testutil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

class TestFirstStart : public QObject
{
    Q_OBJECT

    static bool waitForLog(const QString &log, const QString &needle, int timeoutMs)
    {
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
    void runScriptShowsTheDemonstrationEcus()
    {
        QTemporaryDir home;
        QTemporaryDir work; // an empty working directory: no "ecu" folder here
        // A build folder of its own: the program writes korvu.ini and korvu.log beside itself.
        QTemporaryDir build;
        const QString bin = TestUtil::privateBinFolder(build.path());
        QVERIFY(!bin.isEmpty());
        const QString logFile = bin + QStringLiteral("/korvu.log");
        // The only setting: a Korvu of the user's may hold the WebSocket server's default ports.
        QVERIFY(TestUtil::writeFile(bin + QStringLiteral("/korvu.ini"), "[services]\nwebsocket/port=0\n"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.remove("XDG_DATA_HOME");
        env.remove("KORVU_DEMO_DIR");
        env.insert("KORVU_SKIP_SETUP", "1");
        env.insert("KORVU_BUILD_DIR", build.path());
        env.insert("QT_QPA_PLATFORM", qEnvironmentVariable("KORVU_CHILD_QPA", "offscreen"));
        env.insert("KORVU_DEV_LOGGING", "main,ecujoblist");

        QProcess run;
        run.setProcessEnvironment(env);
        run.setWorkingDirectory(work.path());
        run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        run.start("bash", {TestUtil::sourceFile(QStringLiteral("scripts/run.sh"))});
        QVERIFY2(run.waitForStarted(10000), qPrintable(run.errorString()));

        const QString expected =
            QStringLiteral("ECU list loaded: %1 ECUs").arg(DemoData::ecuNames().size() + 1);
        const bool listed = waitForLog(logFile, expected, 30000);
        const QByteArray log = TestUtil::readFile(logFile);
        ::kill(pid_t(run.processId()), SIGTERM); // run.sh replaced itself by korvu
        QVERIFY(run.waitForFinished(20000));
        QVERIFY2(listed, log.right(3000).constData());
        QCOMPARE(run.exitCode(), 0);

        // Simulation mode, no warning about the missing library, nothing unreadable.
        QVERIFY(log.contains("main window created (simulation=1)"));
        QVERIFY(!log.contains("ERROR"));
        QVERIFY(!log.contains("could not be read"));
        const QString demo = home.filePath(".local/share/korvu/demo");
        QVERIFY(QFileInfo::exists(demo + "/jobs/eculist.txt"));
        QVERIFY(QFileInfo::exists(demo + "/README.txt"));
        for (const QString &ecu : DemoData::ecuNames())
            QVERIFY2(QFileInfo::exists(demo + "/ecu/" + ecu + ".prg"), qPrintable(ecu));
        QVERIFY(!QFileInfo::exists(work.filePath("jobs"))); // the working directory stays untouched
    }
};

QTEST_GUILESS_MAIN(TestFirstStart)
#include "tst_firststart.moc"
