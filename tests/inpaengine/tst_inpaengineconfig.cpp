// config/inpaengine.json: defaults without a file, broken files, wrongly typed members, alias
// order and placeholders, the "sandbox" object, and paths that resolve against the folder of
// korvu.ini instead of the working directory.
#include "fakehostimports.h"
#include "inpaengine/inpaengineconfig.h"
#include "logcapture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Inpa;

namespace {

// Flattens the recorded aliases into "from>to" pairs joined by ";" in the order the host received
// them. One string comparison therefore checks both the set of aliases and their order. When
// nothing was recorded the result is "", which is what most rows expect.
QString aliasText(const FakeHostImports &host)
{
    QStringList out;
    for (const auto &a : host.aliases)
        out.append(a.first + QLatin1Char('>') + a.second);
    return out.join(QLatin1Char(';'));
}

} // namespace

// Each test writes its JSON under m_tmp/app/config and loads it with base() as the last argument.
// The FakeHostImports instance then shows which aliases and which sandbox policy the loader handed
// to the host.
class TestInpaEngineConfig : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;

    // This is the folder every expected path is built from. It is not created up front:
    // writeConfig creates it with mkpath on first use.
    QString base() const { return m_tmp.path() + QStringLiteral("/app"); }

    // Truncate matters because one file is rewritten for every data row. Without it, a shorter
    // JSON would keep the tail of the previous row's text and fail to parse.
    void writeConfig(const QByteArray &json)
    {
        QDir().mkpath(base() + "/config");
        QFile f(base() + "/config/inpaengine.json");
        // On failure, QVERIFY returns from this helper only, but the failure is already recorded
        // for the running test.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(json);
    }

