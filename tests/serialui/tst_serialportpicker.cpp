/*
 * Exercises the serial port picker's static helpers (scoring, COM-number parsing, scan order,
 * ranking and the auto-detect decision) and then the dialog itself. Every test that scans first
 * installs a fake enumerator through setPortEnumerator, so results never depend on the machine's
 * real ports, and cleanup clears it after each test. The pure functions are checked against data
 * tables of expected scores and picks, while tryAutoDetectScans runs the whole chain from
 * enumerator to chosen name. The dialog tests wait up to 20 s for a scan that completes after
 * show() and drive the widgets they look up by object name.
 */
#include "serialui/serialportpickerdialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <climits>

using PortInfo = SerialPortPickerDialog::PortInfo;
using RankedPort = SerialPortPickerDialog::RankedPort;

namespace {

// Builds a PortInfo; the ids are marked as reported only when a vendor id is given, and then the
// product id is always 0x6001, so vendorId -1 means a port without USB ids.
PortInfo port(const QString &name, const QString &manufacturer = {}, const QString &description = {},
              int vendorId = -1)
{
    PortInfo p;
    p.portName = name;
    p.manufacturer = manufacturer;
    p.description = description;
    if (vendorId >= 0) {
        p.vendorId = quint16(vendorId);
        p.productId = 0x6001;
        p.hasIds = true;
    }
    return p;
}

// Shared fixtures: two USB adapters with ids, a Bluetooth link and a built-in port, reused by the
// score, rank and auto-detect tables.
const PortInfo kFtdi = port("COM3", "FTDI", "USB Serial Port", 0x0403);
const PortInfo kCp210x = port("COM4", "Silicon Labs", "CP2102 Bridge Controller", 0x10C4);
const PortInfo kBluetooth = port("COM5", "Microsoft", "Standard Serial over Bluetooth link");
const PortInfo kBuiltIn = port("COM1", "(Standard port types)", "Communications Port");

} // namespace

class TestSerialPortPicker : public QObject
{
    Q_OBJECT

    static QStringList names(const QList<PortInfo> &ports)
    {
        QStringList list;
        for (const PortInfo &p : ports)
            list << p.portName;
        return list;
    }

private slots:
    // Resets the enumerator after every test so a fake list from one test cannot leak into the
    // next.
    void cleanup() { SerialPortPickerDialog::setPortEnumerator({}); }

    void scorePort_data()
    {
        QTest::addColumn<PortInfo>("port");
        QTest::addColumn<int>("score");
        QTest::newRow("FTDI adapter") << kFtdi << 180;
        QTest::newRow("CP210x by vendor id") << kCp210x << 120;
        QTest::newRow("Prolific") << port("COM6", "Prolific", "Prolific USB-to-Serial Comm Port", 0x067B)
                                  << 100;
        // The expected scores pin the scoring table; the com0com emulator row below expects 10 -
        // 300 - 150 = -440.
        QTest::newRow("CH340") << port("COM7", "wch.cn", "USB-SERIAL CH340", 0x1A86) << 80;
        QTest::newRow("Microchip USB UART") << port("COM8", "Microchip Technology", "MCP2200 USB UART") << 70;
        QTest::newRow("TI with blank") << port("COM9", "TI Inc", "") << 30;
        // Together with the row above, this shows a manufacturer that only starts with "TI" must
        // not get the TI bonus.
        QTest::newRow("Tiny is not TI") << port("COM9", "Tiny", "") << 0;
        QTest::newRow("ids not reported") << port("COM3", "", "FT232R USB UART") << 50;
        // vendorId is set but hasIds stays false, so the FTDI vendor id must not add anything.
        QTest::newRow("vendor id counts only with ids") << [] {
            PortInfo p = port("COM3");
            p.vendorId = 0x0403;
            return p;
        }() << 0;
        QTest::newRow("Microsoft Bluetooth") << kBluetooth << -340;
        QTest::newRow("Microsoft other") << port("COM2", "Microsoft", "Modem") << -100;
        QTest::newRow("Intel management")
            << port("COM2", "Intel", "Intel(R) Active Management Technology - SOL") << -200;
        QTest::newRow("com0com by author") << port("CNCA0", "Vyacheslav Frolov", "") << -300;
        QTest::newRow("com0com emulator")
            << port("CNCA0", "Vyacheslav Frolov", "com0com - serial port emulator") << 10 - 300 - 150;
        QTest::newRow("built-in") << kBuiltIn << 0;
    }
    void scorePort()
    {
        QFETCH(PortInfo, port);
        QFETCH(int, score);
        QCOMPARE(SerialPortPickerDialog::scorePort(port), score);
    }

