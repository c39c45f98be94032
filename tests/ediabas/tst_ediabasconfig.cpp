// EdiabasLib.config, ediabas.ini and obd.ini edited in place: only the set value's bytes change.
#include "ediabas/bmwediabasconfig.h"
#include "ediabas/ediabaslibconfig.h"
#include "ediabas/ediabasloader.h"
#include "pebuilder.h"
#include "platform/modulerecord.h"
#include "testutil.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Lines split at LF give ten elements: index 4 is the commented-out ObdComPort element and index 5
// the active one, so only index 5 may change when the port is set. The leading BOM and the CR LF
// line ends must survive the edit.
const QByteArray kLibConfig = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                              "<configuration>\r\n"
                              "  <appSettings>\r\n"
                              "    <add key=\"Interface\" value=\"STD:OBD\" />\r\n"
                              "    <!-- <add key=\"ObdComPort\" value=\"COM9\" /> -->\r\n"
                              "    <add key=\"ObdComPort\" value=\"COM1\" />\r\n"
                              "    <add key=\"EnetRemoteHost\" value=\"auto:all\" />\r\n"
                              "  </appSettings>\r\n"
                              "</configuration>\r\n";

// The first line holds a non-ASCII byte, and the [Configuration] section has no Interface key. A
// write must insert the key and leave every other byte, that one included, as it was.
const QByteArray kEdiabasIni = "; EDIABAS configuration \xE4 (Windows-1252)\r\n"
                               "[Configuration]\r\n"
                               "EcuPath=C:\\EDIABAS\\Ecu\r\n"
                               "TraceLevel=0\r\n"
                               "\r\n"
                               "[TCP]\r\n"
                               "RemoteHost=192.168.0.1\r\n";

// Builds a PE image whose version resource names BMW (company "BMW AG") or EdiabasLib (description
// "EdiabasLib"). These texts are what EdiabasLoader classifies, so the choice decides which config
// editor reports itself available.
QByteArray libraryImage(bool bmw)
{
    return bmw ? PeBuilder::image(PeBuilder::versionBlock(PeBuilder::simpleVersion(
                     0x00070003, 0, "BMW AG", "EDIABAS API", "(c) BMW AG", "EDIABAS")))
               : PeBuilder::image(PeBuilder::versionBlock(
                     PeBuilder::simpleVersion(0x00010000, 0, "", "EdiabasLib", "(c) Someone", "EdiabasLib")));
}

// Runs an independent reader of a written file. A timeout after 60 s, a failed start or a non-zero
// exit returns a marked text holding stderr, which then fails the caller's comparison and shows
// why.
QString runTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QStringLiteral("<%1 failed: %2>").arg(program, QString::fromUtf8(p.readAllStandardError()));
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Lines of a byte string split at LF, so a test can say which lines changed.
QList<QByteArray> linesOf(const QByteArray &bytes)
{
    // The CR of a CR LF line stays at the end of each element, and bytes ending in LF give an
    // empty last element. Both sides of a comparison are split alike, so that is harmless.
    return bytes.split('\n');
}

} // namespace

