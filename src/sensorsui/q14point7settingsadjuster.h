#pragma once
#include "sensors/14point7thread.h"

#include <QWidget>

class QLineEdit;
class QPushButton;

// A small form that edits the data pause and read time-out of a 14Point7 source and announces
// them on Apply.
class Q14Point7SettingsAdjuster : public QWidget
{
    Q_OBJECT
public:
    explicit Q14Point7SettingsAdjuster(QWidget *parent = nullptr);

    Q14point7TimingSettings settings() const { return m_settings; }

signals:
    void settingsChanged(Q14point7TimingSettings settings);

public slots:
    void on_pushButton_clicked();

private:
    QLineEdit *m_editDataPause = nullptr;
    QLineEdit *m_editReadTimeout = nullptr;
    QPushButton *m_apply = nullptr;
    Q14point7TimingSettings m_settings;
};
