// Real-mode INPAapi/INP1api functions of a script over the EDIABAS test double: the session
// opens once per window and is reused, recycled after a break and retried after a failed init;
// results reach the script and the collector; jobs are closed at the next job, at the end call
// or at teardown.
#include "apidouble.h"
#include "ediabas/ediabasapi.h"
#include "inpahost/inparealsession.h"
#include "inparun.h"
#include "logcapture.h"

#include <QTest>

using namespace IpoFixture;

namespace {

// The smallest script: it opens the session and ends it.
InpaRun::Build initEnd()
{
    return calls({{"INPAapiInit", {}}, {"INPAapiEnd", {}}});
}

// Returns the first result with that name, or nullptr, which the callers turn into a named
// failure.
const Inpa::ResultRecord *findResult(const Inpa::EcuJobRecord &job, const QByteArray &name)
{
    for (const Inpa::ResultRecord &r : job.results)
        if (r.name == name)
            return &r;
    return nullptr;
}

} // namespace

// Each test starts with no session, because cleanup() closes it.
class TestInpaRealHost : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(EdiabasApi::setLibraryPath(ApiDouble::path())); }

    // DME STATUS answers with five results of different types. Jobs A and B fail with state 3 and
    // error codes 99 and 12, and only A carries an error text.
    void init()
    {
        ApiDoubleJob values;
        values.ecu = "DME";
        values.job = "STATUS";
        values.result("BIT", 1, "128")
            .result("NEG", 2, "-5")
            .result("DW", 5, "4000000000")
            .result("CH", 0, "65")
            .result("TEMP", 8, "87.25");
        ApiDoubleJob failing;
        failing.job = "A";
        failing.state = 3;
        failing.errorCode = 99;
        failing.errorText = "SYS-0099: FAILED";
        ApiDoubleJob b;
        b.job = "B";
        b.state = 3;
        b.errorCode = 12;
        ApiDoubleScript script;
        script.jobs = {values, failing, b};
        ApiDouble::setScript(script);
    }

    void cleanup()
    {
        // Closes the session as a window's thread would at its end, then calls apiEnd directly so
        // nothing carries over into the next test.
        InpaRealSession::closeRealSessionIfOpen();
        apiEnd();
    }

    // Both scripts share one window's session. The second apiInit is skipped and logged as a
    // reuse, and neither end call reaches EDIABAS.
    void twoScriptsShareOneSession()
    {
        LogCapture log("inpaengine");
        const InpaRun run = runScripts({initEnd(), initEnd()});
        QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors.join('\n')));
        QCOMPARE(ApiDouble::trace("apiInit").size(), 1);
        QVERIFY(ApiDouble::trace("apiEnd").isEmpty()); // the end calls keep the session
        QCOMPARE(log.matching("apiInit() skipped - EDIABAS session already open (reused)").size(), 1);
        QCOMPARE(log.matching("apiEnd() suppressed - EDIABAS session kept open for window lifetime").size(),
                 2);
        QVERIFY(InpaRealSession::isOpen());
    }

    void breakRecyclesAtNextInit()
    {
        LogCapture log("inpaengine");
        runScripts({initEnd()});
        // The break marks the session for recycling instead of closing it.
        InpaRealSession::breakEdiabas();
        QVERIFY(InpaRealSession::reinitPending());
        // From here the trace holds only the recycle's calls: an apiEnd followed by a fresh
        // apiInit.
        ApiDouble::setScript(ApiDoubleScript());
        runScripts({initEnd()});
        QCOMPARE(log.matching("recycling EDIABAS session after Stop/apiBreak (apiEnd + apiInit)").size(), 1);
        QCOMPARE(ApiDouble::trace(), QStringList({"apiEnd", "apiInit"}));
        QVERIFY(!InpaRealSession::reinitPending());

        // Closing at the thread's end, and a break on a closed session does nothing.
        InpaRealSession::closeRealSessionIfOpen();
        // The session is already closed, so the break leaves no pending reinit and adds no call to
        // the trace.
        InpaRealSession::breakEdiabas();
        QVERIFY(!InpaRealSession::reinitPending());
        QCOMPARE(ApiDouble::trace(), QStringList({"apiEnd", "apiInit", "apiEnd"}));
    }

    // A refused apiInit leaves the session closed, so the next script's init tries again instead
    // of treating the session as open.
    void failedInitIsRetried()
    {
        ApiDoubleScript refusing;
        refusing.initOk = false;
        refusing.initErrorCode = 9;
        refusing.initErrorText = "IFH-0009: NO RESPONSE FROM CONTROLUNIT";
        ApiDouble::setScript(refusing);
        LogCapture log("inpaengine");
        const QList<quint8> types{Type::Bool};
        const InpaRun::Build init = calls({{"INP1apiInit", {"g0"}}});
        InpaRun run = runScripts({init}, types);
        QCOMPARE(run.globals.at(0).toBool(), false);
        QCOMPARE(log.matching("apiInit() failed: IFH-0009: NO RESPONSE FROM CONTROLUNIT").size(), 1);
        QVERIFY(!InpaRealSession::isOpen());

        ApiDouble::setScript(ApiDoubleScript());
        run = runScripts({init}, types);
        QCOMPARE(run.globals.at(0).toBool(), true);
        // The trace was reset by setScript, so this single apiInit is the retry that succeeded.
        QCOMPARE(ApiDouble::trace("apiInit").size(), 1);
    }

    // What the readers give the script and feed the collector.
    void resultReaders()
    {
        LogCapture log("inpaengine");
        const QList<quint8> types{Type::Real,   Type::Bool, Type::Int, Type::String,
                                  Type::String, Type::Bool, Type::Int};
        // g5 is written twice: first as the success flag of INP1apiResultText (which puts its flag
        // before the text target g4), then by INP1apiResultSets, which also puts the set count
        // into g6.
        const InpaRun run = runScripts({calls({{"INPAapiInit", {}},
                                               {"INPAapiJob", {"tDME", "tSTATUS", "t", "t"}},
                                               {"INPAapiResultAnalog", {"g0", "tMISSING", "i1"}},
                                               {"INPAapiResultDigital", {"g1", "tBIT", "i1"}},
                                               {"INPAapiResultInt", {"g2", "tNEG", "i1"}},
                                               {"INPAapiResultText", {"g3", "tDW", "i1", "t%lu"}},
                                               {"INP1apiResultText", {"g5", "g4", "tCH", "i1", "t"}},
                                               {"INP1apiResultSets", {"g5", "g6"}},
                                               {"INPAapiCheckJobStatus", {"tOKAY"}},
                                               {"INPAapiEnd", {}}})},
                                       types);
        QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors.join('\n')));

        // A failed analog read gives 0.0, logs the failure, and still records MISSING with text
        // "0".
        QCOMPARE(run.globals.at(0).toReal(), 0.0);
        QCOMPARE(log.matching("apiResultReal(result=MISSING, set=1) failed: ").size(), 1);
        // BIT, given as "128", is read as true, and the collector records it with the text "1".
        QCOMPARE(run.globals.at(1).toBool(), true);
        QCOMPARE(run.globals.at(2).toInt(), -5);
        QCOMPARE(run.globals.at(3).toString(), QByteArray("4000000000"));
        QCOMPARE(run.globals.at(4).toString(), QByteArray("65"));
        QCOMPARE(run.globals.at(5).toBool(), true);
        QCOMPARE(run.globals.at(6).toInt(), 1);

        QCOMPARE(run.jobs.size(), 1);
        const Inpa::EcuJobRecord &job = run.jobs.first();
        // The record type comes from the reader call, not from the double's type. For example,
        // NEG, given type 2 by the double, is recorded as 3 by the Int reader.
        QCOMPARE(job.results.size(), 5); // sets and the status check feed nothing
        struct Expect
        {
            QByteArray name;
            quint8 type;
            QByteArray text;
            QByteArray format;
        };
        const QList<Expect> expected{{"MISSING", 5, "0", ""},
                                     {"BIT", 1, "1", ""},
                                     {"NEG", 3, "-5", ""},
                                     {"DW", 7, "4000000000", "%lu"},
                                     {"CH", 6, "65", ""}};
        for (const Expect &e : expected) {
            const Inpa::ResultRecord *r = findResult(job, e.name);
            QVERIFY2(r, e.name.constData());
            QCOMPARE(r->type, e.type);
            QCOMPARE(r->text, e.text);
            QCOMPARE(r->formatText, e.format);
            QVERIFY(r->extraText.isEmpty());
        }
        // The numeric value is stored next to the text, so -5 reaches consumers as -5.0.
        QCOMPARE(findResult(job, "NEG")->numericValue, -5.0);
    }

    // When each job is published and with which status.
    void jobBookkeeping_data()
    {
        QTest::addColumn<QByteArrayList>("script"); // job names; "END" for INPAapiEnd
        QTest::addColumn<QByteArrayList>("published");
        QTest::addColumn<QList<int>>("statuses");
        // How many jobs the script's own calls published. The rest are published at teardown.
        QTest::addColumn<int>("publishedByScript");
        QTest::newRow("A, B, End") << QByteArrayList{"A", "B", "END"} << QByteArrayList{"A", "B"}
                                   << QList<int>{99, 12} << 2;
        QTest::newRow("End without job") << QByteArrayList{"END"} << QByteArrayList{} << QList<int>{} << 0;
        // With no end call, A is published when B starts (status 99), and B only at teardown, with
        // status 0 instead of its error code 12.
        QTest::newRow("no End") << QByteArrayList{"A", "B"} << QByteArrayList{"A", "B"} << QList<int>{99, 0}
                                << 1;
    }

    void jobBookkeeping()
    {
        QFETCH(QByteArrayList, script);
        QFETCH(QByteArrayList, published);
        QFETCH(QList<int>, statuses);
        QFETCH(int, publishedByScript);
        // The "t" prefix marks a text token, so "targ1" reaches the job as "arg1".
        QList<QPair<QByteArray, QByteArrayList>> list{{"INPAapiInit", {}}};
        for (const QByteArray &step : script)
            list.append(step == "END" ? qMakePair(QByteArray("INPAapiEnd"), QByteArrayList())
                                      : qMakePair(QByteArray("INPAapiJob"),
                                                  QByteArrayList{"tDME", "t" + step, "targ1", "t"}));
        const InpaRun run = runScripts({calls(list)});
        QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors.join('\n')));
        QByteArrayList names;
        QList<int> got;
        for (const Inpa::EcuJobRecord &j : run.jobs) {
            names.append(j.job);
            got.append(j.status);
            QCOMPARE(j.ecu, QByteArray("DME"));
            QCOMPARE(j.argument1, QByteArray("arg1"));
        }
        QCOMPARE(names, published);
        QCOMPARE(got, statuses);
        QCOMPARE(run.publishedByScript, qsizetype(publishedByScript));
    }

    // g0 first receives the init flag, then the state of job A, which is 3.
    void inp1StateAndErrors()
    {
        const QList<quint8> types{Type::Int, Type::Int, Type::String};
        const InpaRun run = runScripts({calls({{"INP1apiInit", {"g0"}},
                                               {"INP1apiJob", {"tDME", "tA", "t", "t"}},
                                               {"INP1apiState", {"g0"}},
                                               {"INP1apiErrorCode", {"g1"}},
                                               {"INP1apiErrorText", {"g2"}},
                                               {"INP1apiEnd", {}}})},
                                       types);
        QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors.join('\n')));
        QCOMPARE(run.globals.at(0).toInt(), 3);
        QCOMPARE(run.globals.at(1).toInt(), 99);
        QCOMPARE(run.globals.at(2).toString(), QByteArray("SYS-0099: FAILED"));
        QCOMPARE(run.jobs.size(), 1);
        // A failed job is published with its error code, 99, as its status.
        QCOMPARE(run.jobs.first().status, 99);
    }
};

QTEST_GUILESS_MAIN(TestInpaRealHost)
#include "tst_inparealhost.moc"
