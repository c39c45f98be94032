// The source manager: registration of a source's job, refusal of a second start, release when the
// plot window closes or a plain owner goes (port freed, ECU unregistered with its last source) and
// shut-down.
#include "logcapture.h"
#include "ptypair.h"
#include "sensortestutil.h"

#include "jobs/externalsourceregistry.h"
#include "jobs/globaljobreceiver.h"
#include "jobs/jobqueue.h"
#include "plots/plotwindow.h"
#include "sensors/aemdatahandler.h"
#include "sensors/extsourcemanager.h"
#include "sensors/qextrunnerthread.h"

#include <QCloseEvent>
#include <QPointer>
#include <QTest>

#include <memory>

namespace {

// Pairs a source's job with its handler. aemSource makes the handler a child of the manager
// singleton, and the tests watch it through QPointer to see when the manager deletes it.
struct Aem
{
    CJob job;
    AEMDataHandler *handler;
};

// Builds an AEM source for the given port. The handler's com settings are copied, the port is
// replaced and the settings are written back. Its names come from jobName, with "_VALUE" added for
// the second one.
Aem aemSource(const QByteArray &jobName, const QString &port)
{
    auto *handler = new AEMDataHandler(ExtSourceManager::instance());
    ComSettings settings = handler->comSettings();
    settings.portName = port;
    handler->setComSettings(settings);
    handler->setNames(jobName, jobName + "_VALUE", "value", "AEM");
    // Every source made here uses the ECU "AEM", so they share one registry entry. Their jobs are
    // looked up as "<jobName>.AEM", for example "AEM_AFR.AEM".
    CJob job("AEM", jobName);
    job.title = "title";
    return {job, handler};
}

// True while the AEM ECU is registered. The tests use it to see the entry stay while any AEM
// source runs and leave with the last one.
bool registryHasAem()
{
    return ExternalSourceRegistry::instance()->contains(QStringLiteral("AEM"));
}

} // namespace

class TestExtSourceManager : public QObject
{
    Q_OBJECT

private slots:
    // Runs after every test function and tears down the singleton, so sources and readers from one
    // test are gone before the next calls instance() again.
    void cleanup() { ExtSourceManager::destroy(); }

