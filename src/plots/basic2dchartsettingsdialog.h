#pragma once
#include <QDialog>

class QLineEdit;

// The parameters of the 2D chart as a dialog of their own; nothing opens it yet.
class Basic2DChartSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit Basic2DChartSettingsDialog(QWidget *parent = nullptr);

public slots:
    void on_buttonBox_accepted() {}
};
