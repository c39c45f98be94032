/*
 * Tests the process-wide registries, each reached through a static instance(): the job registry,
 * which keeps the latest job per job name and ECU and emits jobsChanged on every store or remove;
 * the external-source name set; and the global start-time data. The shared instances outlive each
 * test function, so cleanup() empties the job registry after every test, and the source set and
 * time values are checked against what they held before.
 */
#include "jobs/externalsourceregistry.h"
#include "jobs/globaljobreceiver.h"
#include "jobs/jobqueue.h"
#include "jobs/korvuglobaldata.h"

#include <QSignalSpy>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

class TestJobRegistries : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        // QtTest runs cleanup() after each test function, so later tests count jobs from an empty
        // registry.
        for (const CJob &j : GlobalJobReceiver::instance()->getAllJobs())
            GlobalJobReceiver::instance()->removeJob(j);
    }

    void latestJobPerQueueKey()
    {
        GlobalJobReceiver *registry = GlobalJobReceiver::instance();
        // Each storeJob and removeJob emits once, including a store that replaces an entry, hence
        // three after three stores.
        QSignalSpy changed(registry, &GlobalJobReceiver::jobsChanged);
        CJob dme("DME", "STATUS");
        dme.argument = "first";
        CJob egs("EGS", "STATUS");
        registry->storeJob(dme);
        registry->storeJob(egs);
        dme.argument = "second";
        registry->storeJob(dme);
        QCOMPARE(changed.count(), 3);
        // The same job on two ECUs keeps two entries; a later store replaces its own entry only.
        QCOMPARE(registry->getAllJobs().size(), 2);
        // Keys read as job name, dot, ECU; the two-argument overload takes the same parts
        // separately.
        QCOMPARE(registry->getJob(QStringLiteral("STATUS.DME")).argument, QByteArray("second"));
        QCOMPARE(registry->getJob(QStringLiteral("STATUS"), QStringLiteral("EGS")).ecu, QByteArray("EGS"));

        // An unknown key yields a default CJob with empty fields rather than an error.
        const CJob absent = registry->getJob(QStringLiteral("NONE.DME"));
        QVERIFY(absent.ecu.isEmpty() && absent.jobName.isEmpty());

        registry->removeJob(CJob("KOMBI", "STATUS"));
        QCOMPARE(changed.count(), 4); // signalled even when nothing was stored
        registry->removeJob(egs);
        QCOMPARE(registry->getAllJobs().size(), 1);
    }

    // A directly connected slot may call back into the registry.
    void signalAfterUnlock()
    {
        GlobalJobReceiver *registry = GlobalJobReceiver::instance();
        // Starting at -1 makes the comparison fail if the slot never ran.
        qsizetype seen = -1;
        // The lambda runs inside the emission on this thread, and seeing 1 and then 0 shows the
        // change is already applied when the signal fires.
        auto c = connect(
            registry, &GlobalJobReceiver::jobsChanged, this,
            [&] { seen = GlobalJobReceiver::instance()->getAllJobs().size(); }, Qt::DirectConnection);
        registry->storeJob(CJob("DME", "A"));
        QCOMPARE(seen, 1);
        registry->removeJob(CJob("DME", "A"));
        QCOMPARE(seen, 0);
        disconnect(c);
    }

    void instancesFromManyThreads()
    {
        // Eight pool threads call instance() concurrently; each must get the same pointers as the
        // main thread.
        QList<QFuture<QPair<void *, void *>>> futures;
        for (int i = 0; i < 8; ++i)
            futures << QtConcurrent::run([] {
                return qMakePair<void *, void *>(GlobalJobReceiver::instance(),
                                                 ExternalSourceRegistry::instance());
            });
        for (auto &f : futures) {
            QCOMPARE(f.result().first, static_cast<void *>(GlobalJobReceiver::instance()));
            QCOMPARE(f.result().second, static_cast<void *>(ExternalSourceRegistry::instance()));
        }
    }

    void externalSources()
    {
        ExternalSourceRegistry *sources = ExternalSourceRegistry::instance();
        const qsizetype before = sources->names().size();
        // An empty name is ignored and a repeated name is stored once, so the size grows by
        // exactly one.
        sources->registerSource(QString());
        QCOMPARE(sources->names().size(), before);
        sources->registerSource(QStringLiteral("PLX_\u00C4"));
        sources->registerSource(QStringLiteral("PLX_\u00C4"));
        QCOMPARE(sources->names().size(), before + 1);
        // contains() takes UTF-8 bytes or a QString for the same name; a bare prefix does not
        // match.
        QVERIFY(sources->contains(QByteArray("PLX_\xC3\x84")));
        QVERIFY(!sources->contains(QByteArray("PLX_")));
        QVERIFY(!sources->contains("DME"));
        QVERIFY(sources->contains(QStringLiteral("PLX_\u00C4")));
    }

    void globalData()
    {
        // The fields are atomics read with load(); values written through one instance() call are
        // seen through the next.
        KorvuGlobalData *data = KorvuGlobalData::instance();
        QCOMPARE(data, KorvuGlobalData::instance());
        data->startTimeMs = 1234;
        data->usbTinStartMs = 99;
        QCOMPARE(KorvuGlobalData::instance()->startTimeMs.load(), qint64(1234));
        QCOMPARE(KorvuGlobalData::instance()->usbTinStartMs.load(), qint64(99));
    }
};

QTEST_GUILESS_MAIN(TestJobRegistries)
#include "tst_jobregistries.moc"
