#include "base/appsettings.h"
#include "testutil.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/fsuid.h>
#include <unistd.h>

class TestAppSettings : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_ini;

private slots:
    void init()
    {
        m_ini = m_dir.filePath(QStringLiteral("korvu.ini"));
        QFile::setPermissions(m_ini, QFile::ReadOwner | QFile::WriteOwner);
        QFile::remove(m_ini);
        AppSettings::instance().setFileName(m_ini);
    }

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

    void defaultsAndContains()
    {
        AppSettings &s = AppSettings::instance();
        QCOMPARE(s.value("ui", "fontSize", 9).toInt(), 9);
        QVERIFY(!s.contains("ui", "fontSize"));
        QCOMPARE(s.fileName(), m_ini);
    }

    void visibleFromAnotherThread()
    {
        AppSettings &s = AppSettings::instance();
        QVERIFY(s.setValue("serial", "port", "COM7"));
        const QString seen = QtConcurrent::run([] {
                                 return AppSettings::instance().value("serial", "port").toString();
                             }).result();
        QCOMPARE(seen, QStringLiteral("COM7"));
    }

    void readOnlyFileIsAFailedWrite()
    {
        AppSettings &s = AppSettings::instance();
        QVERIFY(s.setValue("ui", "fontSize", 10));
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
};

QTEST_GUILESS_MAIN(TestAppSettings)
#include "tst_appsettings.moc"