    void scanOrder()
    {
        // comPortNumber reads the number after a case-insensitive "COM" prefix; a missing number,
        // trailing letters, a value too big for int and any other name all give INT_MAX.
        QCOMPARE(SerialPortPickerDialog::comPortNumber("COM10"), 10);
        QCOMPARE(SerialPortPickerDialog::comPortNumber("com2"), 2);
        QCOMPARE(SerialPortPickerDialog::comPortNumber("COM"), INT_MAX);
        QCOMPARE(SerialPortPickerDialog::comPortNumber("COM99999999999"), INT_MAX);
        QCOMPARE(SerialPortPickerDialog::comPortNumber("COM1a"), INT_MAX);
        QCOMPARE(SerialPortPickerDialog::comPortNumber("ttyUSB0"), INT_MAX);

        SerialPortPickerDialog::setPortEnumerator([] {
            return QList<PortInfo>{port("ttyUSB0"), port("COM10"), port("com2"), port("COM2"), port("COM3")};
        });
        // Ports are sorted by COM number with INT_MAX last, so ttyUSB0 ends the list; "COM2" comes
        // before "com2" even though the enumerator returned them the other way round.
        QCOMPARE(names(SerialPortPickerDialog::scanPorts()),
                 QStringList({"COM2", "com2", "COM3", "COM10", "ttyUSB0"}));
    }

    void rankKeepsScanOrderForEqualScores()
    {
        // The enumerator order COM5, COM9, COM3, COM2 becomes scan order COM2, COM3, COM5, COM9;
        // ranking by score then keeps COM2 before COM9 at their shared score of 0.
        SerialPortPickerDialog::setPortEnumerator([] {
            return QList<PortInfo>{kBluetooth, port("COM9"), kFtdi, port("COM2")};
        });
        const QList<RankedPort> ranked = SerialPortPickerDialog::rankPorts();
        QStringList order;
        for (const RankedPort &r : ranked)
            order << QStringLiteral("%1=%2").arg(r.port.portName).arg(r.score);
        QCOMPARE(order, QStringList({"COM3=180", "COM2=0", "COM9=0", "COM5=-340"}));
    }

    void tryAutoDetect_data()
    {
        QTest::addColumn<QList<int>>("scores");
        QTest::addColumn<QString>("expected");
        // The rows expect a pick only when the top score is above 0 and the runner-up is below
        // half of it under integer division: with 121 and 60, 121 / 2 = 60 and 60 is not below 60,
        // so there is no pick, while with 122, 122 / 2 = 61 and 60 wins.
        QTest::newRow("no port") << QList<int>{} << "";
        QTest::newRow("single plausible") << QList<int>{1} << "P0";
        QTest::newRow("single at 0") << QList<int>{0} << "";
        QTest::newRow("single negative") << QList<int>{-340} << "";
        QTest::newRow("clear winner") << QList<int>{180, 10} << "P0";
        QTest::newRow("second at 0") << QList<int>{120, 0} << "P0";
        QTest::newRow("second negative") << QList<int>{100, -340} << "P0";
        QTest::newRow("half of top") << QList<int>{120, 60} << "";
        QTest::newRow("half rounded down") << QList<int>{121, 60} << "";
        QTest::newRow("just under half") << QList<int>{122, 60} << "P0";
        QTest::newRow("one and one") << QList<int>{1, 1} << "";
        QTest::newRow("top at 0") << QList<int>{0, -100} << "";
    }
    void tryAutoDetect()
    {
        QFETCH(QList<int>, scores);
        QFETCH(QString, expected);
        QList<RankedPort> ranked;
        // Scores are entered already in ranked order and the ports are named P0, P1, ..., so an
        // expected "P0" means the top entry was chosen.
        for (int i = 0; i < scores.size(); ++i)
            ranked.append({scores.at(i), port(QStringLiteral("P%1").arg(i))});
        QCOMPARE(SerialPortPickerDialog::tryAutoDetect(ranked), expected);
    }

    // The whole road: enumeration, scoring, ranking, decision.
    void tryAutoDetectScans_data()
    {
        QTest::addColumn<QList<PortInfo>>("ports");
        QTest::addColumn<QString>("expected");
        // FTDI 180 against built-in 0 and Bluetooth -340 picks COM3; two adapters at 180 and 120
        // give no pick because 120 is not below 90.
        QTest::newRow("adapter beside Bluetooth") << QList<PortInfo>{kBluetooth, kBuiltIn, kFtdi} << "COM3";
        QTest::newRow("two adapters") << QList<PortInfo>{kFtdi, kCp210x} << "";
        QTest::newRow("built-in only") << QList<PortInfo>{kBuiltIn} << "";
        QTest::newRow("nothing") << QList<PortInfo>{} << "";
    }
    void tryAutoDetectScans()
    {
        QFETCH(QList<PortInfo>, ports);
        QFETCH(QString, expected);
        SerialPortPickerDialog::setPortEnumerator([ports] { return ports; });
        QCOMPARE(SerialPortPickerDialog::tryAutoDetect(), expected);
    }

