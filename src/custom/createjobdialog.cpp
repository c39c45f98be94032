/*
 * Wraps the Create Job form: the setters fill its ECU, virtual name and comment fields, and the
 * getters read back what the user left there.
 */
#include "custom/createjobdialog.h"
#include "ui_createjobdialog.h"

CreateJobDialog::CreateJobDialog(QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::CreateJobDialog>())
{
    ui->setupUi(this);
}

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
