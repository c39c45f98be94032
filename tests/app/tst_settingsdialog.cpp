// The settings dialog: live service rows and their requests, Apply and its failures, and the
// EDIABAS page (ECU folder, implementation, interface, connection test).
#include "apidouble.h"
#include "app/settingsdialog.h"
#include "asnobody.h"
#include "base/appsettings.h"
#include "base/colorcontrast.h"
#include "ediabas/ediabasapi.h"
#include "ediabas/ediabasapidetect.h"
#include "ediabas/ediabasloader.h"
#include "ediabasconfig/configdialogsupport.h"
#include "jobs/cjob.h"
#include "jobs/jobqueue.h"
#include "jobs/qrunnerthread.h"
#include "jobs/runnerservice.h"
#include "pebuilder.h"
#include "platform/modulerecord.h"
#include "recording/databaseworker.h"
#include "recording/loggingservice.h"
#include "statustone.h"
#include "testutil.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <sys/fsuid.h>
#include <unistd.h>

namespace {

// Read for owner, group and others with no write bit, for files and folders that must not be
// written.
const QFile::Permissions kReadable = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
// Read and traverse for everyone, write only for the owner: another user can enter the folder but
// cannot create or replace files in it.
const QFile::Permissions kOpenDir =
    kReadable | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;

} // namespace

