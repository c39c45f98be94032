/*
 * Shows where the translation settings and files live, lets the user choose a locale and the Qt
 * tools folder, and starts conversion runs on a TranslationManagerService it owns. The service
 * reports back only through signals: logLine feeds the log, started and progressChanged drive the
 * progress bar and disable the controls, and finished re-enables them, reloads translations
 * through TranslationMgr on success and re-reads every status field. refreshStatus asks the
 * service afresh each time rather than caching anything. The window can also open the translation
 * table viewer, either inside the MDI area or as its own window.
 */
#include "translationmanagerwindow.h"

#include "app/folderopener.h"
#include "app/mdiarea.h"
#include "app/translationmanagerservice.h"
#include "app/translationviewrform.h"
#include "base/translationmgr.h"
#include "ui_translationmanagerwindow.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QUrl>

// The service is parented to this window, so it is deleted with it; m_mdiArea is a QPointer and
// reads as null once the area is gone.
TranslationManagerWindow::TranslationManagerWindow(QMdiArea *mdiArea, QWidget *parent)
    : QWidget(parent), ui(new Ui::TranslationManagerWindow), m_service(new TranslationManagerService(this)),
      m_mdiArea(mdiArea)
{
    ui->setupUi(this);
    // Labels and help use the tool name the service reports, not a fixed one.
    const QString tool = TranslationManagerService::toolFileName();
    ui->lblLconvertCaption->setText(tool + QLatin1Char(':'));
    ui->grpQtBin->setTitle(tr("Qt tools (%1)").arg(tool));
    // These four connections are the only path from the service's runs back to the UI, so they
    // must be made before any button can start a run.
    connect(m_service, &TranslationManagerService::logLine, this, &TranslationManagerWindow::onLogLine);
    connect(m_service, &TranslationManagerService::started, this, &TranslationManagerWindow::onStarted);
    connect(m_service, &TranslationManagerService::finished, this, &TranslationManagerWindow::onFinished);
    connect(m_service, &TranslationManagerService::progressChanged, this,
            &TranslationManagerWindow::onProgressChanged);
    // Fills the labels once; later refreshes follow Apply, Save, Refresh and the end of each run.
    refreshStatus();
}

TranslationManagerWindow::~TranslationManagerWindow()
{
    delete ui;
}

void TranslationManagerWindow::refreshStatus()
{
    ui->lblIniValue->setText(QDir::toNativeSeparators(m_service->iniFilePath()));
    ui->lblTrDirValue->setText(QDir::toNativeSeparators(m_service->translationsDir()));
    const QString locale = m_service->currentLocale();
    ui->lblCurrentLocaleValue->setText(locale);
    const QStringList qm = m_service->qmFiles();
    // Found .qm files are shown comma-joined, for example "a.qm, b.qm".
    ui->lblQmValue->setText(qm.isEmpty() ? tr("(none found)") : qm.join(QStringLiteral(", ")));
    ui->lblLconvertValue->setText(
        QDir::toNativeSeparators(m_service->lconvertPath()) +
        (m_service->lconvertExists() ? QStringLiteral("  [OK]") : QStringLiteral("  [NOT FOUND]")));
    // If the saved locale is not among those found, it is put first so the combo still shows it;
    // for example saved "de_DE" with only "en_EN" found gives the list "de_DE, en_EN".
    QStringList locales = m_service->availableLocales();
    if (!locales.contains(locale, Qt::CaseSensitive))
        locales.prepend(locale);
    {
        // Blocks the combo's signals so clearing and refilling it emit no index or text changes.
        const QSignalBlocker block(ui->comboLocale);
        ui->comboLocale->clear();
        ui->comboLocale->addItems(locales);
        const int index = ui->comboLocale->findText(locale, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index >= 0)
            ui->comboLocale->setCurrentIndex(index);
        else
            ui->comboLocale->setEditText(locale);
    }
    ui->editQtBinDir->setText(m_service->qtBinDir());
}

