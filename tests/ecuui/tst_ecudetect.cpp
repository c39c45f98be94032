// ECU detection through its window against the EDIABAS test double.
#include "base/appsettings.h"
#include "ecu/ecudetectworker.h"
#include "ecutoolfixture.h"
#include "jobs/ediabassessionclaim.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace EcuTool;

using Jobs = QList<ApiDoubleJob>;
// Registers the job list type so QTest::addColumn<Jobs> and QFETCH can carry it through QVariant.
Q_DECLARE_METATYPE(Jobs)

namespace {

// apiState calls of the calls list between the first index of from and the next of to.
int statesBetween(const QStringList &calls, const QString &from, const QString &to, qsizetype *toAt = nullptr)
{
    // Returns the index of the first entry at or after start that ends in a space followed by fn,
    // or -1 when there is none.
    const auto find = [&](const QString &fn, qsizetype start) {
        for (qsizetype i = start; i < calls.size(); ++i)
            if (calls[i].endsWith(QLatin1Char(' ') + fn))
                return i;
        return qsizetype(-1);
    };
    const qsizetype a = find(from, 0);
    // When from is missing, a is -1 and this search starts at 0, but the check below still rejects
    // the pair.
    const qsizetype b = find(to, a + 1);
    if (a < 0 || b < 0)
        return -1;
    // toAt is written only when both calls were found, so a caller's initial value survives a -1
    // result.
    if (toAt)
        *toAt = b;
    // Both end points are excluded: for calls "t apiJob", "t apiState", "t apiState", "t
    // apiBreak", a is 0, b is 3 and the result is 2.
    int n = 0;
    for (qsizetype i = a + 1; i < b; ++i)
        n += calls[i].endsWith(QLatin1String(" apiState"));
    return n;
}

} // namespace

