/*
 * Tests for the JobQueue singleton (adding, removing, round-robin key selection, skipping external
 * sources, signals, use from several threads) and for JobQueueManager's start and stop calls with
 * their error texts and virtual names. Each test gets the queue and manager through instance().
 * init calls JobQueue::destroy before every test. cleanup stops, through the manager, every job it
 * still reports as managed, fails the test if any stop is refused, and then destroys the queue
 * again.
 */
#include "jobs/externalsourceregistry.h"
#include "jobs/jobqueue.h"
#include "jobs/jobqueuemanager.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

namespace {
// Builds a CJob from C strings. An omitted virtual name stays empty, so the job name becomes the
// key ("A" gives "A.DME").
CJob job(const char *ecu, const char *name, const char *virtualName = "")
{
    CJob j(ecu, name);
    j.virtualName = virtualName;
    return j;
}

// Fills only the program, job and virtual name of a JobStartParams. The virtual name defaults to
// an empty QString.
JobStartParams params(const QString &prg, const QString &name, const QString &virtualName = {})
{
    JobStartParams p;
    p.prgName = prg;
    p.jobName = name;
    p.virtualName = virtualName;
    return p;
}
} // namespace

class TestJobQueue : public QObject
{
    Q_OBJECT

private slots:
    void init() { JobQueue::destroy(); }

    void cleanup()
    {
        JobQueueManager *manager = JobQueueManager::instance();
        // The params are rebuilt from the managed job's ECU text, job name text and virtual name,
        // so stopJob(p) also finds jobs that were started under a virtual name, such as BLOCK_A in
        // managerVirtualNames.
        for (const CJob &j : manager->managedJobs()) {
            JobStartParams p = params(j.ecuText(), j.jobNameText(), QString::fromUtf8(j.virtualName));
            QVERIFY(manager->stopJob(p));
        }
        JobQueue::destroy();
    }

    // Only ECU plus key (virtual name, else job name) make a job distinct: a second "IDENT" on DME
    // is refused, while "IDENT_B" on DME and "IDENT" on EGS are accepted. Removal matches by key,
    // not by content.
    void addAndRemove()
    {
        JobQueue *queue = JobQueue::instance();
        QSignalSpy spy(queue, &JobQueue::statusChanged);
        CJob a = job("DME", "IDENT");
        CJobResult r;
        r.name = "X";
        a.addResult(r);
        QVERIFY(queue->addJob(a));
        QCOMPARE(a.resultCount(), 0); // the caller's results are cleared
        a.addResult(r);
        QVERIFY(!queue->addJob(a));
        QCOMPARE(a.resultCount(), 0); // also on a refused insertion
        // The refused insertion emitted nothing; only the first one sent Added.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<JobQueue::Event>(), JobQueue::Added);

        CJob virt = job("DME", "IDENT", "IDENT_B");
        virt.argument = "1";
        QVERIFY(queue->addJob(virt));
        CJob otherEcu = job("EGS", "IDENT");
        QVERIFY(queue->addJob(otherEcu));
        QCOMPARE(queue->count(), 3);
        QCOMPARE(queue->getJob(QStringLiteral("IDENT_B.DME")).argument, QByteArray("1"));
        // An unknown key gives back a job with an empty job name rather than failing.
        QVERIFY(queue->getJob(QStringLiteral("NOPE.DME")).jobName.isEmpty());

        CJob removeMe = job("DME", "IDENT", "IDENT_B");
        queue->removeJob(removeMe);
        // Three Added signals plus one Removed make four. The signal carries the queue's copy,
        // which has the argument that removeMe lacks.
        QCOMPARE(spy.count(), 4);
        QCOMPARE(spy.last().at(0).value<JobQueue::Event>(), JobQueue::Removed);
        QCOMPARE(spy.last().at(1).value<CJob>().argument, QByteArray("1")); // the stored copy
        // Removing a key that is no longer present emits no signal and leaves the count at 2.
        queue->removeJob(removeMe);
        QCOMPARE(spy.count(), 4);
        QCOMPARE(queue->count(), 2);
    }

