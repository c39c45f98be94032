// ECU detection and the module scan share the EDIABAS session with the job runner through the
// session claim: the runner hands its session over, and gets it back, around the whole tool run.
#include "ecucatalogue.h"
#include "ecutoolfixture.h"
#include "jobs/ediabassessionclaim.h"
#include "jobs/jobqueue.h"
#include "jobs/qrunnerthread.h"
#include "jobs/runnerservice.h"
#include "runnerstatuslog.h"

#include <QSemaphore>
#include <QThread>

using namespace EcuTool;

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

// Runs a detection or a scan with the runner; what the window shows at the end.
// Detection: the text box; scan: the status line.
QString runTool(const QString &tool, QRunnerThread *runner)
{
    if (tool == QLatin1String("detection")) {
        EcuDetectWindow w(nullptr, runner);
        return runDetection(w).join(QLatin1Char('\n'));
    }
    ModuleScanWindow w(nullptr, nullptr, runner);
    return runScan(w);
}

// What a successful run shows.
QString success(const QString &tool)
{
    return tool == QLatin1String("detection") ? QStringLiteral("Detected: MSV70")
                                              : QStringLiteral("Scan complete. 1 of 1 modules found.");
}

} // namespace

class TestEcuSession : public QObject
{
    Q_OBJECT
    EcuCatalogue m_catalogue;
    std::unique_ptr<RunnerService> m_service;
    std::unique_ptr<StatusLog> m_statuses;

    // The runner polling "DME POLL" (or job), as the main window runs it.
    bool pollJob(const QByteArray &job = "POLL")
    {
        m_service = std::make_unique<RunnerService>(false);
        m_statuses = std::make_unique<StatusLog>(m_service->worker());
        CJob poll("DME", job);
        if (!JobQueue::instance()->addJob(poll) || !::startPolling(*m_service, *m_statuses))
            return false;
        return QTest::qWaitFor([&] { return apiJobs().contains("DME " + job); }, 20000);
    }

