/*
 * Reads colour themes from JSON files into a Theme of named QColor fields and turns one into a
 * QPalette for the whole application. readThemeFile does the reading silently and loadTheme adds
 * warnings. findTheme looks for <name>.json along themeSearchPaths, or with an empty name returns
 * the theme stored on the application object. applyTheme sets the style from createStyle, then the
 * palette, and stores the applied Theme as the application's "theme" property, which findTheme
 * with an empty name reads back.
 */
#include "qtthemes.h"

#include "app/korvustyle.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPalette>
#include <QStyleFactory>

#ifndef KORVU_QT_THEMES_DIR
// Without a build-time folder, the first search entry is an empty string.
#define KORVU_QT_THEMES_DIR ""
#endif

namespace qt_themes {

namespace {

// Runs at static initialisation so Theme can travel in a QVariant, as the "theme" property does,
// before any caller registers it; the value itself is never read.
const int registered = [] {
    qRegisterMetaType<Theme>("qt_themes::Theme");
    qRegisterMetaType<ThemeMap>("QMap<QString,qt_themes::Theme>");
    return 0;
}();

// Pairs a JSON key with the Theme member it fills, so reading is one loop over the keys table.
struct Key
{
    const char *name;
    QColor Theme::*field;
};

// In file order.
const Key keys[] = {
    {"primary", &Theme::primary},   {"secondary", &Theme::secondary}, {"magenta", &Theme::magenta},
    {"red", &Theme::red},           {"orange", &Theme::orange},       {"yellow", &Theme::yellow},
    {"green", &Theme::green},       {"cyan", &Theme::cyan},           {"blue", &Theme::blue},
    {"text", &Theme::text},         {"subtext1", &Theme::subtext1},   {"subtext0", &Theme::subtext0},
    {"overlay2", &Theme::overlay2}, {"overlay1", &Theme::overlay1},   {"overlay0", &Theme::overlay0},
    {"surface2", &Theme::surface2}, {"surface1", &Theme::surface1},   {"surface0", &Theme::surface0},
    {"base", &Theme::base},         {"mantle", &Theme::mantle},       {"crust", &Theme::crust},
};

QColor colorOf(const QJsonValue &value)
{
    // A missing key or a number gives an invalid QColor, as does a string QColor cannot parse;
    // only primary is then required to be valid.
    if (!value.isString())
        return {};
    return QColor::fromString(value.toString());
}

} // namespace

std::optional<Theme> readThemeFile(const QString &path, ReadError *error)
{
    // Writes the reason through error only when a pointer was given, and returns no theme.
    auto fail = [error](ReadError e) -> std::optional<Theme> {
        if (error)
            *error = e;
        return std::nullopt;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(ReadError::Open);
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parse);
    // A top-level array is valid JSON but still counts as a Json error.
    if (parse.error != QJsonParseError::NoError || !doc.isObject())
        return fail(ReadError::Json);
    const QJsonObject object = doc.object();
    Theme theme;
    // Every key is read even when absent, which leaves that colour invalid.
    for (const Key &key : keys)
        theme.*key.field = colorOf(object.value(QLatin1String(key.name)));
    if (!theme.primary.isValid())
        return fail(ReadError::Primary);
    if (error)
        *error = ReadError::None;
    return theme;
}

QStringList themeSearchPaths()
{
    QStringList paths{QStringLiteral(KORVU_QT_THEMES_DIR)};
    const QByteArray env = qgetenv("QT_THEMES");
    // QT_THEMES is split on the platform's list separator (';' on Windows, ':' elsewhere). Its
    // entries come after the build-time folder, so that folder wins for a name found in both.
    if (!env.isEmpty())
        paths += QString::fromLocal8Bit(env).split(QDir::listSeparator());
    return paths;
}

std::optional<Theme> loadTheme(const QString &path)
{
    ReadError error = ReadError::None;
    std::optional<Theme> theme = readThemeFile(path, &error);
    // Only the reason is turned into a warning; the result is passed on unchanged.
    switch (error) {
    case ReadError::Open:
        qWarning() << "Cannot open theme file:" << path;
        break;
    case ReadError::Json:
        qWarning() << "Invalid JSON in theme file:" << path;
        break;
    case ReadError::Primary:
        qWarning() << "Theme missing primary color:" << path;
        break;
    case ReadError::None:
        break;
    }
    return theme;
}

std::optional<Theme> findTheme(const QString &name)
{
    if (name.isEmpty()) {
        // Without an application object there is no stored theme.
        if (!QCoreApplication::instance())
            return std::nullopt;
        const QVariant current = QCoreApplication::instance()->property("theme");
        // Only a value of type Theme is accepted; anything else stored under that property name is
        // ignored.
        if (current.isValid() && current.metaType() == QMetaType::fromType<Theme>())
            return current.value<Theme>();
        return std::nullopt;
    }
    const QString file = name + QStringLiteral(".json");
    for (const QString &folder : themeSearchPaths()) {
        // With an empty folder entry, the path is just the separator followed by the file name.
        const QString path = folder + QDir::separator() + file;
        // The first existing file decides: if it fails to load, later folders are not tried.
        if (QFileInfo::exists(path))
            return loadTheme(path);
    }
    qWarning() << "Cannot find theme:" << file;
    return std::nullopt;
}

void themeToPalette(QPalette &palette, const Theme &t)
{
    // In a dark theme, Base and AlternateBase use mantle and base; in a light one, crust and
    // mantle.
    const bool dark = t.isDark();
    auto all = [&palette](QPalette::ColorRole role, const QColor &c) { palette.setBrush(role, QBrush(c)); };
    auto in = [&palette](QPalette::ColorGroup group, QPalette::ColorRole role, const QColor &c) {
        palette.setBrush(group, role, QBrush(c));
    };
    // Stays an invalid colour when text is invalid.
    QColor bright;
    // BrightText keeps the hue, saturation and alpha of text and inverts its value: text with
    // value 0.9 gives 0.1.
    if (t.text.isValid())
        bright = QColor::fromHsvF(t.text.hsvHueF(), t.text.hsvSaturationF(), 1.0f - t.text.valueF(),
                                  t.text.alphaF());

    // These calls set every colour group, so the Inactive and Disabled lines below must come after
    // them to override.
    all(QPalette::Base, dark ? t.mantle : t.crust);
    all(QPalette::AlternateBase, dark ? t.base : t.mantle);
    all(QPalette::Window, t.base);
    all(QPalette::WindowText, t.text);
    all(QPalette::PlaceholderText, t.overlay1);
    all(QPalette::Text, t.text);
    all(QPalette::Button, t.base);
    all(QPalette::ButtonText, t.text);
    all(QPalette::BrightText, bright);
    all(QPalette::ToolTipBase, t.mantle);
    all(QPalette::ToolTipText, t.overlay2);
    all(QPalette::Highlight, t.primary);
    // Text on the highlight: a primary brighter than value 0.5 gets mantle, a darker one gets
    // text.
    all(QPalette::HighlightedText, t.primary.valueF() > 0.5f ? t.mantle : t.text);
    all(QPalette::Link, t.secondary);
    all(QPalette::LinkVisited, t.secondary);
    all(QPalette::Light, t.crust);
    all(QPalette::Midlight, t.mantle);
    all(QPalette::Mid, t.surface0);
    all(QPalette::Dark, t.surface1);
    all(QPalette::Shadow, t.overlay0);

    // An unfocused window shows selection and links in surface1.
    in(QPalette::Inactive, QPalette::Highlight, t.surface1);
    in(QPalette::Inactive, QPalette::Link, t.surface1);
    in(QPalette::Inactive, QPalette::LinkVisited, t.surface1);

    // Disabled widgets keep their backgrounds and grey their text with overlay1.
    in(QPalette::Disabled, QPalette::WindowText, t.overlay1);
    in(QPalette::Disabled, QPalette::Base, t.base);
    in(QPalette::Disabled, QPalette::AlternateBase, t.base);
    in(QPalette::Disabled, QPalette::Text, t.overlay1);
    in(QPalette::Disabled, QPalette::PlaceholderText, t.overlay1);
    in(QPalette::Disabled, QPalette::Button, t.base);
    in(QPalette::Disabled, QPalette::ButtonText, t.overlay1);
    in(QPalette::Disabled, QPalette::BrightText, t.mantle);
    in(QPalette::Disabled, QPalette::Highlight, t.surface2);
    in(QPalette::Disabled, QPalette::HighlightedText, t.surface0);
    in(QPalette::Disabled, QPalette::Link, t.surface0);
    in(QPalette::Disabled, QPalette::LinkVisited, t.surface0);

#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    // Accent is a Qt 6.6 role; older Qt builds skip these three lines.
    all(QPalette::Accent, t.secondary);
    in(QPalette::Inactive, QPalette::Accent, t.surface1);
    in(QPalette::Disabled, QPalette::Accent, t.surface2);
#endif
}

QStyle *createStyle(const QString &key)
{
    // "fusion" in any letter case gives the program's style without a wrapped base style.
    if (key.compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0)
        return new KorvuStyle;
    // Every base style keeps indicator outlines and title bars readable.
    QStyle *base = key.isEmpty() ? nullptr : QStyleFactory::create(key);
    // Unknown keys give null, which applyTheme takes as "keep the current style".
    return base ? new KorvuStyle(base) : nullptr;
}

void applyTheme(const std::optional<Theme> &theme, const QString &baseStyle)
{
    // Palette and style belong to widgets, so without a QApplication this only warns and changes
    // nothing.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        qWarning() << "No QApplication instance available";
        return;
    }
    // The style is set before the palette, so the palette set here is the one left in place.
    if (QStyle *style = createStyle(baseStyle))
        QApplication::setStyle(style);
    if (theme) {
        QPalette palette;
        themeToPalette(palette, *theme);
        QApplication::setPalette(palette);
        // Read back by findTheme with an empty name.
        qApp->setProperty("theme", QVariant::fromValue(*theme));
    } else {
        // The "theme" property is left as it was.
        QApplication::setPalette(QPalette());
    }
}

void applyTheme(const QString &name, const QString &baseStyle)
{
    if (name.isEmpty()) {
        // An empty name restores Qt's default palette through the other overload.
        applyTheme(std::optional<Theme>(), baseStyle);
        return;
    }
    const std::optional<Theme> theme = findTheme(name);
    // A theme that cannot be found changes neither the style nor the palette.
    if (theme)
        applyTheme(theme, baseStyle);
}

} // namespace qt_themes
