/*
 * Tests how PRGUtils::resolveEcuPath picks the ECU folder from the [ediabas]/implementation
 * setting. The sources are EdiabasLib.config entries read beside the application folder, a BMW
 * ediabas.ini found beside the loaded or detected library, a local ./ecu folder holding a .prg
 * file, and the fallback C:/ediabas/ecu. All folders live in a temporary tree, the settings file
 * is redirected into it, and the working directory is switched to its work folder. init clears the
 * files and settings left by the previous test and reinstalls an environment whose application
 * folder is the temporary app folder. ecuPath caches its result until refreshEcuPath is called.
 */
#include "base/appsettings.h"
#include "ecu/prgutils.h"
#include "ediabas/ediabasapidetect.h"
#include "testutil.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

class TestEcuPath : public QObject
{
    Q_OBJECT
    QTemporaryDir m_tmp;
    QString m_app;  // stands for the executable's folder
    QString m_work; // working directory
    // Restored in cleanupTestCase, because initTestCase switches into m_work.
    QString m_previousCwd;

    // Cleans the path and converts its separators, the form in which resolveEcuPath returns
    // folders.
    QString native(const QString &relative) const
    {
        return QDir::toNativeSeparators(QDir::cleanPath(m_tmp.filePath(relative)));
    }

private slots:
    void initTestCase()
    {
        m_previousCwd = QDir::currentPath();
        m_app = m_tmp.filePath(QStringLiteral("app"));
        m_work = m_tmp.filePath(QStringLiteral("work"));
        QVERIFY(QDir().mkpath(m_app + QStringLiteral("/ecu")));
        QVERIFY(QDir().mkpath(m_app + QStringLiteral("/ediabaslib/ecu")));
        QVERIFY(QDir().mkpath(m_tmp.filePath(QStringLiteral("lib-ecu"))));
        QVERIFY(QDir().mkpath(m_work));
        QVERIFY(QDir().mkpath(m_tmp.filePath(QStringLiteral("bmw/Bin"))));
        QVERIFY(QDir().mkpath(m_tmp.filePath(QStringLiteral("bmw/ECU"))));
        QVERIFY(
            TestUtil::writeFile(m_tmp.filePath(QStringLiteral("bmw/Bin/ediabas.ini")), "[Configuration]\n"));
        // Points the settings at a file in the temporary folder, so the tests read and write no
        // other settings file.
        AppSettings::instance().setFileName(m_tmp.filePath(QStringLiteral("korvu.ini")));
        // From here on, a relative ./ecu lookup lands in work/ecu.
        QVERIFY(QDir::setCurrent(m_work));
    }
    void cleanupTestCase() { QDir::setCurrent(m_previousCwd); }

    // Runs before each test function. It removes the local ecu folder, the config file and the
    // detected library path. It then replaces any hooks a BMW test installed with an environment
    // that holds only the application folder.
    void init()
    {
        QDir(m_work + QStringLiteral("/ecu")).removeRecursively();
        QFile::remove(m_app + QStringLiteral("/ediabaslib/EdiabasLib.config"));
        AppSettings::instance().remove("ediabas", "detectedPath");
        PRGUtils::EcuPathEnvironment env;
        env.applicationDir = [this] { return m_app; };
        PRGUtils::setEcuPathEnvironment(env);
    }

