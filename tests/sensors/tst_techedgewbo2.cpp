// The TechEdge WBo2 source logs what its controller sends and publishes nothing (only a failure
// job when its port does not open); the serial CSV source turns 21-byte messages into raw-hex jobs
// and closes its port on stop.
#include "logcapture.h"
#include "ptypair.h"
#include "sensortestutil.h"

#include "sensors/extcsvreader.h"
#include "sensors/techedgewbo2streamhandler.h"

#include <QTest>

class TestTechEdgeWBo2 : public QObject
{
    Q_OBJECT

private slots:
    // Writes four bytes into the other end of the pty. They must reach the handler's stream and
    // show up as a DEBUG line of the form "read:" plus lower-case hex. The RingTap must still get
    // no job for WBO2.
    void bytesGoToTheLogOnly()
    {
        PtyPair pty;
        QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
        // Created before the source is built and started, at DEBUG level, so the read line is
        // captured from the first byte.
        LogCapture log("wbo2", log4cplus::DEBUG_LOG_LEVEL);
        TechEdgeWBo2DataHandler source(QStringLiteral("WBO2"));
        // Starts from the handler's own settings so its defaults are kept; only the port name is
        // changed to the pty.
        ComSettings settings = source.comSettings();
        QCOMPARE(settings.baudRate, 19200);
        settings.portName = pty.devicePort();
        source.setComSettings(settings);
        // Set up before start() so that any job published from then on would be caught and fail
        // the final emptiness check.
        RingTap tap;
        source.start();
        QVERIFY(source.stream().isOpen());
        QVERIFY(pty.write(QByteArray::fromHex("5a01ff7e")));
        // Polled, because the bytes arrive asynchronously. The four is the length of 5a01ff7e.
        QTRY_COMPARE(source.stream().bytesRead(), quint64(4));
        QVERIFY(!log.matching(QStringLiteral("read:5a01ff7e")).isEmpty());
        QVERIFY(tap.take("WBO2").isEmpty());
        source.stop();
        QVERIFY(!source.stream().isOpen());
    }

    void missingPortPublishesTheFailure()
    {
        TechEdgeWBo2DataHandler source(QStringLiteral("WBO2"));
        // The shared helper gets the same name for both of its name arguments here.
        verifyOpenFailure(source, "WBO2", "WBO2");
    }

    // Exactly 21 bytes gives one job. One byte fewer, one byte more, or an empty message gives
    // none.
    void csvMessages_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("jobs");
        QTest::newRow("21") << 21 << 1;
        QTest::newRow("20") << 20 << 0;
        QTest::newRow("22") << 22 << 0;
        QTest::newRow("0") << 0 << 0;
    }

    void csvMessages()
    {
        QFETCH(int, size);
        ExtCSVReader reader(QStringLiteral("CSV_SOURCE"));
        RingTap tap;
        // The bytes count up from 0xF0 and wrap past 0xFF. With size 21 they run F0..FF and then
        // 00..04, so the hex check covers bytes above 0x7F as well as small ones.
        QByteArray message(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            message[i] = char(0xF0 + i);
        // Called directly, with no port open, so only the message-length rule is tested.
        reader.onDataRead(message);
        const QList<Published> got = tap.take("CSV_SOURCE");
        QTEST(int(got.size()), "jobs");
        if (!got.isEmpty()) {
            QCOMPARE(got[0].code, 0);
            QCOMPARE(got[0].job->resultCount(), 1);
            QCOMPARE(got[0].job->resultAt(0).name, QByteArray("RAWDATA_AS_HEX"));
            QCOMPARE(got[0].job->resultAt(0).format, 6);
            // The single result carries the whole message as lower-case hex.
            QCOMPARE(got[0].job->resultAt(0).valueText, QString::fromLatin1(message.toHex()));
        }
    }

    // Unlike the WBo2 test, a default ComSettings is built here, so rate, data bits, parity and
    // stop bits are all set by hand before start().
    void csvStopClosesThePort()
    {
        PtyPair pty;
        QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
        ExtCSVReader reader(QStringLiteral("CSV_SOURCE"));
        ComSettings settings;
        settings.portName = pty.devicePort();
        settings.baudRate = 19200;
        settings.dataBits = 8;
        settings.parity = 0;
        settings.stopBits = 1;
        reader.setComSettings(settings);
        // start() reports the open result as a bool; stop() must leave the port closed.
        QVERIFY(reader.start());
        QVERIFY(reader.isOpen());
        reader.stop();
        QVERIFY(!reader.isOpen());
    }
};

QTEST_GUILESS_MAIN(TestTechEdgeWBo2)
#include "tst_techedgewbo2.moc"
