// Scripts and the job runner share the one EDIABAS session: between a script's apiInit and its
// apiEnd (or the end of its runner) the script holds the session and the runner stays out;
// outside that stretch a script's jobs run beside the runner; a session held by another tool
// refuses the script's EDIABAS calls, and the script's use refuses the other tools.
#include "apidouble.h"
#include "claimholder.h"
#include "ediabas/ediabasapi.h"
#include "jobs/ediabaspolling.h"
#include "jobs/ediabassessionclaim.h"
#include "jobs/jobqueue.h"
#include "jobs/qrunnerthread.h"
#include "jobs/runnerservice.h"
#include "runnerstatuslog.h"
#include "scriptharness.h"
#include "scripting/scriptingservice.h"
#include "scripting/scriptrunner.h"
#include "scripting/scriptsession.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>

#include <memory>

namespace {

QString tagOf(const QString &threadTraceLine)
{
    return threadTraceLine.section(QLatin1Char(' '), 0, 0);
}

qsizetype indexOfContaining(const QStringList &lines, const QString &text, qsizetype from = 0)
{
    for (qsizetype i = from; i < lines.size(); ++i)
        if (lines[i].contains(text))
            return i;
    return -1;
}

// A claim tried on a worker thread: its refusal, empty when it was granted.
QString tryClaim(const QString &name)
{
    QString error;
    std::unique_ptr<QThread> t(QThread::create([&] {
        EdiabasSessionClaim claim(nullptr, name);
        error = claim.isHeld() ? QString() : claim.errorText();
    }));
    t->start();
    t->wait();
    return error;
}

QJsonArray answers(const ScriptOutcome &out)
{
    return QJsonDocument::fromJson(out.text.toUtf8()).array();
}

} // namespace

class TestScriptSession : public QObject
{
    Q_OBJECT
    std::unique_ptr<RunnerService> m_service;
    std::unique_ptr<StatusLog> m_statuses;

    // The runner polling "DME POLL", as the main window runs it, known to scripts.
    bool pollJob()
    {
        m_service = std::make_unique<RunnerService>(false);
        m_statuses = std::make_unique<StatusLog>(m_service->worker());
        ScriptSession::setRunnerThread(m_service->worker());
        CJob poll("DME", "POLL");
        if (!JobQueue::instance()->addJob(poll) || !::startPolling(*m_service, *m_statuses))
            return false;
        return QTest::qWaitFor([] { return ApiDouble::trace().contains("apiJob DME POLL "); }, 20000);
    }

    QRunnerThread *runner() const { return m_service->worker(); }

private slots:
    void initTestCase()
    {
        EdiabasPolling::Pacing fast;
        fast.pollMs = 1;
        fast.initPauseMs = 0;
        fast.resetPauseMs = 0;
        EdiabasPolling::setPacing(fast);
        QVERIFY(EdiabasApi::setLibraryPath(ApiDouble::path()));
    }

    void init()
    {
        ApiDoubleJob poll;
        poll.ecu = "DME";
        poll.job = "POLL";
        poll.result("STAT_WERT", 6, "1");
        ApiDoubleJob ident;
        ident.ecu = "MSD80";
        ident.job = "IDENT";
        ident.result("VARIANTE", 6, "MSD80");
        ApiDoubleJob longJob = ident;
        longJob.job = "LONG";
        longJob.busyForever = true; // until the test ends it (ApiDouble::finishJob)
        ApiDoubleScript script;
        script.jobs = {poll, ident, longJob};
        ApiDouble::setScript(script);
    }

    void cleanup()
    {
        ScriptSession::setRunnerThread(nullptr);
        if (m_service)
            QVERIFY(m_service->shutdown());
        m_statuses.reset();
        m_service.reset();
        JobQueue::destroy();
        // A script runner of the test returns within its stop wait; its thread, still ending on a
        // busy machine, gives the session back as it ends.
        QTRY_VERIFY_WITH_TIMEOUT(!EdiabasSessionClaim::isClaimed(), 20000);
        apiEnd();
    }

