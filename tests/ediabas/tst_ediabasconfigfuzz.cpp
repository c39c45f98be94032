// Seeded fuzz of the EDIABAS configuration files (EdiabasLib.config, ediabas.ini, obd.ini) as the
// editors see them: every byte survives a read, a value written reads back, a second write of the
// same value changes nothing, and a refused write changes nothing. Also run under AddressSanitizer
// and UndefinedBehaviorSanitizer (tst_ediabasconfigfuzz_asan).
#include "filemutator.h"

#include "ediabas/bmwediabasconfig.h"
#include "ediabas/configfiletext.h"
#include "ediabas/ediabaslibconfig.h"

#include <QRegularExpression>
#include <QTest>

namespace {

// Mutation seeds for EdiabasLib.config. They are a BOM plus CR LF file with a commented duplicate
// key, a single-quoted lower-case key with an entity, a commented appSettings, and a self-closing
// appSettings whose writes are refused.
const QList<QByteArray> LibSeeds = {
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<configuration>\r\n  <appSettings>\r\n"
    "    <add key=\"Interface\" value=\"STD:OBD\" />\r\n    <!-- <add key=\"ObdComPort\" value=\"COM9\" /> "
    "-->\r\n"
    "    <add key=\"ObdComPort\" value=\"COM1\" />\r\n    <add key=\"EnetRemoteHost\" value=\"auto:all\" "
    "/>\r\n"
    "  </appSettings>\r\n</configuration>\r\n",
    "<configuration>\n<appSettings>\n<add value='COM3' key='obdcomport'/>\n<add key=\"X\" "
    "value=\"a&amp;b\"></add>\n"
    "</appSettings>\n</configuration>",
    "<!-- <appSettings> -->\n<appSettings>\n</appSettings>\n",
    "<configuration>\n  <appSettings/>\n</configuration>\n",
};

// Mutation seeds for the ini files. They include a non-ASCII comment byte, a key before any
// section, duplicate and space-padded headers, and a non-ASCII section name in two encodings, the
// last one with a commented Port and no final break.
const QList<QByteArray> IniSeeds = {
    "; EDIABAS configuration \xE4 (Windows-1252)\r\n[Configuration]\r\nEcuPath=C:\\EDIABAS\\Ecu\r\n"
    "TraceLevel=0\r\n\r\n[TCP]\r\nRemoteHost=192.168.0.1\r\n",
    "Interface=STD:OBD\n[Configuration]\nInterface = ENET ; old\n",
    "[OBD]\r\nPort=Com1\r\nHardware=OBD\r\n[ ADS ]\r\n[OBD]\r\nPort=Com9\r\n",
    "\xEF\xBB\xBF[OBD]\r\nPort=Com9\r\n[Pr\xC3\xBC"
    "fstand]\r\nHardware=USB\r\nPort=Com1\r\n",
    "[OBD]\nPort=Com9\n[Pr\xFC"
    "fstand]\n;Port=Com7\nHardware=USB\nPort=Com1",
};

// Keys to set: the lower-case "obdcomport" reaches the swapped seed's element, and "X" reaches an
// element with an end tag.
const QStringList Keys = {"Interface", "ObdComPort", "EnetRemoteHost", "obdcomport", "X"};
const QStringList Values = {"COM7", "STD:OBD",   "ENET",       "auto:all",
                            "",     "a&b\"<c>'", "Com\u00FC1", "169.254.13.62"};

QStringList sectionsOf(const ConfigFileText &file)
{
    // The greedy capture takes the text between the first "[" and the last "]" of a line that
    // holds only a header and surrounding whitespace.
    static const QRegularExpression header(QStringLiteral(R"(^\s*\[(.+)\]\s*$)"));
    QStringList names;
    for (const QString &line : file.lines()) {
        const QRegularExpressionMatch m = header.match(line);
        if (m.hasMatch())
            names.append(file.decodeValue(m.captured(1)));
    }
    return names;
}

} // namespace

