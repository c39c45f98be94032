// The main window's form, menus, themes and the layout saved on close.
#include "aichat/aichatpanel.h"
#include "app/appservices.h"
#include "app/mainwindow.h"
#include "app/mdiarea.h"
#include "app/themecontroller.h"
#include "asnobody.h"
#include "base/appsettings.h"
#include "ecucatalogue.h"
#include "ecuui/ecudetectwindow.h"
#include "ecuui/ecujoblistwindow.h"
#include "ecuui/jobtool.h"
#include "ecuui/modulescanwindow.h"
#include "gpu/localpages.h"
#include "gpu/map3dwindow.h"
#include "jobs/globaljobreceiver.h"
#include "jobs/jobqueue.h"
#include "jobs/korvuglobaldata.h"
#include "jobs/qrunnerthread.h"
#include "logcapture.h"
#include "plots/plotwindow.h"
#include "recording/dataloggerset.h"
#include "recording/dataloggerutils.h"
#include "recording/loggingsettings.h"
#include "recordingui/loggingwindow.h"
#include "scriptconsole/scriptrunnerwindow.h"
#include "serialui/serialportpickerdialog.h"
#include "testutil.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFutureWatcher>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <optional>
#include <thread>

namespace {

// Collects the object name of each top-level menu in menu-bar order. A bar action without a menu
// yields an empty string, so a stray plain action shows up as "" in the compared list instead of
// being skipped.
QStringList menuNames(QMenuBar *bar)
{
    QStringList names;
    for (QAction *a : bar->actions())
        names << (a->menu() ? a->menu()->objectName() : QString());
    return names;
}

// The entry of a style sheet of the Themes menu, read from the sheets the build deploys.
QAction *themeEntry(MainWindow &w, const QString &name)
{
    // Rebuilding the menu from the folder that holds the deployed Dark.qss replaces entries from
    // any earlier build, so the lookup sees exactly the deployed sheets. Callers check the result,
    // because a name with no sheet returns nullptr.
    w.themes().buildThemesMenu(QFileInfo(TestUtil::builtProgram("themes/Dark.qss")).absolutePath());
    for (QAction *action : w.findChild<QMenu *>(QStringLiteral("menuThemes_2"))->actions()) {
        // Matches the displayed text, so a sheet name containing "&" would have to be passed in
        // its doubled form ("R&&D", as in themesMenu).
        if (action->text() == name)
            return action;
    }
    return nullptr;
}

} // namespace

// Every test function builds its own MainWindow. They all share the process-wide settings object,
// the job queue and the temporary folder, which is also the working directory. init() points the
// settings at a fresh file before each run, so no window reads what another wrote.
class TestMainWindow : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Path of the settings file for the current test function. init() sets it,
    // settingsThatCannotBeSavedAreSaidOnce moves it into the "ro" folder, and the checks read it
    // back with TestUtil::parseIni.
    QString m_ini;

    // Short name for the AppSettings singleton. Because it is shared by every window and thread,
    // its file must be set before a MainWindow is constructed.
    AppSettings &settings() { return AppSettings::instance(); }