    void resolve_data()
    {
        QTest::addColumn<QString>("implementation");
        QTest::addColumn<QByteArray>("config"); // EdiabasLib.config, empty: none
        QTest::addColumn<bool>("localPrg");     // ./ecu holds a .prg file
        QTest::addColumn<QString>("expected");  // relative to the temporary folder; "C:" verbatim

        // The commented-out entry names app/ecu, which exists. The live entry uses upper case,
        // spaces around "=" and spaces inside the value, and is expected to resolve to lib-ecu.
        const QByteArray commented = "<configuration><appSettings>\n"
                                     "<!-- <add key=\"EcuPath\" value=\"" +
                                     m_tmp.filePath(QStringLiteral("app/ecu")).toUtf8() +
                                     "\" /> -->\n"
                                     "<ADD KEY = \"EcuPath\"  value=\" " +
                                     m_tmp.filePath(QStringLiteral("lib-ecu")).toUtf8() +
                                     " \"/>\n</appSettings></configuration>\n";
        const QByteArray relative = "<appSettings><add key=\"EcuPath\" value=\"ecu\"/></appSettings>";
        const QByteArray missingFirst = "<appSettings><add key=\"EcuPath\" value=\"nowhere\"/>"
                                        "<add key=\"EcuPath\" value=\"ecu\"/></appSettings>";
        const QByteArray unclosed = "<!-- note <add key=\"EcuPath\" value=\"ecu\"/>";

        // Together these rows show three rules: the implementation word is matched without regard
        // to case, an empty word is treated as ediabaslib, and a relative value is resolved
        // against the application folder.
        QTest::newRow("commented entry skipped") << "EdiabasLib" << commented << false << "lib-ecu";
        QTest::newRow("empty value means ediabaslib") << "" << relative << false << "app/ecu";
        QTest::newRow("relative to application folder") << "ediabaslib" << relative << false << "app/ecu";
        // "nowhere" names no folder, so the next entry, "ecu", is used.
        QTest::newRow("first existing folder wins") << "EDIABASLIB" << missingFirst << false << "app/ecu";
        QTest::newRow("unclosed comment hides nothing") << "ediabaslib" << unclosed << false << "app/ecu";
        // Without a config, the local folder counts only if it holds a .prg file. A.PRG in upper
        // case counts; readme.txt does not.
        QTest::newRow("no config, local ecu folder") << "ediabaslib" << QByteArray() << true << "work/ecu";
        QTest::newRow("no config, nothing local")
            << "ediabaslib" << QByteArray() << false << "C:/ediabas/ecu";
        // An unknown word ignores the config and goes to the local folder or to the fallback.
        QTest::newRow("unknown word uses fallback") << "softing" << relative << false << "C:/ediabas/ecu";
        QTest::newRow("unknown word, local folder") << "softing" << relative << true << "work/ecu";
    }
    void resolve()
    {
        QFETCH(QString, implementation);
        QFETCH(QByteArray, config);
        QFETCH(bool, localPrg);
        QFETCH(QString, expected);
        QVERIFY(AppSettings::instance().setValue("ediabas", "implementation", implementation));
        if (!config.isEmpty())
            QVERIFY(TestUtil::writeFile(m_app + QStringLiteral("/ediabaslib/EdiabasLib.config"), config));
        // work/ecu is created in both cases; only its contents differ.
        if (localPrg)
            QVERIFY(TestUtil::writeFile(m_work + QStringLiteral("/ecu/A.PRG"), "x"));
        else
            QVERIFY(TestUtil::writeFile(m_work + QStringLiteral("/ecu/readme.txt"), "x"));

        // Preset to a value that the result must overwrite.
        QString target = QStringLiteral("old");
        const QString result = PRGUtils::resolveEcuPath(target);
        // Fallback paths are compared as written; the others go through native.
        QCOMPARE(result, expected.startsWith(QLatin1String("C:")) ? expected : native(expected));
        QCOMPARE(target, result);
    }

