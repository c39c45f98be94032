#pragma once
#include "app/qtthemes.h"
#include "base/appsettings.h"

#include <QDialog>
#include <QPalette>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class ThemeController;
class ThemeScanner;

// Base style, colour theme, font and MDI background, previewed on the whole application at once.
// OK saves the choice; Cancel (and closing) puts the look from before back.
class ThemeSelectionDialog : public QDialog
{
    Q_OBJECT
public:
    // themes: the looks the MDI background choice goes to (none: the choice is only saved).
    explicit ThemeSelectionDialog(ThemeController *themes, QWidget *parent = nullptr);
    ~ThemeSelectionDialog() override;

    // Writes the five ui keys; false when any write did not reach the settings file.
    bool saveSettings();
    // The keys OK writes, with the values chosen.
    QList<AppSettings::Entry> chosenEntries() const;
    void restoreSavedLook();

    // The plain font rule and the fuller sheet of "Testing extra".
    static QString fontStyleSheet(const QString &family, int size);
    static QString extraStyleSheet(const QString &family, int size);

public slots:
    void onPreviewChanged();
    void onTestingExtraClicked();
    void onThemesReady(QMap<QString, qt_themes::Theme> themes);

private:
    void loadSettings();
    void growToFit();
    void onOk();
    // The list: "(None", then the Themes menu sheet in force (when there is one), then the themes.
    int firstThemeRow() const;
    bool sheetChosen() const;
    // The colour theme of the current row; empty for "(None" and the sheet.
    QString chosenTheme() const;

    ThemeController *themeController = nullptr;
    QComboBox *styleCombo = nullptr;
    QListWidget *themeList = nullptr;
    QComboBox *fontCombo = nullptr;
    QSpinBox *sizeSpin = nullptr;
    QCheckBox *mdiBackgroundCheck = nullptr;
    QDialogButtonBox *buttonBox = nullptr;
    QPushButton *previewButton = nullptr;
    QLineEdit *previewLineEdit = nullptr;
    QLabel *previewLabel = nullptr;
    QCheckBox *previewCheckBox = nullptr;
    QGroupBox *previewGroup = nullptr;
    QLabel *saveErrorLabel = nullptr;

    QString savedBaseStyle;
    QString savedColorTheme;
    QString savedFontFamily;
    int savedFontSize = 9;
    bool savedMdiAreaThemeBg = false;
    QPalette savedPalette;
    QString savedStyleSheet;
    bool restoring = false;
    bool extraStyleOn = false;
    bool previewed = false;
    QString sheetFile; // the Themes menu sheet in force when the dialog opened
    ThemeScanner *scanner = nullptr;
};
