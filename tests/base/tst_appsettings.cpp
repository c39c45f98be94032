/*
 * Tests the AppSettings singleton, which keeps values in an INI file whose path setFileName sets.
 * Before each test, init points the singleton at a fresh korvu.ini in a temporary folder and gives
 * back the permissions that earlier tests removed. The tests check that values reach disk as plain
 * INI text as soon as a write returns, that a set of keys survives a SIGKILL whole, and how empty
 * and live lock files are handled. A child process, started from this same binary through main's
 * --write-sets switch, does the writing that gets killed. Failed writes are checked through the
 * events() signals, writeProblem() and the pending changes that the next working write flushes.
 */
#include "asnobody.h"
#include "base/appsettings.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <sys/fsuid.h>
#include <unistd.h>

namespace {

// Two sets of one group that differ in every key.
QList<AppSettings::Entry> settingsSet(int n)
{
    // Every value depends on n % 2, so the sets for even and odd n differ in every key. For n = 0:
    // websocket enabled true, port 30000, database false, autostart true, mcp enabled false,
    // httpPort 13000; n = 1 gives the opposite values.
    const QString group = QStringLiteral("services");
    return {{group, QStringLiteral("websocket/enabled"), n % 2 == 0},
            {group, QStringLiteral("websocket/port"), 30000 + n % 2},
            {group, QStringLiteral("database/enabled"), n % 2 == 1},
            {group, QStringLiteral("runner/autostart"), n % 2 == 0},
            {QStringLiteral("mcp"), QStringLiteral("enabled"), n % 2 == 1},
            {QStringLiteral("mcp"), QStringLiteral("httpPort"), 13000 + n % 2}};
}

// The child: writes the two sets in turn until it is killed.
int writeSetsForever(const char *ini)
{
    // Runs in the child process. It alternates the two sets without end and returns 1 only if a
    // write reports failure.
    AppSettings::instance().setFileName(QString::fromLocal8Bit(ini));
    for (int n = 0;; ++n) {
        if (!AppSettings::instance().setValues(settingsSet(n)))
            return 1;
        // Announces itself once, after the second set (n == 1) has been written, so the parent
        // kills it only after a whole set of each kind has been written. The flush is needed
        // because stdout is a pipe and would otherwise stay buffered while the parent waits.
        if (n == 1) {
            std::fputs("writing\n", stdout);
            std::fflush(stdout);
        }
    }
}

} // namespace

class TestAppSettings : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_ini;