    void dialogListsAndPreselects()
    {
        SerialPortPickerDialog::setPortEnumerator([] {
            return QList<PortInfo>{port("COM10", "FTDI", "USB Serial Port"), port("COM2"),
                                   port("ttyS0", "", "Built-in")};
        });
        // The preselected name is given as "com10", in a different case from the scanned "COM10",
        // and the current item must still end up on COM10.
        SerialPortPickerDialog dialog(nullptr, QStringLiteral("com10"));
        auto *status = dialog.findChild<QLabel *>("lblStatus");
        auto *list = dialog.findChild<QListWidget *>("listPorts");
        auto *use = dialog.findChild<QPushButton *>("btnUse");
        auto *refresh = dialog.findChild<QPushButton *>("btnRefresh");
        QVERIFY(status && list && use && refresh);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Select serial port"));
        // Before show() the status reads as scanning and Use is disabled, so the scan has not
        // finished at construction.
        QCOMPARE(status->text(), QStringLiteral("Scanning serial ports…"));
        QVERIFY(!use->isEnabled());
        dialog.show();

        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("3 port(s) detected."), 20000);
        QStringList texts;
        for (int i = 0; i < list->count(); ++i)
            texts << list->item(i)->text();
        // Items follow scan order, not score, so the FTDI port sits second; description and
        // manufacturer are appended to the name only when they are set.
        QCOMPARE(texts, QStringList({"COM2", "COM10 — USB Serial Port  [FTDI]", "ttyS0 — Built-in"}));
        QVERIFY(list->currentItem());
        // The bare port name is stored under Qt::UserRole, apart from the decorated display text.
        QCOMPARE(list->currentItem()->data(Qt::UserRole).toString(), QStringLiteral("COM10"));
        QVERIFY(use->isEnabled());
        QVERIFY(refresh->isEnabled());

        // A refresh scans again and keeps the preselection.
        QTest::mouseClick(refresh, Qt::LeftButton);
        // Refresh is disabled while a scan runs, so its return to enabled marks the end of the
        // second scan.
        QTRY_VERIFY_WITH_TIMEOUT(refresh->isEnabled(), 20000);
        QCOMPARE(list->count(), 3);

        list->setCurrentRow(0);
        QTest::mouseClick(use, Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.selectedPort(), QStringLiteral("COM2"));
    }

    void dialogWithoutPortsTakesATypedName()
    {
        SerialPortPickerDialog::setPortEnumerator([] { return QList<PortInfo>{}; });
        SerialPortPickerDialog dialog;
        auto *status = dialog.findChild<QLabel *>("lblStatus");
        auto *use = dialog.findChild<QPushButton *>("btnUse");
        auto *edit = dialog.findChild<QLineEdit *>("editPort");
        QVERIFY(status && use && edit);
        dialog.show();
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("No serial ports detected."), 20000);
        QVERIFY(!use->isEnabled());
        // With no port listed and an empty edit, Use stays disabled, so the click must leave the
        // dialog open.
        QTest::mouseClick(use, Qt::LeftButton);
        QVERIFY(dialog.isVisible());

        // The typed name has a blank on each side, and the selected port is expected trimmed.
        QTest::keyClicks(edit, QStringLiteral(" /dev/pts/7 "));
        QVERIFY(use->isEnabled());
        QTest::mouseClick(use, Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.selectedPort(), QStringLiteral("/dev/pts/7"));
    }

    void dialogCancel()
    {
        SerialPortPickerDialog::setPortEnumerator([] { return QList<PortInfo>{kFtdi}; });
        SerialPortPickerDialog dialog(nullptr, QStringLiteral("COM3"));
        auto *list = dialog.findChild<QListWidget *>("listPorts");
        dialog.show();
        QTRY_COMPARE_WITH_TIMEOUT(list->count(), 1, 20000);
        QTest::mouseClick(dialog.findChild<QPushButton *>("btnCancel"), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // A cancelled dialog reports no port even though COM3 was preselected.
        QVERIFY(dialog.selectedPort().isEmpty());
    }

    // Closing the dialog while a scan still runs drops the scan's result.
    void destroyedWhileScanning()
    {
        // The semaphore blocks the fake enumerator in its worker until the dialog is gone, so the
        // scan is forced to finish after destruction.
        QSemaphore release;
        SerialPortPickerDialog::setPortEnumerator([&release] {
            release.acquire();
            return QList<PortInfo>{kFtdi};
        });
        {
            SerialPortPickerDialog dialog;
            dialog.show();
            QTest::qWait(0); // the queued first scan starts
            QCoreApplication::processEvents();
        }
        release.release();
        // Waits for the blocked scan on the global thread pool, then processes events so any
        // queued result reaches the destroyed dialog; the test passes if that result is dropped
        // without a crash.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(20000));
        QCoreApplication::processEvents();
    }
};

QTEST_MAIN(TestSerialPortPicker)
#include "tst_serialportpicker.moc"
