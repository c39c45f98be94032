// The PLX Config form: entries listed with their units, a chosen unit written as that unit's number
// and nothing else changed, "Delete config" (after which a running decoder learns again), a config
// folder that cannot be written, and entries whose address has no definition.
#include "asnobody.h"
#include "logcapture.h"
#include "plxframewriter.h"
#include "testutil.h"

#include "base/appsettings.h"
#include "sensors/plxdatahandler.h"
#include "sensorsui/plxconfigform.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

namespace {

// Address 4 comes first with unitNum 1, then address 0 with unitNum 0. The list keeps this file
// order.
const QByteArray TwoEntries = "<SensorConfigs>\n"
                              " <SensorConfig address=\"4\" instance=\"0\" unitNum=\"1\"/>\n"
                              " <SensorConfig address=\"0\" instance=\"0\" unitNum=\"0\"/>\n"
                              "</SensorConfigs>\n";

// Every element of an XML file as "tag attr=value ...", attributes sorted: compares parsed trees.
QStringList parsedTree(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("<unreadable>")};
    QXmlStreamReader xml(&file);
    QStringList out;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        QStringList attrs;
        for (const QXmlStreamAttribute &a : xml.attributes())
            attrs.append(a.name().toString() + QLatin1Char('=') + a.value().toString());
        attrs.sort();
        out.append(xml.name().toString() + QLatin1Char(' ') + attrs.join(QLatin1Char(' ')));
    }
    if (xml.hasError())
        out.append(QStringLiteral("<error>"));
    return out;
}

QString label(PLXConfigForm &form, const char *name)
{
    return form.findChild<QLabel *>(QLatin1String(name))->text();
}

} // namespace

