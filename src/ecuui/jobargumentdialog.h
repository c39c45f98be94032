#pragma once
#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class JobArgumentDialog;
}

// Edits a job's argument as free text. text() is the edited text after OK and the text
// given at construction otherwise.
class JobArgumentDialog : public QDialog
{
    Q_OBJECT
public:
    JobArgumentDialog(QWidget *parent, const QString &text);
    ~JobArgumentDialog() override;

    QString text() const { return m_text; }

public slots:
    void accept() override;

private:
    std::unique_ptr<Ui::JobArgumentDialog> ui;
    QString m_text;
};