void TranslationManagerWindow::setBusy(bool busy)
{
    // While busy, every button that changes settings or starts a run is disabled and only Cancel
    // is enabled; the viewer, folder and help buttons are not in this list and stay usable.
    for (QWidget *w :
         {static_cast<QWidget *>(ui->btnTxtToPo), static_cast<QWidget *>(ui->btnPoToQm),
          static_cast<QWidget *>(ui->btnRegenerateAll), static_cast<QWidget *>(ui->btnApplyLocale),
          static_cast<QWidget *>(ui->btnSaveQtBinDir), static_cast<QWidget *>(ui->btnBrowseQtBinDir),
          static_cast<QWidget *>(ui->btnRefresh)})
        w->setEnabled(!busy);
    ui->btnCancel->setEnabled(busy);
}

void TranslationManagerWindow::on_btnApplyLocale_clicked()
{
    // Surrounding spaces are dropped; an empty entry saves nothing.
    const QString locale = ui->comboLocale->currentText().trimmed();
    if (locale.isEmpty())
        return;
    m_service->setLocale(locale);
    onLogLine(tr("Saved locale='%1' to ini. Restart required for it to take effect.").arg(locale));
    refreshStatus();
    QMessageBox::information(
        this, tr("Translation Manager"),
        tr("Locale set to '%1'.\nRestart the application for the change to take effect.").arg(locale));
}

void TranslationManagerWindow::on_btnBrowseQtBinDir_clicked()
{
    // The dialog opens at the folder currently typed; a cancelled dialog returns an empty string
    // and leaves the field as it was.
    const QString dir = QFileDialog::getExistingDirectory(
        this, tr("Select Qt bin directory"), ui->editQtBinDir->text(), QFileDialog::ShowDirsOnly);
    if (!dir.isEmpty())
        ui->editQtBinDir->setText(QDir::toNativeSeparators(dir));
}

void TranslationManagerWindow::on_btnSaveQtBinDir_clicked()
{
    // The trimmed text is saved as is, even when empty; refreshStatus then shows which lconvert
    // path the service resolves from it.
    const QString dir = ui->editQtBinDir->text().trimmed();
    m_service->setQtBinDir(dir);
    onLogLine(tr("Saved Qt bin dir: %1").arg(dir));
    refreshStatus();
}

void TranslationManagerWindow::on_btnTxtToPo_clicked()
{
    m_service->runTxtToPo();
}

void TranslationManagerWindow::on_btnPoToQm_clicked()
{
    m_service->runPoToQm();
}

void TranslationManagerWindow::on_btnRegenerateAll_clicked()
{
    m_service->regenerateAll();
}

void TranslationManagerWindow::on_btnCancel_clicked()
{
    m_service->cancel();
}

void TranslationManagerWindow::on_btnRefresh_clicked()
{
    // Reloads the currently generated translations into the running program and logs whether that
    // worked.
    onLogLine(TranslationMgr::reload()
                  ? tr("Translations reloaded successfully.")
                  : tr("WARNING: failed to reload translations — restart may be required."));
    refreshStatus();
}

void TranslationManagerWindow::on_btnOpenViewer_clicked()
{
    // The form starts as a child of this window; in the MDI branch addSubWindow moves it into the
    // sub-window.
    auto *viewer = new TranslationViewrForm(this);
    if (m_mdiArea) {
        QMdiSubWindow *sub = m_mdiArea->addSubWindow(viewer);
        // Deleting the sub-window on close also deletes the viewer inside it.
        sub->setAttribute(Qt::WA_DeleteOnClose);
        sub->setWindowTitle(viewer->windowTitle());
        // The project's MdiArea places the window itself; a plain QMdiArea gets the viewer's size
        // capped by the viewport, so 900x600 in a 800x500 viewport becomes 800x500.
        if (auto *area = qobject_cast<MdiArea *>(m_mdiArea.data()))
            area->placeSubWindow(sub, viewer->size());
        else
            sub->resize(viewer->size().boundedTo(m_mdiArea->viewport()->size()));
        sub->show();
    } else {
        // With no MDI area the form becomes a top-level window that deletes itself when closed.
        viewer->setWindowFlag(Qt::Window);
        viewer->setAttribute(Qt::WA_DeleteOnClose);
    }
    viewer->show();
}