// Definitions are copied from the source tree into the temporary directory. Each test restores
// them, so one that overwrites or breaks them cannot leak into the next.
class TestPlxConfigForm : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_configPath;
    QString m_defsPath;
    // Kept in memory so that init() can rewrite the definitions file without reading the source
    // tree again.
    QByteArray m_defs;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
        const QString defs = TestUtil::sourceFile(QStringLiteral("config/PLXSensors.xml"));
        // sourceFile gives an empty path when the file cannot be found.
        QVERIFY(!defs.isEmpty());
        m_defs = TestUtil::readFile(defs);
        m_defsPath = m_dir.filePath(QStringLiteral("config/PLXSensors.xml"));
        m_configPath = m_dir.filePath(QStringLiteral("config/PLXSensorsConfig.xml"));
    }

    void init()
    {
        QVERIFY(TestUtil::writeFile(m_defsPath, m_defs));
        QVERIFY(TestUtil::writeFile(m_configPath, TwoEntries));
    }

    void listsEntriesAndShowsTheFirst()
    {
        PLXConfigForm form;
        QCOMPARE(form.windowTitle(), QStringLiteral("PLX Config"));
        auto *list = form.findChild<QListView *>(QStringLiteral("listView"));
        QCOMPARE(list->model()->rowCount(), 2);
        // The label is the definition's name and the entry's instance.
        QCOMPARE(list->model()->index(0, 0).data().toString(), QStringLiteral("Boost #0"));
        QCOMPARE(list->model()->index(1, 0).data().toString(), QStringLiteral("AFR #0"));
        QCOMPARE(list->currentIndex().row(), 0);
        // The labels show the entry's raw address, instance and unit number.
        QCOMPARE(label(form, "lblSensorAddress"), QStringLiteral("4"));
        QCOMPARE(label(form, "lblInstance"), QStringLiteral("0"));
        QCOMPARE(label(form, "lblUnitNum"), QStringLiteral("1"));
        auto *combo = form.findChild<QComboBox *>(QStringLiteral("comboBox"));
        QCOMPARE(combo->count(), 6);
        // The definition for address 4 offers six units, and unitNum 1 selects index 1.
        QCOMPARE(combo->currentIndex(), 1);

        // Keys move through the list and the details follow.
        form.show();
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(label(form, "lblSensorAddress"), QStringLiteral("0"));
        // Address 0 offers seven units, and unitNum 0 selects index 0.
        QCOMPARE(combo->count(), 7);
        QCOMPARE(combo->currentIndex(), 0);
    }

    // The chosen unit's own number is written, only into that entry.
    void choosingAUnitRewritesOnlyThatEntry_data()
    {
        QTest::addColumn<QByteArray>("units");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("shownUnit");

        // With the real definitions, units are numbered in list order, so position 2 writes 2.
        QTest::newRow("numbered in order")
            << QByteArray() << 2 << QStringLiteral("2") << QStringLiteral("Unit 2");
        // Position 1 is kPa, whose num is 3. Writing 3 rather than 1 proves the number is taken
        // from the unit, not from the combo position.
        QTest::newRow("numbered out of order")
            << QByteArray("<Unit name=\"psi\" num=\"0\"/><Unit name=\"kPa\" num=\"3\"/><Unit name=\"bar\" "
                          "num=\"1\"/>")
            << 1 << QStringLiteral("3") << QStringLiteral("kPa");
    }

    void choosingAUnitRewritesOnlyThatEntry()
    {
        QFETCH(QByteArray, units);
        QFETCH(int, position);
        QFETCH(QString, written);
        if (!units.isEmpty()) {
            // Replaced by a single Boost definition at address 4 that offers only these units.
            QVERIFY(TestUtil::writeFile(m_defsPath,
                                        "<Defs><SensorDefinition><Name>Boost</Name><Address>4</Address>"
                                        "<Units>" +
                                            units + "</Units></SensorDefinition></Defs>"));
        }
        const QStringList before = parsedTree(m_configPath);
        PLXConfigForm form;
        auto *combo = form.findChild<QComboBox *>(QStringLiteral("comboBox"));
        emit combo->activated(position);
        QStringList expected = before;
        // Index 0 is the root line and index 1 the address 4 entry; only that line may change.
        expected[1] = QStringLiteral("SensorConfig address=4 instance=0 unitNum=") + written;
        QCOMPARE(parsedTree(m_configPath), expected);
        QCOMPARE(form.statusText(), QString());
        QCOMPARE(label(form, "lblUnitNum"), written);
        QCOMPARE(combo->currentIndex(), position);
        QCOMPARE(form.findChild<QListView *>(QStringLiteral("listView"))->currentIndex().row(), 0);

        // The decoder names the unit by that number.
        PLXDataHandler handler;
        QByteArray data = PlxFrameWriter::frame({{4, 0, 100}});
        CJob job;
        bool ready = false;
        // ready is set once the frame yields a complete job.
        handler.onDataReceived(data, job, ready);
        QVERIFY(ready);
        QFETCH(QString, shownUnit);
        QCOMPARE(QString::fromUtf8(job.resultAt(0).unit), shownUnit);
    }

    void deleteConfigEmptiesTheListAndTheDecoderLearnsAgain()
    {
        // The handler is built while the config exists, so it starts out not learning.
        PLXDataHandler handler;
        QVERIFY(!handler.isLearning());
        PLXConfigForm form;
        auto *remove = form.findChild<QPushButton *>(QStringLiteral("btnDeleteConfig"));
        QVERIFY(remove->isEnabled());
        remove->click();
        QVERIFY(!QFile::exists(m_configPath));
        // With the file gone, delete is disabled.
        QVERIFY(!remove->isEnabled()); // nothing left to delete
        auto *list = form.findChild<QListView *>(QStringLiteral("listView"));
        QCOMPARE(list->model()->rowCount(), 0);
        auto *combo = form.findChild<QComboBox *>(QStringLiteral("comboBox"));
        QCOMPARE(combo->count(), 0);
        QVERIFY(form.statusText().contains(QStringLiteral("deleted")));
        // Nothing to change or show now.
        emit combo->activated(0);
        QTest::keyClick(list, Qt::Key_Down);
        QVERIFY(!QFile::exists(m_configPath));

        // The decoder notices and writes the chain it sees next.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QByteArray data = PlxFrameWriter::frame({{6, 0, 1}, {7, 2, 3}});
                CJob job;
                bool ready = false;
                handler.onDataReceived(data, job, ready);
                return QFile::exists(m_configPath);
            }(),
            5000);
        // The learned chain keeps each address and instance and stores unit number 0 for both
        // entries.
        QCOMPARE(parsedTree(m_configPath),
                 QStringList({QStringLiteral("SensorConfigs "),
                              QStringLiteral("SensorConfig address=6 instance=0 unitNum=0"),
                              QStringLiteral("SensorConfig address=7 instance=2 unitNum=0")}));
    }

    void readOnlyFolderShowsTheErrorAndKeepsTheFile()
    {
        const QString folder = QFileInfo(m_configPath).absolutePath();
        // In Qt's permission flags, 0x7755 gives the owner full access and everyone else read and
        // execute; 0x6644 gives read and write to the owner, read to others.
        QFile::setPermissions(m_dir.path(), QFile::Permissions(0x7755));
        QFile::setPermissions(m_configPath, QFile::Permissions(0x6644));
        QFile::setPermissions(m_defsPath, QFile::Permissions(0x6644));
        // 0x5555 grants read and execute but no write to anyone, so nothing can be created or
        // removed in the config folder.
        QFile::setPermissions(folder, QFile::Permissions(0x5555));
        {
            // The form lives inside this block together with the AsNobody guard, so both end
            // before the folder is made writable again.
            AsNobody nobody;
            PLXConfigForm form;
            // The unit write fails, and the status names the file.
            emit form.findChild<QComboBox *>(QStringLiteral("comboBox"))->activated(0);
            QVERIFY2(form.statusText().contains(m_configPath), qPrintable(form.statusText()));
            form.findChild<QPushButton *>(QStringLiteral("btnDeleteConfig"))->click();
            QVERIFY2(form.statusText().contains(QStringLiteral("not deleted")),
                     qPrintable(form.statusText()));
            // A failed delete keeps both entries listed.
            QCOMPARE(form.findChild<QListView *>(QStringLiteral("listView"))->model()->rowCount(), 2);
        }
        // Write access is restored so that QTemporaryDir can remove the folder when it is
        // destroyed.
        QFile::setPermissions(folder, QFile::Permissions(0x7755));
        QCOMPARE(TestUtil::readFile(m_configPath), TwoEntries);
    }

    void noConfigurationYet()
    {
        QVERIFY(QFile::remove(m_configPath));
        // Captures warnings from the "plx" logger; a missing file on a first start must not
        // produce any.
        LogCapture warnings("plx", log4cplus::WARN_LOG_LEVEL); // a first start is nothing to warn of
        PLXConfigForm form;
        QCOMPARE(warnings.messages(), QStringList());
        // There is nothing to delete, so the button starts disabled.
        QVERIFY(!form.findChild<QPushButton *>(QStringLiteral("btnDeleteConfig"))->isEnabled());
        QVERIFY2(form.statusText().contains(m_configPath), qPrintable(form.statusText()));
    }

    // A damaged file is refused whole, shown in the window and never written back, whatever acts on it.
    void damagedFileIsShownAndNeverRewritten_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("shown");
        QByteArray five = "<SensorConfigs>\n";
        for (int i = 0; i < 5; ++i)
            five += " <SensorConfig address=\"" + QByteArray::number(i) + "\" instance=\"0\" unitNum=\"0\"" +
                    (i == 2 ? " note=\"a & b\"" : "") + "/>\n";
        five += "</SensorConfigs>\n";
        QTest::newRow("bare ampersand in the third of five") << "config" << five << "line 4, column";
        // Dropping the last ten bytes truncates the document, and the parser reports a line.
        QTest::newRow("cut short") << "config" << TwoEntries.left(TwoEntries.size() - 10) << "line ";
        // Even properly closed nesting is refused once it goes deeper than 64 levels.
        QTest::newRow("5,000 levels")
            << "config" << QByteArray("<a>").repeated(5000) + QByteArray("</a>").repeated(5000)
            << "nested deeper than 64 levels";
        QTest::newRow("100,000 levels, unclosed")
            << "config" << QByteArray("<a>").repeated(100000) << "nested deeper than 64 levels";
        // The definitions file is held to the same depth limit.
        QTest::newRow("definitions nested")
            << "defs" << QByteArray("<d>").repeated(5000) << "nested deeper than 64 levels";
    }
    void damagedFileIsShownAndNeverRewritten()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(QString, shown);
        const QString path = file == QLatin1String("config") ? m_configPath : m_defsPath;
        QVERIFY(TestUtil::writeFile(path, content));

        PLXConfigForm form;
        QVERIFY2(form.statusText().contains(shown), qPrintable(form.statusText()));
        QVERIFY2(form.statusText().contains(path), qPrintable(form.statusText()));
        auto *list = form.findChild<QListView *>(QStringLiteral("listView"));
        if (file == QLatin1String("config")) {
            QCOMPARE(list->model()->rowCount(), 0);
            const PLXSensorConf first{0, 0, 0, {}};
            // Even a direct update through the form's config object is refused, and the reason
            // names the file.
            QVERIFY(!form.config().updateSensorConf(&first, 1));
            QVERIFY(form.config().lastError().contains(path));
        } else {
            // Without definitions the entries are still listed under their addresses.
            QCOMPARE(list->model()->index(0, 0).data().toString(), QStringLiteral("Sensor_4 #0"));
            // Activating a unit must not rewrite the damaged definitions; the byte check below
            // covers this too.
            emit form.findChild<QComboBox *>(QStringLiteral("comboBox"))->activated(0);
        }

        // A running decoder neither learns over it nor rewrites it.
        PLXDataHandler handler;
        // The handler is not learning even though the file cannot be read.
        QVERIFY(!handler.isLearning());
        QByteArray data = PlxFrameWriter::frame({{0, 0, 1}, {4, 0, 2}});
        CJob job;
        bool ready = false;
        handler.onDataReceived(data, job, ready);
        // After the frame is handled, the damaged file is still byte for byte what was written.
        QCOMPARE(TestUtil::readFile(path), content);
    }

    void entryWithoutDefinition()
    {
        QVERIFY(TestUtil::writeFile(m_configPath,
                                    "<SensorConfigs><SensorConfig address=\"30\" instance=\"1\" "
                                    "unitNum=\"2\"/></SensorConfigs>"));
        PLXConfigForm form;
        auto *list = form.findChild<QListView *>(QStringLiteral("listView"));
        // An address without a definition is labelled Sensor_ followed by the address, then the
        // instance.
        QCOMPARE(list->model()->index(0, 0).data().toString(), QStringLiteral("Sensor_30 #1"));
        auto *combo = form.findChild<QComboBox *>(QStringLiteral("comboBox"));
        QCOMPARE(combo->count(), 0);
        // With no units to offer, the combo is disabled. The label still shows the stored unit
        // number.
        QVERIFY(!combo->isEnabled());
        QCOMPARE(label(form, "lblUnitNum"), QStringLiteral("2"));
    }
};

// QTEST_MAIN creates the QApplication that the form's widgets need.
QTEST_MAIN(TestPlxConfigForm)
#include "tst_plxconfigform.moc"
