// Scripts' direct jobs through the scripting service (arguments, a job that never ends, a session
// held elsewhere), polled jobs they start and read back, and the files they write.
#include "apidouble.h"
#include "asnobody.h"
#include "base/appsettings.h"
#include "claimholder.h"
#include "ediabas/ediabasapi.h"
#include "jobs/ediabassessionclaim.h"
#include "jobs/globaljobreceiver.h"
#include "jobs/jobqueue.h"
#include "jobs/jobqueuemanager.h"
#include "jobs/jobringbuffer.h"
#include "jobs/jobtext.h"
#include "jobs/runnerservice.h"
#include "runnerstatuslog.h"
#include "scriptharness.h"
#include "scripting/jobrunner.h"
#include "scripting/scriptingservice.h"
#include "scripting/scriptrunner.h"
#include "scripting/scriptsession.h"
#include "testutil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <optional>

namespace {

// Builds the API double's script, which init installs before every test: IDENT on MSD80 answers
// VARIANTE with MSD80, HANG never finishes and is given a break error, and POLL on DME answers
// STAT_WERT with 1. directJobText replaces this script with one of its own for its rows.
ApiDoubleScript doubleScript()
{
    ApiDoubleJob ident;
    ident.ecu = "MSD80";
    ident.job = "IDENT";
    ident.result("VARIANTE", 6, "MSD80");
    ApiDoubleJob hang;
    hang.job = "HANG";
    // A job that never finishes forces the service to break it off; jobBusyForever expects exactly
    // one apiBreak, and expects error code 20 to come back as apiErrorCode.
    hang.busyForever = true;
    hang.breakErrorCode = 20;
    hang.breakErrorText = "IFH-0010: BREAK";
    ApiDoubleJob poll;
    poll.ecu = "DME";
    poll.job = "POLL";
    poll.result("STAT_WERT", 6, "1");
    ApiDoubleScript script;
    script.jobs = {ident, hang, poll};
    return script;
}

// Builds a registry entry with a single result named STAT holding value as text. The optional
// virtual name gives jobResults a second name to look the job up by.
CJob registered(const QByteArray &ecu, const QByteArray &job, const QByteArray &value,
                const QByteArray &virtualName = {})
{
    CJob j(ecu, job);
    j.virtualName = virtualName;
    CJobResult r;
    r.name = "STAT";
    r.valueText = QString::fromLatin1(value);
    j.addResult(r);
    return j;
}

} // namespace

// Every test shares the temporary folder, which holds the settings file and the scripts_output
// folder. The script runner is made on demand and dropped after each test.
class TestScriptJobs : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Stays empty until runner() is first called, and cleanup resets it, so each test function
    // gets a fresh ScriptRunner.
    std::unique_ptr<ScriptRunner> m_runner;

    // Creates the runner lazily, so tests that never run a script never build one.
    ScriptRunner &runner()
    {
        if (!m_runner)
            m_runner = std::make_unique<ScriptRunner>();
        return *m_runner;
    }
    // Gives the path under the temporary folder's scripts_output folder; with no name it is the
    // folder itself. writeFileConfined reads JobRunner's files back from here, so that is where
    // JobRunner writes when no folder is configured.
    QString output(const QString &name = {}) const
    {
        return m_dir.filePath(QStringLiteral("scripts_output/") + name);
    }