    // No runner call between the script's apiInit and apiEnd (or its runner's end); the runner
    // polls again afterwards.
    void stretchKeepsRunnerOut_data()
    {
        QTest::addColumn<bool>("endsItself");
        QTest::newRow("apiEnd") << true;
        QTest::newRow("runner's end") << false;
    }
    // Without an EDIABAS library a direct job's error says what runs instead; other errors stay.
    void errorTextWithoutLibrary_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("hint");
        QTest::newRow("no library") << int(EdiabasApi::NoLibrary)
                                    << QByteArray("apiJob: No EDIABAS API library is loaded") << true;
        QTest::newRow("EDIABAS error") << 20 << QByteArray("IFH-0009: NO RESPONSE FROM CONTROLUNIT") << false;
    }
    void errorTextWithoutLibrary()
    {
        QFETCH(int, code);
        QFETCH(QByteArray, text);
        QFETCH(bool, hint);
        ScriptSession::Job job;
        job.errorCode = code;
        job.errorText = text;
        const QString shown = ScriptSession::errorText(job);
        QVERIFY(shown.startsWith(QString::fromUtf8(text)));
        QCOMPARE(shown.contains(QLatin1String("simulation mode")), hint);
        QCOMPARE(shown.contains(QLatin1String("jobRunner.startHeadlessJob(ecu, job)")), hint);
        QCOMPARE(shown.contains(QLatin1String("jobRunner.getJobResults(ecu, job)")), hint);
    }

    void stretchKeepsRunnerOut()
    {
        QFETCH(bool, endsItself);
        QVERIFY(pollJob());
        {
            ScriptRunner scripts;
            const ScriptOutcome out = runScript(
                scripts,
                QStringLiteral(
                    "jobRunner.apiInit(); scripting.getApiState();"
                    " jobRunner.runJob('MSD80', 'IDENT', 0, {}); jobRunner.execJob('MSD80', 'IDENT');"
                    " scripting.setConfig('ApiTrace', '0'); %1 'done'")
                    .arg(endsItself ? "jobRunner.apiEnd();" : ""));
            QCOMPARE(out.text, QStringLiteral("done"));
            QVERIFY(runner()->isPaused() != endsItself);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!EdiabasSessionClaim::isClaimed(), 20000);
        const QStringList trace = ApiDouble::threadTrace();
        const qsizetype job = indexOfContaining(trace, "apiJob MSD80 IDENT");
        QVERIFY(job >= 0);
        const QString scriptTag = tagOf(trace.at(job));
        const QString runnerTag = tagOf(trace.at(indexOfContaining(trace, "apiJob DME POLL")));
        QVERIFY(scriptTag != runnerTag);
        const qsizetype first = indexOfContaining(trace, scriptTag + " ");
        qsizetype last = first;
        for (qsizetype i = first; i < trace.size(); ++i)
            if (tagOf(trace[i]) == scriptTag)
                last = i;
        QCOMPARE(trace.at(first), scriptTag + " apiInit");
        QCOMPARE(trace.at(last), scriptTag + " apiEnd");
        for (qsizetype i = first; i <= last; ++i)
            QVERIFY2(tagOf(trace[i]) == scriptTag, qPrintable(trace.mid(first, last - first + 1).join('|')));
        QCOMPARE(trace.mid(first, last - first + 1).filter("apiJob").size(), 2);
        QVERIFY(!runner()->isPaused());
        QTRY_VERIFY_WITH_TIMEOUT(indexOfContaining(ApiDouble::threadTrace(), "apiJob DME POLL", last) > last,
                                 20000);
    }

    void pausedRunnerStaysPaused()
    {
        QVERIFY(pollJob());
        QVERIFY(pauseAndWait(*m_service, *m_statuses));
        {
            ScriptRunner scripts;
            QCOMPARE(runScript(scripts, "jobRunner.apiInit(); jobRunner.runJob('MSD80', 'IDENT', 0, {});"
                                        " jobRunner.apiEnd(); 'done'")
                         .text,
                     QStringLiteral("done"));
        }
        QVERIFY(runner()->isPaused());
        const qsizetype end = ApiDouble::threadTrace().lastIndexOf(QRegularExpression(".* apiEnd$"));
        QTest::qWait(100); // room for a wrongly resumed runner to show up
        QCOMPARE(indexOfContaining(ApiDouble::threadTrace(), "apiJob DME POLL", end), -1);
    }

    // Someone else holds the session: every EDIABAS call of the script is refused, naming them.
    void claimHeldElsewhere()
    {
        QVERIFY(pollJob());
        ClaimHolder detection(QStringLiteral("ECU detection"), runner());
        QVERIFY(detection.held());
        ScriptRunner scripts;
        const ScriptOutcome out = runScript(
            scripts,
            "JSON.stringify([jobRunner.execJob('MSD80', 'IDENT', {}), scripting.apiInit(),"
            " jobRunner.apiInit(), jobRunner.apiErrorText(), jobRunner.runJob('MSD80', 'IDENT', 1, {})])");
        QVERIFY2(out.ok, qPrintable(out.text));
        const QJsonArray a = answers(out);
        const QString busy = QStringLiteral("EDIABAS is busy: ECU detection is using the session");
        QCOMPARE(a.at(0)["stateName"].toString(), QStringLiteral("EDIABAS_BUSY"));
        QCOMPARE(a.at(0)["error"].toString(), busy);
        QVERIFY(!a.at(0).toObject().contains("sets"));
        QCOMPARE(a.at(1)["ok"].toBool(), false);
        QCOMPARE(a.at(1)["error"]["code"].toString(), QStringLiteral("EDIABAS_BUSY"));
        QCOMPARE(a.at(1)["error"]["message"].toString(), busy);
        QCOMPARE(a.at(2).toBool(), false);
        QCOMPARE(a.at(3).toString(), busy);
        QVERIFY(a.at(4).toString().endsWith("\nERROR: " + busy));
        QCOMPARE(ApiDouble::trace("apiJob MSD80"), QStringList());
    }

    // While a script runs a job, or holds its stretch, another tool's claim names the script.
    void scriptRefusesOtherClaims()
    {
        QVERIFY(pollJob());
        // The long job must outlast its checks on a busy machine: its poll limit (50 polls) is
        // stretched to 50 s here, and it ends when the test finishes it, at the next poll.
        const EdiabasPolling::Pacing fast = EdiabasPolling::pacing();
        EdiabasPolling::Pacing slow = fast;
        slow.pollMs = 1000;
        EdiabasPolling::setPacing(slow);
        const auto restore = qScopeGuard([fast] { EdiabasPolling::setPacing(fast); });
        ScriptRunner scripts;
        QSignalSpy longDone(&scripts, &ScriptRunner::scriptCompleted);
        scripts.runScript("jobRunner.runJob('MSD80', 'LONG', 0, {})");
        QTRY_VERIFY_WITH_TIMEOUT(ApiDouble::trace().contains("apiJob MSD80 LONG "), 20000);
        QCOMPARE(tryClaim(QStringLiteral("ECU detection")),
                 QStringLiteral("EDIABAS is busy: Script is using the session"));
        ApiDouble::finishJob();
        // The long job's answer first: it must not be taken for the next script's.
        QTRY_COMPARE_WITH_TIMEOUT(longDone.size(), 1, 20000);
        const ScriptOutcome init = runScript(scripts, "jobRunner.apiInit()");
        QVERIFY(init.ok);
        QCOMPARE(init.text, QStringLiteral("true"));
        QCOMPARE(tryClaim(QStringLiteral("Module scan")),
                 QStringLiteral("EDIABAS is busy: Script is using the session"));
        QString refusal;
        QVERIFY(!EdiabasSessionClaim::beginSharedRun(QStringLiteral("Job Tool"), &refusal));
        QCOMPARE(refusal, QStringLiteral("EDIABAS is busy: Script is using the session"));
        QVERIFY(runScript(scripts, "jobRunner.apiEnd()").ok);
        QCOMPARE(tryClaim(QStringLiteral("Module scan")), QString());
    }

    // The GUI thread never waits for EDIABAS: the service answers at once and calls nothing.
    void guiThreadAnswersAtOnce_data()
    {
        QTest::addColumn<QString>("method");
        QTest::newRow("getApiState") << "getApiState";
        QTest::newRow("apiInit") << "apiInit";
        QTest::newRow("apiEnd") << "apiEnd";
        QTest::newRow("setConfig") << "setConfig";
    }
    void guiThreadAnswersAtOnce()
    {
        QFETCH(QString, method);
        ScriptingService *service = ScriptingService::instance();
        const QJsonObject answer = method == "getApiState" ? service->getApiState()
                                   : method == "apiInit"   ? service->apiInit()
                                   : method == "apiEnd"    ? service->apiEnd()
                                                           : service->setConfig("ApiTrace", "1");
        QCOMPARE(answer["ok"].toBool(), false);
        QCOMPARE(answer["error"]["code"].toString(), QStringLiteral("EDIABAS_ERROR"));
        QVERIFY(!answer["error"]["message"].toString().isEmpty());
        QCOMPARE(ApiDouble::calls(), QStringList());
    }

    // Callers without a script (MCP, the AI chat) share the runner's session and never end it.
    void otherThreadsShareTheSession()
    {
        QVERIFY(pollJob());
        QJsonObject init;
        QJsonObject end;
        std::unique_ptr<QThread> caller(QThread::create([&] {
            init = ScriptingService::instance()->apiInit();
            end = ScriptingService::instance()->apiEnd();
        }));
        caller->start();
        QVERIFY(caller->wait(20000));
        QCOMPARE(std::as_const(init)["ok"].toBool(), true);
        QCOMPARE(std::as_const(init)["result"]["success"].toBool(), true);
        QCOMPARE(std::as_const(end)["result"]["success"].toBool(), false);
        QVERIFY(!EdiabasSessionClaim::isClaimed());
        QCOMPARE(ApiDouble::trace("apiInit").size(), 1); // the runner's own
        QVERIFY(EdiabasApi::isSessionOpen());
    }
};

QTEST_MAIN(TestScriptSession)
#include "tst_scriptsession.moc"
