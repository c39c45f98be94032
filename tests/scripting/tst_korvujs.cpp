// korvu-js, the command-line script runner, over the EDIABAS test double (its jobs given through
// KORVU_APIDOUBLE_SCRIPT) and ECU files written for the test: what a user running script files sees.
#include "apidouble.h"
#include "ecu/prgwriter.h"
#include "largecalls.h"
#include "scripting/scriptingservice.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

// Runs the built korvu-js program as a child process over script files written into a temporary
// folder, and checks what it prints, its exit code and the files it leaves behind. initTestCase
// fills that folder first: a jobs file for the EDIABAS test double, which the child finds through
// KORVU_APIDOUBLE_SCRIPT, and ECU files under ecu/. Most tests go through run, which writes each
// script to a file of its own, starts the program with --json and parses one JSON object per
// output line into a Run. The slots rely on Qt running them in declaration order: ecuFilesAndJobs
// fills m_jsonAnswers and has b.txt written, and answersParseWithPython and writtenFiles check
// these afterwards.
class TestKorvuJs : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Answers that must parse as JSON outside Qt as well (checked by Python at the end).
    QStringList m_jsonAnswers;

    // What one program run gave back; a run that did not finish in time keeps every default.
    struct Run
    {
        // Stays -1 when waitForProcess gives up, so a hung program fails the later comparisons
        // instead of passing silently.
        int exitCode = -1;
        // Filled from stdout, one object per non-empty line, in the order the files were given. A
        // line that is not a JSON object becomes an empty object here, not a failure.
        QList<QJsonObject> files; // one per script file
        QString stdErr;
        // Kept raw so jsonOutputBounded can measure its byte size and parse it as a whole.
        QByteArray stdOut;
    };

    // Runs the scripts, one file each, with the double, the time limit and the settings file given.
    Run run(const QStringList &scripts, int timeoutMs = 20000,
            const QString &settings = QStringLiteral("korvu.ini"))
    {
        // With --json the program prints one JSON line per script file, which is what the parsing
        // below expects.
        QStringList args{QStringLiteral("--json"), QStringLiteral("--library"), ApiDouble::path()};
        args << QStringLiteral("--settings") << m_dir.filePath(settings);
        // A timeoutMs of 0 is passed on unchanged; largeCalls and jsonOutputBounded use it for a
        // run without a time limit.
        args << QStringLiteral("--timeout") << QString::number(timeoutMs);
        for (int i = 0; i < scripts.size(); ++i) {
            // Files are named by their index (script0.js, script1.js, ...), so each run overwrites
            // the files of the run before it.
            const QString file = m_dir.filePath(QStringLiteral("script%1.js").arg(i));
            TestUtil::writeFile(file, scripts[i].toUtf8());
            args << file;
        }
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The double reads its jobs from this file, which initTestCase writes; without it no job
        // answers as the rows expect.
        env.insert(QStringLiteral("KORVU_APIDOUBLE_SCRIPT"), m_dir.filePath(QStringLiteral("double.json")));
        p.setProcessEnvironment(env);
        // The working directory matters: the program looks for ECU files in ./ecu of it, and
        // relative names such as OUTSIDE.prg resolve from here.
        p.setWorkingDirectory(m_dir.path());
        p.start(TestUtil::builtProgram(QStringLiteral("korvu-js")), args);
        Run out;
        // Gives up after 60 seconds, which is longer than the default 20 second script limit, so
        // the program's own timeout has time to take effect first.
        if (!TestUtil::waitForProcess(p, 60))
            return out;
        out.exitCode = p.exitCode();
        out.stdErr = QString::fromUtf8(p.readAllStandardError());
        out.stdOut = p.readAllStandardOutput();
        // Empty lines are skipped, so the trailing newline after the last object does not add an
        // extra file.
        for (const QByteArray &line : out.stdOut.split('\n'))
            if (!line.isEmpty())
                out.files << QJsonDocument::fromJson(line).object();
        return out;
    }