private slots:
    // Loads the API double in place of the EDIABAS library and points the settings at a file in
    // the temporary folder, so settings written by later tests stay there.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(EdiabasApi::setLibraryPath(ApiDouble::path()));
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
    }

    void init() { ApiDouble::setScript(doubleScript()); }

    void cleanup()
    {
        // The runner must go first: the session claim is only released once its script thread
        // ends, and the wait below depends on that release.
        m_runner.reset();
        // The destructor returns within its stop wait; a script thread still ending (a busy
        // machine) gives the session back as it ends.
        QTRY_VERIFY_WITH_TIMEOUT(!EdiabasSessionClaim::isClaimed(), 20000);
        // apiEnd comes last, after the claim is free, so no script is still using the API when it
        // ends.
        apiEnd();
    }

    // The argument EDIABAS gets from execJob's params, and the echo of it.
    void execJobArgument_data()
    {
        // Each row pairs the JavaScript params object with the argument string that EDIABAS should
        // receive.
        QTest::addColumn<QString>("params");
        QTest::addColumn<QString>("argument");
        // Keys are sorted, so b before a becomes "a=1,b=2".
        QTest::newRow("key order") << "{b: 2, a: 1}"
                                   << "a=1,b=2";
        // When _raw is present, its value alone is the argument and the other keys are dropped.
        QTest::newRow("_raw wins") << "{_raw: 'x', a: 1}"
                                   << "x";
        QTest::newRow("empty") << "{}" << QString();
        // A nested object becomes an empty value ("o="), and numbers and booleans keep their text.
        QTest::newRow("number and flag") << "{n: 1.5, t: true, o: {}}"
                                         << "n=1.5,o=,t=true";
    }
    void execJobArgument()
    {
        QFETCH(QString, params);
        QFETCH(QString, argument);
        // The value of the script's last expression becomes out.text; here that is the argument
        // echoed back in result.params.
        const ScriptOutcome out = runScript(
            runner(),
            QStringLiteral("jobRunner.apiInit(); scripting.execJob('MSD80', 'IDENT', %1).result.params")
                .arg(params));
        QVERIFY2(out.ok, qPrintable(out.text));
        QCOMPARE(out.text, argument);
        // The double saw exactly one job call, carrying the same argument the script got back.
        QCOMPARE(ApiDouble::trace(QStringLiteral("apiJob")),
                 QStringList{QStringLiteral("apiJob MSD80 IDENT ") + argument});
    }

    // A job that stays busy is broken off once, after about 2.5 s, and reported as an error.
    void jobBusyForever()
    {
        // The clock covers the whole script run, so the elapsed time includes the wait before the
        // break.
        QElapsedTimer clock;
        clock.start();
        const ScriptOutcome out = runScript(
            runner(), "jobRunner.apiInit(); var r = scripting.execJob('MSD80', 'HANG');"
                      " JSON.stringify([r.ok, r.error.code, r.error.apiErrorCode, r.result.apiErrorCode,"
                      " 'sets' in r.result, r.result.apiStateName])");
        QVERIFY2(out.ok, qPrintable(out.text));
        // ok is false, both error codes are the double's breakErrorCode of 20, the result has no
        // sets, and the state is named APIBREAK.
        QCOMPARE(out.text, QStringLiteral(R"J([false,"EDIABAS_ERROR",20,20,false,"APIBREAK"])J"));
        QCOMPARE(ApiDouble::trace(QStringLiteral("apiBreak")).size(), 1);
        // The check is set at 2000 ms, leaving slack below the roughly 2.5 s wait.
        QVERIFY2(clock.elapsed() >= 2000, qPrintable(QString::number(clock.elapsed())));
    }

    // A session held by another tool: no job, no fallback, the holder named.
    void sessionHeldElsewhere()
    {
        // The claim stays held under this name until the holder goes out of scope at the end of
        // the test, so the script never calls apiInit.
        ClaimHolder detection(QStringLiteral("ECU detection"));
        QVERIFY(detection.held());
        const ScriptOutcome out = runScript(
            runner(),
            "JSON.stringify([scripting.execJob('MSD80', 'IDENT').error, scripting.readFaultCodes('MSD80'),"
            " scripting.clearFaultCodes('MSD80').error.code])");
        QVERIFY2(out.ok, qPrintable(out.text));
        const QJsonArray answers = QJsonDocument::fromJson(out.text.toUtf8()).array();
        // The direct job fails with EDIABAS_BUSY, and its message must name whoever holds the
        // claim.
        QCOMPARE(answers.at(0)["code"].toString(), QStringLiteral("EDIABAS_BUSY"));
        QVERIFY2(answers.at(0)["message"].toString().startsWith("EDIABAS is busy: ") &&
                     answers.at(0)["message"].toString().contains("ECU detection"),
                 qPrintable(out.text));
        const QString faults = answers.at(1)["error"]["message"].toString();
        QCOMPARE(answers.at(1)["error"]["code"].toString(), QStringLiteral("FAULT_READ_FAILED"));
        // The fault read reports the job it tried and carries the busy message through.
        QVERIFY2(faults.startsWith("Could not read fault codes (tried FS_LESEN_DETAIL): EDIABAS is busy: "),
                 qPrintable(faults));
        QCOMPARE(answers.at(2).toString(), QStringLiteral("FAULT_CLEAR_FAILED"));
        // The claim refusal happens before the API is used, so none of the three calls reached the
        // double.
        QVERIFY(ApiDouble::trace(QStringLiteral("apiJob")).isEmpty());
    }

    // Scripts get execJob's answer as text written directly: it must read back as the envelope
    // execJob builds, whatever the texts hold.
    void directJobText_data()
    {
        // Each value is used as a result's text, as another result's name, and in a second result
        // set, so awkward bytes end up in both keys and values of the envelope.
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("state");
        QTest::newRow("plain") << QByteArray("MSD80") << 1;
        QTest::newRow("quotes and backslashes") << QByteArray("a\"b\\c\\\"") << 1;
        QTest::newRow("control characters") << QByteArray("x\ny\tz\r\b\f\x01\x1f\x7f") << 1;
        QTest::newRow("non-ASCII") << QByteArray("Gr\xc3\xbc\xc3\x9f"
                                                 "e \xe2\x82\xac \xf0\x9f\x98\x80")
                                   << 1;
        QTest::newRow("empty") << QByteArray() << 1;
        // State 3 comes with error code 134 and exercises the failed-job envelope.
        QTest::newRow("job failed") << QByteArray("v") << 3;
    }

    void directJobText()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, state);
        ApiDoubleJob odd;
        odd.ecu = "MSD80";
        odd.job = "ODD";
        odd.state = state;
        // The error code is zero only for state 1, the only state whose row expects ok.
        odd.errorCode = state == 1 ? 0 : 134;
        odd.errorText = "IFH-0006: \"x\"";
        // The error text holds quotes as well, so escaping is also tested in the error part.
        odd.result("TEXT", 6, value).result("NUMBER", 3, "-42").result(value, 6, "n");
        odd.sets.append({{"SECOND", 6, value}});
        ApiDoubleScript script;
        script.jobs = {odd};
        ApiDouble::setScript(script);

        QJsonObject built;
        QString text;
        // Runs on its own thread because calls from the GUI thread are refused (see
        // guiThreadRefused). The session is made current and given its stretch before apiInit, and
        // both calls use the same params so that their answers can be compared. The session is
        // released before the thread ends.
        std::unique_ptr<QThread> worker(QThread::create([&] {
            ScriptSession session(QStringLiteral("Script"));
            ScriptSession::setCurrent(&session);
            session.takeStretch(nullptr);
            apiInit();
            const QVariantMap params{{QStringLiteral("b"), 2}, {QStringLiteral("a"), QStringLiteral("\"")}};
            built = ScriptingService::instance()->execJob("MSD80", "ODD", params);
            text = ScriptingService::instance()->execJobText("MSD80", "ODD", params);
            session.endStretch();
            ScriptSession::setCurrent(nullptr);
        }));
        worker->start();
        QVERIFY(worker->wait(10000));
        QJsonParseError error;
        // The directly written text must parse with no error and must equal, as an object, the
        // envelope that execJob built.
        const QJsonDocument read = QJsonDocument::fromJson(text.toUtf8(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString() + ": " + text));
        QCOMPARE(read.object(), built);
        QCOMPARE(read.toJson(QJsonDocument::Compact), QJsonDocument(built).toJson(QJsonDocument::Compact));
        // The row's state decides ok, so the comparison covered both the success path and the
        // failure path.
        QCOMPARE(built["ok"].toBool(), state == 1);
    }

    // The GUI thread never waits for EDIABAS.
    void guiThreadRefused()
    {
        // Called from the test's main thread, with no script session; the refusal comes before any
        // job reaches the double.
        const QJsonObject answer = ScriptingService::instance()->execJob("MSD80", "IDENT");
        QCOMPARE(answer["error"]["code"].toString(), QStringLiteral("EDIABAS_ERROR"));
        QVERIFY(ApiDouble::trace(QStringLiteral("apiJob")).isEmpty());
    }

    // The latest results of the job on the ECU asked for, never another ECU's.
    void jobResults()
    {
        // Three jobs go into the registry: DME1 and DME2 both have STATUS, and DME1 also has
        // STATUS_RPM under the virtual name RPM.
        GlobalJobReceiver *registry = GlobalJobReceiver::instance();
        const QList<CJob> jobs{registered("DME1", "STATUS", "1"), registered("DME2", "STATUS", "2"),
                               registered("DME1", "STATUS_RPM", "3", "RPM")};
        for (const CJob &j : jobs)
            registry->storeJob(j);
        // v returns ecu=value/resultCount, or the error. The expected text shows that ECU and job
        // names match regardless of case, that RPM and status_rpm both find value 3, and that DME3
        // is not found.
        const ScriptOutcome out = runScript(
            runner(), "function v(e, j) { var r = jobRunner.getJobResults(e, j);"
                      " return r.error ? r.error : r.ecu + '=' + r.results[0].value + '/' + r.resultCount; }"
                      " [v('DME2', 'STATUS'), v('DME1', 'STATUS'), v('dme2', 'status'), v('dme1', 'status'), "
                      "v('DME1', 'RPM'),"
                      " v('dme1', 'status_rpm'), v('DME3', 'STATUS')].join()");
        // The jobs are removed before the assertions, so a failed check does not leave them in the
        // registry for later tests.
        for (const CJob &j : jobs)
            registry->removeJob(j);
        QVERIFY2(out.ok, qPrintable(out.text));
        QCOMPARE(out.text,
                 QStringLiteral(
                     "DME2=2/1,DME1=1/1,DME2=2/1,DME1=1/1,DME1=3/1,DME1=3/1,Job not found in registry"));
    }

    // A started job is polled by the job runner into the ring until it is stopped.
    void headlessJob()
    {
        // The cursor is added before polling starts, so every job the runner publishes afterwards
        // can be read from the ring.
        RunnerService service(false);
        StatusLog statuses(service.worker());
        JobRingBuffer &ring = JobRingBuffer::instance();
        JobRingCursor *cursor = ring.addReader();
        QVERIFY(startPolling(service, statuses));
        const ScriptOutcome started = runScript(
            runner(),
            "[jobRunner.startHeadlessJob('DME', 'POLL'), jobRunner.startHeadlessJob('DME', 'POLL')].join()");
        // Starting the same ECU and job a second time returns false.
        QCOMPARE(started.text, QStringLiteral("true,false"));
        bool published = false;
        QVERIFY(QTest::qWaitFor(
            [&] {
                JobPtr job;
                int code = 0;
                // Each poll drains everything new on the cursor; published latches once a DME POLL
                // entry with code 0 appears, and the wait gives up after 20 s.
                while (ring.tryRead(cursor, job, code))
                    published = published || (job->ecu == "DME" && job->jobName == "POLL" && code == 0);
                return published;
            },
            20000));
        QVERIFY(ApiDouble::trace().contains(QStringLiteral("apiJob DME POLL ")));
        // Stopping works the same way: the first stop succeeds, the second finds nothing to stop.
        const ScriptOutcome stopped = runScript(
            runner(),
            "[jobRunner.stopHeadlessJob('DME', 'POLL'), jobRunner.stopHeadlessJob('DME', 'POLL')].join()");
        QCOMPARE(stopped.text, QStringLiteral("true,false"));
        // The reader is removed before shutdown, and the queue is destroyed last, so the next test
        // starts with a new one.
        ring.removeReader(cursor);
        QVERIFY(service.shutdown());
        JobQueue::destroy();
    }

    // Names that are no plain ECU file name or no printable job name are a script error and
    // start nothing; ordinary names, virtual names with blanks and umlauts among them, start.
    void headlessJobNames_data()
    {
        // An empty refusal means the start must succeed. The bounds are tested from both sides:
        // 128 characters for job and virtual names, and 255 for the ECU, pass, while 129 and 256
        // are refused.
        QTest::addColumn<QString>("ecu");
        QTest::addColumn<QString>("job");
        QTest::addColumn<QString>("virtualName");
        QTest::addColumn<QString>("refusal");
        const QString longName(10000, QLatin1Char('A'));
        QTest::newRow("CR in ECU") << "DME\r"
                                   << "POLL" << QString() << "ECU name holds a line break";
        QTest::newRow("LF in job") << "DME"
                                   << "POLL\nX" << QString() << "job name holds a line break";
        // NUL, a tab and the U+202E override are all refused with the same "holds a line break"
        // text as CR and LF.
        QTest::newRow("NUL in job") << "DME" << QStringLiteral("POLL") + QChar(0) << QString()
                                    << "job name holds a line break";
        QTest::newRow("tab in job") << "DME"
                                    << "PO\tLL" << QString() << "job name holds a line break";
        QTest::newRow("bidi override in ECU")
            << QStringLiteral("DME\u202E") << "POLL" << QString() << "ECU name holds a line break";
        QTest::newRow("long job") << "DME" << longName << QString() << "job name is longer than 128";
        QTest::newRow("long ECU") << longName << "POLL" << QString() << "ECU name is longer than 255";
        QTest::newRow("parent ECU") << "../x"
                                    << "POLL" << QString() << "ECU name is not a plain file name";
        QTest::newRow("backslash ECU") << "..\\x"
                                       << "POLL" << QString() << "ECU name is not a plain file name";
        QTest::newRow("empty ECU") << QString() << "POLL" << QString() << "ECU name is empty";
        QTest::newRow("empty job") << "DME" << QString() << QString() << "job name is empty";
        QTest::newRow("LF in virtual") << "DME"
                                       << "POLL"
                                       << "V\nX"
                                       << "virtual name holds a line break";
        QTest::newRow("long virtual") << "DME"
                                      << "POLL" << longName << "virtual name is longer than 128";
        QTest::newRow("job one too long")
            << "DME" << QString(129, QLatin1Char('J')) << QString() << "job name is longer than 128";
        QTest::newRow("ECU one too long")
            << QString(256, QLatin1Char('E')) << "POLL" << QString() << "ECU name is longer than 255";
        QTest::newRow("longest names") << QString(255, QLatin1Char('E')) << QString(128, QLatin1Char('J'))
                                       << QString(128, QLatin1Char('V')) << QString();
        QTest::newRow("good") << "DME"
                              << "STATUS_MESSWERTBLOCK_LESEN" << QString() << QString();
        QTest::newRow("good virtual") << "D_MOTOR"
                                      << "STATUS_LESEN" << QStringLiteral("Öl Temperatur (2)") << QString();
    }
    void headlessJobNames()
    {
        QFETCH(QString, ecu);
        QFETCH(QString, job);
        QFETCH(QString, virtualName);
        QFETCH(QString, refusal);
        // Every character outside printable ASCII as \uXXXX, so the script sees the name as it is.
        auto literal = [](const QString &text) {
            QString out = QStringLiteral("'");
            for (const QChar c : text) {
                if (c.unicode() >= 0x20 && c.unicode() < 0x7F && c != QLatin1Char('\'') &&
                    c != QLatin1Char('\\'))
                    out += c;
                else
                    out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            }
            return out + QLatin1Char('\'');
        };
        JobQueue *queue = JobQueue::instance();
        // The lambda runs in whichever thread emits statusChanged, so the counter is atomic. It
        // counts only Added events.
        std::atomic<int> added{0};
        QObject context;
        QObject::connect(
            queue, &JobQueue::statusChanged, &context,
            [&](JobQueue::Event event, const CJob &) { added += event == JobQueue::Added ? 1 : 0; },
            Qt::DirectConnection);
        const ScriptOutcome out =
            runScript(runner(), QStringLiteral("jobRunner.startHeadlessJob(%1, %2, '', %3)")
                                    .arg(literal(ecu), literal(job), literal(virtualName)));
        // finished only says the script ended; whether it threw is checked per row through out.ok.
        QVERIFY(out.finished);
        // The queue and the managed jobs are read before every managed job is stopped, so each row
        // leaves nothing running for the next.
        const QList<CJob> queued = queue->jobs();
        const QList<CJob> managed = JobQueueManager::instance()->managedJobs();
        for (const CJob &j : managed)
            JobQueueManager::instance()->stopJob(JobText::toText(j.ecu), JobText::toText(j.jobName));
        if (refusal.isEmpty()) {
            QVERIFY2(out.ok, qPrintable(out.text));
            QCOMPARE(out.text, QStringLiteral("true"));
            QCOMPARE(queued.size(), 1);
            QCOMPARE(JobText::toText(queued.first().ecu), ecu);
            // A job is keyed by its virtual name when it has one, and by its job name otherwise.
            QCOMPARE(queued.first().key(), virtualName.isEmpty() ? job : virtualName);
            QCOMPARE(added.load(), 1);
        } else {
            QVERIFY2(!out.ok, qPrintable(out.text));
            QVERIFY2(out.text.contains(QStringLiteral("TypeError: startHeadlessJob refused: ") + refusal),
                     qPrintable(out.text.left(300)));
            QVERIFY(queued.isEmpty());
            QVERIFY(managed.isEmpty());
            QCOMPARE(added.load(), 0);
        }
        // After the stops, the queue must be empty again whichever branch ran.
        QVERIFY(queue->jobs().isEmpty());

        // A direct job takes the same ECU and job names; a refused one never reaches EDIABAS.
        const bool directRefused = !refusal.isEmpty() && !refusal.startsWith(QLatin1String("virtual"));
        const ScriptOutcome direct =
            runScript(runner(), QStringLiteral("jobRunner.apiInit(); var r = scripting.execJob(%1, %2);"
                                               " r.ok ? 'ok' : r.error.code + ': ' + r.error.message")
                                    .arg(literal(ecu), literal(job)));
        QVERIFY2(direct.ok, qPrintable(direct.text));
        // A refused direct job reports INVALID_ARGS followed by the same refusal text as
        // startHeadlessJob.
        QCOMPARE(direct.text.startsWith(QLatin1String("INVALID_ARGS: ") + refusal), directRefused);
        QCOMPARE(ApiDouble::trace(QStringLiteral("apiJob")).size(), directRefused ? 0 : 1);
    }

    // writeFile stays inside the output folder and replaces files whole.
    void writeFileConfined_data()
    {
        // written says whether the path should be accepted; a missing subfolder is not created.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("written");
        QTest::newRow("plain") << "b.txt" << true;
        QTest::newRow("inner dot dot name") << "a..b.txt" << true;
        QTest::newRow("into an existing subfolder") << "sub/c.txt" << true;
        QTest::newRow("missing subfolder") << "nosub/c.txt" << false;
        QTest::newRow("up") << "../x.txt" << false;
        QTest::newRow("up inside") << "sub/../../x.txt" << false;
        QTest::newRow("backslash up") << "..\\x.txt" << false;
        QTest::newRow("absolute") << m_dir.filePath("x.txt") << false;
        QTest::newRow("link to a file outside") << "linkfile.txt" << false;
        QTest::newRow("through a link to a folder outside") << "linkdir/x.txt" << false;
        QTest::newRow("the folder itself") << "." << false;
        QTest::newRow("longer than any path") << QString(30 * 1024 * 1024, QLatin1Char('y')) << false;
    }
    void writeFileConfined()
    {
        QFETCH(QString, path);
        QFETCH(bool, written);
        JobRunner jobs;
        // The first write creates the output folder and a long first.txt, which is later
        // overwritten with a shorter text to show the file is replaced whole, with no old tail
        // left.
        QVERIFY(jobs.writeFile("first.txt", "a longer first text")); // makes the folder
        QVERIFY(QDir().mkpath(output("sub")));
        const QString outside = m_dir.filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(TestUtil::writeFile(m_dir.filePath("outside/target.txt"), "keep"));
        // linkfile.txt points at a file outside, and linkdir at the outside folder; the checks
        // further down show nothing outside was touched.
        QFile::link(m_dir.filePath("outside/target.txt"), output("linkfile.txt"));
        QFile::link(outside, output("linkdir"));

        // A refusal of another call before: apiErrorText tells the last one.
        QVERIFY(!jobs.setConfig(QStringLiteral("ApiTrace"), QStringLiteral("0")));
        // An earlier refusal leaves its own error text: a successful write must replace it, and a
        // failed one must set a message longer than the 18-character "writeFile failed: " prefix.
        const QString configRefusal = jobs.apiErrorText();
        QVERIFY(!configRefusal.isEmpty());
        // The text is written as UTF-8, so é becomes the two bytes C3 A9.
        QCOMPARE(jobs.writeFile(path, QStringLiteral("hi\u00e9")), written);
        if (!written) {
            const QString why = jobs.apiErrorText();
            QVERIFY2(why.startsWith(QLatin1String("writeFile failed: ")) && why.size() > 18, qPrintable(why));
        } else {
            QVERIFY(jobs.apiErrorText() != configRefusal);
        }
        if (written) {
            QFile file(QDir(output()).filePath(path));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("hi\xc3\xa9"));
        }
        // Whatever the row, nothing was written into the temporary folder or the outside folder,
        // and the link target still reads "keep".
        QVERIFY(!QFileInfo::exists(m_dir.filePath("x.txt")));
        QVERIFY(!QFileInfo::exists(m_dir.filePath("outside/x.txt")));
        QFile kept(m_dir.filePath("outside/target.txt"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("keep"));
        // Overwriting after the row's write shows that first.txt is replaced whole, not left with
        // its old tail.
        QVERIFY(jobs.writeFile("first.txt", "short"));
        QFile first(output("first.txt"));
        QVERIFY(first.open(QIODevice::ReadOnly));
        QCOMPARE(first.readAll(), QByteArray("short"));
    }

    // A folder the user may not write: false, nothing left behind.
    void writeFileReadOnlyFolder()
    {
        QDir().mkpath(output());
        // Other users get read and search on the path down to the output folder but no write on
        // the folder itself, so the refusal comes from the output folder's own permissions.
        QFile::setPermissions(m_dir.path(), QFile::permissions(m_dir.path()) | QFile::ReadGroup |
                                                QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        QFile::setPermissions(output(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                            QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                            QFile::ExeOther);
        JobRunner jobs;
        // Starts true, so the assertion below only passes if writeFile really returned false.
        bool ok = true;
        {
            // Only the write runs as nobody; the error text is read after the scope ends.
            AsNobody nobody;
            ok = jobs.writeFile("denied.txt", "x");
        }
        QVERIFY(!ok);
        // The script can learn why.
        const QString why = jobs.apiErrorText();
        QVERIFY2(why.startsWith(QLatin1String("writeFile failed: ")) &&
                     why.contains(QLatin1String("denied.txt")),
                 qPrintable(why));
        QVERIFY(!QFileInfo::exists(output("denied.txt")));
    }

    // The quota's refusal counts what was written: a write that failed wrote nothing, it only
    // takes a file's place so that failing in a loop ends too.
    void writeQuotaCounts_data()
    {
        // The quota is three files. A rewrite of the same file adds bytes but no new file (four
        // bytes, three files), and each failed write takes one file's place, so every row has used
        // up its three places before over.txt.
        QTest::addColumn<QStringList>("writes");
        QTest::addColumn<QString>("counted");
        // "taken" is a folder: writing a file there fails; so does a new file in "locked", a
        // folder the user may not write.
        QTest::newRow("all written") << QStringList{"a.txt", "b.txt", "c.txt"}
                                     << "3 bytes and 3 files written";
        QTest::newRow("one rewritten")
            << QStringList{"a.txt", "a.txt", "b.txt", "c.txt"} << "4 bytes and 3 files written";
        QTest::newRow("one failed") << QStringList{"a.txt", "taken", "b.txt"}
                                    << "2 bytes and 2 files written, 1 failed write counted as a file";
        QTest::newRow("a new file refused")
            << QStringList{"a.txt", "locked/b.txt", "c.txt"}
            << "2 bytes and 2 files written, 1 failed write counted as a file";
        QTest::newRow("all failed") << QStringList{"taken", "taken", "taken"}
                                    << "0 bytes and 0 files written, 3 failed writes counted as files";
    }
    void writeQuotaCounts()
    {
        QFETCH(QStringList, writes);
        QFETCH(QString, counted);
        QDir(output()).removeRecursively();
        // "taken" is a folder, so writing a file named taken fails; "locked" is written to as
        // nobody.
        QVERIFY(QDir().mkpath(output("taken")));
        QVERIFY(QDir().mkpath(output("locked")));
        // Owner gets full rights, group gets read and search, and others get nothing, on every
        // folder down to locked, so a write made as nobody fails.
        const QFile::Permissions groupRx =
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup;
        for (const QString &folder : {m_dir.path(), output(), output("locked")})
            QVERIFY(QFile::setPermissions(folder, groupRx));
        // The setting is removed as soon as the JobRunner exists, yet the refusal still reports 3
        // files, so the quota is read when the JobRunner is built.
        QVERIFY(AppSettings::instance().setValue("scripting", "writeQuotaEntries", 3));
        JobRunner jobs;
        AppSettings::instance().remove("scripting", "writeQuotaEntries");
        for (const QString &name : writes) {
            // Only writes into locked/ run as nobody; a write is expected to succeed only for a
            // .txt name written as the owner.
            std::optional<AsNobody> nobody;
            if (name.startsWith(QLatin1String("locked/")))
                nobody.emplace();
            QCOMPARE(jobs.writeFile(name, "x"), name.endsWith(QLatin1String(".txt")) && !nobody);
        }
        // The fourth place is refused and no file is created.
        QVERIFY(!jobs.writeFile("over.txt", "x"));
        QCOMPARE(
            jobs.apiErrorText(),
            QStringLiteral("writeFile refused: the write quota of this run (64 MiB, 3 files) is used up (%1)")
                .arg(counted));
        QVERIFY(!QFileInfo::exists(output("over.txt")));
        // The files expected on disk are the distinct plain .txt names, which leaves out taken and
        // locked/b.txt.
        QStringList files = writes.filter(QRegularExpression(QStringLiteral("^\\w+\\.txt$")));
        files.removeDuplicates();
        QCOMPARE(QDir(output()).entryList(QDir::Files).size(), files.size());
    }

    // The folder named in the settings, relative to the settings file's folder.
    void configuredFolder()
    {
        // The relative folder made/here is resolved against the settings file's folder, the
        // temporary folder. The setting is removed before the assertions, so it does not outlast a
        // failure.
        QVERIFY(AppSettings::instance().setValue("scripting", "outputFolder", "made/here"));
        JobRunner jobs;
        const bool ok = jobs.writeFile("c.txt", "x");
        AppSettings::instance().remove("scripting", "outputFolder");
        QVERIFY(ok);
        QVERIFY(QFileInfo::exists(m_dir.filePath("made/here/c.txt")));
    }
};

QTEST_MAIN(TestScriptJobs)
#include "tst_scriptjobs.moc"
