#pragma once
#include "sensors/innovatemtsextconfig.h"
#include "sensors/unitconverter.h"

#include <QModelIndex>
#include <QWidget>
#include <memory>
#include <vector>

class QStandardItemModel;

namespace Ui {
class InnovateConfigForm;
}

// Lists every configured input of every Innovate device and lets the user choose the input's
// function (from those its device type offers) and its unit (from those of the function's
// quantity). Choices are written to the input configuration file; a running source reloads it.
class InnovateConfigForm : public QWidget
{
    Q_OBJECT
public:
    explicit InnovateConfigForm(QWidget *parent = nullptr);
    ~InnovateConfigForm() override;

    void fillList();
    // The message line (state and errors of the last action).
    QString statusText() const;

public slots:
    void on_listView_entered(const QModelIndex &index);
    void on_listView_clicked(const QModelIndex &index);
    void on_btnDeleteConfig_clicked();
    void on_cmbInputType_textActivated(const QString &function);
    void on_cmbUnit_textActivated(const QString &unit);
    void fillUnitsCombo(const QString &inputType);
    void fillUnitsCombo(const QString &inputType, const QString &selUnit);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showInput(const QModelIndex &index);
    InputConfigItem *itemAt(int row) const;
    void reloadAndSelect(int row);
    void clearDetails();
    void showStatus(const QString &text);

    std::unique_ptr<Ui::InnovateConfigForm> ui;
    QStandardItemModel *m_model = nullptr;
    InnovateMTSExtConfig *m_config = nullptr;
    UnitConverter m_converter;
    int currentRow = -1;
    std::vector<std::unique_ptr<InputConfigItem>> m_items;
};
