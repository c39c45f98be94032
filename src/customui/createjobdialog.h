#pragma once
#include <QDialog>

#include <memory>

namespace Ui {
class CreateJobDialog;
}

// Asks for the ECU, the virtual name and the comment (shown as "Jobname") of a new custom job.
class CreateJobDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CreateJobDialog(QWidget *parent = nullptr);
    ~CreateJobDialog() override;

    void setEcu(const QString &ecu);
    void setVirtualName(const QString &name);
    void setComment(const QString &comment);
    QString ecu() const;
    QString virtualName() const;
    QString comment() const;

private:
    std::unique_ptr<Ui::CreateJobDialog> ui;
};
