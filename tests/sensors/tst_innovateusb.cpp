// The LM-2 on USB over the platform transport, with a pty as the device: the ring and its
// arrival signal, a full ring dropping new bytes, the guard against a second user in this and in
// another process (freed when that process is killed), and INNOVATE_USB end to end.
#include "innovateconfigwriter.h"
#include "ptypair.h"
#include "sensortestutil.h"

#include "base/appsettings.h"
#include "platform/innovateusbtransport.h"
#include "sensors/innovatedatahandler.h"
#include "sensors/innovateusbdevice.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <unistd.h>

using namespace InnovateConfigWriter;

namespace {

// All bytes now in the ring, in order.
QByteArray drain()
{
    QByteArray out;
    for (int b = InnovateUsbDevice::readByte(); b >= 0; b = InnovateUsbDevice::readByte())
        out += char(b);
    return out;
}

void setPaths(const QString &device, const QString &lock)
{
    AppSettings::instance().setValue(QStringLiteral("innovate"), QStringLiteral("usb_device"), device);
    AppSettings::instance().setValue(QStringLiteral("innovate"), QStringLiteral("usb_lock"), lock);
}

} // namespace

class TestInnovateUsb : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<PtyPair> m_pty;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
        QVERIFY(write(m_dir.path(), deviceDefs(standardDevices()), sensorDefs(standardSensors()),
                      inputConfigs({})));
    }

    void init()
    {
        m_pty = std::make_unique<PtyPair>();
        QVERIFY2(m_pty->isValid(), qPrintable(m_pty->errorString()));
        setPaths(m_pty->devicePort(), m_dir.filePath(QStringLiteral("lm2.lock")));
    }

    void cleanup()
    {
        InnovateUsbDevice::close();
        m_pty.reset();
    }

    void noDevicePathFails()
    {
        setPaths(QString(), m_dir.filePath(QStringLiteral("lm2.lock")));
        QCOMPARE(InnovateUsbDevice::open(), 0);
        QVERIFY(InnovateUsbDevice::lastError().contains(QStringLiteral("no LM-2 device path")));
        QCOMPARE(InnovateUsbDevice::readByte(), -1);
        // Nothing open: a write sends nothing and reports the length.
        QCOMPARE(InnovateUsbDevice::write(3, "abc"), qint64(3));
    }

    // One signal per arrival into an empty ring; the ring hands the bytes out in order; writes
    // reach the device.
    void ringAndArrivalSignal()
    {
        QCOMPARE(InnovateUsbDevice::open(), 1);
        QSignalSpy arrived(InnovateUsbDevice::instance(), &InnovateUsbDevice::bytesArrived);
        QCOMPARE(InnovateUsbDevice::readByte(), -1);
        QVERIFY(m_pty->write("ab"));
        QTRY_COMPARE(arrived.size(), 1);
        QVERIFY(m_pty->write("cd"));
        QTRY_VERIFY(InnovateUsbDevice::hasData());
        QTest::qWait(100);
        QCOMPARE(arrived.size(), 1);
        QByteArray got;
        QVERIFY(QTest::qWaitFor(
            [&] {
                got += drain();
                return got.size() >= 4;
            },
            5000));
        QCOMPARE(got, QByteArray("abcd"));
        QVERIFY(m_pty->write("e"));
        QTRY_COMPARE(arrived.size(), 2);
        QCOMPARE(drain(), QByteArray("e"));
        QCOMPARE(InnovateUsbDevice::write(2, "\xce\xf3"), qint64(2));
        QCOMPARE(m_pty->read(2000), QByteArray("\xce\xf3"));
    }

    // A full ring keeps its 511 oldest bytes and drops what comes later, counted.
    void fullRingDropsNewBytes()
    {
        QCOMPARE(InnovateUsbDevice::open(), 1);
        QByteArray sent;
        for (int i = 0; i < 2000; ++i)
            sent += char(i * 7);
        QVERIFY(m_pty->write(sent));
        QTRY_COMPARE(InnovateUsbDevice::droppedBytes(), quint64(2000 - 511));
        QCOMPARE(drain(), sent.left(511));
        QVERIFY(m_pty->write("z"));
        QTRY_VERIFY(InnovateUsbDevice::hasData());
        QCOMPARE(drain(), QByteArray("z"));
        InnovateUsbDevice::close();
        QCOMPARE(InnovateUsbDevice::droppedBytes(), quint64(2000 - 511));
    }

    // A second user in this process, then one in another process until it is killed.
    void oneUserAtATime()
    {
        QCOMPARE(InnovateUsbDevice::open(), 1);
        QCOMPARE(InnovateUsbDevice::open(), 0);
        InnovateUsbDevice::close();

        QProcess holder;
        holder.start(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("--hold-lm2"), m_pty->devicePort(), m_dir.filePath(QStringLiteral("lm2.lock"))});
        QVERIFY(holder.waitForStarted());
        QVERIFY(QTest::qWaitFor([&] { return holder.readAllStandardOutput().contains("held"); }, 10000));
        QCOMPARE(InnovateUsbDevice::open(), 0);
        QVERIFY2(InnovateUsbDevice::lastError().contains(QStringLiteral("in use")),
                 qPrintable(InnovateUsbDevice::lastError()));
        holder.kill();
        QVERIFY(holder.waitForFinished(5000));
        QCOMPARE(InnovateUsbDevice::open(), 1);
    }

    // INNOVATE_USB end to end; a second USB source gets "open USB failed" and a failure job.
    void usbSourcePublishes()
    {
        RingTap tap;
        InnovateDataHandler handler(QStringLiteral("INNOVATE_USB"));
        handler.setUSB(true);
        handler.setUSB(true);
        // One poll timer however often USB is switched on.
        QCOMPARE(handler.stream().findChildren<QTimer *>().size(), 1);
        QVERIFY(handler.start());
        QByteArray sent;
        QVERIFY(QTest::qWaitFor(
            [&] {
                sent += m_pty->read(0);
                return sent.contains('\xce');
            },
            5000));
        QVERIFY(m_pty->write(QByteArray::fromHex("a285014e4d54586200000000a285017311204d5458620387")));
        QTRY_COMPARE(handler.deviceTypes(), QStringList{"MTXb"});
        JobPtr reading;
        QVERIFY(QTest::qWaitFor(
            [&] {
                m_pty->write(QByteArray::fromHex("b28243130374"));
                for (const Published &p : tap.take("INNOVATE_USB")) {
                    if (p.code == 0 && p.job->resultCount() > 0)
                        reading = p.job;
                }
                return bool(reading);
            },
            10000));
        QCOMPARE(reading->ecu, QByteArray("INNOVATE"));
        QCOMPARE(reading->resultAt(0).name, QByteArray("MTXb_1"));
        QVERIFY(qAbs(reading->resultAt(0).realValue - 14.7) < 1e-4);

        InnovateDataHandler second(QStringLiteral("INNOVATE_USB2"));
        second.setUSB(true);
        QSignalSpy errors(&second, &InnovateDataHandler::error);
        QVERIFY(!second.start());
        QCOMPARE(errors.value(0).value(0).toString(), QStringLiteral("open USB failed"));
        const QList<Published> failed = tap.take("INNOVATE_USB2");
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed[0].code, 349);
        // The failed source's stop leaves the first one's device open.
        second.stop();
        QVERIFY(InnovateUsbDevice::isOpen());
        handler.stop();
        QVERIFY(!InnovateUsbDevice::isOpen());
    }
};

// "--hold-lm2 <device> <lock>": hold the device as another program would, until killed.
int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--hold-lm2") == 0) {
        auto transport =
            InnovateUsbTransport::create(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
        QString error;
        if (!transport->open(&error))
            return 1;
        ::write(1, "held\n", 5);
        for (;;)
            ::pause();
    }
    QCoreApplication app(argc, argv);
    TestInnovateUsb test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_innovateusb.moc"
