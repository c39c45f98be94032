// Finished jobs crossing from receiver threads to a window's thread through the window's inbox.
#include "jobs/jobinbox.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <memory>
#include <vector>

class TestJobInbox : public QObject
{
    Q_OBJECT

    struct Calls
    {
        QList<QList<JobPtr>> jobs;
        QList<QThread *> threads;
        int total() const
        {
            int n = 0;
            for (const QList<JobPtr> &call : jobs)
                n += int(call.size());
            return n;
        }
    };

    // A window: the inbox is its member and hands the jobs to calls.
    struct Window : QObject
    {
        explicit Window(Calls &calls)
            : inbox(this, [&calls](const QList<JobPtr> &jobs) {
                  calls.jobs.append(jobs);
                  calls.threads.append(QThread::currentThread());
              })
        {
        }
        JobInbox inbox;
    };

    // Sender s posts its jobs "S<s>"/"J<k>", k = 0, 1, ..., from a thread of its own; returns once
    // every sender is done.
    static void postFromThreads(JobInbox &inbox, int senders, int perSender)
    {
        std::vector<std::unique_ptr<QThread>> threads;
        for (int s = 0; s < senders; ++s) {
            threads.emplace_back(QThread::create([&inbox, s, perSender] {
                for (int k = 0; k < perSender; ++k)
                    inbox.post(JobPtr::create("S" + QByteArray::number(s), "J" + QByteArray::number(k)));
            }));
            threads.back()->start();
        }
        for (const auto &thread : threads)
            QVERIFY(thread->wait(60000));
    }

private slots:
    // Jobs from other threads: nothing runs on a sender's thread; the owner's next turn takes every
    // job that arrived meanwhile in one call, each job once and each sender's jobs in their order; a
    // post after that asks for a call of its own.
    void crossesToTheOwnersThread_data()
    {
        QTest::addColumn<int>("senders");
        QTest::addColumn<int>("perSender");
        QTest::newRow("one job") << 1 << 1;
        QTest::newRow("a burst from one receiver") << 1 << 500;
        QTest::newRow("four receivers at once") << 4 << 250;
    }
    void crossesToTheOwnersThread()
    {
        QFETCH(int, senders);
        QFETCH(int, perSender);
        Calls calls;
        Window window(calls);
        postFromThreads(window.inbox, senders, perSender);
        QVERIFY(calls.jobs.isEmpty());

        QCoreApplication::sendPostedEvents(&window);
        QCOMPARE(calls.jobs.size(), 1);
        QCOMPARE(calls.threads.first(), QThread::currentThread());
        QCOMPARE(calls.total(), senders * perSender);
        QList<int> next(senders, 0);
        for (const JobPtr &job : std::as_const(calls.jobs.first())) {
            const int s = job->ecu.mid(1).toInt();
            QCOMPARE(job->jobName, "J" + QByteArray::number(next[s]));
            ++next[s];
        }

        // Taken: the next job needs a call of its own, and gets exactly one.
        postFromThreads(window.inbox, 1, 1);
        QCoreApplication::sendPostedEvents(&window);
        QCoreApplication::sendPostedEvents(&window);
        QCOMPARE(calls.jobs.size(), 2);
        QCOMPARE(calls.jobs.last().size(), 1);
        QCOMPARE(calls.total(), senders * perSender + 1);
    }

    // An owner that does not take its jobs for a long time: the newest MaxPending wait, in their
    // order; the older ones are dropped and counted, and the next turn takes the rest as before.
    void stalledOwnerKeepsTheNewest_data()
    {
        QTest::addColumn<int>("senders");
        QTest::addColumn<int>("perSender");
        QTest::newRow("one receiver, twice the bound") << 1 << int(2 * JobInbox::MaxPending);
        QTest::newRow("one receiver, one past the bound") << 1 << int(JobInbox::MaxPending + 1);
        QTest::newRow("three receivers") << 3 << int(JobInbox::MaxPending);
    }
    void stalledOwnerKeepsTheNewest()
    {
        QFETCH(int, senders);
        QFETCH(int, perSender);
        Calls calls;
        Window window(calls);
        postFromThreads(window.inbox, senders, perSender);
        const qsizetype posted = qsizetype(senders) * perSender;
        QCOMPARE(window.inbox.droppedCount(), quint64(posted - JobInbox::MaxPending));

        QCoreApplication::sendPostedEvents(&window);
        QCOMPARE(calls.jobs.size(), 1);
        QCOMPARE(calls.total(), int(JobInbox::MaxPending));
        // Each sender's jobs that are kept are its newest, in order, up to its last one.
        QList<int> last(senders, -1);
        for (const JobPtr &job : std::as_const(calls.jobs.first())) {
            const int s = job->ecu.mid(1).toInt();
            const int k = job->jobName.mid(1).toInt();
            if (last[s] >= 0)
                QCOMPARE(k, last[s] + 1);
            last[s] = k;
        }
        for (int s = 0; s < senders; ++s)
            QVERIFY(last[s] == -1 || last[s] == perSender - 1);

        postFromThreads(window.inbox, 1, 1);
        QCoreApplication::sendPostedEvents(&window);
        QCOMPARE(calls.total(), int(JobInbox::MaxPending) + 1);
        QCOMPARE(window.inbox.droppedCount(), quint64(posted - JobInbox::MaxPending));
    }

    // On the owner's own thread every job is handed over at once, one call each, nothing queued.
    void ownThreadHandsOverAtOnce()
    {
        Calls calls;
        Window window(calls);
        for (int k = 0; k < 3; ++k) {
            window.inbox.post(JobPtr::create("S0", "J" + QByteArray::number(k)));
            QCOMPARE(calls.jobs.size(), k + 1);
            QCOMPARE(calls.jobs.last().first()->jobName, "J" + QByteArray::number(k));
        }
        QCoreApplication::sendPostedEvents(&window);
        QCOMPARE(calls.jobs.size(), 3);
    }

    // A window closed while its jobs are on the way: the queued call goes with it.
    void closedWindowGetsNothing()
    {
        Calls calls;
        auto window = std::make_unique<Window>(calls);
        postFromThreads(window->inbox, 2, 50);
        window.reset();
        QCoreApplication::sendPostedEvents();
        QVERIFY(calls.jobs.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestJobInbox)
#include "tst_jobinbox.moc"
