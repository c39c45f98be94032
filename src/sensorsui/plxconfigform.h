#pragma once
#include "sensors/plxsensorconfigmanager.h"

#include <QModelIndex>
#include <QWidget>
#include <memory>

class QStandardItemModel;

namespace Ui {
class PLXConfigForm;
}

// Lists the configured PLX sensor instances and lets the user pick the unit each is shown in, or
// delete the configuration (a running PLX source then learns the chain again). Changes reach a
// running decoder through the file.
class PLXConfigForm : public QWidget
{
    Q_OBJECT
public:
    explicit PLXConfigForm(QWidget *parent = nullptr);
    ~PLXConfigForm() override;

    void fillList();
    void showSensorConf(const QModelIndex &index);
    // The message line (errors of the last action).
    QString statusText() const;
    PLXSensorConfigManager &config() { return m_config; }

public slots:
    void on_listView_entered(const QModelIndex &index);
    void on_listView_clicked(const QModelIndex &index);
    void on_comboBox_activated(int position);
    void on_btnDeleteConfig_clicked();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void clearDetails();
    void showStatus(const QString &text);
    // Shows why the configuration or the definitions were refused; false when nothing was.
    bool showLoadProblem();

    std::unique_ptr<Ui::PLXConfigForm> ui;
    PLXSensorConfigManager m_config;
    QStandardItemModel *m_model = nullptr;
};
