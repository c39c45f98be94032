// Seeded fuzz of the PLX configuration files: a user configuration that is not well-formed XML
// (or nested too deep) is refused whole and never rewritten; a unit chosen for an entry changes
// that entry alone and reads back; the definitions never crash the reader. Also run under
// AddressSanitizer and UndefinedBehaviorSanitizer (tst_plxconfigfuzz_asan).
#include "filemutator.h"
#include "testutil.h"

#include "base/appsettings.h"
#include "sensors/plxsensorconfigmanager.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

namespace {

// Three starting files: a plain two-entry list; one with an XML declaration, a comment, another
// root name and an Other element carrying the same attributes; and five entries. The whole list is
// also passed to each mutation.
const QList<QByteArray> ConfigSeeds = {
    "<SensorConfigs>\n <SensorConfig address=\"4\" instance=\"0\" unitNum=\"1\"/>\n"
    " <SensorConfig address=\"0\" instance=\"0\" unitNum=\"0\"/>\n</SensorConfigs>\n",
    "<?xml version=\"1.0\"?>\n<Cfg><SensorConfig address=\"0\" instance=\"0\" unitNum=\"2\"/><!-- note -->"
    "<Other address=\"4\" instance=\"1\"/><SensorConfig address=\"4\" instance=\"0\" unitNum=\"1\"/>"
    "<SensorConfig address=\"5\" instance=\"2\" unitNum=\"0\"/></Cfg>",
    "<SensorConfigs>\n <SensorConfig address=\"1\" instance=\"0\" unitNum=\"0\"/>\n"
    " <SensorConfig address=\"2\" instance=\"0\" unitNum=\"0\"/>\n <SensorConfig address=\"3\" "
    "instance=\"0\" "
    "unitNum=\"0\"/>\n <SensorConfig address=\"4\" instance=\"0\" unitNum=\"0\"/>\n"
    " <SensorConfig address=\"5\" instance=\"0\" unitNum=\"0\"/>\n</SensorConfigs>\n",
};

// A plain value copy of one configuration entry, so entries read before and after a change can be
// compared field by field.
struct Entry
{
    int address, instance, unitNum;
    bool operator==(const Entry &o) const
    {
        return address == o.address && instance == o.instance && unitNum == o.unitNum;
    }
};

// Entries in the manager's own order, which lets the test pair entry i of one load with entry i of
// the next.
QList<Entry> entriesOf(const PLXSensorConfigManager &manager)
{
    QList<Entry> out;
    for (const PLXSensorConf *c : manager.configuration())
        out.append({c->address, c->instance, c->unitNum});
    return out;
}

// Well-formed, with a root, and no deeper than the readers take: worked out here on its own.
bool usable(const QByteArray &bytes)
{
    // Judges what the manager should accept without using its code: well-formed, at least one
    // element, nesting at most 64 deep, and no DOCTYPE once the root has started; empty input has
    // no root and is unusable.
    QXmlStreamReader xml(bytes);
    int depth = 0;
    bool root = false;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            root = true;
            // With "<a><b/></a>" depth reaches 2; the 65th open element in a chain fails at once.
            if (++depth > 64)
                return false;
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        } else if (token == QXmlStreamReader::DTD && root) {
            return false; // the stream reader takes a DOCTYPE anywhere, XML only before the root
        }
    }
    // hasError covers any well-formedness failure, including data that ends before the document
    // does.
    return root && !xml.hasError();
}

} // namespace

