// Custom expressions on the road of real jobs: the runner (EDIABAS through the test double
// library, or simulated) calls the editor, which appends computed results.
#include "apidouble.h"
#include "base/appsettings.h"
#include "custom/customexpressionseditor.h"
#include "ediabas/ediabasapi.h"
#include "expressionsfile.h"
#include "jobs/crunner.h"
#include "logcapture.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

using Formula = ExpressionsFile::Formula;

// Shared by every test: m_dir holds both the settings file and the expressions file that each test
// writes, so a later ExpressionsFile::write replaces the body an earlier test left there.
class TestCustomExpressions : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    // Writes the body as the expressions file in m_dir and returns a fresh editor that has read
    // it, so each editor sees only the body of its own test.
    std::unique_ptr<CustomExpressionsEditor> load(const QByteArray &body)
    {
        ExpressionsFile::write(m_dir.path(), body);
        auto editor = std::make_unique<CustomExpressionsEditor>();
        editor->loadConfig();
        return editor;
    }

    // Replaces the API double's script with these jobs; runs made afterwards through EDIABAS
    // answer from this script.
    static void script(const QList<ApiDoubleJob> &jobs)
    {
        ApiDoubleScript s;
        s.jobs = jobs;
        ApiDouble::setScript(s);
    }

    // Runs one job through a real CRunner with the editor installed as result post-processor, so
    // computed results are appended inside runJob, as in the application. The empty default
    // virtual name and renames leave the job keyed by ECU and job name only.
    static CJob run(CustomExpressionsEditor &editor, const QByteArray &ecu, const QByteArray &jobName,
                    const QByteArray &virtualName = {}, const QByteArray &renames = {})
    {
        CRunner runner;
        runner.setResultPostProcessor(&editor);
        CJob job(ecu, jobName);
        job.virtualName = virtualName;
        job.resultRenames = renames;
        runner.runJob(job);
        return job;
    }

    // Result names in their order in the job, so a test can check where the computed results were
    // placed.
    static QStringList names(const CJob &job)
    {
        QStringList out;
        for (const CJobResult &r : job.results)
            out.append(QString::fromUtf8(r.name));
        return out;
    }

    // Returns the first result with this name, or nullptr when there is none; the pointer points
    // into job.results and is valid only while that job lives unchanged.
    static const CJobResult *find(const CJob &job, const QByteArray &name)
    {
        for (const CJobResult &r : job.results)
            if (r.name == name)
                return &r;
        return nullptr;
    }

