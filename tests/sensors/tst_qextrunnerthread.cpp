// The serial read loop over a socat pty pair: lines, blocks, several jobs per pass, open
// failures and stopping.
#include "ptypair.h"
#include "sensortestutil.h"

#include "sensors/aemdatahandler.h"
#include "sensors/qextrunnerthread.h"

#include <QElapsedTimer>
#include <QTest>
#include <memory>

namespace {

// Block-mode handler that completes one job per ';'-terminated item, several from one read.
class ItemHandler : public QObject, public ExtSourceDataHandler
{
public:
    // Hands out m_settings by reference; blockModeAndSeveralJobsPerPass fills its port and line
    // settings on the member before start.
    ComSettings &comSettings() override { return m_settings; }
    // Appends each block to m_pending and completes at most one job per call, the text before the
    // first ';'. Traced: "a;bb;c" gives "a" and leaves "bb;c"; the next call gives "bb" and leaves
    // "c"; a later "c;" then gives "cc". ecu and jobName are filled even when no job is ready.
    void onDataReceived(QByteArray &data, CJob &job, bool &jobReady) override
    {
        // Keeps every block exactly as handed over, so the test can see what line mode passes on.
        m_blocks << data;
        m_pending += data;
        const qsizetype end = m_pending.indexOf(';');
        job.ecu = "TEST";
        job.jobName = "ITEMS";
        // No ';' yet: jobReady is left untouched and the partial item waits in m_pending for the
        // next read.
        if (end < 0)
            return;
        CJobResult r;
        r.name = "ITEM";
        r.valueText = QString::fromLatin1(m_pending.left(end));
        job.addResult(r);
        // Drops the item and its ';', so the next call starts at the next item.
        m_pending.remove(0, end + 1);
        jobReady = true;
    }
    // True while another whole item is buffered. The runner calls again without new bytes, which
    // is how one read yields several jobs.
    bool hasPendingJob() const override { return m_pending.contains(';'); }

    ComSettings m_settings;
    QByteArray m_pending;
    QList<QByteArray> m_blocks;
};

// Starts from the handler's own settings and changes only the port name. The fourth name given
// here is the one the tests expect in job->ecu.
std::unique_ptr<AEMDataHandler> aemHandler(const QString &port)
{
    auto handler = std::make_unique<AEMDataHandler>();
    ComSettings settings = handler->comSettings();
    settings.portName = port;
    handler->setComSettings(settings);
    handler->setNames("AEM_AFR", "AEM_AFR_VALUE", "Air/fuel ratio", "AEM");
    return handler;
}

// An AEM source in line mode on one end of a fresh pty pair; the test plays the gauge.
struct AemLoop
{
    PtyPair pty;
    // Members initialize in declaration order, so pty already exists when devicePort() is read
    // here.
    std::unique_ptr<AEMDataHandler> handler = aemHandler(pty.devicePort());
    std::unique_ptr<QExtRunnerThread> runner = std::make_unique<QExtRunnerThread>(QStringLiteral("AEM_AFR"));

    // Returns false on a bad pty, so the caller can report pty.errorString(). It waits for the
    // port to open, so the test's writes land on an open port.
    bool start()
    {
        if (!pty.isValid())
            return false;
        runner->setDataHandler(handler.get());
        runner->setReadLine(true);
        return runner->start() && waitOpen(runner.get());
    }
};

} // namespace

class TestExtRunnerThread : public QObject
{
    Q_OBJECT

private slots:
    // One write carries two lines, "1.5\tx\r\n" and "2.0\r". Result 1 is the line's bytes in hex
    // without the CR. The second line's hex is "322e30" with no 0a, so the LF that follows a CR is
    // not kept.
    void linesFromOneWrite()
    {
        AemLoop loop;
        RingTap tap;
        QVERIFY2(loop.start(), qPrintable(loop.pty.errorString()));
        QVERIFY(loop.pty.write("1.5\tx\r\n2.0\r"));
        const QList<Published> got = tap.waitFor(2, "AEM_AFR");
        QCOMPARE(got.size(), 2);
        // Code 0 is what a successful read publishes.
        QCOMPARE(got[0].code, 0);
        QCOMPARE(got[0].job->ecu, QByteArray("AEM"));
        QCOMPARE(got[0].job->resultAt(0).realValue, 1.5);
        QCOMPARE(got[0].job->resultAt(1).valueText, QStringLiteral("312e350978"));
        QCOMPARE(got[1].job->resultAt(0).realValue, 2.0);
        QCOMPARE(got[1].job->resultAt(1).valueText, QStringLiteral("322e30"));
        // Nothing further may come out, not even an empty line from the "\r\n" pair.
        QTest::qWait(150);
        QVERIFY(tap.take("AEM_AFR").isEmpty());
        QVERIFY(loop.runner->stop());
    }

    // The line is handed over once, when its CR arrives; its run time includes the wait for it.
    void lineSplitOverTwoWrites()
    {
        AemLoop loop;
        RingTap tap;
        QVERIFY2(loop.start(), qPrintable(loop.pty.errorString()));
        // The timer starts before the first half is written. A run time of at least `waited` shows
        // it is counted from before the line began.
        QElapsedTimer gap;
        gap.start();
        QVERIFY(loop.pty.write("14"));
        QTest::qWait(200);
        QVERIFY(tap.take("AEM_AFR").isEmpty());
        const qint64 waited = gap.elapsed();
        QVERIFY(loop.pty.write(".7\r\n"));
        const QList<Published> got = tap.waitFor(1, "AEM_AFR");
        QCOMPARE(got.size(), 1);
        // The reading goes through float, so the test expects 14.7f widened, not the double 14.7.
        QCOMPARE(got[0].job->resultAt(0).realValue, double(14.7f));
        QVERIFY2(got[0].job->execTimeMs >= waited, qPrintable(QString::number(got[0].job->execTimeMs)));
    }

