// Scripts run through the scripting service: a fresh runner per call, bounded by the script time
// limit, nested at most four deep, one call's engines at a time, and script files only from the
// scripts folder.
#include "apidouble.h"
#include "base/appsettings.h"
#include "ediabas/ediabasapi.h"
#include "scriptharness.h"
#include "scripting/scriptingservice.h"
#include "scripting/scriptrunner.h"
#include "testutil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

QJsonObject resultOf(const QJsonObject &envelope)
{
    return envelope.value(QStringLiteral("result")).toObject();
}

QStringList strings(const QJsonValue &array)
{
    QStringList list;
    for (const QJsonValue &v : array.toArray())
        list << v.toString();
    return list;
}

// The text as a JavaScript string literal.
QString quoted(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// runScript on a thread of its own, as the MCP tools call it, or on the test's (the GUI) thread.
QJsonObject runScriptOn(bool ownThread, const QString &code)
{
    if (!ownThread)
        return ScriptingService::instance()->runScript(code);
    QJsonObject answer;
    std::unique_ptr<QThread> caller(
        QThread::create([&] { answer = ScriptingService::instance()->runScript(code); }));
    caller->start();
    if (!QTest::qWaitFor([&] { return caller->isFinished(); }, 120000))
        qFatal("runScript did not answer");
    return answer;
}

// A job whose apiJob call does not return until apiBreak: a script held in a native call.
const QString HeldInNativeCall = QStringLiteral("jobRunner.apiInit(); scripting.execJob('MSD80', 'HANG')");

} // namespace

