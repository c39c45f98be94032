#pragma once
#include "ediabas/ediabaslibconfig.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// "Configure EdiabasLib": the interface, OBD port and ENET host of EdiabasLib.config beside the
// loaded EdiabasLib. Proposes a detected cable port; writes only on Apply.
class EdiabasLibConfigDialog : public QDialog
{
    Q_OBJECT
public:
    explicit EdiabasLibConfigDialog(QWidget *parent = nullptr);

private slots:
    void onInterfaceChanged();
    void onConfigurePortClicked();
    void onApplyClicked();

private:
    void refreshFromFile();
    void updateWidgetStates();

    EdiabasLibConfig m_config;
    QLabel *m_pathLabel = nullptr;
    QComboBox *m_interface = nullptr;
    QLabel *m_obdLabel = nullptr;
    QLineEdit *m_obdPort = nullptr;
    QPushButton *m_portButton = nullptr;
    QLabel *m_enetLabel = nullptr;
    QLineEdit *m_enetHost = nullptr;
    QLabel *m_hint = nullptr;
    QPushButton *m_apply = nullptr;
    QPushButton *m_close = nullptr;
};
