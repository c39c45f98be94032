// The coordinator borrows the EDIABAS session for Real mode only and once per window, gives it
// back at the close, forwards keys only while a script runs, and escalates a stop that hangs.
#include "apidouble.h"
#include "ediabas/ediabasapi.h"
#include "inpahost/inparealsession.h"
#include "inpahost/inparunnerthread.h"
#include "inpahost/inpasessioncoordinator.h"
#include "logcapture.h"
#include "windowscripts.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestInpaSessionCoordinator : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    static void blockingJob() { ApiDouble::setHeldJob("MSD80", "IDENT"); }

    // Starts the blocked script in Real mode and waits until its job hangs in the library.
    bool startBlocked(InpaSessionCoordinator &c)
    {
        blockingJob();
        c.setMode(0, QString());
        c.startScript(path("blocked.ipo"));
        return QTest::qWaitFor([] { return !ApiDouble::trace("apiJob MSD80 IDENT").isEmpty(); }, 20000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(WindowScripts::writeAll(QDir(m_dir.path())));
        QVERIFY(EdiabasApi::setLibraryPath(ApiDouble::path()));
    }

    void init() { ApiDouble::setScript({}); }

    void cleanup()
    {
        QVERIFY(InpaRunnerThread::waitForRetiredThreads(20000));
        QVERIFY(!InpaRealSession::isOpen());
    }

    // beforeStart at the first Real-mode start only; afterStop once, at the close, after any
    // Real start. Each start here fails to load, so every script ends at once.
    void sessionCallbacks_data()
    {
        QTest::addColumn<QList<int>>("modes");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("Real, Real") << QList<int>{0, 0}
                                    << QStringList{"start 0", "before", "start 1", "close", "after"};
        QTest::newRow("Simulator, Real")
            << QList<int>{1, 0} << QStringList{"start 0", "start 1", "before", "close", "after"};
        QTest::newRow("Real, Simulator")
            << QList<int>{0, 1} << QStringList{"start 0", "before", "start 1", "close", "after"};
        QTest::newRow("Simulator only") << QList<int>{1, 1} << QStringList{"start 0", "start 1", "close"};
    }

    void sessionCallbacks()
    {
        QFETCH(QList<int>, modes);
        QFETCH(QStringList, events);
        QStringList seen;
        auto c = std::make_unique<InpaSessionCoordinator>();
        c->beforeStart = [&] { seen << "before"; };
        c->afterStop = [&] { seen << "after"; };
        QSignalSpy finished(c.get(), &InpaSessionCoordinator::scriptFinished);
        for (int i = 0; i < modes.size(); ++i) {
            c->setMode(modes[i], path("sim.json"));
            seen << QStringLiteral("start %1").arg(i);
            c->startScript(path("missing.ipo"));
            QVERIFY(c->isRunning());
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), i + 1, 20000);
            QVERIFY(!c->isRunning());
        }
        seen << "close";
        c.reset();
        QCOMPARE(seen, events);
    }

    // With nothing running, Stop does nothing: no stop request, no watchdog, no apiBreak.
    void stopWithoutScript_data()
    {
        QTest::addColumn<bool>("failedStart");
        QTest::newRow("before any start") << false;
        QTest::newRow("after a load failure") << true;
    }

    void stopWithoutScript()
    {
        QFETCH(bool, failedStart);
        LogCapture log("inpaengine");
        InpaSessionCoordinator c;
        if (failedStart) {
            QSignalSpy finished(&c, &InpaSessionCoordinator::scriptFinished);
            c.setMode(1, path("sim.json"));
            c.startScript(path("missing.ipo"));
            QVERIFY(finished.wait(20000));
        }
        c.stopScript();
        QTest::qWait(InpaSessionCoordinator::StopWatchdogMs + 300);
        QVERIFY(log.matching("stopping script").isEmpty());
        QVERIFY(log.matching("stop watchdog").isEmpty());
        QVERIFY(ApiDouble::trace("apiBreak").isEmpty());
    }

    // A script hung in an EDIABAS call: 1500 ms after Stop the watchdog breaks the call, and the
    // script then ends.
    void watchdogBreaksHungStop()
    {
        LogCapture log("inpaengine");
        InpaSessionCoordinator c;
        QSignalSpy finished(&c, &InpaSessionCoordinator::scriptFinished);
        QVERIFY(startBlocked(c));
        QElapsedTimer clock;
        clock.start();
        c.stopScript();
        QTRY_VERIFY_WITH_TIMEOUT(
            !log.matching("stop watchdog: script still running, escalating with apiBreak()").isEmpty(),
            20000);
        QVERIFY2(clock.elapsed() >= InpaSessionCoordinator::StopWatchdogMs - 50,
                 qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(ApiDouble::trace("apiBreak").size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QVERIFY(!c.isRunning());
    }

    // Two windows: a Real one whose job hangs, a Simulator one running. The Simulator window's
    // break touches nothing (it holds no session); only the Real window's own break ends the job.
    void breakOnlyOwnSession()
    {
        InpaSessionCoordinator real;
        QSignalSpy realFinished(&real, &InpaSessionCoordinator::scriptFinished);
        QVERIFY(startBlocked(real));
        InpaSessionCoordinator sim;
        QSignalSpy simFrames(&sim, &InpaSessionCoordinator::frameReady);
        sim.setMode(1, path("sim.json"));
        sim.startScript(path("loop.ipo"));
        QTRY_VERIFY_WITH_TIMEOUT(!simFrames.isEmpty(), 20000);
        QVERIFY(!sim.runnerThread()->holdsEdiabasSession());
        QVERIFY(real.runnerThread()->holdsEdiabasSession());

        QVERIFY(!sim.runnerThread()->breakEdiabas());
        sim.stopScript();
        QTRY_VERIFY_WITH_TIMEOUT(!sim.isRunning(), 20000);
        QVERIFY(ApiDouble::trace("apiBreak").isEmpty());
        QVERIFY(!InpaRealSession::reinitPending());
        QVERIFY(real.isRunning());
        QCOMPARE(realFinished.size(), 0);

        QVERIFY(real.runnerThread()->breakEdiabas());
        QCOMPARE(ApiDouble::trace("apiBreak").size(), 1);
        real.stopScript();
        QTRY_COMPARE_WITH_TIMEOUT(realFinished.size(), 1, 20000);
    }

    // Closed right after Stop: the watchdog goes with the coordinator.
    void closeBeforeWatchdog()
    {
        LogCapture log("inpaengine");
        auto c = std::make_unique<InpaSessionCoordinator>();
        QVERIFY(startBlocked(*c));
        c->stopScript();
        c.reset();
        QTest::qWait(InpaSessionCoordinator::StopWatchdogMs + 500);
        QVERIFY(log.matching("stop watchdog").isEmpty());
        QVERIFY(!log.matching("releasing EDIABAS session - tearing down INPA runner thread").isEmpty());
    }

    // A script that exits by itself: scriptFinished, not running; thread and session stay; a key
    // afterwards goes nowhere.
    void scriptEndsByItself()
    {
        LogCapture log("inpaengine");
        auto c = std::make_unique<InpaSessionCoordinator>();
        QSignalSpy finished(c.get(), &InpaSessionCoordinator::scriptFinished);
        QSignalSpy frames(c.get(), &InpaSessionCoordinator::frameReady);
        c->setMode(0, QString());
        c->startScript(path("ends.ipo"));
        QVERIFY(finished.wait(20000));
        QVERIFY(!c->isRunning());
        QVERIFY(c->runnerThread());
        QVERIFY(c->runnerThread()->isThreadRunning());
        QVERIFY(InpaRealSession::isOpen());
        QVERIFY(ApiDouble::sessionOpen());
        QVERIFY(ApiDouble::trace("apiEnd").isEmpty());

        log.clear();
        c->sendFKey(1);
        QTest::qWait(200);
        QVERIFY(log.matching("sendFKey").isEmpty());
        QCOMPARE(finished.size(), 1);

        c.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!ApiDouble::sessionOpen(), 20000);
    }
};

QTEST_MAIN(TestInpaSessionCoordinator)
#include "tst_inpasessioncoordinator.moc"
