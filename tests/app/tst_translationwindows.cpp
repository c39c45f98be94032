// The Translation Manager window over the real lconvert and fake tools, and the translation
// table viewer's editing and byte-preserving save.
#include "app/folderopener.h"
#include "app/translationmanagerservice.h"
#include "app/translationmanagerwindow.h"
#include "app/translationtableview.h"
#include "app/translationviewrform.h"
#include "base/appsettings.h"
#include "base/translationmgr.h"
#include "filesizelimit.h"
#include "fontsheet.h"
#include "testutil.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cstring>

namespace {

// Looks up a child by type and object name and returns null when none matches, so each caller
// relies on the window having a widget with that exact name.
template <typename T> T *child(QWidget *w, const char *name)
{
    return w->findChild<T *>(QLatin1String(name));
}

// Answers the next modal message box with the button.
void answerNextBox(QMessageBox::StandardButton button, QString *text = nullptr)
{
    // The answer is queued on the event loop, so it only runs once the caller's action spins the
    // modal box's own loop; call this before the click that opens the box, since that click blocks
    // until the box closes.
    QTimer::singleShot(0, qApp, [button, text] {
        // Polls because the box may not be the active modal widget yet when the queued call first
        // runs.
        QTRY_VERIFY(qobject_cast<QMessageBox *>(QApplication::activeModalWidget()));
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // The text is read before the click closes the box.
        if (text)
            *text = box->text();
        // Clicking the requested button ends the box with that button as its result.
        box->button(button)->click();
    });
}

// Installed as the handler for file URLs in initTestCase, so folders opened through
// QDesktopServices are recorded here and no file manager starts.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // URLs in the order they were handed over; tests clear this list and count its entries.
    QList<QUrl> opened;
public slots:
    // Reached by name: the "open" string given to setUrlHandler must match this slot.
    void open(const QUrl &url) { opened << url; }
};

} // namespace

// Every test shares one temporary directory; init resets the settings file and the translations
// folder before each test function, so files and settings from one test do not reach the next.
class TestTranslationWindows : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Path of the translations folder in the temporary directory; init rebuilds it empty for every
    // test.
    QString m_translations;
    UrlCatcher m_catcher;
    // The launcher FolderOpener had before initTestCase cleared it, kept for the launcher test to
    // check.
    QString m_program;

    // Writes a fake tool under name/ with the file name the service looks for and returns that
    // folder, ready to save as the Qt bin dir; "slowbin" gives <tmp>/slowbin/<tool file name>.
    QString writeTool(const QString &name, const QByteArray &script)
    {
        const QString bin = m_dir.filePath(name);
        const QString tool = bin + "/" + TranslationManagerService::toolFileName();
        TestUtil::writeFile(tool, script);
        // A script started directly as a process needs the execute bit.
        QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return bin;
    }

    // The run log; tests poll it for the "=== DONE ===" and "=== FAILED ===" markers.
    static QString log(TranslationManagerWindow *w)
    {
        return child<QPlainTextEdit>(w, "txtLog")->toPlainText();
    }

