/*
 * Hosts a TranslationTableView with a filter field, a Save button and a status line. updateStatus
 * rebuilds the status and the Save button state from the table each time the table reports a
 * change, the filter is applied or a save succeeds. A refused-edit message is kept as a notice
 * under the status until the next dirty change or save clears it. Closing with unsaved rows asks
 * whether to save, discard or stay.
 */
#include "translationviewrform.h"

#include "app/translationtableview.h"
#include "ui_translationviewrform.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QMessageBox>

TranslationViewrForm::TranslationViewrForm(QWidget *parent)
    : QWidget(parent), ui(new Ui::TranslationViewrForm)
{
    ui->setupUi(this);
    connect(ui->tableView, &TranslationTableView::dirtyStateChanged, this,
            &TranslationViewrForm::onDirtyStateChanged);
    // The message stays shown until the next dirty change or successful save.
    connect(ui->tableView, &TranslationTableView::editRefused, this, [this](const QString &message) {
        m_notice = message;
        updateStatus();
    });
    updateStatus();
}

TranslationViewrForm::~TranslationViewrForm()
{
    delete ui;
}

TranslationTableView *TranslationViewrForm::table() const
{
    return ui->tableView;
}

void TranslationViewrForm::updateStatus()
{
    const TranslationTableView *t = ui->tableView;
    QString text;
    // A load error wins over everything, then an empty table, then the counts.
    if (!t->loadError().isEmpty()) {
        text = t->loadError();
    } else if (t->filePath().isEmpty() || t->loadedRows() == 0) {
        text = tr("No translation file loaded.");
    } else {
        const QFileInfo info(t->filePath());
        // For example "File: jobs_all_en_EN.txt | Folder: ... | Total rows: 120 | Visible: 8".
        text = tr("File: %1  |  Folder: %2  |  Total rows: %3  |  Visible: %4")
                   .arg(info.fileName(), info.absolutePath())
                   .arg(t->loadedRows())
                   .arg(t->visibleRows());
        if (t->modifiedRows() > 0)
            text += tr("  |  Modified: %1").arg(t->modifiedRows());
    }
    if (!m_notice.isEmpty())
        text += QLatin1Char('\n') + m_notice;
    ui->lblStatus->setText(text);
    ui->btnSave->setEnabled(t->modifiedRows() > 0);
}

void TranslationViewrForm::on_lineEdit_textChanged(const QString &)
{
    // Typing alone does not filter.
}

// The filter is applied only by the button or Enter, not while typing.
void TranslationViewrForm::applyFilter()
{
    ui->tableView->setFilter(ui->lineEdit->text());
    updateStatus();
}

void TranslationViewrForm::on_pushButton_clicked()
{
    applyFilter();
}

void TranslationViewrForm::on_lineEdit_returnPressed()
{
    applyFilter();
}

void TranslationViewrForm::on_btnSave_clicked()
{
    // save() shows its own warning on failure, so this slot just returns.
    if (ui->tableView->modifiedRows() == 0 || !ui->tableView->save())
        return;
    m_notice.clear();
    updateStatus();
    QMessageBox::information(
        this, tr("Save"),
        tr("Translations saved successfully.\nUse Translation Manager to regenerate .po / .qm files."));
}

void TranslationViewrForm::onDirtyStateChanged()
{
    m_notice.clear();
    updateStatus();
}

void TranslationViewrForm::closeEvent(QCloseEvent *event)
{
    if (ui->tableView->modifiedRows() == 0) {
        event->accept();
        return;
    }
    const auto answer = QMessageBox::question(
        this, windowTitle(),
        tr("%n translation(s) changed but not saved. Save them before closing?", nullptr,
           ui->tableView->modifiedRows()),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    // A failed save keeps the window open, as does Cancel or closing the question box.
    if (answer == QMessageBox::Discard || (answer == QMessageBox::Save && ui->tableView->save()))
        event->accept();
    else
        event->ignore();
}
