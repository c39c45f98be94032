#pragma once
#include <QColor>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <optional>

class QPalette;
class QStyle;

// JSON colour themes of 21 named colours that become the application palette.
namespace qt_themes {

struct Theme
{
    QColor primary;
    QColor secondary;
    QColor magenta;
    QColor red;
    QColor orange;
    QColor yellow;
    QColor green;
    QColor cyan;
    QColor blue;
    QColor text;
    QColor subtext1;
    QColor subtext0;
    QColor overlay2;
    QColor overlay1;
    QColor overlay0;
    QColor surface2;
    QColor surface1;
    QColor surface0;
    QColor base;
    QColor mantle;
    QColor crust;

    bool isValid() const { return primary.isValid(); }
    // The text is brighter than the base colour.
    bool isDark() const { return text.value() > base.value(); }
};

using ThemeMap = QMap<QString, Theme>;

enum class ReadError
{
    None,
    Open,
    Json,
    Primary
};

// Reads one theme file without reporting anything; error tells why there is no theme.
std::optional<Theme> readThemeFile(const QString &path, ReadError *error = nullptr);

// The build-time folder, then the entries of QT_THEMES (empty entries kept).
QStringList themeSearchPaths();
// Reads one theme file; failures are Qt warnings.
std::optional<Theme> loadTheme(const QString &path);
// Empty name: the current theme. Otherwise the first <name>.json of the search folders.
std::optional<Theme> findTheme(const QString &name);
void themeToPalette(QPalette &palette, const Theme &theme);
// Style first (an empty or unknown name keeps the style), then the theme's palette or Qt's default one.
void applyTheme(const std::optional<Theme> &theme, const QString &baseStyle);
// Applies nothing at all when the named theme cannot be loaded.
void applyTheme(const QString &name, const QString &baseStyle);
// The style of that key; "fusion" gives Fusion with the program's visible indicators. Null when unknown.
QStyle *createStyle(const QString &key);

} // namespace qt_themes

Q_DECLARE_METATYPE(qt_themes::Theme)
