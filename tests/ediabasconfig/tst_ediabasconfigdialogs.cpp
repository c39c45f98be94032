// The two EDIABAS configuration dialogs: inert for the other implementation, the proposed port and
// its hint, what Apply writes and how a failed write is reported.
#include "asnobody.h"
#include "base/appsettings.h"
#include "ediabas/ediabasloader.h"
#include "ediabasconfig/bmwediabasconfigdialog.h"
#include "ediabasconfig/configdialogsupport.h"
#include "ediabasconfig/ediabaslibconfigdialog.h"
#include "pebuilder.h"
#include "platform/modulerecord.h"
#include "serialui/serialportpickerdialog.h"
#include "testutil.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <sys/fsuid.h>
#include <unistd.h>

namespace {

// One message the dialogs sent through ConfigDialogSupport, captured instead of shown.
struct Message
{
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

// A port with USB vendor and product ids and hasIds set, and the only one init offers. The dialogs
// propose it when the configured port is missing from the list, as with COM9, but not when the
// configured port is COM4 already.
SerialPortPickerDialog::PortInfo ftdi(const QString &name)
{
    SerialPortPickerDialog::PortInfo p;
    p.portName = name;
    p.manufacturer = "FTDI";
    p.description = "USB Serial Port";
    p.vendorId = 0x0403;
    p.productId = 0x6001;
    p.hasIds = true;
    return p;
}

} // namespace

// The dialogs here read configuration files from the folder of the module that ModuleRecord names
// as loaded. loadedFolder fakes that record and cleanup clears it, so each test sees only its own
// folder.
class TestEdiabasConfigDialogs : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Numbers the folders loadedFolder creates, 1 first.
    int m_count = 0;
    // Filled by the handler set in initTestCase and cleared by init.
    QList<Message> m_messages;

    // Writes an api64.dll whose version block names either BMW or EdiabasLib into a fresh numbered
    // folder, then notes it as the loaded module. The dialogs thus tell the implementation from
    // the file without anything being loaded. Returns an empty string when the write fails.
    QString loadedFolder(bool bmw)
    {
        const QString dir = m_dir.filePath(QString::number(++m_count));
        const QByteArray image = bmw ? PeBuilder::image(PeBuilder::versionBlock(PeBuilder::simpleVersion(
                                           0x00070003, 0, "BMW AG", "EDIABAS API", "(c) BMW AG", "EDIABAS")))
                                     : PeBuilder::image(PeBuilder::versionBlock(PeBuilder::simpleVersion(
                                           0x00010000, 0, "", "EdiabasLib", "(c) Someone", "EdiabasLib")));
        if (!TestUtil::writeFile(dir + "/api64.dll", image))
            return {};
        // Write permission stays with the owner only, so a write attempted under AsNobody fails on
        // the folder as well as on read-only files.
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                       QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        ModuleRecord::noteLoaded(EdiabasLoader::moduleName, dir + "/api64.dll");
        return dir;
    }

    static void makeReadOnly(const QString &file)
    {
        // Clears every write and execute bit, leaving read for owner, group and others.
        QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    }

