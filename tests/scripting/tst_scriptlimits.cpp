// What a hostile script can do to the machine around it: texts it hands to the log stay single
// lines of bounded size in a log that keeps its cap, what it writes stays within the run's quota,
// and calls with huge inputs or answers end the script, not the process.
#include "base/appsettings.h"
#include "base/configfiles.h"
#include "base/logtext.h"
#include "base/runtimelogcontroller.h"
#include "ecu/prgutils.h"
#include "largecalls.h"
#include "scriptharness.h"
#include "scripting/jobrunner.h"
#include "scripting/scriptrunner.h"
#include "testutil.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

class TestScriptLimits : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QTemporaryDir m_logDir;
    static constexpr qint64 kCap = 256 * 1024;

    QString output() const { return JobRunner::outputFolder(); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(m_logDir.isValid());
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
        RuntimeLogController &log = RuntimeLogController::instance();
        log.setDirectory(m_logDir.path());
        log.setFileCap(kCap, 3);
        log.init();
        // Every line a script causes, console lines included.
        log.setCategoryLevel(QStringLiteral("scripting"), RuntimeLogController::Debug);
        log.setCategoryLevel(QStringLiteral("scripting.ui"), RuntimeLogController::Debug);

        // The ECU folder, named in ediabaslib/EdiabasLib.config beside the "program".
        const QString ecu = m_dir.filePath(QStringLiteral("ecu"));
        QVERIFY(QDir().mkpath(ecu));
        QVERIFY(LargeCalls::writeEcu(ecu + QStringLiteral("/BIG.prg")));
        QVERIFY(TestUtil::writeFile(m_dir.filePath(QStringLiteral("app/ediabaslib/EdiabasLib.config")),
                                    "<configuration><appSettings><add key=\"EcuPath\" value=\"" +
                                        ecu.toUtf8() + "\"/></appSettings></configuration>\n"));
        PRGUtils::EcuPathEnvironment env;
        const QString app = m_dir.filePath(QStringLiteral("app"));
        env.applicationDir = [app] { return app; };
        PRGUtils::setEcuPathEnvironment(env);
        QCOMPARE(PRGUtils::refreshEcuPath(), QDir::toNativeSeparators(ecu));
    }

    void init()
    {
        QDir(output()).removeRecursively();
        for (const char *key : {"writeQuotaMb", "writeQuotaEntries"})
            AppSettings::instance().remove(QStringLiteral("scripting"), QString::fromLatin1(key));
    }

    // Texts with line breaks and a 30 MB text, through every way a script reaches the log: no line
    // of korvu.log is forged, every line is an entry of the log's pattern, every file keeps its cap.
    void logNotForged()
    {
        ScriptRunner runner;
        runner.setMemoryLimitMb(0);
        // Every call must run: on a busy machine the script may take longer than the time limit.
        runner.setTimeLimitMs(0);
        const ScriptOutcome out = runScript(runner, QStringLiteral(R"JS(
            var forged = 'x\n2026-12-15 01:00:00,000 [0x1] FORGED ERROR main: token=abc\r\n' +
                         '2026-12-15 01:00:00,000 [0x1] ERROR main: token=def';
            var big = 'y'.repeat(30 * 1024 * 1024);
            jobRunner.writeFile(forged, 'a');
            jobRunner.writeFile(big + forged, 'b');
            jobRunner.writeFile('../' + forged, 'c');
            console.log(forged);
            console.log(big + forged);
            jobRunner.simpleJob(forged);
            jobRunner.getJobResults(forged, big);
            throw new Error(forged + big);
        )JS"),
                                            120000);
        QVERIFY(out.finished);
        QVERIFY(!out.ok);
        QVERIFY2(out.text.startsWith(QStringLiteral("Script error at line 12: Error: x\n2026-12-15")),
                 qPrintable(korvu::toLogText(out.text)));

        const QDir dir(m_logDir.path());
        const QStringList files = dir.entryList({QStringLiteral("korvu.log*")}, QDir::Files, QDir::Name);
        QVERIFY(!files.isEmpty());
        const QRegularExpression entry(QStringLiteral(
            R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[[^\]]+\] (TRACE|DEBUG|INFO |WARN |ERROR|FATAL) \S+: )"));
        int escaped = 0;
        for (const QString &name : files) {
            const QString path = dir.filePath(name);
            QVERIFY2(QFileInfo(path).size() <= kCap + RuntimeLogController::MaxLineBytes, qPrintable(name));
            const QByteArray bytes = TestUtil::readFile(path);
            const QList<QByteArray> lines = bytes.split('\n');
            for (const QByteArray &line : lines) {
                if (line.isEmpty())
                    continue;
                const QString text = QString::fromUtf8(line);
                QVERIFY2(entry.match(text).hasMatch(), qPrintable(text.left(200)));
                QVERIFY2(!text.contains(QLatin1Char('\r')), qPrintable(text.left(200)));
                QVERIFY2(!text.startsWith(QStringLiteral("2026-12-15 01:00:00,000 [0x1]")),
                         qPrintable(text.left(200)));
                if (text.contains(
                        QStringLiteral("x\\n2026-12-15 01:00:00,000 [0x1] FORGED ERROR main: token=abc")))
                    ++escaped;
            }
        }
        // The texts did reach the log, written as one line each.
        QVERIFY2(escaped >= 5, qPrintable(QString::number(escaped)));
    }

    // A run that writes without end stops at its quota with a message that says so; the files it
    // wrote before stay, and the next run has a quota of its own.
    void writeQuota_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("quota");
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("files");
        QTest::newRow("files") << "writeQuotaEntries" << 5
                               << "for (var i = 0; ; ++i) jobRunner.writeFile('f' + i + '.txt', 'x');" << 5;
        // 300 KiB a write into one file: the fourth passes 1 MiB.
        QTest::newRow("bytes") << "writeQuotaMb" << 1
                               << "var t = 'z'.repeat(300 * 1024); for (var i = 0; ; ++i) "
                                  "jobRunner.writeFile('same.txt', t);"
                               << 1;
        QTest::newRow("many small files, default quota")
            << QString() << 0
            << "for (var i = 0; ; ++i) jobRunner.writeFile('f' + "
               "i + '.txt', 'x');"
            << JobRunner::DefaultWriteQuotaEntries;
    }

    void writeQuota()
    {
        QFETCH(QString, key);
        QFETCH(int, quota);
        QFETCH(QString, script);
        QFETCH(int, files);
        if (!key.isEmpty())
            QVERIFY(AppSettings::instance().setValue(QStringLiteral("scripting"), key, quota));
        ScriptRunner runner;
        runner.setTimeLimitMs(600000); // only the quota can end these
        const ScriptOutcome out = runScript(runner, script, 600000);
        QVERIFY(out.finished);
        QVERIFY(!out.ok);
        QVERIFY2(out.text.contains(QStringLiteral("writeFile refused: the write quota of this run")),
                 qPrintable(out.text));
        QCOMPARE(QDir(output()).entryList(QDir::Files).size(), files);

        const ScriptOutcome next = runScript(runner, QStringLiteral("jobRunner.writeFile('next.txt', 'x')"));
        QVERIFY2(next.ok, qPrintable(next.text));
        QCOMPARE(next.text, QStringLiteral("true"));
    }

    // With the default limits, on one runner: each ends with its result and the runner goes on.
    void largeCalls_data() { LargeCalls::addRows(); }

    void largeCalls()
    {
        QFETCH(QString, script);
        QFETCH(QString, result);
        ScriptRunner runner;
        runner.setTimeLimitMs(600000);
        // Where the sanitizer's own memory would trip the limit, the calls run without one.
        const QString kept = TestUtil::freedMemoryKept();
        if (!kept.isEmpty())
            runner.setMemoryLimitMb(0);
        const ScriptOutcome out = runScript(runner, script, 600000);
        QVERIFY(out.finished);
        QVERIFY2(out.ok, qPrintable(out.text));
        QCOMPARE(out.text, result);
        QCOMPARE(runScript(runner, QStringLiteral("1 + 1")).text, QStringLiteral("2"));
        if (!kept.isEmpty())
            QSKIP(qPrintable(QStringLiteral("run without the script memory limit: ") + kept));
    }

    // Stored values outside the sensible range leave the defaults.
    void quotaSetting_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<int>("entries");
        const qint64 defaultBytes = qint64(JobRunner::DefaultWriteQuotaMb) * 1024 * 1024;
        const int defaultEntries = JobRunner::DefaultWriteQuotaEntries;
        QTest::newRow("set") << QVariant(3) << qint64(3) * 1024 * 1024 << 3;
        QTest::newRow("zero") << QVariant(0) << defaultBytes << defaultEntries;
        QTest::newRow("negative") << QVariant(-4) << defaultBytes << defaultEntries;
        QTest::newRow("huge") << QVariant(QStringLiteral("1e300")) << defaultBytes << defaultEntries;
        QTest::newRow("beyond int") << QVariant(qint64(1) << 40) << defaultBytes << defaultEntries;
        QTest::newRow("text") << QVariant(QStringLiteral("lots")) << defaultBytes << defaultEntries;
    }

    void quotaSetting()
    {
        QFETCH(QVariant, stored);
        QFETCH(qint64, bytes);
        QFETCH(int, entries);
        AppSettings &settings = AppSettings::instance();
        QVERIFY(settings.setValue(QStringLiteral("scripting"), QStringLiteral("writeQuotaMb"), stored));
        QVERIFY(settings.setValue(QStringLiteral("scripting"), QStringLiteral("writeQuotaEntries"), stored));
        JobRunner jobs;
        QCOMPARE(jobs.writeQuotaBytes(), bytes);
        QCOMPARE(jobs.writeQuotaEntries(), entries);
    }
};

QTEST_GUILESS_MAIN(TestScriptLimits)
#include "tst_scriptlimits.moc"
