// The start-up pre-load: which copy is chosen, that it is mapped only from its absolute path, and that
// planted look-alikes in the working directory or on PATH stay unmapped. A library once mapped stays
// mapped for the life of the process, so the one real load is the last test.
#include "apidouble.h"
#include "ediabas/ediabasapi.h"
#include "ediabas/ediabasapidetect.h"
#include "ediabas/ediabasloader.h"
#include "logcapture.h"
#include "pebuilder.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Builds a PE image whose version block carries EdiabasLib names. The choice tests write it
// wherever a candidate should exist, so each row has a file to pick but nothing the loader can map
// here.
QByteArray peImage()
{
    return PeBuilder::image(PeBuilder::versionBlock(
        PeBuilder::simpleVersion(0x00010000, 0, "", "EdiabasLib", "(c) Someone", "EdiabasLib")));
}

// Creates the target's folders, then removes any existing file because QFile::copy does not
// overwrite. The result is false when the copy itself fails.
bool copyStub(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    QFile::remove(to);
    return QFile::copy(from, to);
}

// Whether the file is mapped into this process.
bool isMapped(const QString &path)
{
    // An empty canonical path means the file does not exist, and without the check an empty needle
    // would match any maps content. The canonical form resolves symbolic links, such as one in the
    // temporary folder's path, so it matches the resolved path listed for a mapping.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return !canonical.isEmpty() && TestUtil::readFile("/proc/self/maps").contains(canonical.toUtf8());
}

// Restores one environment variable when it leaves scope. It records at construction whether the
// variable was set and its value, then puts the old value back or unsets it, so a variable that
// was absent does not come back as empty.
class EnvGuard
{
public:
    explicit EnvGuard(const char *name)
        : m_name(name), m_set(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
    }
    ~EnvGuard()
    {
        if (m_set)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_set;
    QByteArray m_old;
};

} // namespace