void TranslationManagerWindow::on_btnOpenTranslationsDir_clicked()
{
    FolderOpener::open(this, m_service->translationsDir(), tr("Open translations folder"));
}

QString TranslationManagerWindow::helpText()
{
    const QString tool = TranslationManagerService::toolFileName();
    // Every literal "lconvert.exe" in the HTML is replaced by the reported tool name, so the text
    // matches the name shown in the labels.
    return QStringLiteral(
               "<h3>Translation Manager</h3><p><b>Quick answer:</b> after editing a <code>.txt</code> source "
               "file, "
               "click "
               "<b>Regenerate all</b>. That runs both stages (<i>txt&nbsp;&rarr;&nbsp;po</i> then "
               "<i>po&nbsp;&rarr;&nbsp;qm</i>) for every file and <b>reloads them automatically</b> into the "
               "running "
               "app. New plot windows will use the updated translations immediately.</p><p>The two separate "
               "buttons "
               "are "
               "only needed if you want to inspect or hand-edit the intermediate <code>.po</code> files, or "
               "recompile "
               "from an edited "
               "<code>.po</code>.</p><h4>Pipeline</h4><p><code>jobs_all_&lt;locale&gt;.txt</code> "
               "&nbsp;&rarr;&nbsp; <code>.po</code> &nbsp;&rarr;&nbsp; <code>.qm</code> &nbsp;&rarr;&nbsp; "
               "loaded "
               "into "
               "TranslationMgr</p><h4>Switching locale</h4><ol><li>Pick a locale from the "
               "dropdown.</li><li>Click "
               "<b>Apply</b>.</li><li>Click <b>Refresh</b> (or restart Korvu) to load the new "
               "locale.</li></ol><h4>If "
               "<i>lconvert.exe</i> shows [NOT FOUND]</h4><p>Click <b>Browse…</b> next to <i>Qt bin dir</i>, "
               "point "
               "at "
               "the <code>bin</code> folder of your Qt install (containing <code>lconvert.exe</code>), then "
               "click "
               "<b>Save</b>.</p><p>Full docs: <code>translations/HOW_TO_USE.md</code></p>")
        .replace(QLatin1String("lconvert.exe"), tool);
}

void TranslationManagerWindow::on_btnHelp_clicked()
{
    QMessageBox box(QMessageBox::Information, tr("Translation Manager — Help"), helpText(), QMessageBox::Ok,
                    this);
    // Rich text is forced so the HTML is rendered rather than shown as tags.
    box.setTextFormat(Qt::RichText);
    box.exec();
}

void TranslationManagerWindow::onLogLine(const QString &line)
{
    ui->txtLog->appendPlainText(line);
}

void TranslationManagerWindow::onStarted()
{
    setBusy(true);
    // A range of 0 to 0 shows a busy indicator until the first progress report gives a total.
    ui->progressBar->setRange(0, 0);
    ui->progressBar->setValue(0);
}

void TranslationManagerWindow::onProgressChanged(int current, int total)
{
    // A non-positive total would turn the bar back into a busy indicator, so such reports are
    // ignored.
    if (total <= 0)
        return;
    ui->progressBar->setRange(0, total);
    ui->progressBar->setValue(current);
}

void TranslationManagerWindow::onFinished(bool ok)
{
    setBusy(false);
    // The bar ends full after success and empty after failure.
    ui->progressBar->setRange(0, 100);
    ui->progressBar->setValue(ok ? 100 : 0);
    onLogLine(ok ? QStringLiteral("=== DONE ===") : QStringLiteral("=== FAILED ==="));
    if (ok) {
        // Reloading happens only after a successful run; a failed run leaves the loaded
        // translations untouched.
        onLogLine(TranslationMgr::reload() ? tr("Translations reloaded into running app.")
                                           : tr("WARNING: translations generated but reload failed."));
    }
    refreshStatus();
}
