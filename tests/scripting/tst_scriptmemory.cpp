// The memory bound of JavaScript: a script growing objects without end is interrupted with a
// message that names the limit, the runner goes on with the next script, and ordinary scripts
// are never touched. The limit comes from [scripting] scriptMemoryLimitMb unless set.
#include "base/appsettings.h"
#include "scriptharness.h"
#include "scripting/scriptrunner.h"
#include "scripting/scriptthread.h"
#include "testutil.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr qint64 kMiB = 1024 * 1024;

} // namespace

class TestScriptMemory : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
    }

    // The time limit is far away: only the memory check can end these scripts.
    void growthInterrupted_data()
    {
        QTest::addColumn<QString>("script");
        QTest::newRow("objects in an array")
            << "var a = []; for (var i = 0; ; ++i) a.push({n: i, s: 'item ' + i, l: [i, i + 1]});";
        QTest::newRow("properties of one object")
            << "var o = {}; for (var i = 0; ; ++i) o['key' + i] = 'value ' + i;";
        QTest::newRow("texts") << "var t = []; for (var i = 0; ; ++i) t.push(new Array(1000).join('x') + i);";
    }

    void growthInterrupted()
    {
        QFETCH(QString, script);
        ScriptRunner runner;
        runner.setTimeLimitMs(600000);
        runner.setMemoryLimitMb(64);
        const ScriptOutcome out = runScript(runner, script, 600000);
        QVERIFY(out.finished);
        QVERIFY(!out.ok);
        QVERIFY2(out.text.startsWith(QStringLiteral("Script memory limit of 64 MiB exceeded (")),
                 qPrintable(out.text));
        QVERIFY2(out.text.contains(QStringLiteral("Interrupted")), qPrintable(out.text));
        QVERIFY(runner.peakMemoryGrowth() > 64 * kMiB);

        // The engine goes on: the garbage can go and the next script runs.
        const ScriptOutcome next = runScript(runner, "a = o = t = null; 1 + 1");
        QVERIFY2(next.ok, qPrintable(next.text));
        QCOMPARE(next.text, QStringLiteral("2"));
    }

    // A run the limit stopped gives its memory back: one native call (a split of a long text)
    // takes far more than the limit before the script can be stopped, and the engine it ran in
    // goes with all of it, so that the process returns to near where it was. The next script runs
    // in a fresh engine.
    void memoryGivenBack()
    {
        ScriptRunner runner;
        runner.setTimeLimitMs(600000);
        runner.setMemoryLimitMb(32);
        QVERIFY(runScript(runner, "var kept = 1; kept").ok);
        const qint64 before = ScriptThread::residentBytes();
        if (before < 0)
            QSKIP("the system does not tell the resident memory");
        QSignalSpy renewed(&runner, &ScriptRunner::engineRenewed);
        // Three million texts of one character: a few hundred MiB of small blocks.
        const ScriptOutcome out = runScript(
            runner, "(function () { var parts = 'y'.repeat(3 << 20).split(''); for (;;) {} })()", 600000);
        QVERIFY(out.finished);
        QVERIFY2(out.text.startsWith(QStringLiteral("Script memory limit of 32 MiB exceeded (")),
                 qPrintable(out.text));
        QVERIFY2(runner.peakMemoryGrowth() > 128 * kMiB,
                 qPrintable(QString::number(runner.peakMemoryGrowth())));
        // The engine is dropped and the freed pages handed back before the fresh engine is ready;
        // on a busy machine that takes a while.
        QTRY_VERIFY_WITH_TIMEOUT(renewed.count() >= 1, 600000);
        const QString kept = TestUtil::freedMemoryKept();
        qint64 growth = 0;
        if (kept.isEmpty()) {
            QTRY_VERIFY2_WITH_TIMEOUT(
                (growth = ScriptThread::residentBytes() - before) <= 64 * kMiB,
                qPrintable(QStringLiteral("%1 MiB more than before the run, %2 MiB at the peak")
                               .arg(growth / kMiB)
                               .arg(runner.peakMemoryGrowth() / kMiB)),
                30000);
        }
        const ScriptOutcome next = runScript(runner, "typeof kept");
        QCOMPARE(next.text, QStringLiteral("undefined"));
        if (!kept.isEmpty())
            QSKIP(qPrintable(QStringLiteral("resident memory after the run not compared: ") + kept));
    }

    // Scripts well within the limit run to their end, with the limit from the settings.
    void ordinaryScriptsRun()
    {
        QVERIFY(AppSettings::instance().setValue(QStringLiteral("scripting"),
                                                 QStringLiteral("scriptMemoryLimitMb"), 64));
        ScriptRunner runner;
        QCOMPARE(runner.memoryLimitMb(), 64);
        const ScriptOutcome out =
            runScript(runner, "var a = []; for (var i = 0; i < 20000; ++i) a.push({n: i}); a.length");
        QVERIFY2(out.ok, qPrintable(out.text));
        QCOMPARE(out.text, QStringLiteral("20000"));
    }

    void settingRead_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("limit");
        QTest::newRow("unset") << QVariant() << int(ScriptRunner::DefaultMemoryLimitMb);
        QTest::newRow("set") << QVariant(128) << 128;
        QTest::newRow("0: none") << QVariant(0) << 0;
        QTest::newRow("negative") << QVariant(-5) << int(ScriptRunner::DefaultMemoryLimitMb);
        QTest::newRow("text") << QVariant(QStringLiteral("lots")) << int(ScriptRunner::DefaultMemoryLimitMb);
    }

    void settingRead()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, limit);
        if (stored.isValid())
            QVERIFY(AppSettings::instance().setValue(QStringLiteral("scripting"),
                                                     QStringLiteral("scriptMemoryLimitMb"), stored));
        else
            AppSettings::instance().remove(QStringLiteral("scripting"),
                                           QStringLiteral("scriptMemoryLimitMb"));
        ScriptRunner runner;
        QCOMPARE(runner.memoryLimitMb(), limit);
        runner.setMemoryLimitMb(7);
        QCOMPARE(runner.memoryLimitMb(), 7);
    }
};

QTEST_GUILESS_MAIN(TestScriptMemory)
#include "tst_scriptmemory.moc"