// The slots run in declaration order and share one temporary folder, the planted look-alikes, and
// the working directory and PATH set up in initTestCase. Each test slot before the last checks
// that nothing got mapped.
class TestEdiabasPreload : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // The PATH folder that holds look-alikes; initTestCase puts it ahead of the inherited PATH.
    QString m_plantedOnPath;
    // Every planted file, one per accepted library name in each of the two folders; each must stay
    // out of /proc/self/maps.
    QStringList m_planted;
    // Numbers the app folders, app1 first, so each test row gets an empty one of its own and files
    // from earlier rows cannot sway a choice.
    int m_appCount = 0;

    QString newAppDir()
    {
        const QString dir = m_dir.filePath(QStringLiteral("app%1").arg(++m_appCount));
        QDir().mkpath(dir);
        return dir;
    }

    // A failed QVERIFY here returns only from this helper, but QTest still records the failure
    // against the running test.
    void verifyNothingMapped()
    {
        QVERIFY(!EdiabasLoader::currentlyLoaded().loaded);
        for (const QString &p : std::as_const(m_planted))
            QVERIFY2(!isMapped(p), qPrintable(p));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Look-alikes in the working directory and in a PATH folder, under every accepted name.
        const QString cwd = m_dir.filePath("cwd");
        m_plantedOnPath = m_dir.filePath("onpath");
        // Both folders get a copy under each name libraryFileNames returns, so any lookup by bare
        // name through the working directory or PATH would meet a look-alike.
        for (const QString &folder : {cwd, m_plantedOnPath})
            for (const QString &name : EdiabasLoader::libraryFileNames()) {
                m_planted << folder + QLatin1Char('/') + name;
                QVERIFY(copyStub(STUB_PLANTED, m_planted.last()));
            }
        // The cwd folder of look-alikes stays the working directory for the rest of the run.
        QVERIFY(QDir::setCurrent(cwd));
        // "." comes first and then the planted folder, both ahead of the inherited PATH, so a
        // search by bare name would hit a look-alike before anything else.
        qputenv("PATH", QByteArray(".:") + m_plantedOnPath.toUtf8() + ':' + qgetenv("PATH"));
        // Unset so the host environment cannot steer the BMW detection; choosesBmwCopy sets it
        // only for its own rows, under an EnvGuard.
        qunsetenv("EDIABAS_CONFIG_DIR");
    }

    void nothingMappedBeforePreload()
    {
        // Before any preload the detection reads no ECU path, and writing one fails with the exact
        // message naming api64.dll.
        verifyNothingMapped();
        QVERIFY(EdiabasApiDetect::readEcuPathForLoadedDll().isEmpty());
        QString error;
        QVERIFY(!EdiabasApiDetect::writeEcuPathForLoadedDll("C:/ecu", &error));
        QCOMPARE(error, QStringLiteral("No api64.dll currently loaded"));
    }

    // A bare file name is refused before any lookup, since resolving it through the working
    // directory or PATH would reach the planted copies. An absolute path to a missing file fails
    // as not found, and neither attempt maps anything.
    void refusesRelativeOrMissingPaths()
    {
        QString error;
        QVERIFY(!EdiabasLoader::load(QStringLiteral("Api64.dll"), &error));
        QVERIFY2(error.startsWith("Not an absolute path"), qPrintable(error));
        QVERIFY(!EdiabasLoader::load(m_dir.filePath("nowhere/Api64.dll"), &error));
        QVERIFY2(error.startsWith("File not found"), qPrintable(error));
        verifyNothingMapped();
    }

    // PE files do not map here, so these rows show the choice without loading anything.
    void choosesEdiabasLibCopy_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("subfolder") << "ediabaslib" << QStringList{"ediabaslib/Api64.dll"}
                                   << "ediabaslib/Api64.dll";
        QTest::newRow("top level only") << "EdiabasLib" << QStringList{"Api64.dll"} << "Api64.dll";
        QTest::newRow("both: subfolder wins")
            << "EDIABASLIB" << QStringList{"Api64.dll", "ediabaslib/Api64.dll"} << "ediabaslib/Api64.dll";
        QTest::newRow("shared-library name")
            << "ediabaslib" << QStringList{"ediabaslib/libapi64.so"} << "ediabaslib/libapi64.so";
        QTest::newRow("missing") << "ediabaslib" << QStringList{} << "";
        QTest::newRow("other folders do not count") << "ediabaslib" << QStringList{"lib/Api64.dll"} << "";
    }
    // Preload in EdiabasLib mode reports both candidate paths, Api64.dll in the subfolder and at
    // top level, even when they are absent or the file has another name, and picks the subfolder
    // copy when both exist. An error is expected exactly when a copy was chosen, since its load
    // fails here; with nothing chosen the result only marks EdiabasLib as missing. The three
    // spellings of the setting all select EdiabasLib mode.
    void choosesEdiabasLibCopy()
    {
        QFETCH(QString, setting);
        QFETCH(QStringList, files);
        QFETCH(QString, chosen);
        const QString app = newAppDir();
        for (const QString &f : files)
            QVERIFY(TestUtil::writeFile(app + QLatin1Char('/') + f, peImage()));

        const EdiabasLoader::PreloadResult r = EdiabasLoader::preload(setting, app, QString());
        QVERIFY(r.ediabasLibMode);
        QCOMPARE(r.subPath, app + "/ediabaslib/Api64.dll");
        QCOMPARE(r.topPath, app + "/Api64.dll");
        // For the row "both: subfolder wins" this is app/ediabaslib/Api64.dll; for "missing" and
        // "other folders do not count" it is an empty QString.
        QCOMPARE(r.chosenPath, chosen.isEmpty() ? QString() : app + QLatin1Char('/') + chosen);
        QCOMPARE(r.ediabasLibMissing, chosen.isEmpty());
        QVERIFY(!r.loaded);
        QCOMPARE(r.error.isEmpty(), chosen.isEmpty());
        verifyNothingMapped();
    }

    // Simulated jobs need no library: its absence is reported at INFO, not as an error.
    void missingLibraryWhileSimulating_data()
    {
        QTest::addColumn<bool>("simulation");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("absent");
        QTest::newRow("simulation") << true << "jobs are simulated"
                                    << "no EDIABAS library is loaded";
        QTest::newRow("real jobs") << false << "no EDIABAS library is loaded"
                                   << "jobs are simulated";
    }
    // An empty app folder leaves the library missing. The simulation flag decides which of the two
    // phrases is logged, exactly once, while the other does not appear.
    void missingLibraryWhileSimulating()
    {
        QFETCH(bool, simulation);
        QFETCH(QString, expected);
        QFETCH(QString, absent);
        LogCapture log("ediabas");
        const EdiabasLoader::PreloadResult r =
            EdiabasLoader::preload("ediabaslib", newAppDir(), QString(), simulation);
        QVERIFY(r.ediabasLibMissing);
        QCOMPARE(log.matching(expected).size(), 1);
        QVERIFY(log.matching(absent).isEmpty());
        verifyNothingMapped();
    }

    // detected is the installation picked in the settings, configDir becomes EDIABAS_CONFIG_DIR
    // and pathFolder is appended to PATH; each is relative to the row's app folder and left out
    // when empty. The first row chooses nothing even though the planted folder on PATH holds
    // look-alikes under every name, while a PATH folder with api64.exe beside the library is
    // taken. The settings are empty, "other", or BMW in two spellings, and every row takes the BMW
    // path.
    void choosesBmwCopy_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("detected");
        QTest::addColumn<QString>("configDir");
        QTest::addColumn<QString>("pathFolder");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("bare copies on PATH are not taken") << "bmw" << QStringList{} << ""
                                                           << ""
                                                           << ""
                                                           << "";
        QTest::newRow("installation picked in the settings")
            << "bmw" << QStringList{"picked/api64.dll"} << "picked/api64.dll"
            << ""
            << ""
            << "picked/api64.dll";
        QTest::newRow("PATH copy beside api64.exe")
            << "" << QStringList{"EDIABAS/Bin/api64.dll", "EDIABAS/Bin/api64.exe"} << ""
            << ""
            << "EDIABAS/Bin"
            << "EDIABAS/Bin/api64.dll";
        QTest::newRow("EDIABAS_CONFIG_DIR copy") << "BMW" << QStringList{"EDIABAS/Bin/api64.dll"} << ""
                                                 << "EDIABAS/cfg"
                                                 << ""
                                                 << "EDIABAS/Bin/api64.dll";
        QTest::newRow("picked file gone: detection decides")
            << "other" << QStringList{"EDIABAS/Bin/api64.dll"} << "gone/api64.dll"
            << "EDIABAS/cfg"
            << ""
            << "EDIABAS/Bin/api64.dll";
    }
    void choosesBmwCopy()
    {
        QFETCH(QString, setting);
        QFETCH(QStringList, files);
        QFETCH(QString, detected);
        QFETCH(QString, configDir);
        QFETCH(QString, pathFolder);
        QFETCH(QString, chosen);
        const QString app = newAppDir();
        for (const QString &f : files)
            QVERIFY(TestUtil::writeFile(app + QLatin1Char('/') + f, peImage()));
        // Both guards exist before anything changes, so the variables come back when the test
        // returns, including after a failed check.
        EnvGuard pathGuard("PATH"), configGuard("EDIABAS_CONFIG_DIR");
        if (!configDir.isEmpty())
            qputenv("EDIABAS_CONFIG_DIR", (app + QLatin1Char('/') + configDir).toUtf8());
        if (!pathFolder.isEmpty())
            qputenv("PATH", qgetenv("PATH") + ':' + (app + QLatin1Char('/') + pathFolder).toUtf8());

        // An empty detected string means no installation was picked. The "picked file gone" row
        // passes a path that was never written, and the EDIABAS_CONFIG_DIR copy is chosen instead.
        const EdiabasLoader::PreloadResult r = EdiabasLoader::preload(
            setting, app, detected.isEmpty() ? QString() : app + QLatin1Char('/') + detected);
        QVERIFY(!r.ediabasLibMode);
        QVERIFY(!r.ediabasLibMissing);
        QCOMPARE(r.chosenPath, chosen.isEmpty() ? QString() : app + QLatin1Char('/') + chosen);
        QVERIFY(!r.loaded);
        verifyNothingMapped();
    }

    // The subfolder gets a loadable copy of the API double and the top level a planted stub. The
    // subfolder copy is chosen, actually mapped, and reported alike by the loader, the API layer
    // and the ECU path lookup. The relative EcuPath "ecu" comes back as app/ecu in native
    // separators.
    void loadsOnlyTheCanonicalCopy()
    {
        const QString app = newAppDir();
        const QString sub = app + "/ediabaslib/Api64.dll";
        const QString top = app + "/Api64.dll";
        QVERIFY(copyStub(ApiDouble::path(), sub));
        QVERIFY(copyStub(STUB_PLANTED, top));
        QVERIFY(TestUtil::writeFile(app + "/ediabaslib/ediabas.ini", "[Configuration]\r\nEcuPath=ecu\r\n"));

        const EdiabasLoader::PreloadResult r = EdiabasLoader::preload("ediabaslib", app, QString());
        QVERIFY2(r.loaded, qPrintable(r.error));
        QCOMPARE(r.chosenPath, sub);
        const QString canonical = QFileInfo(sub).canonicalFilePath();

        // The API layer holds the very copy the loader reports.
        QVERIFY(EdiabasApi::isLoaded());
        QCOMPARE(EdiabasApi::libraryPath(), canonical);
        const EdiabasLoader::ModuleInfo info = EdiabasLoader::currentlyLoaded();
        QVERIFY(info.loaded);
        // The loader reports the path with native separators, while the API layer gives the
        // canonical form.
        QCOMPARE(info.path, QDir::toNativeSeparators(canonical));
        QCOMPARE(info.implementation, 0); // a shared library here has no version resource
        QVERIFY(info.fileVersion.isEmpty());
        QCOMPARE(EdiabasApiDetect::readEcuPathForLoadedDll(), QDir::toNativeSeparators(app + "/ecu"));

        QVERIFY(isMapped(sub));
        // Only the copy at sub is mapped, not the file it was copied from.
        QVERIFY(!isMapped(ApiDouble::path()));
        for (const QString &p : std::as_const(m_planted))
            QVERIFY2(!isMapped(p), qPrintable(p));
        QVERIFY(!isMapped(top));

        QString error;
        // Loading the already loaded path again succeeds. A different path is turned down without
        // being mapped, and the API layer keeps its library.
        QVERIFY(EdiabasLoader::load(sub, &error));
        QVERIFY(!EdiabasLoader::load(top, &error));
        QVERIFY2(error.startsWith("Another EDIABAS library is already loaded"), qPrintable(error));
        QVERIFY(!isMapped(top));
        QCOMPARE(EdiabasApi::libraryPath(), canonical);
    }
};

QTEST_GUILESS_MAIN(TestEdiabasPreload)
#include "tst_ediabaspreload.moc"
