#pragma once
#include "ediabas/bmwediabasconfig.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// "Configure BMW EDIABAS": the Interface of ediabas.ini (an obd.ini section or ENET) and the Port of
// that section. Proposes a detected cable port; writes only on Apply.
class BmwEdiabasConfigDialog : public QDialog
{
    Q_OBJECT
public:
    explicit BmwEdiabasConfigDialog(QWidget *parent = nullptr);

private slots:
    void onInterfaceChanged();
    void onConfigurePortClicked();
    void onApplyClicked();

private:
    void populateInterfaces();
    void refreshFromFiles();
    void updateWidgetStates();
    QString selectedSection() const; // the section of an "STD:" item, else a null text

    BmwEdiabasConfig m_config;
    QLabel *m_iniLabel = nullptr;
    QLabel *m_obdIniLabel = nullptr;
    QComboBox *m_interface = nullptr;
    QLabel *m_portLabel = nullptr;
    QLineEdit *m_port = nullptr;
    QPushButton *m_portButton = nullptr;
    QLabel *m_hint = nullptr;
    QPushButton *m_apply = nullptr;
    QPushButton *m_close = nullptr;
};
