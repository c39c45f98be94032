#pragma once
#include <QWidget>

namespace Ui {
class TranslationViewrForm;
}
class TranslationTableView;

// "Translation Viewer": filters, edits and saves the English translation table.
class TranslationViewrForm : public QWidget
{
    Q_OBJECT
public:
    explicit TranslationViewrForm(QWidget *parent = nullptr);
    ~TranslationViewrForm() override;

    TranslationTableView *table() const;
    void updateStatus();

private slots:
    void on_lineEdit_textChanged(const QString &text);
    void on_pushButton_clicked();
    void on_lineEdit_returnPressed();
    void on_btnSave_clicked();
    void onDirtyStateChanged();

protected:
    // Unsaved edits: asks whether to save, discard or stay.
    void closeEvent(QCloseEvent *event) override;

private:
    void applyFilter();

    Ui::TranslationViewrForm *ui;
    QString m_notice;
};
