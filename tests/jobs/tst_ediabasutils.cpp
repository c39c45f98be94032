// Direct EDIABAS jobs against the test double library, run on a worker thread as scripts run them.
#include "apidouble.h"
#include "ediabas/ediabasapi.h"
#include "jobs/ediabasutils.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

// Registers ApiDoubleJob with the meta-type system so QTest::addColumn and QFETCH can carry it in
// data rows.
Q_DECLARE_METATYPE(ApiDoubleJob)

namespace {

struct Run
{
    // Stays -1 if the worker never stored a result.
    int state = -1;
    ResultList results;
    // Set by the zero timer; true means execApiJob let the worker thread process events.
    bool eventRan = false;
    qint64 ms = 0;
};

// Runs the job on a thread of its own; a zero timer of that thread must not fire during the job.
Run runOnWorker(ResultList results, bool openSession = true)
{
    Run run;
    run.results = results;
    // The lambda captures run and openSession by reference; wait() below keeps both alive until it
    // returns.
    QThread *t = QThread::create([&] {
        // Without apiInit no session is open, which the no-session row expects to end with state
        // 3.
        if (openSession)
            apiInit();
        QObject context;
        // The created thread runs no event loop of its own, so this timer fires only if something
        // inside execApiJob processes events.
        QTimer::singleShot(0, &context, [&] { run.eventRan = true; });
        EdiabasUtils utils;
        QElapsedTimer timer;
        timer.start();
        run.state = utils.execApiJob(QStringLiteral("DME"), QStringLiteral("JOB"), QStringLiteral("1;2"),
                                     run.results);
        run.ms = timer.elapsed();
    });
    t->start();
    t->wait();
    delete t;
    return run;
}

int countCalls(const QStringList &calls, const QString &fn, qsizetype end)
{
    int n = 0;
    // Counts entries among the first end calls that end in a space and the function name; end must
    // not exceed calls.size().
    for (qsizetype i = 0; i < end; ++i)
        n += calls[i].endsWith(QLatin1Char(' ') + fn);
    return n;
}

} // namespace

