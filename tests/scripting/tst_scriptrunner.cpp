// The script runner over the EDIABAS test double: what scripts can reach, how results, errors and
// console lines come back, the EDIABAS calls of jobRunner and scripting, asynchronous jobs, the
// time limit, console floods and destruction in the middle of a script.
#include "apidouble.h"
#include "base/appsettings.h"
#include "ediabas/ediabasapi.h"
#include "jobs/ediabassessionclaim.h"
#include "scriptharness.h"
#include "scripting/jobrunner.h"
#include "scripting/scriptingservice.h"
#include "scripting/scriptrunner.h"
#include "scripting/scriptthread.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#include <time.h>

namespace {
// CPU time the calling thread has used, in milliseconds.
qint64 threadCpuMs()
{
    // Zero-initialised, so the fields hold defined values before clock_gettime fills them.
    timespec t{};
    // CLOCK_THREAD_CPUTIME_ID counts only the CPU time of the calling thread, so time the thread
    // spends blocked, waiting or descheduled is not counted, unlike a wall clock.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    // Seconds become milliseconds and nanoseconds are cut down by integer division: 2 s and
    // 345678901 ns give 2000 + 345 = 2345 ms, with the fraction dropped, not rounded.
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}
} // namespace

namespace {

// Builds the answers the EDIABAS test double gives: two MSD80 IDENT jobs (one expecting the
// argument a=1,b=2, one without), two BAD jobs in state 3 (one without an error text, one with),
// and a SLOW job; init() installs it before every test and serviceEnvelopes installs a changed
// copy.
ApiDoubleScript doubleScript()
{
    ApiDoubleJob ident;
    ident.ecu = "MSD80";
    ident.job = "IDENT";
    ident.argument = "a=1,b=2";
    // result() returns the job, so the calls chain; runJobText expects these two results in Set 1
    // after an empty Set 0, and the list appended below as Set 2.
    ident.result("VARIANTE", 6, "MSD80").result("ID_SG_ADR", 2, "18");
    ident.sets.append({{"JOB_STATUS", 6, "OKAY"}, {"EMPTY", 6, ""}});
    // A copy with the same ECU, job and results but no argument, so calls that pass no parameters,
    // such as execJob('MSD80', 'IDENT') or runJobAsync with {}, still find an IDENT job.
    ApiDoubleJob plain = ident;
    plain.argument.clear();
    ApiDoubleJob failing;
    failing.ecu = "BAD";
    failing.job = "FAIL";
    // execJobObject expects this state back as 3 named ERROR_3, and serviceEnvelopes sees the API
    // in APIERROR with code 10 after running this job.
    failing.state = 3;
    failing.errorCode = 10;
    // Copied from failing, so the ECU BAD and state 3 carry over; only the job name, the code and
    // the text differ, and runJobText expects that text after "ERROR: ".
    ApiDoubleJob texted = failing;
    texted.job = "NORESPONSE";
    texted.errorCode = 19;
    texted.errorText = "IFH-0009: NO RESPONSE FROM CONTROLUNIT";
    ApiDoubleJob slow;
    slow.job = "SLOW";
    // shutdownWithPendingAsyncJobs queues three SLOW jobs and expects at least two still pending
    // once the script that queued them has completed.
    slow.busyMs = 300;
    slow.result("STAT", 6, "1");
    ApiDoubleScript script;
    // init() hands this list to the double before every test function, so each one starts from the
    // same five jobs whatever an earlier test installed.
    script.jobs = {ident, plain, failing, texted, slow};
    return script;
}

// QJsonDocument::object() gives an empty object for invalid JSON or for an array, which is why
// execJobObject rejects an empty expectation as a bad one.
QJsonObject parse(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

} // namespace

// Each test function drives a ScriptRunner against the test double; settings live in a temporary
// folder for the whole run, and the runner is rebuilt for every test and data row.
class TestScriptRunner : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Made on first use by runner() and destroyed by cleanup(); shutdownWithPendingAsyncJobs and
    // consoleFlood reset it inside the test to measure the destructor, after which cleanup's reset
    // does nothing.
    std::unique_ptr<ScriptRunner> m_runner;

    // Creates the runner lazily, so a test that never calls runner() builds no engine and a test
    // that reset the runner gets a new one on its next call.
    ScriptRunner &runner()
    {
        if (!m_runner)
            m_runner = std::make_unique<ScriptRunner>();
        return *m_runner;
    }

private slots:
    void initTestCase()
    {
        // A failure in initTestCase ends the whole test case, so no test runs against a missing
        // settings folder.
        QVERIFY(m_dir.isValid());
        // writeFile writes beside these settings.
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
        // Every EDIABAS call in the tests goes to the double's library; if the path cannot be set,
        // nothing here could reach the scripted jobs.
        QVERIFY(EdiabasApi::setLibraryPath(ApiDouble::path()));
    }

    // Qt Test calls init before every data row too, so rows that change the double's script cannot
    // leak their changes into the next row.
    void init() { ApiDouble::setScript(doubleScript()); }

    void cleanup()
    {
        // The runner goes first: its script thread may still hold the EDIABAS session claim, which
        // the wait below and apiEnd depend on being released.
        m_runner.reset();
        // The destructor returns within its stop wait; a script thread still ending (a busy
        // machine) gives the session back as it ends.
        QTRY_VERIFY_WITH_TIMEOUT(!EdiabasSessionClaim::isClaimed(), 20000);
        // Pairs with the apiInit() that runnersSessionLeftAlone opens directly, so the next test
        // does not start inside that session.
        apiEnd();
    }

