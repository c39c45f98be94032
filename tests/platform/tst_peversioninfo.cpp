// The PE version-resource reader on images built byte by byte, on a DLL from a real resource compiler
// and linker, and on damaged input.
#include "pebuilder.h"
#include "platform/peversioninfo.h"
#include "testutil.h"

#include <QTemporaryDir>
#include <QTest>

using PeBuilder::StringTable;
using PeBuilder::Version;

Q_DECLARE_METATYPE(Version)

namespace {

// Returns <missing> when the key is absent, so absent and present keys compare alike as strings.
QString text(const PeVersionInfo &info, const QString &subBlock)
{
    const auto v = info.query(subBlock);
    return v ? v->toText() : QStringLiteral("<missing>");
}

// The first table comes from simpleVersion. A second table with language 0x0407 and code page
// 0x04E4 holds one CompanyName, and a matching translation is added.
Version twoTables()
{
    Version v =
        PeBuilder::simpleVersion(0x00070003, 0x0000000C, "BMW AG", "EDIABAS API", "(c) BMW AG", "EDIABAS");
    StringTable german;
    german.language = 0x0407;
    german.codePage = 0x04E4;
    german.strings = {{"CompanyName", "Zweite"}};
    v.tables.append(german);
    v.translations.append({0x0407, 0x04E4});
    return v;
}

} // namespace

