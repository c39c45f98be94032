#pragma once
#include <QObject>
#include <QPalette>
#include <QString>

class MdiArea;
class QFont;
class QMenu;
class QWidget;

// The application's looks: the Themes menu of style sheets, the built-in dark style and font, the
// MDI background from the colour theme, and repolishing the open sub-windows after a change.
class ThemeController : public QObject
{
    Q_OBJECT
public:
    // menu: the Themes menu it fills. window: parent of its dialogs.
    ThemeController(QMenu *menu, QWidget *window);

    // The area whose background and sub-windows follow the looks; set once it exists.
    void setMdiArea(MdiArea *area) { m_mdiArea = area; }

    // The "themes" folder beside the executable.
    static QString themesFolder();
    // Lists the *.qss files of folder in the Themes menu (name order, ignoring case).
    void buildThemesMenu(const QString &folder);
    // Makes the style sheet file the application's, with a palette that fits it; false when the
    // file cannot be read.
    bool applyStyleSheetFile(const QString &path);
    // The file of the Themes menu entry chosen last (group "ui", styleSheet), applied again at start.
    static QString savedStyleSheetKey() { return QStringLiteral("styleSheet"); }
    bool applySavedStyleSheet();
    // The file of the Themes menu whose sheet the application has now; empty once another look
    // (the Themes dialog, the dark style) replaced it.
    QString styleSheetInForce() const;
    // The palette the style sheets are fitted over: the one in use when the window was made.
    QPalette basePalette() const { return m_basePalette; }

    // Fusion with the built-in dark palette and style sheet.
    void applyDarkStyle();
    static QString darkStyleSheet(const QFont &font);
    // Font Selection; on Apply the font is saved and the dark style applied with it.
    void showFontDialog();

    // The MDI background as saved (group "ui", mdiAreaThemeBg).
    void applyMdiThemeBackground();
    // The current colour theme's crust (else mantle, else darker base) when useTheme, else black.
    void setMdiThemeBackground(bool useTheme);
    void repolishWidgets();
    // Call with no application style sheet in force, after the application font is set: every
    // widget that did not set a font itself follows its parent's font again.
    static void releaseStyleSheetFonts();

signals:
    // "Themes..." in the menu.
    void themeDialogRequested();
    // The menu's entries were rebuilt.
    void menuRebuilt();
    // A message for the status line (timeout in ms).
    void statusMessage(const QString &text, int timeoutMs);

private slots:
    void onThemeSelected();

private:
    QMenu *m_menu = nullptr;
    QWidget *m_window = nullptr;
    MdiArea *m_mdiArea = nullptr;
    QPalette m_basePalette;
    QString m_sheetFile;
    QString m_sheet;
};
