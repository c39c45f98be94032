// The Innovate configuration store: the three loaders (positions, not names), addNewConfig,
// updateSensorConfig and deleteInputConfig, and files that are missing, malformed or unwritable.
#include "asnobody.h"
#include "innovateconfigwriter.h"
#include "testutil.h"
#include "xmltree.h"

#include "base/appsettings.h"
#include "sensors/innovatemtsextconfig.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace InnovateConfigWriter;

namespace {

// The loaded input configurations: "prefix|type|n:function:unitNum:unit ..." sorted by prefix.
QStringList summary(const InnovateMTSExtConfig &config)
{
    // Each device becomes one string: prefix, device type, then every input as
    // number:function:unitNum:unit joined by spaces, so an input with no unit ends in a bare
    // colon, as in "1:LAMBDA:-999:".
    QStringList out;
    for (const InnovateDeviceInputs &device : config.inputConfigs()) {
        QStringList inputs;
        for (auto it = device.inputs.cbegin(); it != device.inputs.cend(); ++it)
            inputs.append(
                QStringLiteral("%1:%2:%3:%4").arg(it.key()).arg(it->name).arg(it->unitNum).arg(it->unit));
        out.append(device.sensorPrefix + QLatin1Char('|') + device.devType + QLatin1Char('|') +
                   inputs.join(QLatin1Char(' ')));
    }
    // The whole strings are sorted, so comparisons do not depend on the order in which
    // inputConfigs() yields devices.
    out.sort();
    return out;
}

// The input configurations as Python's xml.etree reads them, one list per file:
// "root tag", then "prefix|type|number=function[unitNum]" per block. One Python run for all files
// (starting Python is slow on a loaded machine).
QList<QStringList> readByPython(const QStringList &paths, QString *error)
{
    // Each input must have exactly two child elements, because "n, c = list(i)" unpacks them. Any
    // other count raises an error, Python exits non-zero and the caller gets an error instead of
    // lists. A missing unitNum prints as "[]".
    const QString script = QStringLiteral(
        "import sys, xml.etree.ElementTree as ET\n"
        "for path in sys.argv[1:]:\n"
        "    print('===')\n"
        "    root = ET.parse(path).getroot()\n"
        "    print(root.tag)\n"
        "    for b in root:\n"
        "        ins = []\n"
        "        for i in b:\n"
        "            n, c = list(i)\n"
        "            ins.append('%s=%s[%s]' % (n.text, c.text, c.get('unitNum', '')))\n"
        "        print('%s|%s|%s' % (b.get('SensorPrefix'), b.get('devType'), ' '.join(ins)))\n");
    QProcess python;
    // The script comes first and the file paths after it, so sys.argv[1:] is exactly the paths, in
    // order.
    python.start(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), script} + paths);
    // This is reached when python3 cannot be started, runs past 60000 ms, or exits with a non-zero
    // code. Only stderr is reported, and the empty list tells the caller nothing was read.
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        *error = QStringLiteral("python3 failed: ") + QString::fromUtf8(python.readAllStandardError());
        return {};
    }
    QList<QStringList> files;
    // Each "===" line opens a new list, so the result has one list per path, in path order. Lines
    // before the first marker and empty lines (the one after the final newline, for instance) are
    // dropped.
    for (const QString &line : QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line == QStringLiteral("==="))
            files.append(QStringList());
        else if (!line.isEmpty() && !files.isEmpty())
            files.last().append(line);
    }
    return files;
}

// Only the four fields set here are filled; every other field of InputConfigItem keeps its
// default.
InputConfigItem item(const QString &prefix, int number, const QString &function, int unitNum)
{
    InputConfigItem i;
    i.sensorPrefix = prefix;
    i.inputNumber = number;
    i.sensorFunction = function;
    i.unitNum = unitNum;
    return i;
}

// Two devices: LM with one lambda input, and BOX with three inputs whose unitNum is empty, "2" and
// "0". Several tests index into BOX's inputs, so this layout matters to them.
const QList<Block> TwoDevices = {
    {"LM", "MTXb", {{"1", "LAMBDA", ""}}},
    {"BOX", "TRI3", {{"1", "LAMBDA", ""}, {"2", "BOOST", "2"}, {"3", "TEMP", "0"}}},
};

} // namespace

