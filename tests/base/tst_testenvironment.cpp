// Every test runs with a home and XDG folders of its own, empty when it starts: nothing a test
// writes reaches the user's real home, and nothing there changes a test's result.
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

class TestTestEnvironment : public QObject
{
    Q_OBJECT

    static QString realHome()
    {
        // Reads the home from the password database rather than the environment, so it still names
        // the user's real home when HOME points elsewhere. canonicalPath resolves links so both
        // sides compare alike, and a missing entry yields an empty string.
        const passwd *entry = getpwuid(getuid());
        return entry ? QDir(QString::fromLocal8Bit(entry->pw_dir)).canonicalPath() : QString();
    }

    static bool below(const QString &path, const QString &folder)
    {
        // Both sides end in a slash, so /home/a is not taken as holding /home/ab. A path equal to
        // the folder counts as below it, and an empty folder holds nothing.
        const QString p = QDir::cleanPath(path) + QLatin1Char('/');
        return !folder.isEmpty() && p.startsWith(QDir::cleanPath(folder) + QLatin1Char('/'));
    }

private slots:
    void ownEmptyHome()
    {
        const QString home = QDir::homePath();
        QVERIFY(QFileInfo(home).isDir());
        QVERIFY2(QDir(home).canonicalPath() != realHome(), qPrintable(home));
        // Hidden and system entries count too, so even dot files make the home non-empty.
        QVERIFY2(QDir(home).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 qPrintable(home));
    }

    void userFoldersOutsideTheRealHome_data()
    {
        QTest::addColumn<int>("location");
        QTest::newRow("app data") << int(QStandardPaths::AppDataLocation);
        QTest::newRow("config") << int(QStandardPaths::GenericConfigLocation);
        QTest::newRow("cache") << int(QStandardPaths::CacheLocation);
        QTest::newRow("runtime") << int(QStandardPaths::RuntimeLocation);
        QTest::newRow("desktop") << int(QStandardPaths::DesktopLocation);
        QTest::newRow("documents") << int(QStandardPaths::DocumentsLocation);
    }

    void userFoldersOutsideTheRealHome()
    {
        QFETCH(int, location);
        const QString path =
            QStandardPaths::writableLocation(static_cast<QStandardPaths::StandardLocation>(location));
        // An empty location would pass the check below trivially, so it is rejected first.
        QVERIFY(!path.isEmpty());
        QVERIFY2(!below(path, realHome()), qPrintable(path));
    }
};

QTEST_GUILESS_MAIN(TestTestEnvironment)
#include "tst_testenvironment.moc"
