#pragma once
#include "recording/loggingsettings.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace Ui {
class LoggingSettingsWidget;
}

// "Logging Settings": shows and edits one logging settings record; every change of a control
// updates the record at once and emits settingsChanged.
class LoggingSettingsWidget : public QWidget
{
    Q_OBJECT
public:
    explicit LoggingSettingsWidget(QWidget *parent = nullptr);
    ~LoggingSettingsWidget() override;

    const LoggingSettings &settings() const { return m_settings; }
    // Copies the record and shows it; emits nothing.
    void setSettings(const LoggingSettings &settings);
    // iniPath empty: the application settings file.
    void loadSettings(const QString &iniPath = {});
    // False when the file could not be written.
    bool saveSettings(const QString &iniPath = {});

    // Asks for a folder instead of the dialog (tests); returns the chosen path, empty for Cancel.
    using FolderChooser = std::function<QString(QWidget *parent)>;
    void setFolderChooser(FolderChooser chooser) { m_chooseFolder = std::move(chooser); }

signals:
    void settingsChanged();

public slots:
    void onSettingChanged();

private slots:
    void on_pushButton_2_clicked();

private:
    void fillChoiceLists();
    void connectControls();
    void readControls();
    void applyToControls();

    std::unique_ptr<Ui::LoggingSettingsWidget> ui;
    LoggingSettings m_settings;
    bool m_showing = false;
    FolderChooser m_chooseFolder;
};