class TestInnovateMTSExtConfig : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // The path of InputConfigs.xml under the settings folder's "config" subfolder; every test
    // checks the store's writes against this file.
    QString m_inputs;
    // Copies of written files and what Python must read in them (checked at the end).
    QStringList m_snapshots;
    // This list runs parallel to m_snapshots: entry i is what Python must print for the snapshot
    // at index i.
    QList<QStringList> m_expectedByPython;

    void expectPython(const QStringList &expected)
    {
        // The name holds the current snapshot count (written-0.xml, written-1.xml, ...).
        // QFile::copy does not overwrite, so reusing a name would make the copy fail.
        const QString copy = m_dir.filePath(QStringLiteral("written-%1.xml").arg(m_snapshots.size()));
        QVERIFY(QFile::copy(m_inputs, copy));
        m_snapshots.append(copy);
        m_expectedByPython.append(expected);
    }

    bool writeStandard(const QByteArray &inputs)
    {
        // A null inputs array writes no InputConfigs.xml. init() relies on this, since after it
        // the file is missing (addNewConfigStartsAMissingFile checks that). An empty but non-null
        // array still produces a zero-length file.
        return write(m_dir.path(), deviceDefs(standardDevices()), sensorDefs(standardSensors()), inputs);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The settings file is placed in the temporary folder, so the store finds its three XML
        // files under that folder's "config" subfolder rather than anywhere outside the test.
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
        m_inputs = m_dir.filePath(QStringLiteral("config/InputConfigs.xml"));
    }

    void init()
    {
        // Qt calls init() before every test function, so each test starts with the standard
        // definitions and no input configuration file.
        QFile::remove(m_inputs);
        QVERIFY(writeStandard(QByteArray()));
    }

    void filesLiveBesideTheSettings()
    {
        InnovateMTSExtConfig config;
        QCOMPARE(config.inputConfigsPath(), m_inputs);
        // Only the folder of the device definitions is checked here; its file name is left
        // unchecked.
        QCOMPARE(QFileInfo(config.deviceDefsPath()).absolutePath(), QFileInfo(m_inputs).absolutePath());
        QCOMPARE(QFileInfo(config.sensorDefsPath()).fileName(), QStringLiteral("SensorDefs.xml"));
    }

    void definitions()
    {
        InnovateMTSExtConfig config;
        config.load();
        const InnovateSensorDef *lambda = config.sensorDef(QStringLiteral("LAMBDA"));
        QVERIFY(lambda);
        QCOMPARE(lambda->unit, QStringLiteral("AFR"));
        // The standard LAMBDA definition yields -999 for its unit number, while BOOST below has a
        // real one (2).
        QCOMPARE(lambda->unitNum, -999);
        // QCOMPARE on floats compares fuzzily, so the float literals match the values parsed from
        // the file text.
        QCOMPARE(lambda->min, 7.35f);
        QCOMPARE(lambda->max, 22.05f);
        QCOMPARE(config.sensorDef(QStringLiteral("BOOST"))->unitNum, 2);
        const InnovateDeviceDef *tri = config.deviceDef(QStringLiteral("TRI3"));
        QVERIFY(tri);
        QCOMPARE(tri->description, QStringLiteral("three inputs"));
        // The defaults come in channel order, so TRI3's channels 1 to 3 default to LAMBDA, BOOST
        // and TEMP.
        QCOMPARE(tri->defaultFunctions.values(), (QStringList{"LAMBDA", "BOOST", "TEMP"}));
        // NOSUCH is offered by the device but has no sensor definition; inputs naming it are
        // dropped when input configurations are read.
        QCOMPARE(tri->functions.value(2), (QStringList{"BOOST", "VOLT", "TEMP", "NOSUCH"}));
        QVERIFY(!config.deviceDef(QStringLiteral("NONE")));
        QVERIFY(!config.sensorDef(QStringLiteral("NONE")));
    }

    // DeviceDefs: channels by position (a comment is a channel too), functions at any depth inside
    // a channel, dev at any depth, the later of two devs of one type wins.
    void deviceDefsByPosition()
    {
        // Trace of dev A: x is channel 1 (default F1; F1 found under deep, F2 directly), the
        // comment is channel 2, and y is channel 3 (default F3). Dev A sits inside group and is
        // still found. Type B appears twice.
        QVERIFY(write(
            m_dir.path(),
            "<any><group>"
            "<dev type=\"A\"><x defaultFunc=\"F1\"><deep><function name=\"F1\"/></deep>"
            "<function name=\"F2\"/></x><!-- note --><y defaultFunc=\"F3\"/></dev>"
            "</group><dev type=\"B\"/><dev type=\"B\" description=\"later\"><c defaultFunc=\"G\"/></dev>"
            "</any>",
            QByteArray(), QByteArray()));
        InnovateMTSExtConfig config;
        config.load();
        const InnovateDeviceDef *a = config.deviceDef(QStringLiteral("A"));
        QVERIFY(a);
        // Channel 2, the comment, still gets a key, with an empty default and no functions.
        QCOMPARE(a->defaultFunctions.keys(), (QList<int>{1, 2, 3}));
        QCOMPARE(a->defaultFunctions.value(2), QString());
        QCOMPARE(a->defaultFunctions.value(3), QStringLiteral("F3"));
        QCOMPARE(a->functions.value(1), (QStringList{"F1", "F2"}));
        QCOMPARE(a->functions.value(2), QStringList());
        QCOMPARE(config.deviceDef(QStringLiteral("B"))->description, QStringLiteral("later"));
        // Two devices, not three: the second B replaces the first instead of being added beside
        // it.
        QCOMPARE(config.deviceDefs().size(), 2);
    }

    void inputConfigRows_data()
    {
        // A null array selects the standard sensor definitions in inputConfigRows(); an explicit
        // array replaces them.
        QTest::addColumn<QByteArray>("sensors"); // null: the standard set
        QTest::addColumn<QByteArray>("inputs");
        QTest::addColumn<QStringList>("expected");

        const QByteArray lambdaNoNum = sensorDefs({{"LAMBDA", "AFR", "", "7", "22"}});
        QTest::newRow("sensor def without num: no unit")
            << lambdaNoNum << inputConfigs({{"LM", "MTXb", {{"1", "LAMBDA", ""}}}})
            << QStringList{"LM|MTXb|1:LAMBDA:-999:"};
        // The numbers are stored by value, not by file order, so 3, 1, 2 come out as 1, 2, 3. The
        // unit names come from the unit numbers, with 3 giving PSI and 1 giving degF, while an
        // empty unitNum gives -999.
        QTest::newRow("numbers 3, 1, 2 in file order")
            << QByteArray()
            << inputConfigs({{"P", "TRI3", {{"3", "TEMP", "1"}, {"1", "LAMBDA", ""}, {"2", "BOOST", "3"}}}})
            << QStringList{"P|TRI3|1:LAMBDA:-999: 2:BOOST:3:PSI 3:TEMP:1:degF"};
        // Inside a block, the first child of each input is read as the number and the second as
        // the function with its unitNum, whatever the element names.
        QTest::newRow("element names are free")
            << QByteArray()
            << QByteArray("<r><blk SensorPrefix=\"P\" devType=\"T\"><a><b>1</b><c "
                          "unitNum=\"9\">BOOST</c></a></blk></r>")
            << QStringList{"P|T|1:BOOST:9:kPa"};
        // Text is trimmed (" 2 " reads as 2) and whitespace-only text between elements does not
        // take a position.
        QTest::newRow("whitespace does not shift positions")
            << QByteArray()
            << QByteArray("<r>\n\n  <b SensorPrefix=\"P\" devType=\"T\">\n\t<i>\n   <n> 2 </n>\n\n   <c>  "
                          "BOOST\n </c>\n"
                          "  </i>\n </b>\n</r>\n")
            << QStringList{"P|T|2:BOOST:-999:"};
        // In the first input the comment takes the number's position and pushes <n> into the
        // function's place. That input is lost, and only input 2 of the second input survives.
        QTest::newRow("a comment does shift them")
            << QByteArray()
            << QByteArray("<r><b SensorPrefix=\"P\" devType=\"T\">"
                          "<i><!-- input one --><n>1</n><c>BOOST</c></i>"
                          "<i><n>2</n><c>TEMP</c></i></b></r>")
            << QStringList{"P|T|2:TEMP:-999:"};
        QTest::newRow("unknown function dropped")
            << QByteArray() << inputConfigs({{"P", "TRI3", {{"1", "NOSUCH", ""}, {"2", "VOLT", "11"}}}})
            << QStringList{"P|TRI3|2:VOLT:11:V"};
        QTest::newRow("block with no accepted input not stored")
            << QByteArray()
            << inputConfigs({{"GONE", "TRI3", {{"1", "NOSUCH", ""}}}, {"P", "MTXb", {{"1", "LAMBDA", ""}}}})
            << QStringList{"P|MTXb|1:LAMBDA:-999:"};
        QTest::newRow("later block of one prefix wins")
            << QByteArray()
            << inputConfigs({{"P", "MTXb", {{"1", "LAMBDA", ""}}}, {"P", "TRI3", {{"1", "VOLT", ""}}}})
            << QStringList{"P|TRI3|1:VOLT:-999:"};
        // 0, "x" and -2 are all dropped. Input 4 is kept even though TRI3 defines only three
        // channels, so numbers are not checked against the device definition.
        QTest::newRow("numbers that are not positive integers dropped")
            << QByteArray()
            << inputConfigs({{"P",
                              "TRI3",
                              {{"0", "VOLT", ""}, {"x", "VOLT", ""}, {"-2", "VOLT", ""}, {"4", "TEMP", ""}}}})
            << QStringList{"P|TRI3|4:TEMP:-999:"};
        QTest::newRow("a repeated number: the first counts")
            << QByteArray() << inputConfigs({{"P", "TRI3", {{"1", "VOLT", ""}, {"1", "TEMP", ""}}}})
            << QStringList{"P|TRI3|1:VOLT:-999:"};
        // Unit number 14 is kept but has no unit name; "abc" is not a number and becomes -999.
        QTest::newRow("unknown or bad unitNum gives no unit name")
            << QByteArray() << inputConfigs({{"P", "TRI3", {{"1", "VOLT", "14"}, {"2", "VOLT", "abc"}}}})
            << QStringList{"P|TRI3|1:VOLT:14: 2:VOLT:-999:"};
        // The block lacks devType, so the type reads as empty between the two bars.
        QTest::newRow("comment at the root is no block")
            << QByteArray()
            << QByteArray("<r><!-- c --><b SensorPrefix=\"P\"><i><n>1</n><c>VOLT</c></i></b></r>")
            << QStringList{"P||1:VOLT:-999:"};
    }
    void inputConfigRows()
    {
        QFETCH(QByteArray, sensors);
        QFETCH(QByteArray, inputs);
        // A null device definitions array is passed here; rows that give no sensor set get the
        // standard one.
        QVERIFY(write(m_dir.path(), QByteArray(), sensors.isNull() ? sensorDefs(standardSensors()) : sensors,
                      inputs));
        InnovateMTSExtConfig config;
        config.load();
        QFETCH(QStringList, expected);
        QCOMPARE(summary(config), expected);
        // The prefix is the text before the first '|'. Each expected device must also be found by
        // hasInputConfig(), not only listed.
        for (const QString &line : expected)
            QVERIFY(config.hasInputConfig(line.section(QLatin1Char('|'), 0, 0)));
    }

    // A missing or malformed file empties its own table only; load() drops what it read before.
    void brokenFilesEmptyTheirTableOnly_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content"); // null: removed
        QTest::newRow("device defs missing") << "DeviceDefs.xml" << QByteArray();
        // The device definitions are cut off mid-element, so they are not well-formed XML.
        QTest::newRow("device defs cut") << "DeviceDefs.xml" << QByteArray("<DeviceDefs><dev type=\"MTXb\">");
        QTest::newRow("sensor defs missing") << "SensorDefs.xml" << QByteArray();
        QTest::newRow("sensor defs not XML") << "SensorDefs.xml" << QByteArray("LAMBDA,AFR");
        // This is a zero-length file, which differs from a missing one: the array is empty but not
        // null, so the file is written.
        QTest::newRow("input configs empty") << "InputConfigs.xml" << QByteArray("");
        // 100 nested elements are well-formed but still rejected;
        // addNewConfigKeepsAFileItCannotRead treats 70 levels the same way.
        QTest::newRow("input configs too deep")
            << "InputConfigs.xml" << QByteArray("<a>").repeated(100) + QByteArray("</a>").repeated(100);
    }
    void brokenFilesEmptyTheirTableOnly()
    {
        // The first load succeeds with both devices, so the later checks show that a second load()
        // on the same object clears what the first one read.
        QVERIFY(writeStandard(inputConfigs(TwoDevices)));
        InnovateMTSExtConfig config;
        config.load();
        QCOMPARE(config.inputConfigs().size(), 2);
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        const QString path = m_dir.filePath(QStringLiteral("config/") + file);
        if (content.isNull())
            QVERIFY(QFile::remove(path));
        else
            QVERIFY(TestUtil::writeFile(path, content));
        config.load();
        // Only the broken file's table may be empty. The input configurations survive broken
        // device definitions, so reading inputs does not depend on them.
        QCOMPARE(config.deviceDefs().isEmpty(), file == QStringLiteral("DeviceDefs.xml"));
        // Without sensor definitions no input is accepted.
        QCOMPARE(config.sensorDefs().isEmpty(), file == QStringLiteral("SensorDefs.xml"));
        QCOMPARE(config.inputConfigs().isEmpty(), file != QStringLiteral("DeviceDefs.xml"));
    }

    void addNewConfigAppendsOneBlock()
    {
        QVERIFY(writeStandard(inputConfigs({TwoDevices[0]})));
        // This snapshot of the tree is taken before adding, so the comparison below proves the
        // existing nodes are kept unchanged and in order.
        const QStringList before = parsedXmlTree(m_inputs);
        InnovateMTSExtConfig config;
        config.load();
        QSignalSpy changed(&config, &InnovateMTSExtConfig::inputConfigChanged);
        QVERIFY2(config.addNewConfig(QStringLiteral("NEW"), QStringLiteral("TRI3")),
                 qPrintable(config.lastError()));
        QCOMPARE(changed.size(), 1);
        // What was there stays; the new block comes last.
        QCOMPARE(parsedXmlTree(m_inputs).first(before.size()), before);
        // The new block takes TRI3's default functions. Each unitNum comes from the sensor
        // definitions: LAMBDA's -999 writes no attribute ("[]"), while BOOST gives 2 and TEMP
        // gives 0.
        expectPython({"InputConfigs", "LM|MTXb|1=LAMBDA[]", "NEW|TRI3|1=LAMBDA[] 2=BOOST[2] 3=TEMP[0]"});
        config.load();
        QCOMPARE(summary(config), (QStringList{"LM|MTXb|1:LAMBDA:-999:",
                                               "NEW|TRI3|1:LAMBDA:-999: 2:BOOST:2:bar 3:TEMP:0:degC"}));
    }

    void addNewConfigStartsAMissingFile()
    {
        InnovateMTSExtConfig config;
        config.load();
        // init() left no input file, so addNewConfig must create one with an InputConfigs root.
        QVERIFY(!QFile::exists(m_inputs));
        QVERIFY(config.addNewConfig(QStringLiteral("LM"), QStringLiteral("MTXb")));
        expectPython({"InputConfigs", "LM|MTXb|1=LAMBDA[]"});
    }

    // Only a missing file may be started anew: anything else is left byte for byte.
    void addNewConfigKeepsAFileItCannotRead_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("malformed") << QByteArray("<InputConfigs><InputConfig SensorPrefix=\"LM\">\n<input>");
        QTest::newRow("not XML") << QByteArray("hello\n");
        QTest::newRow("empty") << QByteArray("");
        // Seventy nested levels count as unreadable, so even this well-formed file must not be
        // replaced.
        QTest::newRow("too deep") << QByteArray("<a>").repeated(70) + QByteArray("</a>").repeated(70);
    }
    void addNewConfigKeepsAFileItCannotRead()
    {
        QFETCH(QByteArray, content);
        QVERIFY(writeStandard(content));
        InnovateMTSExtConfig config;
        config.load();
        QSignalSpy changed(&config, &InnovateMTSExtConfig::inputConfigChanged);
        // All three mutators refuse the unreadable file and leave it byte for byte as it was, so
        // neither a fresh file nor a repair overwrites user data.
        QVERIFY(!config.addNewConfig(QStringLiteral("NEW"), QStringLiteral("TRI3")));
        QVERIFY(config.lastError().contains(m_inputs));
        QCOMPARE(TestUtil::readFile(m_inputs), content);
        // This is a valid change to an input that exists in the standard data; it is refused only
        // because the file cannot be read.
        InputConfigItem after = item(QStringLiteral("LM"), 1, QStringLiteral("VOLT"), 11);
        QVERIFY(!config.updateSensorConfig(after, after));
        QVERIFY(!config.deleteInputConfig(QStringLiteral("LM")));
        QCOMPARE(TestUtil::readFile(m_inputs), content);
        QCOMPARE(changed.size(), 0);
    }

    // Names from the device and functions that XML cannot hold never reach the file: the
    // configurations already there stay readable.
    void textXmlCannotHoldIsRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("function");
        // For the name rows this is the exact message; for the function row it is a prefix, with
        // %1 filled in as the file path.
        QTest::addColumn<QString>("error"); // %1: the file
        // Character positions count from 1: "LM" followed by U+0001 puts the control character at
        // position 3.
        QTest::newRow("control character in a new name")
            << QString(QStringLiteral("LM") + QChar(0x01)) << QString()
            << "The sensor name holds U+0001 at character 3, which an XML file cannot hold; no configuration "
               "added";
        QTest::newRow("non-character in a new name") << QString(QChar(0xFFFE)) << QString()
                                                     << "The sensor name holds U+FFFE at character 1, which "
                                                        "an XML file cannot hold; no configuration added";
        QTest::newRow("escape in a function") << QString() << QString(QStringLiteral("VOLT") + QChar(0x1B))
                                              << "%1 would not be read back: not valid XML: ";
    }
    void textXmlCannotHoldIsRefused()
    {
        QFETCH(QString, name);
        QFETCH(QString, function);
        QFETCH(QString, error);
        QVERIFY(writeStandard(inputConfigs({TwoDevices[0]})));
        const QByteArray before = TestUtil::readFile(m_inputs);
        InnovateMTSExtConfig config;
        config.load();
        QSignalSpy changed(&config, &InnovateMTSExtConfig::inputConfigChanged);
        // An empty function selects the addNewConfig path, while a non-empty one changes LM's
        // input 1 through updateSensorConfig.
        if (function.isEmpty()) {
            QVERIFY(!config.addNewConfig(name, QStringLiteral("TRI3")));
            QCOMPARE(config.lastError(), error);
        } else {
            const InputConfigItem after = item(QStringLiteral("LM"), 1, function, 11);
            QVERIFY(!config.updateSensorConfig(after, after));
            QVERIFY2(config.lastError().startsWith(error.arg(m_inputs)), qPrintable(config.lastError()));
        }
        QCOMPARE(TestUtil::readFile(m_inputs), before);
        QCOMPARE(changed.size(), 0);
        config.load();
        // The file still reads back as before, so a refused write never leaves a half-written file
        // behind.
        QCOMPARE(summary(config), QStringList{"LM|MTXb|1:LAMBDA:-999:"});
    }

    void addNewConfigOfUnknownTypeWritesNothing()
    {
        InnovateMTSExtConfig config;
        config.load();
        QVERIFY(!config.addNewConfig(QStringLiteral("X"), QStringLiteral("NONE")));
        // An unknown device type is refused before any file is created, even though no input file
        // existed.
        QVERIFY(!QFile::exists(m_inputs));
    }

    void updateChangesOnlyThatInput_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("function");
        QTest::addColumn<int>("unitNum");
        QTest::addColumn<QString>("expectedLine"); // the changed input's config element

        QTest::newRow("function and unit") << 2 << "VOLT" << 11 << "config unitNum=11 = VOLT";
        QTest::newRow("unit only") << 2 << "BOOST" << 3 << "config unitNum=3 = BOOST";
        // -999 leaves the existing unitNum (2, from BOX's BOOST input) and changes only the
        // function.
        QTest::newRow("-999 keeps the unit") << 2 << "TEMP" << -999 << "config unitNum=2 = TEMP";
        // -1 removes the unitNum attribute.
        QTest::newRow("clear the unit") << 2 << "LAMBDA" << -1 << "config  = LAMBDA";
        QTest::newRow("set a unit where there was none")
            << 1 << "LAMBDA" << 12 << "config unitNum=12 = LAMBDA";
    }
    void updateChangesOnlyThatInput()
    {
        QVERIFY(writeStandard(inputConfigs(TwoDevices)));
        QStringList expected = parsedXmlTree(m_inputs);
        QFETCH(int, number);
        QFETCH(QString, function);
        QFETCH(int, unitNum);
        QFETCH(QString, expectedLine);
        // BOX's inputs follow the LM block: root, LM block (input, number, config), BOX block.
        const int boxStart = expected.indexOf(QStringLiteral("InputConfig SensorPrefix=BOX devType=TRI3"));
        // Each BOX input takes three entries (input, number, config), so input n's config is at
        // boxStart + 3n. For number 2 that is boxStart+6, after input 1's three entries and input
        // 2's input and number.
        expected[boxStart + 3 * number] = expectedLine;

        InnovateMTSExtConfig config;
        config.load();
        QSignalSpy changed(&config, &InnovateMTSExtConfig::inputConfigChanged);
        const InputConfigItem after = item(QStringLiteral("BOX"), number, function, unitNum);
        QVERIFY2(config.updateSensorConfig(after, after), qPrintable(config.lastError()));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(parsedXmlTree(m_inputs), expected);
        // The rewritten file keeps a one-space indentation before each block.
        QVERIFY(TestUtil::readFile(m_inputs).contains("\n <InputConfig")); // indentation of 1
    }

    void updateChangesEveryBlockOfThePrefix()
    {
        const QList<Block> blocks = {{"P", "TRI3", {{"1", "VOLT", "11"}, {"2", "BOOST", "2"}}},
                                     {"Q", "TRI3", {{"2", "BOOST", "2"}}},
                                     {"P", "TRI3", {{"2", "TEMP", "0"}}}};
        QVERIFY(writeStandard(inputConfigs(blocks)));
        InnovateMTSExtConfig config;
        const InputConfigItem after = item(QStringLiteral("P"), 2, QStringLiteral("VOLT"), 11);
        // No load() comes first, so updateSensorConfig reads the file itself. It changes input 2
        // in both P blocks and leaves input 1 of the first P block and the Q block alone.
        QVERIFY(config.updateSensorConfig(after, after));
        expectPython(
            {"InputConfigs", "P|TRI3|1=VOLT[11] 2=VOLT[11]", "Q|TRI3|2=BOOST[2]", "P|TRI3|2=VOLT[11]"});
        config.load();
        // On reading back, the later P block replaces the earlier one, so only its single input
        // remains.
        QCOMPARE(summary(config), (QStringList{"P|TRI3|2:VOLT:11:V", "Q|TRI3|2:BOOST:2:bar"}));
    }

    void updateRefusals_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<int>("number");
        QTest::addColumn<int>("unitNum");
        // Unit number 14 has no unit name (see inputConfigRows), so it is refused. -2 is refused
        // as well, while -1 and -999 are accepted in updateChangesOnlyThatInput.
        QTest::newRow("unit number without a unit") << "BOX" << 2 << 14;
        QTest::newRow("negative unit number") << "BOX" << 2 << -2;
        // BOX has only inputs 1 to 3, and no block has the prefix NONE.
        QTest::newRow("no such input") << "BOX" << 4 << 2;
        QTest::newRow("no such prefix") << "NONE" << 1 << 2;
    }
    void updateRefusals()
    {
        QVERIFY(writeStandard(inputConfigs(TwoDevices)));
        const QByteArray before = TestUtil::readFile(m_inputs);
        QFETCH(QString, prefix);
        QFETCH(int, number);
        QFETCH(int, unitNum);
        InnovateMTSExtConfig config;
        QSignalSpy changed(&config, &InnovateMTSExtConfig::inputConfigChanged);
        const InputConfigItem after = item(prefix, number, QStringLiteral("VOLT"), unitNum);
        QVERIFY(!config.updateSensorConfig(after, after));
        QVERIFY(!config.lastError().isEmpty());
        QCOMPARE(TestUtil::readFile(m_inputs), before);
        QCOMPARE(changed.size(), 0);
    }

    void deleteRemovesEveryBlockOfThePrefix()
    {
        QList<Block> blocks = TwoDevices;
        // A second BOX block is added, so the delete has to remove two blocks.
        blocks.append({"BOX", "TRI3", {{"1", "VOLT", ""}}});
        QVERIFY(writeStandard(inputConfigs(blocks)));
        InnovateMTSExtConfig config;
        QSignalSpy changed(&config, &InnovateMTSExtConfig::inputConfigChanged);
        QVERIFY(config.deleteInputConfig(QStringLiteral("BOX")));
        QCOMPARE(changed.size(), 1);
        // One signal for the delete means both BOX blocks go in a single change.
        expectPython({"InputConfigs", "LM|MTXb|1=LAMBDA[]"});
        // No BOX block remains, so a second delete is refused and emits nothing.
        QVERIFY(!config.deleteInputConfig(QStringLiteral("BOX")));
        QCOMPARE(changed.size(), 1);
    }

    // A folder the user cannot write: the old file stays whole and nothing is announced.
    void failedWriteKeepsTheFile()
    {
        QVERIFY(writeStandard(inputConfigs(TwoDevices)));
        const QByteArray before = TestUtil::readFile(m_inputs);
        const QString folder = QFileInfo(m_inputs).absolutePath();
        // Qt's permission flags: 0x7755 gives owner and user read, write and execute and everyone
        // else read and execute. 0x6644 below gives read and write to owner and user and read only
        // to the rest.
        QFile::setPermissions(m_dir.path(), QFile::Permissions(0x7755));
        for (const char *name : {"DeviceDefs.xml", "SensorDefs.xml", "InputConfigs.xml"})
            QFile::setPermissions(QDir(folder).filePath(QLatin1String(name)), QFile::Permissions(0x6644));
        // 0x5555 removes write permission from the config folder for every class, while keeping
        // read and execute so the files can still be loaded.
        QFile::setPermissions(folder, QFile::Permissions(0x5555));
        {
            AsNobody nobody;
            InnovateMTSExtConfig config;
            // Loading still works because read permission stays; only the writes below fail.
            config.load();
            QCOMPARE(config.inputConfigs().size(), 2);
            QSignalSpy changed(&config, &InnovateMTSExtConfig::inputConfigChanged);
            QVERIFY(!config.addNewConfig(QStringLiteral("NEW"), QStringLiteral("MTXb")));
            const InputConfigItem after = item(QStringLiteral("BOX"), 2, QStringLiteral("VOLT"), 11);
            QVERIFY(!config.updateSensorConfig(after, after));
            QVERIFY2(config.lastError().contains(m_inputs), qPrintable(config.lastError()));
            QVERIFY(!config.deleteInputConfig(QStringLiteral("LM")));
            QCOMPARE(changed.size(), 0);
        }
        // Write permission is restored before comparing, so later tests can write here and the
        // temporary folder can be removed.
        QFile::setPermissions(folder, QFile::Permissions(0x7755));
        QCOMPARE(TestUtil::readFile(m_inputs), before);
    }

    // The shipped files: every function a device offers has a definition; units are known.
    void shippedDefinitions()
    {
        // These are the definition files kept with the sources, not the test's standard set.
        const QByteArray devices =
            TestUtil::readFile(TestUtil::sourceFile(QStringLiteral("config/DeviceDefs.xml")));
        const QByteArray sensors =
            TestUtil::readFile(TestUtil::sourceFile(QStringLiteral("config/SensorDefs.xml")));
        QVERIFY(!devices.isEmpty() && !sensors.isEmpty());
        QVERIFY(write(m_dir.path(), devices, sensors, QByteArray()));
        InnovateMTSExtConfig config;
        config.load();
        QVERIFY(config.deviceDef(QStringLiteral("MTXb")));
        QCOMPARE(config.deviceDef(QStringLiteral("MTXb"))->defaultFunctions.values(), QStringList{"LAMBDA"});
        const InnovateSensorDef *lambda = config.sensorDef(QStringLiteral("LAMBDA"));
        QVERIFY(lambda && lambda->unit == QStringLiteral("AFR") && lambda->unitNum == -999);
        const UnitConverter &units = config.unitConverter();
        for (const InnovateDeviceDef &def : config.deviceDefs()) {
            QVERIFY(!def.defaultFunctions.isEmpty());
            for (int channel : def.defaultFunctions.keys()) {
                // Each channel's default function must also be one of the functions that channel
                // offers.
                QVERIFY2(def.functions.value(channel).contains(def.defaultFunctions.value(channel)),
                         qPrintable(def.type));
                for (const QString &function : def.functions.value(channel)) {
                    const InnovateSensorDef *sensor = config.sensorDef(function);
                    QVERIFY2(sensor, qPrintable(function));
                    QVERIFY(sensor->min < sensor->max);
                    // LAMBDA is exempt from the round trip because its unit number is -999 while
                    // its unit is AFR. Every other sensor's unit name and number must map to each
                    // other in both directions through the unit converter.
                    if (sensor != lambda) {
                        QCOMPARE(units.unitName(sensor->unitNum), sensor->unit);
                        QCOMPARE(units.unitId(sensor->unit), sensor->unitNum);
                    }
                }
            }
        }
        // The names equal the types here. Both adds use the shipped defaults, so AUX4 gets four
        // AUX_VOLTAGE inputs on unit 11 (V).
        QVERIFY(config.addNewConfig(QStringLiteral("MTXb"), QStringLiteral("MTXb")));
        QVERIFY(config.addNewConfig(QStringLiteral("AUX4"), QStringLiteral("AUX4")));
        config.load();
        QCOMPARE(summary(config),
                 (QStringList{"AUX4|AUX4|1:AUX_VOLTAGE:11:V 2:AUX_VOLTAGE:11:V 3:AUX_VOLTAGE:11:V "
                              "4:AUX_VOLTAGE:11:V",
                              "MTXb|MTXb|1:LAMBDA:-999:"}));
    }

    // Last: another XML reader reads every file written above as expected.
    void writtenFilesReadByPython()
    {
        // The snapshots come from earlier test functions. Qt runs private slots in declaration
        // order, so this one must follow them, and it skips when those functions were not run.
        if (m_snapshots.isEmpty())
            QSKIP("no file was written (single test functions run)");
        QString error;
        const QList<QStringList> read = readByPython(m_snapshots, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The lists must match in order: file i's root tag and blocks are compared with the
        // expectation recorded with its snapshot.
        QCOMPARE(read, m_expectedByPython);
    }

    void instanceIsOneObject()
    {
        // Both calls must return the same pointer, so signals sent through one reach listeners on
        // the other.
        QCOMPARE(InnovateMTSExtConfig::instance(), InnovateMTSExtConfig::instance());
        QSignalSpy changed(InnovateMTSExtConfig::instance(), &InnovateMTSExtConfig::inputConfigChanged);
        InnovateMTSExtConfig::instance()->notifyInputConfigChanged();
        QCOMPARE(changed.size(), 1);
    }
};

// Starts only a QCoreApplication, with no GUI. The .moc include below is required because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestInnovateMTSExtConfig)
#include "tst_innovatemtsextconfig.moc"
