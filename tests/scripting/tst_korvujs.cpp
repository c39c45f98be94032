// korvu-js, the command-line script runner, over the EDIABAS test double (its jobs given through
// KORVU_APIDOUBLE_SCRIPT): what a user running script files sees.
#include "apidouble.h"
#include "testutil.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestKorvuJs : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    struct Run
    {
        int exitCode = -1;
        QList<QJsonObject> files; // one per script file
        QString stdErr;
    };

    // Runs the scripts, one file each, with the double and the time limit given.
    Run run(const QStringList &scripts, int timeoutMs = 20000)
    {
        QStringList args{QStringLiteral("--json"), QStringLiteral("--library"), ApiDouble::path(),
                         QStringLiteral("--timeout"), QString::number(timeoutMs)};
        for (int i = 0; i < scripts.size(); ++i) {
            const QString file = m_dir.filePath(QStringLiteral("script%1.js").arg(i));
            TestUtil::writeFile(file, scripts[i].toUtf8());
            args << file;
        }
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KORVU_APIDOUBLE_SCRIPT"), m_dir.filePath(QStringLiteral("double.json")));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(m_dir.path());
        p.start(TestUtil::builtProgram(QStringLiteral("korvu-js")), args);
        Run out;
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            return out;
        }
        out.exitCode = p.exitCode();
        out.stdErr = QString::fromUtf8(p.readAllStandardError());
        for (const QByteArray &line : p.readAllStandardOutput().split('\n'))
            if (!line.isEmpty())
                out.files << QJsonDocument::fromJson(line).object();
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        ApiDoubleJob ident;
        ident.ecu = "MSD80";
        ident.job = "IDENT";
        ident.argument = "a=1,b=2"; // answers only the argument made from {b: 2, a: 1}
        ident.result("VARIANTE", 6, "MSD80");
        ApiDoubleJob failing;
        failing.ecu = "BAD";
        failing.job = "FAIL";
        failing.state = 3;
        failing.errorCode = 10;
        ApiDoubleScript script;
        script.jobs = {ident, failing};
        QVERIFY(TestUtil::writeFile(m_dir.filePath(QStringLiteral("double.json")),
                                    ApiDouble::scriptJson(script)));
    }

    void scripts_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("console");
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
        const Run r = run({script});
        QCOMPARE(r.exitCode, error.isEmpty() ? 0 : 1);
        QCOMPARE(r.files.size(), 1);
        const QJsonObject file = r.files.first();
        QStringList lines;
        for (const QJsonValue &v : file["console"].toArray())
            lines << v.toString();
        QCOMPARE(lines, console);
        if (error.isEmpty()) {
            QVERIFY2(file["result"].toString().startsWith(result), qPrintable(file["result"].toString()));
            QVERIFY(file["error"].isNull());
        } else {
            QVERIFY(file["result"].isNull());
            QVERIFY2(file["error"].toString().startsWith(error), qPrintable(file["error"].toString()));
        }
    }

    // An endless loop ends at the time limit; the next file runs on the same engine.
    void endlessLoop()
    {
        QElapsedTimer clock;
        clock.start();
        const Run r = run({"var after = 2; while (true) {}", "after + 1"}, 500);
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.files.size(), 2);
        QVERIFY2(r.files[0]["error"].toString().endsWith("Error: Interrupted"),
                 qPrintable(r.files[0]["error"].toString()));
        QCOMPARE(r.files[1]["result"].toString(), QStringLiteral("3"));
        QVERIFY(clock.elapsed() < 20000);
    }
};

QTEST_MAIN(TestKorvuJs)
#include "tst_korvujs.moc"