private slots:
    // Owner permissions come back first: otherwise the remove below could fail after a test that
    // made the folder or file read-only. rmdir handles the test that leaves a folder at the file's
    // path; of the remove and the rmdir, at most one finds something to delete.
    void init()
    {
        m_ini = m_dir.filePath(QStringLiteral("korvu.ini"));
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(m_ini, QFile::ReadOwner | QFile::WriteOwner);
        QFile::remove(m_ini);
        QDir().rmdir(m_ini);
        AppSettings::instance().setFileName(m_ini);
    }

    // A key with a slash inside a group is stored by QSettings with a backslash, so
    // "websocket/port" under "services" is expected as services/websocket\port.
    void roundTripIsPlainIni_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("iniKey");
        QTest::addColumn<QString>("iniText");
        QTest::newRow("string") << "ui"
                                << "fontFamily" << QVariant("DejaVu Sans") << "ui/fontFamily"
                                << "DejaVu Sans";
        QTest::newRow("int") << "ui"
                             << "fontSize" << QVariant(11) << "ui/fontSize"
                             << "11";
        QTest::newRow("bool") << "services"
                              << "runner/autostart" << QVariant(false) << "services/runner\\autostart"
                              << "false";
        QTest::newRow("slash key") << "services"
                                   << "websocket/port" << QVariant(33334) << "services/websocket\\port"
                                   << "33334";
    }
    void roundTripIsPlainIni()
    {
        QFETCH(QString, group);
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(QString, iniKey);
        QFETCH(QString, iniText);
        AppSettings &s = AppSettings::instance();
        QVERIFY(s.setValue(group, key, value));
        // On disk as soon as setValue returns, readable without QSettings.
        const auto ini = TestUtil::parseIni(m_ini);
        QCOMPARE(ini.value(iniKey), iniText);
        QCOMPARE(s.value(group, key).toString(), value.toString());
        QVERIFY(s.contains(group, key));
    }

    // init removed the file and nothing has been written since, so the default 9 comes back and
    // contains() is false.
    void defaultsAndContains()
    {
        AppSettings &s = AppSettings::instance();
        QCOMPARE(s.value("ui", "fontSize", 9).toInt(), 9);
        QVERIFY(!s.contains("ui", "fontSize"));
        QCOMPARE(s.fileName(), m_ini);
    }

    // result() blocks until the worker thread has read, so the value written on this thread must
    // be visible from the other one.
    void visibleFromAnotherThread()
    {
        AppSettings &s = AppSettings::instance();
        QVERIFY(s.setValue("serial", "port", "COM7"));
        const QString seen = QtConcurrent::run([] {
                                 return AppSettings::instance().value("serial", "port").toString();
                             }).result();
        QCOMPARE(seen, QStringLiteral("COM7"));
    }

    // A set is written at once: a process killed at any moment leaves every key of the old set or
    // every key of the new one, and an invalid value removes its key.
    void setKilledMidwayIsWholeOrAbsent()
    {
        // Start from set 0, so the file holds a whole set before the first kill.
        QVERIFY(AppSettings::instance().setValues(settingsSet(0)));
        // expected[0] is set 0 as INI text and expected[1] is set 1, in the order of keys.
        const QStringList expected[2] = {
            {"true", "30000", "false", "true", "false", "13000"},
            {"false", "30001", "true", "false", "true", "13001"},
        };
        const QStringList keys{"services/websocket/enabled",
                               "services/websocket/port",
                               "services/database/enabled",
                               "services/runner/autostart",
                               "mcp/enabled",
                               "mcp/httpPort"};
        QSet<int> seen;
        // In each of 20 rounds, the child is killed at a random moment between 0 and 19999 µs
        // after it has said "writing".
        for (int round = 0; round < 20; ++round) {
            QProcess child;
            // The child is this test binary itself; main sees --write-sets and writes instead of
            // running tests.
            child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--write-sets"), m_ini});
            QVERIFY(child.waitForStarted());
            QByteArray said;
            // Reads until "writing" appears or a 30 s wait for output runs out.
            while (!said.contains("writing") && child.waitForReadyRead(30000))
                said += child.readAllStandardOutput();
            QVERIFY2(said.contains("writing"), said.constData());
            QThread::usleep(QRandomGenerator::global()->bounded(20000));
            ::kill(pid_t(child.processId()), SIGKILL);
            QVERIFY(child.waitForFinished(30000));
            // A kill between creating the lock file and filling it leaves one Qt honours for 30 s.
            QFile::remove(m_ini + QStringLiteral(".lock"));
            // The file is read with a separate QSettings, not the singleton, so what is checked is
            // what lies on disk.
            const QSettings ini(m_ini, QSettings::IniFormat);
            QStringList values;
            for (const QString &key : keys)
                values.append(ini.value(key).toString());
            // The result is 0 or 1 for a whole set and -1 for a mix of the two.
            const int which = values == expected[0] ? 0 : values == expected[1] ? 1 : -1;
            QVERIFY2(which >= 0, qPrintable(values.join(QLatin1Char(','))));
            seen.insert(which);
        }
        // An invalid QVariant in a set removes that key, while the other mcp key stays.
        QVERIFY(AppSettings::instance().setValues(
            {{QStringLiteral("mcp"), QStringLiteral("httpPort"), QVariant()}}));
        QVERIFY(!AppSettings::instance().contains(QStringLiteral("mcp"), QStringLiteral("httpPort")));
        QVERIFY(AppSettings::instance().contains(QStringLiteral("mcp"), QStringLiteral("enabled")));
    }

    // A writer killed between creating its lock file and filling it leaves it empty: the next write
    // removes it (an old one at once, a fresh one after a moment) instead of waiting 30 s for it to
    // turn stale, and says so.
    void emptyLockIsRemoved_data()
    {
        // How far back the lock's modification time is set; a negative age puts it in the future.
        QTest::addColumn<int>("ageSeconds");
        QTest::newRow("just left") << 0;
        QTest::newRow("left 10 s ago") << 10;
        QTest::newRow("dated ahead") << -20;
    }
    void emptyLockIsRemoved()
    {
        QFETCH(int, ageSeconds);
        const QString lockPath = m_ini + QStringLiteral(".lock");
        {
            // An empty lock file is created; the scope closes it before the write below.
            QFile lock(lockPath);
            QVERIFY(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
            if (ageSeconds != 0)
                QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds),
                                         QFileDevice::FileModificationTime));
        }
        // QTest fails the test if this warning does not appear, so the removal must also be
        // reported.
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression("AppSettings: removed the empty lock file .*korvu\\.ini\\.lock"));
        const QString group = QStringLiteral("ui");
        QVERIFY(AppSettings::instance().setValue(group, QStringLiteral("fontSize"), 11));
        QVERIFY(!QFile::exists(lockPath));
        QCOMPARE(TestUtil::parseIni(m_ini).value("ui/fontSize"), QStringLiteral("11"));
    }

    // A live writer's lock (filled at once) is waited for, never removed.
    void liveWritersLockIsWaitedFor()
    {
        QVERIFY(AppSettings::instance().setValue("ui", "fontSize", 10));
        // tryLock fills the lock file with this process's data, so it is a live writer's lock.
        QLockFile held(m_ini + QStringLiteral(".lock"));
        QVERIFY(held.tryLock());
        // Runs on another thread, because the write blocks while the lock is held.
        QFuture<bool> write =
            QtConcurrent::run([] { return AppSettings::instance().setValue("ui", "fontSize", 12); });
        // Longer than the moment an empty lock is given.
        QTest::qWait(1000);
        // After a second, the write is still waiting and the file still holds 10.
        QVERIFY(!write.isFinished());
        QVERIFY(QFile::exists(m_ini + QStringLiteral(".lock")));
        QCOMPARE(TestUtil::parseIni(m_ini).value("ui/fontSize"), QStringLiteral("10"));
        held.unlock();
        QTRY_VERIFY_WITH_TIMEOUT(write.isFinished(), 60000);
        QVERIFY(write.result());
        QCOMPARE(TestUtil::parseIni(m_ini).value("ui/fontSize"), QStringLiteral("12"));
    }

    void readOnlyFileIsAFailedWrite()
    {
        AppSettings &s = AppSettings::instance();
        QVERIFY(s.setValue("ui", "fontSize", 10));
        // The file is made read-only for everyone while the folder stays writable for its owner,
        // so the failure comes from the file itself.
        QVERIFY(QFile::setPermissions(m_ini, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadOther | QFile::ExeOther);
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression("AppSettings: write FAILED for \"ui/fontSize\" to .* status= AccessError"));
        bool written;
        {
            // Root ignores file modes: check the file as an ordinary user would.
            const uid_t previous = ::geteuid() == 0 ? uid_t(::setfsuid(65534)) : uid_t(-1);
            written = s.setValue("ui", "fontSize", 12);
            if (previous != uid_t(-1))
                ::setfsuid(previous);
        }
        QVERIFY(!written);
        QCOMPARE(TestUtil::parseIni(m_ini).value("ui/fontSize"), QStringLiteral("10"));
        QVERIFY(s.contains("ui", "fontSize")); // reads keep working
    }

    // Writes that fail are told once, by every kind of write, on any thread, until one reaches the
    // file again; each failed write still gives its warning. A folder where the file should be
    // fails for root too.
    void failingWritesAreToldOnce()
    {
        AppSettings &s = AppSettings::instance();
        // A folder at the file's path makes every write fail.
        QVERIFY(QDir().mkpath(m_ini));
        QSignalSpy failed(s.events(), &AppSettingsEvents::writeFailed);
        QSignalSpy recovered(s.events(), &AppSettingsEvents::writeRecovered);
        const QRegularExpression warning("AppSettings: write FAILED for .* status= AccessError");
        QCOMPARE(s.writeProblem().reason, QString());
        // Four warnings are expected in all: three from the writes on this thread and one from the
        // worker thread.
        for (int i = 0; i < 3; ++i)
            QTest::ignoreMessage(QtWarningMsg, warning);
        QTest::ignoreMessage(QtWarningMsg, warning); // the other thread's
        QVERIFY(!s.setValue("ui", "fontSize", 12));
        QVERIFY(!s.setValues({{"ui", "fontFamily", "Sans"}, {"ui", "fontSize", 13}}));
        QVERIFY(!QtConcurrent::run([&s] { return s.setValue("ui", "fontSize", 14); }).result());
        s.remove("ui", "fontSize");
        // QTRY, because the signal can come from the worker thread. There is one signal for all
        // four failures.
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(failed.first().at(0).toString(), m_ini);
        QCOMPARE(failed.first().at(1).toString(), QStringLiteral("Is a directory"));
        QCOMPARE(s.writeProblem().reason, QStringLiteral("Is a directory"));
        QCOMPARE(recovered.size(), 0);

        // With the folder gone, the first working write sends writeRecovered; the second sends
        // nothing more.
        QVERIFY(QDir().rmdir(m_ini));
        QVERIFY(s.setValue("ui", "fontSize", 12));
        QVERIFY(s.setValue("ui", "fontSize", 13));
        QTRY_COMPARE(recovered.size(), 1);
        QCOMPARE(recovered.first().at(0).toString(), m_ini);
        QCOMPARE(s.writeProblem().reason, QString());
        QCOMPARE(failed.size(), 1);
    }

    // A failed write names the system's reason and what stands in the way; the changes made
    // meanwhile are read back as made and reach the file with the next write that works, and a
    // change taken back leaves the file's value. Read-only cases act as an ordinary user.
    void failedWritesSayWhyAndKeepChanges_data()
    {
        // reason is the system's error text; cause is the WriteProblem value as an int.
        QTest::addColumn<QString>("setUp");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("cause");
        QTest::newRow("a folder where the file should be")
            << "folder"
            << "Is a directory" << int(AppSettings::WriteProblem::FolderInPlace);
        QTest::newRow("read-only folder, no file yet")
            << "read-only folder"
            << "Permission denied" << int(AppSettings::WriteProblem::FolderReadOnly);
        QTest::newRow("read-only folder, writable file")
            << "read-only folder, file"
            << "Permission denied" << int(AppSettings::WriteProblem::FolderReadOnly);
        QTest::newRow("read-only file")
            << "read-only file"
            << "Permission denied" << int(AppSettings::WriteProblem::FileReadOnly);
    }
    void failedWritesSayWhyAndKeepChanges()
    {
        QFETCH(QString, setUp);
        QFETCH(QString, reason);
        QFETCH(int, cause);
        AppSettings &s = AppSettings::instance();
        // Read and search rights without write rights.
        const QFile::Permissions ownerGroupRx =
            QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup;
        // The "no file yet" row must not create the file first.
        if (setUp != QLatin1String("read-only folder"))
            QVERIFY(s.setValue("ui", "fontSize", 10));
        if (setUp == QLatin1String("folder")) {
            QVERIFY(QFile::remove(m_ini));
            QVERIFY(QDir().mkpath(m_ini));
            QVERIFY(
                QFile::setPermissions(m_dir.path(), ownerGroupRx | QFile::WriteOwner | QFile::WriteGroup));
        } else if (setUp == QLatin1String("read-only file")) {
            QVERIFY(QFile::setPermissions(m_ini, QFile::ReadOwner | QFile::ReadGroup));
            QVERIFY(
                QFile::setPermissions(m_dir.path(), ownerGroupRx | QFile::WriteOwner | QFile::WriteGroup));
        } else {
            // In the "file" row, the file itself is writable, yet the cause expected is still the
            // folder being read-only.
            if (setUp.endsWith(QLatin1String("file")))
                QVERIFY(QFile::setPermissions(m_ini, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                         QFile::WriteGroup));
            QVERIFY(QFile::setPermissions(m_dir.path(), ownerGroupRx));
        }
        // Three failing calls below, one writeFailed signal and three warnings.
        QSignalSpy failed(s.events(), &AppSettingsEvents::writeFailed);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("AppSettings: write FAILED for .*ui/colorTheme"));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("AppSettings: write FAILED for .*logging/preset"));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("AppSettings: write FAILED for .*ui/baseStyle"));
        {
            AsNobody nobody;
            QVERIFY(!s.setValue("ui", "colorTheme", "korvu-light"));
            QVERIFY(!s.setValues({{"logging", "preset", "Fast"}, {"logging", "colUnits", false}}));
            QVERIFY(!s.setValue("ui", "baseStyle", "fusion"));
        }
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().at(1).toString(), reason);
        QCOMPARE(failed.first().at(2).toInt(), cause);
        QCOMPARE(s.writeProblem().reason, reason);
        QCOMPARE(int(s.writeProblem().cause), cause);
        // Read back as made, the one taken back as the file holds it.
        s.dropPending({{"ui", "baseStyle", {}}});
        QCOMPARE(s.value("ui", "colorTheme").toString(), QStringLiteral("korvu-light"));
        QCOMPARE(s.value("logging", "preset").toString(), QStringLiteral("Fast"));
        QVERIFY(s.contains("logging", "colUnits"));
        QCOMPARE(s.value("ui", "baseStyle", "default").toString(), QStringLiteral("default"));
        QCOMPARE(s.pendingChanges(), 4);

        // The obstacle goes; the next write takes every kept change along.
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup);
        QFile::setPermissions(m_ini,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup);
        // Only the folder row has a folder here; in the other rows rmdir does nothing.
        QDir().rmdir(m_ini);
        {
            AsNobody nobody;
            // One working write carries all kept changes to the file.
            QVERIFY(s.setValue("ui", "fontSize", 11));
        }
        QCOMPARE(s.pendingChanges(), 0);
        QCOMPARE(s.writeProblem().reason, QString());
        const auto ini = TestUtil::parseIni(m_ini);
        QCOMPARE(ini.value("ui/colorTheme"), QStringLiteral("korvu-light"));
        QCOMPARE(ini.value("logging/preset"), QStringLiteral("Fast"));
        QCOMPARE(ini.value("logging/colUnits"), QStringLiteral("false"));
        QCOMPARE(ini.value("ui/fontSize"), QStringLiteral("11"));
        // The change taken back never reaches the file.
        QVERIFY(!ini.contains("ui/baseStyle"));
    }
};

// A main of its own instead of QTEST_MAIN, so the binary can also be the child writer. The switch
// is checked before any QCoreApplication exists.
int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--write-sets") == 0)
        return writeSetsForever(argv[2]);
    QCoreApplication app(argc, argv);
    TestAppSettings test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_appsettings.moc"
