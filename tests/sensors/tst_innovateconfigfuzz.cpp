// Seeded fuzz of the three Innovate configuration loaders and the writers: random bytes, cut and
// deeply nested XML, blocks with wrong child counts. Nothing may crash, loading writes nothing, and
// a file that is not well-formed XML is never rewritten.
#include "innovateconfigwriter.h"

#include "base/appsettings.h"
#include "sensors/innovatemtsextconfig.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

using namespace InnovateConfigWriter;

namespace {

// Returns false when the file cannot be opened or fewer bytes were written than given. Truncate
// removes any longer content left from an earlier round.
bool put(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A missing or unreadable file reads as the marker "<missing>", so comparing it with bytes that
// were written fails rather than matching empty content.
QByteArray get(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Reads every token. The result is true only if a start element was seen and the reader ended
// without error, so empty input, bare text and unclosed elements all count as not well-formed.
bool wellFormed(const QByteArray &bytes)
{
    QXmlStreamReader xml(bytes);
    bool root = false;
    // readNext is on the left of || so it runs on every pass. With root first, the loop would stop
    // advancing once root became true and never reach the end.
    while (!xml.atEnd())
        root = xml.readNext() == QXmlStreamReader::StartElement || root;
    return root && !xml.hasError();
}

class Fuzzer
{
public:
    // A fixed seed makes each data row generate the same files every run, so a failure reproduces.
    explicit Fuzzer(quint32 seed) : m_rng(seed) {}

    // Returns a value from 0 to n-1. n must be above zero.
    int below(int n) { return int(m_rng.bounded(quint32(n))); }

    QString word()
    {
        // Names, numbers out of range, negatives, an empty string and "nan", so fields that the
        // loaders parse as numbers also get bad values.
        static const char *words[] = {"LAMBDA", "BOOST", "TEMP", "VOLT", "NOSUCH",       "1",
                                      "2",      "3",     "-1",   "0",    "999999999999", "",
                                      "x",      "MTXb",  "TRI3", "2.5",  "nan"};
        return QString::fromLatin1(words[below(int(std::size(words)))]);
    }

    QByteArray randomBytes()
    {
        // 0 to 299 bytes, each one uniform over 0-255.
        QByteArray bytes(below(300), Qt::Uninitialized);
        for (char &c : bytes)
            c = char(below(256));
        return bytes;
    }

    // Structurally valid files with odd contents and wrong child counts.
    QByteArray sensors()
    {
        QList<Sensor> list;
        // 0 to 5 sensors, with the third field left empty about half the time.
        for (int i = below(6); i > 0; --i)
            list.append({word(), word(), below(2) ? word() : QString(), word(), word()});
        QByteArray xml = sensorDefs(list);
        // In a third of cases a comment goes before each Min, and independently an unexpected
        // Extra element before each Unit. Both give blocks extra children while the XML stays
        // well-formed.
        if (below(3) == 0)
            xml.replace("<Min>", "<!--x--><Min>");
        if (below(3) == 0)
            xml.replace("<Unit", "<Extra/><Unit");
        return xml;
    }
    QByteArray devices()
    {
        QList<Device> list;
        for (int i = below(4); i > 0; --i) {
            Device d{word(), word(), {}};
            for (int c = below(5); c > 0; --c)
                d.channels.append({word(), {word(), word()}});
            list.append(d);
        }
        // The standard devices are always appended after the random ones.
        list.append(standardDevices());
        QByteArray xml = deviceDefs(list);
        if (below(3) == 0)
            xml.replace("<channel", "<!--c--><channel");
        return xml;
    }
    QByteArray inputs()
    {
        QList<Block> list;
        for (int i = below(5); i > 0; --i) {
            Block b{word(), word(), {}};
            for (int n = below(5); n > 0; --n)
                b.inputs.append({word(), word(), below(2) ? word() : QString()});
            list.append(b);
        }
        QByteArray xml = inputConfigs(list);
        // Case 0 removes every "<number>" start tag and case 2 turns "<input>" into an empty
        // element, so both leave end tags without a start and the file is not well-formed. Case 1
        // adds a sibling after each config. Cases 3 and 4 leave the file as written.
        switch (below(5)) {
        case 0:
            xml.replace("<number>", "");
            break;
        case 1:
            xml.replace("</config>", "</config><more/>");
            break;
        case 2:
            xml.replace("<input>", "<input/><!--i-->");
            break;
        default:
            break;
        }
        return xml;
    }

    // One of: the structured form, the same cut short, random bytes, deep nesting, bytes flipped.
    QByteArray mutate(const QByteArray &structured)
    {
        switch (below(6)) {
        case 0:
            // The cut length runs from 0 to the whole size, hence size + 1.
            return structured.left(below(int(structured.size()) + 1));
        case 1:
            return randomBytes();
        case 2: {
            // 10 to 3009 nested "a" elements. They are closed only in half the cases, so the other
            // half are not well-formed.
            const int depth = 10 + below(3000);
            return QByteArray("<a>").repeated(depth) + (below(2) ? QByteArray("</a>").repeated(depth) : "");
        }
        case 3: {
            QByteArray bytes = structured;
            // Overwrites up to 7 bytes at random positions. The isEmpty check keeps below from
            // being called with 0.
            for (int i = below(8); i > 0 && !bytes.isEmpty(); --i)
                bytes[below(int(bytes.size()))] = char(below(256));
            return bytes;
        }
        default:
            // Cases 4 and 5 return the structured form unchanged, so about a third of the files
            // reach the loader as generated.
            return structured;
        }
    }

private:
    QRandomGenerator m_rng;
};

} // namespace

class TestInnovateConfigFuzz : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The settings file is placed in the temporary directory before anything loads, and the
        // three XML files are written under its "config" folder.
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("config"))));
    }

    void fuzz_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {7u, 2024u})
            QTest::newRow(qPrintable(QString::number(seed))) << seed;
    }
    void fuzz()
    {
        QFETCH(quint32, seed);
        Fuzzer fuzz(seed);
        const QString devPath = m_dir.filePath(QStringLiteral("config/DeviceDefs.xml"));
        const QString sensorPath = m_dir.filePath(QStringLiteral("config/SensorDefs.xml"));
        const QString inputPath = m_dir.filePath(QStringLiteral("config/InputConfigs.xml"));
        InnovateMTSExtConfig config;
        for (int round = 0; round < 60; ++round) {
            const QByteArray inputs = fuzz.mutate(fuzz.inputs());
            QVERIFY(put(devPath, fuzz.mutate(fuzz.devices())));
            QVERIFY(put(sensorPath, fuzz.mutate(fuzz.sensors())));
            QVERIFY(put(inputPath, inputs));
            config.load();
            // load only reads: the input file must still hold exactly the bytes written this
            // round.
            QCOMPARE(get(inputPath), inputs);

            // Read everything the form and the data handler would.
            for (const InnovateDeviceInputs &device : config.inputConfigs()) {
                // Whatever the files held, every loaded device has at least one input, each keyed
                // above 0 and naming a sensor that sensorDef finds.
                QVERIFY(!device.inputs.isEmpty());
                for (auto it = device.inputs.cbegin(); it != device.inputs.cend(); ++it)
                    QVERIFY(it.key() > 0 && config.sensorDef(it->name));
            }

            InputConfigItem after;
            after.sensorPrefix = fuzz.word();
            after.inputNumber = fuzz.below(4);
            after.sensorFunction = fuzz.word();
            // unitNum is -999 in a third of cases, otherwise -1 to 14.
            after.unitNum = fuzz.below(3) == 0 ? -999 : fuzz.below(16) - 1;
            // Judged from the bytes written this round, before any writer runs.
            const bool broken = !wellFormed(inputs);
            // All three writers are called every round. For a broken file each must return false
            // and leave the bytes untouched. For a well-formed one, any writer that reports a
            // change must leave well-formed XML.
            const bool updated = config.updateSensorConfig(after, after);
            const bool deleted = config.deleteInputConfig(fuzz.word());
            const bool added =
                config.addNewConfig(fuzz.word(), fuzz.below(2) ? QStringLiteral("TRI3") : fuzz.word());
            if (broken) {
                QVERIFY(!updated && !deleted && !added);
                QCOMPARE(get(inputPath), inputs);
            } else if (updated || deleted || added) {
                QVERIFY(wellFormed(get(inputPath)));
            }
            // Loading whatever the writers left must not crash either.
            config.load();
        }
    }
};

QTEST_GUILESS_MAIN(TestInnovateConfigFuzz)
#include "tst_innovateconfigfuzz.moc"