private slots:
    void initTestCase()
    {
        // File URLs now go to m_catcher.open, so opening a folder in a test is only recorded.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_catcher, "open");
        // Saved before clearing it below, so folderOpenerReportsLauncher can compare it.
        m_program = FolderOpener::program();
        FolderOpener::setProgram(QString()); // folders reach the catcher
    }
    // Unregisters the handler so m_catcher is not called once the test object is gone.
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    void init()
    {
        // Uses a fresh ini in the temporary directory and removes any old one, so no locale or
        // qtBinDir from an earlier test carries over.
        AppSettings::instance().setFileName(m_dir.filePath("korvu.ini"));
        QFile::remove(m_dir.filePath("korvu.ini"));
        // The windows are never given m_translations, so they find the folder through the current
        // directory.
        QVERIFY(QDir::setCurrent(m_dir.path()));
        m_translations = m_dir.filePath("translations");
        // Remove and recreate so every test starts with an empty folder.
        QDir(m_translations).removeRecursively();
        QDir().mkpath(m_translations);
        // Creates the translation manager singleton, parented to qApp, before any window uses it.
        TranslationMgr::getInstance(qApp);
    }

    void localesAndStatus()
    {
        // Locales come from file names: en_EN from this txt, de_DE from the custom qm;
        // jobs_all_de.txt has no country part and adds no entry.
        TestUtil::writeFile(m_translations + "/jobs_all_en_EN.txt", "A\tJOB_S\tAlpha\n");
        TestUtil::writeFile(m_translations + "/custom_jobs_de_DE.qm", "x");
        TestUtil::writeFile(m_translations + "/jobs_all_de.txt", "A\tJOB_S\tAlpha\n");
        // The saved locale has no file, yet it is listed first and selected.
        AppSettings::instance().setValue("translation", "locale", "fr_FR");
        TranslationManagerWindow w;
        auto *combo = child<QComboBox>(&w, "comboLocale");
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        QCOMPARE(items, (QStringList{"fr_FR", "de_DE", "en_EN"}));
        QCOMPARE(combo->currentText(), QStringLiteral("fr_FR"));
        // The qm label names the custom qm file that was found.
        QCOMPARE(child<QLabel>(&w, "lblQmValue")->text(), QStringLiteral("custom_jobs_de_DE.qm"));
        QVERIFY(child<QLabel>(&w, "lblLconvertValue")->text().endsWith("  [OK]"));
        // No run is going, so Cancel starts disabled.
        QVERIFY(!child<QPushButton>(&w, "btnCancel")->isEnabled());
    }

    // The whole pipeline over Qt's real lconvert; a .po that lconvert rejects fails the run
    // while the other files still convert.
    void regenerateAllWithRealTool()
    {
        // Skipped rather than failed where Qt's own tool is absent.
        if (!QFileInfo(TranslationManagerService::qtInstallBinDir() + "/" +
                       TranslationManagerService::toolFileName())
                 .isExecutable())
            QSKIP("Qt's lconvert is not installed");
        // One row as key, context, text; Regenerate all takes it txt to po to qm.
        TestUtil::writeFile(m_translations + "/jobs_all_en_EN.txt", "STATUS_RPM\tRES_L\tEngine speed\n");
        TranslationManagerWindow w;
        child<QPushButton>(&w, "btnRegenerateAll")->click();
        // Real processes run here, so up to 20 s is allowed.
        QTRY_VERIFY_WITH_TIMEOUT(log(&w).contains("=== DONE ==="), 20000);
        QVERIFY(log(&w).contains("Translations reloaded into running app."));
        // Dumps the produced qm back to po on standard output ("-o -") to check what was written.
        QProcess dump;
        dump.start(TranslationManagerService::qtInstallBinDir() + "/" +
                       TranslationManagerService::toolFileName(),
                   {"-i", m_translations + "/jobs_all_en_EN.qm", "-of", "po", "-o", "-"});
        QVERIFY(TestUtil::waitForProcess(dump, 60));
        const QByteArray po = dump.readAllStandardOutput();
        // Context RES_L with an empty comment, written back as "RES_L|".
        QVERIFY2(po.contains("msgctxt \"RES_L|\"\nmsgid \"STATUS_RPM\"\nmsgstr \"Engine speed\""),
                 po.constData());
        // The run reloaded the running app, so the singleton translates the key at once.
        QCOMPARE(TranslationMgr::getInstance()->translateName("STATUS_RPM"), QStringLiteral("Engine speed"));

        // An unparseable po beside the good one makes the second run fail.
        TestUtil::writeFile(m_translations + "/broken.po", "garbage\n");
        child<QPlainTextEdit>(&w, "txtLog")->clear();
        child<QPushButton>(&w, "btnRegenerateAll")->click();
        QTRY_VERIFY_WITH_TIMEOUT(log(&w).contains("=== FAILED ==="), 20000);
        QVERIFY(log(&w).contains("lconvert exited with code "));
        // The good file was still converted in the failing run.
        QVERIFY(log(&w).contains("> lconvert jobs_all_en_EN.po -> jobs_all_en_EN.qm"));
        // FAILED must be the last thing logged.
        QVERIFY(log(&w).endsWith("=== FAILED ==="));
    }

    void missingTool()
    {
        // An empty po gives the po to qm step a file to work on.
        TestUtil::writeFile(m_translations + "/x.po", "");
        TranslationManagerWindow w;
        // Saves a bin dir that does not exist, so the tool is reported missing.
        child<QLineEdit>(&w, "editQtBinDir")->setText(m_dir.filePath("nowhere"));
        child<QPushButton>(&w, "btnSaveQtBinDir")->click();
        QVERIFY(child<QLabel>(&w, "lblLconvertValue")->text().endsWith("  [NOT FOUND]"));
        child<QPushButton>(&w, "btnPoToQm")->click();
        // The error names the full path where the tool was looked for.
        QVERIFY(log(&w).contains("ERROR: " + TranslationManagerService::toolFileName() + " not found at: " +
                                 m_dir.filePath("nowhere/" + TranslationManagerService::toolFileName())));
        QVERIFY(log(&w).endsWith("=== FAILED ==="));
    }

    // The help and the labels name the tool this system has.
    void toolNamedForThisSystem()
    {
        TranslationManagerWindow w;
        const QString tool = TranslationManagerService::toolFileName();
        QCOMPARE(child<QLabel>(&w, "lblLconvertCaption")->text(), tool + ":");
        QVERIFY(TranslationManagerWindow::helpText().contains("<code>" + tool + "</code>"));
        // Elsewhere than Windows, the Windows file name must not appear in the help.
        if (tool != QLatin1String("lconvert.exe"))
            QVERIFY(!TranslationManagerWindow::helpText().contains("lconvert.exe"));
    }

    // A missing translations folder is created and shown; one that cannot be created is explained
    // in a warning that names it.
    void openTranslationsFolder()
    {
        // First case: the folder is missing, so opening it has to create it.
        QDir(m_translations).removeRecursively();
        m_catcher.opened.clear();
        {
            TranslationManagerWindow w;
            child<QPushButton>(&w, "btnOpenTranslationsDir")->click();
            QVERIFY(QFileInfo(m_translations).isDir());
            QCOMPARE(m_catcher.opened.size(), 1);
            // Compared as QFileInfo so separator or trailing-slash differences do not matter.
            QCOMPARE(QFileInfo(m_catcher.opened.first().toLocalFile()), QFileInfo(m_translations));
            QVERIFY(!w.findChild<QMessageBox *>());
        }
        QDir(m_translations).removeRecursively();
        // A plain file at the folder's path, so the folder cannot be created.
        TestUtil::writeFile(m_translations, "a file where the folder belongs");
        // Removes that file even if a check below fails first.
        const auto restore = qScopeGuard([this] { QFile::remove(m_translations); });
        TranslationManagerWindow w;
        child<QPushButton>(&w, "btnOpenTranslationsDir")->click();
        // Found right after the click with no answer posted, so this warning does not block the
        // click.
        auto *box = w.findChild<QMessageBox *>();
        QVERIFY(box);
        QCOMPARE(box->icon(), QMessageBox::Warning);
        QVERIFY2(box->text().contains(QDir::toNativeSeparators(m_translations)), qPrintable(box->text()));
        // Still one URL from the first case: a folder that could not be made is not handed to the
        // opener.
        QCOMPARE(m_catcher.opened.size(), 1);
    }

    // Where the desktop hands folders to a launcher, its failure (no launcher, or one that finds no
    // file manager and ends with an error) is said in a warning that names the folder.
    void folderOpenerReportsLauncher_data()
    {
        // An empty script stands for a launcher that is missing.
        QTest::addColumn<QString>("script"); // empty: a program that does not exist
        QTest::addColumn<bool>("warned");
        // The script writes its first argument to <script path>.arg ($0 is its own path), showing
        // which folder it got; the next row does the same, then exits with code 3.
        QTest::newRow("opens") << "printf '%s' \"$1\" > \"$0.arg\"" << false;
        QTest::newRow("nothing shows folders") << "printf '%s' \"$1\" > \"$0.arg\"; exit 3" << true;
        QTest::newRow("no launcher") << QString() << true;
    }
    void folderOpenerReportsLauncher()
    {
        QFETCH(QString, script);
        QFETCH(bool, warned);
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
        // On these desktops the saved launcher is xdg-open.
        QCOMPARE(m_program, QStringLiteral("xdg-open"));
#else
        QSKIP("the desktop services report the launcher here");
#endif
        const QString launcher = m_dir.filePath("launcher.sh");
        // Removes the previous row's argument file so a stale one cannot pass the check.
        QFile::remove(launcher + ".arg");
        if (script.isEmpty()) {
            FolderOpener::setProgram(m_dir.filePath("no-such-launcher"));
        } else {
            QVERIFY(TestUtil::writeFile(launcher, ("#!/bin/sh\n" + script + "\n").toUtf8()));
            // Adds the execute bit so the launcher can be started.
            QFile::setPermissions(launcher, QFile::permissions(launcher) | QFile::ExeOwner);
            FolderOpener::setProgram(launcher);
        }
        // Restores the empty program afterwards so later tests go through the catcher again.
        const auto restore = qScopeGuard([] { FolderOpener::setProgram(QString()); });
        TranslationManagerWindow w;
        child<QPushButton>(&w, "btnOpenTranslationsDir")->click();
        if (!script.isEmpty()) {
            // The launcher was given the folder.
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(launcher + ".arg").size() > 0, 20000);
            QCOMPARE(QFileInfo(QString::fromUtf8(TestUtil::readFile(launcher + ".arg"))),
                     QFileInfo(m_translations));
        }
        if (warned) {
            QTRY_VERIFY_WITH_TIMEOUT(w.findChild<QMessageBox *>(), 20000);
            auto *box = w.findChild<QMessageBox *>();
            QCOMPARE(box->icon(), QMessageBox::Warning);
            QVERIFY2(box->text().contains(QDir::toNativeSeparators(m_translations)), qPrintable(box->text()));
        } else {
            // Waits a while so a late warning from the launcher's exit would still show before
            // checking that there is none.
            QTest::qWait(300);
            QVERIFY(!w.findChild<QMessageBox *>());
        }
    }

    // Without a translation file the viewer says which file it looked for and why it is empty.
    void viewerWithoutFile()
    {
        // Makes sure the file the viewer loads is absent.
        QFile::remove(m_translations + "/jobs_all_en_EN.txt");
        TranslationViewrForm form;
        // No modal box comes up for the missing file; the reason is in the status label instead.
        QVERIFY(!QApplication::activeModalWidget());
        const QString status = child<QLabel>(&form, "lblStatus")->text();
        QVERIFY2(status.contains(QDir::toNativeSeparators(m_translations + "/jobs_all_en_EN.txt")),
                 qPrintable(status));
        QCOMPARE(form.table()->loadedRows(), 0);
    }

    // While a po -> qm run goes, only Cancel and the folder, viewer and help buttons are enabled;
    // Cancel ends the run as failed.
    void busyModeAndCancel()
    {
        // Two files: after a.po the run would go on to b.po, unless Cancel stops it first.
        TestUtil::writeFile(m_translations + "/a.po", "");
        TestUtil::writeFile(m_translations + "/b.po", "");
        // A tool that sleeps 30 s keeps the run busy well past the checks.
        const QString bin = writeTool("slowbin", "#!/bin/sh\nexec sleep 30\n");
        AppSettings::instance().setValue("translation", "qtBinDir", bin);
        TranslationManagerWindow w;
        child<QPushButton>(&w, "btnPoToQm")->click();
        // Busy right after the click, so the click returns while the tool still runs.
        QVERIFY(w.service()->isBusy());
        for (const char *name : {"btnTxtToPo", "btnPoToQm", "btnRegenerateAll", "btnApplyLocale",
                                 "btnSaveQtBinDir", "btnBrowseQtBinDir", "btnRefresh"})
            QVERIFY2(!child<QPushButton>(&w, name)->isEnabled(), name);
        for (const char *name : {"btnCancel", "btnOpenTranslationsDir", "btnOpenViewer", "btnHelp"})
            QVERIFY2(child<QPushButton>(&w, name)->isEnabled(), name);
        child<QPushButton>(&w, "btnCancel")->click();
        QTRY_VERIFY_WITH_TIMEOUT(log(&w).endsWith("=== FAILED ==="), 10000);
        // Cancel ended the run before the second file was started.
        QVERIFY(!log(&w).contains("> lconvert b.po"));
        QVERIFY(child<QPushButton>(&w, "btnPoToQm")->isEnabled());
        QVERIFY(!child<QPushButton>(&w, "btnCancel")->isEnabled());
    }

    // One edited cell changes exactly that line; short lines, fourth fields, CR LF ends and the
    // file order (whatever the view's sorting) stay as they were.
    void viewerSavesOnlyTheEdit()
    {
        // One line with a fourth field and CR LF, one without tabs, an empty one, and a last line
        // with no newline; only three lines become rows.
        const QByteArray original = "B_KEY\tRES_L\tBeta\textra field\r\n"
                                    "short line\n"
                                    "\n"
                                    "A_KEY\tRES_S\tAlpha\n"
                                    "C_KEY\tJOB_S\tGamma";
        const QString path = m_translations + "/jobs_all_en_EN.txt";
        TestUtil::writeFile(path, original);
        TranslationViewrForm form;
        TranslationTableView *table = form.table();
        // Three rows: the short line and the empty line are kept in the file but not shown.
        QCOMPARE(table->loadedRows(), 3);
        QVERIFY(!child<QPushButton>(&form, "btnSave")->isEnabled());
        table->sortByColumn(0, Qt::AscendingOrder);
        // Model row 0 is still B_KEY's line: the expected bytes change Beta, so sorting the view
        // leaves the item model in file order.
        QStandardItem *beta = table->itemModel()->item(0, 2);
        // Two edits of one cell count as one modified row; the quotes check that nothing is
        // escaped on save.
        beta->setText("Beta neu");
        beta->setText("Beta \"2\"");
        QCOMPARE(table->modifiedRows(), 1);
        QVERIFY(child<QLabel>(&form, "lblStatus")->text().endsWith("Modified: 1"));
        QVERIFY(child<QPushButton>(&form, "btnSave")->isEnabled());
        // Saving shows a box, answered OK here.
        answerNextBox(QMessageBox::Ok);
        child<QPushButton>(&form, "btnSave")->click();
        QByteArray expected = original;
        // Only Beta's field changes; the extra field, CR LF, the short line and the missing last
        // newline stay.
        expected.replace("\tBeta\t", "\tBeta \"2\"\t");
        QCOMPARE(TestUtil::readFile(path), expected);
        // Save turns disabled again once nothing is pending.
        QVERIFY(!child<QPushButton>(&form, "btnSave")->isEnabled());
    }

    // A save that does not fit keeps the file as it was and says why.
    void viewerSaveThatDoesNotFitKeepsFile()
    {
        const QByteArray original = "A_KEY\tRES_S\tAlpha\nB_KEY\tRES_L\tBeta\n";
        const QString path = m_translations + "/jobs_all_en_EN.txt";
        TestUtil::writeFile(path, original);
        TranslationViewrForm form;
        TranslationTableView *table = form.table();
        table->itemModel()->item(0, 2)->setText(QStringLiteral("Alpha, a good deal longer"));
        QString shown;
        answerNextBox(QMessageBox::Ok, &shown);
        bool limited = false;
        bool saved = false;
        {
            // Caps this process's file size at the original plus 4 bytes; "Alpha" to "Alpha, a
            // good deal longer" adds 20 bytes, so the new file cannot fit; the cap ends with this
            // block.
            FileSizeLimit fileLimit(rlim_t(original.size() + 4));
            limited = fileLimit.isSet();
            if (limited)
                saved = table->save();
        }
        // errno says why the limit could not be set.
        QVERIFY2(limited, std::strerror(errno));
        QVERIFY(!saved);
        // The message carries the system text for EFBIG, the error for a write beyond the limit.
        QVERIFY2(shown.contains(QString::fromLocal8Bit(std::strerror(EFBIG))), qPrintable(shown));
        QCOMPARE(TestUtil::readFile(path), original);
        // The edit stays pending after the failed save.
        QCOMPARE(table->modifiedRows(), 1);
    }

    void viewerRefusesTabsAndLineBreaks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("tab") << QStringLiteral("a\tb");
        QTest::newRow("line feed") << QStringLiteral("a\nb");
        QTest::newRow("carriage return") << QStringLiteral("a\rb");
    }
    void viewerRefusesTabsAndLineBreaks()
    {
        QFETCH(QString, text);
        TestUtil::writeFile(m_translations + "/jobs_all_en_EN.txt", "A_KEY\tRES_S\tAlpha\n");
        TranslationViewrForm form;
        QStandardItem *item = form.table()->itemModel()->item(0, 2);
        // A value with a TAB or line break is refused and the cell goes back to its old text.
        item->setText(text);
        QCOMPARE(item->text(), QStringLiteral("Alpha"));
        QCOMPARE(form.table()->modifiedRows(), 0);
        QVERIFY(child<QLabel>(&form, "lblStatus")->text().contains("cannot hold a TAB or a line break"));
    }

    // Filter over every column, case-insensitive; Visible follows, Total rows does not.
    void viewerFilter()
    {
        TestUtil::writeFile(m_translations + "/jobs_all_en_EN.txt",
                            "STATUS_A\tRES_S\tx\nOTHER\tRES_S\tstatus text\nIDENT\tJOB_S\ty\n");
        TranslationViewrForm form;
        // "^status" matches case-insensitively against every column: STATUS_A by key, "status
        // text" by text, not IDENT.
        child<QLineEdit>(&form, "lineEdit")->setText("^status");
        // Only the button applies the filter.
        QCOMPARE(form.table()->visibleRows(), 3); // typing alone does not filter
        child<QPushButton>(&form, "pushButton")->click();
        QCOMPARE(form.table()->visibleRows(), 2);
        QVERIFY(child<QLabel>(&form, "lblStatus")->text().contains("Total rows: 3  |  Visible: 2"));
    }

    // The font set the way the Themes dialog sets it: at 14 pt a row shows its line whole (the
    // underscores of the names too), opened so or grown so, and after 9 pt again the rows are as
    // compact as before.
    void viewerRowsFollowFont()
    {
        TestUtil::writeFile(m_translations + "/jobs_all_en_EN.txt",
                            "STAT_LADELUFTTEMPERATUR_WERT\tRES_S\tCharge air temperature\n");
        auto reset = qScopeGuard([] { qApp->setStyleSheet(QString()); });
        qApp->setStyleSheet(FontSheet::sized(9));
        TranslationViewrForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        TranslationTableView *table = form.table();
        QVERIFY(FontSheet::rowHoldsLine(*table, 0));
        // Row height at 9 pt, kept to compare once the font is back to 9 pt.
        const int compact = table->rowHeight(0);
        qApp->setStyleSheet(FontSheet::sized(14));
        // Polled, since a style sheet change reaches widgets through events.
        QTRY_COMPARE(table->font().pointSize(), 14);
        QTRY_VERIFY2(FontSheet::rowHoldsLine(*table, 0), qPrintable(QString::number(table->rowHeight(0))));
        // A second form opened at 14 pt checks the first layout, not only a grown row.
        TranslationViewrForm opened;
        opened.show();
        QVERIFY(QTest::qWaitForWindowExposed(&opened));
        QTRY_VERIFY2(FontSheet::rowHoldsLine(*opened.table(), 0),
                     qPrintable(QString::number(opened.table()->rowHeight(0))));
        qApp->setStyleSheet(FontSheet::sized(9));
        // Back at 9 pt the row returns to exactly its compact height.
        QTRY_COMPARE(table->rowHeight(0), compact);
    }

    // Closing with an unsaved edit asks: Cancel keeps the window, Discard closes without writing.
    void viewerAsksBeforeDiscarding()
    {
        const QString path = m_translations + "/jobs_all_en_EN.txt";
        TestUtil::writeFile(path, "A_KEY\tRES_S\tAlpha\n");
        TranslationViewrForm form;
        form.show();
        form.table()->itemModel()->item(0, 2)->setText("Changed");
        QString asked;
        // The Cancel answer is queued before close() opens the question.
        answerNextBox(QMessageBox::Cancel, &asked);
        // close() returns false when the close is refused.
        QVERIFY(!form.close());
        QVERIFY(asked.contains("not saved"));
        answerNextBox(QMessageBox::Discard);
        QVERIFY(form.close());
        // Discard wrote nothing: the file keeps its original bytes.
        QCOMPARE(TestUtil::readFile(path), QByteArray("A_KEY\tRES_S\tAlpha\n"));
    }
};

// Creates the QApplication the widget tests need and runs every private slot as a test.
QTEST_MAIN(TestTranslationWindows)
#include "tst_translationwindows.moc"