    void createRegistersTheJobAndRefusesASecondStart()
    {
        PtyPair pty;
        QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
        ExtSourceManager *manager = ExtSourceManager::instance();
        Aem afr = aemSource("AEM_AFR", pty.devicePort());
        QExtRunnerThread *runner = manager->create(afr.job, afr.handler, nullptr, true);
        QVERIFY(runner);
        QCOMPARE(manager->find(QStringLiteral("AEM_AFR")), runner);
        QVERIFY(runner->readLine());
        QVERIFY(registryHasAem());
        // After create, the job can be found under "<jobName>.<ECU>" both in the global receiver
        // and in the job queue, with its title kept.
        QCOMPARE(GlobalJobReceiver::instance()->getJob(QStringLiteral("AEM_AFR.AEM")).jobName,
                 QByteArray("AEM_AFR"));
        QCOMPARE(JobQueue::instance()->getJob(QStringLiteral("AEM_AFR.AEM")).title, QByteArray("title"));

        // A second create under a running job name returns null but still disposes of the handler
        // it was given: the QPointer goes null and the first runner stays registered under the
        // name.
        Aem again = aemSource("AEM_AFR", pty.devicePort());
        QPointer<AEMDataHandler> refused(again.handler);
        QVERIFY(!manager->create(again.job, again.handler, nullptr, true));
        QVERIFY(refused.isNull());
        QCOMPARE(manager->find(QStringLiteral("AEM_AFR")), runner);

        // The tap collects what is published from its creation on, so it is made before the write.
        // The write waits for the port to open, and the CR LF line must give exactly one
        // publication with ECU AEM.
        RingTap tap;
        QVERIFY(waitOpen(runner));
        QVERIFY(pty.write("14.7\r\n"));
        const QList<Published> got = tap.waitFor(1, "AEM_AFR");
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0].job->ecu, QByteArray("AEM"));
    }

    // Two sources on one ECU: the name leaves the registry with the last of them.
    void ecuUnregisteredWithItsLastSource()
    {
        PtyPair pty1, pty2;
        QVERIFY(pty1.isValid() && pty2.isValid());
        ExtSourceManager *manager = ExtSourceManager::instance();
        Aem afr = aemSource("AEM_AFR", pty1.devicePort());
        Aem boost = aemSource("AEM_BOOST", pty2.devicePort());
        QPointer<AEMDataHandler> afrHandler(afr.handler);
        QVERIFY(manager->create(afr.job, afr.handler, nullptr, true));
        QVERIFY(manager->create(boost.job, boost.handler, nullptr, true));
        // Two sources on one ECU, each on its own pty, so the ECU counts 2 before anything is
        // released.
        QCOMPARE(manager->sourceCount(QStringLiteral("AEM")), 2);

        // release removes one source and deletes its handler. The ECU stays registered because
        // AEM_BOOST still uses it, while the released job leaves the job queue.
        QVERIFY(manager->release(QStringLiteral("AEM_AFR")));
        QVERIFY(afrHandler.isNull());
        QVERIFY(registryHasAem());
        QVERIFY(JobQueue::instance()->getJob(QStringLiteral("AEM_AFR.AEM")).jobName.isEmpty());
        // Disconnecting the last AEM source unregisters the ECU. Afterwards both disconnectSource
        // and release return false for the name, instead of acting a second time.
        QVERIFY(manager->disconnectSource(QStringLiteral("AEM_BOOST")));
        QVERIFY(!registryHasAem());
        QVERIFY(!manager->disconnectSource(QStringLiteral("AEM_BOOST")));
        QVERIFY(!manager->release(QStringLiteral("AEM_BOOST")));
    }

    void closingThePlotWindowReleasesTheSource()
    {
        PtyPair pty;
        QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
        ExtSourceManager *manager = ExtSourceManager::instance();
        Aem afr = aemSource("AEM_AFR", pty.devicePort());
        // The window is handed to create as the owner, and windowOf reports it back as a QObject.
        auto *window = new PlotWindow(afr.job);
        window->show();
        QVERIFY(manager->create(afr.job, afr.handler, nullptr, true, window));
        QCOMPARE(manager->windowOf(QStringLiteral("AEM_AFR")), static_cast<QObject *>(window));

        // The capture starts before the close so that the message from the later stray signal can
        // be counted.
        LogCapture log("extsourcemanager");
        // close releases the source before it returns: the name is no longer found and the ECU is
        // unregistered.
        window->close();
        QVERIFY(!manager->find(QStringLiteral("AEM_AFR")));
        QVERIFY(!registryHasAem());
        // A second close signal finds nothing.
        QCloseEvent again;
        // The closed signal is emitted by hand with a stack event. The manager has no source for
        // this window any more and only logs, exactly once.
        emit window->closed(&again);
        QCOMPARE(log.matching(QStringLiteral("no running source for the closed window")).size(), 1);
        // The window was created with new and has no parent, so the test deletes it.
        delete window;

        // The port is free: a new source on it reads.
        Aem next = aemSource("AEM_AFR", pty.devicePort());
        // A new source on the same device opens and reads, which shows the released reader gave up
        // the port.
        QVERIFY(manager->create(next.job, next.handler, nullptr, true));
        RingTap tap;
        QVERIFY(waitOpen(manager->find(QStringLiteral("AEM_AFR"))));
        QVERIFY(pty.write("1.0\r"));
        QCOMPARE(tap.waitFor(1, "AEM_AFR").size(), 1);
    }

    void destroyedWindowReleasesTheSource()
    {
        PtyPair pty;
        QVERIFY(pty.isValid());
        ExtSourceManager *manager = ExtSourceManager::instance();
        Aem afr = aemSource("AEM_AFR", pty.devicePort());
        auto *window = new PlotWindow(afr.job);
        QVERIFY(manager->create(afr.job, afr.handler, nullptr, true, window));
        // Deleting the window without closing it releases the source as close does.
        delete window;
        QVERIFY(!manager->isRunning(QStringLiteral("AEM_AFR")));
        QVERIFY(!registryHasAem());
    }

    // A plain QObject ties a source as a window does: its destruction releases the source, and a
    // Disconnect of a source whose owner has no close() releases it directly.
    void plainOwnerReleasesTheSource_data()
    {
        QTest::addColumn<bool>("destroyOwner");
        QTest::newRow("owner destroyed") << true;
        QTest::newRow("disconnected") << false;
    }

    void plainOwnerReleasesTheSource()
    {
        QFETCH(bool, destroyOwner);
        PtyPair pty;
        QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
        ExtSourceManager *manager = ExtSourceManager::instance();
        Aem afr = aemSource("AEM_AFR", pty.devicePort());
        QPointer<AEMDataHandler> handler(afr.handler);
        // A plain QObject is the owner. The unique_ptr lets each row choose whether the owner dies
        // first or the source is disconnected first.
        auto owner = std::make_unique<QObject>();
        QVERIFY(manager->create(afr.job, afr.handler, nullptr, true, owner.get()));
        QCOMPARE(manager->windowOf(QStringLiteral("AEM_AFR")), owner.get());
        QVERIFY(registryHasAem());
        if (destroyOwner)
            owner.reset();
        else
            QVERIFY(manager->disconnectSource(QStringLiteral("AEM_AFR")));
        // Both rows must end the same way: nothing running, the handler deleted, the ECU
        // unregistered and the job gone from the queue.
        QVERIFY(!manager->isRunning(QStringLiteral("AEM_AFR")));
        QVERIFY(handler.isNull());
        QVERIFY(!registryHasAem());
        QVERIFY(JobQueue::instance()->getJob(QStringLiteral("AEM_AFR.AEM")).jobName.isEmpty());
        // The owner outlives its source without a second release.
        owner.reset();
        // In the disconnected row this reset is the owner's first destruction. In the other row
        // the pointer is already empty. In both, the manager must not try a second release.
        QVERIFY(!manager->isRunning(QStringLiteral("AEM_AFR")));
    }

    void closeSignalFromAnotherObjectChangesNothing()
    {
        LogCapture log("extsourcemanager");
        // Called directly rather than through a window's signal, so there is nothing to release.
        // The manager only logs "close signal without a window", once.
        ExtSourceManager::instance()->onCloseEvent(nullptr);
        QCOMPARE(log.matching(QStringLiteral("close signal without a window")).size(), 1);
    }

    void destroyStopsEveryReader()
    {
        PtyPair pty1, pty2;
        QVERIFY(pty1.isValid() && pty2.isValid());
        ExtSourceManager *manager = ExtSourceManager::instance();
        Aem afr = aemSource("AEM_AFR", pty1.devicePort());
        Aem boost = aemSource("AEM_BOOST", pty2.devicePort());
        QPointer<AEMDataHandler> h1(afr.handler), h2(boost.handler);
        QVERIFY(manager->create(afr.job, afr.handler, nullptr, true));
        QVERIFY(manager->create(boost.job, boost.handler, nullptr, true));
        // Waiting for one reader to open means at least one port is live when destroy runs.
        QVERIFY(waitOpen(manager->find(QStringLiteral("AEM_BOOST"))));
        RingTap tap;
        // destroy deletes both handlers and unregisters the ECU. Data written afterwards, given
        // 150 ms, must publish nothing for either job.
        ExtSourceManager::destroy();
        QVERIFY(h1.isNull() && h2.isNull());
        QVERIFY(!registryHasAem());
        QVERIFY(pty1.write("1.0\r") && pty2.write("2.0\r"));
        QTest::qWait(150);
        QVERIFY(tap.take("AEM_AFR").isEmpty());
        QVERIFY(tap.take("AEM_BOOST").isEmpty());
    }
};

QTEST_MAIN(TestExtSourceManager)
#include "tst_extsourcemanager.moc"