// Fuzzes the PLX user configuration and definitions files through PLXSensorConfigManager,
// comparing its verdict with usable().
class TestPlxConfigFuzz : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // The shipped definitions, read once and written back each round either whole or mutated.
    QByteArray m_defs;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("config"))));
        const QString defs = TestUtil::sourceFile(QStringLiteral("config/PLXSensors.xml"));
        QVERIFY(!defs.isEmpty());
        m_defs = TestUtil::readFile(defs);
    }

    void fuzz_data()
    {
        QTest::addColumn<int>("seed");
        for (int i = 0; i < ConfigSeeds.size(); ++i)
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(i))) << i;
    }
    void fuzz()
    {
        QFETCH(int, seed);
        // Each row gets its own fixed mutator seed, so a failing round replays the same way.
        FileMutator fuzz(quint32(seed) * 2654435761u + 11u);
        PLXSensorConfigManager manager;
        const QString configPath = manager.configPath();
        const QString defsPath = manager.defsPath();
        const int cases = FileMutator::cases(300);
        for (int round = 0; round < cases; ++round) {
            // The row's starting file is mutated afresh each round, not the previous round's
            // output.
            const QByteArray config = fuzz.mutate(ConfigSeeds.at(seed), ConfigSeeds);
            QVERIFY(TestUtil::writeFile(configPath, config));
            // Some rounds break the definitions as well; the configuration checks below must hold
            // regardless.
            QVERIFY(TestUtil::writeFile(defsPath, fuzz.chance(3) ? fuzz.mutate(m_defs) : m_defs));
            manager.load();
            const bool ok = usable(config);
            // The manager must refuse exactly the files usable() rejects, and a refused file
            // yields no entries at all.
            QCOMPARE(manager.configError().isEmpty(), ok);
            const QList<Entry> before = entriesOf(manager);
            if (!ok)
                QVERIFY(before.isEmpty());
            // Even with broken definitions each listed entry gets a display name.
            for (const PLXSensorConf *c : manager.configuration())
                QVERIFY(!manager.displayName(c->address, c->instance).isEmpty());

            // Choose a unit for a listed entry (or for one that is not there).
            PLXSensorConf target{fuzz.below(6), fuzz.below(3), 0, {}};
            // Most rounds aim at a listed entry instead; chance(4) leaves the random target for
            // the rest.
            if (!before.isEmpty() && !fuzz.chance(4)) {
                const Entry &e = before.at(fuzz.below(int(before.size())));
                target.address = e.address;
                target.instance = e.instance;
            }
            const int unit = fuzz.below(8);
            const bool updated = manager.updateSensorConf(&target, unit);
            // A refused file is never rewritten: the update fails and the bytes on disk are
            // unchanged.
            if (!ok) {
                QVERIFY(!updated);
                QCOMPARE(TestUtil::readFile(configPath), config);
                continue;
            }
            // A declined update leaves the file byte for byte as written.
            if (!updated) {
                QCOMPARE(TestUtil::readFile(configPath), config);
                continue;
            }
            // A rewrite must itself be usable, reload without error and keep the entry count; at
            // most one entry may differ, and only the target, now with the chosen unit.
            QVERIFY(usable(TestUtil::readFile(configPath)));
            manager.load();
            QVERIFY(manager.configError().isEmpty());
            const QList<Entry> after = entriesOf(manager);
            QCOMPARE(after.size(), before.size());
            int changed = 0;
            for (qsizetype i = 0; i < after.size(); ++i) {
                if (after.at(i) == before.at(i))
                    continue;
                ++changed;
                QCOMPARE(after.at(i).address, target.address);
                QCOMPARE(after.at(i).instance, target.instance);
                QCOMPARE(after.at(i).unitNum, unit);
            }
            QVERIFY(changed <= 1);

            // The decoder's learning writes exactly what it learned.
            QList<PLXSensorConf> learned;
            // Zero to four entries, each with unitNum 3; after writeConfig each reads back in
            // order with its address and instance but unit 0.
            for (int i = fuzz.below(5); i > 0; --i)
                learned.append({fuzz.below(100), fuzz.below(4), 3, {}});
            QVERIFY(manager.writeConfig(learned));
            manager.load();
            const QList<Entry> written = entriesOf(manager);
            QCOMPARE(written.size(), learned.size());
            for (qsizetype i = 0; i < written.size(); ++i)
                QVERIFY(written.at(i) == (Entry{learned.at(i).address, learned.at(i).instance, 0}));
        }
    }
};

QTEST_GUILESS_MAIN(TestPlxConfigFuzz)
#include "tst_plxconfigfuzz.moc"
