/*
 * Tests the preset file helpers of DataLoggerUtils against a JSON file in a temporary folder.
 * savePreset and deletePreset rewrite that file, and loadPresets reads it into a DataLoggerSet.
 * Before each case, init points m_path at config/datalogger.json and deletes it, so every case
 * starts with the file Missing. The cases check the on-disk format and that a damaged file is kept
 * byte for byte while saves and deletes refuse. They also check that a save exceeding a process
 * file size limit or MaxPresetFileBytes leaves the old file, and that a missing folder fails.
 */
#include "filesizelimit.h"
#include "recording/dataloggerset.h"
#include "recording/dataloggerutils.h"
#include "testutil.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

namespace {

// Builds a preset list from {ecu, job, result} triples through DataLoggerSet::entry, so expected
// lists are made exactly as saved ones are and compare with ==.
QVariantList entries(std::initializer_list<std::array<const char *, 3>> list)
{
    QVariantList out;
    for (const auto &e : list)
        out.append(
            DataLoggerSet::entry(QString::fromUtf8(e[0]), QString::fromUtf8(e[1]), QString::fromUtf8(e[2])));
    return out;
}

} // namespace

class TestLoggerPresets : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_path;

private slots:
    void init()
    {
        // m_dir lives for the whole test object, so the folder is made once and may already exist,
        // but the file is removed so no case sees another's presets.
        m_path = m_dir.filePath(QStringLiteral("config/datalogger.json"));
        QDir(m_dir.path()).mkpath(QStringLiteral("config"));
        QFile::remove(m_path);
    }

    void saveReplaceAddDelete()
    {
        DataLoggerSet set;
        // With no file yet, the load reports Missing and adds nothing to the set.
        QCOMPARE(DataLoggerUtils::loadPresets(&set, m_path), DataLoggerUtils::Missing);
        QCOMPARE(set.presetCount(), 0);

        // The first save creates the file with that one preset.
        const QVariantList boost =
            entries({{"D_MOTOR", "STATUS", "LADEDRUCK"}, {"D_MOTOR", "ENGINE", "RPM"}});
        QVERIFY(DataLoggerUtils::savePreset(QStringLiteral("Boost"), boost, m_path));
        QCOMPARE(DataLoggerUtils::loadPresets(&set, m_path), DataLoggerUtils::Loaded);
        QCOMPARE(set.presetCount(), 1);
        QCOMPARE(set.preset(QStringLiteral("Boost")), boost);

        // A new name goes beside; an existing one is replaced; an empty selection is an empty array.
        QVERIFY(DataLoggerUtils::savePreset(QStringLiteral("Ärger \"x\""),
                                            entries({{"D_EGS", "GEAR", "GANG"}}), m_path));
        QVERIFY(DataLoggerUtils::savePreset(QStringLiteral("Boost"), entries({{"D_MOTOR", "STATUS", "RPM"}}),
                                            m_path));
        QVERIFY(DataLoggerUtils::savePreset(QStringLiteral("Empty"), {}, m_path));
        DataLoggerSet back;
        QCOMPARE(DataLoggerUtils::loadPresets(&back, m_path), DataLoggerUtils::Loaded);
        // The expected order puts "Ärger" after "Empty", since 'Ä' (U+00C4) compares above every
        // ASCII letter: keys come back in code point order, not in save order.
        QCOMPARE(back.loggingSets().keys(), QStringList({QStringLiteral("Boost"), QStringLiteral("Empty"),
                                                         QStringLiteral("Ärger \"x\"")}));
        QCOMPARE(back.preset(QStringLiteral("Boost")), entries({{"D_MOTOR", "STATUS", "RPM"}}));
        QCOMPARE(back.preset(QStringLiteral("Ärger \"x\"")), entries({{"D_EGS", "GEAR", "GANG"}}));
        QVERIFY(back.hasPreset(QStringLiteral("Empty")));
        QCOMPARE(back.preset(QStringLiteral("Empty")), QVariantList());
        // An absent name yields the same empty list as the saved "Empty" preset, so only hasPreset
        // tells the two apart.
        QCOMPARE(back.preset(QStringLiteral("absent")), QVariantList());

        // The file format: one object "loggingSets" of arrays of {ecu, job, result}.
        const QJsonDocument doc = QJsonDocument::fromJson(TestUtil::readFile(m_path));
        QVERIFY(doc.isObject());
        QCOMPARE(doc.object().keys(), QStringList{QStringLiteral("loggingSets")});
        QCOMPARE(doc[QStringLiteral("loggingSets")][QStringLiteral("Boost")][0][QStringLiteral("result")]
                     .toString(),
                 QStringLiteral("RPM"));

        QVERIFY(DataLoggerUtils::deletePreset(QStringLiteral("Boost"), m_path));
        // Deleting a name that is not in the file still counts as success.
        QVERIFY(DataLoggerUtils::deletePreset(QStringLiteral("not there"), m_path));
        QCOMPARE(DataLoggerUtils::loadPresets(&back, m_path), DataLoggerUtils::Loaded);
        QCOMPARE(back.presetCount(), 2);
        QVERIFY(!back.hasPreset(QStringLiteral("Boost")));
        // Nothing left behind by the save-and-rename.
        QCOMPARE(QDir(m_dir.filePath(QStringLiteral("config"))).entryList(QDir::Files),
                 QStringList{QStringLiteral("datalogger.json")});
    }

    void anyLayoutReads()
    {
        // The keys of the entry are written in reverse of the saved order, so the reader must go
        // by key names, not positions.
        QVERIFY(TestUtil::writeFile(
            m_path, "{\"loggingSets\":{\"A\":[{\"result\":\"R\",\"job\":\"J\",\"ecu\":\"E\"}]}}"));
        DataLoggerSet set;
        QCOMPARE(DataLoggerUtils::loadPresets(&set, m_path), DataLoggerUtils::Loaded);
        QCOMPARE(set.preset(QStringLiteral("A")), entries({{"E", "J", "R"}}));
    }

    // A damaged file yields no presets, is never overwritten, and saving reports why.
    void corruptFileIsKept_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("truncated") << QByteArray("{\"loggingSets\":{\"A\":[{\"ecu\":\"E\"");
        // The length is given because the bytes start with NUL, which would end a plain C-string
        // conversion at zero bytes.
        QTest::newRow("not json") << QByteArray("\x00\x01garbage", 9);
        QTest::newRow("array root") << QByteArray("[1,2]");
        QTest::newRow("sets not an object") << QByteArray("{\"loggingSets\":[]}");
    }
    void corruptFileIsKept()
    {
        QFETCH(QByteArray, content);
        QVERIFY(TestUtil::writeFile(m_path, content));
        DataLoggerSet set;
        // A preset placed before the load shows that a Corrupt result leaves the set as it was
        // instead of clearing it.
        set.setPreset(QStringLiteral("before"), {});
        QString error;
        QCOMPARE(DataLoggerUtils::loadPresets(&set, m_path, &error), DataLoggerUtils::Corrupt);
        QVERIFY(!error.isEmpty());
        QVERIFY(set.hasPreset(QStringLiteral("before"))); // left as it was

        error.clear();
        QVERIFY(
            !DataLoggerUtils::savePreset(QStringLiteral("new"), entries({{"E", "J", "R"}}), m_path, &error));
        QVERIFY2(error.contains(QStringLiteral("damaged")), qPrintable(error));
        QVERIFY(!DataLoggerUtils::deletePreset(QStringLiteral("A"), m_path, &error));
        // After the refused save and delete the damaged file is still byte for byte what was
        // written.
        QCOMPARE(TestUtil::readFile(m_path), content);
    }

    // A save that does not fit leaves the old file as it was and names the cause.
    void saveThatDoesNotFitKeepsOldFile()
    {
        QVERIFY(DataLoggerUtils::savePreset(QStringLiteral("Boost"), entries({{"D_MOTOR", "STATUS", "RPM"}}),
                                            m_path));
        const QByteArray before = TestUtil::readFile(m_path);
        QVariantList many;
        for (int i = 0; i < 50; ++i)
            many.append(DataLoggerSet::entry(QStringLiteral("D_MOTOR"), QStringLiteral("STATUS"),
                                             QStringLiteral("RESULT_%1").arg(i)));
        QString error;
        bool limited = false;
        bool saved = false;
        {
            // The limit sits only 64 bytes above the current file, which the 50 extra entries
            // exceed. The object lives only in this block, so the checks below run after it.
            FileSizeLimit fileLimit(rlim_t(before.size() + 64));
            limited = fileLimit.isSet();
            if (limited)
                saved = DataLoggerUtils::savePreset(QStringLiteral("Many"), many, m_path, &error);
        }
        // If the limit could not be set, errno's text shows why.
        QVERIFY2(limited, std::strerror(errno));
        QVERIFY(!saved);
        // The error must carry the system text for EFBIG, the error a write past the size limit
        // gets.
        QVERIFY2(error.contains(QString::fromLocal8Bit(std::strerror(EFBIG))), qPrintable(error));
        QCOMPARE(TestUtil::readFile(m_path), before);
        // Hidden files are listed too, so a temporary file left by the save-and-rename would show
        // up.
        QCOMPARE(QFileInfo(m_path).dir().entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("datalogger.json")});
    }

    // No save makes a file larger than loadPresets reads: that file would lose every preset.
    // Up to the limit a save reads back; one byte past it is refused and the old file stays.
    void saveStaysReadable_data()
    {
        QTest::addColumn<qint64>("pastLimit");
        QTest::addColumn<bool>("saved");
        QTest::newRow("at the limit") << qint64(0) << true;
        QTest::newRow("one byte past") << qint64(1) << false;
        QTest::newRow("a MiB past") << qint64(1024 * 1024) << false;
    }
    void saveStaysReadable()
    {
        QFETCH(qint64, pastLimit);
        QFETCH(bool, saved);
        const auto big = [](qint64 chars) {
            return QVariantList{
                DataLoggerSet::entry(QStringLiteral("E"), QStringLiteral("J"), QString(chars, 'r'))};
        };
        QVERIFY(DataLoggerUtils::savePreset(QStringLiteral("Boost"), entries({{"D_MOTOR", "STATUS", "RPM"}}),
                                            m_path));
        QVERIFY(DataLoggerUtils::savePreset(QStringLiteral("Big"), big(1), m_path));
        const QByteArray before = TestUtil::readFile(m_path);
        // The result name grows the file byte for byte.
        const qint64 chars = 1 + DataLoggerUtils::MaxPresetFileBytes - QFileInfo(m_path).size() + pastLimit;

        QString error;
        QCOMPARE(DataLoggerUtils::savePreset(QStringLiteral("Big"), big(chars), m_path, &error), saved);
        DataLoggerSet set;
        // Every row must still load: either the new file at the limit or the untouched old one.
        QCOMPARE(DataLoggerUtils::loadPresets(&set, m_path), DataLoggerUtils::Loaded);
        QCOMPARE(set.preset(QStringLiteral("Boost")), entries({{"D_MOTOR", "STATUS", "RPM"}}));
        if (saved) {
            QCOMPARE(QFileInfo(m_path).size(), DataLoggerUtils::MaxPresetFileBytes);
            QVERIFY(set.preset(QStringLiteral("Big")) == big(chars));
            return;
        }
        QVERIFY2(error.contains(QStringLiteral("more than the %1 bytes that are read back; nothing was saved")
                                    .arg(DataLoggerUtils::MaxPresetFileBytes)),
                 qPrintable(error));
        QVERIFY(TestUtil::readFile(m_path) == before);
    }

    void unwritableFolderFails()
    {
        QString error;
        const QString path = m_dir.filePath(QStringLiteral("missing/datalogger.json"));
        // Unlike init's config folder, "missing" is never created, and savePreset does not create
        // it either.
        QVERIFY(!DataLoggerUtils::savePreset(QStringLiteral("A"), {}, path, &error));
        QVERIFY(error.contains(QStringLiteral("Cannot write")));
    }
};

QTEST_GUILESS_MAIN(TestLoggerPresets)
#include "tst_loggerpresets.moc"
