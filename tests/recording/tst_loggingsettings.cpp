/*
 * Tests loadLoggingSettings and saveLoggingSettings against INI files in a temporary home.
 * initTestCase sets HOME and XDG_CONFIG_HOME before anything reads them, so the default log folder
 * lands inside that home. init deletes the INI and the default folder before each case. The cases
 * cover a file without a "logging" group, a round trip, a write past an empty lock file left by a
 * killed writer, a deleted log folder, unparsable values, and how the separator and decimal
 * settings map to characters.
 */
#include "base/appsettings.h"
#include "recording/loggingsettings.h"
#include "testutil.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QLockFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class TestLoggingSettings : public QObject
{
    Q_OBJECT
    QTemporaryDir m_home;
    QString m_ini;
    QString m_default;

private slots:
    void initTestCase()
    {
        // Keep the default log folder out of the real home.
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral(".config")).toUtf8());
        // Read only after both variables are set, so the folder is derived from the temporary
        // home.
        m_default = defaultLogFolder();
        // The returned folder uses native separators, so the prefix is compared in that form.
        QVERIFY(m_default.startsWith(QDir::toNativeSeparators(m_home.path())));
        QVERIFY(m_default.endsWith(QStringLiteral("Korvu_Logs")));
    }
    void init()
    {
        m_ini = m_home.filePath(QStringLiteral("korvu.ini"));
        QFile::remove(m_ini);
        QDir(m_default).removeRecursively();
    }

    void defaultsWithoutGroup()
    {
        QVERIFY(TestUtil::writeFile(m_ini, "[ui]\nfontSize=11\n"));
        LoggingSettings s;
        // Fields and folder are first set away from their defaults so the load must reset every
        // field and create the default folder again, as the checks below require.
        s.timeformat = 3;
        s.logfilepath = QStringLiteral("/nowhere");
        QDir(m_default).removeRecursively();
        loadLoggingSettings(s, m_ini);
        QVERIFY(s == LoggingSettings());
        QCOMPARE(s.timeformat, 1);
        QCOMPARE(s.CSVSeparator, 1);
        QVERIFY(s.fillAllColumns);
        QVERIFY(!s.commaAsDecimalSeparator && !s.enableMarkers && !s.colUnits && !s.startImmediately);
        QCOMPARE(s.logfilepath, m_default);
        QVERIFY(QDir(m_default).exists());
    }

    void saveAndLoadAgain()
    {
        LoggingSettings s;
        s.commaAsDecimalSeparator = true;
        s.fillAllColumns = false;
        s.enableMarkers = true;
        s.colUnits = true;
        s.startImmediately = true;
        s.timeformat = 2;
        s.CSVSeparator = 0;
        s.resultFormat = 2;
        s.logfilepath = m_home.path();
        // A value with a comma must come back as one string, which back == s checks.
        s.logfileprefix = QStringLiteral("run_,test_");
        s.preset = QStringLiteral("Boost check");
        QVERIFY(saveLoggingSettings(s, m_ini));
        LoggingSettings back;
        loadLoggingSettings(back, m_ini);
        QVERIFY(back == s);
        // Plain INI keys in group "logging".
        const auto ini = TestUtil::parseIni(m_ini);
        QCOMPARE(ini.value(QStringLiteral("logging/timeformat")), QStringLiteral("2"));
        QCOMPARE(ini.value(QStringLiteral("logging/commaAsDecimalSeparator")), QStringLiteral("true"));
        QCOMPARE(ini.value(QStringLiteral("logging/preset")), QStringLiteral("Boost check"));
    }

    // A writer killed between creating its lock file and filling it leaves it empty; a settings
    // object of our own would wait 30 s for it to turn stale. The write goes through AppSettings,
    // which removes the lock and writes at once, to korvu.ini and to any other file.
    void emptyLockDoesNotHoldTheWrite_data()
    {
        QTest::addColumn<QString>("target"); // the file written: "korvu.ini" or another
        QTest::addColumn<bool>("named");     // its path is passed (else the empty path)
        QTest::newRow("application file") << "korvu.ini" << false;
        QTest::newRow("application file by name") << "korvu.ini" << true;
        QTest::newRow("other file") << "other.ini" << true;
    }
    void emptyLockDoesNotHoldTheWrite()
    {
        QFETCH(QString, target);
        QFETCH(bool, named);
        // The application file is m_ini, so the "korvu.ini" rows hit it both through the empty
        // path and by its name.
        AppSettings::instance().setFileName(m_ini);
        const QString file = m_home.filePath(target);
        QVERIFY(TestUtil::writeFile(file, "[ui]\nfontSize=11\n"));
        const QString lockPath = file + QStringLiteral(".lock");
        // An empty lock file, as a writer killed right after creating it would leave.
        QVERIFY(TestUtil::writeFile(lockPath, QByteArray())); // just left behind
        LoggingSettings s;
        s.timeformat = 3;
        s.logfileprefix = QStringLiteral("locked_");
        s.preset = QStringLiteral("After a kill");
        // The warning is expected, and the test fails if AppSettings does not report removing the
        // lock.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("AppSettings: removed the empty lock file .*\\.ini\\.lock"));
        QElapsedTimer took;
        took.start();
        QVERIFY(saveLoggingSettings(s, named ? file : QString()));
        // A lock is stale after 30 s: this must not have waited for that.
        QVERIFY2(took.elapsed() < QLockFile(lockPath).staleLockTime() / 2,
                 qPrintable(QString::number(took.elapsed())));
        QVERIFY(!QFile::exists(lockPath));
        const auto ini = TestUtil::parseIni(file);
        QCOMPARE(ini.value(QStringLiteral("logging/timeformat")), QStringLiteral("3"));
        QCOMPARE(ini.value(QStringLiteral("logging/logfileprefix")), QStringLiteral("locked_"));
        QCOMPARE(ini.value(QStringLiteral("logging/preset")), QStringLiteral("After a kill"));
        // The "ui" group written before must survive the save untouched.
        QCOMPARE(ini.value(QStringLiteral("ui/fontSize")), QStringLiteral("11"));
        LoggingSettings back;
        loadLoggingSettings(back, file);
        QVERIFY(back == s);
    }

    void deletedFolderLoadsAsDefault()
    {
        QTemporaryDir gone;
        LoggingSettings s;
        s.logfilepath = gone.path();
        QVERIFY(saveLoggingSettings(s, m_ini));
        // The folder is removed after saving, so the load meets a stored path that no longer
        // exists.
        gone.remove();
        LoggingSettings back;
        loadLoggingSettings(back, m_ini);
        QCOMPARE(back.logfilepath, m_default);
    }

    void badValuesTakeDefaults()
    {
        // 7 is outside the known time formats, "maybe" is no boolean and "x" no number: each falls
        // back to its default.
        QVERIFY(
            TestUtil::writeFile(m_ini, "[logging]\ntimeformat=7\nfillAllColumns=maybe\nresultFormat=x\n"));
        LoggingSettings s;
        loadLoggingSettings(s, m_ini);
        QCOMPARE(s.timeformat, 1);
        QVERIFY(s.fillAllColumns);
        QCOMPARE(s.resultFormat, 0);
    }

    void loggerCharacters_data()
    {
        QTest::addColumn<int>("separator");
        QTest::addColumn<bool>("comma");
        QTest::addColumn<QChar>("separatorChar");
        QTest::addColumn<QChar>("decimalChar");
        QTest::newRow("semicolon") << 0 << false << QChar(';') << QChar('.');
        QTest::newRow("comma") << 1 << false << QChar(',') << QChar('.');
        QTest::newRow("tab, decimal comma") << 2 << true << QChar('\t') << QChar(',');
        // An unknown separator index falls back to ';', while the decimal comma still applies.
        QTest::newRow("unknown") << 9 << true << QChar(';') << QChar(',');
    }
    void loggerCharacters()
    {
        QFETCH(int, separator);
        QFETCH(bool, comma);
        QFETCH(QChar, separatorChar);
        QFETCH(QChar, decimalChar);
        LoggingSettings s;
        s.CSVSeparator = separator;
        s.commaAsDecimalSeparator = comma;
        QCOMPARE(s.separatorChar(), separatorChar);
        QCOMPARE(s.decimalChar(), decimalChar);
    }
};

QTEST_GUILESS_MAIN(TestLoggingSettings)
#include "tst_loggingsettings.moc"