class TestPeVersionInfo : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives the version data, whether the image is PE32+, the expected dotted file
    // version and the number of translations.
    void readsBuiltImage_data()
    {
        QTest::addColumn<Version>("version");
        QTest::addColumn<bool>("pe32Plus");
        QTest::addColumn<QString>("expectedVersion");
        QTest::addColumn<int>("translationCount");

        QTest::newRow("PE32+ 7.3.0.12")
            << PeBuilder::simpleVersion(0x00070003, 0x0000000C, "Co", "Desc", "(c)", "P") << true
            << "7.3.0.12" << 1;
        QTest::newRow("PE32 7.3.0.12")
            << PeBuilder::simpleVersion(0x00070003, 0x0000000C, "Co", "Desc", "(c)", "P") << false
            << "7.3.0.12" << 1;
        // Each 32-bit part splits into a high and a low 16-bit half: 0xFFFF0000 gives 65535.0 and
        // 0x0001FFFF gives 1.65535.
        QTest::newRow("extreme parts")
            << PeBuilder::simpleVersion(0xFFFF0000, 0x0001FFFF, "Co", "Desc", "(c)", "P") << true
            << "65535.0.1.65535" << 1;
        QTest::newRow("two translations") << twoTables() << true << "7.3.0.12" << 2;
        Version noFixed = PeBuilder::simpleVersion(1, 2, "Co", "Desc", "(c)", "P");
        noFixed.fixedInfo = false;
        // Without fixed info there is no file version, so the shown text stays empty.
        QTest::newRow("no fixed info") << noFixed << true << QString() << 1;
        Version noTranslation = PeBuilder::simpleVersion(0x00010002, 0x00030004, "Co", "Desc", "(c)", "P");
        noTranslation.translations.clear();
        // With no translations, the checks on the first translation are skipped.
        QTest::newRow("no translation table") << noTranslation << true << "1.2.3.4" << 0;
    }
    void readsBuiltImage()
    {
        QFETCH(Version, version);
        QFETCH(bool, pe32Plus);
        QFETCH(QString, expectedVersion);
        QFETCH(int, translationCount);

        QTemporaryDir dir;
        const QString path = dir.filePath("lib.dll");
        QVERIFY(TestUtil::writeFile(path, PeBuilder::image(PeBuilder::versionBlock(version), pe32Plus)));
        const PeVersionInfo info = PeVersionInfo::fromFile(path);
        QVERIFY(info.isValid());

        const auto fileVersion = info.fileVersion();
        // Prints the high and low words of both parts in turn. For example, 0x00070003 and
        // 0x0000000C give 7.3.0.12.
        const QString shown = fileVersion ? QStringLiteral("%1.%2.%3.%4")
                                                .arg(fileVersion->first >> 16)
                                                .arg(fileVersion->first & 0xFFFF)
                                                .arg(fileVersion->second >> 16)
                                                .arg(fileVersion->second & 0xFFFF)
                                          : QString();
        QCOMPARE(shown, expectedVersion);
        QCOMPARE(info.translations().size(), translationCount);
        if (translationCount > 0) {
            // Every row with a translation expects 0x0409/0x04B0 first, which matches the 040904b0
            // key queried below.
            QCOMPARE(info.translations().first().language, quint16(0x0409));
            QCOMPARE(info.translations().first().codePage, quint16(0x04B0));
        }
        // Keys compare without regard to case, as VerQueryValueW does.
        QCOMPARE(text(info, "\\StringFileInfo\\040904b0\\FileDescription"),
                 version.tables.first().strings[1].second);
        QCOMPARE(text(info, "\\stringfileinfo\\040904B0\\companyname"),
                 version.tables.first().strings[0].second);
        // A key that the table lacks must give nothing.
        QCOMPARE(text(info, "\\StringFileInfo\\040904b0\\Comments"), QStringLiteral("<missing>"));
        // Only the twoTables row has a second string table.
        if (version.tables.size() > 1)
            QCOMPARE(text(info, "\\StringFileInfo\\040704e4\\CompanyName"), QStringLiteral("Zweite"));
    }

    // Runs only when the build defines KORVU_CROSSBUILT_DLL as a path to a DLL made by a real
    // resource compiler and linker.
    void readsCrossBuiltDll()
    {
#ifndef KORVU_CROSSBUILT_DLL
        QSKIP("x86_64-w64-mingw32 binutils not installed");
#else
        const PeVersionInfo info = PeVersionInfo::fromFile(QStringLiteral(KORVU_CROSSBUILT_DLL));
        QVERIFY(info.isValid());
        const auto v = info.fileVersion();
        QVERIFY(v);
        QCOMPARE(v->first, 0x00070003u);
        QCOMPARE(v->second, 0x0000000Cu);
        const QList<PeVersionInfo::Translation> translations = info.translations();
        QCOMPARE(translations.size(), 2);
        QCOMPARE(translations[0].language, quint16(0x0409));
        // Decimal 1200 equals 0x04B0 and decimal 1252 equals 0x04E4, the same code pages as
        // twoTables.
        QCOMPARE(translations[0].codePage, quint16(1200));
        QCOMPARE(translations[1].language, quint16(0x0407));
        QCOMPARE(translations[1].codePage, quint16(1252));
        // The spaces around the value are kept as they are.
        QCOMPARE(text(info, "\\StringFileInfo\\040904b0\\CompanyName"), QStringLiteral("  Example Tools  "));
        QCOMPARE(text(info, "\\StringFileInfo\\040904b0\\LegalCopyright"), QStringLiteral("(c) Example"));
        QCOMPARE(text(info, "\\StringFileInfo\\040904b0\\ProductName"), QStringLiteral("Example Product"));
        QCOMPARE(text(info, "\\StringFileInfo\\040704e4\\CompanyName"), QStringLiteral("Zweite Tabelle"));
#endif
    }

    // Each input lacks a version resource: empty, plain text, an ELF header padded with zeros, a
    // PE image with no resources and a bare MZ.
    void rejectsFilesWithoutResource_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("not a program at all\n");
        QTest::newRow("ELF") << QByteArray("\x7F"
                                           "ELF\x02\x01\x01",
                                           7) +
                                    QByteArray(200, '\0');
        QTest::newRow("PE without resources") << PeBuilder::image(QByteArray());
        QTest::newRow("MZ only") << QByteArray("MZ") + QByteArray(100, '\0');
    }
    void rejectsFilesWithoutResource()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath("x.dll");
        QVERIFY(TestUtil::writeFile(path, content));
        const PeVersionInfo info = PeVersionInfo::fromFile(path);
        QVERIFY(!info.isValid());
        QVERIFY(!info.fileVersion());
        QVERIFY(info.translations().isEmpty());
        // A file that does not exist is also invalid.
        QVERIFY(!PeVersionInfo::fromFile(dir.filePath("missing.dll")).isValid());
    }

    // Every truncation and every single damaged byte must end in a clean answer, never a crash or hang.
    void survivesDamagedImages()
    {
        // The undamaged image must parse, so the loops below start from a known good case.
        const QByteArray good = PeBuilder::image(PeBuilder::versionBlock(twoTables()));
        QVERIFY(PeVersionInfo::fromBlock(PeVersionInfo::extractResource(good)).isValid());
        // A cut inside the trailing section padding still holds the whole resource; any other cut has none.
        for (qsizetype n = 0; n < good.size(); ++n) {
            // Each prefix of the image is tried. Whenever a prefix still parses, its data must be
            // intact.
            const PeVersionInfo info = PeVersionInfo::fromBlock(PeVersionInfo::extractResource(good.left(n)));
            if (info.isValid())
                QCOMPARE(text(info, "\\StringFileInfo\\040704e4\\CompanyName"), QStringLiteral("Zweite"));
        }
        // The builder puts the block at file offset 0x200 + 88: one byte short of its end is not enough.
        const qsizetype dataEnd = 0x200 + 88 + PeBuilder::versionBlock(twoTables()).size();
        QVERIFY(!PeVersionInfo::fromBlock(PeVersionInfo::extractResource(good.left(dataEnd - 1))).isValid());
        QVERIFY(PeVersionInfo::fromBlock(PeVersionInfo::extractResource(good.left(dataEnd))).isValid());
        // Every byte is set in turn to 0xFF, 0x00 and 0x80, which gives three runs per byte.
        for (qsizetype i = 0; i < good.size(); ++i) {
            for (const char value : {char(0xFF), char(0x00), char(0x80)}) {
                QByteArray bad = good;
                bad[i] = value;
                const PeVersionInfo info = PeVersionInfo::fromBlock(PeVersionInfo::extractResource(bad));
                // The results are thrown away; the calls only have to return.
                info.fileVersion();
                info.translations();
                info.query("\\StringFileInfo\\040904b0\\CompanyName");
            }
        }
    }

    void survivesDamagedBlocks()
    {
        const QByteArray block = PeBuilder::versionBlock(twoTables());
        // Overwrites each 16-bit pair of the bare block with 0xFFFF. The i + 1 bound keeps the
        // pair inside the block and leaves a trailing odd byte untouched.
        for (qsizetype i = 0; i + 1 < block.size(); i += 2) {
            QByteArray bad = block;
            bad[i] = char(0xFF);
            bad[i + 1] = char(0xFF);
            const PeVersionInfo info = PeVersionInfo::fromBlock(bad);
            info.translations();
            info.query("\\StringFileInfo\\040704e4\\CompanyName");
        }
    }
};

QTEST_GUILESS_MAIN(TestPeVersionInfo)
#include "tst_peversioninfo.moc"