    void roundRobin()
    {
        JobQueue *queue = JobQueue::instance();
        // An empty queue yields a null QString. With one key the same key comes back on every
        // call.
        QCOMPARE(queue->getNextJob(), QString());
        CJob a = job("DME", "A");
        queue->addJob(a);
        QCOMPARE(queue->getNextJob(), QStringLiteral("A.DME"));
        QCOMPARE(queue->getNextJob(), QStringLiteral("A.DME"));
        CJob b = job("DME", "B");
        CJob c = job("DME", "C");
        queue->addJob(c);
        queue->addJob(b);

        // Each key once per cycle, then the same cycle again.
        QStringList cycle;
        for (int i = 0; i < 3; ++i)
            cycle << queue->getNextJob();
        QCOMPARE(QSet<QString>(cycle.cbegin(), cycle.cend()).size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(queue->getNextJob(), cycle.at(i));

        // Removing the key returned last restarts at the first entry in iteration order.
        QCOMPARE(queue->getNextJob(), cycle.at(0));
        QCOMPARE(queue->getNextJob(), cycle.at(1));
        CJob removed = queue->getJob(cycle.at(1));
        queue->removeJob(removed);
        // cycle.at(1) was the key returned last; once it is gone, selection starts over at the
        // first job the queue lists.
        QCOMPARE(queue->getNextJob(), queue->jobs().first().queueKey());

        // After an insertion the cycle still visits every key once.
        CJob d = job("DME", "0_FIRST");
        queue->addJob(d);
        QStringList after;
        for (int i = 0; i < 3; ++i)
            after << queue->getNextJob();
        QCOMPARE(QSet<QString>(after.cbegin(), after.cend()).size(), 3);
        QCOMPARE(queue->getNextJob(), after.at(0));
    }

    void takeNextSkipsExternalSources()
    {
        JobQueue *queue = JobQueue::instance();
        // Jobs whose ECU is registered here as an external source are skipped by takeNextJob
        // unless its second argument is false.
        ExternalSourceRegistry::instance()->registerSource(QStringLiteral("AEM_TEST"));
        CJob sensor = job("AEM_TEST", "LAMBDA");
        CJob dme = job("DME", "STATUS");
        queue->addJob(sensor);
        CJob out;
        // With only the external job queued, the default call returns false at once instead of
        // cycling.
        QVERIFY(!queue->takeNextJob(out)); // only a sensor job: nothing to run, no spin
        QVERIFY(queue->takeNextJob(out, false));
        QCOMPARE(out.ecu, QByteArray("AEM_TEST"));
        queue->addJob(dme);
        // runnableCount leaves out the external job, while count includes it.
        QCOMPARE(queue->runnableCount(), 1);
        QCOMPARE(queue->count(), 2);
        // With a single runnable job, round robin has to hand back STATUS.DME on every call and
        // never the external job.
        for (int i = 0; i < 4; ++i) {
            QVERIFY(queue->takeNextJob(out));
            QCOMPARE(out.queueKey(), QStringLiteral("STATUS.DME"));
        }
    }

    // A directly connected slot that calls back into the queue must not deadlock.
    void signalsAfterUnlock()
    {
        JobQueue *queue = JobQueue::instance();
        int seenCount = -1;
        // The lambdas hold references into this frame: their connections end with it.
        QObject scope;
        connect(
            queue, &JobQueue::statusChanged, &scope,
            [&](JobQueue::Event, const CJob &) { seenCount = JobQueue::instance()->count(); },
            Qt::DirectConnection);
        CJob a = job("DME", "A");
        queue->addJob(a);
        // Reading count() inside the slot gives 1, so statusChanged is emitted after the job is
        // stored, and the re-entrant call returns.
        QCOMPARE(seenCount, 1);
        queue->removeJob(a);
        QCOMPARE(seenCount, 0);

        QString error;
        QVERIFY(JobQueueManager::instance()->startJob(params("DME", "B"), &error));
        // Starting through the manager also adds to the queue and emits statusChanged, and
        // stopping emits it again.
        QCOMPARE(seenCount, 1);
        QVERIFY(JobQueueManager::instance()->stopJob("DME", "B", &error));
        QCOMPARE(seenCount, 0);

        int managedSeen = -1;
        // In this thread the default connection is direct. managedSeen of 1 shows that the manager
        // records the job before it emits jobStarted. Job C stays managed until cleanup.
        connect(JobQueueManager::instance(), &JobQueueManager::jobStarted, &scope,
                [&] { managedSeen = int(JobQueueManager::instance()->managedJobs().size()); });
        QVERIFY(JobQueueManager::instance()->startJob(params("DME", "C")));
        QCOMPARE(managedSeen, 1);
    }

    void managerErrors()
    {
        // One row per call: operation, job name on DME, expected result and exact expected error
        // text ("" on success). The rows run in order against one queue.
        struct Step
        {
            const char *op;
            const char *name;
            bool ok;
            const char *error;
        };
        const Step steps[] = {
            {"start", "IDENT", true, ""},
            {"start", "IDENT", false, "job already queued"},
            {"start", "WINDOWJOB", false, "job already present in JobQueue (added by another source)"},
            {"stop", "WINDOWJOB", false, "job not managed by JobQueueManager"},
            {"stop", "NOTHING", false, "job not managed by JobQueueManager"},
            {"stop", "IDENT", true, ""},
            {"stop", "IDENT", false, "job not managed by JobQueueManager"},
        };
        JobQueue *queue = JobQueue::instance();
        JobQueueManager *manager = JobQueueManager::instance();
        CJob windowJob = job("DME", "WINDOWJOB");
        // WINDOWJOB is added to the queue directly, not through the manager. So the manager must
        // refuse to start it (already present) and to stop it (not managed).
        queue->addJob(windowJob);
        QSignalSpy started(manager, &JobQueueManager::jobStarted);
        int index = 0;
        for (const Step &s : steps) {
            QString text;
            const QString name = QString::fromLatin1(s.name);
            const bool ok = qstrcmp(s.op, "start") == 0 ? manager->startJob(params("DME", name), &text)
                                                        : manager->stopJob("DME", name, &text);
            // The step index labels the failing row in QVERIFY2 messages.
            const QByteArray where = QByteArray::number(index++);
            QVERIFY2(ok == s.ok, where);
            QVERIFY2(text == QLatin1String(s.error), where);
            // The window's job is never touched.
            QVERIFY2(queue->getJob(QStringLiteral("WINDOWJOB.DME")).jobName == "WINDOWJOB", where);
        }
        // Only the first step started a job, and jobStarted carries the ECU and the job name as
        // its first two arguments.
        QCOMPARE(started.count(), 1);
        QCOMPARE(started.at(0).at(0).toString(), QStringLiteral("DME"));
        QCOMPARE(started.at(0).at(1).toString(), QStringLiteral("IDENT"));
        // After the steps only WINDOWJOB remains: IDENT was started and stopped again.
        QCOMPARE(queue->count(), 1);
        // A null error pointer is allowed.
        QVERIFY(!manager->stopJob("DME", "NOTHING"));
    }

    void managerVirtualNames()
    {
        JobQueueManager *manager = JobQueueManager::instance();
        JobQueue *queue = JobQueue::instance();
        JobStartParams p = params("DME", "STATUS_BLOCK_LESEN", "BLOCK_A");
        p.argument = "ARG;1";
        p.requestorId = "ws-3";
        // The argument and requestor id are carried into the queued job, which is keyed by its
        // virtual name ("BLOCK_A.DME").
        QVERIFY(manager->startJob(p));
        const CJob queued = queue->getJob(QStringLiteral("BLOCK_A.DME"));
        QCOMPARE(queued.argument, QByteArray("ARG;1"));
        QCOMPARE(queued.requestorId, QByteArray("ws-3"));

        // Found by its job name while unambiguous, and by its virtual name.
        QSignalSpy stopped(manager, &JobQueueManager::jobStopped);
        QVERIFY(manager->stopJob("DME", "STATUS_BLOCK_LESEN"));
        QCOMPARE(queue->count(), 0);
        QCOMPARE(stopped.count(), 1);

        QVERIFY(manager->startJob(p));
        QVERIFY(manager->stopJob("DME", "BLOCK_A"));
        QCOMPARE(queue->count(), 0);

        // Two virtual names of one job: the job name alone is ambiguous.
        QVERIFY(manager->startJob(p));
        p.virtualName = "BLOCK_B";
        QVERIFY(manager->startJob(p));
        QString error;
        QVERIFY(!manager->stopJob("DME", "STATUS_BLOCK_LESEN", &error));
        QVERIFY(error.contains(QLatin1String("ambiguous")));
        QCOMPARE(queue->count(), 2);
        // The params overload stops by virtual name, so only BLOCK_B is removed. BLOCK_A stays
        // managed and is stopped by cleanup.
        QVERIFY(manager->stopJob(p));
        QVERIFY(queue->getJob(QStringLiteral("BLOCK_B.DME")).jobName.isEmpty());
        QVERIFY(!queue->getJob(QStringLiteral("BLOCK_A.DME")).jobName.isEmpty());
        // The same job name on another ECU is a different job.
        QVERIFY(!manager->stopJob("EGS", "BLOCK_A", &error));
        QCOMPARE(error, QStringLiteral("job not managed by JobQueueManager"));
    }

    void concurrentUse()
    {
        JobQueue *queue = JobQueue::instance();
        // Worker ids 0 to 3 give ECUs "ECU0" to "ECU3", and job names cycle through "0" to "9".
        // That makes at most 40 distinct keys, since duplicates are refused.
        auto worker = [queue](int id) {
            for (int i = 0; i < 300; ++i) {
                CJob j(QByteArray("ECU") + QByteArray::number(id), QByteArray::number(i % 10));
                queue->addJob(j);
                CJob out;
                queue->takeNextJob(out);
                queue->getJob(queue->getNextJob());
                if (i % 3 == 0)
                    queue->removeJob(j);
            }
        };
        QList<QFuture<void>> futures;
        for (int t = 0; t < 4; ++t)
            futures << QtConcurrent::run(worker, t);
        for (auto &f : futures)
            f.waitForFinished();
        // However the threads interleave their adds, takes and removals, the queue can never hold
        // more than those 40 keys.
        QVERIFY(queue->count() <= 40);
    }
};

QTEST_GUILESS_MAIN(TestJobQueue)
#include "tst_jobqueue.moc"