private slots:
    // Points the settings at an ini file inside the temporary directory, the same directory load()
    // writes the expressions file into.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
    }

    // Before every test: the API double is loaded as the EDIABAS library and its script is
    // cleared, so no test sees the jobs scripted by the one before.
    void init()
    {
        QVERIFY(EdiabasApi::setLibraryPath(ApiDouble::path()));
        ApiDouble::setScript({});
    }

    // Two formulas of one job: two results after the job's own, the later one of the file first.
    void computedResultsFollowTheJobsOwn()
    {
        // A = 1234 and B = 0.5, so FIRST = A+B = 1234.5 and SECOND = A*0 = 0.
        script({ApiDoubleJob{}.result("A", 8, "1234").result("B", 8, "0.5")});
        auto editor =
            load(ExpressionsFile::group("DME", "STATUS", {{"FIRST", "A+B", "bar"}, {"SECOND", "A*0", ""}}));
        const CJob job = run(*editor, "DME", "STATUS");
        // The job's own results keep their place; SECOND, the later formula in the file, comes
        // before FIRST.
        QCOMPARE(names(job), QStringList({"A", "B", "SECOND", "FIRST"}));
        const CJobResult first = job.resultAt(3);
        QCOMPARE(first.type, QByteArray("real"));
        QCOMPARE(first.format, int(FormatReal));
        QCOMPARE(first.realValue, 1234.5);
        // The text is in exponent form with six decimals: 1234.5 becomes 1.234500E+03.
        QCOMPARE(first.valueText, QStringLiteral("1.234500E+03"));
        QCOMPARE(first.unit, QByteArray("bar"));
        QCOMPARE(job.resultAt(2).valueText, QStringLiteral("0.000000E+00"));
        QVERIFY(job.errorText.isEmpty());
    }

    // What a formula sees of the job's results, and which jobs get formulas at all.
    void variablesAndKeys_data()
    {
        QTest::addColumn<QByteArray>("ecu");
        QTest::addColumn<QByteArray>("jobName");
        QTest::addColumn<QByteArray>("virtualName");
        QTest::addColumn<QByteArray>("expression");
        // NaN: no computed result expected at all.
        QTest::addColumn<double>("expected");
        // A[2] enters as variable A2 = 2.5, so A2*10 = 25.
        QTest::newRow("brackets dropped from names")
            << QByteArray("DME") << QByteArray("STATUS") << QByteArray() << QByteArray("A2*10") << 25.0;
        QTest::newRow("integer format enters as 0")
            << QByteArray("DME") << QByteArray("STATUS") << QByteArray() << QByteArray("I+1") << 1.0;
        // Job OTHER with virtual name STATUS uses the DME/STATUS formulas: R = 7.5.
        QTest::newRow("virtual name matches")
            << QByteArray("DME") << QByteArray("OTHER") << QByteArray("STATUS") << QByteArray("R") << 7.5;
        // Once a virtual name is set, it alone is the key: VIRT has no formulas, even though the
        // job name is STATUS.
        QTest::newRow("job name of a virtual job does not")
            << QByteArray("DME") << QByteArray("STATUS") << QByteArray("VIRT") << QByteArray("R") << qQNaN();
        QTest::newRow("other ECU gets nothing")
            << QByteArray("EGS") << QByteArray("STATUS") << QByteArray() << QByteArray("R") << qQNaN();
        QTest::newRow("keys are case-sensitive")
            << QByteArray("dme") << QByteArray("STATUS") << QByteArray() << QByteArray("R") << qQNaN();
    }
    void variablesAndKeys()
    {
        QFETCH(QByteArray, ecu);
        QFETCH(QByteArray, jobName);
        QFETCH(QByteArray, virtualName);
        QFETCH(QByteArray, expression);
        QFETCH(double, expected);
        script({ApiDoubleJob{}
                    .result("A[2]", 8, "2.5")
                    .result("I", 2, "7")
                    .result("R", 8, "7.5")
                    .result("[]", 8, "9")});
        auto editor = load(ExpressionsFile::group("DME", "STATUS", {{"OUT", expression, ""}}));
        const CJob job = run(*editor, ecu, jobName, virtualName);
        const CJobResult *out = find(job, "OUT");
        // NaN marks rows with no computed result: only the four scripted results remain, and no
        // error result is added either.
        if (std::isnan(expected)) {
            QCOMPARE(job.resultCount(), 4);
            return;
        }
        QVERIFY(out);
        QCOMPARE(job.resultCount(), 5);
        QCOMPARE(out->realValue, expected);
    }

    // The job's rename pairs go over the computed results too, after every formula ran on the old names.
    void renamesApplyToComputedResults()
    {
        // IN = 21, so DOUBLE = IN*2 = 42, computed on the name IN before the pairs
        // "old=new;old=new" rename DOUBLE to OUT and IN to RAW.
        script({ApiDoubleJob{}.result("IN", 8, "21")});
        auto editor = load(ExpressionsFile::group("DME", "STATUS", {{"DOUBLE", "IN*2", "V"}}));
        const CJob job = run(*editor, "DME", "STATUS", {}, "DOUBLE=OUT;IN=RAW");
        QCOMPARE(names(job), QStringList({"RAW", "OUT"}));
        QCOMPARE(job.resultAt(1).realValue, 42.0);
    }

    // A failing formula is tried again on every run: an error result and a NaN result while it fails,
    // never the value of an earlier run.
    void failuresAreReportedPerRun()
    {
        // SUM adds two job results; NEXT refers to SUM, which is itself computed and never a job
        // result, so NEXT fails on every run.
        auto editor =
            load(ExpressionsFile::group("DME", "STATUS", {{"SUM", "A+B", "bar"}, {"NEXT", "SUM*2", ""}}));
        const QList<QList<ApiDoubleResult>> runs = {
            {{"A", 8, "1"}},                // B missing
            {{"A", 8, "1"}, {"B", 8, "2"}}, // both there
            {{"A", 8, "5"}},                // B missing again
        };
        // An error result is named by the message, a colon and the formula; the position counts
        // from 0, so B stands at 2 in "A+B" and SUM at 0 in "SUM*2".
        const QString missingB = QStringLiteral("Unexpected token \"B\" found at position 2.:A+B");
        const QString missingSum = QStringLiteral("Unexpected token \"SUM\" found at position 0.:SUM*2");
        // Error results come before the computed ones, and these in reverse file order: even in
        // the second run, where SUM = 3, the error about SUM stays.
        const QList<QStringList> expectedNames = {
            {"A", missingSum, missingB, "NEXT", "SUM"},
            {"A", "B", missingSum, "NEXT", "SUM"},
            {"A", missingSum, missingB, "NEXT", "SUM"},
        };
        // Per run, SUM is NaN, 1+2 = 3 and NaN again; the third run does not keep the 3 of the
        // second.
        const QList<double> expectedSum = {qQNaN(), 3.0, qQNaN()};
        for (int i = 0; i < runs.size(); ++i) {
            ApiDoubleJob scripted;
            // One result set per run, taken from the table above.
            scripted.sets = {runs.at(i)};
            script({scripted});
            const CJob job = run(*editor, "DME", "STATUS");
            QCOMPARE(names(job), expectedNames.at(i));
            const CJobResult *sum = find(job, "SUM");
            QVERIFY(sum);
            QCOMPARE(sum->format, int(FormatReal));
            if (std::isnan(expectedSum.at(i))) {
                QVERIFY(std::isnan(sum->realValue));
                QCOMPARE(sum->valueText, QStringLiteral("NAN"));
            } else {
                QCOMPARE(sum->realValue, expectedSum.at(i));
            }
            // Errors are texts, so no consumer takes them for a reading of 0.
            const CJobResult *error = find(job, missingSum.toUtf8());
            QVERIFY(error);
            QCOMPARE(error->format, int(FormatText));
            QCOMPARE(error->type, QByteArray("text"));
            QCOMPARE(error->valueText, missingSum);
        }
    }

    // A result name muparser refuses as a variable: one binding error per run, the formula still runs.
    void refusedVariableNames()
    {
        // The result name "A-B" cannot be bound as a variable; C/2 with C = 4 still gives 2. The
        // job then holds 4 results: A-B, C, the binding error and OUT.
        script({ApiDoubleJob{}.result("A-B", 8, "1").result("C", 8, "4")});
        auto editor = load(ExpressionsFile::group("DME", "STATUS", {{"OUT", "C/2", ""}}));
        // Two runs on one editor: each run reports the binding error exactly once and does not add
        // to it.
        for (int i = 0; i < 2; ++i) {
            const CJob job = run(*editor, "DME", "STATUS");
            QCOMPARE(job.resultCount(), 4);
            // The error is named after the formula OUT and ends with the name that was refused.
            QVERIFY2(job.resultAt(2).name.startsWith("OUT:") && job.resultAt(2).name.endsWith("A-B:"),
                     job.resultAt(2).name.constData());
            QCOMPARE(job.resultAt(2).format, int(FormatText));
            QCOMPARE(job.resultAt(3).realValue, 2.0);
        }
    }

    // Simulated runs get the formulas too.
    void simulatedRuns()
    {
        // The formula key ANY/STATUS_LMM is the job the simulation runs here; ONE is the constant
        // 1.
        auto editor = load(ExpressionsFile::group("ANY", "STATUS_LMM", {{"ONE", "1", ""}}));
        CRunner runner;
        runner.setSimulation(true);
        // A pace of 0 lets the simulated run finish without waiting; runJob then returns 0.
        runner.setSimulationPaceMs(0);
        runner.setResultPostProcessor(editor.get());
        CJob job("ANY", "STATUS_LMM");
        QCOMPARE(runner.runJob(job), 0);
        QVERIFY(job.resultCount() > 1);
        QCOMPARE(job.results.last().name, QByteArray("ONE"));
        QCOMPARE(job.results.last().realValue, 1.0);
    }

    // An EDIABAS error state: the formulas are not applied.
    void notAppliedAfterEdiabasError()
    {
        // State 3 with error code 100 scripts an EDIABAS failure; zero results shows that the
        // formulas, such as ONE, were not appended.
        ApiDoubleJob failing;
        failing.state = 3;
        failing.errorCode = 100;
        failing.errorText = "IFH-0009: NO RESPONSE FROM CONTROLUNIT";
        script({failing});
        auto editor = load(ExpressionsFile::group("DME", "STATUS", {{"ONE", "1", ""}}));
        const CJob job = run(*editor, "DME", "STATUS");
        QCOMPARE(job.resultCount(), 0);
    }

    void missingFile()
    {
        // The file is removed before loading so the load fails: the future yields false, the
        // customexpressions log names the relative path, and the runner log has no success line.
        QFile::remove(m_dir.filePath(QStringLiteral("config/customexpressions.xml")));
        LogCapture log("customexpressions");
        LogCapture runnerLog("runner");
        CustomExpressionsEditor editor;
        QVERIFY(!editor.loadInBackground().result());
        QCOMPARE(log.matching(QStringLiteral("not found")),
                 QStringList({"expressions config:config/customexpressions.xml not found!"}));
        QVERIFY(runnerLog.matching(QStringLiteral("loaded successfully")).isEmpty());
        script({ApiDoubleJob{}.result("A", 8, "1")});
        // Without a loaded file, a run leaves the job's own result A alone.
        QCOMPARE(names(run(editor, "DME", "STATUS")), QStringList({"A"}));
    }

    void loadedInBackground()
    {
        // The file is written first, so the background load succeeds and the runner logs one
        // success line.
        ExpressionsFile::write(m_dir.path(), ExpressionsFile::group("DME", "STATUS", {{"ONE", "1", ""}}));
        LogCapture runnerLog("runner");
        CustomExpressionsEditor editor;
        QVERIFY(editor.loadInBackground().result());
        QCOMPARE(runnerLog.matching(QStringLiteral("loaded successfully")).size(), 1);
        QCOMPARE(editor.expressionCount(), 1);
        // Read once per run: a second load changes nothing.
        QVERIFY(!editor.loadConfig());
        QCOMPARE(editor.expressionCount(), 1);
    }

    // The run-time reader takes children by position.
    void positionalReading_data()
    {
        // The reader takes the first two children of customexpression as ECU and job, and the
        // children of result as name, expression and unit, by their place and not their tag.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("ecu");
        QTest::addColumn<QByteArray>("jobName");
        QTest::addColumn<QByteArray>("resultName");
        QTest::addColumn<QByteArray>("unit");
        QTest::newRow("tags are not checked")
            << QByteArray(
                   "<customexpression><a>DME</a><b>STATUS</b><result><x>OUT</x><y>2</y><z>V</z></result>"
                   "</customexpression>")
            << QByteArray("DME") << QByteArray("STATUS") << QByteArray("OUT") << QByteArray("V");
        // The comment fills the first place, so the ECU is empty and the job is "DME"; the test
        // job is keyed that way to match.
        QTest::newRow("a comment takes a place")
            << QByteArray("<customexpression><!-- c --><ecu>DME</ecu><job>STATUS</job>"
                          "<result><resultname>OUT</resultname><expression>2</expression></result>"
                          "</customexpression>")
            << QByteArray("") << QByteArray("DME") << QByteArray("OUT") << QByteArray("");
        // A fourth child makes the unit empty even though <unit>V</unit> stands in the third
        // place.
        QTest::newRow("unit only with exactly three children")
            << QByteArray(
                   "<customexpression><ecu>DME</ecu><job>STATUS</job><result><resultname>OUT</resultname>"
                   "<expression>2</expression><unit>V</unit><extra/></result></customexpression>")
            << QByteArray("DME") << QByteArray("STATUS") << QByteArray("OUT") << QByteArray("");
        QTest::newRow("texts are not trimmed")
            << QByteArray(
                   "<customexpression><ecu>DME</ecu><job>STATUS</job><result><resultname> OUT</resultname>"
                   "<expression>2</expression><unit>V </unit></result></customexpression>")
            << QByteArray("DME") << QByteArray("STATUS") << QByteArray(" OUT") << QByteArray("V ");
        // Indentation between elements takes no place, and a result inside <list> is still found.
        QTest::newRow("nested anywhere below the root")
            << QByteArray("<group><customexpression>\n <ecu>DME</ecu>\n <job>STATUS</job>\n <list><result>\n"
                          "  <resultname>OUT</resultname>\n  <expression>2</expression>\n  <unit>V</unit>\n"
                          " </result></list></customexpression></group>")
            << QByteArray("DME") << QByteArray("STATUS") << QByteArray("OUT") << QByteArray("V");
    }
    // applyExpressions is called directly, without a runner; the job holds no results, so the
    // constant 2 is the only result.
    void positionalReading()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, ecu);
        QFETCH(QByteArray, jobName);
        QFETCH(QByteArray, resultName);
        QFETCH(QByteArray, unit);
        auto editor = load(body);
        QCOMPARE(editor->expressionCount(), 1);
        CJob job(ecu, jobName);
        editor->applyExpressions(job);
        QCOMPARE(job.resultCount(), 1);
        QCOMPARE(job.resultAt(0).name, resultName);
        QCOMPARE(job.resultAt(0).unit, unit);
        QCOMPARE(job.resultAt(0).realValue, 2.0);
    }

    // An expression muparser refuses to take (20000 characters or more) is skipped with an error;
    // the rest of the file still loads. Malformed XML keeps what came before the fault.
    void damagedFiles()
    {
        LogCapture log("customexpressions");
        // "1" plus 10000 times "+1" is 20001 characters, over the 20000 limit.
        const QByteArray tooLong = QByteArray("1") + QByteArray("+1").repeated(10000);
        auto editor =
            load(ExpressionsFile::group("DME", "STATUS", {{"LONG", tooLong, ""}, {"AFTER", "3", ""}}) +
                 ExpressionsFile::group("DME", "OTHER", {{"LATER", "4", ""}}));
        // Two formulas remain, AFTER and LATER; only LONG is skipped, with one log line.
        QCOMPARE(editor->expressionCount(), 2);
        QCOMPARE(log.matching(QStringLiteral("'LONG' skipped")).size(), 1);

        // The file breaks off inside a second customexpression: loadConfig still returns true,
        // with KEPT from the complete group before the fault.
        ExpressionsFile::write(m_dir.path(), ExpressionsFile::group("DME", "STATUS", {{"KEPT", "3", ""}}) +
                                                 "<customexpression><ecu>DME</ecu><job>");
        CustomExpressionsEditor partial;
        QVERIFY(partial.loadConfig());
        CJob job("DME", "STATUS");
        partial.applyExpressions(job);
        QCOMPARE(names(job), QStringList({"KEPT"}));
    }

    // Deep nesting is refused before Qt's DOM sees it (quadratic in depth there): nothing loads.
    void deepNestingIsRefused_data()
    {
        // Both bodies start with a valid group; it is refused as well, since nesting past the
        // limit makes the whole file load nothing.
        QTest::addColumn<QByteArray>("body");
        const QByteArray before = ExpressionsFile::group("DME", "STATUS", {{"ONE", "1", ""}});
        QTest::newRow("5,000 levels")
            << before + QByteArray("<a>").repeated(5000) + QByteArray("</a>").repeated(5000);
        QTest::newRow("100,000 levels, unclosed") << before + QByteArray("<a>").repeated(100000);
    }
    void deepNestingIsRefused()
    {
        QFETCH(QByteArray, body);
        LogCapture log("customexpressions");
        auto editor = load(body);
        QCOMPARE(editor->expressionCount(), 0);
        CJob job("DME", "STATUS");
        editor->applyExpressions(job);
        QCOMPARE(job.resultCount(), 0);
        QCOMPARE(log.matching(QStringLiteral("nested deeper than 64 levels")).size(), 1);
    }

    // && and || give the same answer for a constant operand as for a variable holding it; muparser
    // would fold constants through int (1e10 overflows, 0.5 becomes false).
    void logicalOperatorsOnDoubles_data()
    {
        // R is 0.5 in every row, so "(R > 0) && 0.25" is 1 && 0.25, which gives 1.
        QTest::addColumn<QByteArray>("expression");
        QTest::addColumn<double>("expected");
        QTest::newRow("1e10 && 1") << QByteArray("1e10 && 1") << 1.0;
        QTest::newRow("0.5 && 1") << QByteArray("0.5 && 1") << 1.0;
        QTest::newRow("R && 1") << QByteArray("R && 1") << 1.0;
        QTest::newRow("0.5 || 0") << QByteArray("0.5 || 0") << 1.0;
        QTest::newRow("-1e300 || 0") << QByteArray("-1e300 || 0") << 1.0;
        QTest::newRow("0 && 1e10") << QByteArray("0 && 1e10") << 0.0;
        QTest::newRow("(R > 0) && 0.25") << QByteArray("(R > 0) && 0.25") << 1.0;
        // 2*3 folds to 6; 6 + R = 6.5.
        QTest::newRow("folding elsewhere kept") << QByteArray("2*3+R") << 6.5;
    }
    void logicalOperatorsOnDoubles()
    {
        QFETCH(QByteArray, expression);
        QFETCH(double, expected);
        // & is escaped because the formula is written as XML text.
        const QByteArray escaped = QByteArray(expression).replace("&", "&amp;");
        auto editor = load(ExpressionsFile::group("DME", "STATUS", {{"OUT", escaped, ""}}));
        CJob job("DME", "STATUS");
        // R is added by hand with FormatReal so that it enters as 0.5; applyExpressions is then
        // called without a runner.
        CJobResult r;
        r.name = "R";
        r.format = FormatReal;
        r.realValue = 0.5;
        job.addResult(r);
        editor->applyExpressions(job);
        const CJobResult *out = find(job, "OUT");
        QVERIFY(out);
        QCOMPARE(job.resultCount(), 2);
        QCOMPARE(out->realValue, expected);
    }

    // Jobs without formulas are untouched, also right after one that had some.
    void jobsWithoutFormulas()
    {
        // DME/STATUS gets ONE; DME/IDENT, handled next by the same editor, keeps only its own X.
        auto editor = load(ExpressionsFile::group("DME", "STATUS", {{"ONE", "1", ""}}));
        CJob with("DME", "STATUS");
        editor->applyExpressions(with);
        QCOMPARE(with.resultCount(), 1);
        CJob without("DME", "IDENT");
        CJobResult own;
        own.name = "X";
        without.addResult(own);
        editor->applyExpressions(without);
        QCOMPARE(names(without), QStringList({"X"}));
        // An editor that never loaded a file adds nothing.
        CustomExpressionsEditor notLoaded;
        notLoaded.applyExpressions(without);
        QCOMPARE(without.resultCount(), 1);
    }
};

QTEST_GUILESS_MAIN(TestCustomExpressions)
#include "tst_customexpressions.moc"