class TestEdiabasUtils : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(EdiabasApi::setLibraryPath(ApiDouble::path()));
        EdiabasPolling::Pacing p = EdiabasPolling::pacing();
        // A 1 ms poll interval keeps the 73 state reads of the stuck job well under the 5000 ms
        // the break test allows.
        p.pollMs = 1;
        EdiabasPolling::setPacing(p);
    }

    void init()
    {
        // Ends any session a previous test left open, so each test starts without one until
        // runOnWorker opens it.
        apiEnd();
        ApiDouble::setScript({});
    }

    void states_data()
    {
        QTest::addColumn<ApiDoubleJob>("job");
        QTest::addColumn<bool>("session");
        QTest::addColumn<int>("state");
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QStringList>("set1");

        ApiDoubleJob two;
        two.result("STAT_A", 4, "12").result("DATEN", 7, "0AFF");
        two.sets.append({{"STAT_B", 6, "text"}});
        // Keys 0, 1 and 2 come from the job and 7 is the old set that survives; set 1 shows the
        // numeric types 4 and 7 as long and binary.
        QTest::newRow("two sets fill 0, 1, 2") << two << true << 1 << QList<int>{0, 1, 2, 7}
                                               << QStringList{"STAT_A=12 long", "DATEN=0AFF binary"};

        ApiDoubleJob error;
        error.state = 3;
        error.errorCode = 100;
        error.errorText = "SYS-0005";
        QTest::newRow("error leaves the list")
            << error << true << 3 << QList<int>{7} << QStringList{"OLD=x text"};

        ApiDoubleJob broken;
        // 60 busy polls exceed the 51 polls allowed before the break, so the job is broken off
        // with state 2.
        broken.busyPolls = 60;
        QTest::newRow("busy too long is broken off")
            << broken << true << 2 << QList<int>{7} << QStringList{"OLD=x text"};

        ApiDoubleJob stuck;
        stuck.busyForever = true;
        // A job that ignores the break never ends; execApiJob gives up on it with state 0.
        stuck.breakIgnored = true;
        QTest::newRow("stuck after the break")
            << stuck << true << 0 << QList<int>{7} << QStringList{"OLD=x text"};

        QTest::newRow("no session") << ApiDoubleJob() << false << 3 << QList<int>{7}
                                    << QStringList{"OLD=x text"};
    }

    void states()
    {
        QFETCH(ApiDoubleJob, job);
        QFETCH(bool, session);
        QFETCH(int, state);
        QFETCH(QList<int>, keys);
        QFETCH(QStringList, set1);
        ApiDoubleScript s;
        s.jobs = {job};
        ApiDouble::setScript(s);

        CJobResult old;
        old.name = "OLD";
        old.valueText = "x";
        old.type = "text";
        ResultList before;
        // Sets 7 and 1 are prefilled so each row can show which of them the job replaces or leaves
        // untouched.
        before.insert(7, {old});
        before.insert(1, {old});
        const Run run = runOnWorker(before, session);

        QCOMPARE(run.state, state);
        QVERIFY2(!run.eventRan, "events were processed while the session was held");
        QList<int> got = run.results.keys();
        std::sort(got.begin(), got.end());
        // Key 1 is prefilled in every run, so it is always expected; sort and unique remove the
        // duplicate where the row lists it too.
        keys.append(1);
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        QCOMPARE(got, keys);
        QStringList shown;
        for (const CJobResult &r : run.results.value(1))
            shown << QString::fromUtf8(r.name) + '=' + r.valueText + ' ' + QString::fromUtf8(r.type);
        QCOMPARE(shown, set1);
        // Only a complete run checks set 0 as empty and set 2 as the single STAT_B result.
        if (state == 1) {
            QCOMPARE(run.results.value(0).size(), 0);
            QCOMPARE(run.results.value(2).size(), 1);
            QCOMPARE(run.results.value(2).first().displayName, QByteArray("STAT_B"));
        }
        // No row may end the session; apiEnd is left to init().
        QVERIFY(!ApiDouble::trace().contains(QStringLiteral("apiEnd")));
    }

    // The break comes from the 51st poll after the first state read, and is repeated never more
    // than the bounded settle polls allow.
    void breakAfterPollLimit()
    {
        ApiDoubleJob stuck;
        stuck.busyForever = true;
        stuck.breakIgnored = true;
        ApiDoubleScript s;
        s.jobs = {stuck};
        ApiDouble::setScript(s);
        const Run run = runOnWorker({});
        QCOMPARE(run.state, 0);
        const QStringList calls = ApiDouble::calls();
        // breakAt is the index of the first apiBreak in the recorded call sequence.
        const qsizetype breakAt = calls.indexOf(QRegularExpression(".* apiBreak$"));
        QVERIFY(breakAt > 0);
        // One discarded read, the first state read, then 51 polls.
        QCOMPARE(countCalls(calls, QStringLiteral("apiState"), breakAt), 2 + 51);
        // After the break, 20 further state reads follow before the job is given up.
        QCOMPARE(countCalls(calls, QStringLiteral("apiState"), calls.size()), 2 + 51 + 20);
        QCOMPARE(ApiDouble::trace(QStringLiteral("apiBreak")).size(), 1);
        QVERIFY(run.ms < 5000);
    }

    void refusedOnGuiThread()
    {
        EdiabasUtils utils;
        QSignalSpy finished(&utils, &EdiabasUtils::apiFinished);
        ResultList results;
        // On the thread running the test, execApiJob returns 3 without calling the API and leaves
        // results empty, yet still emits apiFinished once.
        QCOMPARE(utils.execApiJob("DME", "JOB", "", results), 3);
        QVERIFY(results.isEmpty());
        QCOMPARE(ApiDouble::calls(), QStringList());
        QCOMPARE(finished.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestEdiabasUtils)
#include "tst_ediabasutils.moc"
