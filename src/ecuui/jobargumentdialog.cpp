/*
 * Lets the user edit a job's argument as plain text; the kept text changes only on OK, so Cancel
 * or closing the dialog leaves the text given at construction.
 */
#include "jobargumentdialog.h"
#include "ui_jobargumentdialog.h"

JobArgumentDialog::JobArgumentDialog(QWidget *parent, const QString &text)
    : QDialog(parent), ui(std::make_unique<Ui::JobArgumentDialog>()), m_text(text)
{
    ui->setupUi(this);
    ui->textEdit->setPlainText(text);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &JobArgumentDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

JobArgumentDialog::~JobArgumentDialog() = default;

void JobArgumentDialog::accept()
{
    m_text = ui->textEdit->toPlainText();
    QDialog::accept();
}