    // Looks up a child widget by object name and type; the result is null when none matches.
    template <typename T> T *child(QWidget *w, const char *name)
    {
        return w->findChild<T *>(QString::fromLatin1(name));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                QFile::ExeOther);
        // Settings go to a file in the temporary folder, where Apply stores the serial port that
        // the tests read back.
        AppSettings::instance().setFileName(m_dir.filePath("korvu.ini"));
        // Message boxes are replaced by appending to m_messages, so tests can count them and read
        // their title and text.
        ConfigDialogSupport::setMessageHandler(
            [this](QMessageBox::Icon icon, const QString &title, const QString &text) {
                m_messages.append({icon, title, text});
            });
    }
    void init()
    {
        m_messages.clear();
        // Each test starts with exactly one enumerated port, COM4.
        SerialPortPickerDialog::setPortEnumerator(
            [] { return QList<SerialPortPickerDialog::PortInfo>{ftdi("COM4")}; });
    }
    void cleanup()
    {
        // Also called mid-test in inertForTheOtherImplementation, to drop the first module record
        // before the second folder is noted.
        ModuleRecord::noteUnloaded(EdiabasLoader::moduleName);
        SerialPortPickerDialog::setPortEnumerator({});
    }

    // With BMW loaded, the EdiabasLib dialog only explains itself and disables Apply and the
    // interface choice. With EdiabasLib loaded, the BMW dialog does the same even though an
    // EdiabasLib.config sits beside the module. Neither dialog sends a message.
    void inertForTheOtherImplementation()
    {
        loadedFolder(true);
        EdiabasLibConfigDialog lib;
        QCOMPARE(child<QLabel>(&lib, "pathLabel")->text(),
                 QStringLiteral(
                     "EdiabasLib is not currently loaded. This dialog only configures EdiabasLib.config "
                     "when it is the active EDIABAS implementation."));
        QVERIFY(!child<QPushButton>(&lib, "applyButton")->isEnabled());
        QVERIFY(!child<QComboBox>(&lib, "interfaceCombo")->isEnabled());
        cleanup();

        const QString dir = loadedFolder(false);
        QVERIFY(TestUtil::writeFile(dir + "/EdiabasLib.config", "<appSettings>\n</appSettings>\n"));
        BmwEdiabasConfigDialog bmw;
        QVERIFY(
            child<QLabel>(&bmw, "iniPathLabel")->text().startsWith("BMW EDIABAS is not currently loaded."));
        QVERIFY(child<QLabel>(&bmw, "obdIniPathLabel")->text().isEmpty());
        QVERIFY(!child<QPushButton>(&bmw, "applyButton")->isEnabled());
        QVERIFY(!child<QLineEdit>(&bmw, "obdPortEdit")->isEnabled());
        QVERIFY(m_messages.isEmpty());
    }

    // The stored "std:obd" is shown in upper case, and COM9, which is not among the enumerated
    // ports, is replaced by COM4 with a hint. Only Apply writes. It keeps the file's CRLF line
    // ends, writes the interface in upper case and also saves COM4 as the serial port in the
    // application settings.
    void libDialogProposesDetectedPortAndApplies()
    {
        const QString dir = loadedFolder(false);
        const QString file = dir + "/EdiabasLib.config";
        QVERIFY(TestUtil::writeFile(file,
                                    "<appSettings>\r\n  <add key=\"Interface\" value=\"std:obd\"/>\r\n"
                                    "  <add key=\"ObdComPort\" value=\"COM9\"/>\r\n</appSettings>\r\n"));
        EdiabasLibConfigDialog dialog;
        QCOMPARE(child<QLabel>(&dialog, "pathLabel")->text(), QStringLiteral("File: %1").arg(file));
        QCOMPARE(child<QComboBox>(&dialog, "interfaceCombo")->currentText(), QStringLiteral("STD:OBD"));
        QCOMPARE(child<QLineEdit>(&dialog, "obdPortEdit")->text(), QStringLiteral("COM4"));
        QCOMPARE(child<QLabel>(&dialog, "hintLabel")->text(),
                 QStringLiteral(
                     "ℹ Auto-detected adapter: COM4 was selected based on connected USB serial devices. "
                     "Click Apply to save this change."));
        // The Ethernet host field stays disabled while STD:OBD is selected.
        QVERIFY(!child<QLineEdit>(&dialog, "enetHostEdit")->isEnabled());
        QVERIFY(!TestUtil::readFile(file).contains("COM4")); // nothing written before Apply

        child<QPushButton>(&dialog, "applyButton")->click();
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].title, QStringLiteral("Saved"));
        QVERIFY(TestUtil::readFile(file).contains("<add key=\"ObdComPort\" value=\"COM4\"/>\r\n"));
        QVERIFY(TestUtil::readFile(file).contains("<add key=\"Interface\" value=\"STD:OBD\"/>"));
        QCOMPARE(AppSettings::instance().value("serial", "port").toString(), QStringLiteral("COM4"));
    }

    // Apply fails on the first key it writes, Interface. The single message names the file, and
    // the file keeps every byte.
    void libDialogReportsFailedWrites()
    {
        const QString dir = loadedFolder(false);
        const QString file = dir + "/EdiabasLib.config";
        const QByteArray content =
            "<appSettings>\n  <add key=\"ObdComPort\" value=\"COM4\"/>\n</appSettings>\n";
        QVERIFY(TestUtil::writeFile(file, content));
        makeReadOnly(file);
        EdiabasLibConfigDialog dialog;
        QVERIFY(child<QLabel>(&dialog, "hintLabel")->isHidden()); // COM4 exists: no detection
        {
            AsNobody nobody;
            child<QPushButton>(&dialog, "applyButton")->click();
        }
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].title, QStringLiteral("Apply failed"));
        QVERIFY2(m_messages[0].text.startsWith(
                     QStringLiteral("Could not set Interface:\nCannot write %1").arg(file)),
                 qPrintable(m_messages[0].text));
        QCOMPARE(TestUtil::readFile(file), content);
    }

    // The interface list comes from the obd.ini sections as STD:OBD and STD:OBD2, then ENET, then
    // the current STD:ADS. STD:ADS matches no section, so it is appended with a "(current)" marker
    // and selected at index 3.
    void bmwDialogListsSectionsAndCurrentValue()
    {
        const QString dir = loadedFolder(true);
        QVERIFY(TestUtil::writeFile(dir + "/ediabas.ini", "[Configuration]\r\nInterface=STD:ADS\r\n"));
        QVERIFY(TestUtil::writeFile(dir + "/obd.ini", "[OBD]\r\nPort=Com1\r\n[OBD2]\r\n"));
        BmwEdiabasConfigDialog dialog;
        auto *combo = child<QComboBox>(&dialog, "interfaceCombo");
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        QCOMPARE(items, QStringList({"STD:OBD", "STD:OBD2", "ENET", "STD:ADS  (current)"}));
        QCOMPARE(combo->currentIndex(), 3);
        // The section has no port: the detected one is proposed in EDIABAS's spelling.
        QCOMPARE(child<QLineEdit>(&dialog, "obdPortEdit")->text(), QStringLiteral("Com4"));
        QVERIFY(child<QLabel>(&dialog, "hintLabel")->text().startsWith("ℹ Auto-detected adapter: Com4"));

        // Picking the STD:OBD entry shows that section's Port, Com1.
        combo->setCurrentIndex(0);
        QCOMPARE(child<QLineEdit>(&dialog, "obdPortEdit")->text(), QStringLiteral("Com1"));
        child<QLineEdit>(&dialog, "obdPortEdit")->setText("COM5"); // typed: written as typed
        child<QPushButton>(&dialog, "applyButton")->click();
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].title, QStringLiteral("Saved"));
        // ediabas.ini keeps its section header and CRLF and changes only the Interface value.
        // obd.ini changes only the port of the picked section, and the typed COM5 also becomes the
        // saved serial port.
        QCOMPARE(TestUtil::readFile(dir + "/ediabas.ini"),
                 QByteArray("[Configuration]\r\nInterface=STD:OBD\r\n"));
        QCOMPARE(TestUtil::readFile(dir + "/obd.ini"), QByteArray("[OBD]\r\nPort=COM5\r\n[OBD2]\r\n"));
        QCOMPARE(AppSettings::instance().value("serial", "port").toString(), QStringLiteral("COM5"));
    }

    // Here ediabas.ini has no section header and obd.ini is read-only, so Apply under AsNobody
    // reports one failure. A second dialog, opened after obd.ini is removed, shows how the port
    // field behaves without it.
    void bmwDialogReportsFailedWrites()
    {
        const QString dir = loadedFolder(true);
        QVERIFY(TestUtil::writeFile(dir + "/ediabas.ini", "Interface=STD:OBD\r\n"));
        QVERIFY(TestUtil::writeFile(dir + "/obd.ini", "[OBD]\r\nPort=Com4\r\n"));
        makeReadOnly(dir + "/obd.ini");
        BmwEdiabasConfigDialog dialog;
        // The label pads "obd.ini:" with spaces before the full path.
        QCOMPARE(child<QLabel>(&dialog, "obdIniPathLabel")->text(),
                 QStringLiteral("obd.ini:     %1").arg(dir + "/obd.ini"));
        {
            AsNobody nobody;
            child<QPushButton>(&dialog, "applyButton")->click();
        }
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].title, QStringLiteral("Apply failed"));
        // The folder is not writable either, so ediabas.ini fails first.
        QVERIFY2(m_messages[0].text.startsWith("Could not update ediabas.ini:\nCannot write"),
                 qPrintable(m_messages[0].text));

        m_messages.clear();
        // Write access for others is restored on the folder and on ediabas.ini before obd.ini is
        // removed.
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                       QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther |
                                       QFile::WriteOther);
        QFile::setPermissions(dir + "/ediabas.ini",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther);
        QFile::remove(dir + "/obd.ini");
        // Without obd.ini, the port field is disabled and its label says the file was not found.
        BmwEdiabasConfigDialog noObdIni;
        QVERIFY(!child<QLineEdit>(&noObdIni, "obdPortEdit")->isEnabled());
        QVERIFY(child<QLabel>(&noObdIni, "obdIniPathLabel")->text().contains("not found"));
    }
};

QTEST_MAIN(TestEdiabasConfigDialogs)
#include "tst_ediabasconfigdialogs.moc"
