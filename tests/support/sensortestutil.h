#pragma once
// Reading what sensor sources publish into the finished-job ring, for the sensor tests.
#include "jobs/jobringbuffer.h"
#include "sensors/qextrunnerthread.h"

#include <QList>
#include <QTest>

// Waits until the runner's loop has opened its port.
inline bool waitOpen(const QExtRunnerThread *runner, int timeoutMs = 5000)
{
    return runner && QTest::qWaitFor([runner] { return runner->isPortOpen(); }, timeoutMs);
}

struct Published
{
    JobPtr job;
    int code = 0;
};

// A reader of the ring from the moment it is made.
class RingTap
{
public:
    RingTap() : m_cursor(JobRingBuffer::instance().addReader()) {}

    // Everything published since the last call (only jobs of jobName when it is given).
    QList<Published> take(const QByteArray &jobName = {})
    {
        JobPtr job;
        int code = 0;
        while (JobRingBuffer::instance().tryRead(m_cursor, job, code)) {
            if (jobName.isEmpty() || job->jobName == jobName)
                m_seen.append({job, code});
        }
        return std::exchange(m_seen, {});
    }

    // Waits (events run) until at least count jobs of jobName arrived; returns all that did.
    QList<Published> waitFor(int count, const QByteArray &jobName = {}, int timeoutMs = 5000)
    {
        QList<Published> got;
        (void)QTest::qWaitFor(
            [&] {
                got += take(jobName);
                return got.size() >= count;
            },
            timeoutMs);
        return got;
    }

private:
    JobRingCursor *m_cursor;
    QList<Published> m_seen;
};

// A source of the GUI thread started on a port that does not exist: exactly one failure job.
template <class Source>
void verifyOpenFailure(Source &source, const QByteArray &jobName, const QByteArray &ecu)
{
    ComSettings settings = source.comSettings();
    settings.portName = QStringLiteral("/dev/korvu-missing");
    source.setComSettings(settings);
    RingTap tap;
    QVERIFY(!source.start());
    const QList<Published> got = tap.take(jobName);
    QCOMPARE(got.size(), 1);
    QCOMPARE(got[0].code, 349);
    QCOMPARE(got[0].job->ecu, ecu);
    // The text names the port and the reason, as the plot window shows it.
    const QByteArray error = got[0].job->errorText;
    QVERIFY2(error.startsWith("open port failed: /dev/korvu-missing: ") &&
                 error.size() > int(qstrlen("open port failed: /dev/korvu-missing: ")),
             error.constData());
}