private slots:
    // All rows share one jobs file and one ECU folder, so each job and table here has to serve
    // every row that uses it.
    void initTestCase()
    {
        // Everything below writes into m_dir, so a failed temporary folder would make every later
        // step meaningless.
        QVERIFY(m_dir.isValid());
        ApiDoubleJob ident;
        ident.ecu = "MSD80";
        ident.job = "IDENT";
        // The script passes {b: 2, a: 1}, so this job answers only if the program builds the
        // argument with its keys in sorted order. A call to IDENT without that argument falls
        // through to twoSets.
        ident.argument = "a=1,b=2"; // answers only the argument made from {b: 2, a: 1}
        ident.result("VARIANTE", 6, "MSD80");
        ApiDoubleJob failing;
        failing.ecu = "BAD";
        failing.job = "FAIL";
        // State 3 is shown as APIERROR by the rows that call BAD/FAIL; this job has no error text,
        // and the rows expect "(no error text)" or "unknown error" in its place.
        failing.state = 3;
        failing.errorCode = 10;
        ApiDoubleJob twoSets;
        twoSets.ecu = "MSD80";
        twoSets.job = "IDENT";
        twoSets.result("VARIANTE", 6, "MSD80").result("ID_SG_ADR", 2, "18");
        // The rows show set 0 empty and the results in set 1, so this appended set becomes set 2;
        // execJob therefore reports set numbers 0,1,2 and setCount 3.
        twoSets.sets.append({{"JOB_STATUS", 6, "OKAY"}});
        // Fault memory: the detailed job fails, the simple one answers three sets.
        ApiDoubleJob detailFails;
        // No ecu is set here. The row that reads FAULTY's fault memory expects this job to fail
        // and FS_LESEN to be used instead.
        detailFails.job = "FS_LESEN_DETAIL";
        detailFails.state = 3;
        detailFails.errorCode = 98;
        detailFails.errorText = "SYS-0008: JOB NOT FOUND";
        ApiDoubleJob faults;
        faults.ecu = "FAULTY";
        faults.job = "FS_LESEN";
        // The lower-case f_ort_nr is expected to end up in the fault's environment and not as its
        // code. Result type 2 comes back as "integer" in execJob answers.
        faults.result("F_ORT_NR", 6, "0x2A").result("F_ORT_TEXT", 6, "Lambda").result("f_ort_nr", 2, "7");
        faults.sets.append({{"JOB_STATUS", 6, "OKAY"}});
        // An empty set produces no fault: the expected faultCount is 2, one from the result set
        // and one from the JOB_STATUS set.
        faults.sets.append(QList<ApiDoubleResult>());
        ApiDoubleJob dead;
        dead.ecu = "DEAD";
        // No job name is set, so every job the rows run on DEAD (FS_LESEN_DETAIL, FS_LESEN,
        // FS_LOESCHEN) is expected to fail with this text.
        dead.state = 3;
        dead.errorCode = 19;
        dead.errorText = "IFH-0009: NO RESPONSE FROM CONTROLUNIT";
        ApiDoubleJob refused;
        refused.ecu = "NOCLEAR";
        refused.job = "FS_LOESCHEN";
        // The job itself succeeds, but its JOB_STATUS is not OKAY. clearFaultCodes must report
        // this as FAULT_CLEAR_FAILED with the status value in the message.
        refused.result("JOB_STATUS", 6, "ERROR_X");
        ApiDoubleJob cleared;
        // No ecu is set here; the clearFaultCodes row expects MSD80 to be cleared through it.
        cleared.job = "FS_LOESCHEN";
        cleared.result("JOB_STATUS", 6, "OKAY");
        // An answer of more than 1 MiB, which reaches scripts built rather than as text.
        ApiDoubleJob big;
        big.ecu = "BIGJOB";
        big.job = "READ";
        // Each value is 996 'x' plus its index, so R1499's value is 996 + 4 = 1000 characters
        // long. 1500 such results add up to about 1.5 MB, above the 1 MiB mark the comment above
        // names.
        for (int i = 0; i < 1500; ++i)
            big.result("R" + QByteArray::number(i), 6, QByteArray(996, 'x') + QByteArray::number(i));
        ApiDoubleScript script;
        // ident comes before twoSets, and both are MSD80/IDENT; a call with the matching argument
        // gets ident's single set, and any other call gets twoSets.
        script.jobs = {ident, twoSets, failing, detailFails, faults, dead, refused, cleared, big};
        QVERIFY(TestUtil::writeFile(m_dir.filePath(QStringLiteral("double.json")),
                                    ApiDouble::scriptJson(script)));

        // The ECU folder: ./ecu of the working directory (no EDIABAS installation is configured).
        PrgWriter prg;
        prg.addTable("T",
                     {{"NR", "TEXT", "X"}, {"1", "xABCy", "a"}, {"2", "other", "b"}, {"3", "third", ""}});
        // The header repeats A, and readTable is expected to give {"A":"3","B":"2"}: the later
        // column with the same name wins and the column count shrinks to two keys.
        prg.addTable("DUP", {{"A", "B", "A"}, {"1", "2", "3"}});
        // getJobDef reads this table for any job name: LNAME becomes description, DATENTYP type
        // and EINHEIT unit. STAT_B's empty unit is kept as "".
        prg.addTable("MESSWERTETAB", {{"RESULTNAME", "DATENTYP", "EINHEIT", "LNAME"},
                                      {"STAT_A", "real", "rpm", "Speed"},
                                      {"STAT_B", "int", "", "Temp"}});
        // Three jobs are listed, but the info text below describes only IDENT and FS_LESEN.
        // listJobs counts 3, while the description searches count 2 jobs in total.
        prg.addJob("IDENT");
        prg.addJob("FS_LESEN");
        prg.addJob("STATUS_X");
        // This text is 212 characters long in all, which readEcuDescription is expected to return
        // as prgDescription. Its first line, "ECU: MSD80 engine\n", is expected as ecuDescription.
        prg.setInfoText("ECU: MSD80 engine\n"
                        "JOBNAME:IDENT\nJOBCOMMENT:Identification\n"
                        "RESULT:VARIANTE\nRESULTTYPE:string\nRESULTCOMMENT:Variant name\n"
                        "JOBNAME:FS_LESEN\nJOBCOMMENT:Fault memory\n"
                        "ARG:MODE\nARGTYPE:secretword\nARGCOMMENT:reading mode\n");
        // The ecu subfolder does not exist yet; the rows depend on this write creating it.
        QVERIFY(prg.write(m_dir.filePath(QStringLiteral("ecu/MSD80.prg"))));
        PrgWriter plain;
        // This table has no DATENTYP or EINHEIT columns. getJobDef is expected to take the
        // description from INFO over LNAME, and to give only name and description.
        plain.addTable("MESSWERTETAB",
                       {{"RESULTNAME", "INFO", "LNAME"}, {"STAT_C", "from info", "long name"}});
        plain.addTable("NOTEXT", {{"RESULTNAME", "DATENTYP"}, {"STAT_D", "real"}});
        QVERIFY(plain.write(m_dir.filePath(QStringLiteral("ecu/PLAIN.prg"))));
        // Reached only by a name leading out of the ECU folder.
        QVERIFY(prg.write(m_dir.filePath(QStringLiteral("OUTSIDE.prg"))));
        QVERIFY(LargeCalls::writeEcu(m_dir.filePath(QStringLiteral("ecu/BIG.prg"))));
    }

    void scripts_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("console");
        // Only the start is compared, so long answers such as job texts need just their leading
        // part listed.
        QTest::addColumn<QString>("result"); // starts with
        QTest::addColumn<QString>("error");  // starts with
        QTest::newRow("print and object")
            << "jobRunner.apiInit(); print(1+2); ({a:1})" << QStringList{"3"} << R"J({"a":1})J" << QString();
        QTest::newRow("nothing behind the globals")
            << "jobRunner.apiInit(); [jobRunner === ecu, typeof scripting.destroy, typeof "
               "jobRunner.jobCompleted,"
               " typeof jobRunner.objectName, typeof Qt, typeof XMLHttpRequest].join()"
            << QStringList() << "true,undefined,undefined,undefined,undefined,undefined" << QString();
        QTest::newRow("console.warn") << "jobRunner.apiInit(); console.warn('x')" << QStringList()
                                      << QString() << "Script error at line 1: TypeError";
        // The empty second line checks that the reported line number counts lines of the file, not
        // statements.
        QTest::newRow("throw on line 3")
            << "jobRunner.apiInit();\n\nthrow new Error('three')" << QStringList() << QString()
            << "Script error at line 3: Error: three";
        QTest::newRow("runJob") << "jobRunner.apiInit(); jobRunner.runJob('MSD80', 'IDENT', 0, {b: 2, a: 1})"
                                << QStringList()
                                << "ECU: MSD80\nJob: IDENT\nPriority: 0\nEDIABAS state: 1\nSet 0:\nSet 1:\n"
                                   "  VARIANTE=MSD80"
                                << QString();
        QTest::newRow("APIERROR 10")
            << "jobRunner.apiInit(); jobRunner.runJob('BAD', 'FAIL', 0, {});"
               " JSON.stringify(scripting.getApiState())"
            << QStringList()
            << R"J({"error":{"code":10,"message":"EDIABAS is in APIERROR state (no error text)",)J"
               R"J("state":"APIERROR"},"ok":false,"result":{"errorCode":10,"errorText":"",)J"
               R"J("isReady":false,"state":3,"stateName":"APIERROR"}})J"
            << QString();
        QTest::newRow("setConfig without key")
            << "jobRunner.apiInit(); JSON.stringify(scripting.setConfig('', 'x'))" << QStringList()
            << R"J({"error":{"code":"INVALID_ARGS","message":"key is required"},"ok":false})J" << QString();
        QTest::newRow("async callback")
            << "jobRunner.apiInit(); jobRunner.runJobAsync('MSD80', 'IDENT', 0, {a: 1, b: 2},"
               " function (e, r) { print(r.length); }); 'started'"
            << QStringList{QString::number(
                   QStringLiteral("ECU: MSD80\nJob: IDENT\nPriority: 0\nEDIABAS state: 1\n"
                                  "Set 0:\nSet 1:\n  VARIANTE=MSD80")
                       .size())}
            << "started" << QString();
    }
    void scripts()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, console);
        QFETCH(QString, result);
        QFETCH(QString, error);
        // Each row runs in a fresh process, so no state carries over between rows.
        const Run r = run({script});
        // Exit code 1 marks a run in which a script failed; without an error the run must end with
        // 0.
        QCOMPARE(r.exitCode, error.isEmpty() ? 0 : 1);
        QCOMPARE(r.files.size(), 1);
        const QJsonObject file = r.files.first();
        QStringList lines;
        for (const QJsonValue &v : file["console"].toArray())
            lines << v.toString();
        QCOMPARE(lines, console);
        if (error.isEmpty()) {
            QVERIFY2(file["result"].toString().startsWith(result), qPrintable(file["result"].toString()));
            // A file has either a result or an error: the other field must be null, not empty
            // text.
            QVERIFY(file["error"].isNull());
        } else {
            QVERIFY(file["result"].isNull());
            QVERIFY2(file["error"].toString().startsWith(error), qPrintable(file["error"].toString()));
        }
    }

    // ECU files, direct jobs, fault memory and files, one script each; the result is compared
    // whole. Rows marked json also go to Python's json.loads.
    void ecuFilesAndJobs_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("json");
        // Helper put before each row's script; it shows the ECU name as the call echoes it, with
        // its job count, e.g. "MSD80.prg:3".
        const QString counts = "function c(e) { var a = scripting.listJobs(e); return a.result.ecu + ':' + "
                               "a.result.count; } ";
        QTest::newRow("listJobs with and without extension")
            << counts + "[c('MSD80'), c('MSD80.prg'), c('MSD80.PRG'), c('msd80')].join()"
            << "MSD80:3,MSD80.prg:3,MSD80.PRG:3,msd80:3" << false;
        QTest::newRow("names leading out of the ECU folder")
            << "JSON.stringify([scripting.listJobs('../OUTSIDE'), scripting.listTables('/etc/x'),"
               " jobRunner.listTables('../OUTSIDE'), jobRunner.listJobs('" +
                   m_dir.filePath("OUTSIDE") + "')])"
            << R"J([{"ok":true,"result":{"count":0,"ecu":"../OUTSIDE","jobs":[]}},)J"
               R"J({"ok":true,"result":{"count":0,"ecu":"/etc/x","tables":[]}},[],[]])J"
            << true;
        QTest::newRow("readTable in the wrong case")
            << "JSON.stringify(scripting.readTable('MSD80', 't'))"
            << R"J({"error":{"code":"TABLE_NOT_FOUND","message":"Table 't' not found for ECU MSD80"},"ok":false})J"
            << true;
        QTest::newRow("readTable without a name")
            << "JSON.stringify(scripting.readTable('MSD80.prg', ''))"
            << R"J({"error":{"code":"TABLE_NOT_FOUND","message":"Table '' not found for ECU MSD80.prg"},)J"
               R"J("ok":false})J"
            << true;
        QTest::newRow("readTable rows")
            << "JSON.stringify(scripting.readTable('MSD80', 'T').result.rows.concat("
               "scripting.readTable('MSD80', 'DUP').result.rows))"
            << R"J([{"NR":"1","TEXT":"xABCy","X":"a"},{"NR":"2","TEXT":"other","X":"b"},)J"
               R"J({"NR":"3","TEXT":"third","X":""},{"A":"3","B":"2"}])J"
            << true;
        QTest::newRow("searchTable across letter case")
            << "var r = scripting.searchTable('MSD80', 'T', 'abc').result; r.matchCount + ':' + "
               "r.rows[0].TEXT"
            << "1:xABCy" << false;
        QTest::newRow("searchTable maxRows 0")
            << "JSON.stringify(scripting.searchTable('MSD80', 'T', '', 0))"
            << R"J({"ok":true,"result":{"ecu":"MSD80","headers":["NR","TEXT","X"],"keyword":"","matchCount":0,)J"
               R"J("rows":[],"tableName":"T"}})J"
            << true;
        QTest::newRow("searchTable limits")
            << "[scripting.searchTable('MSD80', 'T', '').result.matchCount,"
               " scripting.searchTable('MSD80', 'T', '', 2).result.matchCount,"
               " scripting.searchTable('MSD80', 'T', '', -1).result.matchCount,"
               " scripting.searchTable('MSD80', 'T', '3\tt').result.matchCount,"
               " scripting.searchTable('MSD80', 'NOPE', 'x').error.code].join()"
            << "3,2,0,1,TABLE_NOT_FOUND" << false;
        QTest::newRow("getJobDef takes LNAME")
            << "JSON.stringify(scripting.getJobDef('MSD80', 'ANY'))"
            << R"J({"ok":true,"result":{"ecu":"MSD80","fieldCount":2,"fields":[{"description":"Speed",)J"
               R"J("name":"STAT_A","type":"real","unit":"rpm"},{"description":"Temp","name":"STAT_B","type":"int",)J"
               R"J("unit":""}],"jobName":"ANY"}})J"
            << true;
        QTest::newRow("getJobDef takes INFO")
            << "JSON.stringify(scripting.getJobDef('PLAIN', 'X').result.fields)"
            << R"J([{"description":"from info","name":"STAT_C"}])J" << true;
        QTest::newRow("getJobDef without the table")
            << "JSON.stringify([scripting.getJobDef('NONE', 'X'), scripting.readTable('NONE', "
               "'T').error.code])"
            << R"J([{"error":{"code":"TABLE_NOT_FOUND","message":"MESSWERTETAB not found for ECU NONE"},)J"
               R"J("ok":false},"TABLE_NOT_FOUND"])J"
            << true;
        QTest::newRow("job descriptions")
            << "[scripting.getJobDescription('MSD80', 'ident').error.message,"
               " scripting.searchJobDescriptions('MSD80', 'ident').result.matches.map(function (m) {"
               " return m.name; }).join('+'),"
               " scripting.searchJobDescriptions('MSD80', 'reading').result.matches[0].name,"
               " scripting.searchJobDescriptions('MSD80', 'secretword').result.matchCount,"
               " scripting.searchJobDescriptions('MSD80', '', -3).result.matchCount,"
               " scripting.searchJobDescriptions('MSD80', '', 1).result.matches[0].name,"
               " scripting.searchJobDescriptions('MSD80', 'x').result.totalJobs].join('|')"
            << "Job 'ident' not found for ECU MSD80|IDENT|FS_LESEN|0|0|FS_LESEN|2" << false;
        QTest::newRow("getJobDescription")
            << "JSON.stringify(scripting.getJobDescription('MSD80', 'FS_LESEN'))"
            << R"J({"ok":true,"result":{"args":[{"comment":"reading mode","name":"MODE","type":"secretword"}],)J"
               R"J("comments":["Fault memory"],"name":"FS_LESEN","results":[]}})J"
            << true;
        QTest::newRow("ECU without a file")
            << "JSON.stringify([scripting.getAllJobDescriptions('NONE'), "
               "scripting.readEcuDescription('NONE'),"
               " scripting.searchJobDescriptions('NONE', '').result.totalJobs,"
               " scripting.getJobDescription('NONE', 'X').error.code])"
            << R"J([{"ok":true,"result":{"count":0,"ecu":"NONE","jobs":{}}},{"ok":true,"result":)J"
               R"J({"ecu":"NONE","ecuDescription":"","prgDescription":""}},0,"JOB_NOT_FOUND"])J"
            << true;
        QTest::newRow("readEcuDescription")
            << "var d = scripting.readEcuDescription('msd80').result; JSON.stringify([d.ecuDescription,"
               " d.prgDescription.length, Object.keys(scripting.getAllJobDescriptions('MSD80').result.jobs)"
               ".sort()])"
            << R"J(["ECU: MSD80 engine\n",212,["FS_LESEN","IDENT"]])J" << true;
        QTest::newRow("jobRunner.readTable, names in the error")
            << "jobRunner.readTable('MSD80', 'a\"b\\\\')"
            << "{\"ecu\":\"MSD80\",\"error\":\"Table not found\",\"table\":\"a\\\"b\\\\\"}" << true;
        QTest::newRow("jobRunner.readTable")
            << "jobRunner.readTable('MSD80', 'T')"
            << R"J({"data":[["1","xABCy","a"],["2","other","b"],["3","third",""]],"dataKeyed":[{"NR":"1",)J"
               R"J("TEXT":"xABCy","X":"a"},{"NR":"2","TEXT":"other","X":"b"},{"NR":"3","TEXT":"third","X":""}],)J"
               R"J("meta":{"cols":3,"ecu":"MSD80.prg","header":["NR","TEXT","X"],"name":"T","rows":3}})J"
            << true;
        QTest::newRow("jobRunner file calls")
            << "JSON.stringify([jobRunner.listJobs('MSD80.PRG'), jobRunner.listTables('msd80'),"
               " jobRunner.getJobInfos('MSD80').map(function (j) { return /^0x[0-9a-f]{8}$/.test(j.address); "
               "}),"
               " jobRunner.getJobDescription('MSD80', 'ident'), jobRunner.getJobDescription('MSD80', 'IDENT')"
               ".results[0].comment, jobRunner.readEcuDescription('MSD80'), "
               "jobRunner.readDescription('NONE'),"
               " Object.keys(jobRunner.getAllJobDescriptions('MSD80')).length])"
            << R"J([["IDENT","FS_LESEN","STATUS_X"],["T","DUP","MESSWERTETAB"],[true,true,true],{},)J"
               R"J("Variant name","ECU: MSD80 engine\n","",2])J"
            << true;
        QTest::newRow("jobRunner methods")
            << "Object.keys(jobRunner).sort().join()"
            << "apiEnd,apiErrorText,apiInit,apiState,calculate,execJob,getAllJobDescriptions,"
               "getJobDescription,"
               "getJobInfos,getJobResults,listJobs,listTables,readDescription,readEcuDescription,readTable,"
               "runJob,"
               "runJobAsync,setConfig,simpleJob,startHeadlessJob,stopHeadlessJob,writeFile"
            << false;
        QTest::newRow("scripting methods")
            << "Object.keys(scripting).join()"
            << "listJobs,getJobDef,listTables,readTable,searchTable,getJobDescription,getAllJobDescriptions,"
               "searchJobDescriptions,readEcuDescription,execJob,readFaultCodes,clearFaultCodes,getApiState,"
               "setConfig,apiInit,apiEnd,runScript,runScriptFile,getSession,listSessions,getSessionById,"
               "getCustomJobs,addCustomJob,deleteCustomJob,applyConfig"
            << false;
        QTest::newRow("execJob with two sets")
            << "jobRunner.apiInit(); var r = scripting.execJob('MSD80', 'IDENT').result;"
               " [r.sets.map(function (s) { return s.setNumber; }).join(), r.setCount, r.apiStateName,"
               " r.sets.every(function (s) { return s.results.every(function (x) { return x.unit === ''; }); "
               "}),"
               " JSON.stringify(r.sets[1].results[1])].join('|')"
            << R"J(0,1,2|3|APIREADY|true|{"name":"ID_SG_ADR","type":"integer","unit":"","value":"18"})J"
            << false;
        QTest::newRow("execJob with a large answer")
            << "jobRunner.apiInit(); var r = scripting.execJob('BIGJOB', 'READ'); var s = r.result.sets[1]; "
               "var x = s.results[1499]; [r.ok, s.setNumber, s.results.length, x.name, x.value.length, "
               "typeof r.result.setCount, Object.keys(x).join(' ')].join('|')"
            << "true|1|1500|R1499|1000|number|name type unit value" << false;
        QTest::newRow("execJob failing")
            << "jobRunner.apiInit(); JSON.stringify(scripting.execJob('BAD', 'FAIL', {}))"
            << R"J({"error":{"apiErrorCode":10,"code":"EDIABAS_ERROR","message":"unknown error",)J"
               R"J("state":"APIERROR"},"ok":false,"result":{"apiErrorCode":10,"apiErrorText":"unknown error",)J"
               R"J("apiState":3,"apiStateName":"APIERROR","ecu":"BAD","jobName":"FAIL","params":""}})J"
            << true;
        QTest::newRow("readFaultCodes falls back")
            << "jobRunner.apiInit(); JSON.stringify(scripting.readFaultCodes('FAULTY'))"
            << R"J({"ok":true,"result":{"ecu":"FAULTY","faultCount":2,"faults":[{"code":"0x2A",)J"
               R"J("description":"Lambda","environment":{"f_ort_nr":"7"}},{"environment":{"JOB_STATUS":"OKAY"}}],)J"
               R"J("jobUsed":"FS_LESEN"}})J"
            << true;
        QTest::newRow("readFaultCodes, both fail")
            << "jobRunner.apiInit(); JSON.stringify(scripting.readFaultCodes('DEAD'))"
            << R"J({"error":{"code":"FAULT_READ_FAILED","message":"Could not read fault codes (tried )J"
               R"J(FS_LESEN_DETAIL and FS_LESEN): IFH-0009: NO RESPONSE FROM CONTROLUNIT"},"ok":false})J"
            << true;
        QTest::newRow("readFaultCodes, simple fails")
            << "jobRunner.apiInit(); scripting.readFaultCodes('DEAD', false).error.message"
            << "Could not read fault codes (tried FS_LESEN): IFH-0009: NO RESPONSE FROM CONTROLUNIT" << false;
        QTest::newRow("clearFaultCodes")
            << "jobRunner.apiInit(); JSON.stringify([scripting.clearFaultCodes('NOCLEAR'),"
               " scripting.clearFaultCodes('MSD80'), scripting.clearFaultCodes('DEAD').error.message])"
            << R"J([{"error":{"code":"FAULT_CLEAR_FAILED","message":"FS_LOESCHEN failed: JOB_STATUS ERROR_X"},)J"
               R"J("ok":false},{"ok":true,"result":{"cleared":true,"ecu":"MSD80"}},)J"
               R"J("FS_LOESCHEN failed: IFH-0009: NO RESPONSE FROM CONTROLUNIT"])J"
            << true;
        QTest::newRow("writeFile")
            << "[jobRunner.writeFile('b.txt', 'hi'), jobRunner.writeFile('../x.txt', 'no'),"
               " jobRunner.writeFile('" +
                   m_dir.filePath("abs.txt") +
                   "', 'no'), jobRunner.writeFile('sub/c.txt', 'no'), jobRunner.writeFile('', 'no')].join()"
            << "true,false,false,false,false" << false;
    }
    void ecuFilesAndJobs()
    {
        QFETCH(QString, script);
        QFETCH(QString, result);
        QFETCH(bool, json);
        // Each row runs without --library defaults changed, in a new process; the rows that call
        // jobs start with jobRunner.apiInit.
        const Run r = run({script});
        QCOMPARE(r.files.size(), 1);
        const QJsonObject file = r.files.first();
        QVERIFY2(file["error"].isNull(), qPrintable(file["error"].toString()));
        // Compared whole, unlike scripts, because here key order and every value matter.
        QCOMPARE(file["result"].toString(), result);
        if (json)
            m_jsonAnswers << result;
    }

    // Each in a process of its own, without a time limit: the program prints the result and
    // ends normally.
    void largeCalls_data() { LargeCalls::addRows(); }

    void largeCalls()
    {
        QFETCH(QString, script);
        QFETCH(QString, result);
        // Where the sanitizer's own memory would trip the script memory limit, the calls run without one.
        const QString kept = TestUtil::freedMemoryKept();
        QString settings = QStringLiteral("korvu.ini");
        if (!kept.isEmpty()) {
            // A separate file in a subfolder, so korvu.ini, which the other tests use, keeps its
            // limit.
            settings = QStringLiteral("unlimited/korvu.ini");
            QVERIFY(TestUtil::writeFile(m_dir.filePath(settings), "[scripting]\nscriptMemoryLimitMb=0\n"));
        }
        // Timeout 0 removes the time limit, so a slow large call still finishes.
        const Run r = run({script}, 0, settings);
        QVERIFY2(r.exitCode == 0,
                 qPrintable(QStringLiteral("exit code %1: %2").arg(r.exitCode).arg(r.stdErr)));
        QCOMPARE(r.files.size(), 1);
        const QJsonObject file = r.files.first();
        QVERIFY2(file["error"].isNull(), qPrintable(file["error"].toString()));
        QCOMPARE(file["result"].toString(), result);
        // Skipped only after the checks have passed, so the report shows that the result held but
        // without the memory limit.
        if (!kept.isEmpty())
            QSKIP(qPrintable(QStringLiteral("run without the script memory limit: ") + kept));
    }

    // The output folder beside the settings file holds what writeFile wrote, nothing else.
    void writtenFiles()
    {
        // The folder lies beside korvu.ini, i.e. in m_dir; the file exists only because the
        // writeFile row in ecuFilesAndJobs ran first.
        QFile written(m_dir.filePath(QStringLiteral("scripts_output/b.txt")));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray("hi"));
        QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("x.txt"))));
        QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("abs.txt"))));
        // The refused sub/c.txt must not have created its folder either.
        QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("scripts_output/sub"))));
    }

    // The JSON answers parse with another reader too; the names pasted into readTable's error
    // come back unchanged.
    void answersParseWithPython()
    {
        // The json rows of ecuFilesAndJobs fill this list; fewer than 10 means those rows did not
        // run first.
        QVERIFY(m_jsonAnswers.size() >= 10);
        const char *const check = "import json, sys\n"
                                  "texts = json.load(sys.stdin)\n"
                                  "for t in texts:\n"
                                  "    v = json.loads(t)\n"
                                  "    if isinstance(v, dict) and v.get('error') == 'Table not found':\n"
                                  "        assert v['table'] == 'a\"b\\\\' and v['ecu'] == 'MSD80', v\n"
                                  "print(len(texts))\n";
        QProcess python;
        python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(check)});
        QVERIFY(python.waitForStarted());
        // The answers go to Python wrapped in a JSON array of strings, so the outer layer is
        // parsed by json.load and each answer by json.loads.
        python.write(QJsonDocument(QJsonArray::fromStringList(m_jsonAnswers)).toJson());
        python.closeWriteChannel();
        QVERIFY(python.waitForFinished(60000));
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
        // Printing the count proves the script reached its end and did not silently read fewer
        // texts.
        QCOMPARE(python.readAllStandardOutput().trimmed(), QByteArray::number(m_jsonAnswers.size()));
    }

    // An endless loop ends at the time limit; the next file runs on the same engine.
    void endlessLoop()
    {
        // The 500 ms limit ends the first file. 'after' was set before the loop, so a result of 3
        // (2 + 1) in the second file shows that the engine kept its globals across the
        // interruption.
        const Run r = run({"var after = 2; while (true) {}", "after + 1"}, 500);
        // One failed file is enough for exit code 1, even though the second file succeeded.
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.files.size(), 2);
        QVERIFY2(r.files[0]["error"].toString().endsWith("Error: Interrupted"),
                 qPrintable(r.files[0]["error"].toString()));
        QCOMPARE(r.files[1]["result"].toString(), QStringLiteral("3"));
    }

    // --help says what each exit code means.
    void helpGivesExitCodes()
    {
        QProcess p;
        p.start(TestUtil::builtProgram(QStringLiteral("korvu-js")), {QStringLiteral("--help")});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        const QString help = QString::fromUtf8(p.readAllStandardOutput());
        const qsizetype codes = help.indexOf(QStringLiteral("Exit codes:"));
        QVERIFY2(codes >= 0, qPrintable(help));
        // Each code 0 to 3 must appear after "Exit codes:" at the start of a line, indented,
        // followed by spaces and some text.
        for (int code = 0; code <= 3; ++code)
            QVERIFY2(
                QRegularExpression(QStringLiteral("\\n +%1 +\\S").arg(code)).match(help, codes).hasMatch(),
                qPrintable(help));
    }

    // Output that cannot be written (a file past the size limit, a full disk, a closed pipe) is
    // said on stderr and ends the program with 3, in both output forms.
    void outputNotWritten_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("json");
        QTest::addColumn<QString>("reason");
        for (const bool json : {false, true}) {
            const char *form = json ? ", --json" : "";
            // Each reason is the text of the system error that a failed write gives in that case;
            // the row name shows which output form it uses.
            QTest::addRow("file size limit%s", form) << "limit" << json << "File too large";
            QTest::addRow("full disk%s", form) << "full" << json << "No space left on device";
            QTest::addRow("closed pipe%s", form) << "pipe" << json << "Broken pipe";
        }
    }

    void outputNotWritten()
    {
        QFETCH(QString, target);
        QFETCH(bool, json);
        QFETCH(QString, reason);
        // 3 MB of console lines.
        const QString file = m_dir.filePath(QStringLiteral("print.js"));
        // 3000 lines of 1000 characters is about 3 MB, well above the 64 KiB file limit and the
        // pipe's buffer, so a write is sure to fail.
        QVERIFY(TestUtil::writeFile(
            file, "var s = 'x'.repeat(1000); for (var i = 0; i < 3000; ++i) console.log(s); 'done'"));
        // No --library is given: the script calls no jobs, only console.log.
        QStringList args{QStringLiteral("--settings"), m_dir.filePath(QStringLiteral("korvu.ini")),
                         QStringLiteral("--timeout"), QStringLiteral("60000"), file};
        if (json)
            args.prepend(QStringLiteral("--json"));
        QProcess p;
        p.setWorkingDirectory(m_dir.path());
        if (target == QLatin1String("limit"))
            p.setStandardOutputFile(m_dir.filePath(QStringLiteral("output.txt")), QIODevice::Truncate);
        else if (target == QLatin1String("full"))
            p.setStandardOutputFile(QStringLiteral("/dev/full"));
        const bool limit = target == QLatin1String("limit");
        const bool pipe = target == QLatin1String("pipe");
        // Runs in the child after fork, before the program starts; only low-level calls are used
        // here.
        p.setChildProcessModifier([limit, pipe] {
            // The signals' defaults, as a shell leaves them.
            std::signal(SIGXFSZ, SIG_DFL);
            std::signal(SIGPIPE, SIG_DFL);
            if (limit) {
                rlimit size{};
                getrlimit(RLIMIT_FSIZE, &size);
                // 64 KiB as the current limit only; the hard limit stays as it was.
                size.rlim_cur = rlim_t(64 * 1024);
                setrlimit(RLIMIT_FSIZE, &size);
            }
            if (pipe) {
                // The read end is closed before the write end becomes stdout, so the first write
                // that reaches the pipe fails with a broken pipe.
                int ends[2];
                if (::pipe(ends) == 0) {
                    ::close(ends[0]);
                    ::dup2(ends[1], STDOUT_FILENO);
                    ::close(ends[1]);
                }
            }
        });
        p.start(TestUtil::builtProgram(QStringLiteral("korvu-js")), args);
        QVERIFY2(p.waitForStarted(10000), qPrintable(p.errorString()));
        QVERIFY(p.waitForFinished(60000));
        const QString stdErr = QString::fromUtf8(p.readAllStandardError());
        // A crash by signal fails here with stderr shown, before the exit code is compared.
        QVERIFY2(p.exitStatus() == QProcess::NormalExit,
                 qPrintable(QStringLiteral("ended by signal %1: %2").arg(p.exitCode()).arg(stdErr)));
        // 3 is the exit code for output that could not be written, in both output forms.
        QCOMPARE(p.exitCode(), 3);
        QVERIFY2(stdErr.contains(QStringLiteral("korvu-js: cannot write the output: ") + reason),
                 qPrintable(stdErr));
    }

    // A script logging for long gives, with --json, one line within the bound of a script's
    // answer: valid JSON, the first console line that does not fit cut (not inside a surrogate
    // pair) and the rest counted.
    void jsonOutputBounded()
    {
        // 40 lines of 200 KB as JSON, each in a console batch of its own.
        const Run r = run({"var line = '\"\\\\\\uD83D\\uDE00'.repeat(25000);"
                           "for (var i = 0; i < 40; ++i) {"
                           "  console.log(line); var t = Date.now(); while (Date.now() - t < 60) {}"
                           "}"
                           "'done'"},
                          0);
        // The answer is cut, but the run must still count as successful.
        QVERIFY2(r.exitCode == 0,
                 qPrintable(QStringLiteral("exit code %1: %2").arg(r.exitCode).arg(r.stdErr)));
        // The one extra byte allows for the newline after the JSON line.
        QVERIFY2(r.stdOut.size() <= ScriptingService::MaxScriptAnswerBytes + 1,
                 qPrintable(QString::number(r.stdOut.size())));
        QJsonParseError error{};
        const QJsonObject file = QJsonDocument::fromJson(r.stdOut, &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        QCOMPARE(file["result"].toString(), QStringLiteral("done"));
        const QJsonArray console = file["console"].toArray();
        QVERIFY(console.size() >= 3);
        // The same line built in C++: a quote, a backslash and the four UTF-8 bytes of the
        // character the script's surrogate pair forms, repeated 25000 times.
        const QString line = QString::fromUtf8("\"\\\xF0\x9F\x98\x80").repeated(25000);
        // The first line fits within the bound and must come through whole.
        QCOMPARE(console.first().toString(), line);
        // The second-to-last entry is the line that did not fit. Its kept head must be a prefix of
        // the line, and the marker must report the line's full 100000 characters as left out.
        const QString cut = console.at(console.size() - 2).toString();
        QVERIFY2(cut.endsWith(QStringLiteral(" of 100000 characters left out]")), qPrintable(cut.right(100)));
        const qsizetype head = cut.indexOf(QStringLiteral(" [... "));
        QVERIFY(head > 0 && line.startsWith(cut.left(head)));
        // A cut between the two halves of a pair would leave a high surrogate right before the
        // marker and make the text invalid.
        QVERIFY(!cut.at(head - 1).isHighSurrogate());
        // All later lines are dropped and reported only by count in this last entry.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\[\\d+ more lines dropped\\]$"))
                     .match(console.last().toString())
                     .hasMatch(),
                 qPrintable(console.last().toString()));
    }
};

// Makes main run every private slot in the order declared, which the shared state between slots
// relies on.
QTEST_MAIN(TestKorvuJs)
#include "tst_korvujs.moc"