private slots:
    // Qt Test calls cleanup after each test function and after each data row. withoutFile
    // therefore finds no file, whichever test ran before it.
    void cleanup() { QFile::remove(base() + "/config/inpaengine.json"); }

    // With no file, loaded stays false and the defaults are still resolved against base(). The
    // host still receives a policy exactly once, with shell execute off.
    void withoutFile()
    {
        FakeHostImports host;
        // The arguments are the host, the config path relative to the base, the script file, an
        // empty variable table and the base folder.
        const InpaEngineConfig c = loadInpaEngineConfig(host, "config/inpaengine.json", "A.IPO", {}, base());
        QVERIFY(!c.loaded);
        QVERIFY(!c.callLogEnabled);
        QCOMPARE(c.rootRedirect, base() + "/inpa_root");
        QCOMPARE(c.callLogPath, base() + "/logs/inpa_calls.log");
        QCOMPARE(c.callLogFlushSeconds, 5);
        QVERIFY(host.aliases.isEmpty());
        QCOMPARE(host.policyCalls, 1);
        QVERIFY(!host.policy.shellExecuteEnabled);
    }

    // Each row must be refused as a whole: a top-level array instead of an object, cut-off JSON,
    // numbers a double cannot hold, and NaN, which JSON does not allow.
    void brokenFileGivesDefaults_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("array") << QByteArray("[{\"rootRedirect\": \"x\"}]");
        QTest::newRow("truncated") << QByteArray("{\"rootRedirect\": ");
        // Numbers beyond a double and NaN are refused by the parser, never cast.
        QTest::newRow("overflowing limit") << QByteArray(R"({"memoryLimitMb": 1e400})");
        QTest::newRow("overflowing quota") << QByteArray(R"({"sandbox": {"writeQuotaMb": -1e400}})");
        QTest::newRow("NaN entries") << QByteArray(R"({"sandbox": {"writeQuotaEntries": NaN}})");
    }

    // Any refused file must give the same result as a missing one, with loaded false and the
    // default root. It must also write exactly one log line that starts with the parse-error
    // prefix.
    void brokenFileGivesDefaults()
    {
        QFETCH(QByteArray, json);
        writeConfig(json);
        // The capture is opened before the load so the load's messages are the ones counted.
        LogCapture log("inpaengine");
        FakeHostImports host;
        const InpaEngineConfig c = loadInpaEngineConfig(host, "config/inpaengine.json", "A.IPO", {}, base());
        QVERIFY(!c.loaded);
        QCOMPARE(c.rootRedirect, base() + "/inpa_root");
        QCOMPARE(log.matching("inpaengine config parse error: ").size(), 1);
    }

    // Expected paths use the marker "BASE" because the temporary folder is only known at run time.
    // members() replaces the marker before comparing.
    void members_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("rootRedirect");
        QTest::addColumn<bool>("callLog");
        QTest::addColumn<QString>("callLogPath");
        QTest::addColumn<int>("flushSeconds");
        QTest::addColumn<QString>("aliases");

        // These are the defaults kept when a member is absent.
        const QString root = QStringLiteral("BASE/inpa_root");
        const QString log = QStringLiteral("BASE/logs/inpa_calls.log");
        QTest::newRow("empty object") << QByteArray("{}") << root << false << log << 5 << "";
        // An empty rootRedirect, and one that is not text, both give "" rather than the default.
        // An absent member and a bad one are handled differently.
        QTest::newRow("empty root: no sandbox")
            << QByteArray("{\"rootRedirect\": \"\"}") << "" << false << log << 5 << "";
        QTest::newRow("number root: no sandbox")
            << QByteArray("{\"rootRedirect\": 5}") << "" << false << log << 5 << "";
        // In JSON the value reads data\sandbox. It comes back as BASE/data/sandbox, so backslashes
        // turn into slashes and the relative path is joined to the base.
        QTest::newRow("relative root against the base")
            << QByteArray("{\"rootRedirect\": \"data\\\\sandbox\"}") << "BASE/data/sandbox" << false << log
            << 5 << "";
        // With EcuPath set to /ecu/prg, the value expands to /ecu/prg/../sb and is then cleaned to
        // /ecu/sb. The absolute result gets no base prefix.
        QTest::newRow("root with placeholder")
            << QByteArray("{\"rootRedirect\": \"${EcuPath}/../sb\"}") << "/ecu/sb" << false << log << 5 << "";
        QTest::newRow("call log on") << QByteArray(
                                            "{\"callLog\": {\"enabled\": true, \"path\": \"out/c.log\", "
                                            "\"flushSeconds\": 7}}")
                                     << root << true << "BASE/out/c.log" << 7 << "";
        // Only a JSON bool switches the call log on. The text "true" leaves it off.
        QTest::newRow("enabled as text is off")
            << QByteArray("{\"callLog\": {\"enabled\": \"true\"}}") << root << false << log << 5 << "";
        // 0 is accepted for flushSeconds. The next three rows show that a fraction, a number out
        // of integer range and a numeric string all fall back to 5.
        QTest::newRow("flush 0 stays 0")
            << QByteArray("{\"callLog\": {\"flushSeconds\": 0}}") << root << false << log << 0 << "";
        QTest::newRow("flush 2.5 reads 5")
            << QByteArray("{\"callLog\": {\"flushSeconds\": 2.5}}") << root << false << log << 5 << "";
        QTest::newRow("flush 1e300 reads 5")
            << QByteArray("{\"callLog\": {\"flushSeconds\": 1e300}}") << root << false << log << 5 << "";
        QTest::newRow("flush as text reads 5")
            << QByteArray("{\"callLog\": {\"flushSeconds\": \"3\"}}") << root << false << log << 5 << "";
        // Like rootRedirect, a path that is not text gives "" instead of the default.
        QTest::newRow("path not text")
            << QByteArray("{\"callLog\": {\"path\": 3}}") << root << false << "" << 5 << "";
        // Unlike rootRedirect and alias targets, the call-log path keeps ${EcuPath} literally and
        // is only joined to the base.
        QTest::newRow("path placeholders not expanded")
            << QByteArray("{\"callLog\": {\"path\": \"${EcuPath}/c.log\"}}") << root << false
            << "BASE/${EcuPath}/c.log" << 5 << "";
        // The script is C:\x\Test.IPO. Both "test.ipo" and "TEST.IPO" match it regardless of
        // letter case, while "other.ipo" does not. The expected order puts the override aliases
        // first, with TEST.IPO before test.ipo, then the global ones. The globals come out as \A
        // before \B even though the JSON lists \B first.
        QTest::newRow("per-script aliases first, any letter case, by name")
            << QByteArray("{\"pathAliases\": {\"\\\\B\": \"g2\", \"\\\\A\": \"g1\"},"
                          " \"ipoOverrides\": {\"test.ipo\": {\"pathAliases\": {\"\\\\A\": \"lower\"}},"
                          " \"TEST.IPO\": {\"pathAliases\": {\"\\\\A\": \"upper\"}},"
                          " \"other.ipo\": {\"pathAliases\": {\"\\\\A\": \"never\"}}}}")
            << root << false << log << 5 << "\\A>upper;\\A>lower;\\A>g1;\\B>g2";
        // An empty alias name, a non-text target and an empty target are each dropped, leaving
        // only \OK.
        QTest::newRow("skipped members")
            << QByteArray(
                   "{\"pathAliases\": {\"\": \"t\", \"\\\\N\": 5, \"\\\\E\": \"\", \"\\\\OK\": \"t\"}}")
            << root << false << log << 5 << "\\OK>t";
        // An unknown placeholder stays verbatim. The known one expands, and the backslash after it
        // is kept as written: alias targets are not turned into slashes the way rootRedirect is.
        QTest::newRow("placeholder without variable kept")
            << QByteArray("{\"pathAliases\": {\"\\\\X\": \"${Unknown}/x\", \"\\\\Y\": \"${EcuPath}\\\\y\"}}")
            << root << false << log << 5 << "\\X>${Unknown}/x;\\Y>/ecu/prg\\y";
    }

    // A well-formed object counts as loaded even when its members are wrongly typed, so every row
    // asserts loaded.
    void members()
    {
        QFETCH(QByteArray, json);
        writeConfig(json);
        FakeHostImports host;
        const QHash<QString, QString> vars{{QStringLiteral("EcuPath"), QStringLiteral("/ecu/prg")}};
        const InpaEngineConfig c =
            loadInpaEngineConfig(host, "config/inpaengine.json", "C:\\x\\Test.IPO", vars, base());
        QVERIFY(c.loaded);
        QFETCH(QString, rootRedirect);
        QFETCH(QString, callLogPath);
        // QString::replace changes the fetched copy in place and returns it, so it can be compared
        // directly.
        QCOMPARE(c.rootRedirect, rootRedirect.replace("BASE", base()));
        QTEST(c.callLogEnabled, "callLog");
        QCOMPARE(c.callLogPath, callLogPath.replace("BASE", base()));
        // The cast makes the value match the int column that QTEST compares against.
        QTEST(int(c.callLogFlushSeconds), "flushSeconds");
        QTEST(aliasText(host), "aliases");
    }

    // The raw string's doubled backslashes are JSON escapes, so the one kept alias is
    // \EC-APPS\INPA\CFGDAT. The value 3 and "" are dropped from writableAliases, and the value 1
    // is dropped from environment.
    void sandboxObject()
    {
        writeConfig(R"({"sandbox": {
            "writableAliases": ["\\EC-APPS\\INPA\\CFGDAT", 3, ""],
            "environment": {"INPA_LANG": "DE", "N": 1},
            "shellExecute": {"enabled": true, "programs": {"NOTEPAD.EXE": "/usr/bin/editor", "BAD.EXE": "rel/x"}}
        }})");
        FakeHostImports host;
        LogCapture log("inpaengine");
        const InpaEngineConfig c = loadInpaEngineConfig(host, "config/inpaengine.json", "A.IPO", {}, base());
        QCOMPARE(host.policyCalls, 1);
        QCOMPARE(host.policy.writableAliases, QStringList{"\\EC-APPS\\INPA\\CFGDAT"});
        QCOMPARE(host.policy.environment, (QHash<QString, QString>{{"INPA_LANG", "DE"}}));
        QVERIFY(host.policy.shellExecuteEnabled);
        // The absolute target /usr/bin/editor is kept. The relative target rel/x is dropped, and
        // one log line names BAD.EXE.
        QCOMPARE(host.policy.shellExecutePrograms,
                 (QHash<QString, QString>{{"NOTEPAD.EXE", "/usr/bin/editor"}}));
        // The loaded config carries the same environment that was handed to the host.
        QCOMPARE(c.sandbox.environment, host.policy.environment);
        QCOMPARE(log.matching("BAD.EXE").size(), 1);
    }

    // The run's memory limit and write quota: whole positive numbers are taken, anything else
    // keeps the default.
    void limits_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("memory");
        QTest::addColumn<qint64>("quotaBytes");
        QTest::addColumn<qint32>("quotaEntries");
        // Megabyte values are multiplied by this. For example, memoryLimitMb 64 becomes 64 ×
        // 1048576 = 67108864 bytes.
        const qint64 mib = 1024 * 1024;
        QTest::newRow("defaults") << QByteArray("{}") << 256 * mib << 64 * mib << 1000;
        QTest::newRow("set") << QByteArray(R"({"memoryLimitMb": 64, "sandbox": {"writeQuotaMb": 2,
                                               "writeQuotaEntries": 10}})")
                             << 64 * mib << 2 * mib << 10;
        // An entry quota of 0 is taken as given. The next row shows that writeQuotaMb 0 is
        // refused, so only the entry count may be zero.
        QTest::newRow("zero entries refuse every new file")
            << QByteArray(R"({"sandbox": {"writeQuotaEntries": 0}})") << 256 * mib << 64 * mib << 0;
        QTest::newRow("wrong types and values")
            << QByteArray(
                   R"({"memoryLimitMb": "64", "sandbox": {"writeQuotaMb": 0, "writeQuotaEntries": 2.5}})")
            << 256 * mib << 64 * mib << 1000;
        QTest::newRow("negative and fractions")
            << QByteArray(
                   R"({"memoryLimitMb": -1, "sandbox": {"writeQuotaMb": 1.5, "writeQuotaEntries": -3}})")
            << 256 * mib << 64 * mib << 1000;
        // Out of range for any integer: refused before the cast (flushSeconds rides along).
        QTest::newRow("plus 1e300") << QByteArray(
                                           R"({"memoryLimitMb": 1e300, "callLog": {"flushSeconds": 1e300},
                             "sandbox": {"writeQuotaMb": 1e300, "writeQuotaEntries": 1e300}})")
                                    << 256 * mib << 64 * mib << 1000;
        QTest::newRow("minus 1e300") << QByteArray(
                                            R"({"memoryLimitMb": -1e300, "callLog": {"flushSeconds": -1e300},
                             "sandbox": {"writeQuotaMb": -1e300, "writeQuotaEntries": -1e300}})")
                                     << 256 * mib << 64 * mib << 1000;
        // 9.3e18 lies just above the largest qint64 (about 9.22e18), so each value is refused and
        // the defaults stay.
        QTest::newRow("just beyond 64 bits")
            << QByteArray(R"({"memoryLimitMb": 9.3e18, "sandbox": {"writeQuotaMb": -9.3e18,
                             "writeQuotaEntries": 9.3e18}})")
            << 256 * mib << 64 * mib << 1000;
        // 1e-300, -0.0 and 4.9e-324, the smallest double above zero, are not whole positive
        // numbers, so all three keep their defaults.
        QTest::newRow("tiny and negative zero")
            << QByteArray(R"({"memoryLimitMb": 1e-300, "sandbox": {"writeQuotaMb": -0.0,
                             "writeQuotaEntries": 4.9e-324}})")
            << 256 * mib << 64 * mib << 1000;
        // 1048576 MB is 2^40 bytes, and 2147483647 is the largest qint32. Both are accepted.
        QTest::newRow("largest taken")
            << QByteArray(R"({"memoryLimitMb": 1048576, "sandbox": {"writeQuotaMb": 1048576,
                             "writeQuotaEntries": 2147483647}})")
            << 1048576 * mib << 1048576 * mib << 2147483647;
        // One step past either limit is refused and falls back to the default rather than being
        // clamped.
        QTest::newRow("one past the largest")
            << QByteArray(R"({"memoryLimitMb": 1048577, "sandbox": {"writeQuotaMb": 1048577,
                             "writeQuotaEntries": 2147483648}})")
            << 256 * mib << 64 * mib << 1000;
    }

    void limits()
    {
        QFETCH(QByteArray, json);
        QFETCH(qint64, memory);
        QFETCH(qint64, quotaBytes);
        QFETCH(qint32, quotaEntries);
        writeConfig(json);
        FakeHostImports host;
        const InpaEngineConfig c = loadInpaEngineConfig(host, "config/inpaengine.json", "A.IPO", {}, base());
        QVERIFY(c.loaded);
        QCOMPARE(c.memoryLimitBytes, memory);
        QCOMPARE(host.policy.writeQuotaBytes, quotaBytes);
        QCOMPARE(host.policy.writeQuotaEntries, quotaEntries);
        // Only the 1e300 rows mention flushSeconds. There it too must keep its default of 5.
        if (json.contains("flushSeconds"))
            QCOMPARE(c.callLogFlushSeconds, 5);
    }

    // Both the base folder and the working directory hold config/inpaengine.json, with different
    // roots. The result must come from the base.
    void pathsFollowTheBaseNotTheWorkingDirectory()
    {
        writeConfig("{\"rootRedirect\": \"mine\"}");
        QTemporaryDir elsewhere;
        QDir().mkpath(elsewhere.path() + "/config");
        // The decoy is closed before the load so its text is on disk when a loader that wrongly
        // read the working directory would look for it.
        QFile decoy(elsewhere.path() + "/config/inpaengine.json");
        QVERIFY(decoy.open(QIODevice::WriteOnly));
        decoy.write("{\"rootRedirect\": \"decoy\"}");
        decoy.close();
        // The old working directory is restored before the QCOMPARE. A failing compare returns at
        // once and would otherwise leave later tests in the temporary folder.
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        FakeHostImports host;
        const InpaEngineConfig c = loadInpaEngineConfig(host, "config/inpaengine.json", "A.IPO", {}, base());
        QDir::setCurrent(previous);
        QCOMPARE(c.rootRedirect, base() + "/mine");

        // The real host imports report root + "/bin" as the current directory in UTF-8, and that
        // folder exists afterwards.
        auto real = createDefaultHostImports();
        real->setRootRedirect(c.rootRedirect);
        QCOMPARE(real->getCurrentDirectory(), (base() + "/mine/bin").toUtf8());
        QVERIFY(QFileInfo(base() + "/mine/bin").isDir());
    }
};

// This generates a main() with a QCoreApplication and no GUI. The .moc include is needed because
// the Q_OBJECT class lives in this .cpp.
QTEST_GUILESS_MAIN(TestInpaEngineConfig)
#include "tst_inpaengineconfig.moc"