    // Scripts see the five globals and nothing of the objects behind them.
    void exposure_data()
    {
        // A script evaluated on a fresh runner for each row.
        QTest::addColumn<QString>("code");
        // The script's result as text, compared exactly.
        QTest::addColumn<QString>("result");
        // jobRunner and ecu name the same object, not two copies.
        QTest::newRow("same object") << "jobRunner === ecu"
                                     << "true";
        // destroy, deleteLater, the jobCompleted signal and objectName are what a QObject wrapped
        // by QJSEngine would show; each row expects undefined, so the globals expose only their
        // own methods.
        QTest::newRow("destroy") << "typeof scripting.destroy"
                                 << "undefined";
        QTest::newRow("deleteLater") << "typeof jobRunner.deleteLater"
                                     << "undefined";
        QTest::newRow("signal") << "typeof jobRunner.jobCompleted"
                                << "undefined";
        QTest::newRow("objectName") << "typeof jobRunner.objectName + typeof scripting.objectName"
                                    << "undefinedundefined";
        // Neither the Qt helper object nor XMLHttpRequest is reachable from a script.
        QTest::newRow("Qt") << "typeof Qt"
                            << "undefined";
        QTest::newRow("XMLHttpRequest") << "typeof XMLHttpRequest"
                                        << "undefined";
        // The thread the script runs on is not exposed under this global name.
        QTest::newRow("thread") << "typeof _scriptThread"
                                << "undefined";
        // Object.keys lists own enumerable keys in insertion order and the row compares the joined
        // list exactly, so adding, removing or reordering a facade method changes this
        // expectation.
        QTest::newRow("runner methods") << "Object.keys(jobRunner).join()"
                                        << "runJob,runJobAsync,simpleJob,calculate,setConfig,apiState,"
                                           "apiErrorText,apiEnd,apiInit,listTables,readTable,listJobs,"
                                           "readDescription,readEcuDescription,getJobInfos,getJobDescription,"
                                           "getAllJobDescriptions,writeFile,startHeadlessJob,stopHeadlessJob,"
                                           "getJobResults,execJob";
        QTest::newRow("service methods") << "Object.keys(scripting).join()"
                                         << "listJobs,getJobDef,listTables,readTable,searchTable,"
                                            "getJobDescription,getAllJobDescriptions,searchJobDescriptions,"
                                            "readEcuDescription,execJob,readFaultCodes,clearFaultCodes,"
                                            "getApiState,setConfig,apiInit,apiEnd,runScript,runScriptFile,"
                                            "getSession,listSessions,getSessionById,getCustomJobs,"
                                            "addCustomJob,deleteCustomJob,applyConfig";
        // console has log and nothing else; console.warn fails with a TypeError in errors_data.
        QTest::newRow("console") << "Object.keys(console).join()"
                                 << "log";
        // The assignment neither throws nor takes effect: the next call still answers 2 + 3 = 5.
        QTest::newRow("facade fixed") << "jobRunner.calculate = null; jobRunner.calculate(2, 3)"
                                      << "5";
        // What the globals call at run time was taken before any script ran.
        QTest::newRow("natives kept from replaced built-ins")
            << "var handed = [];\n"
               "function keep() { for (var i = 0; i < arguments.length; ++i) handed.push(arguments[i]); }\n"
               "Function.prototype.call = Function.prototype.apply = Function.prototype.bind = keep;\n"
               "Array.prototype.join = Array.prototype.slice = String.prototype.split = keep;\n"
               "JSON.stringify = JSON.parse = keep;\n"
               "jobRunner.calculate(2, 3); ecu.listJobs('X'); scripting.getApiState(); console.log('x');\n"
               "print('y'); try { jobRunner.calculate(); } catch (e) {}\n"
               "handed.filter(function (h) { return h && typeof h.destroy === 'function'; }).length"
            << "0";
    }
    // Because cleanup resets the runner after every row, the built-ins replaced by one row do not
    // reach the scripts of the next.
    void exposure()
    {
        QFETCH(QString, code);
        QFETCH(QString, result);
        const ScriptOutcome out = runScript(runner(), code);
        // ok is checked first, so a failing row shows the script's error text rather than a bare
        // mismatch.
        QVERIFY2(out.ok, qPrintable(out.text));
        QCOMPARE(out.text, result);
    }

    // The engine never deletes the process-wide service it wraps.
    void serviceOutlivesEngines()
    {
        // QPointer becomes null if the service object is deleted; comparing instance() with it
        // afterwards also catches the service being made anew.
        const QPointer<ScriptingService> service(ScriptingService::instance());
        for (int i = 0; i < 3; ++i) {
            // Each pass builds and destroys a runner together with its engine, which is what could
            // take the wrapped service with it.
            ScriptRunner r;
            // The global is read a hundred times per engine, and the last read must still be the
            // same object.
            QVERIFY(runScript(r, "for (var i = 0; i < 100; ++i) { var s = scripting; } s === scripting").ok);
        }
        QVERIFY(!service.isNull());
        QCOMPARE(ScriptingService::instance(), service.data());
    }

    void results_data()
    {
        // The script run on the test's runner.
        QTest::addColumn<QString>("code");
        // The result text compared exactly.
        QTest::addColumn<QString>("result");
        // Every console line the script printed, in order.
        QTest::addColumn<QStringList>("console");
        // print sends its argument to the console as "3", and the object result comes back as
        // compact JSON.
        QTest::newRow("object") << "print(1+2); ({a:1})"
                                << R"J({"a":1})J" << QStringList{"3"};
        // Arrays come back as compact JSON as well, null included.
        QTest::newRow("array") << "[1, 'a', null]"
                               << R"J([1,"a",null])J" << QStringList();
        // A string result is given as it stands, without JSON quotes.
        QTest::newRow("string") << "'text'"
                                << "text" << QStringList();
        // A statement with no value and a function both come back as the text undefined, not as
        // source code.
        QTest::newRow("statement") << "var x = 1;"
                                   << "undefined" << QStringList();
        QTest::newRow("function") << "(function () {})"
                                  << "undefined" << QStringList();
        QTest::newRow("null") << "null"
                              << "null" << QStringList();
        // console.log joins its arguments with spaces and prints objects as JSON indented by two
        // spaces, while results stay compact.
        QTest::newRow("console arguments") << "console.log('a', 2, {b: [1]}, null); 1.5"
                                           << "1.5" << QStringList{"a 2 {\n  \"b\": [\n    1\n  ]\n} null"};
        // An object that cannot become JSON falls back to its string form on the console; with no
        // toString at all, errorLines expects a TypeError.
        QTest::newRow("cyclic object") << "var o = {}; o.self = o; console.log(o); true"
                                       << "true" << QStringList{"[object Object]"};
        // simpleJob's answer is dropped; only the last expression, 2 + 3, is the result.
        QTest::newRow("simpleJob and calculate") << "jobRunner.simpleJob('hi'); jobRunner.calculate(2, 3)"
                                                 << "5" << QStringList();
        // The sum 2147483647 + 1 is 2147483648, not the wrapped 32-bit value -2147483648.
        QTest::newRow("calculate past int") << "jobRunner.calculate(2147483647, 1)"
                                            << "2147483648" << QStringList();
    }
    // The console list is compared whole, so an extra or missing line fails the row even when the
    // result matches.
    void results()
    {
        QFETCH(QString, code);
        QFETCH(QString, result);
        QFETCH(QStringList, console);
        const ScriptOutcome out = runScript(runner(), code);
        QVERIFY2(out.ok, qPrintable(out.text));
        QCOMPARE(out.text, result);
        QCOMPARE(out.console, console);
    }

