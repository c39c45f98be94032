#include "jobs/datareceiver.h"
#include "jobs/globaljobreceiver.h"
#include "jobs/jobringbuffer.h"
#include "logcapture.h"
#include "testresultwindow.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

namespace {

JobPtr makeJob(const QByteArray &ecu, const QByteArray &name, int results, double value = 0.0,
               const QByteArray &virtualName = {})
{
    auto job = QSharedPointer<CJob>::create(ecu, name);
    job->virtualName = virtualName;
    for (int i = 0; i < results; ++i) {
        CJobResult r;
        r.name = "R" + QByteArray::number(i);
        r.format = FormatReal;
        r.realValue = value;
        job->addResult(r);
    }
    return job;
}

// Spins the calling thread without its event loop until the condition holds (or 10 s pass).
template <typename Cond> bool waitBlocking(Cond cond)
{
    QElapsedTimer t;
    t.start();
    while (!cond() && t.elapsed() < 10000)
        QThread::msleep(1);
    return cond();
}

} // namespace

class TestDataReceiver : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        for (const CJob &j : GlobalJobReceiver::instance()->getAllJobs())
            GlobalJobReceiver::instance()->removeJob(j);
    }

    void filterByQueueKey_data()
    {
        QTest::addColumn<QByteArray>("ecu");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("virtualName");
        QTest::addColumn<bool>("passes");
        // The window watches STATUS_LESEN on BMS46DS1; another window watches the virtual name.
        QTest::newRow("same job, same ECU")
            << QByteArray("BMS46DS1") << QByteArray("STATUS_LESEN") << QByteArray() << true;
        QTest::newRow("same job, other ECU")
            << QByteArray("MSV70") << QByteArray("STATUS_LESEN") << QByteArray() << false;
        QTest::newRow("other job") << QByteArray("BMS46DS1") << QByteArray("IDENT") << QByteArray() << false;
        QTest::newRow("case differs")
            << QByteArray("bms46ds1") << QByteArray("STATUS_LESEN") << QByteArray() << false;
        QTest::newRow("virtual name is the key")
            << QByteArray("BMS46DS1") << QByteArray("IDENT") << QByteArray("STATUS_LESEN") << true;
        QTest::newRow("NUL-padded fields")
            << QByteArray("BMS46DS1\0\0", 10) << QByteArray("STATUS_LESEN\0", 13) << QByteArray() << true;
    }

    void filterByQueueKey()
    {
        QFETCH(QByteArray, ecu);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, virtualName);
        QFETCH(bool, passes);
        TestResultWindow window;
        DataReceiver receiver(window);
        const CJob watched("BMS46DS1", "STATUS_LESEN");
        receiver.setJob(&watched);
        receiver.onJobFinished(makeJob(ecu, name, 2, 1.0, virtualName), 0);
        QCOMPARE(window.resultCount(), passes ? 1 : 0);
        QCOMPARE(receiver.receivedCount(), passes ? 1u : 0u);
        QCOMPARE(receiver.lastJob().isNull(), !passes);
    }

    void emptyKeyMatchesOnlyEmptyKey()
    {
        TestResultWindow window;
        DataReceiver receiver(window);
        const CJob watched("", "");
        receiver.setJob(&watched);
        receiver.onJobFinished(makeJob("", "X", 1), 0);
        receiver.onJobFinished(makeJob("", "", 1), 0);
        QCOMPARE(window.resultCount(), 1);
        QVERIFY(window.results().first()->jobName.isEmpty());
    }

    // The Data Logger window sets no job and sees every successful job of the process.
    void noJobPassesEverything()
    {
        TestResultWindow window;
        DataReceiver receiver(window);
        receiver.onJobFinished(makeJob("DME", "A", 1), 0);
        receiver.onJobFinished(makeJob("EGS", "B", 1), 0);
        receiver.onJobFinished(makeJob("EGS", "C", 1), 21);
        QCOMPARE(window.resultCount(), 2);
        QCOMPARE(receiver.receivedCount(), 3u);
        QCOMPARE(receiver.lastResult(), 21);
    }

    void newResultSetsAndFailures()
    {
        TestResultWindow window;
        DataReceiver receiver(window);
        const CJob watched("DME", "STATUS");
        receiver.setJob(&watched);

        receiver.onJobFinished(makeJob("DME", "STATUS", 0), 98); // failed: no handler call, no count
        QVERIFY(window.events().isEmpty());
        QCOMPARE(receiver.lastResult(), 98);
        QVERIFY(!receiver.lastJob().isNull());

        receiver.onJobFinished(makeJob("DME", "STATUS", 3), 0);
        receiver.onJobFinished(makeJob("DME", "STATUS", 3), 0);
        receiver.onJobFinished(makeJob("DME", "STATUS", 5), 7); // failed run with another shape
        receiver.onJobFinished(makeJob("DME", "STATUS", 5), 0);
        receiver.onJobFinished(makeJob("DME", "STATUS", 3), 0);
        QCOMPARE(window.events(),
                 (QStringList{"new:3", "result", "result", "new:5", "result", "new:3", "result"}));
        QCOMPARE(receiver.receivedCount(), 6u);
        // The registry follows the latest result set.
        QCOMPARE(GlobalJobReceiver::instance()->getJob(QStringLiteral("STATUS.DME")).resultCount(), 3);
    }

    // Without a watched job, each job on its ECU keeps its own result set: two ECUs (or a virtual
    // job) that run a job of one name with other result counts are no new result set at every run.
    void resultSetsPerJobAndEcu_data()
    {
        QTest::addColumn<QByteArray>("otherEcu");
        QTest::addColumn<QByteArray>("otherVirtualName");
        QTest::newRow("same job name, another ECU") << QByteArray("EGS") << QByteArray();
        QTest::newRow("virtual job on the same job, same ECU") << QByteArray("DME") << QByteArray("STATUS_B");
    }
    void resultSetsPerJobAndEcu()
    {
        QFETCH(QByteArray, otherEcu);
        QFETCH(QByteArray, otherVirtualName);
        TestResultWindow window;
        DataReceiver receiver(window);
        for (int i = 0; i < 3; ++i) {
            receiver.onJobFinished(makeJob("DME", "STATUS", 3), 0);
            receiver.onJobFinished(makeJob(otherEcu, "STATUS", 5, 0.0, otherVirtualName), 0);
        }
        QCOMPARE(window.events(),
                 (QStringList{"new:3", "result", "new:5", "result", "result", "result", "result", "result"}));
    }

    void stoppedReceiverDropsJobs()
    {
        LogCapture log("datareceiver", log4cplus::DEBUG_LOG_LEVEL);
        TestResultWindow window;
        DataReceiver receiver(window);
        receiver.setStopped(true);
        receiver.onJobFinished(makeJob("DME", "STATUS", 1), 0);
        QCOMPARE(window.resultCount(), 0);
        QCOMPARE(receiver.receivedCount(), 0u);
        QCOMPARE(log.matching(QStringLiteral("stopped: job=STATUS")).size(), 1);
    }

    // Through the ring on the shared worker thread, as a window uses it.
    void drainsOnTheSharedWorkerThread()
    {
        JobRingBuffer::instance().push(makeJob("DME", "STATUS", 1, -1.0), 0); // before the receiver
        TestResultWindow window;
        const CJob watched("DME", "STATUS");
        DataReceiver *receiver = window.attach(&watched, 2);
        const int readers = JobRingBuffer::instance().readerCount();
        receiver->startRingDrain(100); // ignored, and no second cursor
        QCOMPARE(receiver->drainInterval(), 2);
        QCOMPARE(JobRingBuffer::instance().readerCount(), readers);

        for (int i = 0; i < 50; ++i) {
            JobRingBuffer::instance().push(makeJob("DME", "STATUS", 1, i), 0);
            JobRingBuffer::instance().push(makeJob("EGS", "STATUS", 1, 1000 + i), 0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(window.guiJobs().size(), 50, 10000);
        for (int i = 0; i < 50; ++i)
            QCOMPARE(window.guiJobs().at(i)->resultAt(0).realValue, double(i));
        for (QThread *t : window.threads())
            QCOMPARE(t, sharedWorkerThread());
        QCOMPARE(receiver->lastJob()->resultAt(0).realValue, 49.0);
    }

    // Windows opened and closed all day: each closed receiver hands its ring cursor back.
    void closedReceiversFreeTheirCursors()
    {
        const int before = JobRingBuffer::instance().readerCount();
        const CJob watched("DME", "OPENCLOSE");
        for (int i = 0; i < 1000; ++i) {
            TestResultWindow window;
            window.attach(&watched, 50);
            JobRingBuffer::instance().push(makeJob("DME", "OPENCLOSE", 1, i), 0);
        }
        // At most where it was: receivers of earlier cases may still be going away meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(JobRingBuffer::instance().readerCount() <= before, 10000);
    }

    // The drain runs on the worker thread: a blocked GUI thread delays nothing.
    void drainsWhileTheGuiThreadIsBlocked()
    {
        TestResultWindow window;
        const CJob watched("DME", "BLOCKED");
        window.attach(&watched, 2);
        for (int i = 0; i < 5; ++i)
            JobRingBuffer::instance().push(makeJob("DME", "BLOCKED", 1, i), 0);
        QVERIFY(waitBlocking([&] { return window.resultCount() == 5; }));
    }

    // An open window whose job is not published costs nothing: no drain and no timer, before or
    // after a publish it took in.
    void idleReceiverDoesNoWork()
    {
        TestResultWindow window;
        const CJob watched("DME", "IDLE");
        DataReceiver *receiver = window.attach(&watched, 2);
        const auto settle = [receiver] {
            QTest::qWait(50); // 25 drain intervals
            bool timerActive = true;
            // Runs after whatever the receiver's thread had queued.
            QMetaObject::invokeMethod(
                receiver, [&] { timerActive = receiver->findChild<QTimer *>()->isActive(); },
                Qt::BlockingQueuedConnection);
            return !timerActive;
        };
        QVERIFY(settle());
        QCOMPARE(receiver->drainCount(), 0u);

        JobRingBuffer::instance().push(makeJob("DME", "IDLE", 1, 7.0), 0);
        QTRY_COMPARE_WITH_TIMEOUT(window.resultCount(), 1, 10000);
        QVERIFY(settle());
        const quint64 drains = receiver->drainCount();
        QVERIFY(drains >= 1);
        QVERIFY(settle());
        QCOMPARE(receiver->drainCount(), drains);
        QCOMPARE(window.resultCount(), 1);
    }

    void burstFromAnotherThreadArrivesWhole_data()
    {
        QTest::addColumn<int>("intervalMs");
        QTest::newRow("plot window, 2 ms") << 2;
        QTest::newRow("2D chart, 50 ms") << 50;
    }

    // A burst published from another thread, interleaved with another job's, reaches the handler
    // whole and in publish order, while the receiver is woken at most once per interval.
    void burstFromAnotherThreadArrivesWhole()
    {
        QFETCH(int, intervalMs);
        constexpr int Count = 3000; // with the other job's, well inside the ring
        TestResultWindow window;
        const CJob watched("DME", "BURST");
        DataReceiver *receiver = window.attach(&watched, intervalMs);
        QThread *producer = QThread::create([] {
            for (int i = 0; i < Count; ++i) {
                JobRingBuffer::instance().push(makeJob("DME", "BURST", 1, i), 0);
                JobRingBuffer::instance().push(makeJob("EGS", "BURST", 1, -i), 0);
            }
        });
        producer->start();
        producer->wait();
        delete producer;
        QTRY_COMPARE_WITH_TIMEOUT(window.guiJobs().size(), Count, 20000);
        const QList<JobPtr> results = window.results();
        QCOMPARE(results.size(), Count);
        for (int i = 0; i < Count; ++i) {
            QCOMPARE(results.at(i)->resultAt(0).realValue, double(i));
            QCOMPARE(window.guiJobs().at(i).data(), results.at(i).data());
        }
        QCOMPARE(receiver->receivedCount(), quint64(Count));
        QVERIFY(receiver->drainCount() <= quint64(Count));
    }

    // A window that closes while its handler runs: detach waits for that call and no call follows.
    void detachWaitsForTheRunningHandler()
    {
        std::atomic<bool> inHandler{false};
        std::atomic<bool> release{false};
        auto window = std::make_unique<TestResultWindow>();
        const auto unblock = qScopeGuard([&] { release = true; });
        window->setOnResult([&](const JobPtr &) {
            inHandler = true;
            while (!release)
                QThread::msleep(1);
            QThread::msleep(20);
            inHandler = false;
        });
        const CJob watched("DME", "SLOW");
        window->attach(&watched, 2);
        JobRingBuffer::instance().push(makeJob("DME", "SLOW", 1), 0);
        JobRingBuffer::instance().push(makeJob("DME", "SLOW", 1), 0);
        QVERIFY(waitBlocking([&] { return inHandler.load(); }));
        release = true;
        window->detach();
        QVERIFY(!inHandler);
        const int seen = window->resultCount();
        window.reset(); // the window goes away at once, as a closing window does
        JobRingBuffer::instance().push(makeJob("DME", "SLOW", 1), 0);
        QTest::qWait(50);
        QCOMPARE(seen, 1); // the call detach waited for, and none after it
    }
};

QTEST_GUILESS_MAIN(TestDataReceiver)
#include "tst_datareceiver.moc"