class TestServiceRunScript : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    ScriptingService *m_service = nullptr;

    QString scripts() const { return m_dir.filePath(QStringLiteral("scripts")); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
        // The program's own limit, which a busy machine does not reach; the tests of the limit set theirs.
        AppSettings::instance().setValue(QStringLiteral("scripting"), QStringLiteral("scriptTimeoutMs"),
                                         60000);
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("scripts/sub")));
        m_service = ScriptingService::instance();
        QVERIFY(EdiabasApi::setLibraryPath(ApiDouble::path()));
    }

    void cleanup()
    {
        // What a failed case left held in its native call ends.
        apiBreak();
        QVERIFY(QTest::qWaitFor([] { return ScriptRunner::liveThreads() == 0; }, 60000));
        AppSettings::instance().setValue(QStringLiteral("scripting"), QStringLiteral("scriptTimeoutMs"),
                                         60000);
    }

    void outcomes_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("returnValue");
        QTest::addColumn<QStringList>("console");
        QTest::addColumn<QStringList>("errors");
        QTest::newRow("value") << "console.log('a'); 1 + 1"
                               << "2" << QStringList{"a"} << QStringList();
        QTest::newRow("throw") << "console.log('before'); throw new Error(\"x\")"
                               << "" << QStringList{"before"}
                               << QStringList{"Script error at line 1: Error: x"};
        QTest::newRow("empty") << ""
                               << "" << QStringList() << QStringList{"No script code given"};
        QTest::newRow("blank") << "  \n "
                               << "" << QStringList() << QStringList{"No script code given"};
        QTest::newRow("service names")
            << "Object.keys(scripting).sort().join()"
            << "addCustomJob,apiEnd,apiInit,applyConfig,clearFaultCodes,deleteCustomJob,execJob,"
               "getAllJobDescriptions,getApiState,getCustomJobs,getJobDef,getJobDescription,getSession,"
               "getSessionById,listJobs,listSessions,listTables,readEcuDescription,readFaultCodes,readTable,"
               "runScript,runScriptFile,searchJobDescriptions,searchTable,setConfig"
            << QStringList() << QStringList();
        // Each call has an engine of its own.
        QTest::newRow("fresh engine") << "typeof leftOver"
                                      << "undefined" << QStringList() << QStringList();
        QTest::newRow("nested") << "var leftOver = 1; scripting.runScript('6 * 7').result.returnValue"
                                << "42" << QStringList() << QStringList();
    }

    void outcomes()
    {
        QFETCH(QString, code);
        QFETCH(QString, returnValue);
        QFETCH(QStringList, console);
        QFETCH(QStringList, errors);
        const QJsonObject answer = m_service->runScript(code);
        QVERIFY(answer.value(QStringLiteral("ok")).toBool());
        const QJsonObject r = resultOf(answer);
        QCOMPARE(r.value(QStringLiteral("returnValue")).toString(), returnValue);
        QCOMPARE(strings(r.value(QStringLiteral("consoleOutput"))), console);
        QCOMPARE(strings(r.value(QStringLiteral("errors"))), errors);
        QVERIFY(r.value(QStringLiteral("executionTimeMs")).isDouble());
    }

    // The answer waits for the callbacks of asynchronous jobs still running when the script ends.
    void asyncCallbacks()
    {
        ApiDoubleScript script;
        ApiDoubleJob slow;
        slow.job = "IDENT";
        slow.busyMs = 300;
        script.jobs.append(slow);
        ApiDouble::setScript(script);
        const QJsonObject r = resultOf(m_service->runScript(
            QStringLiteral("jobRunner.apiInit(); jobRunner.runJobAsync('MSD80', 'IDENT', 0, {},"
                           " function (e, r) { console.log('callback ' + (e ? e : 'ok')); }); 'started'")));
        QCOMPARE(r.value(QStringLiteral("returnValue")).toString(), QStringLiteral("started"));
        QCOMPARE(strings(r.value(QStringLiteral("consoleOutput"))),
                 QStringList{QStringLiteral("callback ok")});
        QCOMPARE(strings(r.value(QStringLiteral("errors"))), QStringList());
        QVERIFY(r.value(QStringLiteral("executionTimeMs")).toInt() >= 300);
    }

    // The limit ends an endless script, also one waiting in a nested call, and bounds the
    // console lines kept.
    void timeLimit_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("loop") << "for (;;) {}";
        QTest::newRow("nested loop") << "scripting.runScript('for (;;) {}'); for (;;) {}";
        QTest::newRow("console flood") << "for (;;) console.log('line')";
    }

    void timeLimit()
    {
        QFETCH(QString, code);
        AppSettings::instance().setValue(QStringLiteral("scripting"), QStringLiteral("scriptTimeoutMs"),
                                         1000);
        QElapsedTimer clock;
        clock.start();
        const QJsonObject r = resultOf(m_service->runScript(code));
        QVERIFY2(clock.elapsed() < 15000, "the limit did not end the script");
        QVERIFY(clock.elapsed() >= 1000);
        // An engine slow to end is reported as still being stopped after that.
        const QString interrupted = strings(r.value(QStringLiteral("errors"))).last();
        QVERIFY2(interrupted == QStringLiteral("Script interrupted after 1000 ms") ||
                     interrupted.startsWith(QStringLiteral("Script interrupted after 1000 ms. ")),
                 qPrintable(interrupted));
        QVERIFY(r.value(QStringLiteral("consoleOutput")).toArray().size() <=
                ScriptingService::MaxConsoleLines);
    }

    // A script held in a native call past its interruption keeps its engine (and all the memory it
    // built) until the call returns: until then further calls are refused, so that one such engine
    // exists at a time, and the interrupted call's answer says it is still being stopped.
    void interruptedScriptHoldsTheEngines_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("ownThread"); // the calls' thread, else the GUI thread
        QTest::addColumn<bool>("byConsole"); // started by a console script that is then stopped
        QTest::newRow("time limit") << HeldInNativeCall << true << false;
        QTest::newRow("time limit, GUI thread") << HeldInNativeCall << false << false;
        QTest::newRow("nested, time limit")
            << QStringLiteral("scripting.runScript(%1)").arg(quoted(HeldInNativeCall)) << true << false;
        QTest::newRow("calling script stopped")
            << QStringLiteral("scripting.runScript(%1)").arg(quoted(HeldInNativeCall)) << true << true;
    }

    void interruptedScriptHoldsTheEngines()
    {
        QFETCH(QString, code);
        QFETCH(bool, ownThread);
        QFETCH(bool, byConsole);
        QVERIFY(QTest::qWaitFor([] { return ScriptRunner::liveThreads() == 0; }, 60000));
        ApiDouble::setHeldJob("MSD80", "HANG");
        const auto inNativeCall = [] { return !ApiDouble::trace(QStringLiteral("apiJob")).isEmpty(); };

        std::unique_ptr<ScriptRunner> console;
        if (byConsole) {
            AppSettings::instance().setValue(QStringLiteral("scripting"), QStringLiteral("scriptTimeoutMs"),
                                             0);
            console = std::make_unique<ScriptRunner>();
            console->setTimeLimitMs(0);
            QSignalSpy failed(console.get(), &ScriptRunner::scriptFailed);
            console->runScript(code);
            QVERIFY(QTest::qWaitFor(inNativeCall, 60000));
            console->stop();
            QVERIFY(QTest::qWaitFor([&] { return failed.size() == 1; }, 60000));
        } else {
            // A limit the script passes inside its job: one that ran out before the job began is
            // doubled.
            for (int limitMs = 100;; limitMs *= 2) {
                AppSettings::instance().setValue(QStringLiteral("scripting"),
                                                 QStringLiteral("scriptTimeoutMs"), limitMs);
                const QJsonObject first = runScriptOn(ownThread, code);
                QVERIFY(QTest::qWaitFor([&] { return inNativeCall() || ScriptRunner::liveThreads() == 0; },
                                        60000));
                if (!inNativeCall()) {
                    QVERIFY2(limitMs < 100000, "the script never reached its job");
                    continue;
                }
                const QString interrupted = strings(resultOf(first).value(QStringLiteral("errors"))).last();
                QVERIFY2(
                    interrupted.startsWith(QStringLiteral("Script interrupted after %1 ms. The script is "
                                                          "still being stopped")
                                               .arg(limitMs)),
                    qPrintable(interrupted));
                break;
            }
        }
        // No limit for the calls below: theirs is not what is tested.
        AppSettings::instance().setValue(QStringLiteral("scripting"), QStringLiteral("scriptTimeoutMs"), 0);
        // The held engine alone; the caller's own ends.
        const int others = byConsole ? 1 : 0;
        QVERIFY(QTest::qWaitFor([&] { return ScriptRunner::liveThreads() == others + 1; }, 60000));

        // Refused at once: a call on the GUI thread, which handles its events while it waits,
        // handles none.
        bool eventHandled = false;
        QTimer::singleShot(0, this, [&] { eventHandled = true; });
        const QJsonObject refused = runScriptOn(ownThread, HeldInNativeCall);
        if (!ownThread)
            QVERIFY(!eventHandled);
        QCOMPARE(refused.value(QStringLiteral("ok")).toBool(), false);
        const QJsonObject error = refused.value(QStringLiteral("error")).toObject();
        QCOMPARE(error.value(QStringLiteral("code")).toString(), QStringLiteral("SCRIPT_BUSY"));
        QCOMPARE(
            error.value(QStringLiteral("message")).toString(),
            QStringLiteral("Script not run: an earlier script is still being stopped (a call it made has "
                           "not returned yet); try again once it has ended"));
        QCOMPARE(ScriptRunner::liveThreads(), others + 1);
        QCOMPARE(ApiDouble::trace(QStringLiteral("apiJob")).size(), 1);

        // Once the call returns, the engine ends and scripts run again.
        apiBreak();
        QVERIFY(QTest::qWaitFor([&] { return ScriptRunner::liveThreads() == others; }, 60000));
        const QJsonObject answer = runScriptOn(ownThread, QStringLiteral("6 * 7"));
        QVERIFY2(answer.value(QStringLiteral("ok")).toBool(), qPrintable(QJsonDocument(answer).toJson()));
        QCOMPARE(resultOf(answer).value(QStringLiteral("returnValue")).toString(), QStringLiteral("42"));
    }

    // The answer's texts take at most MaxScriptAnswerBytes as JSON: a long return value or error
    // is cut with a mark that says how much was left out, console lines beyond are dropped and
    // counted, and an ordinary answer stays as it was.
    void answerBound_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("returnValue"); // patterns, matched whole
        QTest::addColumn<QString>("firstLine");   // empty: no console lines
        QTest::addColumn<QString>("lastLine");
        QTest::addColumn<QString>("error"); // empty: no errors
        const QString huge = QStringLiteral("x{1000,} \\[\\.\\.\\. \\d+ of %1 characters left out\\]");
        QTest::newRow("huge return value") << "'x'.repeat(1 << 25)" << huge.arg(1 << 25) << ""
                                           << ""
                                           << "";
        QTest::newRow("huge object returned")
            << "({ a: 'x'.repeat(1 << 22) })" << QStringLiteral("\\{\"a\":\"") + huge.arg((1 << 22) + 8) << ""
            << ""
            << "";
        QTest::newRow("huge console lines")
            << "var s = 'x'.repeat(1 << 25); console.log(s); console.log(s); console.log(s); 1"
            << "1" << huge.arg(1 << 25) << "\\[\\d+ (more )?lines dropped\\]"
            << "";
        QTest::newRow("many small lines")
            << "var pad = 'y'.repeat(1000); for (var i = 0; i < 20000; ++i) console.log(i + pad); 'done'"
            << "done"
            << "0y{1000}"
            << "\\[\\d+ more lines dropped\\]"
            << "";
        QTest::newRow("huge error") << "throw new Error('e'.repeat(1 << 24))"
                                    << ""
                                    << ""
                                    << ""
                                    << QStringLiteral("Script error at line 1: Error: e{1000,} "
                                                      "\\[\\.\\.\\. \\d+ of %1 characters left out\\]")
                                           .arg((1 << 24) + 7);
        QTest::newRow("ordinary answer")
            << "console.log('a'); console.log({ b: [1, '\\u00e9\"'] }); 'r\\u00e9sult'"
            << "r\u00e9sult"
            << "a"
            << "\\{\n  \"b\": \\[\n    1,\n    \"\u00e9\\\\\"\"\n  \\]\n\\}"
            << "";
    }

    void answerBound()
    {
        QFETCH(QString, code);
        QFETCH(QString, returnValue);
        QFETCH(QString, firstLine);
        QFETCH(QString, lastLine);
        QFETCH(QString, error);
        AppSettings::instance().setValue(QStringLiteral("scripting"), QStringLiteral("scriptTimeoutMs"), 0);
        const QJsonObject answer = m_service->runScript(code);
        const QJsonObject r = resultOf(answer);
        const auto whole = [](const QString &pattern, const QString &text) {
            const bool matched =
                QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(text).hasMatch();
            if (!matched)
                qWarning().noquote() << "no match of" << pattern << "in" << text.left(200) << "..."
                                     << text.right(100);
            return matched;
        };
        QVERIFY(whole(returnValue, r.value(QStringLiteral("returnValue")).toString()));
        const QStringList console = strings(r.value(QStringLiteral("consoleOutput")));
        QCOMPARE(console.isEmpty(), firstLine.isEmpty());
        if (!console.isEmpty()) {
            QVERIFY(whole(firstLine, console.first()));
            QVERIFY(whole(lastLine, console.last()));
        }
        const QStringList errors = strings(r.value(QStringLiteral("errors")));
        QCOMPARE(errors.size(), error.isEmpty() ? 0 : 1);
        if (!errors.isEmpty())
            QVERIFY(whole(error, errors.first()));
        // Numbered lines are kept in order.
        int last = -1;
        for (const QString &line : console) {
            if (!line.isEmpty() && line.front().isDigit()) {
                const int number = line.section(QLatin1Char('y'), 0, 0).toInt();
                QVERIFY(number > last);
                last = number;
            }
        }
        const qsizetype bytes = QJsonDocument(answer).toJson(QJsonDocument::Compact).size();
        QVERIFY2(bytes <= ScriptingService::MaxScriptAnswerBytes + 1024, qPrintable(QString::number(bytes)));
    }

    // Four levels run; the fifth is refused with its reason in the errors of the innermost call.
    void nestingBound()
    {
        // Each level runs the same body one level lower.
        const QString body =
            QStringLiteral("(function () {"
                           "  if (level === 0) return 'bottom';"
                           "  var r = scripting.runScript('var body = ' + JSON.stringify(body) + '; var "
                           "level = ' + (level - 1) +"
                           "                              '; eval(body)').result;"
                           "  return r.errors.length ? 'refused: ' + r.errors[0] : r.returnValue;"
                           "})()");
        const QByteArray quoted = QJsonDocument(QJsonArray{body}).toJson(QJsonDocument::Compact);
        const QString code = QStringLiteral("var body = %1; var level = %2; eval(body)")
                                 .arg(QString::fromUtf8(quoted.mid(1, quoted.size() - 2)));
        QCOMPARE(resultOf(m_service->runScript(code.arg(3))).value(QStringLiteral("returnValue")).toString(),
                 QStringLiteral("bottom"));
        QCOMPARE(resultOf(m_service->runScript(code.arg(4))).value(QStringLiteral("returnValue")).toString(),
                 QStringLiteral("refused: Script nesting deeper than 4 refused"));
    }

    // The scripts folder only; outside paths are answered without being read.
    void scriptFiles_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("inside") << "sub/ok.js"
                                << "ret:3";
        QTest::newRow("inside, absolute") << "@scripts/sub/ok.js"
                                          << "ret:3";
        QTest::newRow("passwd") << "../../etc/passwd"
                                << "Script file outside the scripts folder: ../../etc/passwd";
        QTest::newRow("beside the folder") << "../outside.js"
                                           << "Script file outside the scripts folder: ../outside.js";
        QTest::newRow("absolute outside") << "/etc/hostname"
                                          << "Script file outside the scripts folder: /etc/hostname";
        QTest::newRow("link out") << "link.js"
                                  << "Script file outside the scripts folder: link.js";
        QTest::newRow("missing") << "none.js"
                                 << "Cannot open script file: none.js";
        QTest::newRow("folder") << "sub"
                                << "Cannot open script file: sub";
        QTest::newRow("too large") << "big.js"
                                   << "Script file larger than 1 MB: big.js";
    }

    void scriptFiles()
    {
        QFETCH(QString, path);
        QFETCH(QString, outcome);
        QVERIFY(TestUtil::writeFile(scripts() + QStringLiteral("/sub/ok.js"), "1 + 2"));
        QVERIFY(TestUtil::writeFile(m_dir.filePath(QStringLiteral("outside.js")), "1"));
        QFile::link(m_dir.filePath(QStringLiteral("outside.js")), scripts() + QStringLiteral("/link.js"));
        QVERIFY(TestUtil::writeFile(scripts() + QStringLiteral("/big.js"),
                                    "//" + QByteArray(ScriptingService::MaxScriptFileBytes, 'x')));
        path.replace(QLatin1Char('@'), m_dir.path() + QLatin1Char('/'));
        const QJsonObject answer = m_service->runScriptFile(path);
        if (outcome.startsWith(QLatin1String("ret:"))) {
            QVERIFY(answer.value(QStringLiteral("ok")).toBool());
            QCOMPARE(resultOf(answer).value(QStringLiteral("returnValue")).toString(), outcome.mid(4));
            return;
        }
        const QJsonObject error = answer.value(QStringLiteral("error")).toObject();
        QCOMPARE(error.value(QStringLiteral("code")).toString(), QStringLiteral("FILE_NOT_FOUND"));
        QCOMPARE(error.value(QStringLiteral("message")).toString(), outcome);
    }
};

QTEST_GUILESS_MAIN(TestServiceRunScript)
#include "tst_servicerunscript.moc"