// Every test that needs a loaded library gets its own numbered subfolder of one temporary
// directory. Files written by an earlier test are therefore never found by a later one.
class TestEdiabasConfig : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Folder counter; it is incremented before use, so the first folder is "1".
    int m_count = 0;

    // A folder with a "loaded" api64.dll of the given kind.
    QString loadedFolder(bool bmw)
    {
        // Pre-increment makes each call's folder unique within the run.
        const QString dir = m_dir.filePath(QString::number(++m_count));
        const QString dll = dir + "/api64.dll";
        if (!TestUtil::writeFile(dll, libraryImage(bmw)))
            return {};
        // Records the file as the currently loaded EDIABAS module, with native separators as a
        // real module path has. The config classes look for their files beside this path.
        ModuleRecord::noteLoaded(EdiabasLoader::moduleName, QDir::toNativeSeparators(dll));
        return dir;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    // Runs after every test function. With no module recorded and no configured folder, each test
    // starts from nothing loaded. libConfigRefusesBadValuesAndReportsFailures and
    // filesAreFoundBesideTheLibraryFirst rely on that.
    void cleanup()
    {
        ModuleRecord::noteUnloaded(EdiabasLoader::moduleName);
        qunsetenv("EDIABAS_CONFIG_DIR");
    }

    void libConfigChangesOnlyTheActiveElement()
    {
        const QString dir = loadedFolder(false);
        const QString file = dir + "/EdiabasLib.config";
        QVERIFY(TestUtil::writeFile(file, kLibConfig));
        EdiabasLibConfig config;
        // Available because the recorded library classifies as EdiabasLib and EdiabasLib.config
        // exists beside it.
        QVERIFY(config.isAvailable());
        QCOMPARE(config.obdComPort(), QStringLiteral("COM1"));
        QCOMPARE(config.interfaceType(), EdiabasLibConfig::StdObd);
        QCOMPARE(config.enetRemoteHost(), QStringLiteral("auto:all"));

        QString error;
        QVERIFY2(config.setObdComPort("COM7", &error), qPrintable(error));
        const QByteArray after = TestUtil::readFile(file);
        // An external XML parser, not the editor's own reader, must find the new value.
        QCOMPARE(runTool("xmllint", {"--xpath", "string(//add[@key='ObdComPort']/@value)", file}),
                 QStringLiteral("COM7"));
        const QList<QByteArray> before = linesOf(kLibConfig), now = linesOf(after);
        // The line count stays the same, so nothing was inserted or removed. Every line but index
        // 5, the commented COM9 element included, compares byte for byte.
        QCOMPARE(now.size(), before.size());
        for (int i = 0; i < before.size(); ++i)
            if (i != 5)
                QCOMPARE(now[i], before[i]);
        QCOMPARE(now[5], QByteArray("    <add key=\"ObdComPort\" value=\"COM7\" />\r"));
        // The UTF-8 byte order mark at the start of the file is kept.
        QVERIFY(after.startsWith("\xEF\xBB\xBF"));
    }

    // Each row gives the input text, whether writeValue should succeed, and the exact text
    // expected afterwards. A refused write must leave the text untouched.
    void libConfigWriteValue_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("expected");
        // Only the value's characters change.
        QTest::newRow("lower-case key, space before the slash")
            << "<appSettings>\n  <add key=\"obdcomport\" value=\"COM1\" />\n</appSettings>\n"
            << true << "<appSettings>\n  <add key=\"obdcomport\" value=\"COM7\" />\n</appSettings>\n";
        // The key is found whatever the attribute order, and the doubled space between the
        // attributes is kept.
        QTest::newRow("attributes swapped")
            << "<appSettings>\n<add value=\"COM1\"  key=\"ObdComPort\"/>\n</appSettings>" << true
            << "<appSettings>\n<add value=\"COM7\"  key=\"ObdComPort\"/>\n</appSettings>";
        QTest::newRow("single quotes")
            << "<appSettings>\n<add key='ObdComPort' value='COM1'/>\n</appSettings>" << true
            << "<appSettings>\n<add key='ObdComPort' value='COM7'/>\n</appSettings>";
        // An empty value is filled in place, and an attribute between key and value does not stop
        // the match.
        QTest::newRow("attribute between key and value, end tag")
            << "<appSettings><add key=\"ObdComPort\" note=\"x\" value=\"\"></add></appSettings>" << true
            << "<appSettings><add key=\"ObdComPort\" note=\"x\" value=\"COM7\"></add></appSettings>";
        // The value attribute is inserted just before "/>". The existing space stays before it,
        // which gives the two spaces in the expected text.
        QTest::newRow("element without a value")
            << "<appSettings><add key=\"ObdComPort\" /></appSettings>" << true
            << "<appSettings><add key=\"ObdComPort\"  value=\"COM7\"/></appSettings>";
        // The matching text sits inside another attribute's value and is not taken as a key. A new
        // element is inserted as the first child of appSettings, on its own line with eight spaces
        // of indentation.
        QTest::newRow("key text inside another attribute is not the key")
            << "<appSettings>\n<add key=\"Other\" value=\"key='ObdComPort' value='x'\"/>\n</appSettings>"
            << true
            << "<appSettings>\n        <add key=\"ObdComPort\" value=\"COM7\"/>\n"
               "<add key=\"Other\" value=\"key='ObdComPort' value='x'\"/>\n</appSettings>";
        // A self-closing appSettings has no body to insert into, so the write is refused with the
        // "no <appSettings>" error checked below.
        QTest::newRow("self-closing appSettings")
            << "<configuration>\n  <appSettings/>\n</configuration>\n"
            << false << "<configuration>\n  <appSettings/>\n</configuration>\n";
        // The appSettings inside the comment is skipped, and the new element goes into the real
        // one.
        QTest::newRow("commented appSettings first")
            << "<!-- <appSettings> -->\n<appSettings>\n</appSettings>\n"
            << true
            << "<!-- <appSettings> -->\n<appSettings>\n        <add key=\"ObdComPort\" value=\"COM7\"/>\n"
               "</appSettings>\n";
        // The inserted line ends with CR LF like the file's other lines.
        QTest::newRow("missing key inserted, CR LF kept")
            << "<appSettings>\r\n  <add key=\"Interface\" value=\"ENET\"/>\r\n</appSettings>\r\n"
            << true
            << "<appSettings>\r\n        <add key=\"ObdComPort\" value=\"COM7\"/>\r\n"
               "  <add key=\"Interface\" value=\"ENET\"/>\r\n</appSettings>\r\n";
        // Where the file stops being XML an element of the key may still follow: nothing is added.
        QTest::newRow("broken before any element") << "<appSettings>\n<add key=\"A\" value=\"1&\"/>\n<add "
                                                      "key=\"ObdComPort\" value=\"COM1\"/>\n</appSettings>"
                                                   << false
                                                   << "<appSettings>\n<add key=\"A\" value=\"1&\"/>\n<add "
                                                      "key=\"ObdComPort\" value=\"COM1\"/>\n</appSettings>";
    }
    void libConfigWriteValue()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QString, expected);
        QString error;
        // writeValue edits the string in place and reports success; the text is compared
        // afterwards in both cases.
        QCOMPARE(EdiabasLibConfig::writeValue(text, "ObdComPort", "COM7", &error), ok);
        QCOMPARE(text, expected);
        // The self-closing row is the only refused row with its own message; every other refusal
        // is an XML error that names a line.
        if (!ok && QTest::currentDataTag() == QLatin1String("self-closing appSettings"))
            QCOMPARE(error, QStringLiteral("EdiabasLib.config has no <appSettings> element"));
        else if (!ok)
            QVERIFY2(error.startsWith("EdiabasLib.config is not valid XML (") && error.contains("line "),
                     qPrintable(error));
        // After a successful write, the editor's own lookup must find the new value.
        if (ok)
            QCOMPARE(EdiabasLibConfig::findAddElement(text, "ObdComPort"), QStringLiteral("COM7"));
    }

    // A null value removes the element. When the element is the only thing on its line, the whole
    // line goes with its LF or CR LF.
    void libConfigRemoves_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("element at byte 0, whole line") << "<add key=\"ObdComPort\" value=\"COM1\"/>\n"
                                                       << "";
        QTest::newRow("element at byte 0, CR LF") << "<add key=\"ObdComPort\" value=\"COM1\"/>\r\n"
                                                  << "";
        // The end tag is removed together with the start tag, and the following comment line
        // stays.
        QTest::newRow("element at byte 0 with an end tag")
            << "<add key=\"ObdComPort\" value=\"COM1\"></add>\n<!-- x -->\n"
            << "<!-- x -->\n";
        // The indentation goes too, so the surrounding lines join with a single LF.
        QTest::newRow("swapped attributes, line of its own")
            << "<a>\n  <add value='1' key='ObdComPort'/>\n</a>"
            << "<a>\n</a>";
    }
    void libConfigRemoves()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // QString() is null, which writeValue treats as removal, not as writing an empty value.
        QVERIFY(EdiabasLibConfig::writeValue(text, "ObdComPort", QString()));
        QCOMPARE(text, expected);
    }

    // The reader accepts value before key and single quotes. The write must keep that layout, so
    // only 'COM2' turns into 'COM5'.
    void libConfigReadsAnyAttributeOrder()
    {
        const QString dir = loadedFolder(false);
        const QString file = dir + "/EdiabasLib.config";
        const QByteArray swapped =
            QByteArray(kLibConfig)
                .replace("<add key=\"ObdComPort\" value=\"COM1\" />", "<add value='COM2' key='ObdComPort'/>");
        QVERIFY(TestUtil::writeFile(file, swapped));
        EdiabasLibConfig config;
        QCOMPARE(config.obdComPort(), QStringLiteral("COM2"));
        QString error;
        QVERIFY2(config.setObdComPort("COM5", &error), qPrintable(error));
        QCOMPARE(TestUtil::readFile(file), QByteArray(swapped).replace("'COM2'", "'COM5'"));
        QCOMPARE(config.obdComPort(), QStringLiteral("COM5"));
    }

    void libConfigRemovesAndEscapes()
    {
        // Line A holds only its element; line B's element is followed by " tail" on the same line.
        QString text = "<appSettings>\n  <add key=\"A\" value=\"1\"/>\n  <add key=\"B\" value=\"2\"/> "
                       "tail\n</appSettings>";
        QVERIFY(EdiabasLibConfig::writeValue(text, "A", QString()));
        QVERIFY(EdiabasLibConfig::writeValue(text, "B", QString()));
        QVERIFY(EdiabasLibConfig::writeValue(text, "Missing", QString()));
        // A's whole line is gone. B's element alone is removed because text follows it: its
        // two-space indent plus " tail" leaves three spaces. Removing a missing key succeeds and
        // changes nothing.
        QCOMPARE(text, QStringLiteral("<appSettings>\n   tail\n</appSettings>"));
        QVERIFY(EdiabasLibConfig::writeValue(text, "EnetRemoteHost", "a&b\"<c>"));
        // Ampersand, double quote and angle brackets are written as entities inside the
        // double-quoted value.
        QVERIFY(text.contains("value=\"a&amp;b&quot;&lt;c&gt;\""));
    }

    void libConfigRefusesBadValuesAndReportsFailures()
    {
        // Constructed while nothing is loaded, since cleanup cleared the record.
        EdiabasLibConfig config;
        QString error;
        QVERIFY(!config.setObdComPort("COM1", &error));
        QCOMPARE(error,
                 QStringLiteral("EdiabasLib is not the currently-loaded implementation, or its config file "
                                "is missing"));
        QVERIFY(!config.isAvailable());

        const QString dir = loadedFolder(false);
        const QString file = dir + "/EdiabasLib.config";
        // Once a library is recorded, the config file path is known but the file is missing, so
        // the error names that path.
        QVERIFY(!config.setObdComPort("COM1", &error));
        QCOMPARE(error, QStringLiteral("File not found: %1").arg(file));
        QVERIFY(TestUtil::writeFile(file, kLibConfig));
        // A port holding a quote and a line break would add another element, so it is refused
        // before any file access.
        QVERIFY(!config.setObdComPort("COM1\"/>\n<add key=\"EcuPath\" value=\"x", &error));
        QVERIFY(error.startsWith("Invalid port"));
        // 3 is not an interface type the editor knows.
        QVERIFY(!config.setInterface(3, &error));
        QCOMPARE(error, QStringLiteral("Unknown interface type"));
        // None of the refused writes touched the file.
        QCOMPARE(TestUtil::readFile(file), kLibConfig);
        QVERIFY(config.setInterface(EdiabasLibConfig::Enet, &error));
        QCOMPARE(config.interfaceType(), EdiabasLibConfig::Enet);
    }

    void ediabasIniInterfaceGoesIntoConfiguration()
    {
        const QString dir = loadedFolder(true);
        const QString ini = dir + "/ediabas.ini";
        QVERIFY(TestUtil::writeFile(ini, kEdiabasIni));
        BmwEdiabasConfig config;
        QVERIFY(config.isAvailable());
        // No Interface key exists yet, so the read is empty.
        QCOMPARE(config.readInterface(), QString());
        QCOMPARE(config.readEcuPath(), QStringLiteral("C:\\EDIABAS\\Ecu"));
        QString error;
        QVERIFY2(config.writeInterface("STD:OBD", &error), qPrintable(error));
        const QByteArray after = TestUtil::readFile(ini);
        // The new key goes after the last key line of [Configuration], before the blank line and
        // [TCP]. Every other byte is kept.
        QCOMPARE(
            after,
            QByteArray(kEdiabasIni).replace("TraceLevel=0\r\n", "TraceLevel=0\r\nInterface=STD:OBD\r\n"));
        QCOMPARE(config.readInterface(), QStringLiteral("STD:OBD"));
        // The OBD section name is what follows "STD:" in the interface value.
        QCOMPARE(config.currentObdSection(), QStringLiteral("OBD"));
        // Python's configparser, reading the file as Latin-1, must see the key under
        // [Configuration].
        const QString script = QStringLiteral("import configparser,sys\nc=configparser.ConfigParser()\n"
                                              "c.read(sys.argv[1],encoding='latin-1')\n"
                                              "print(c['Configuration']['Interface'])");
        QCOMPARE(runTool("python3", {"-c", script, ini}), QStringLiteral("STD:OBD"));

        // A second write replaces the line, keeping its CR LF.
        QVERIFY(config.writeInterface("ENET", &error));
        QVERIFY(TestUtil::readFile(ini).contains("\r\nInterface=ENET\r\n"));
        // An embedded CR LF followed by a section header would split the file, so the value is
        // refused.
        QVERIFY(!config.writeInterface("STD:OBD\r\n[X]", &error));
        QVERIFY(error.startsWith("Invalid interface"));
    }

    // Each row gives the text before, the section to set Port=Com4 in, and the text expected
    // after.
    void iniLineOperations_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("after");
        // A missing section is appended after a blank line, and the file ends with a line break
        // afterwards.
        QTest::newRow("missing section, file ends with a line break")
            << "[OBD]\nPort=Com1\n"
            << "ADS"
            << "[OBD]\nPort=Com1\n\n[ADS]\nPort=Com4\n";
        // A last line without a break gets one before the new section, giving the same result as
        // the row above.
        QTest::newRow("missing section, no final line break") << "[OBD]\nPort=Com1"
                                                              << "ADS"
                                                              << "[OBD]\nPort=Com1\n\n[ADS]\nPort=Com4\n";
        // Section names match regardless of case. The missing key is inserted directly after the
        // header, before the existing keys.
        QTest::newRow("header in other case, key added behind it")
            << "[obd]\nHardware=OBD\n[ADS]\nPort=Com2\n"
            << "OBD"
            << "[obd]\nPort=Com4\nHardware=OBD\n[ADS]\nPort=Com2\n";
        // Spaces around "=" and the trailing comment are not kept, and the replaced line keeps its
        // CR.
        QTest::newRow("replaced line keeps CR, drops the trailing comment")
            << "[OBD]\r\n  Port = Com1 ; old\r\n"
            << "OBD"
            << "[OBD]\r\nPort=Com4\r\n";
        // A commented key does not count, so a new Port line is inserted after the header.
        QTest::newRow("commented key is not replaced") << "[OBD]\n;Port=Com1\n"
                                                       << "OBD"
                                                       << "[OBD]\nPort=Com4\n;Port=Com1\n";
        QTest::newRow("CR LF file, new section") << "[OBD]\r\nPort=Com1"
                                                 << "ADS"
                                                 << "[OBD]\r\nPort=Com1\r\n\r\n[ADS]\r\nPort=Com4\r\n";
    }
    void iniLineOperations()
    {
        QFETCH(QString, before);
        QFETCH(QString, section);
        QFETCH(QString, after);
        // Splitting at LF leaves each CR on its line. Inserted lines get "\r\n" whenever the text
        // holds a CR, so the LF join below restores the file's line ends.
        QStringList lines = before.split('\n');
        BmwEdiabasConfig::setKeyInSection(lines, section, "Port", "Com4",
                                          before.contains('\r') ? QStringLiteral("\r\n")
                                                                : QStringLiteral("\n"));
        QCOMPARE(lines.join('\n'), after);
    }

    void obdIniSectionsAndRefusals()
    {
        const QString dir = loadedFolder(true);
        QVERIFY(TestUtil::writeFile(dir + "/ediabas.ini", "Interface=STD:OBD\r\n[Configuration]\r\n"));
        // [OBD] appears twice, and " ADS " has spaces inside its brackets.
        const QByteArray obd = "[OBD]\r\nPort=Com1\r\nHardware=OBD\r\n[ ADS ]\r\n[OBD]\r\nPort=Com9\r\n";
        QVERIFY(TestUtil::writeFile(dir + "/obd.ini", obd));
        BmwEdiabasConfig config;
        // Sections are listed in file order, duplicates and inner spaces kept.
        QCOMPARE(config.listObdSections(), QStringList({"OBD", " ADS ", "OBD"}));
        // The lookup ignores case, and the first [OBD] wins, so Com1 is read, not Com9.
        QCOMPARE(config.readObdPort("obd"), QStringLiteral("Com1"));
        QCOMPARE(config.readHardware("OBD"), QStringLiteral("OBD"));
        // That section has no Port key, so the read is empty.
        QCOMPARE(config.readObdPort("ADS"), QString());
        QString error;
        // A line break in the port would inject a Hardware key, so the write is refused and the
        // file is unchanged.
        QVERIFY(!config.writeObdPort("OBD", "Com4\r\nHardware=X", &error));
        QVERIFY(error.startsWith("Invalid port"));
        QCOMPARE(TestUtil::readFile(dir + "/obd.ini"), obd);
        QVERIFY(config.writeObdPort("OBD", "Com4", &error));
        // Only the first [OBD]'s port changes; the second keeps Com9.
        QCOMPARE(TestUtil::readFile(dir + "/obd.ini"), QByteArray(obd).replace("Port=Com1", "Port=Com4"));
    }

    // A section name outside ASCII, in each encoding an obd.ini comes in.
    void obdIniNonAsciiSection_data()
    {
        // prefix is an optional BOM; name is the section name's bytes in that encoding.
        QTest::addColumn<QByteArray>("prefix");
        QTest::addColumn<QByteArray>("name");
        const QString section = QStringLiteral("Prüfstand");
        QTest::newRow("UTF-8") << QByteArray() << section.toUtf8();
        QTest::newRow("UTF-8 with BOM") << QByteArray("\xEF\xBB\xBF") << section.toUtf8();
        QTest::newRow("Latin-1") << QByteArray() << section.toLatin1();
    }
    void obdIniNonAsciiSection()
    {
        QFETCH(QByteArray, prefix);
        QFETCH(QByteArray, name);
        const QString dir = loadedFolder(true);
        // ediabas.ini names the section in the same encoding, so the current section must decode
        // to the same text.
        QVERIFY(TestUtil::writeFile(dir + "/ediabas.ini", "Interface=STD:" + name + "\r\n"));
        const QByteArray obd =
            prefix + "[OBD]\r\nPort=Com9\r\n[" + name + "]\r\nHardware=USB\r\nPort=Com1\r\n";
        QVERIFY(TestUtil::writeFile(dir + "/obd.ini", obd));
        BmwEdiabasConfig config;
        const QString section = QStringLiteral("Prüfstand");
        QCOMPARE(config.currentObdSection(), section);
        QCOMPARE(config.listObdSections(), QStringList({"OBD", section}));
        QCOMPARE(config.readObdPort(section), QStringLiteral("Com1"));
        // Matching ignores case for the non-ASCII letter too.
        QCOMPARE(config.readObdPort(QStringLiteral("PRÜFSTAND")), QStringLiteral("Com1"));
        QCOMPARE(config.readHardware(section), QStringLiteral("USB"));
        QString error;
        QVERIFY2(config.writeObdPort(section, "Com3", &error), qPrintable(error));
        // Only the port's bytes change, and the file stays in its encoding.
        QCOMPARE(TestUtil::readFile(dir + "/obd.ini"), QByteArray(obd).replace("Port=Com1", "Port=Com3"));
        QCOMPARE(config.readObdPort(section), QStringLiteral("Com3"));
        // A new section is written in the file's own encoding.
        QVERIFY2(config.writeObdPort(section + "2", "Com4", &error), qPrintable(error));
        // The new section is appended after CR LF, with its name in the bytes of the file's
        // encoding.
        QVERIFY(TestUtil::readFile(dir + "/obd.ini").endsWith("\r\n[" + name + "2]\r\nPort=Com4\r\n"));
        QCOMPARE(config.readObdPort(section + "2"), QStringLiteral("Com4"));
        QCOMPARE(config.readObdPort(section), QStringLiteral("Com3"));
    }

    // A write killed before its rename leaves "<file>.XXXXXX"; the next write of the file removes
    // it once it is old enough to be nobody's write in progress.
    void staleTemporariesAreRemoved()
    {
        const QString dir = loadedFolder(true);
        QVERIFY(TestUtil::writeFile(dir + "/ediabas.ini", "Interface=STD:OBD\r\n"));
        QVERIFY(TestUtil::writeFile(dir + "/obd.ini", "[OBD]\r\nPort=Com1\r\n"));
        // Writes a partial ini under the given name and backdates its modification time by
        // ageSeconds.
        const auto plant = [&](const QString &name, int ageSeconds) {
            const QString path = dir + "/" + name;
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly) || f.write("[OBD]\r\nPort=Com") < 0 || !f.flush())
                return false;
            return f.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds),
                                 QFileDevice::FileModificationTime);
        };
        // An hour old with a six-letter suffix: the only planted file expected to be removed.
        QVERIFY(plant("obd.ini.aBcDeF", 3600));
        QVERIFY(plant("obd.ini.QwErTy", 2));        // another write may still be at work
        QVERIFY(plant("obd.ini.backup", 3600));     // the user's own copy
        QVERIFY(plant("obd.ini.Ab1234", 3600));     // not the temporary pattern
        QVERIFY(plant("ediabas.ini.ZzYyXx", 3600)); // another file's
        QString error;
        // A write of obd.ini is what triggers the cleanup beside it.
        QVERIFY2(BmwEdiabasConfig().writeObdPort("OBD", "Com2", &error), qPrintable(error));
        QStringList left = QDir(dir).entryList(QDir::Files);
        left.sort();
        // Only obd.ini.aBcDeF is gone. The recent one, the backup, the one with digits and the
        // other file's one stay.
        QCOMPARE(left, QStringList({"api64.dll", "ediabas.ini", "ediabas.ini.ZzYyXx", "obd.ini",
                                    "obd.ini.Ab1234", "obd.ini.QwErTy", "obd.ini.backup"}));
        QCOMPARE(TestUtil::readFile(dir + "/obd.ini"), QByteArray("[OBD]\r\nPort=Com2\r\n"));
    }

    void filesAreFoundBesideTheLibraryFirst()
    {
        const QString other = m_dir.filePath("configdir");
        QVERIFY(TestUtil::writeFile(other + "/ediabas.ini", "Interface=ENET\n"));
        QVERIFY(TestUtil::writeFile(other + "/obd.ini", "[X]\n"));
        qputenv("EDIABAS_CONFIG_DIR", QFile::encodeName(other));
        BmwEdiabasConfig config;
        // With nothing recorded as loaded, the folder named by EDIABAS_CONFIG_DIR is used.
        QCOMPARE(config.iniPath(), other + "/ediabas.ini"); // nothing loaded: the configured folder
        const QString dir = loadedFolder(true);
        QVERIFY(TestUtil::writeFile(dir + "/ediabas.ini", "Interface=STD:OBD\n"));
        // The same object now finds the file beside the library, so paths are resolved at each
        // call, not at construction.
        QVERIFY(config.isAvailable());
        QCOMPARE(config.iniPath(), dir + "/ediabas.ini");
        // No obd.ini sits beside the library yet, so the configured folder's one is used.
        QCOMPARE(config.obdIniPath(), other + "/obd.ini"); // none beside ediabas.ini or the library
        QVERIFY(TestUtil::writeFile(dir + "/obd.ini", "[OBD]\n"));
        QCOMPARE(config.obdIniPath(), dir + "/obd.ini");
        // The recorded library is BMW's, so the EdiabasLib editor is unavailable.
        QCOMPARE(EdiabasLibConfig().isAvailable(), false);
    }
};

QTEST_GUILESS_MAIN(TestEdiabasConfig)
#include "tst_ediabasconfig.moc"
