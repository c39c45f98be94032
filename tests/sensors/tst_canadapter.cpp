// The USBtin adapter over a socat pty pair, the test playing the adapter: the set-up commands byte
// for byte, frames to jobs in the ring, the start time handed to the window once, stopping (channel
// closed, port closed, thread finished), a missing port, and the stand-alone simulator.
#include "ptyresponder.h"
#include "sensortestutil.h"

#include "jobs/korvuglobaldata.h"
#include "sensors/canadapter.h"
#include "sensors/canadapterfe.h"
#include "sensors/canproxyusbsim.h"

#include <QPointer>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <memory>

namespace {

// What the window of the source is asked.
class StartTimeWindow : public QObject
{
    Q_OBJECT
public slots:
    void setStartTime(qint64 startTime)
    {
        QCOMPARE(QThread::currentThread(), thread());
        times << startTime;
    }

public:
    QList<qint64> times;
};

// The set-up as written down for the adapter: close, time stamps on, the 33 register writes (masks
// and the filters of 0x0AA, 0x0CE and 0x1A0), 500 kbit/s, open.
QByteArray expectedSetup()
{
    QByteArray out("\rC\rZ1\r");
    for (const char *w :
         {"W2D00", "W200f", "W21e0", "W2200", "W2300", "W0015", "W0140", "W0200", "W0300", "W0419", "W05c0",
          "W0600", "W0700", "W240f", "W25e0", "W2600", "W2700", "W0815", "W0940", "W0a00", "W0b00", "W1019",
          "W11c0", "W1200", "W1300", "W1434", "W1500", "W1600", "W1700", "W1834", "W1900", "W1a00", "W1b00"})
        out += QByteArray(w) + '\r';
    return out + "S6\rO\r";
}

// An adapter on the emulator end of a fresh pty pair: every carriage return is answered with one.
struct Emulated
{
    PtyPair pty;
    PtyResponder responder{pty};
    StartTimeWindow window;
    std::unique_ptr<CANAdapterFE> fe = std::make_unique<CANAdapterFE>(QStringLiteral("CAN"), &window);
    QSignalSpy connectedSpy{fe.get(), &CANAdapterFE::connected};

    bool start()
    {
        if (!pty.isValid())
            return false;
        responder.setDefault('\r', {{QByteArray("\r")}});
        responder.start();
        ComSettings settings = fe->comSettings();
        settings.portName = pty.devicePort();
        settings.baudRate = 9600;
        fe->setComSettings(settings);
        return fe->start() && connectedSpy.wait(5000);
    }
};

} // namespace