private slots:
    // Making the temporary folder current sends relative paths such as config/customjobs.xml and
    // www/jobcontrol.html there. The display name set here is the title that form() and
    // maximisedSubWindowTitle expect.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir::setCurrent(m_dir.path()));
        QApplication::setApplicationDisplayName(QStringLiteral("Korvu 2.0"));
        // Never the user's own keychain.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    }

    // Runs before each test function and before each of its data rows. The file name carries the
    // function name, for example korvu-form.ini. Removing the file first means a row starts empty
    // instead of seeing what the previous row wrote. Clearing the application style sheet undoes a
    // theme left by an earlier test.
    void init()
    {
        m_ini = m_dir.filePath(QStringLiteral("korvu-%1.ini").arg(QTest::currentTestFunction()));
        QFile::remove(m_ini);
        settings().setFileName(m_ini);
        qApp->setStyleSheet(QString());
    }

    // A maximised sub-window's title stands alone in the main window's title (the desktop adds the
    // program's name to it); restored, the program's name is the title again.
    void maximisedSubWindowTitle()
    {
        MainWindow w({"korvu"});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        // Scripts opens a console beside the ECU Jobs window, which exists from the start, so two
        // sub-windows are expected.
        w.findChild<QAction *>("actionScripts")->trigger();
        const QList<QMdiSubWindow *> subs = w.subWindowList();
        QCOMPARE(subs.size(), 2);
        subs[0]->showMaximized();
        QCOMPARE(w.windowTitle(), subs[0]->windowTitle());
        // Activating the sub-windows back and forth shows that the maximised mode carries over to
        // each newly active sub-window, and that the main title follows every switch.
        for (QMdiSubWindow *sub : {subs[1], subs[0], subs[1]}) {
            w.mdiArea()->setActiveSubWindow(sub);
            QVERIFY(sub->isMaximized());
            QCOMPARE(w.windowTitle(), sub->windowTitle());
        }
        // Restoring the active sub-window ends the maximised mode, so the title falls back to the
        // display name set in initTestCase.
        subs[1]->showNormal();
        QCOMPARE(w.windowTitle(), QStringLiteral("Korvu 2.0"));
    }

    void form()
    {
        MainWindow w({"korvu"});
        QCOMPARE(w.windowTitle(), QStringLiteral("Korvu 2.0"));
        // The central widget is the MdiArea itself, not a container that holds it.
        QVERIFY(qobject_cast<MdiArea *>(w.centralWidget()));
        QCOMPARE(w.centralWidget(), w.mdiArea());
        // Retried because the placeholder need not be gone yet when the constructor returns.
        QTRY_VERIFY(!w.findChild<QWidget *>("centralwidget")); // the placeholder is discarded
        QVERIFY(w.statusBar()->isSizeGripEnabled());
        // Exact order of the top-level menus. Adding, removing or reordering a menu changes this
        // list.
        QCOMPARE(menuNames(w.menuBar()),
                 (QStringList{"menuFile", "menuTools", "menuExternal_Source", "menuThemes_2", "menuAbout"}));
        QVERIFY(w.findChild<QAction *>("actionJob_Control"));
        QVERIFY(w.findChild<QAction *>("actionMain_Help"));
        // Without the simulation argument the services run in normal mode.
        QVERIFY(!w.services().simulation());
    }

    void simulationArgument_data()
    {
        // The rows show three things: the argument must match case exactly, it may follow other
        // arguments, and it is never taken from the first element, which is treated as the program
        // path.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("simulation");
        QTest::newRow("given") << QStringList{"korvu", "simulation"} << true;
        QTest::newRow("among others") << QStringList{"korvu", "x", "simulation"} << true;
        QTest::newRow("wrong case") << QStringList{"korvu", "Simulation"} << false;
        QTest::newRow("program path only") << QStringList{"simulation"} << false;
    }
    void simulationArgument()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, simulation);
        MainWindow w(args);
        QCOMPARE(w.services().simulation(), simulation);
    }

    void serialDefaults_data()
    {
        QTest::addColumn<QString>("existingPort");
        QTest::newRow("no port") << QString();
        QTest::newRow("port set") << QStringLiteral("COM7");
    }
    // Two cases: an empty file, where the defaults must be written, and a file with a port already
    // set, where the constructor must leave the other serial keys alone.
    void serialDefaults()
    {
        QFETCH(QString, existingPort);
        // Written before the window exists, so the constructor finds a configured port.
        if (!existingPort.isEmpty())
            settings().setValue("serial", "port", existingPort);
        {
            // Built and destroyed in an inner scope, so whatever it wrote is on disk before the
            // file is parsed below.
            MainWindow w({"korvu"});
        }
        const QHash<QString, QString> ini = TestUtil::parseIni(m_ini);
        if (existingPort.isEmpty()) {
            QCOMPARE(ini.value("serial/port"), QStringLiteral("COM1"));
            QCOMPARE(ini.value("serial/pause_before"), QStringLiteral("0"));
            QCOMPARE(ini.value("serial/pause_read"), QStringLiteral("0"));
            QCOMPARE(ini.value("serial/pause_after"), QStringLiteral("20"));
            QCOMPARE(ini.value("serial/syncwrite"), QStringLiteral("1"));
        } else {
            QCOMPARE(ini.value("serial/port"), existingPort);
            // With a port already present, the checked defaults are not added, so defaults appear
            // only when the port is missing.
            QVERIFY(!ini.contains("serial/pause_after"));
            QVERIFY(!ini.contains("serial/syncwrite"));
        }
    }

    void firstRunPortDetection_data()
    {
        // alreadyDone presets the done flag. adapterPresent decides whether the fake enumerator
        // adds the second port. Only the first row, a first run with the adapter present, expects
        // the port to change from the COM1 default.
        QTest::addColumn<bool>("alreadyDone");
        QTest::addColumn<bool>("adapterPresent");
        QTest::addColumn<QString>("expectedPort");
        QTest::newRow("first run, one adapter") << false << true << QStringLiteral("COM4");
        QTest::newRow("first run, no adapter") << false << false << QStringLiteral("COM1");
        QTest::newRow("already done") << true << true << QStringLiteral("COM1");
    }
    void firstRunPortDetection()
    {
        QFETCH(bool, alreadyDone);
        QFETCH(bool, adapterPresent);
        QFETCH(QString, expectedPort);
        if (alreadyDone)
            settings().setValue("serial", "autodetect_done", true);
        // The enumerator replaces the real port listing with a fixed list, so the outcome does not
        // depend on the machine. The Bluetooth port is listed in every row and is never the
        // expected choice. The enumerator is reset to an empty function once the window is gone.
        SerialPortPickerDialog::setPortEnumerator([adapterPresent] {
            QList<SerialPortPickerDialog::PortInfo> ports;
            SerialPortPickerDialog::PortInfo bluetooth;
            bluetooth.portName = "COM3";
            bluetooth.description = "Standard Serial over Bluetooth link";
            ports << bluetooth;
            if (adapterPresent) {
                SerialPortPickerDialog::PortInfo ftdi;
                ftdi.portName = "COM4";
                ftdi.manufacturer = "FTDI";
                ftdi.description = "USB Serial Port";
                ftdi.vendorId = 0x0403;
                ftdi.productId = 0x6001;
                ftdi.hasIds = true;
                ports << ftdi;
            }
            return ports;
        });
        {
            MainWindow w({"korvu"});
            QSignalSpy finished(&w, &MainWindow::firstRunPortDetectionFinished);
            // The search runs in the background: construction did not wait for it.
            QCOMPARE(settings().value("serial", "port").toString(), QStringLiteral("COM1"));
            // The done flag is already set during construction, before the search ends, so it is
            // set even when the search finds nothing.
            QCOMPARE(settings().value("serial", "autodetect_done").toBool(), true);
            if (!alreadyDone) {
                // wait() runs the event loop until the signal arrives or 30 s pass.
                QVERIFY(finished.wait(30000));
                // The signal carries the port that was found. In the no-adapter row only the
                // Bluetooth port is listed and the result is an empty string.
                QCOMPARE(finished.first().first().toString(), adapterPresent ? expectedPort : QString());
            } else {
                // In the already-done row the window has no QFutureWatcher as a direct child, so
                // no background search was started.
                QVERIFY(!w.findChild<QFutureWatcherBase *>(QString(), Qt::FindDirectChildrenOnly));
            }
        }
        SerialPortPickerDialog::setPortEnumerator({});
        // Read after the window is destroyed. The found port (COM4) was stored, otherwise the COM1
        // default remains.
        QCOMPARE(settings().value("serial", "port").toString(), expectedPort);
    }

    void ecuJobsWindowFirst()
    {
        MainWindow w({"korvu"});
        const QList<QMdiSubWindow *> subs = w.subWindowList();
        // A fresh window holds exactly one sub-window, the ECU Jobs window.
        QCOMPARE(subs.size(), 1);
        QCOMPARE(subs.first()->widget(), w.ecuJobListWindow());
        // Its selection is relayed and remembered.
        QSignalSpy relayed(&w, &MainWindow::ecuSelected);
        QVERIFY(w.selectedEcu().isEmpty());
        // Emitting the child's signal directly stands in for a pick in its UI.
        emit w.ecuJobListWindow()->ecuSelected("D_MOTOR");
        QCOMPARE(w.selectedEcu(), QStringLiteral("D_MOTOR"));
        // One relayed signal for one selection.
        QCOMPARE(relayed.size(), 1);
    }

    // "Detect ECU" in the File menu; "Module Scanner" in Tools, hidden. A detected ECU and the
    // module scan's "Open Job List" select the ECU in the ECU Jobs window.
    void ecuDetectionEntries()
    {
        EcuCatalogue catalogue; // lists DME and GW among others
        QVERIFY(catalogue.build());
        QVERIFY(catalogue.enter());
        // The guard restores the temporary folder as working directory, clears the ECU path
        // environment and refreshes it. Later tests then do not see the catalogue, even if a check
        // below fails.
        const auto leave = qScopeGuard([this] {
            QDir::setCurrent(m_dir.path());
            PRGUtils::setEcuPathEnvironment({});
            PRGUtils::refreshEcuPath();
        });
        MainWindow w({"korvu"});
        auto *detect = w.findChild<QAction *>("actionDetect_ECU");
        auto *scan = w.findChild<QAction *>("actionModule_Scanner");
        QCOMPARE(detect->shortcut(), QKeySequence(QStringLiteral("Ctrl+D")));
        QCOMPARE(scan->shortcut(), QKeySequence(QStringLiteral("Ctrl+M")));
        QVERIFY(detect->isVisible());
        // A QAction's visibility is its own hidden flag, independent of whether the window is
        // shown. The scanner entry is hidden, yet it is still first in Tools and can be triggered.
        QVERIFY(!scan->isVisible());
        QVERIFY(w.findChild<QMenu *>("menuFile")->menuAction()->isVisible());
        QVERIFY(w.findChild<QMenu *>("menuFile")->actions().contains(detect));
        QCOMPARE(w.findChild<QMenu *>("menuTools")->actions().first(), scan);

        auto *combo = w.ecuJobListWindow()->findChild<QComboBox *>("comboEcu");
        // The combo fills later, hence the retry until GW is listed. A detection reported before
        // that would find no entry to select.
        QTRY_VERIFY(combo->findData(QStringLiteral("GW")) >= 0);
        // Resized and shown before the triggers, so the sub-windows opened below have a real
        // viewport to be placed in (checked at 291).
        w.resize(1000, 700);
        w.show();
        detect->trigger();
        auto *detection = w.findChild<EcuDetectWindow *>();
        QVERIFY(detection);
        QCOMPARE(detection->windowTitle(), QStringLiteral("Detect Ecu"));
        // Emitting the detection window's signal stands in for a finished detection.
        emit detection->ecuDetected(QStringLiteral("GW"));
        QCOMPARE(combo->currentData().toString(), QStringLiteral("GW"));

        scan->trigger();
        QMdiSubWindow *scanSub = w.subWindowList().last();
        QVERIFY(qobject_cast<ModuleScanWindow *>(scanSub->widget()));
        QCOMPARE(scanSub->windowTitle(), QStringLiteral("Module Scanner"));
        QVERIFY(w.mdiArea()->viewport()->rect().contains(scanSub->geometry()));
        // The main window's own ecuDetected signal also moves the ECU Jobs combo.
        emit w.ecuDetected(QStringLiteral("DME"));
        QCOMPARE(combo->currentData().toString(), QStringLiteral("DME"));
    }

    void themesMenu()
    {
        const QString folder = m_dir.filePath("themes");
        QVERIFY(TestUtil::writeFile(folder + "/beta.qss", "QWidget { color: #010203; }"));
        QVERIFY(TestUtil::writeFile(folder + "/Alpha.qss", "QLabel { color: red; }\n"));
        // The ampersand must appear doubled in the action text. A single "&" would be read as a
        // mnemonic and show as "RD".
        QVERIFY(TestUtil::writeFile(folder + "/R&D.qss", "QMenu { color: blue; }"));
        QVERIFY(TestUtil::writeFile(folder + "/notes.txt", "not a theme"));

        MainWindow w({"korvu"});
        QMenu *menu = w.findChild<QMenu *>("menuThemes_2");
        QVERIFY(menu);
        w.themes().buildThemesMenu(folder);
        QStringList texts;
        for (QAction *a : menu->actions())
            texts << a->text();
        // The theme dialog's entry and a separator come first.
        QCOMPARE(texts, (QStringList{"Themes...", "", "Alpha", "beta", "R&&D"}));
        QVERIFY(menu->menuAction()->isVisible());

        auto *sub = w.addSubWindow(new QWidget);
        sub->show();
        // Index 2 is Alpha, after the dialog entry at 0 and the separator at 1. Its sheet is
        // applied verbatim, trailing newline included.
        menu->actions().at(2)->trigger();
        QCOMPARE(qApp->styleSheet(), QStringLiteral("QLabel { color: red; }\n"));
        menu->actions().at(4)->trigger();
        QCOMPARE(qApp->styleSheet(), QStringLiteral("QMenu { color: blue; }"));

        // A file removed after the menu was built leaves the current style sheet.
        QVERIFY(QFile::remove(folder + "/beta.qss"));
        // Index 3 is beta, whose file is now gone. Triggering it keeps the R&D sheet instead of
        // clearing to an empty one.
        menu->actions().at(3)->trigger();
        QCOMPARE(qApp->styleSheet(), QStringLiteral("QMenu { color: blue; }"));
        qApp->setStyleSheet(QString());

        // A missing folder drops every theme entry but keeps the dialog entry and the separator (2
        // actions), and the menu stays visible.
        w.themes().buildThemesMenu(m_dir.filePath("no-such-folder"));
        QCOMPARE(menu->actions().size(), 2);
        QVERIFY(menu->menuAction()->isVisible());
    }

    void deployedThemesApply()
    {
        // The build copies the style sheets of the repository beside the executable.
        const QDir deployed(TestUtil::builtProgram("themes"));
        const QStringList sheets = deployed.entryList({"*.qss"}, QDir::Files);
        // At least two deployed sheets are required. The folder path is printed on failure.
        QVERIFY2(sheets.size() >= 2, qPrintable(deployed.path()));
        MainWindow w({"korvu"});
        w.themes().buildThemesMenu(deployed.path());
        QMenu *menu = w.findChild<QMenu *>("menuThemes_2");
        // The plus two accounts for the dialog entry and the separator.
        QCOMPARE(menu->actions().size(), sheets.size() + 2);
        // mid(2) skips those two. Every deployed sheet must leave a non-empty application style
        // sheet once applied.
        for (QAction *a : menu->actions().mid(2)) {
            a->trigger();
            QVERIFY2(!qApp->styleSheet().isEmpty(), qPrintable(a->text()));
        }
        qApp->setStyleSheet(QString());
    }

    void darkStyleSheetCarriesFont()
    {
        const QString css = ThemeController::darkStyleSheet(QFont("DejaVu Sans", 11));
        // The font comes first as a QWidget rule, with the family quoted and the size in points:
        // 11 becomes "font-size: 11pt".
        QVERIFY(css.startsWith(QStringLiteral("QWidget { font-family: \"DejaVu Sans\"; font-size: 11pt; }")));
        QVERIFY(css.contains(QStringLiteral("QLabel[heading=\"true\"]")));
        QVERIFY(css.contains(QStringLiteral("QGroupBox::title")));
    }

    void layoutSavedAndRestored()
    {
        QRect saved;
        {
            MainWindow w({"korvu"});
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
            // An unusual size such as 733 x 511 is unlikely to be a default, so finding it again
            // after the restore shows it came from the file.
            w.resize(733, 511);
            w.statusBar()->hide();
            // The ECU Jobs window refuses to close; the main window closes all the same.
            QCOMPARE(w.subWindowList().size(), 1);
            QVERIFY(w.close());
            // Read after close(). The hidden window keeps its geometry.
            saved = w.geometry();
        }
        const QHash<QString, QString> ini = TestUtil::parseIni(m_ini);
        for (const char *key : {"windows/geometry", "windows/windowState", "windows/MDIgeometry"})
            QVERIFY2(ini.value(key).startsWith("@ByteArray("), key);
        // No plot window was open, so no last-plot keys are written.
        QVERIFY(!ini.contains("windows/lastPlotEcu"));

        MainWindow w({"korvu"});
        w.show();
        // The saved state is restored explicitly after show(). Only the size is compared, since
        // the position is left to the platform.
        w.restoreWindowState();
        QCOMPARE(w.size(), saved.size());
    }

    // Settings that cannot reach korvu.ini (a folder stands in its place, which stops root too) are
    // said once in the status line with the file, and logged once, whatever writes them and from
    // which thread; a write that reaches the file again ends the message.
    // Said once, with the system's reason and advice that fits it; the changes made meanwhile (a
    // Data Logger setting, a theme of the Themes menu) reach the file with the next write that works.
    // The read-only folder is met as an ordinary user.
    void settingsThatCannotBeSavedAreSaidOnce_data()
    {
        QTest::addColumn<bool>("readOnlyFolder");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("advice");
        // Row one puts a directory at the ini path. Row two keeps the ini as a file inside a
        // folder that is then made read-only.
        QTest::newRow("a folder where korvu.ini should be")
            << false << "Is a directory"
            << "A folder stands where the settings file should be.";
        QTest::newRow("a read-only folder") << true << "Permission denied"
                                            << "Make that folder writable for your user";
    }
    void settingsThatCannotBeSavedAreSaidOnce()
    {
        QFETCH(bool, readOnlyFolder);
        QFETCH(QString, reason);
        QFETCH(QString, advice);
        const QString folder = m_dir.filePath(QStringLiteral("ro"));
        // Read and execute for owner and group, with no write bit. The folder can be listed but
        // not written.
        const QFile::Permissions groupRx =
            QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup;
        if (readOnlyFolder) {
            QVERIFY(QDir().mkpath(folder));
            // The ini moves into the "ro" folder, so the status text and tip must name that path.
            m_ini = QDir(folder).filePath(QStringLiteral("korvu.ini"));
            settings().setFileName(m_ini);
        } else {
            // A directory at the ini's own path makes every open for writing fail with "Is a
            // directory".
            QVERIFY(QDir().mkpath(m_ini));
        }
        // Gives write permission back to both folders even when a check fails midway, so
        // QTemporaryDir can remove them afterwards.
        const auto restore = qScopeGuard([this, folder] {
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });
        LogCapture log("main");
        {
            MainWindow w({"korvu"}); // its start writes the serial defaults: they fail already
            if (readOnlyFolder) {
                // The file written at the start stays writable: only the folder stands in the way.
                QVERIFY(QFile::setPermissions(m_ini, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                         QFile::WriteGroup));
                // The temporary folder keeps owner write, but the "ro" folder loses write for
                // everyone.
                QVERIFY(QFile::setPermissions(m_dir.path(), groupRx | QFile::WriteOwner));
                QVERIFY(QFile::setPermissions(folder, groupRx));
            }
            // Fetched before the failing writes, because themeEntry rebuilds the Themes menu.
            QAction *light = themeEntry(w, QStringLiteral("Light"));
            QVERIFY(light);
            LoggingSettings logging;
            logging.logfileprefix = QStringLiteral("kept_");
            {
                // An optional, so the guard exists only in the read-only row. Its destructor runs
                // at the end of this block, before the status checks below.
                std::optional<AsNobody> nobody;
                if (readOnlyFolder)
                    nobody.emplace();
                // Single writes and batched writes both report failure by returning false.
                QVERIFY(!settings().setValue("ui", "fontSize", 11));
                QVERIFY(!settings().setValues({{"ui", "fontFamily", "Sans"}, {"ui", "fontSize", 12}}));
                bool written = true;
                // A write from a plain std::thread, with its own guard in the read-only row, must
                // fail as well and must not add a second message. written starts as true, so a
                // thread that never assigned it would fail the check.
                std::thread other([&written, readOnlyFolder, this] {
                    std::optional<AsNobody> nobodyThere;
                    if (readOnlyFolder)
                        nobodyThere.emplace();
                    written = settings().setValue("ui", "fontSize", 13);
                });
                // Joined before written is read, so the two threads never touch it at the same
                // time.
                other.join();
                QVERIFY(!written);
                // Applying a theme while saving fails puts "The theme could not be saved" in the
                // status line (checked at 451).
                light->trigger();
                // The logging save fails too, but its prefix must still reach the file later
                // (checked at 483).
                QVERIFY(!saveLoggingSettings(logging));
            }
            QVERIFY2(
                w.statusBar()->currentMessage().startsWith(QLatin1String("The theme could not be saved")),
                qPrintable(w.statusBar()->currentMessage()));
            QCoreApplication::processEvents(); // the other thread's report
            const QList<QLabel *> labels = w.statusBar()->findChildren<QLabel *>("settingsStatus");
            // Exactly one settingsStatus label, however many writes failed and from however many
            // threads.
            QCOMPARE(labels.size(), 1);
            QVERIFY(!labels.first()->isHidden());
            // The path uses native separators, for example backslashes on Windows.
            QCOMPARE(labels.first()->text(), QStringLiteral("Settings cannot be saved: cannot write %1")
                                                 .arg(QDir::toNativeSeparators(m_ini)));
            const QString tip = labels.first()->toolTip();
            QVERIFY2(tip.startsWith(
                         QStringLiteral("Cannot write %1: %2.").arg(QDir::toNativeSeparators(m_ini), reason)),
                     qPrintable(tip));
            QVERIFY2(tip.contains(advice), qPrintable(tip));
            QVERIFY2(tip.contains(QLatin1String("kept and written to the file by the next save that works")),
                     qPrintable(tip));
            // The tip must not show the raw Qt status name AccessError, nor claim that changes are
            // lost.
            QVERIFY2(!tip.contains(QLatin1String("AccessError")) && !tip.contains(QLatin1String("are lost")),
                     qPrintable(tip));
            // Several failing writes from two threads, the theme and the logging save still
            // produce a single log line.
            QCOMPARE(log.matching(QStringLiteral("settings cannot be saved")).size(), 1);

            // Removes the obstacle: restores write permission to the folder, or removes the
            // directory standing at m_ini.
            if (readOnlyFolder)
                QVERIFY(
                    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            else
                QVERIFY(QDir().rmdir(m_ini));
            // The first write that works returns true, hides the problem label and names the file
            // in the status message.
            QVERIFY(settings().setValue("ui", "fontSize", 12));
            QVERIFY(labels.first()->isHidden());
            QVERIFY(w.statusBar()->currentMessage().contains(QDir::toNativeSeparators(m_ini)));
            // One working write brings every pending change: the theme path ending in Light.qss,
            // the logging prefix, and the font family from the failed batch.
            const auto ini = TestUtil::parseIni(m_ini);
            QVERIFY2(
                ini.value("ui/" + ThemeController::savedStyleSheetKey()).endsWith(QLatin1String("Light.qss")),
                qPrintable(ini.value("ui/" + ThemeController::savedStyleSheetKey())));
            QCOMPARE(ini.value("logging/logfileprefix"), QStringLiteral("kept_"));
            QCOMPARE(ini.value("ui/fontFamily"), QStringLiteral("Sans"));
            QCOMPARE(ini.value("ui/fontSize"), QStringLiteral("12"));
        }
        // Still one line after the window is destroyed, so tearing the window down adds no further
        // report.
        QCOMPARE(log.matching(QStringLiteral("settings cannot be saved")).size(), 1);
    }

    // At the main window's usual widths a message of the status line is read whole beside the
    // lasting problems, which give up their width down to their heads and take it back after.
    void statusMessageBesideProblems_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("1060 px") << 1060;
        QTest::newRow("1280 px") << 1280;
    }
    void statusMessageBesideProblems()
    {
        QFETCH(int, width);
        // A directory at the ini path makes saves fail, which raises the settingsStatus problem.
        QVERIFY(QDir().mkpath(m_ini));
        MainWindow w({"korvu"});
        w.resize(width, 700);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        // A recorder failure raises the second lasting problem, recorderStatus.
        emit w.services().recorderFailed(m_dir.filePath(QStringLiteral("database/korvu-jobs-2026-12-17.db")),
                                         QStringLiteral("Permission denied"));
        QAction *light = themeEntry(w, QStringLiteral("Light"));
        QVERIFY(light);
        light->trigger();
        QStatusBar *bar = w.statusBar();
        const QString message = bar->currentMessage();
        QVERIFY2(message.startsWith(QLatin1String("The theme could not be saved")), qPrintable(message));
        // The message plus a 40 px margin is narrower than the window, so at this width it can be
        // read whole.
        QVERIFY(bar->fontMetrics().horizontalAdvance(message) + 40 < width);
        QList<QLabel *> problems;
        for (const char *name : {"recorderStatus", "settingsStatus"}) {
            auto *label = bar->findChild<QLabel *>(name);
            QVERIFY2(label && label->isVisible(), name);
            problems << label;
        }
        // Returns an empty string when the layout is acceptable, otherwise a description of the
        // first fault. Events are processed and the layout activated first, so positions reflect
        // the latest resize or message.
        const auto fits = [&] {
            QCoreApplication::processEvents();
            bar->layout()->activate();
            // right is 6 plus the width of the message text. For a 500 px message, a visible label
            // starting left of x = 506 overlaps it.
            const int right = 6 + bar->fontMetrics().horizontalAdvance(bar->currentMessage());
            for (const QLabel *label : std::as_const(problems)) {
                if (label->isHidden())
                    continue;
                if (label->x() < right)
                    return QStringLiteral("%1 at %2, the message needs up to %3")
                        .arg(label->objectName())
                        .arg(label->x())
                        .arg(right);
                // The head is the text before the first ": ", for example "Settings cannot be
                // saved". A label narrower than its head fails.
                const QString head = label->text().section(QStringLiteral(": "), 0, 0);
                if (label->width() < label->fontMetrics().horizontalAdvance(head))
                    return QStringLiteral("%1 too narrow for its head: %2")
                        .arg(label->objectName())
                        .arg(label->width());
            }
            return QString();
        };
        QString problem = fits();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // Narrower still, and a sibling message of the same kind.
        w.resize(width - 100, 700);
        problem = fits();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // Removing the directory lets the next write succeed. The message becomes "Settings are
        // saved to ..." and the hidden settings label is skipped by fits.
        QVERIFY(QDir().rmdir(m_ini));
        QVERIFY(settings().setValue("ui", "fontSize", 12));
        QVERIFY(bar->currentMessage().startsWith(QLatin1String("Settings are saved to ")));
        problem = fits();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // The message gone, the problems take their width back where it is there.
        w.resize(width, 700);
        bar->clearMessage();
        QCoreApplication::processEvents();
        // With the width restored and the message cleared, every label's maximum width is back to
        // QWIDGETSIZE_MAX, so no cap from the message remains.
        for (const QLabel *label : std::as_const(problems))
            QCOMPARE(label->maximumWidth(), QWIDGETSIZE_MAX);
    }

    void servicesStartAndStop()
    {
        qint64 started = 0;
        {
            MainWindow w({"korvu"});
            started = w.startTime();
            // The window's start time and the global data's startTimeMs hold the same value.
            QCOMPARE(KorvuGlobalData::instance()->startTimeMs.load(), started);
            QCOMPARE(w.services().globalJobReceiver(), GlobalJobReceiver::instance());
            QThread *receiverThread = w.services().globalJobReceiver()->thread();
            // The receiver singleton runs on its own running thread while the window lives.
            QVERIFY(receiverThread != QThread::currentThread());
            QVERIFY(receiverThread->isRunning());
            CJob job("D_MOTOR", "STATUS_LESEN");
            // A queued job gives the runner something to poll. addJob returns true when it is
            // accepted.
            QVERIFY(JobQueue::instance()->addJob(job));
            // The runner polls at once (autostart); the hidden Pause entry pauses it.
            QVERIFY(w.services().runner());
            // Retried, since the runner starts polling shortly after construction.
            QTRY_VERIFY(!w.services().runner()->isPaused());
            w.findChild<QAction *>("actionPause")->trigger();
            QVERIFY(w.services().runner()->isPaused());
        }
        // The registry is back on this thread, usable after the window; the queue went with the window.
        QCOMPARE(GlobalJobReceiver::instance()->thread(), QThread::currentThread());
        QCOMPARE(JobQueue::instance()->count(), 0);
        MainWindow again({"korvu"});
        // A second window moves the receiver off the thread again, so start and stop can repeat
        // within one process.
        QVERIFY(GlobalJobReceiver::instance()->thread() != QThread::currentThread());
    }

    void plotWindows()
    {
        MainWindow w({"korvu", "simulation"});
        w.show();
        CJob first("D_MOTOR", "STATUS_LESEN");
        CJob second("D_EGS", "STATUS_GETRIEBE");
        second.virtualName = "GEAR";
        QVERIFY(JobQueue::instance()->addJob(first));
        QVERIFY(JobQueue::instance()->addJob(second));
        auto *plot1 = qobject_cast<PlotWindow *>(w.createPlotWindow(first, Qt::WindowFlags(0x37)));
        auto *plot2 = qobject_cast<PlotWindow *>(w.createPlotWindow(second, Qt::WindowFlags(0x37)));
        QVERIFY(plot1 && plot2);
        plot1->show();
        plot2->show();
        // Three sub-windows: ECU Jobs plus the two plots.
        QCOMPARE(w.subWindowList().size(), 3);
        QMdiSubWindow *sub1 = w.subWindowList().at(1);
        QCOMPARE(sub1->widget(), plot1);
        // A new plot sub-window opens at 800 x 400.
        QCOMPARE(sub1->size(), QSize(800, 400));

        QSignalSpy relayed(&w, &MainWindow::plotWidgetStatusChanged);
        // The plot's signal is relayed by the main window with the same arguments. The third
        // argument is the field name.
        emit plot2->plotWidgetStatusChanged(1, second, "STAT_GANG");
        QCOMPARE(relayed.size(), 1);
        QCOMPARE(relayed.first().at(2).toString(), QStringLiteral("STAT_GANG"));

        // Closed from inside, a plot window takes its own sub-window along, not the active one.
        w.mdiArea()->setActiveSubWindow(w.subWindowList().at(2));
        QPointer<QMdiSubWindow> guard1(sub1);
        plot1->close();
        // The QPointer turns null only once the sub-window is deleted, which happens later, hence
        // the retry.
        QTRY_VERIFY(guard1.isNull());
        QCOMPARE(w.subWindowList().size(), 2);
        QCOMPARE(w.subWindowList().at(1)->widget(), plot2);
        // The first job is gone and the second remains.
        QCOMPARE(JobQueue::instance()->count(), 1); // the closed window's job left the queue

        // A third one, created later, is the one remembered at close.
        CJob third("D_MOTOR", "IDENT");
        QVERIFY(JobQueue::instance()->addJob(third));
        // Created after plot2, so at close D_MOTOR/IDENT is the plot remembered, not D_EGS.
        w.createPlotWindow(third, Qt::WindowFlags(0x37))->show();
        QVERIFY(w.close());
        QCOMPARE(settings().value("windows", "lastPlotEcu").toString(), QStringLiteral("D_MOTOR"));
        QCOMPARE(settings().value("windows", "lastPlotJob").toString(), QStringLiteral("IDENT"));
        QVERIFY(settings().value("windows", "lastPlotGeom").toRect().isValid());
        const CJob stored = settings().value("windows", "lastJob").value<CJob>();
        QCOMPARE(stored.ecu, QByteArray("D_MOTOR"));
        QCOMPARE(stored.jobName, QByteArray("IDENT"));
    }

    // The Job Tool follows the program's mode: in simulation its Start runs without a library.
    // A tool window opened under a look is as large as its texts need in that look: no line of a
    // label, field or button is squeezed below its height (the Job Tool's form, designed at 526 x
    // 507 for 9 pt, cut "SPEICHER_LESEN" under the Light sheet's padding and its own 10 pt).
    void toolWindowsOpenWithTheirTextsWhole_data()
    {
        QTest::addColumn<QString>("look");
        // One row per look: the built-in dark style, then three deployed sheets chosen by name.
        for (const char *look : {"default", "Dark", "Light", "Midnight"})
            QTest::newRow(look) << QString::fromLatin1(look);
    }
    void toolWindowsOpenWithTheirTextsWhole()
    {
        QFETCH(QString, look);
        MainWindow w({"korvu"});
        w.resize(1060, 800);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        if (look == QLatin1String("default")) {
            // The default row applies the dark style directly instead of a sheet from the Themes
            // menu.
            w.themes().applyDarkStyle();
        } else {
            QAction *sheet = themeEntry(w, look);
            QVERIFY(sheet);
            sheet->trigger();
        }
        QStringList cut;
        for (const char *name : {"actionJob_Tool", "actionDetect_ECU", "actionCustom_jobs",
                                 "actionCustom_expressions", "actionTranslations", "actionStats",
                                 "actionScripts", "actionPLX_Config", "actionInnovate_Config"}) {
            const int before = int(w.subWindowList().size());
            w.findChild<QAction *>(name)->trigger();
            QCoreApplication::processEvents();
            const QList<QMdiSubWindow *> subs = w.subWindowList();
            // Each tool action must add exactly one sub-window. Its name is printed on failure.
            QVERIFY2(subs.size() == before + 1, name);
            QMdiSubWindow *sub = subs.last();
            // Every visible descendant is inspected, skipping the editors inside combo and spin
            // boxes.
            for (QWidget *c : sub->widget()->findChildren<QWidget *>()) {
                // The editor inside a combo or spin box is sized by it.
                if (!c->isVisibleTo(sub) || qobject_cast<QComboBox *>(c->parentWidget()) ||
                    qobject_cast<QAbstractSpinBox *>(c->parentWidget()))
                    continue;
                const auto *label = qobject_cast<QLabel *>(c);
                // Counted as text: non-empty single-line labels without a pixmap, line edits,
                // combos, buttons and spin boxes. Word-wrapped labels are left out, since their
                // height depends on their width.
                const bool text =
                    (label && !label->text().isEmpty() && !label->wordWrap() && label->pixmap().isNull()) ||
                    qobject_cast<QLineEdit *>(c) || qobject_cast<QComboBox *>(c) ||
                    qobject_cast<QAbstractButton *>(c) || qobject_cast<QAbstractSpinBox *>(c);
                // A widget shorter than its size hint is recorded. A 20 px button whose hint is 24
                // px appears as "... 20 px of 24".
                if (text && c->height() < c->sizeHint().height())
                    cut << QStringLiteral("%1 %2 %3 in %4 %5: %6 px of %7")
                               .arg(QLatin1String(name), QLatin1String(c->metaObject()->className()),
                                    c->objectName(),
                                    QLatin1String(c->parentWidget()->metaObject()->className()),
                                    c->parentWidget()->objectName())
                               .arg(c->height())
                               .arg(c->sizeHint().height());
            }
            // Each tool is closed before the next opens, so the count compared at 664 starts from
            // the same base each time.
            sub->close();
            QCoreApplication::processEvents();
        }
        // All cut widgets across all tools are reported together.
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
    }

    void jobToolFollowsMode_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("normal") << QStringList{"korvu"};
        QTest::newRow("simulation") << QStringList{"korvu", "simulation"};
    }
    void jobToolFollowsMode()
    {
        QFETCH(QStringList, args);
        MainWindow w(args);
        w.findChild<QAction *>("actionJob_Tool")->trigger();
        auto *tool = w.findChild<JobTool *>();
        QVERIFY(tool);
        auto *simulate = tool->findChild<QCheckBox *>("checkBox");
        // The tool's simulate box mirrors the program's mode.
        QCOMPARE(simulate->isChecked(), w.services().simulation());
        // In normal mode only the box is checked. Start is exercised only in simulation.
        if (!w.services().simulation())
            return;
        // One iteration keeps the run short.
        tool->findChild<QLineEdit *>("iterationCountLineEdit")->setText("1");
        tool->findChild<QPushButton *>("pushButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!tool->isRunning(), 10000);
        const QString shown = tool->findChild<QTextEdit *>("textEdit")->toPlainText();
        // The run's output must end with "file closed" and never mention the library.
        QVERIFY2(shown.endsWith(QLatin1String("file closed")), qPrintable(shown));
        QVERIFY2(!shown.contains(QLatin1String("EDIABAS API library")), qPrintable(shown));
        // Deletes the log file the run wrote, so it does not linger in the working folder.
        QFile::remove(tool->currentLogFileName());
    }

    // The plot window's Data Log button: shown, opens one Data Logger window with "[Active jobs]"
    // selected; a second click brings the same window back.
    void dataLogButton()
    {
        MainWindow w({"korvu", "simulation"});
        w.show();
        CJob job("D_MOTOR", "STATUS_LESEN");
        QVERIFY(JobQueue::instance()->addJob(job));
        auto *plot = qobject_cast<PlotWindow *>(w.createPlotWindow(job, Qt::WindowFlags(0x37)));
        QVERIFY(plot);
        plot->show();
        auto *button = plot->findChild<QPushButton *>(QStringLiteral("btnDataLog"));
        QVERIFY(button && button->isVisibleTo(plot));
        // Counts the LoggingWindow sub-windows of the main window.
        const auto loggers = [&w] {
            QList<LoggingWindow *> found;
            for (QMdiSubWindow *sub : w.subWindowList())
                if (auto *l = qobject_cast<LoggingWindow *>(sub->widget()))
                    found << l;
            return found;
        };
        button->click();
        QCOMPARE(loggers().size(), 1);
        auto *combo = loggers().first()->findChild<QComboBox *>(QStringLiteral("cmbPreset"));
        QCOMPARE(combo->currentText(), QStringLiteral("[Active jobs]"));
        // The selection is cleared, so the second click must reselect "[Active jobs]" itself.
        combo->setCurrentIndex(-1);
        button->click();
        QCOMPARE(loggers().size(), 1);
        QCOMPARE(combo->currentText(), QStringLiteral("[Active jobs]"));
        // The existing logger is brought to the front as the active sub-window.
        QCOMPARE(w.mdiArea()->activeSubWindow()->widget(), loggers().first());
        // Removes the job, so the global queue stays empty for later tests.
        JobQueue::instance()->removeJob(job);
    }

    // "Start jobs" in the Data Logger queues a custom job of the user's file with its own definition.
    void dataLoggerStartsCustomJobs()
    {
        // Written into the working folder's config directory. The virtual name MY_SET differs from
        // the job name it stands for.
        TestUtil::writeFile(
            m_dir.filePath("config/customjobs.xml"),
            "<?xml version=\"1.0\"?>\n<customjobs>\n<customjob ecu=\"D_MOTOR\"><jobname>"
            "STATUS_BLOCK_LESEN</jobname><virtualname>MY_SET</virtualname><comment>c</comment>"
            "<argument>3;JA;ID;0x0A1B</argument></customjob>\n</customjobs>\n");
        // The preset refers to the custom job only by ECU and virtual name.
        QVERIFY(DataLoggerUtils::savePreset("CUSTOM", {DataLoggerSet::entry("D_MOTOR", "MY_SET", "X")}));
        MainWindow w({"korvu", "simulation"});
        w.show();
        // The slot is called directly and returns the logger window it opened.
        LoggingWindow *logger = w.on_actionLogging_triggered();
        auto *combo = logger->findChild<QComboBox *>(QStringLiteral("cmbPreset"));
        combo->setCurrentIndex(combo->findText("CUSTOM"));
        logger->findChild<QPushButton *>(QStringLiteral("btnStartJobs"))->click();
        const QList<CJob> queued = JobQueue::instance()->jobs();
        // Found by virtual name. The job name and argument must come from the XML definition, not
        // from the preset.
        const auto it = std::find_if(queued.begin(), queued.end(),
                                     [](const CJob &j) { return j.virtualName == "MY_SET"; });
        QVERIFY(it != queued.end());
        QCOMPARE(it->jobName, QByteArray("STATUS_BLOCK_LESEN"));
        QCOMPARE(it->argument, QByteArray("3;JA;ID;0x0A1B"));
        // Empties the global queue for later tests.
        for (CJob j : queued)
            JobQueue::instance()->removeJob(j);
        QFile::remove(m_dir.filePath("config/customjobs.xml"));
    }

    // Tools > Scripts: a further console on each use, inside the visible area, gone when closed.
    void scriptsEntry()
    {
        MainWindow w({"korvu"});
        w.resize(1200, 800);
        w.show();
        auto *action = w.findChild<QAction *>("actionScripts");
        QVERIFY(action && action->isVisible());
        QCOMPARE(action->text(), QStringLiteral("Scripts"));
        // Sixth entry of Tools, right after AI Chat.
        QCOMPARE(w.findChild<QMenu *>("menuTools")->actions().indexOf(action), 5);
        const int before = int(w.subWindowList().size());
        action->trigger();
        // Two triggers open two consoles with distinct widgets (checked at 793).
        action->trigger();
        QCOMPARE(int(w.subWindowList().size()), before + 2);
        QMdiSubWindow *sub = w.subWindowList().last();
        QCOMPARE(sub->windowTitle(), QStringLiteral("Scripting console"));
        QVERIFY(qobject_cast<ScriptRunnerWindow *>(sub->widget()));
        QVERIFY(w.mdiArea()->viewport()->rect().contains(sub->geometry()));
        QVERIFY(sub->widget() != w.subWindowList().at(before)->widget());
        const QPointer<ScriptRunnerWindow> console(qobject_cast<ScriptRunnerWindow *>(sub->widget()));
        sub->close();
        // The console is deleted once its sub-window closes.
        QTRY_VERIFY(!console);
    }

    // Tools > AI Chat: a placeholder at once, the panel a moment later in its place; each use a new panel.
    void aiChatEntry()
    {
        QTcpServer closed; // a local port where no Ollama answers
        // serverPort() is the port the system picked. Closing the server leaves the URL pointing
        // at a local port where nothing listens.
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        settings().setValue("ai", "ollamaUrl",
                            QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
        closed.close();
        MainWindow w({"korvu"});
        w.resize(1200, 800);
        w.show();
        auto *action = w.findChild<QAction *>("actionAI_Chat");
        QVERIFY(action && action->isVisible());
        QCOMPARE(action->text(), QStringLiteral("AI Chat"));
        auto *tools = w.findChild<QMenu *>("menuTools");
        // Fifth entry of Tools.
        QCOMPARE(tools->actions().indexOf(action), 4);
        const int before = w.subWindowList().size();
        action->trigger();
        QCOMPARE(w.subWindowList().size(), before + 1);
        QMdiSubWindow *placeholder = w.subWindowList().last();
        QCOMPARE(placeholder->windowTitle(), QStringLiteral("AI Chat"));
        QCOMPARE(placeholder->widget()->findChild<QLabel *>()->text(), QStringLiteral("Loading AI Chat..."));
        // A maximum of 0 puts the progress bar in busy mode.
        QCOMPARE(placeholder->widget()->findChild<QProgressBar *>()->maximum(), 0);
        const QPointer<QMdiSubWindow> gone(placeholder);
        // The placeholder is deleted and the panel takes its place, so the count stays at before +
        // 1.
        QTRY_VERIFY(!gone);
        QCOMPARE(w.subWindowList().size(), before + 1);
        QMdiSubWindow *sub = w.subWindowList().last();
        QCOMPARE(sub->windowTitle(), QStringLiteral("AI Chat"));
        auto *panel = qobject_cast<AIChatPanel *>(sub->widget());
        QVERIFY(panel);
        QVERIFY(panel->testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(w.mdiArea()->viewport()->rect().contains(sub->geometry()));
        // Retried, because the provider is settled after the panel appears.
        QTRY_COMPARE(panel->currentProviderId(), QStringLiteral("ollama"));

        action->trigger();
        // A second use adds another sub-window with a new panel, which arrives later, hence the
        // retries.
        QTRY_COMPARE(w.subWindowList().size(), before + 2);
        QTRY_VERIFY(qobject_cast<AIChatPanel *>(w.subWindowList().last()->widget()));
        QVERIFY(w.subWindowList().last()->widget() != panel);
        const QPointer<AIChatPanel> closing(panel);
        sub->close();
        QTRY_VERIFY(!closing);
    }

    void jobControlPageFound()
    {
        // Only the application folder counts, not the working directory.
        QVERIFY(TestUtil::writeFile(m_dir.filePath("www/jobcontrol.html"), "<html></html>"));
        // The file in the working folder is ignored, so the search returns an empty string.
        QVERIFY(MainWindow::findJobControlPage().isEmpty());
        QTemporaryDir app;
        LocalPages::setAppDir(app.path());
        QVERIFY(TestUtil::writeFile(app.filePath("www/jobcontrol.html"), "<html></html>"));
        // Found in the application folder and returned as an absolute path.
        QCOMPARE(MainWindow::findJobControlPage(),
                 QFileInfo(app.filePath("www/jobcontrol.html")).absoluteFilePath());
        MainWindow w({"korvu"});
        // The Job Control entry is visible while the page can be found.
        QVERIFY(w.findChild<QAction *>("actionJob_Control")->isVisible());
        // Resets the application folder so later tests do not find the page.
        LocalPages::setAppDir(QString());
        QVERIFY(QFile::remove(m_dir.filePath("www/jobcontrol.html")));
    }

    // The 3D surface opens from the Tools menu; the two HTML chart entries stay hidden.
    void chartEntries()
    {
        MainWindow w({"korvu"});
        w.show();
        auto *map = w.findChild<QAction *>("actionMap3D");
        QVERIFY(map->isVisible());
        QVERIFY(!w.findChild<QAction *>("actionWeb_View")->isVisible());
        QVERIFY(!w.findChild<QAction *>("actionBar_Graph")->isVisible());
        CJob job("ECU", "STATUS_MAP");
        job.virtualName = "MY_MAP";
        QMdiSubWindow *sub = w.open3DSurface(job);
        // A surface opened for a job carries its virtual name in the title.
        QCOMPARE(sub->windowTitle(), QString("3D Surface: MY_MAP"));
        QVERIFY(qobject_cast<Map3DWindow *>(sub->widget()));
        // With OpenGL the surface draws; without (offscreen with no display) the window says so.
        auto *surface = static_cast<Map3DWindow *>(sub->widget());
        // The error label is present exactly when no graph exists.
        QCOMPARE(bool(surface->findChild<QLabel *>("surfaceError")), !surface->graph());
        const int before = w.subWindowList().size();
        map->trigger();
        QCOMPARE(w.subWindowList().size(), before + 1);
        // Opened from the menu without a job, the title has no name after it.
        QCOMPARE(w.subWindowList().last()->windowTitle(), QString("3D Surface"));
        QVERIFY(w.mdiArea()->viewport()->rect().contains(w.subWindowList().last()->geometry()));
    }
};

// QTEST_MAIN builds the QApplication the windows need and runs each private slot in declaration
// order, with init() before each.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