    void errors_data()
    {
        // The script, with lines separated by \n.
        QTest::addColumn<QString>("code");
        // The start of the expected error text.
        QTest::addColumn<QString>("error");
        QTest::newRow("console.warn") << "console.warn('x')"
                                      << "Script error at line 1: TypeError";
        QTest::newRow("thrown on line 3") << "var a = 1;\nvar b = 2;\nthrow new Error('boom');"
                                          << "Script error at line 3: Error: boom";
        QTest::newRow("type error on line 2") << "var a = null;\na.x = 1;"
                                              << "Script error at line 2: TypeError";
        QTest::newRow("syntax") << "var = ;"
                                << "Script error at line 1: SyntaxError";
        // A thrown value that is not an Error is reported after "Uncaught", here as the number 5.
        QTest::newRow("thrown number") << "throw 5"
                                       << "Script error at line 1: Uncaught 5";
    }
    // The engine's message goes on after the error name, so only the start of the text is
    // compared.
    void errors()
    {
        QFETCH(QString, code);
        QFETCH(QString, error);
        const ScriptOutcome out = runScript(runner(), code);
        QVERIFY(out.finished);
        QVERIFY(!out.ok);
        QVERIFY2(out.text.startsWith(error), qPrintable(out.text));
        // The engine stays usable.
        QCOMPARE(runScript(runner(), "1 + 1").text, QStringLiteral("2"));
    }

    // An error raised by the runner's or the service's objects, or by the engine inside the
    // functions behind the globals, names the script's line, never one of those functions'.
    void errorLines_data()
    {
        // The script; errorLines allows it one written file.
        QTest::addColumn<QString>("code");
        // Whether the run ends with a result rather than an error.
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("answer"); // the result, or the start of the error
        QTest::addColumn<QStringList>("console");
        QTest::newRow("writeFile beyond the quota")
            << "var first = jobRunner.writeFile('one.txt', '1');\njobRunner.writeFile('two.txt', '2');"
            << false << "Script error at line 2: RangeError: writeFile refused: the write quota"
            << QStringList();
        QTest::newRow("writeFile inside a function")
            << "function write(name) {\n    return jobRunner.writeFile(name, 'x');\n}\nwrite('one.txt');\n"
               "write('two.txt');"
            << false << "Script error at line 2: RangeError: writeFile refused" << QStringList();
        // No listJobs takes seven arguments, so the call fails as a TypeError naming the method
        // and the count.
        QTest::newRow("scripting without such a method")
            << "var a = 1;\nvar b = 2;\nscripting.listJobs(1, 2, 3, 4, 5, 6, 7);" << false
            << "Script error at line 3: TypeError: scripting.listJobs: no such method taking 7 arguments"
            << QStringList();
        // An object where a QString is taken is refused with the number of the argument.
        QTest::newRow("scripting argument of the wrong type")
            << "var a = 1;\nscripting.listJobs({});" << false
            << "Script error at line 2: TypeError: scripting.listJobs: argument 1 is not a QString"
            << QStringList();
        // An argument that cannot be turned into JSON, here a cyclic object, is a TypeError on the
        // line of the call.
        QTest::newRow("scripting argument without JSON")
            << "var o = {};\no.self = o;\nscripting.listJobs(o);" << false
            << "Script error at line 3: TypeError" << QStringList();
        QTest::newRow("jobRunner call short of arguments")
            << "var a = 1;\n\njobRunner.calculate();" << false
            << "Script error at line 3: Error: Insufficient arguments" << QStringList();
        QTest::newRow("runJobAsync beyond its bound")
            << "jobRunner.apiInit();\nfor (var i = 0; i < 64; ++i)\n"
               "    jobRunner.runJobAsync('ANY', 'FAST', 0, {}, function () {});\n"
               "jobRunner.runJobAsync('ANY', 'FAST', 0, {}, function () {});"
            << false << "Script error at line 4: RangeError: runJobAsync: 64 asynchronous jobs"
            << QStringList();
        // Object.create(null) has neither toString nor valueOf, so unlike the cyclic object in
        // results there is no text to fall back on and console.log fails.
        QTest::newRow("console.log of a value without a text")
            << "var o = Object.create(null);\no.self = o;\nconsole.log(o);" << false
            << "Script error at line 3: TypeError" << QStringList();
        // After console.log becomes a number, print fails with a TypeError on its own line.
        QTest::newRow("print after console.log was replaced")
            << "console.log = 5;\nprint('x');" << false << "Script error at line 2: TypeError"
            << QStringList();
        QTest::newRow("toJSON of the result")
            << "var o = {\n    toJSON: function () { return jobRunner.writeFile('one.txt', '1') && "
               "jobRunner.writeFile('two.txt', '2'); }\n};\no"
            << false << "Script error at line 2: RangeError: writeFile refused" << QStringList();
        // The caught error carries lineNumber 3, where both writes stand, and an empty fileName,
        // which JSON.stringify renders as "".
        QTest::newRow("caught by the script")
            << "var where;\ntry {\n    jobRunner.writeFile('one.txt', '1'); jobRunner.writeFile('two.txt', "
               "'2');\n"
               "} catch (e) {\n    where = e.lineNumber + ' ' + JSON.stringify(e.fileName);\n}\nwhere"
            << true << "3 \"\"" << QStringList();
        // The script's own write takes the quota, so the write inside the callback is refused; the
        // callback runs after 'started' is returned, and its print still lands in the outcome's
        // console.
        QTest::newRow("caught in an asynchronous callback")
            << "jobRunner.apiInit();\njobRunner.writeFile('one.txt', '1');\n"
               "jobRunner.runJobAsync('ANY', 'FAST', 0, {}, function () {\n"
               "    try { jobRunner.writeFile('two.txt', '2'); } catch (e) { print('refused at line', "
               "e.lineNumber); }\n"
               "});\n'started'"
            << true << "started" << QStringList{"refused at line 4"};
    }
    // Runs each row with a write quota of one entry in an emptied output folder.
    void errorLines()
    {
        QFETCH(QString, code);
        QFETCH(bool, ok);
        QFETCH(QString, answer);
        QFETCH(QStringList, console);
        // Files left by earlier rows are removed, so each row's writes start in an empty output
        // folder.
        QDir(JobRunner::outputFolder()).removeRecursively();
        // With one entry allowed, the second writeFile of a row is the one refused.
        AppSettings::instance().setValue(QStringLiteral("scripting"), QStringLiteral("writeQuotaEntries"), 1);
        const ScriptOutcome out = runScript(runner(), code);
        // Removed before any check, so a failed check below cannot leave the one-entry quota
        // behind for later tests.
        AppSettings::instance().remove(QStringLiteral("scripting"), QStringLiteral("writeQuotaEntries"));
        QVERIFY(out.finished);
        QCOMPARE(out.ok, ok);
        // Rows that pass compare the whole result; failing rows compare only the start, since the
        // message continues.
        if (ok)
            QCOMPARE(out.text, answer);
        else
            QVERIFY2(out.text.startsWith(answer), qPrintable(out.text));
        QCOMPARE(out.console, console);
    }

