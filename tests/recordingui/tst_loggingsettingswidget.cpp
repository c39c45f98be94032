/*
 * Checks LoggingSettingsWidget against LoggingSettings records written to and read from ini files
 * in a temporary folder. loadSettings and setSettings must fill the controls without emitting
 * settingsChanged, while a user's edit emits it once. The prefix combo is filled by splitting a
 * comma list. The folder button takes its path from a chooser the test injects. Controls are found
 * by their object names through child, so these tests depend on the names in the form.
 */
#include "recording/loggingsettings.h"
#include "recordingui/loggingsettingswidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestLoggingSettingsWidget : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    QString ini(const QString &name) const { return m_dir.filePath(name); }

    // A record with each checked field set, the path in native separators and the prefix given by
    // the caller. prefixList passes comma lists through it.
    LoggingSettings stored(const QString &prefix) const
    {
        LoggingSettings s;
        s.timeformat = 2;
        s.CSVSeparator = 1;
        s.resultFormat = 2;
        s.commaAsDecimalSeparator = true;
        s.fillAllColumns = false;
        s.enableMarkers = true;
        s.colUnits = true;
        s.startImmediately = true;
        s.logfilepath = QDir::toNativeSeparators(m_dir.path());
        s.logfileprefix = prefix;
        s.preset = QStringLiteral("P1");
        return s;
    }

    template <typename T> T *child(QWidget &w, const char *name)
    {
        return w.findChild<T *>(QLatin1String(name));
    }

private slots:
    // timeformat 2, CSVSeparator 1 and resultFormat 2 must show as "Current time", "Comma" and the
    // third display entry, and the widget_3 section must be hidden.
    void loadShowsTheRecord()
    {
        const LoggingSettings s = stored(QStringLiteral("trip"));
        QVERIFY(saveLoggingSettings(s, ini("load.ini")));
        LoggingSettingsWidget w;
        QSignalSpy changed(&w, &LoggingSettingsWidget::settingsChanged);
        w.loadSettings(ini("load.ini"));
        QCOMPARE(w.settings(), s);
        // Loading a record is not a user's change, so no signal may come from it.
        QCOMPARE(changed.count(), 0);
        QCOMPARE(child<QComboBox>(w, "cmdTimeFormat")->currentText(), QStringLiteral("Current time"));
        QCOMPARE(child<QComboBox>(w, "cmbCSVSep")->currentText(), QStringLiteral("Comma"));
        QCOMPARE(child<QComboBox>(w, "cmdParamDisplay")->currentIndex(), 2);
        QVERIFY(child<QWidget>(w, "widget_3")->isHidden());
        QVERIFY(child<QCheckBox>(w, "chkComma")->isChecked());
        QVERIFY(!child<QCheckBox>(w, "chkFillCols")->isChecked());
        QCOMPARE(child<QLineEdit>(w, "txtLogFIle")->text(), s.logfilepath);
        // Saved back unchanged, the hidden choice and the preset included.
        QVERIFY(w.saveSettings(ini("again.ini")));
        LoggingSettings back;
        loadLoggingSettings(back, ini("again.ini"));
        QCOMPARE(back, s);
    }

    void setSettingsEmitsNothing()
    {
        QVERIFY(saveLoggingSettings(LoggingSettings(), ini("default.ini")));
        LoggingSettingsWidget w;
        w.loadSettings(ini("default.ini"));
        // The spy is created after loading, so it counts only what setSettings emits.
        QSignalSpy changed(&w, &LoggingSettingsWidget::settingsChanged);
        const LoggingSettings s = stored(QStringLiteral("x"));
        w.setSettings(s);
        QCOMPARE(w.settings(), s);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(child<QComboBox>(w, "cmbPrefix")->currentText(), QStringLiteral("x"));
    }

    // The default record has fillAllColumns on, as the isChecked check shows. One click must emit
    // exactly one settingsChanged and turn it off.
    void untickingFillEmitsOnce()
    {
        QVERIFY(saveLoggingSettings(LoggingSettings(), ini("fill.ini")));
        LoggingSettingsWidget w;
        w.loadSettings(ini("fill.ini"));
        auto *fill = child<QCheckBox>(w, "chkFillCols");
        QCOMPARE(fill->text(), QStringLiteral("Fill all columns with last known value (excel compatible)"));
        QVERIFY(fill->isChecked());
        QSignalSpy changed(&w, &LoggingSettingsWidget::settingsChanged);
        fill->click();
        QCOMPARE(changed.count(), 1);
        QVERIFY(!w.settings().fillAllColumns);
    }

    // Empty parts of the comma list are dropped from the items. The combo's current text stays the
    // whole stored prefix, for example "a,b" over the items a and b.
    void prefixList_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QStringList>("items");
        QTest::newRow("two parts") << "a,b" << QStringList{"a", "b"};
        QTest::newRow("empty parts skipped") << ",a,," << QStringList{"a"};
        QTest::newRow("empty") << "" << QStringList{};
    }
    void prefixList()
    {
        QFETCH(QString, prefix);
        QFETCH(QStringList, items);
        // One ini file per data row, named after the data tag, so the rows never read each other's
        // file.
        const QString file = ini(QStringLiteral("prefix%1.ini").arg(QTest::currentDataTag()));
        QVERIFY(saveLoggingSettings(stored(prefix), file));
        LoggingSettingsWidget w;
        w.loadSettings(file);
        auto *combo = child<QComboBox>(w, "cmbPrefix");
        QStringList shown;
        for (int i = 0; i < combo->count(); ++i)
            shown << combo->itemText(i);
        QCOMPARE(shown, items);
        QCOMPARE(combo->currentText(), prefix);
        QCOMPARE(w.settings().logfileprefix, prefix);
        // The steps after this need a second item to pick.
        if (items.size() < 2)
            return;
        // Picking item 1 must change the prefix to that item alone, and that prefix must survive a
        // save and a reload.
        combo->setCurrentIndex(1);
        QCOMPARE(w.settings().logfileprefix, QStringLiteral("b"));
        QVERIFY(w.saveSettings(file));
        LoggingSettings back;
        loadLoggingSettings(back, file);
        QCOMPARE(back.logfileprefix, QStringLiteral("b"));
    }

    // A chooser that returns an empty string counts as cancelled: the path stays and nothing is
    // emitted. A chosen path with forward slashes is stored in native separators and emits once.
    void chooseFolder()
    {
        QVERIFY(saveLoggingSettings(stored("p"), ini("dir.ini")));
        LoggingSettingsWidget w;
        w.loadSettings(ini("dir.ini"));
        auto *dirButton = child<QPushButton>(w, "pushButton_2");
        QCOMPARE(dirButton->text(), QStringLiteral("DIR"));
        QSignalSpy changed(&w, &LoggingSettingsWidget::settingsChanged);
        const QString before = w.settings().logfilepath;
        w.setFolderChooser([](QWidget *) { return QString(); });
        dirButton->click();
        QCOMPARE(w.settings().logfilepath, before);
        QCOMPARE(changed.count(), 0);

        const QString chosen = m_dir.path() + QStringLiteral("/logs");
        w.setFolderChooser([&](QWidget *) { return chosen; });
        dirButton->click();
        QCOMPARE(w.settings().logfilepath, QDir::toNativeSeparators(chosen));
        QCOMPARE(changed.count(), 1);
    }
};

QTEST_MAIN(TestLoggingSettingsWidget)
#include "tst_loggingsettingswidget.moc"
