// Identification of the mapped EDIABAS library from its version resource.
#include "ediabas/ediabasloader.h"
#include "pebuilder.h"
#include "platform/modulerecord.h"
#include "testutil.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using PeBuilder::Version;
// Registers PeBuilder's Version with Qt's metatype system.
Q_DECLARE_METATYPE(Version)

class TestEdiabasLoader : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    // Records the path as given; currentlyLoaded reports it with native separators.
    static void map(const QString &path) { ModuleRecord::noteLoaded(EdiabasLoader::moduleName, path); }

private slots:
    // Clears the record after each test so that nothingMapped sees no module.
    void cleanup() { ModuleRecord::noteUnloaded(EdiabasLoader::moduleName); }

    // Expected values are 0 unknown, 1 BMW and 2 EdiabasLib, the order implementationText maps
    // below. "EdiabasLib" in any field and any case wins; otherwise BMW or Softing in any field
    // and any case means BMW.
    void implementationOf_data()
    {
        QTest::addColumn<QString>("copyright");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("company");
        QTest::addColumn<int>("expected");
        QTest::newRow("EdiabasLib in copyright") << "Copyright (c) EdiabasLib authors"
                                                 << "API"
                                                 << "" << 2;
        QTest::newRow("description EdiabasLib, copyright unrelated") << "(c) Someone"
                                                                     << "EdiabasLib"
                                                                     << "" << 2;
        QTest::newRow("description in lower case") << ""
                                                   << "ediabaslib api"
                                                   << "" << 2;
        QTest::newRow("EdiabasLib wins over BMW company") << ""
                                                          << "EdiabasLib"
                                                          << "BMW AG" << 2;
        QTest::newRow("BMW company") << ""
                                     << "EDIABAS"
                                     << "BMW AG" << 1;
        QTest::newRow("BMW in copyright") << "Copyright BMW AG 2019"
                                          << ""
                                          << "" << 1;
        QTest::newRow("Softing any case, empty company") << "(C) SOFTING AG"
                                                         << ""
                                                         << "" << 1;
        QTest::newRow("bmw in lower case") << ""
                                           << ""
                                           << "bmw ag" << 1;
        QTest::newRow("nothing known") << "(c) Example"
                                       << "Diagnostic API"
                                       << "Example" << 0;
        QTest::newRow("all empty") << ""
                                   << ""
                                   << "" << 0;
    }
    void implementationOf()
    {
        QFETCH(QString, copyright);
        QFETCH(QString, description);
        QFETCH(QString, company);
        QFETCH(int, expected);
        QCOMPARE(int(EdiabasLoader::implementationOf(copyright, description, company)), expected);
    }

    void implementationText()
    {
        QCOMPARE(EdiabasLoader::implementationText(EdiabasLoader::Unknown), QStringLiteral("unknown"));
        QCOMPARE(EdiabasLoader::implementationText(EdiabasLoader::Bmw), QStringLiteral("bmw"));
        QCOMPARE(EdiabasLoader::implementationText(EdiabasLoader::EdiabasLib), QStringLiteral("ediabaslib"));
        // A value outside the known kinds reads as "unknown".
        QCOMPARE(EdiabasLoader::implementationText(7), QStringLiteral("unknown"));
    }

    void currentlyLoaded_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("company");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("copyright");
        QTest::addColumn<QString>("product");
        QTest::addColumn<int>("implementation");

        auto image = [](const Version &v) { return PeBuilder::image(PeBuilder::versionBlock(v)); };
        // Surrounding spaces and tabs are trimmed. Each 16-bit half gives one version part:
        // 0x00070003 then 0x0000000C gives 7.3.0.12.
        QTest::newRow("BMW EDIABAS, padded texts")
            << image(PeBuilder::simpleVersion(0x00070003, 0x0000000C, "  BMW AG ", "EDIABAS API",
                                              " (c) BMW AG", "EDIABAS\t"))
            << "7.3.0.12"
            << "BMW AG"
            << "EDIABAS API"
            << "(c) BMW AG"
            << "EDIABAS" << 1;
        QTest::newRow("EdiabasLib by description")
            << image(
                   PeBuilder::simpleVersion(0x00010000, 0x00020003, "", "EdiabasLib", "(c) Someone", "Api64"))
            << "1.0.2.3"
            << ""
            << "EdiabasLib"
            << "(c) Someone"
            << "Api64" << 2;
        // The product name is not consulted for classification, so BMW there still gives 0.
        QTest::newRow("BMW only in the product name")
            << image(PeBuilder::simpleVersion(0x00020000, 0, "Example", "API", "(c) Example", "BMW tools"))
            << "2.0.0.0"
            << "Example"
            << "API"
            << "(c) Example"
            << "BMW tools" << 0;

        // Two string tables: the first translation pair decides which one is read, not the table order.
        Version two = PeBuilder::simpleVersion(0x00050000, 1, "Example", "API", "(c) Example", "P");
        PeBuilder::StringTable german;
        german.language = 0x0407;
        german.codePage = 0x04E4;
        german.strings = {{"CompanyName", "BMW AG"}, {"ProductName", "Zweite"}};
        two.tables.append(german);
        // The first translation pair points at the first table, so its strings are read and the
        // second table is ignored.
        two.translations = {{0x0409, 0x04B0}, {0x0407, 0x04E4}};
        QTest::newRow("first translation of two") << image(two) << "5.0.0.1"
                                                  << "Example"
                                                  << "API"
                                                  << "(c) Example"
                                                  << "P" << 0;
        two.translations = {{0x0407, 0x04E4}, {0x0409, 0x04B0}};
        QTest::newRow("first translation names the second table") << image(two) << "5.0.0.1"
                                                                  << "BMW AG"
                                                                  << ""
                                                                  << ""
                                                                  << "Zweite" << 1;

        // An image without a version resource still counts as loaded, but with empty texts and an
        // unknown kind.
        QTest::newRow("no version resource") << PeBuilder::image(QByteArray()) << ""
                                             << ""
                                             << ""
                                             << ""
                                             << "" << 0;
        QTest::newRow("not a PE file at all") << QByteArray("\x7F"
                                                            "ELF....")
                                              << ""
                                              << ""
                                              << ""
                                              << ""
                                              << "" << 0;
    }
    void currentlyLoaded()
    {
        QFETCH(QByteArray, image);
        QFETCH(QString, version);
        QFETCH(QString, company);
        QFETCH(QString, description);
        QFETCH(QString, copyright);
        QFETCH(QString, product);
        QFETCH(int, implementation);

        // Each row writes into a folder named after its data tag, so the rows' files stay apart.
        const QString path = m_dir.filePath(QStringLiteral("%1/api64.dll").arg(QTest::currentDataTag()));
        QVERIFY(TestUtil::writeFile(path, image));
        map(path);
        const EdiabasLoader::ModuleInfo info = EdiabasLoader::currentlyLoaded();
        QVERIFY(info.loaded);
        QCOMPARE(info.path, QDir::toNativeSeparators(path));
        QCOMPARE(info.fileVersion, version);
        QCOMPARE(info.companyName, company);
        QCOMPARE(info.fileDescription, description);
        QCOMPARE(info.legalCopyright, copyright);
        QCOMPARE(info.productName, product);
        QCOMPARE(info.implementation, implementation);
    }

    void nothingMapped()
    {
        // Nothing is recorded, so every field keeps its empty default.
        const EdiabasLoader::ModuleInfo info = EdiabasLoader::currentlyLoaded();
        QVERIFY(!info.loaded);
        QVERIFY(info.path.isEmpty());
        QVERIFY(info.fileVersion.isEmpty());
        QVERIFY(info.companyName.isEmpty());
        QCOMPARE(info.implementation, 0);
    }
};

QTEST_GUILESS_MAIN(TestEdiabasLoader)
#include "tst_ediabasloader.moc"