class TestCanAdapter : public QObject
{
    Q_OBJECT

private slots:
    void setUpFramesAndStop()
    {
        Emulated e;
        RingTap tap;
        QVERIFY2(e.start(), qPrintable(e.pty.errorString()));
        QCOMPARE(e.responder.received(), expectedSetup());
        QVERIFY(e.fe->adapter()->isRunning());

        QVERIFY(e.pty.write("t0AA800000000A00F00001234\r"));
        QList<Published> got = tap.waitFor(1, "CAN");
        QCOMPARE(got.size(), 1);
        const CJob &job = *got[0].job;
        QCOMPARE(got[0].code, 0);
        QCOMPARE(job.ecu, QByteArray("CAN"));
        QCOMPARE(job.jobName, QByteArray("CAN"));
        QCOMPARE(job.resultCount(), 7);
        QCOMPARE(job.resultAt(4).name, QByteArray("RPM"));
        QCOMPARE(job.resultAt(4).realValue, 1000.0);
        QCOMPARE(job.resultAt(5).realValue, 0.0);
        const qint64 start = e.fe->adapter()->startTime();
        QVERIFY(qAbs(start + 0x1234 - QDateTime::currentMSecsSinceEpoch()) < 10'000);
        QCOMPARE(job.lastExecMs, start + 0x1234);
        QCOMPARE(KorvuGlobalData::instance()->usbTinStartMs.load(), start);

        // A burst with lines that are not frames between the frames: one job per frame.
        QVERIFY(e.pty.write("z\rt0CE80100020003000400123F\r\a\rT000001232AABB1234\rt1A02FFFF1240\r"));
        got = tap.waitFor(2, "CAN");
        QCOMPARE(got.size(), 2);
        QCOMPARE(got[0].job->resultAt(0).realValue, 1.0);
        QCOMPARE(got[0].job->resultAt(3).realValue, 4.0);
        QCOMPARE(got[0].job->resultAt(4).realValue, 1000.0);
        QCOMPARE(got[1].job->resultAt(6).realValue, double(float(409.5)));
        QCOMPARE(got[1].job->lastExecMs, start + 0x1240);
        QVERIFY(e.fe->adapter()->skippedLines() >= 3);

        // The start time reached the window once, on its thread.
        QTRY_COMPARE(e.window.times.size(), 1);
        QCOMPARE(e.window.times[0], start);

        // Stop: the channel is closed before the port, and the thread has ended when stop returns.
        const QByteArray before = e.responder.received();
        QPointer<QThread> thread = e.fe->thread();
        QVERIFY(thread);
        e.fe->stop();
        QVERIFY(thread.isNull());
        QVERIFY(!e.fe->adapter());
        QTRY_COMPARE(e.responder.received(), before + "\rC\r");
        QSerialPort again(e.pty.devicePort());
        QVERIFY2(again.open(QIODevice::ReadWrite), qPrintable(again.errorString()));
        // Not restartable.
        QVERIFY(!e.fe->start());
        QVERIFY(e.pty.write("t0AA800000000A00F00001234\r"));
        QTest::qWait(150);
        QVERIFY(tap.take("CAN").isEmpty());
    }

    // Stopped right after the start, during the set-up: it still ends promptly and closes the channel.
    void stopDuringSetUp()
    {
        PtyPair pty;
        QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
        PtyResponder responder(pty);
        responder.start();
        CANAdapterFE fe(QStringLiteral("CAN"), nullptr);
        ComSettings settings = fe.comSettings();
        settings.portName = pty.devicePort();
        fe.setComSettings(settings);
        QSignalSpy connected(&fe, &CANAdapterFE::connected);
        QVERIFY(fe.start());
        QTRY_VERIFY(!responder.received().isEmpty());
        QElapsedTimer clock;
        clock.start();
        fe.stop();
        QVERIFY(clock.elapsed() < CANAdapterFE::StopTimeoutMs);
        QTRY_VERIFY(responder.received().endsWith("\rC\r"));
        QVERIFY(expectedSetup().startsWith(responder.received().chopped(3)) ||
                responder.received() == expectedSetup() + "\rC\r");
    }

    void missingPortPublishesOneFailureJob()
    {
        RingTap tap;
        CANAdapterFE fe(QStringLiteral("CAN"), nullptr);
        ComSettings settings = fe.comSettings();
        settings.portName = QStringLiteral("/dev/korvu-missing");
        fe.setComSettings(settings);
        QSignalSpy error(&fe, &CANAdapterFE::error);
        QVERIFY(fe.start());
        QVERIFY(error.wait(5000));
        QCOMPARE(error[0][0].toString(), QStringLiteral("port:/dev/korvu-missing not opened"));
        QList<Published> got = tap.waitFor(1, "CAN");
        QTest::qWait(100);
        got += tap.take("CAN");
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0].code, 349);
        QCOMPARE(got[0].job->ecu, QByteArray("CAN"));
        QCOMPARE(got[0].job->errorText, QByteArray("port:/dev/korvu-missing not opened"));
        QPointer<QThread> thread = fe.thread();
        fe.stop();
        QVERIFY(thread.isNull());
    }

    // The simulator answers its one request with the eleven frames, drops anything else, and ends.
    void proxySimulator()
    {
        PtyPair pty;
        QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
        CANProxyUsbSim sim;
        sim.setPortName(pty.devicePort());
        std::unique_ptr<QThread> thread(QThread::create([&sim] { sim.runLoop(); }));
        thread->start();
        QTRY_VERIFY(sim.isPortOpen());
        QVERIFY(pty.write("t6F1412021a80\r"));
        QCOMPARE(pty.read(300), QByteArray());
        QVERIFY(pty.write("t6F1412021a80"));
        QByteArray answer;
        QTRY_VERIFY((answer += pty.read(50)).size() >= CANProxyUsbSim::Answer.size());
        QCOMPARE(answer, CANProxyUsbSim::Answer);
        QCOMPARE(answer.count('\r'), 11);
        QCOMPARE(sim.answered(), 1);
        sim.stop();
        QVERIFY(thread->wait(2000));

        // A port that does not open ends the loop at once.
        CANProxyUsbSim missing;
        missing.setPortName(QStringLiteral("/dev/korvu-missing"));
        QElapsedTimer clock;
        clock.start();
        missing.runLoop();
        QVERIFY(clock.elapsed() < 1000);
    }
};

QTEST_MAIN(TestCanAdapter)
#include "tst_canadapter.moc"