// Every test runs an EcuDetectWindow through runDetection against the scripted ApiDouble; m_dir
// lives as long as the test object, so the folder entered in initTestCase stays valid for all
// functions.
class TestEcuDetect : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase() { QVERIFY(enterTestFolder(m_dir)); }

    // Runs after each test function: it restores the fast pacing that closingDuringAJob slows
    // down, and fails the test if a detection left the session claim held.
    void cleanup()
    {
        EdiabasPolling::setPacing(fastPacing());
        QVERIFY(!EdiabasSessionClaim::isClaimed());
    }

    // Each row gives the scripted answers, the expected ECU name (empty when none is found), and
    // the groups expected to be queried, as a prefix of all in the order detection asks them.
    void detects_data()
    {
        QTest::addColumn<Jobs>("jobs");
        QTest::addColumn<QString>("ecu");
        QTest::addColumn<QStringList>("asked");
        const QStringList all{"D_0012", "D_MOTOR", "D_MOTOR2", "G_MOTOR", "G_MOTOR2"};
        QTest::newRow("second group answers")
            << Jobs{job("D_0012", {{"JOB_STATUS", "OKAY"}}), job("D_MOTOR", {{"VARIANTE", "MSV70"}})}
            << "MSV70" << all.mid(0, 2);
        // Only a result named exactly VARIANTE is taken, so the lower and mixed case names are
        // passed over and D_MOTOR2 is reached.
        QTest::newRow("letter case of the name counts")
            << Jobs{job("D_0012", {{"variante", "WRONG"}}), job("D_MOTOR", {{"Variante", "WRONG"}}),
                    job("D_MOTOR2", {{"VARIANTE", "MS45"}})}
            << "MS45" << all.mid(0, 3);
        // D_0012 answers with an empty VARIANTE, so detection goes on; all.mid(0, 4) expects
        // D_0012, D_MOTOR, D_MOTOR2 and G_MOTOR to be asked, with G_MOTOR answering ME9.
        QTest::newRow("empty variant passed over")
            << Jobs{job("D_0012", {{"VARIANTE", ""}, {"X", "1"}}), job("G_MOTOR", {{"VARIANTE", "ME9"}})}
            << "ME9" << all.mid(0, 4);
        // One job answering with two result sets, each holding a VARIANTE; the row expects the
        // value from the first set.
        ApiDoubleJob twoSets = job("D_0012", {{"VARIANTE", "FIRST"}});
        twoSets.sets.append({{"VARIANTE", 6, "SECOND"}});
        QTest::newRow("first set wins") << Jobs{twoSets} << "FIRST" << all.mid(0, 1);
        // With nothing scripted every group is asked and the failure line ends the output.
        QTest::newRow("none answers") << Jobs{} << QString() << all;
    }

    // Without an EDIABAS library (simulation mode) the window says what detection needs.
    void withoutLibrarySaysWhatItNeeds()
    {
        // The scope guard puts the double's library back even when a check below returns early, so
        // later tests still reach ApiDouble.
        QVERIFY(EdiabasApi::setLibraryPath(QString()));
        const auto restore = qScopeGuard([] { EdiabasApi::setLibraryPath(ApiDouble::path()); });
        EcuDetectWindow w;
        const QStringList lines = runDetection(w);
        QVERIFY2(lines.last().startsWith(QLatin1String("Detecting an ECU needs an EDIABAS installation")),
                 qPrintable(lines.join('\n')));
    }

    void detects()
    {
        QFETCH(Jobs, jobs);
        QFETCH(QString, ecu);
        QFETCH(QStringList, asked);
        script(jobs);
        EcuDetectWindow w;
        // The spy is attached before the run so an emission during runDetection is recorded.
        QSignalSpy detected(&w, &EcuDetectWindow::ecuDetected);
        const QStringList lines = runDetection(w);

        QStringList expected{"Detection started..."};
        for (const QString &g : asked)
            expected << "Querying: " + g;
        expected << (ecu.isEmpty() ? QString::fromUtf8("Detection failed \u2014 no ECU found.")
                                   : "Detected: " + ecu);
        QCOMPARE(lines, expected);
        QCOMPARE(w.findChild<QLabel *>("lblECU")->text(), ecu);
        QCOMPARE(detected.size(), ecu.isEmpty() ? 0 : 1);
        if (!ecu.isEmpty())
            QCOMPARE(detected.first().first().toString(), ecu);
        QStringList jobsAsked;
        // Each asked group must appear once, with job INITIALISIERUNG, in the same order; an extra
        // or skipped group fails the comparison.
        for (const QString &g : asked)
            jobsAsked << g + " INITIALISIERUNG";
        QCOMPARE(apiJobs(), jobsAsked);
        // Our own session, ended at the end.
        const QStringList trace = ApiDouble::trace();
        // The trace starting with apiInit and ending with apiEnd shows detection opened its own
        // session and closed it.
        QCOMPARE(trace.first(), QStringLiteral("apiInit"));
        QCOMPARE(trace.last(), QStringLiteral("apiEnd"));
        QVERIFY(!ApiDouble::sessionOpen());
    }

    // EDIABAS's error texts are shown as they are (markup, entities and all); an empty one gives
    // an empty line.
    void errorTexts_data()
    {
        QTest::addColumn<QByteArray>("errorText");
        QTest::addColumn<QByteArray>("variant");
        QTest::newRow("markup") << QByteArray("<b>x</b> & y") << QByteArray("<i>V</i>");
        QTest::newRow("ampersand") << QByteArray("IFH-0009: A & B") << QByteArray("E&F");
        QTest::newRow("greater than") << QByteArray("speed > 0") << QByteArray("MS>45");
        QTest::newRow("entity text") << QByteArray("&amp; &lt;") << QByteArray("&gt;");
    }

    // Both failing jobs get state 3; only D_0012 carries an error text, so D_MOTOR yields the
    // empty line expected after its query.
    void errorTexts()
    {
        QFETCH(QByteArray, errorText);
        QFETCH(QByteArray, variant);
        ApiDoubleJob failing = job("D_0012");
        failing.state = 3;
        failing.errorText = errorText;
        ApiDoubleJob silent = job("D_MOTOR");
        silent.state = 3;
        script({failing, silent, job("D_MOTOR2", {{"VARIANTE", variant}})});
        EcuDetectWindow w;
        const QStringList lines = runDetection(w);
        const QString text = QString::fromLatin1(errorText);
        const QString name = QString::fromLatin1(variant);
        QCOMPARE(lines, (QStringList{"Detection started...", "Querying: D_0012", text, "Querying: D_MOTOR",
                                     "", "Querying: D_MOTOR2", "Detected: " + name}));
        QCOMPARE(w.findChild<QLabel *>("lblECU")->text(), name);
        // Plain text format keeps markup in the variant from being rendered by the label.
        QCOMPARE(w.findChild<QLabel *>("lblECU")->textFormat(), Qt::PlainText);
    }

    // apiBreak after poll 201; a job that stays busy gets 20 settle polls and a fresh session.
    void busyJobBrokenOff_data()
    {
        QTest::addColumn<bool>("stuck");
        QTest::newRow("breaks") << false;
        QTest::newRow("stays busy") << true;
    }

    // D_0012 never finishes and must be broken off; D_MOTOR then still answers, proving detection
    // continues after the break.
    void busyJobBrokenOff()
    {
        QFETCH(bool, stuck);
        ApiDoubleJob busy = job("D_0012");
        busy.busyForever = true;
        busy.breakIgnored = stuck;
        script({busy, job("D_MOTOR", {{"VARIANTE", "MSV70"}})});
        EcuDetectWindow w;
        const QStringList lines = runDetection(w);
        QVERIFY2(lines.contains("Detected: MSV70"), qPrintable(lines.join('|')));
        const QStringList calls = ApiDouble::calls();
        qsizetype breakAt = -1;
        // Counts the apiState calls between the first apiJob and the first apiBreak; breakAt
        // receives the break's index for the settle count below.
        QCOMPARE(statesBetween(calls, "apiJob", "apiBreak", &breakAt), 1 + 201);
        int settle = 0;
        // Settle polls are the unbroken run of apiState calls right after the break: 1 when the
        // job stops at once, 20 when it stays busy.
        for (qsizetype i = breakAt + 1; i < calls.size() && calls[i].endsWith(" apiState"); ++i)
            ++settle;
        QCOMPARE(settle, stuck ? 20 : 1);
        const QStringList trace = ApiDouble::trace();
        // afterBreak holds at most the four trace entries following the first apiBreak; mid clamps
        // when fewer remain.
        const qsizetype brk = trace.indexOf("apiBreak");
        const QStringList afterBreak = trace.mid(brk + 1, 4);
        if (stuck) // the layer's apiEnd breaks the job once more
            QCOMPARE(afterBreak, (QStringList{"apiBreak", "END WHILE BUSY", "apiEnd", "apiInit"}));
        else
            QCOMPARE(afterBreak.first(), QStringLiteral("apiJob D_MOTOR INITIALISIERUNG "));
    }

    // Closing the window during a job returns at once; the detection breaks the job off and ends.
    void closingDuringAJob()
    {
        EdiabasPolling::Pacing slow = fastPacing();
        slow.pollMs = 50; // a stuck job's settle then takes a second
        EdiabasPolling::setPacing(slow);
        ApiDoubleJob busy = job("D_0012");
        busy.busyForever = true;
        busy.breakIgnored = true;
        script({busy});
        // Allocated on the heap so it can be deleted, and timed, while its job is still running.
        auto *w = new EcuDetectWindow;
        w->findChild<QPushButton *>("detectButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(apiJobs().contains("D_0012 INITIALISIERUNG"), 20000);
        QElapsedTimer clock;
        clock.start();
        // Deleting must return within a second even though the stuck job's settle takes about that
        // long, so the settling finishes after the window is gone.
        delete w;
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        // The claim release and the final apiEnd come from the detection finishing on its own
        // after the window closed.
        QTRY_VERIFY_WITH_TIMEOUT(!EdiabasSessionClaim::isClaimed(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(ApiDouble::trace().last(), QStringLiteral("apiEnd"), 20000);
        // No group after D_0012 is asked once the window is closed.
        QCOMPARE(apiJobs(), QStringList{"D_0012 INITIALISIERUNG"});
        QVERIFY(ApiDouble::trace().contains("apiBreak"));
        // Processes the pending deferred deletions now, so objects queued with deleteLater are
        // destroyed before the next test function.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A second detection starts with an empty box and label.
    void secondDetectionStartsClean()
    {
        script({job("D_0012", {{"VARIANTE", "A"}})});
        EcuDetectWindow w;
        QCOMPARE(runDetection(w).last(), QStringLiteral("Detected: A"));
        // An empty script makes the second run find nothing, so leftovers from the first run would
        // be the only way "Detected: A" or its label text could appear.
        script({});
        const QStringList lines = runDetection(w);
        QCOMPARE(lines.first(), QStringLiteral("Detection started..."));
        QCOMPARE(lines.count("Detected: A"), 0);
        QVERIFY(w.findChild<QLabel *>("lblECU")->text().isEmpty());
    }
};

// Expands to a main that creates the application and runs every private slot of TestEcuDetect.
QTEST_MAIN(TestEcuDetect)
#include "tst_ecudetect.moc"