    QRunnerThread *runner() const { return m_service->worker(); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_catalogue.build());
        QVERIFY(m_catalogue.write("ecu/D_MOTOR.grp", "group\n"));
        QVERIFY(m_catalogue.enter());
        QVERIFY(EdiabasApi::setLibraryPath(ApiDouble::path()));
    }

    void init()
    {
        EdiabasPolling::setPacing(fastPacing());
        ApiDoubleJob poll;
        poll.ecu = "DME";
        poll.job = "POLL";
        poll.result("STAT_WERT", 6, "1");
        ApiDoubleJob longJob = poll;
        longJob.job = "LONG";
        longJob.busyMs = 2000;
        script({poll, longJob, job("D_MOTOR", {{"VARIANTE", "MSV70"}})});
    }

    void cleanup()
    {
        if (m_service)
            QVERIFY(m_service->shutdown());
        m_statuses.reset();
        m_service.reset();
        JobQueue::destroy();
        apiEnd();
        QVERIFY(!EdiabasSessionClaim::isClaimed());
    }

    void tools_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::newRow("detection") << "detection";
        QTest::newRow("scan") << "scan";
    }

    // No runner call between the tool's first and last call, all on the tool's thread; the runner
    // polls again afterwards.
    void runnerHandsOverAndResumes_data() { tools_data(); }
    void runnerHandsOverAndResumes()
    {
        QFETCH(QString, tool);
        QVERIFY(pollJob());
        const QString shown = runTool(tool, runner());
        QVERIFY2(shown.contains(success(tool)), qPrintable(shown));
        QStringList trace = ApiDouble::threadTrace();
        const QString runnerTag = tagOf(trace.at(indexOfContaining(trace, "apiJob DME POLL")));
        const QString toolTag = tagOf(trace.at(indexOfContaining(trace, "apiJob D_MOTOR")));
        QVERIFY(runnerTag != toolTag);
        qsizetype first = -1;
        qsizetype last = -1;
        for (qsizetype i = 0; i < trace.size(); ++i) {
            if (tagOf(trace[i]) == toolTag) {
                last = i;
                if (first < 0)
                    first = i;
            }
        }
        for (qsizetype i = first; i <= last; ++i)
            QVERIFY2(tagOf(trace[i]) == toolTag, qPrintable(trace.mid(first, last - first + 1).join('|')));
        QCOMPARE(trace.at(first), toolTag + " apiInit"); // the runner had ended its own session
        QCOMPARE(trace.at(last), toolTag + " apiEnd");
        QVERIFY(!runner()->isPaused());
        QTRY_VERIFY_WITH_TIMEOUT(indexOfContaining(ApiDouble::threadTrace(), "apiJob DME POLL", last) > last,
                                 20000);
    }

    void pausedRunnerStaysPaused_data() { tools_data(); }
    void pausedRunnerStaysPaused()
    {
        QFETCH(QString, tool);
        QVERIFY(pollJob());
        QVERIFY(pauseAndWait(*m_service, *m_statuses));
        const QString shown = runTool(tool, runner());
        QVERIFY2(shown.contains(success(tool)), qPrintable(shown));
        QVERIFY(runner()->isPaused());
        const QStringList trace = ApiDouble::threadTrace();
        const qsizetype toolEnd = trace.lastIndexOf(QRegularExpression(".* apiEnd$"));
        QTest::qWait(100); // room for a wrongly resumed runner to show up
        QCOMPARE(indexOfContaining(ApiDouble::threadTrace(), "apiJob DME POLL", toolEnd), -1);
    }

    // The runner does not hand over in time: the tool says EDIABAS is busy and calls nothing.
    void releaseTimesOut_data() { tools_data(); }
    void releaseTimesOut()
    {
        QFETCH(QString, tool);
        EdiabasPolling::setPacing(fastPacing(300));
        QVERIFY(pollJob("LONG"));
        const QString shown = runTool(tool, runner());
        QVERIFY2(
            shown.contains("EDIABAS is busy: the job runner did not hand over the session within 300 ms"),
            qPrintable(shown));
        const QStringList trace = ApiDouble::threadTrace();
        const QString runnerTag = tagOf(trace.first());
        for (const QString &line : trace)
            QVERIFY2(tagOf(line) == runnerTag, qPrintable(trace.join('|')));
        QVERIFY(!runner()->isPaused());
    }

    void secondClaimRefused_data() { tools_data(); }
    void secondClaimRefused()
    {
        QFETCH(QString, tool);
        QSemaphore held;
        QSemaphore done;
        std::unique_ptr<QThread> holder(QThread::create([&] {
            EdiabasSessionClaim claim(nullptr, QStringLiteral("INPA Engine"));
            held.release(claim.isHeld() ? 1 : 0);
            done.acquire();
        }));
        holder->start();
        QVERIFY(held.tryAcquire(1, 20000));
        const QString shown = runTool(tool, nullptr);
        done.release();
        QVERIFY(holder->wait(20000));
        QVERIFY2(shown.contains("EDIABAS is busy: INPA Engine is using the session"), qPrintable(shown));
        QVERIFY(ApiDouble::trace().isEmpty());
    }

    // A claim taken from a polling runner that is shut down meanwhile (the main window closing
    // during a detection) leaves the gone runner alone when it is given back.
    void claimOutlivesRunner()
    {
        QVERIFY(pollJob());
        QSemaphore held;
        QSemaphore done;
        QRunnerThread *worker = runner();
        std::unique_ptr<QThread> holder(QThread::create([&] {
            EdiabasSessionClaim claim(worker, QStringLiteral("Script"));
            held.release(claim.isHeld() ? 1 : 0);
            done.acquire();
        }));
        holder->start();
        QVERIFY(held.tryAcquire(1, 20000));
        QVERIFY(m_service->shutdown());
        m_service.reset();
        done.release();
        QVERIFY(holder->wait(20000));
    }
};

QTEST_MAIN(TestEcuSession)
#include "tst_ecusession.moc"