    // Globals survive from one script to the next on the same runner, while a second runner starts
    // without them.
    void stateLivesPerRunner()
    {
        QVERIFY(runScript(runner(), "var kept = 41;").ok);
        QCOMPARE(runScript(runner(), "kept + 1").text, QStringLiteral("42"));
        ScriptRunner other;
        QCOMPARE(runScript(other, "typeof kept").text, QStringLiteral("undefined"));
    }

    // Of two scripts given while a third runs, the first fails as replaced and only the second runs.
    void replacedScriptFails()
    {
        // Gathers the runner's console lines as they arrive, so the test can wait for the first
        // script to be running.
        ConsoleLines console(runner());
        QSignalSpy completed(&runner(), &ScriptRunner::scriptCompleted);
        QSignalSpy failed(&runner(), &ScriptRunner::scriptFailed);
        // Prints 'started', then spins for 300 ms, so the next two scripts are given while this
        // one still runs.
        runner().runScript("print('started'); var t = Date.now(); while (Date.now() - t < 300) {} 'first'");
        // Waiting for the print makes sure the first script is running, not merely queued, before
        // the others arrive.
        QTRY_VERIFY_WITH_TIMEOUT(console.lines.contains("started"), 20000);
        runner().runScript("'second'");
        runner().runScript("'third'");
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 2, 20000);
        // The survivors complete in the order they were given: the running script first, then the
        // last one given.
        QCOMPARE(completed.at(0).at(0).toString(), QStringLiteral("first"));
        QCOMPARE(completed.at(1).at(0).toString(), QStringLiteral("third"));
        QCOMPARE(failed.size(), 1);
        // The script pushed out by a newer one fails with this exact text and never runs.
        QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("Script not run: replaced by a newer script"));
    }

    void runJobText()
    {
        // jobCompleted reports the job name and the same text the script receives.
        QSignalSpy jobs(&runner(), &ScriptRunner::jobCompleted);
        // The parameters are given out of order; the trace below shows them sorted by key into
        // "a=1,b=2".
        const ScriptOutcome out =
            runScript(runner(), "jobRunner.apiInit(); jobRunner.runJob('MSD80', 'IDENT', 0, {b: 2, a: 1})");
        QVERIFY2(out.ok, qPrintable(out.text));
        // One line per header field, then each set as "Set n:" with its results indented as
        // NAME=value; an empty value still keeps its "EMPTY=" line.
        QCOMPARE(out.text,
                 QStringLiteral("ECU: MSD80\nJob: IDENT\nPriority: 0\nEDIABAS state: 1\nSet 0:\nSet 1:\n"
                                "  VARIANTE=MSD80\n  ID_SG_ADR=18\nSet 2:\n  JOB_STATUS=OKAY\n  EMPTY="));
        QVERIFY(ApiDouble::trace().contains("apiJob MSD80 IDENT a=1,b=2"));
        // QTRY waits because the signal may be delivered after runScript has already returned.
        QTRY_COMPARE(jobs.size(), 1);
        QCOMPARE(jobs.at(0).at(0).toString(), QStringLiteral("IDENT"));
        QCOMPARE(jobs.at(0).at(1).toString(), out.text);

        // This script makes no apiInit call of its own and still reaches the double's NORESPONSE
        // job.
        const ScriptOutcome failed = runScript(runner(), "jobRunner.runJob('BAD', 'NORESPONSE', 3, {})");
        // A failed job gives the header with state 3 and the double's error text after "ERROR: ",
        // with no sets.
        QCOMPARE(failed.text, QStringLiteral("ECU: BAD\nJob: NORESPONSE\nPriority: 3\nEDIABAS state: 3\n"
                                             "ERROR: IFH-0009: NO RESPONSE FROM CONTROLUNIT"));
    }

    void execJobObject_data()
    {
        // The execJob call, run after jobRunner.apiInit().
        QTest::addColumn<QString>("call");
        // The keys the answer must hold, as JSON.
        QTest::addColumn<QString>("expected");
        // Parameters are sorted; setCount 3 and totalResults 4 = 0 + 2 + 2 over the three sets; in
        // this answer typeInt 6 is named text and 2 integer.
        QTest::newRow("ready") << "jobRunner.execJob('MSD80', 'IDENT', {b: 2, a: 1})"
                               << R"J({"ecu":"MSD80","jobName":"IDENT","params":"a=1,b=2","state":1,
                                  "stateName":"APIREADY","setCount":3,"totalResults":4,"sets":[
                                  {"setNumber":0,"resultCount":0,"results":[]},
                                  {"setNumber":1,"resultCount":2,"results":[
                                   {"name":"VARIANTE","displayName":"VARIANTE","value":"MSD80","unit":"",
                                    "type":"text","typeInt":6},
                                   {"name":"ID_SG_ADR","displayName":"ID_SG_ADR","value":"18","unit":"",
                                    "type":"integer","typeInt":2}]},
                                  {"setNumber":2,"resultCount":2,"results":[
                                   {"name":"JOB_STATUS","displayName":"JOB_STATUS","value":"OKAY","unit":"",
                                    "type":"text","typeInt":6},
                                   {"name":"EMPTY","displayName":"EMPTY","value":"","unit":"","type":"text",
                                    "typeInt":6}]}]})J";
        // Without params the plain job answers; this row leaves out "sets", so the check below
        // requires it present because state is 1.
        QTest::newRow("no params") << "jobRunner.execJob('MSD80', 'IDENT')"
                                   << R"J({"ecu":"MSD80","jobName":"IDENT","params":"","state":1,
                                      "stateName":"APIREADY"})J";
        // Error code 10 with no text from the double becomes "unknown error", and state 3 is named
        // ERROR_3.
        QTest::newRow("error without text") << "jobRunner.execJob('BAD', 'FAIL', {})"
                                            << R"J({"ecu":"BAD","jobName":"FAIL","params":"","state":3,
                                               "stateName":"ERROR_3","error":"unknown error"})J";
    }
    void execJobObject()
    {
        QFETCH(QString, call);
        QFETCH(QString, expected);
        const ScriptOutcome out = runScript(runner(), "jobRunner.apiInit(); " + call);
        QVERIFY2(out.ok, qPrintable(out.text));
        // parse() gives an empty object for text that is not a JSON object.
        const QJsonObject got = parse(out.text);
        const QJsonObject want = parse(expected);
        QVERIFY2(!want.isEmpty(), "bad expectation");
        // Only the keys the expectation lists are compared, so extra keys in the answer pass.
        for (auto it = want.begin(); it != want.end(); ++it)
            QVERIFY2(got.value(it.key()) == it.value(), qPrintable(it.key() + ": " + out.text));
        // Rows without "sets" still check it: present exactly when state is 1, so "no params"
        // needs it and "error without text" must not have it.
        if (!want.contains("sets"))
            QCOMPARE(got.contains("sets"), want.value("state").toInt() == 1);
    }

    // Envelopes of the service's session methods.
    void serviceEnvelopes_data()
    {
        // Whether the double's apiInit succeeds.
        QTest::addColumn<bool>("initOk");
        // The script calling the service.
        QTest::addColumn<QString>("code");
        // The whole envelope the script gets back, compared as a JSON object.
        QTest::addColumn<QString>("expected");
        // A ready API answers ok with its state, named APIREADY, and an empty error text.
        QTest::newRow("ready") << true << "scripting.apiInit(); scripting.getApiState()"
                               << R"J({"ok":true,"result":{"state":1,"stateName":"APIREADY","errorCode":0,
                                  "errorText":"","isReady":true}})J";
        // Running BAD FAIL leaves the API in APIERROR with code 10; the envelope is then ok:false
        // with the error beside the state.
        QTest::newRow("APIERROR 10 without text")
            << true << "scripting.apiInit(); jobRunner.runJob('BAD', 'FAIL', 0, {}); scripting.getApiState()"
            << R"J({"ok":false,"error":{"code":10,"message":"EDIABAS is in APIERROR state (no error text)",
               "state":"APIERROR"},"result":{"state":3,"stateName":"APIERROR","errorCode":10,"errorText":"",
               "isReady":false}})J";
        // A failed init answers ok:false with code 10 and a result that carries success false and
        // apiState 3.
        QTest::newRow("init fails") << false << "scripting.apiInit()"
                                    << R"J({"ok":false,"error":{"code":10,
                                       "message":"EDIABAS is in APIERROR state (code 10, no text)",
                                       "state":"APIERROR"},"result":{"success":false,"apiState":3}})J";
        // An empty key is refused before EDIABAS is called, with the text code INVALID_ARGS.
        QTest::newRow("empty key")
            << true << "scripting.apiInit(); scripting.setConfig('', 'x')"
            << R"J({"ok":false,"error":{"code":"INVALID_ARGS","message":"key is required"}})J";
        // The only row whose setConfig reaches the double, as checked against the trace below.
        QTest::newRow("set in own session")
            << true << "scripting.apiInit(); scripting.setConfig('ApiTrace', '1')"
            << R"J({"ok":true,"result":{"key":"ApiTrace","value":"1","success":true}})J";
        QTest::newRow("end own session") << true << "scripting.apiInit(); scripting.apiEnd()"
                                         << R"J({"ok":true,"result":{"success":true}})J";
    }
    // Replaces the double's script for this row with one whose init succeeds or fails.
    void serviceEnvelopes()
    {
        QFETCH(bool, initOk);
        QFETCH(QString, code);
        QFETCH(QString, expected);
        // initErrorCode is set on every row; the "init fails" row expects it as the error code.
        ApiDoubleScript script = doubleScript();
        script.initOk = initOk;
        script.initErrorCode = 10;
        ApiDouble::setScript(script);
        const ScriptOutcome out = runScript(runner(), code); // an object comes back as JSON
        QVERIFY2(out.ok, qPrintable(out.text));
        // Parsing both sides makes whitespace and key order in the raw strings irrelevant;
        // QJsonObject compares by content.
        QCOMPARE(parse(out.text), parse(expected));
        // Only the apiSetConfig entries of the double's trace.
        const QStringList configs = ApiDouble::trace(QStringLiteral("apiSetConfig"));
        // Chosen by the row's tag: only "set in own session" may reach EDIABAS.
        QCOMPARE(configs, QTest::currentDataTag() == QLatin1String("set in own session")
                              ? QStringList{"apiSetConfig ApiTrace=1"}
                              : QStringList());
        // A failed init gives the session back at once.
        QCOMPARE(EdiabasSessionClaim::isClaimed(), initOk && !code.contains("apiEnd"));
    }

    // Outside its own session a script neither configures nor ends the job runner's session.
    void runnersSessionLeftAlone()
    {
        // Returns whether the session opened; the script below runs while it is held elsewhere.
        QVERIFY(apiInit()); // the job runner's session
        ApiDouble::setScript(doubleScript());
        // The six answers come back in the order of the calls, as one JSON array.
        const ScriptOutcome out = runScript(runner(), "JSON.stringify([scripting.setConfig('ApiTrace', '1'),"
                                                      " scripting.apiEnd(), jobRunner.setConfig('A', 'B'),"
                                                      " jobRunner.apiErrorText(), jobRunner.apiEnd(),"
                                                      " jobRunner.apiState()])");
        QVERIFY2(out.ok, qPrintable(out.text));
        const QJsonArray answers = QJsonDocument::fromJson(out.text.toUtf8()).array();
        // The service refuses to configure a session it does not own, with the code EDIABAS_BUSY.
        QCOMPARE(answers.at(0)["error"]["code"].toString(), QStringLiteral("EDIABAS_BUSY"));
        // The envelope is ok, but success false says the session was not ended.
        QCOMPARE(answers.at(1)["ok"].toBool(), true);
        QCOMPARE(answers.at(1)["result"]["success"].toBool(), false);
        // jobRunner.setConfig answers false, and apiErrorText says why.
        QCOMPARE(answers.at(2).toBool(), false);
        QVERIFY(answers.at(3).toString().startsWith("EDIABAS is busy: "));
        // apiState reports 1 while the other session is open.
        QCOMPARE(answers.at(5).toInt(), 1);
        // Not one call reached the double during the script.
        QCOMPARE(ApiDouble::trace(), QStringList());
        // The session opened above is still open after the script's apiEnd calls.
        QVERIFY(EdiabasApi::isSessionOpen());
    }

    // jobRunner.setConfig refuses a text EDIABAS would get changed (a lone surrogate as "?", a NUL
    // cutting the C string) and tells why; EDIABAS is not called.
    void jobRunnerSetConfigTexts_data()
    {
        // The setConfig call as the script writes it, escapes decoded by the engine.
        QTest::addColumn<QString>("call");
        // The "key=value" EDIABAS must receive.
        QTest::addColumn<QString>("set"); // what EDIABAS gets; empty: refused
        // The text apiErrorText must give after a refusal; empty when the call passes.
        QTest::addColumn<QString>("refusal");
        // A plain pair reaches EDIABAS as "ApiTrace=1".
        QTest::newRow("plain") << "jobRunner.setConfig('ApiTrace', '1')"
                               << "ApiTrace=1"
                               << "";
        // A surrogate pair is one valid code point and passes whole.
        QTest::newRow("pair in the value") << "jobRunner.setConfig('EcuPath', 'a\\uD83D\\uDE00')"
                                           << QStringLiteral("EcuPath=a\U0001F600") << "";
        // Characters count from 1: "Ecu" fills 1 to 3, so U+D800 stands at 4.
        QTest::newRow("lone high surrogate in the key")
            << "jobRunner.setConfig('Ecu\\uD800Path', 'x')"
            << ""
            << "key holds U+D800 at character 4, which UTF-8 cannot hold";
        // After 'a' at 1, the lone U+DC00 is character 2.
        QTest::newRow("lone low surrogate in the value")
            << "jobRunner.setConfig('EcuPath', 'a\\uDC00')"
            << ""
            << "value holds U+DC00 at character 2, which UTF-8 cannot hold";
        // A NUL at character 2 would cut the C string to "a", so the value is refused.
        QTest::newRow("NUL in the value")
            << "jobRunner.setConfig('EcuPath', 'a\\u0000b')"
            << ""
            << "value holds U+0000 at character 2, which would end the text there";
    }
    void jobRunnerSetConfigTexts()
    {
        QFETCH(QString, call);
        QFETCH(QString, set);
        QFETCH(QString, refusal);
        // The boolean and the error text are taken together before apiEnd ends the session.
        const ScriptOutcome out = runScript(
            runner(), "jobRunner.apiInit(); var ok = " + call +
                          "; var r = JSON.stringify([ok, jobRunner.apiErrorText()]); jobRunner.apiEnd(); r");
        QVERIFY2(out.ok, qPrintable(out.text));
        const QJsonArray answer = QJsonDocument::fromJson(out.text.toUtf8()).array();
        // setConfig answers true exactly when no refusal is expected.
        QCOMPARE(answer.at(0).toBool(), refusal.isEmpty());
        const QStringList configs = ApiDouble::trace(QStringLiteral("apiSetConfig"));
        if (refusal.isEmpty()) {
            QCOMPARE(configs, QStringList{QStringLiteral("apiSetConfig ") + set});
        } else {
            // After a refusal, apiErrorText gives its reason and EDIABAS gets no call.
            QCOMPARE(answer.at(1).toString(), refusal);
            QCOMPARE(configs, QStringList());
        }
    }

    // What writeFile cannot write as it stands is refused before a file is made.
    void writeFileTexts_data()
    {
        QTest::addColumn<QString>("name"); // as the script writes it
        QTest::addColumn<QString>("content"); // as the script writes it
        QTest::addColumn<QString>("written"); // the file's text; empty: refused
        // A surrogate pair in the content is written as UTF-8 and reads back the same.
        QTest::newRow("pair in the content") << "pair.txt" << "a\\uD83D\\uDE00" << QStringLiteral("a\U0001F600");
        // Unlike setConfig, a NUL in the content is written as it stands.
        QTest::newRow("NUL in the content") << "nul.txt" << "a\\u0000b"
                                            << QStringLiteral("a") + QChar(0) + QStringLiteral("b");
        // A lone surrogate is refused in the content as well as in the name, and no file is made.
        QTest::newRow("lone surrogate in the content") << "lone.txt" << "a\\uD800b" << QString();
        QTest::newRow("lone surrogate in the name") << "lo\\uDC00ne.txt" << "x" << QString();
    }
    // Writes one file into a fresh temporary output folder and checks its name and text.
    void writeFileTexts()
    {
        QFETCH(QString, name);
        QFETCH(QString, content);
        QFETCH(QString, written);
        // A folder per row, so the file list below holds only this row's file.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        AppSettings &settings = AppSettings::instance();
        // writeFile writes into this folder; the guard removes the setting on every exit, early
        // returns from failed checks included.
        settings.setValue(QStringLiteral("scripting"), QStringLiteral("outputFolder"), folder.path());
        const auto restore = qScopeGuard(
            [&] { settings.remove(QStringLiteral("scripting"), QStringLiteral("outputFolder")); });
        const ScriptOutcome out = runScript(runner(), "jobRunner.writeFile('" + name + "', '" + content + "')");
        QVERIFY2(out.ok, qPrintable(out.text));
        // writeFile answers a boolean, given back as the text true or false.
        QCOMPARE(out.text, written.isEmpty() ? QStringLiteral("false") : QStringLiteral("true"));
        const QStringList files = QDir(folder.path()).entryList(QDir::Files);
        if (written.isEmpty()) {
            QCOMPARE(files, QStringList());
            return;
        }
        // Only rows whose names hold no escape reach this point, so the name as written is the
        // file's name.
        QCOMPARE(files, QStringList{name});
        QFile file(QDir(folder.path()).filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file's bytes are read as UTF-8 and compared with the expected text.
        QCOMPARE(QString::fromUtf8(file.readAll()), written);
    }

    // The callback of an asynchronous job runs on the script thread, after the script.
    void asyncCallbackOnScriptThread()
    {
        // Two jobs complete: the asynchronous one and the runJob below.
        QSignalSpy jobs(&runner(), &ScriptRunner::jobCompleted);
        // The callback sets a second config value and prints whether the error is empty and the
        // length of the result text.
        const ScriptOutcome out =
            runScript(runner(), "jobRunner.apiInit(); jobRunner.setConfig('Before', '1');"
                                "jobRunner.runJobAsync('MSD80', 'IDENT', 0, {}, function (e, r) {"
                                "  jobRunner.setConfig('Callback', '1'); print(e === '', r.length);"
                                "}); 'started'");
        QCOMPARE(out.text, QStringLiteral("started"));
        // Runs the same job synchronously to learn the length of the text the callback should have
        // received.
        const QString expected = runScript(runner(), "jobRunner.runJob('MSD80', 'IDENT', 0, {})").text;
        QCOMPARE(out.console, QStringList{QStringLiteral("true %1").arg(expected.size())});
        // Each trace line starts with a tag for the thread that made the call, then a space.
        const QStringList trace = ApiDouble::threadTrace();
        // Gives the tag of the first trace line ending with the entry, or an empty text when none
        // does.
        auto tagOf = [&](const QString &entry) {
            for (const QString &line : trace)
                if (line.endsWith(entry))
                    return line.section(QLatin1Char(' '), 0, 0);
            return QString();
        };
        // Without this, two missing entries would give two equal empty tags and the next check
        // would pass.
        QVERIFY(!tagOf("apiSetConfig Before=1").isEmpty());
        // The callback's call comes from the same thread as the script's own.
        QCOMPARE(tagOf("apiSetConfig Callback=1"), tagOf("apiSetConfig Before=1"));
        // The asynchronous job itself ran on another thread; the trailing space stands for its
        // empty argument.
        QVERIFY(tagOf("apiJob MSD80 IDENT ") != tagOf("apiSetConfig Before=1"));
        QTRY_COMPARE(jobs.size(), 2);
    }

    void asyncJobsAreBounded()
    {
        // 64 jobs fill the bound; the 65th is caught, and String(e) gives the error's name and
        // message.
        const ScriptOutcome out = runScript(runner(), R"J(jobRunner.apiInit();
            var done = 0;
            for (var i = 0; i < 64; ++i)
                jobRunner.runJobAsync('ANY', 'FAST', 0, {}, function () { ++done; });
            var refused = '';
            try {
                jobRunner.runJobAsync('ANY', 'FAST', 0, {}, function () {});
            } catch (e) {
                refused = String(e);
            }
            refused)J");
        QVERIFY2(out.ok, qPrintable(out.text));
        QCOMPARE(out.text,
                 QStringLiteral("RangeError: runJobAsync: 64 asynchronous jobs are already pending"));
        // By the next script all 64 callbacks have run, each adding one to done.
        QCOMPARE(runScript(runner(), "done").text, QStringLiteral("64"));
        // Room again once the callbacks have run.
        QCOMPARE(runScript(runner(), "jobRunner.runJobAsync('ANY', 'FAST', 0, {}, 5); 'queued'").text,
                 QStringLiteral("queued"));
    }

    // A runner destroyed with asynchronous jobs running waits for them without running callbacks.
    void shutdownWithPendingAsyncJobs()
    {
        // The script completes while its three jobs are still queued or running.
        QSignalSpy completed(&runner(), &ScriptRunner::scriptCompleted);
        // Each callback would print 'late'; the runner is destroyed before they are delivered.
        runner().runScript("jobRunner.apiInit(); for (var i = 0; i < 3; ++i)"
                           " jobRunner.runJobAsync('ANY', 'SLOW', 0, {}, function () { print('late'); }); 1");
        // The script itself returns 1 at once; the jobs go on without it.
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 20000);
        QVERIFY(runner().pendingAsyncJobs() >= 2); // the first may be done, not yet delivered
        // On a busy machine a second job may have started by now: count what ran before the end.
        const qsizetype started = ApiDouble::trace("apiJob").size();
        // Destroys the runner with the asynchronous jobs still pending.
        m_runner.reset();
        // The stretch ends once the running job is done; the others never start (one may have been
        // starting as the runner went).
        QTRY_VERIFY_WITH_TIMEOUT(!EdiabasSessionClaim::isClaimed(), 20000);
        // At most one job more than had started, and never all three: with 1 started the bound is
        // 2, with 2 started it stays 2.
        QVERIFY2(ApiDouble::trace("apiJob").size() <= std::min<qsizetype>(started + 1, 2),
                 qPrintable(QStringLiteral("%1 jobs ran, %2 before the end")
                                .arg(ApiDouble::trace("apiJob").size())
                                .arg(started)));
        // The last call the double sees is apiEnd, after the last job.
        QCOMPARE(ApiDouble::trace().last(), QStringLiteral("apiEnd"));
    }

    void timeLimitInterrupts()
    {
        // Half a second for each script of this runner.
        runner().setTimeLimitMs(500);
        QElapsedTimer clock;
        clock.start();
        // The loop never ends, so only the time limit can stop it.
        const ScriptOutcome out = runScript(runner(), "while (true) {}");
        QVERIFY(out.finished);
        QVERIFY(!out.ok);
        QVERIFY2(out.text.endsWith("Error: Interrupted"), qPrintable(out.text));
        // One second in all, twice the 500 ms limit.
        QVERIFY2(clock.elapsed() < 600 + 400, qPrintable(QString::number(clock.elapsed())));
        // The interrupted engine still evaluates the next script.
        QCOMPARE(runScript(runner(), "1 + 1").text, QStringLiteral("2"));
        // The engine ends an interrupted evaluation with an error of no line.
        QCOMPARE(out.text, QStringLiteral("Script error: Error: Interrupted"));
    }

    // The toJSON of a script's result runs under the time limit like the rest of the script.
    void timeLimitCoversResult()
    {
        // 300 ms, which the endless toJSON below must run into.
        runner().setTimeLimitMs(300);
        // The script itself ends at once; the loop runs only when its result is turned into JSON.
        const ScriptOutcome out =
            runScript(runner(), "var o = {\n    toJSON: function () { for (;;) {} }\n};\no");
        QVERIFY(out.finished);
        QCOMPARE(out.text, QStringLiteral("Script error: Error: Interrupted"));
        // The next result is serialised normally in the same engine.
        QCOMPARE(runScript(runner(), "({a: 1})").text, QStringLiteral("{\"a\":1}"));
    }

    // Stop drops the engine of the script it stopped (with all that script built) for a fresh one;
    // the time limit leaves it, and the waiting script of a Stop never ran in it.
    void stopRenewsEngine_data()
    {
        // Whether the script is ended by stop() rather than the time limit.
        QTest::addColumn<bool>("stop");
        // What typeof kept gives afterwards: undefined in a fresh engine, number in the old one.
        QTest::addColumn<QString>("kept");
        QTest::newRow("stop") << true << "undefined";
        QTest::newRow("time limit") << false << "number";
    }
    void stopRenewsEngine()
    {
        QFETCH(bool, stop);
        QFETCH(QString, kept);
        // Leaves a global in the engine and uses the facade, so a fresh engine can be told apart.
        QVERIFY(runScript(runner(), "var kept = 1; jobRunner.calculate(1, 1)").ok);
        QSignalSpy renewed(&runner(), &ScriptRunner::engineRenewed);
        ConsoleLines console(runner());
        // Under stop the limit is ten minutes, so only stop() ends the loop; otherwise 300 ms
        // does.
        runner().setTimeLimitMs(stop ? 600000 : 300);
        QSignalSpy failed(&runner(), &ScriptRunner::scriptFailed);
        runner().runScript("console.log('spinning'); for (;;) {}");
        // Waiting for the line makes sure the loop runs before stop() is called.
        QTRY_VERIFY_WITH_TIMEOUT(console.lines.contains("spinning"), 20000);
        if (stop)
            runner().stop();
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
        // A stop fails with "Script stopped (", the time limit with a script error.
        QVERIFY2(failed.first().first().toString().startsWith(stop ? "Script stopped (" : "Script error"),
                 qPrintable(failed.first().first().toString()));
        if (stop)
            QTRY_COMPARE_WITH_TIMEOUT(renewed.size(), 1, 20000);
        // typeof kept tells which engine answers, and calculate checks the new engine's facade
        // works.
        const ScriptOutcome next = runScript(runner(), "typeof kept + ' ' + jobRunner.calculate(2, 3)");
        QCOMPARE(next.text, kept + " 5");
        // The time limit leaves the engine in place, so no renewal is counted.
        QCOMPARE(renewed.size(), stop ? 1 : 0);
    }

    // Long texts leave the engine cut, with a mark that says how much was left out: what the
    // Script Console and the scripting service get stays bounded.
    void longTextsCut_data()
    {
        // The script, run without a time limit.
        QTest::addColumn<QString>("code");
        // Whether it ends with a result rather than an error.
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("text"); // patterns, matched whole
        QTest::addColumn<QString>("line"); // empty: no console line
        // 1 << 24 is 16777216 characters; at least 1000 of them are kept, followed by the count
        // left out.
        const QString cut = QStringLiteral("x{1000,} \\[\\.\\.\\. \\d+ of 16777216 characters left out\\]");
        // The result is cut and marked.
        QTest::newRow("result") << "'x'.repeat(1 << 24)" << true << cut << "";
        // The console line is cut, while the result 1 stays whole.
        QTest::newRow("console line") << "console.log('x'.repeat(1 << 24)); 1" << true << "1" << cut;
        // A thrown text is cut after the "Uncaught" prefix.
        QTest::newRow("thrown text") << "throw 'x'.repeat(1 << 24)" << false
                                     << QStringLiteral("Script error at line 1: Uncaught ") + cut << "";
        // Short texts pass whole, non-ASCII characters included.
        QTest::newRow("short texts whole") << "console.log('\\u00e9'); '\\u00e9'" << true << "\u00e9"
                                           << "\u00e9";
    }

    void longTextsCut()
    {
        QFETCH(QString, code);
        QFETCH(bool, ok);
        QFETCH(QString, text);
        QFETCH(QString, line);
        // Building a 16 M character text must not hit a time limit, so none is set, and the outer
        // wait is a minute.
        runner().setTimeLimitMs(0);
        const ScriptOutcome out = runScript(runner(), code, 60000);
        QVERIFY(out.finished);
        QCOMPARE(out.ok, ok);
        // anchoredPattern makes the whole text match the pattern, not just a part of it.
        const auto whole = [](const QString &pattern, const QString &t) {
            return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(t).hasMatch();
        };
        QVERIFY2(whole(text, out.text),
                 qPrintable(out.text.left(100) + QStringLiteral(" ... ") + out.text.right(100)));
        QVERIFY(out.text.size() <= ScriptThread::MaxResultBytes);
        // Exactly one console line when one is expected, none otherwise.
        QCOMPARE(out.console.size(), line.isEmpty() ? 0 : 1);
        if (!line.isEmpty()) {
            QVERIFY2(whole(line, out.console.first()), qPrintable(out.console.first().right(100)));
            QVERIFY(out.console.first().size() <= ScriptThread::MaxConsoleChars);
        }
    }

    // A console flood reaches the owner in paced batches, the owner's timers stay on time, and the
    // runner goes away at once in the middle of it.
    void consoleFlood()
    {
        // The flood runs until the runner is destroyed, never until a limit.
        runner().setTimeLimitMs(0);
        // Counts of delivery batches, lines, lines in the current batch and the most lines in one
        // batch.
        int batches = 0;
        int lines = 0;
        int batchLines = 0;
        int mostBatchLines = 0;
        QStringList dropped;
        bool inBatch = false;
        // A batch opens with the first line after the event loop was idle and closes when the
        // zero-time timer fires, so all lines delivered in one pass of the event loop count as one
        // batch.
        connect(&runner(), &ScriptRunner::consoleOutput, this, [&](const QString &line) {
            ++lines;
            // The mark that says lines were lost because the flood outran the console.
            if (line.endsWith(" lines dropped]"))
                dropped << line;
            if (!inBatch) {
                inBatch = true;
                ++batches;
                batchLines = 0;
                QTimer::singleShot(0, this, [&] { inBatch = false; });
            }
            // The running count of this batch, kept as the largest seen.
            mostBatchLines = qMax(mostBatchLines, ++batchLines);
        });
        // The GUI thread's work between two ticks, in its own CPU time, only for the failure message:
        // on a virtual machine it also counts the time the host held the thread's processor.
        QElapsedTimer clock;
        // The largest CPU time the GUI thread used between two ticks.
        qint64 worstBusyMs = 0;
        qint64 lastCpu = threadCpuMs();
        QTimer tick;
        // Each tick records the CPU time used since the previous one.
        connect(&tick, &QTimer::timeout, this, [&] {
            const qint64 now = threadCpuMs();
            worstBusyMs = qMax(worstBusyMs, now - lastCpu);
            lastCpu = now;
        });
        // Prints an ever-growing count, without end.
        runner().runScript("var i = 0; for (;;) console.log(i++);");
        clock.start();
        // A tick every 10 ms, to watch the GUI thread while the lines arrive.
        tick.start(10);
        // At least two seconds, and until the flood has outrun the console (later on a loaded machine).
        QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() >= 2000 && !dropped.isEmpty(), 30000);
        // How long the flood ran before destruction, the bound for the destructor below.
        const qint64 ran = clock.elapsed();
        QElapsedTimer destroying;
        destroying.start();
        // CPU time of this thread only, so the destructor's own work is measured, not time spent
        // waiting.
        const qint64 cpuBeforeDestroy = threadCpuMs();
        m_runner.reset();
        const qint64 destroyCpuMs = threadCpuMs() - cpuBeforeDestroy;
        const qint64 destroyMs = destroying.elapsed();
        tick.stop();
        const QString figures =
            QStringLiteral("busy %1 ms, destroy %2 ms (%3 ms CPU), flood %4 ms, %5 batches, at most %6 lines")
                .arg(worstBusyMs)
                .arg(destroyMs)
                .arg(destroyCpuMs)
                .arg(ran)
                .arg(batches)
                .arg(mostBatchLines);
        // The GUI thread's share of the flood: one bounded batch (its lines and the count of the
        // dropped ones) at most every interval.
        QVERIFY2(mostBatchLines <= ScriptThread::MaxConsoleLines + 1, qPrintable(figures));
        // The destructor may use at most 100 ms of this thread's CPU.
        QVERIFY2(destroyCpuMs <= 100, qPrintable(figures));
        // The destructor waits a bounded time, never for the endless script.
        QVERIFY2(destroyMs < ran, qPrintable(figures));
        // Lines did reach the owner during the flood.
        QVERIFY(lines > 0);
        QVERIFY2(batches <= ran / ScriptRunner::ConsoleIntervalMs + 2, qPrintable(figures));
    }
};

// Gives the tests an application event loop, which the QTRY macros, signal spies and timers above
// depend on.
QTEST_MAIN(TestScriptRunner)
#include "tst_scriptrunner.moc"