    // An unopenable port yields exactly one job, code 349, and the thread ends. The extra 100 ms
    // wait catches any late second job.
    void missingPortGivesOneFailureJob()
    {
        auto handler = aemHandler(QStringLiteral("/dev/korvu-no-such-port"));
        RingTap tap;
        QExtRunnerThread runner(QStringLiteral("AEM_AFR"));
        runner.setDataHandler(handler.get());
        runner.setReadLine(true);
        QVERIFY(runner.start());
        QList<Published> got = tap.waitFor(1, "AEM_AFR");
        QVERIFY(QTest::qWaitFor([&] { return runner.isFinished(); }, 5000));
        QTest::qWait(100);
        got += tap.take("AEM_AFR");
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0].code, 349);
        const QByteArray error = got[0].job->errorText;
        // The message must name the port and carry a non-empty reason after the colon.
        QVERIFY2(error.startsWith("failed to open port /dev/korvu-no-such-port: ") &&
                     error.size() > int(qstrlen("failed to open port /dev/korvu-no-such-port: ")),
                 error.constData());
        QCOMPARE(got[0].job->ecu, QByteArray("AEM"));
        // A failure job still has both result slots, holding 0.0 and empty text.
        QCOMPARE(got[0].job->resultAt(0).realValue, 0.0);
        QCOMPARE(got[0].job->resultAt(1).valueText, QString());
        QVERIFY(runner.stop());
    }

    // Stops while "1.0" awaits its CR. After stop() the thread is finished, and bytes written
    // later are neither published nor counted.
    void stopWhileLineAwaited()
    {
        AemLoop loop;
        RingTap tap;
        QVERIFY2(loop.start(), qPrintable(loop.pty.errorString()));
        PtyPair &pty = loop.pty;
        std::unique_ptr<QExtRunnerThread> &runner = loop.runner;
        QVERIFY(pty.write("1.0"));
        QTest::qWait(50);
        QVERIFY(runner->stop());
        QVERIFY(runner->isFinished());
        QVERIFY(pty.write("\r2.0\r"));
        QTest::qWait(150);
        QVERIFY(tap.take("AEM_AFR").isEmpty());
        QCOMPARE(runner->publishedCount(), quint64(0));
        // Destroying the runner frees the port for the next runner.
        runner.reset();

        // The port is free again: a new runner reads it.
        QExtRunnerThread again(QStringLiteral("AEM_AFR"));
        again.setDataHandler(loop.handler.get());
        again.setReadLine(true);
        QVERIFY(again.start());
        QVERIFY(waitOpen(&again));
        QVERIFY(pty.write("3.0\r"));
        // It also reads what waited in the port since the stop.
        const QList<Published> got = tap.waitFor(3, "AEM_AFR");
        // Only the last two jobs are checked. "2.0" was written after the stop and sat in the port
        // until the new runner read it.
        QCOMPARE(got.size(), 3);
        QCOMPARE(got[1].job->resultAt(0).realValue, 2.0);
        QCOMPARE(got[2].job->resultAt(0).realValue, 3.0);
    }

    // Block mode: what arrived goes to the handler as it is; one read may give several jobs; the
    // mode can change while the loop runs.
    void blockModeAndSeveralJobsPerPass()
    {
        // ItemHandler starts with default ComSettings, so every line setting is set here by hand.
        PtyPair pty;
        QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
        ItemHandler handler;
        handler.m_settings.portName = pty.devicePort();
        handler.m_settings.baudRate = 19200;
        handler.m_settings.dataBits = 8;
        handler.m_settings.parity = 0;
        handler.m_settings.stopBits = 1;
        RingTap tap;
        QExtRunnerThread runner(QStringLiteral("ITEMS"));
        runner.setDataHandler(&handler);
        QVERIFY(runner.start());
        QVERIFY(waitOpen(&runner));
        // One write completes two items; "c" stays pending until "c;" arrives.
        QVERIFY(pty.write("a;bb;c"));
        QList<Published> got = tap.waitFor(2, "ITEMS");
        QCOMPARE(got.size(), 2);
        QCOMPARE(got[0].job->resultAt(0).valueText, QStringLiteral("a"));
        QCOMPARE(got[1].job->resultAt(0).valueText, QStringLiteral("bb"));
        QVERIFY(pty.write("c;"));
        got = tap.waitFor(1, "ITEMS");
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0].job->resultAt(0).valueText, QStringLiteral("cc"));

        // The mode is switched while the loop runs. Waiting two slices lets a full pass pick up
        // the change before m_blocks is cleared.
        runner.setReadLine(true);
        QTest::qWait(WaitSlice);
        handler.m_blocks.clear();
        QVERIFY(pty.write("x;\r"));
        got = tap.waitFor(1, "ITEMS");
        QCOMPARE(got.size(), 1);
        QVERIFY(runner.stop());
        QCOMPARE(handler.m_blocks.constLast(), QByteArray("x;")); // the line, without its CR
    }

private:
    // Two of the runner's wait slices, so at least one whole slice passes.
    static constexpr int WaitSlice = 2 * QExtRunnerThread::WaitSliceMs;
};

QTEST_GUILESS_MAIN(TestExtRunnerThread)
#include "tst_qextrunnerthread.moc"