class TestEdiabasConfigFuzz : public QObject
{
    Q_OBJECT

private slots:
    void libConfig_data()
    {
        QTest::addColumn<int>("seed");
        for (int i = 0; i < LibSeeds.size(); ++i)
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(i))) << i;
    }
    void libConfig()
    {
        QFETCH(int, seed);
        // The generator is seeded from the row number, so a failing round reproduces and each row
        // gets its own stream.
        FileMutator fuzz(quint32(seed) * 7919u + 1u);
        const int cases = FileMutator::cases(1500);
        for (int round = 0; round < cases; ++round) {
            const QByteArray bytes = fuzz.mutate(LibSeeds.at(seed), LibSeeds);
            const ConfigFileText file = ConfigFileText::fromBytes(bytes);
            // Reading must keep every byte, whatever the mutation produced.
            QCOMPARE(file.bytes(), bytes);
            const QString key = fuzz.pick(Keys);
            // When chance(6) holds, the value is null, so the round tests removal.
            const QString value = fuzz.chance(6) ? QString() : fuzz.pick(Values);
            QString text = file.byteView();
            const QString before = text;
            QString error;
            const bool written = EdiabasLibConfig::writeValue(text, key, value, &error);
            // A refusal must explain itself and leave the text as it was.
            if (!written) {
                QVERIFY(!error.isEmpty());
                QCOMPARE(text, before);
                continue;
            }
            // After a removal there is nothing to read back.
            if (value.isNull())
                continue;
            // The raw attribute text is unescaped before the comparison. For example, "a&b\"<c>'"
            // is stored with entities and must come back unchanged.
            const QString readBack =
                ConfigFileText::xmlAttributeUnescape(EdiabasLibConfig::findAddElement(text, key));
            QVERIFY2(
                readBack == value,
                qPrintable(QStringLiteral("%1 = %2 read %3 from:\n%4")
                               .arg(key, value, readBack,
                                    QString::fromLatin1(bytes.toPercentEncoding("<>/=\"' !:;&?-\r\n")))));
            // Writing the same value again must leave the text identical.
            const QString once = text;
            QVERIFY(EdiabasLibConfig::writeValue(text, key, value));
            QCOMPARE(text, once);
        }
    }

    void iniFiles_data()
    {
        QTest::addColumn<int>("seed");
        for (int i = 0; i < IniSeeds.size(); ++i)
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(i))) << i;
    }
    void iniFiles()
    {
        QFETCH(int, seed);
        // A different multiplier gives the ini rows other streams than the XML rows.
        FileMutator fuzz(quint32(seed) * 104729u + 3u);
        const int cases = FileMutator::cases(1500);
        for (int round = 0; round < cases; ++round) {
            const QByteArray bytes = fuzz.mutate(IniSeeds.at(seed), IniSeeds);
            ConfigFileText file = ConfigFileText::fromBytes(bytes);
            QCOMPARE(file.bytes(), bytes);
            const QString port = fuzz.pick(QStringList{"Com1", "COM12", "Com3", "Com\u00FC"});
            QString encoded;
            // Ports that encodeValue cannot express in this file's encoding are skipped.
            if (!file.encodeValue(port, encoded))
                continue;

            // A section's port, by the name the file lists (or a new section).
            QStringList sections = sectionsOf(file);
            // "New" makes some rounds append a section instead of editing one.
            sections.append(QStringLiteral("New"));
            const QString section = fuzz.pick(sections);
            // Names checkValue rejects, such as a mutated name holding a line break, are skipped.
            if (!ConfigFileText::checkValue(section, QStringLiteral("section"), nullptr))
                continue;
            QStringList lines = file.lines();
            // Passing the file lets section names be compared in its encoding.
            BmwEdiabasConfig::setKeyInSection(lines, section, QStringLiteral("Port"), encoded, file.lineEnd(),
                                              &file);
            file.setLines(lines);
            // The edited bytes must read back byte for byte as well.
            QCOMPARE(ConfigFileText::fromBytes(file.bytes()).bytes(), file.bytes());
            // What was written is what a read in the file's encoding finds. (An edit can change the
            // encoding a later read detects: a Latin-1 file whose only bytes that are not UTF-8
            // stood in the replaced line then reads as UTF-8.)
            const QString readBack = file.decodeValue(
                BmwEdiabasConfig::valueInSection(file.lines(), section, QStringLiteral("Port"), &file));
            QVERIFY2(readBack == port,
                     qPrintable(QStringLiteral("[%1] Port=%2 read %3").arg(section, port, readBack)));

            // The interface of ediabas.ini likewise.
            lines = file.lines();
            // The Interface key is set without a section. The value is taken after the first "=",
            // trimmed and decoded, and must give the port again.
            BmwEdiabasConfig::setIniKey(lines, QStringLiteral("Interface"), encoded, file.lineEnd());
            const int at = BmwEdiabasConfig::findIniKey(lines, QStringLiteral("Interface"));
            QVERIFY(at >= 0);
            QCOMPARE(file.decodeValue(lines.at(at).mid(lines.at(at).indexOf(QLatin1Char('=')) + 1).trimmed()),
                     port);
        }
    }
};

QTEST_GUILESS_MAIN(TestEdiabasConfigFuzz)
#include "tst_ediabasconfigfuzz.moc"