    void bmwUsesIniBesideLoadedLibrary()
    {
        QVERIFY(AppSettings::instance().setValue("ediabas", "implementation", "BMW"));
        QStringList asked;
        PRGUtils::EcuPathEnvironment env;
        env.applicationDir = [this] { return m_app; };
        // Both hooks point at api64.dll in bmw/Bin. The reader must be asked exactly once, with
        // that library path.
        env.loadedApiLibrary = [this] { return m_tmp.filePath(QStringLiteral("bmw/Bin/api64.dll")); };
        env.readEcuPathFromIni = [this, &asked](const QString &dll) {
            asked << dll;
            return native(QStringLiteral("bmw/ECU"));
        };
        PRGUtils::setEcuPathEnvironment(env);
        QString target;
        QCOMPARE(PRGUtils::resolveEcuPath(target), native(QStringLiteral("bmw/ECU")));
        QCOMPARE(asked, QStringList({m_tmp.filePath(QStringLiteral("bmw/Bin/api64.dll"))}));

        // An EcuPath naming no folder falls back, with the warning.
        env.readEcuPathFromIni = [this](const QString &) { return native(QStringLiteral("bmw/none")); };
        PRGUtils::setEcuPathEnvironment(env);
        // Must be set before the call that warns. The message shows the implementation in lower
        // case and lists bmw/Bin among the probed folders.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                               "^\\[PRGUtils\\] \\[ediabas\\]/implementation=bmw "
                                               "but no usable ediabas.ini found. Probed dirs:.*bmw/Bin")));
        QCOMPARE(PRGUtils::resolveEcuPath(target), QStringLiteral("C:/ediabas/ecu"));
    }

    // There is no loadedApiLibrary hook here, so the library location comes from the detectedPath
    // setting.
    void bmwUsesDetectedPath()
    {
        QVERIFY(AppSettings::instance().setValue("ediabas", "implementation", "bmw"));
        QVERIFY(AppSettings::instance().setValue("ediabas", "detectedPath",
                                                 m_tmp.filePath(QStringLiteral("bmw/Bin/api64.dll"))));
        PRGUtils::EcuPathEnvironment env;
        env.applicationDir = [this] { return m_app; };
        env.readEcuPathFromIni = [this](const QString &) { return native(QStringLiteral("bmw/ECU")); };
        PRGUtils::setEcuPathEnvironment(env);
        QString target;
        QCOMPARE(PRGUtils::resolveEcuPath(target), native(QStringLiteral("bmw/ECU")));
    }

    // Without an injected reader the ediabas.ini beside the detected library is read for real.
    void bmwDefaultReaderReadsIni()
    {
        QVERIFY(QDir().mkpath(m_tmp.filePath(QStringLiteral("bmw2/Bin"))));
        QVERIFY(QDir().mkpath(m_tmp.filePath(QStringLiteral("bmw2/Ecu"))));
        // The line starting with ";" is a comment. The relative value "Ecu" ends up as bmw2/Ecu,
        // the folder beside Bin.
        QVERIFY(TestUtil::writeFile(m_tmp.filePath(QStringLiteral("bmw2/Bin/ediabas.ini")),
                                    "[Configuration]\n; EcuPath=nowhere\nEcuPath=Ecu\n"));
        QVERIFY(AppSettings::instance().setValue("ediabas", "implementation", "bmw"));
        QVERIFY(AppSettings::instance().setValue("ediabas", "detectedPath",
                                                 m_tmp.filePath(QStringLiteral("bmw2/Bin/api64.dll"))));
        QString target;
        QCOMPARE(PRGUtils::resolveEcuPath(target), native(QStringLiteral("bmw2/Ecu")));
    }

    // A folder written through the EcuPath writer (escaped as XML) is the folder read back.
    void writtenEcuPathReadsBack_data()
    {
        // An ampersand has to be escaped in XML, and an umlaut lies outside ASCII. Both must come
        // back unchanged.
        QTest::addColumn<QString>("folder");
        QTest::newRow("ampersand") << QStringLiteral("A&B ecu");
        QTest::newRow("umlaut") << QStringLiteral("J\u00f6rg ecu");
    }
    void writtenEcuPathReadsBack()
    {
        QFETCH(QString, folder);
        // The folder must exist, since entries naming no folder are skipped.
        QVERIFY(QDir().mkpath(m_tmp.filePath(folder)));
        const QString config = m_app + QStringLiteral("/ediabaslib/EdiabasLib.config");
        QVERIFY(
            TestUtil::writeFile(config, "<configuration><appSettings>\n</appSettings></configuration>\n"));
        QString error;
        QVERIFY2(EdiabasApiDetect::writeEcuPathToEdiabasLibConfig(config, m_tmp.filePath(folder), &error),
                 qPrintable(error));
        QVERIFY(AppSettings::instance().setValue("ediabas", "implementation", "ediabaslib"));
        QString target;
        QCOMPARE(PRGUtils::resolveEcuPath(target), native(folder));
    }

    void cacheFollowsRefresh()
    {
        QVERIFY(AppSettings::instance().setValue("ediabas", "implementation", "ediabaslib"));
        QVERIFY(TestUtil::writeFile(m_app + QStringLiteral("/ediabaslib/EdiabasLib.config"),
                                    "<add key=\"EcuPath\" value=\"ecu\"/>"));
        // This config has no surrounding elements and is still read.
        const QString first = PRGUtils::ecuPath();
        QCOMPARE(first, native(QStringLiteral("app/ecu")));
        QVERIFY(TestUtil::writeFile(m_app + QStringLiteral("/ediabaslib/EdiabasLib.config"),
                                    "<add key=\"EcuPath\" value=\"ediabaslib/ecu\"/>"));
        QCOMPARE(PRGUtils::ecuPath(), first); // cached until refreshed
        // refreshEcuPath rereads the config, returns the new folder and replaces the cached value,
        // as the next line checks.
        QCOMPARE(PRGUtils::refreshEcuPath(), native(QStringLiteral("app/ediabaslib/ecu")));
        QCOMPARE(PRGUtils::ecuPath(), native(QStringLiteral("app/ediabaslib/ecu")));
    }
};

// Runs without a GUI application.
QTEST_GUILESS_MAIN(TestEcuPath)
#include "tst_ecupath.moc"
