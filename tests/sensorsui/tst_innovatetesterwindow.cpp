// The Innovate tester window: the simulated device on a pty (canned replies, the data packet every
// 82 ms, a port that does not open), the packet dump of a chain read through its stream handler,
// and the converter.
#include "innovateconfigwriter.h"
#include "ptypair.h"

#include "base/appsettings.h"
#include "sensorsui/innovatetesterwindow.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace InnovateConfigWriter;

namespace {

// Finds a push button by object name. findChild returns null when no child of that name and type
// exists.
QPushButton *button(QWidget *w, const char *name)
{
    return w->findChild<QPushButton *>(QLatin1String(name));
}

QLineEdit *edit(QWidget *w, const char *name)
{
    return w->findChild<QLineEdit *>(QLatin1String(name));
}

} // namespace

// The temporary directory holds the settings file and one configured device, LM of type MTXb with
// a LAMBDA input. packetDump depends on that configuration.
class TestInnovateTesterWindow : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
        // The input configuration is written once, in initTestCase, for every slot.
        QVERIFY(write(m_dir.path(), deviceDefs(standardDevices()), sensorDefs(standardSensors()),
                      inputConfigs({{"LM", "MTXb", {{"1", "LAMBDA", ""}}}})));
    }

    void hexText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        // Blanks between the digit pairs are ignored.
        QTest::newRow("blanks") << "A285 0173 1120" << QByteArray::fromHex("a28501731120");
        // Characters that are not hex digits are dropped and the remaining digits are paired in
        // order: b2, 82, 01.
        QTest::newRow("invalid characters skipped") << "b2x82 zz01" << QByteArray::fromHex("b28201");
        // A last digit with no partner is dropped, so "abc" gives the single byte ab.
        QTest::newRow("odd digit dropped") << "abc" << QByteArray::fromHex("ab");
        // Characters outside Latin-1 are skipped like any other non-hex character.
        QTest::newRow("non-Latin") << QStringLiteral("\u00e4a\u20acb") << QByteArray::fromHex("ab");
    }

    void hexText()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        // fromHexText is static, so it is checked without building a window.
        QCOMPARE(InnovateTesterWindow::fromHexText(text), bytes);
    }

    // The played device answers the queries with the canned replies and sends its data packet.
    void simulatedDevice()
    {
        // The window gets the pty's device path, while the test reads and writes the other end.
        PtyPair pty;
        QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
        InnovateTesterWindow window;
        edit(&window, "txtComPort")->setText(pty.devicePort());
        button(&window, "btnStart")->click();
        QVERIFY(window.isSimulating());
        QByteArray got;
        // The wait lasts until the data packet has arrived at least twice, so it is proven to
        // repeat and not sent just once.
        QVERIFY(QTest::qWaitFor(
            [&] {
                got += pty.read(0);
                return got.count(QByteArray::fromHex("b2820111031b")) >= 2;
            },
            5000));
        // A one-byte query. The canned reply must come back on the pty.
        QVERIFY(pty.write("\xf3"));
        // Cleared so that the next match can only come from bytes sent after the query.
        got.clear();
        QVERIFY(QTest::qWaitFor(
            [&] {
                got += pty.read(0);
                return got.contains(QByteArray::fromHex("a285017311204d5458620387"));
            },
            5000));
        // Each byte the window sends is also logged after "-->". The log fills asynchronously,
        // hence QTRY.
        QTRY_VERIFY(window.outputText().contains(QStringLiteral("--> a285017311204d5458620387")));
        // A second query must get its own, different canned reply.
        QVERIFY(pty.write("\xce"));
        QTRY_VERIFY(window.outputText().contains(QStringLiteral("--> a285014e4d54586200000000")));
        button(&window, "btnStop")->click();
        QVERIFY(!window.isSimulating());
    }

    void simulationPortThatDoesNotOpen()
    {
        InnovateTesterWindow window;
        // This path does not exist, so starting cannot open the port.
        edit(&window, "txtComPort")->setText(QStringLiteral("/dev/korvu-missing"));
        button(&window, "btnStart")->click();
        // The window stays out of simulation, and the message names the port it tried.
        QVERIFY(!window.isSimulating());
        QVERIFY2(
            window.outputText().contains(QStringLiteral("open simulation port '/dev/korvu-missing' failed")),
            qPrintable(window.outputText()));
    }

    // Reading a chain: the replies fill names and types, a data packet is dumped per device.
    void packetDump()
    {
        PtyPair pty;
        QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
        InnovateTesterWindow window;
        // With simulation off, Start opens a stream and reads a chain instead of playing a device.
        window.findChild<QCheckBox *>(QStringLiteral("chkMTSSimulate"))->setChecked(false);
        edit(&window, "txtComPort")->setText(pty.devicePort());
        button(&window, "btnStart")->click();
        QVERIFY(window.outputText().contains(QStringLiteral("started")));
        // This button's only effect checked here is that exactly one query byte reaches the pty.
        button(&window, "pushButton")->click();
        QByteArray sent;
        QVERIFY(QTest::qWaitFor(
            [&] {
                sent += pty.read(0);
                return !sent.isEmpty();
            },
            5000));
        QCOMPARE(sent, QByteArray("\xce"));
        // A data packet before the replies shows no values.
        QVERIFY(pty.write(QByteArray::fromHex("b2820111031b")));
        QTRY_VERIFY(window.outputText().endsWith(QStringLiteral("Full MTS Packet read\ndata response")));
        // Two replies arrive in one write; the stream handler must split them.
        QVERIFY(pty.write(QByteArray::fromHex("a285014e4d54586200000000a285017311204d5458620387")));
        // The device list is filled as the replies are handled, asynchronously, hence QTRY.
        QTRY_COMPARE(window.deviceTypes(), QStringList{"MTXb"});
        QCOMPARE(window.deviceNames(), QStringList{"MTXb"});
        QVERIFY(window.outputText().contains(
            QStringLiteral("query response:ce\ndevCount:\n1\nMTXb\ndevCount:\n1")));
        QVERIFY(pty.write(QByteArray::fromHex("b2820111031b")));
        // MTXb is not a configured prefix, so the packet is dumped only as a function and a raw
        // value.
        QTRY_VERIFY(window.outputText().endsWith(QStringLiteral("data response\nFunc:9raw value:145")));
        // A configured device: one value line per input.
        QVERIFY(pty.write(QByteArray::fromHex("a285014e4c4d000000000000")));
        QTRY_COMPARE(window.deviceNames(), QStringList{"LM"});
        QVERIFY(pty.write(QByteArray::fromHex("b2820111031b")));
        // Each configured input gets a line named prefix_function_VALUE with the decoded value.
        QTRY_VERIFY2(window.outputText().endsWith(QStringLiteral("LM_LAMBDA_VALUE=9.43154")),
                     qPrintable(window.outputText().right(80)));
        button(&window, "btnStop")->click();
        // After Stop, this button sends nothing and the log says so.
        button(&window, "pushF3")->click();
        QVERIFY(window.outputText().endsWith(QStringLiteral("--> F3\n(not started: nothing sent)")));
    }

    void streamOpenFailureIsShown_data()
    {
        QTest::addColumn<bool>("usb");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("serial") << false << QStringList{"open com port failed"};
        QTest::newRow("USB without a device")
            << true << QStringList{"open USB failed", "no LM-2 device path"};
    }

    void streamOpenFailureIsShown()
    {
        QFETCH(bool, usb);
        QFETCH(QStringList, shown);
        InnovateTesterWindow window;
        window.findChild<QCheckBox *>(QStringLiteral("chkMTSSimulate"))->setChecked(false);
        // With USB chosen and no device present, two messages appear: the open failure and its
        // cause.
        window.findChild<QCheckBox *>(QStringLiteral("chkUSB"))->setChecked(usb);
        edit(&window, "txtComPort")->setText(QStringLiteral("/dev/korvu-missing"));
        button(&window, "btnStart")->click();
        for (const QString &text : shown)
            QVERIFY2(window.outputText().contains(text), qPrintable(window.outputText()));
        // A failed open must never be reported as started.
        QVERIFY(!window.outputText().contains(QStringLiteral("started")));
    }

    void converter()
    {
        InnovateTesterWindow window;
        window.show();
        // The window must be visible and exposed before any of its fields can take focus.
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        edit(&window, "txtASC")->setText(QStringLiteral("MTXb"));
        // ASCII text is shown as uppercase hex, two digits per byte.
        QCOMPARE(edit(&window, "txtHEX")->text(), QStringLiteral("4D545862"));
        // Typing into the hex field converts back, only while it has the focus.
        QLineEdit *hex = edit(&window, "txtHEX");
        hex->setFocus();
        // Focus arrives asynchronously, hence QTRY.
        QTRY_VERIFY(hex->hasFocus());
        hex->clear();
        // The hex is read as UTF-8 bytes: c3a4 forms one character, 41 another, and the blank is
        // skipped.
        QTest::keyClicks(hex, QStringLiteral("c3a4 41"));
        QCOMPARE(edit(&window, "txtASC")->text(), QStringLiteral("\u00e4A"));
    }
};

QTEST_MAIN(TestInnovateTesterWindow)
#include "tst_innovatetesterwindow.moc"
