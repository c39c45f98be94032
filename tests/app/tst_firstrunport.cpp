// The first run writes a detected cable port into the EDIABAS configuration only after a Yes, and a
// No is kept.
#include "app/mainwindow.h"
#include "base/appsettings.h"
#include "ediabas/ediabasloader.h"
#include "pebuilder.h"
#include "platform/modulerecord.h"
#include "serialui/serialportpickerdialog.h"
#include "testutil.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The No case compares the file byte for byte with this text, so any rewrite, even of the CRLF
// line endings, fails it. ObdComPort starts empty, which is what makes the detection ask.
const QByteArray kLibConfig =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<configuration>\r\n  <appSettings>\r\n"
    "    <add key=\"Interface\" value=\"STD:OBD\" />\r\n"
    "    <add key=\"ObdComPort\" value=\"\" />\r\n  </appSettings>\r\n</configuration>\r\n";

// Reads the value attribute of the ObdComPort entry through the external xmllint tool. If xmllint
// cannot start or does not finish, the trimmed output is empty and the comparison fails.
QString xmllintValue(const QString &file)
{
    QProcess p;
    p.start("xmllint", {"--xpath", "string(//add[@key='ObdComPort']/@value)", file});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

// The answer hook and port enumerator installed in initTestCase read and fill m_answer and
// m_questions. Each test function and data row works in its own folder with its own settings file.
class TestFirstRunPort : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Numbers the folders 1, 2, 3 and so on, so files from an earlier test never sit beside the
    // next test's library.
    int m_count = 0;
    QStringList m_questions;
    bool m_answer = false;

    // Writes a PE image named api64.dll into a fresh folder and records it as the loaded module
    // under EdiabasLoader::moduleName, so the window finds its configuration files there. bmw
    // picks which of the two version blocks the image carries. Returns an empty string if the
    // write fails.
    QString loadedFolder(bool bmw)
    {
        const QString dir = m_dir.filePath(QString::number(++m_count));
        const QByteArray image = bmw ? PeBuilder::image(PeBuilder::versionBlock(PeBuilder::simpleVersion(
                                           0x00070003, 0, "BMW AG", "EDIABAS API", "(c) BMW AG", "EDIABAS")))
                                     : PeBuilder::image(PeBuilder::versionBlock(PeBuilder::simpleVersion(
                                           0x00010000, 0, "", "EdiabasLib", "(c) Someone", "EdiabasLib")));
        if (!TestUtil::writeFile(dir + "/api64.dll", image))
            return {};
        ModuleRecord::noteLoaded(EdiabasLoader::moduleName, dir + "/api64.dll");
        return dir;
    }

    // Starts the window and waits until the detection and the question are settled.
    bool runWindow(bool expectDetection)
    {
        // The window lives only for this call, so each call is a separate program start.
        MainWindow w({"korvu"});
        // The spy is attached after the constructor, so it only catches a signal sent later from
        // the event loop.
        QSignalSpy detected(&w, &MainWindow::firstRunPortDetectionFinished);
        if (!expectDetection)
            return !detected.wait(300);
        return detected.wait(30000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir::setCurrent(m_dir.path()));
        // Stands in for the Yes/No question: the text is recorded and the preset answer returned.
        FirstRunPortSetup::setConfigWriteAnswerHook([this](const QString &question) {
            m_questions << question;
            return m_answer;
        });
        // The window sees one fixed cable port, com4, whatever hardware the machine has.
        SerialPortPickerDialog::setPortEnumerator([] {
            SerialPortPickerDialog::PortInfo p;
            p.portName = "com4";
            p.manufacturer = "FTDI";
            p.description = "USB Serial Port";
            p.vendorId = 0x0403;
            p.productId = 0x6001;
            p.hasIds = true;
            return QList<SerialPortPickerDialog::PortInfo>{p};
        });
    }
    void init()
    {
        m_questions.clear();
        // The file name follows the test and row, for example korvu-ediabasLibPort-yes.ini.
        // Settings carry across both runWindow calls of one row, but never into another row.
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu-%1-%2.ini")
                                                               .arg(QTest::currentTestFunction())
                                                               .arg(QTest::currentDataTag())));
    }
    // Drops the module record so that the next test registers only its own folder.
    void cleanup() { ModuleRecord::noteUnloaded(EdiabasLoader::moduleName); }

    void ediabasLibPort_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }
    void ediabasLibPort()
    {
        QFETCH(bool, yes);
        m_answer = yes;
        const QString file = loadedFolder(false) + "/EdiabasLib.config";
        QVERIFY(TestUtil::writeFile(file, kLibConfig));
        // Done before, but EdiabasLib still has no port: the detection runs again.
        AppSettings::instance().setValue("serial", "autodetect_done", true);
        QVERIFY(runWindow(true));
        QCOMPARE(m_questions.size(), 1);
        QVERIFY(m_questions[0].contains(QDir::toNativeSeparators(file)));
        QVERIFY(m_questions[0].contains("Key: ObdComPort"));
        QVERIFY(m_questions[0].contains("Value: com4"));
        if (yes) {
            QCOMPARE(xmllintValue(file), QStringLiteral("com4"));
            QVERIFY(runWindow(false)); // the port is there now: no search
        } else {
            QCOMPARE(TestUtil::readFile(file), kLibConfig);
            QVERIFY(AppSettings::instance().value("serial", "config_port_write_declined").toBool());
            QVERIFY(runWindow(false)); // a No is not asked again
        }
        QCOMPARE(m_questions.size(), 1);
        // com4 ends up in the settings whether the answer was Yes or No.
        QCOMPARE(AppSettings::instance().value("serial", "port").toString(), QStringLiteral("com4"));
    }

    void bmwPortInCurrentSection()
    {
        m_answer = true;
        const QString dir = loadedFolder(true);
        QVERIFY(TestUtil::writeFile(dir + "/ediabas.ini", "[Configuration]\r\nInterface=STD:OBD\r\n"));
        QVERIFY(TestUtil::writeFile(dir + "/obd.ini", "[ADS]\r\nPort=Com1\r\n[OBD]\r\nHardware=OBD\r\n"));
        QVERIFY(runWindow(true));
        QCOMPARE(m_questions.size(), 1);
        QVERIFY(m_questions[0].contains("Key: [OBD] Port"));
        // Port=Com4 goes straight under the [OBD] header, written as Com4, and the Port of [ADS]
        // stays Com1.
        QCOMPARE(TestUtil::readFile(dir + "/obd.ini"),
                 QByteArray("[ADS]\r\nPort=Com1\r\n[OBD]\r\nPort=Com4\r\nHardware=OBD\r\n"));
    }

    void nothingToAskWhenPortsAreSet()
    {
        const QString dir = loadedFolder(true);
        // No section header here.
        QVERIFY(TestUtil::writeFile(dir + "/ediabas.ini", "Interface=STD:OBD\r\n"));
        QVERIFY(TestUtil::writeFile(dir + "/obd.ini", "[OBD]\r\nPort=Com2\r\n"));
        // [OBD] already has a port, so the detection still finishes but asks nothing and leaves
        // obd.ini byte for byte as it was.
        QVERIFY(runWindow(true));
        QVERIFY(m_questions.isEmpty());
        QCOMPARE(TestUtil::readFile(dir + "/obd.ini"), QByteArray("[OBD]\r\nPort=Com2\r\n"));
    }
};

QTEST_MAIN(TestFirstRunPort)
#include "tst_firstrunport.moc"