// Each test builds its own SettingsDialog. Message boxes and questions go through the handlers set
// in initTestCase, so m_messages collects "title: text" lines and m_questions collects question
// titles. m_answer is the reply given to every question, and m_count numbers the folders made by
// loadedFolder.
class TestSettingsDialog : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    int m_count = 0;
    QStringList m_messages;
    QStringList m_questions;
    bool m_answer = false;

    // Creates a new numbered folder (1, 2, ...) holding an api64.dll whose version resource names
    // either BMW or EdiabasLib. That file is recorded as the loaded EDIABAS module, so the
    // dialog's EDIABAS page reads files next to it. Returns an empty string if the file cannot be
    // written; cleanup() forgets the module again.
    QString loadedFolder(bool bmw)
    {
        const QString dir = m_dir.filePath(QString::number(++m_count));
        const QByteArray image = bmw ? PeBuilder::image(PeBuilder::versionBlock(PeBuilder::simpleVersion(
                                           0x00070003, 0, "BMW AG", "EDIABAS API", "(c) BMW AG", "EDIABAS")))
                                     : PeBuilder::image(PeBuilder::versionBlock(PeBuilder::simpleVersion(
                                           0x00010000, 0, "", "EdiabasLib", "(c) Someone", "EdiabasLib")));
        if (!TestUtil::writeFile(dir + "/api64.dll", image))
            return {};
        ModuleRecord::noteLoaded(EdiabasLoader::moduleName, dir + "/api64.dll");
        return dir;
    }

    template <typename T> static T *child(QWidget *w, const char *name)
    {
        // Looks a widget up by objectName, which ties these tests to the dialog's object names.
        return w->findChild<T *>(QString::fromLatin1(name));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The temporary folder is open to other users but writable only by the owner; tests widen
        // or narrow this and restore it.
        QFile::setPermissions(m_dir.path(), kOpenDir);
        // Replacing the message and question boxes keeps every dialog call from blocking on a
        // modal box.
        ConfigDialogSupport::setMessageHandler(
            [this](QMessageBox::Icon, const QString &title, const QString &text) {
                m_messages << title + ": " + text;
            });
        ConfigDialogSupport::setQuestionHandler([this](const QString &title, const QString &) {
            m_questions << title;
            return m_answer;
        });
    }
    void init()
    {
        m_messages.clear();
        m_questions.clear();
        // Each test function writes its own ini file, e.g. korvu-serviceRows.ini, so settings
        // written by one test are not read by the next.
        AppSettings::instance().setFileName(
            m_dir.filePath(QStringLiteral("korvu-%1.ini").arg(QTest::currentTestFunction())));
    }
    void cleanup()
    {
        // Forgets any module noted by loadedFolder or the connection tests and drops the JobQueue
        // singleton, so the next test starts with no loaded EDIABAS and no queued jobs.
        ModuleRecord::noteUnloaded(EdiabasLoader::moduleName);
        JobQueue::destroy();
    }

    void serviceRows()
    {
        QRunnerThread runner(true); // starts paused, never run
        CJob a("D_MOTOR", "STATUS_A"), b("D_MOTOR", "STATUS_B");
        // The two queued jobs give the "(2 jobs)" count in the status text.
        JobQueue::instance()->addJob(a);
        JobQueue::instance()->addJob(b);
        SettingsDialog dialog;
        dialog.setRunnerThread(&runner);
        auto *status = child<QLabel>(&dialog, "runnerStatus");
        auto *button = child<QPushButton>(&dialog, "runnerBtn");
        QCOMPARE(status->text(), QStringLiteral("○ Paused  (2 jobs)"));
        QCOMPARE(button->text(), QStringLiteral("Resume"));
        QSignalSpy start(&dialog, &SettingsDialog::runnerStartRequested);
        QSignalSpy stop(&dialog, &SettingsDialog::runnerStopRequested);
        // The button only emits runnerStartRequested. The runner is unpaused by hand, and
        // onPollTimer is called directly so the row refreshes without waiting for the timer.
        button->click();
        QCOMPARE(start.count(), 1);
        runner.unpause();
        dialog.onPollTimer();
        QCOMPARE(status->text(), QStringLiteral("● Running  (2 jobs)"));
        QCOMPARE(statusTone(status), QStringLiteral("green"));
        QCOMPARE(button->text(), QStringLiteral("Pause"));
        button->click();
        QCOMPARE(stop.count(), 1);

        // Without a logging service the row says so, and setting one switches it to Ready. The
        // database row reports Stopped with no worker set, and its button asks for a start through
        // databaseStartRequested.
        QCOMPARE(child<QLabel>(&dialog, "loggingStatus")->text(), QStringLiteral("○ Not available"));
        dialog.setLoggingService(LoggingService::instance());
        QCOMPARE(child<QLabel>(&dialog, "loggingStatus")->text(), QStringLiteral("● Ready"));
        QCOMPARE(child<QLabel>(&dialog, "dbStatus")->text(), QStringLiteral("○ Stopped"));
        QSignalSpy dbStart(&dialog, &SettingsDialog::databaseStartRequested);
        child<QPushButton>(&dialog, "dbBtn")->click();
        QCOMPARE(dbStart.count(), 1);
    }

    // The Menu button works from the Service page: it shows the EDIABAS page, whose menu it opens.
    // The page list shows its entries whole, also after a larger font.
    void menuButtonAndPageList_data()
    {
        QTest::addColumn<int>("pointSize");
        QTest::newRow("default font") << 0;
        QTest::newRow("large font") << 14;
    }
    void menuButtonAndPageList()
    {
        QFETCH(int, pointSize);
        SettingsDialog dialog;
        // A point size of 0 keeps the default font; 14 checks that the page list still fits the
        // wider text.
        if (pointSize > 0) {
            QFont font = dialog.font();
            font.setPointSize(pointSize);
            dialog.setFont(font);
        }
        dialog.show();
        // The dialog is shown and exposed so the list has its real geometry before item widths are
        // measured.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
        auto *list = child<QListWidget>(&dialog, "categoryList");
        for (int row = 0; row < list->count(); ++row) {
            const QRect item = list->visualItemRect(list->item(row));
            const int text = list->fontMetrics().horizontalAdvance(list->item(row)->text());
            // Each entry's left edge plus its text width must fit in the viewport, so no entry is
            // clipped; the failure message gives the entry, its width and the room.
            QVERIFY2(item.left() + text <= list->viewport()->width(),
                     qPrintable(QStringLiteral("%1: %2 wide in %3")
                                    .arg(list->item(row)->text())
                                    .arg(text)
                                    .arg(list->viewport()->width())));
        }
        auto *menuButton = child<QToolButton>(&dialog, "menuButton");
        // Index 0 of the stack is the page shown when the dialog opens.
        QCOMPARE(child<QStackedWidget>(&dialog, "pageStack")->currentIndex(), 0);
        QStringList entries;
        QTimer closer; // the menu runs its own loop until it is closed
        closer.setInterval(20);
        // Every 20 ms the timer looks for the open menu. Once found, it records its actions'
        // texts, closes it so the click returns, and stops itself.
        connect(&closer, &QTimer::timeout, this, [&] {
            QWidget *popup = QApplication::activePopupWidget();
            if (!popup)
                return;
            for (QAction *action : popup->actions())
                entries << action->text();
            popup->close();
            closer.stop();
        });
        closer.start();
        // The click opens the menu, whose own loop ends only when the timer closes it.
        QTest::mouseClick(menuButton, Qt::LeftButton);
        QTRY_VERIFY(!entries.isEmpty());
        // Opening the menu switched both the stack and the page list to index 1, the EDIABAS page.
        QCOMPARE(child<QStackedWidget>(&dialog, "pageStack")->currentIndex(), 1);
        QCOMPARE(list->currentRow(), 1);
        QVERIFY2(entries.contains("Detect EDIABAS installations...") && entries.contains("Test connection"),
                 qPrintable(entries.join('|')));
        QVERIFY(menuButton->menu());
    }

    // The recorder's queue colours the row: green up to 100 waiting executions, orange beyond.
    void databaseQueue_data()
    {
        // Rows at 0, 100 and 101 mark the edge: 100 waiting executions are still green, and 101
        // turns orange.
        QTest::addColumn<int>("queued");
        QTest::addColumn<QString>("style");
        QTest::newRow("empty") << 0 << "green";
        QTest::newRow("100 waiting") << 100 << "green";
        QTest::newRow("101 waiting") << 101 << "orange";
    }

    void databaseQueue()
    {
        QFETCH(int, queued);
        QFETCH(QString, style);
        QTemporaryDir folder;
        // No writer runs: what is queued stays queued.
        DatabaseWorker worker(folder.path());
        for (int i = 0; i < queued; ++i)
            worker.onJobFinished(JobPtr::create("D_MOTOR", "STATUS_LESEN"), 0);
        SettingsDialog dialog;
        dialog.setDatabaseWorker(&worker);
        auto *status = child<QLabel>(&dialog, "dbStatus");
        // With a worker attached, the row says Running with its queue length and offers Stop.
        QCOMPARE(status->text(), QStringLiteral("● Running  queue: %1").arg(queued));
        QCOMPARE(statusTone(status), style);
        QCOMPARE(child<QPushButton>(&dialog, "dbBtn")->text(), QStringLiteral("Stop"));
    }

    // A day's file that cannot be written: the row says so (as the status bar does), not "Running".
    void databaseFailing()
    {
        QTemporaryDir folder;
        // A plain file named not-a-folder sits where the worker's folder path leads, so the day
        // file under not-a-folder/db cannot be created.
        QVERIFY(TestUtil::writeFile(folder.filePath("not-a-folder"), "x"));
        DatabaseWorker worker(folder.filePath("not-a-folder/db"));
        // One execution is queued before the writer starts, so it stays queued while writing fails
        // and shows as queue: 1.
        worker.onJobFinished(JobPtr::create("D_MOTOR", "STATUS_LESEN"), 0);
        QThread *writer = QThread::create([&worker] { worker.process(); });
        writer->start();
        // The writer thread runs process() until it reports the failure; the dialog is built only
        // then, so its first text already shows it.
        QTRY_VERIFY_WITH_TIMEOUT(worker.isDatabaseFailing(), 20000);
        SettingsDialog dialog;
        dialog.setDatabaseWorker(&worker);
        auto *status = child<QLabel>(&dialog, "dbStatus");
        // The label names only the file, while its tooltip carries the full native path.
        QVERIFY2(status->text().startsWith(QStringLiteral("● Paused: cannot write ") +
                                           QFileInfo(worker.dayDatabasePath()).fileName()),
                 qPrintable(status->text()));
        QVERIFY2(status->text().endsWith(QStringLiteral("queue: 1")), qPrintable(status->text()));
        QVERIFY(status->toolTip().contains(QDir::toNativeSeparators(worker.dayDatabasePath())));
        // The colour is taken from a style sheet of the form "color: value;": the text after the
        // first space minus its last character, so "color: #aabbcc;" gives "#aabbcc".
        const QColor ink(status->styleSheet().section(QLatin1Char(' '), 1).chopped(1));
        QVERIFY2(ink.isValid() && ink != QColor(Qt::green), qPrintable(status->styleSheet()));
        // The warning colour must not be the green of a running row and must reach the text
        // contrast ratio against the window background.
        QVERIFY(ColorContrast::ratio(ink, dialog.palette().color(QPalette::Window)) >= ColorContrast::kText);
        // With KORVU_SHOT set, a screenshot of the dialog is saved under that prefix.
        if (qEnvironmentVariableIsSet("KORVU_SHOT"))
            dialog.grab().save(qEnvironmentVariable("KORVU_SHOT") + QStringLiteral("-settings.png"));
        // The worker is stopped and its writer waited for before the thread is joined. The QThread
        // from QThread::create has no parent, so it is deleted by hand.
        worker.stop();
        QVERIFY(worker.waitForWriter(30000));
        writer->wait();
        delete writer;
    }

    // "Detect EDIABAS" over places of the test's own: the chooser lists them, the chosen one is
    // remembered and written by Apply; no place gives a message instead.
    void detectionChooser()
    {
        // Two folders each hold an api64.dll; only second also holds api64.exe, and only second is
        // expected to be listed as BMW-like.
        const QString first = m_dir.filePath("detect/a"), second = m_dir.filePath("detect/b");
        QVERIFY(TestUtil::writeFile(first + "/api64.dll", "MZ"));
        QVERIFY(TestUtil::writeFile(second + "/api64.dll", "MZ"));
        QVERIFY(TestUtil::writeFile(second + "/api64.exe", "MZ"));
        EdiabasApiDetect::Places places;
        // commonFolders lists second before first, yet the chooser must list first in row 0 and
        // second in row 1.
        places.commonFolders = {second, first};
        SettingsDialog dialog;
        dialog.setDetectPlaces(places);
        QStringList listed;
        // onDetectEdiabasClicked waits in the chooser's modal loop, so a zero timer queued
        // beforehand runs inside that loop. It reads the listed texts, picks row 1 (second) and
        // clicks Remember.
        QTimer::singleShot(0, this, [&] {
            QWidget *chooser = QApplication::activeModalWidget();
            QVERIFY(chooser && chooser->objectName() == QLatin1String("detectedChooser"));
            auto *list = chooser->findChild<QListWidget *>(QStringLiteral("candidateList"));
            for (int i = 0; i < list->count(); ++i)
                listed << list->item(i)->text();
            list->setCurrentRow(1);
            chooser->findChild<QPushButton *>(QStringLiteral("rememberButton"))->click();
        });
        dialog.onDetectEdiabasClicked();
        QCOMPARE(listed.size(), 2);
        QVERIFY2(listed[0].contains(QDir::toNativeSeparators(first)) && listed[0].contains("EdiabasLib-like"),
                 qPrintable(listed[0]));
        QVERIFY2(listed[1].contains(QDir::toNativeSeparators(second)) && listed[1].contains("BMW-like"),
                 qPrintable(listed[1]));
        // The remembered path is the canonical path of second's DLL; both the status label and the
        // detectedPath setting written by apply() must carry it.
        const QString chosen = QFileInfo(second + "/api64.dll").canonicalFilePath();
        QVERIFY2(
            child<QLabel>(&dialog, "ediabasStatusLabel")->text().contains(QDir::toNativeSeparators(chosen)),
            qPrintable(child<QLabel>(&dialog, "ediabasStatusLabel")->text()));
        dialog.apply();
        QCOMPARE(QDir::fromNativeSeparators(
                     TestUtil::parseIni(AppSettings::instance().fileName()).value("ediabas/detectedPath")),
                 chosen);

        // With no places to search, detection shows one message and the status label says nothing
        // was found.
        dialog.setDetectPlaces(EdiabasApiDetect::Places{});
        dialog.onDetectEdiabasClicked();
        QCOMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages[0].startsWith("Detect EDIABAS: No api64.dll was found"),
                 qPrintable(m_messages[0]));
        QCOMPARE(child<QLabel>(&dialog, "ediabasStatusLabel")->text(),
                 QStringLiteral("No EDIABAS installations found"));
    }

    void applyWritesAndReportsFailures()
    {
        // The stored value BMW is shown as the combo entry whose data is bmw, and apply writes
        // that data back.
        AppSettings::instance().setValue("ediabas", "implementation", "BMW");
        SettingsDialog dialog;
        auto *impl = child<QComboBox>(&dialog, "cmbImpl");
        QCOMPARE(impl->currentData().toString(), QStringLiteral("bmw"));
        // Unchecking the runner box must appear as runner\autostart=false in the file, because
        // QSettings writes a nested key inside [services] with a backslash.
        child<QCheckBox>(&dialog, "runnerCheck")->setChecked(false);
        QSignalSpy applied(&dialog, &SettingsDialog::settingsApplied);

        const QString ini = AppSettings::instance().fileName();
        // The ini file is made read-only and the folder unwritable, and apply() runs inside an
        // AsNobody scope, so saving fails. The scope ends at the closing brace, before permissions
        // are restored for the second apply.
        QFile::setPermissions(ini, kReadable);
        QFile::setPermissions(m_dir.path(), kReadable | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
        {
            AsNobody nobody;
            dialog.apply();
        }
        QFile::setPermissions(m_dir.path(), kOpenDir);
        QFile::setPermissions(ini, kReadable | QFile::WriteOwner);
        // A failed save emits no settingsApplied and shows exactly one message.
        QCOMPARE(applied.count(), 0);
        QCOMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages[0].startsWith("Settings: The settings could not be saved"),
                 qPrintable(m_messages[0]));

        // The same dialog applies again once the file is writable, and this time the values reach
        // the file.
        dialog.apply();
        QCOMPARE(applied.count(), 1);
        const auto values = TestUtil::parseIni(ini);
        QCOMPARE(values.value("services/runner\\autostart"), QStringLiteral("false"));
        QCOMPARE(values.value("services/database\\enabled"), QStringLiteral("true"));
        QCOMPARE(values.value("ediabas/implementation"), QStringLiteral("bmw"));
        // detectedPath is written even though no detection ran in this test.
        QVERIFY(values.contains("ediabas/detectedPath"));
    }

    void ediabasPageEcuPath()
    {
        // The EdiabasLib DLL folder makes the page read EdiabasLib.config from the same folder.
        // The file uses CRLF line ends so the rewrite below shows they are kept.
        const QString dir = loadedFolder(false);
        const QString config = dir + "/EdiabasLib.config";
        const QString oldFolder = m_dir.filePath("ecu-old"), newFolder = m_dir.filePath("ecu-new");
        const QByteArray content = "<appSettings>\r\n  <add key=\"EcuPath\" value=\"" + oldFolder.toUtf8() +
                                   "\"/>\r\n  <add key=\"Interface\" value=\"STD:OBD\"/>\r\n"
                                   "  <add key=\"ObdComPort\" value=\"COM3\"/>\r\n</appSettings>\r\n";
        QVERIFY(TestUtil::writeFile(config, content));
        SettingsDialog dialog;
        // Row 1 of the page list opens the EDIABAS page.
        child<QListWidget>(&dialog, "categoryList")->setCurrentRow(1);
        auto *line = child<QLineEdit>(&dialog, "lineEcuPath");
        QCOMPARE(QDir::fromNativeSeparators(line->text()), oldFolder);
        QCOMPARE(child<QLabel>(&dialog, "ecuPathSourceLabel")->text(),
                 QStringLiteral("(source: %1)").arg(QDir::toNativeSeparators(config)));
        QCOMPARE(child<QLabel>(&dialog, "lblInterfaceValue")->text(), QStringLiteral("STD:OBD"));
        QCOMPARE(child<QLabel>(&dialog, "lblComPortValue")->text(), QStringLiteral("COM3"));

        QSignalSpy applied(&dialog, &SettingsDialog::settingsApplied);
        // Clearing the path asks "Clear ECU path". Answering no (m_answer false) leaves the file
        // byte for byte unchanged and emits no settingsApplied.
        line->setText(QString());
        m_answer = false;
        dialog.apply();
        QCOMPARE(m_questions, QStringList({"Clear ECU path"}));
        QCOMPARE(applied.count(), 0);
        QCOMPARE(TestUtil::readFile(config), content);

        // The trailing space is dropped, so afterwards the file differs from the original only in
        // the EcuPath value, keeping every other line and the CRLF ends.
        line->setText(newFolder + " ");
        dialog.apply();
        QCOMPARE(applied.count(), 1);
        QCOMPARE(TestUtil::readFile(config),
                 QByteArray(content).replace(oldFolder.toUtf8(), newFolder.toUtf8()));
    }

    void failedEcuPathWriteOffersDiscard()
    {
        const QString dir = loadedFolder(false);
        const QString config = dir + "/EdiabasLib.config";
        const QByteArray content = "<appSettings>\n  <add key=\"EcuPath\" value=\"/old\"/>\n</appSettings>\n";
        QVERIFY(TestUtil::writeFile(config, content));
        // Without write on its folder, EdiabasLib.config cannot be rewritten by the unprivileged
        // user.
        QFile::setPermissions(dir, kReadable | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
        // korvu.ini stays writable for the unprivileged user; only the ECU configuration is not.
        QFile::setPermissions(m_dir.path(), kOpenDir | QFile::WriteGroup | QFile::WriteOther);
        SettingsDialog dialog;
        child<QListWidget>(&dialog, "categoryList")->setCurrentRow(1);
        auto *line = child<QLineEdit>(&dialog, "lineEcuPath");
        line->setText("/new");
        QSignalSpy applied(&dialog, &SettingsDialog::settingsApplied);
        m_answer = false; // Cancel
        {
            AsNobody nobody;
            // The failed write asks "Save ECU path"; Cancel keeps the edited text and applies
            // nothing.
            dialog.apply();
        }
        QCOMPARE(m_questions, QStringList({"Save ECU path"}));
        QCOMPARE(applied.count(), 0);
        QCOMPARE(line->text(), QStringLiteral("/new"));
        m_answer = true; // Discard
        {
            AsNobody nobody;
            // Discard puts the path from the file back into the line and lets apply finish,
            // emitting settingsApplied once.
            dialog.apply();
        }
        QCOMPARE(applied.count(), 1);
        QCOMPARE(QDir::fromNativeSeparators(line->text()), QStringLiteral("/old"));
        // Permissions are restored before the file is read back, and it must still hold the
        // original content.
        QFile::setPermissions(m_dir.path(), kOpenDir);
        QFile::setPermissions(dir, kOpenDir);
        QCOMPARE(TestUtil::readFile(config), content);
    }

    void bmwInterfaceAndPort()
    {
        const QString dir = loadedFolder(true);
        // A BMW-like DLL folder makes the page read the interface from ediabas.ini and the port
        // from obd.ini, shown with its section as "Com2   [OBD]".
        QVERIFY(TestUtil::writeFile(dir + "/ediabas.ini", "[Configuration]\r\nInterface=STD:OBD\r\n"));
        QVERIFY(TestUtil::writeFile(dir + "/obd.ini", "[OBD]\r\nPort=Com2\r\n"));
        SettingsDialog dialog;
        child<QListWidget>(&dialog, "categoryList")->setCurrentRow(1);
        QCOMPARE(child<QLabel>(&dialog, "lblInterfaceValue")->text(), QStringLiteral("STD:OBD"));
        QCOMPARE(child<QLabel>(&dialog, "lblComPortValue")->text(), QStringLiteral("Com2   [OBD]"));
        QCOMPARE(child<QPushButton>(&dialog, "btnConfigureInterface")->text(),
                 QStringLiteral("Configure BMW EDIABAS..."));
    }

    void connectionTest()
    {
        SettingsDialog dialog;
        dialog.onMenuTestConnection(); // nothing loaded: refused, nothing called
        QCOMPARE(m_messages.size(), 1);
        QVERIFY(m_messages[0].startsWith("Test connection: No api64.dll is currently loaded"));

        m_messages.clear();
        // The API is pointed at the test double with an empty script and noted as the loaded
        // module, so the connection test is allowed to run.
        QVERIFY(EdiabasApi::setLibraryPath(ApiDouble::path()));
        ApiDouble::setScript({});
        ModuleRecord::noteLoaded(EdiabasLoader::moduleName, ApiDouble::path());
        QSignalSpy finished(&dialog, &SettingsDialog::connectionTestFinished);
        dialog.onMenuTestConnection();
        // The test runs asynchronously; connectionTestFinished ends the wait, after which exactly
        // one success message is expected.
        QVERIFY(finished.wait(20000));
        QCOMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages[0].startsWith("Test connection: EDIABAS DLL is loaded and reachable."),
                 qPrintable(m_messages[0]));
        const QStringList calls = ApiDouble::trace();
        // The trace must contain apiInit and end with apiEnd, and the double must report no open
        // session, so the test closes what it opened; the busy cursor must be gone too.
        QVERIFY2(calls.contains("apiInit") && calls.endsWith("apiEnd"), qPrintable(calls.join(", ")));
        QVERIFY(!ApiDouble::sessionOpen());
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    // The test takes the session from a polling runner: no runner job between its calls, polling
    // goes on afterwards.
    void connectionTestWhileRunnerPolls()
    {
        QVERIFY(EdiabasApi::setLibraryPath(ApiDouble::path()));
        ModuleRecord::noteLoaded(EdiabasLoader::moduleName, ApiDouble::path());
        ApiDouble::setScript({});
        RunnerService service(false);
        CJob job("D_MOTOR", "STATUS_LESEN");
        QVERIFY(JobQueue::instance()->addJob(job));
        service.start(true);
        // At least three apiJob calls show the runner is polling before the dialog's test starts.
        QTRY_VERIFY_WITH_TIMEOUT(ApiDouble::trace("apiJob").size() >= 3, 20000);

        SettingsDialog dialog;
        dialog.setRunnerThread(service.worker());
        m_messages.clear();
        QSignalSpy finished(&dialog, &SettingsDialog::connectionTestFinished);
        // Calls before this index belong to the runner alone, so the search below starts here.
        const qsizetype before = ApiDouble::trace().size();
        dialog.onMenuTestConnection();
        QVERIFY(finished.wait(20000));
        QVERIFY2(m_messages.value(0).contains("EDIABAS DLL is loaded and reachable."),
                 qPrintable(m_messages.join("|")));
        // The test's apiInit is followed directly by its apiEnd: no job of the runner in between
        // (the runner's own sessions go on with apiSetConfig and jobs).
        qsizetype testInit = -1;
        QStringList calls = ApiDouble::trace();
        // The loop keeps the last apiInit directly followed by apiEnd after before, which is taken
        // as the test's own session.
        for (qsizetype i = before; i + 1 < calls.size(); ++i)
            if (calls[i] == QLatin1String("apiInit") && calls[i + 1] == QLatin1String("apiEnd"))
                testInit = i;
        QVERIFY2(testInit >= 0, qPrintable(calls.mid(before).join(", ")));
        // Polling resumes after the test.
        QTRY_VERIFY_WITH_TIMEOUT(
            ApiDouble::trace().mid(testInit).filter(QRegularExpression("^apiJob")).size() > 0, 20000);
        service.shutdown();
        apiEnd();
    }
};

QTEST_MAIN(TestSettingsDialog)
#include "tst_settingsdialog.moc"
