/*
 * Form for a new custom job. The setters prefill three line edits, and the getters return their
 * current text unchanged, with no checks. The comment field gets a placeholder and a tooltip.
 */
#include "customui/createjobdialog.h"
#include "ui_createjobdialog.h"

CreateJobDialog::CreateJobDialog(QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::CreateJobDialog>())
{
    ui->setupUi(this);
    setWindowTitle(tr("New custom job"));
    // The comment is the name the job is listed under in the custom jobs window.
    ui->txtComment->setPlaceholderText(tr("name shown in the job list"));
    ui->txtComment->setToolTip(tr("The name under which the job is listed"));
}

// Defined here, where Ui::CreateJobDialog is a complete type, because the unique_ptr must be able
// to delete it.
CreateJobDialog::~CreateJobDialog() = default;

void CreateJobDialog::setEcu(const QString &ecu)
{
    ui->txtEcu->setText(ecu);
}

void CreateJobDialog::setVirtualName(const QString &name)
{
    ui->txtVirtualName->setText(name);
}

void CreateJobDialog::setComment(const QString &comment)
{
    ui->txtComment->setText(comment);
}

QString CreateJobDialog::ecu() const
{
    return ui->txtEcu->text();
}

QString CreateJobDialog::virtualName() const
{
    return ui->txtVirtualName->text();
}

QString CreateJobDialog::comment() const
{
    return ui->txtComment->text();
}
