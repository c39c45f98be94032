#include "app/themecontroller.h"

#include "app/fontselectiondialog.h"
#include "app/korvustyle.h"
#include "app/mdiarea.h"
#include "app/qtthemes.h"
#include "app/startup.h"
#include "app/themepalette.h"
#include "base/appsettings.h"
#include "base/klog.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <QStyle>

#include <functional>
#include <optional>

namespace {

void repolish(QWidget *widget)
{
    if (QStyle *style = widget->style()) {
        style->unpolish(widget);
        style->polish(widget);
    }
    widget->update();
}

} // namespace

ThemeController::ThemeController(QMenu *menu, QWidget *window)
    : QObject(window), m_menu(menu), m_window(window), m_basePalette(QApplication::palette())
{
    // The sheets of the Themes menu draw spin box arrows from these resources.
    Q_INIT_RESOURCE(appstyles);
}

QString ThemeController::themesFolder()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/themes");
}

void ThemeController::buildThemesMenu(const QString &folder)
{
    QMenu *menu = m_menu;
    menu->clear();
    connect(menu->addAction(tr("Themes...")), &QAction::triggered, this,
            &ThemeController::themeDialogRequested);
    menu->addSeparator();
    QDir dir(folder);
    const QFileInfoList files = dir.entryInfoList({QStringLiteral("*.qss")}, QDir::Files | QDir::Readable,
                                                  QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &file : files) {
        const QString name = file.fileName().chopped(4);
        QAction *action = menu->addAction(QString(name).replace(QLatin1Char('&'), QStringLiteral("&&")));
        action->setData(file.absoluteFilePath());
        connect(action, &QAction::triggered, this, &ThemeController::onThemeSelected);
    }
    emit menuRebuilt();
}

void ThemeController::onThemeSelected()
{
    auto *action = qobject_cast<QAction *>(sender());
    if (!action || !applyStyleSheetFile(action->data().toString()))
        return;
    AppSettings &settings = AppSettings::instance();
    if (!settings.setValue(QStringLiteral("ui"), savedStyleSheetKey(), action->data().toString()))
        emit statusMessage(
            tr("The theme could not be saved yet; Korvu saves it with the next write that works."), 10000);
}

bool ThemeController::applySavedStyleSheet()
{
    QString path = AppSettings::instance().value(QStringLiteral("ui"), savedStyleSheetKey()).toString();
    if (path.isEmpty())
        return false;
    // A moved installation still has the sheet of that name in its own folder.
    if (!QFileInfo::exists(path))
        path = themesFolder() + QLatin1Char('/') + QFileInfo(path).fileName();
    if (!QFileInfo::exists(path)) {
        KLOG_WARN("main", "saved theme %s is gone", qUtf8Printable(path));
        return false;
    }
    return applyStyleSheetFile(path);
}

bool ThemeController::applyStyleSheetFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        KLOG_WARN("main", "cannot read style sheet %s: %s", qUtf8Printable(file.fileName()),
                  qUtf8Printable(file.errorString()));
        emit statusMessage(
            tr("Cannot read the style sheet %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()),
            10000);
        return false;
    }
    const QString sheet = QString::fromUtf8(file.readAll());
    // The old sheet goes first: the new one is fitted alone (not over the rules of the old one),
    // and no widget keeps colours the old one gave it.
    qApp->setStyleSheet(QString());
    // The roles a sheet cannot set (links, placeholders, disabled text) must read on its colours.
    QApplication::setPalette(ThemePalette::fitToStyleSheet(sheet, m_basePalette));
    qApp->setStyleSheet(sheet);
    m_sheetFile = path;
    m_sheet = sheet;
    repolishWidgets();
    return true;
}

QString ThemeController::styleSheetInForce() const
{
    return !m_sheet.isEmpty() && qApp->styleSheet() == m_sheet ? m_sheetFile : QString();
}

QString ThemeController::darkStyleSheet(const QFont &font)
{
    Q_INIT_RESOURCE(appstyles);
    QFile file(QStringLiteral(":/app/styles/dark.qss"));
    const QString body = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    return QStringLiteral("QWidget { font-family: \"%1\"; font-size: %2pt; }\n")
               .arg(font.family())
               .arg(font.pointSize()) +
           body;
}

void ThemeController::applyDarkStyle()
{
    QApplication::setStyle(new KorvuStyle);
    QApplication::setPalette(QApplication::style()->standardPalette());
    qApp->setStyleSheet(QString());
    QApplication::setPalette(Startup::darkPalette());
    m_basePalette = Startup::darkPalette();
    qApp->setStyleSheet(darkStyleSheet(QApplication::font()));
    applyMdiThemeBackground();
    repolishWidgets();
}

void ThemeController::showFontDialog()
{
    FontSelectionDialog dialog(m_window);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString family = dialog.selectedFamily();
    const int size = dialog.selectedSize();
    AppSettings &settings = AppSettings::instance();
    // Both together: a failed write keeps both for the next write that works.
    const bool saved = settings.setValues({{QStringLiteral("ui"), QStringLiteral("fontFamily"), family},
                                           {QStringLiteral("ui"), QStringLiteral("fontSize"), size}});
    if (!saved)
        emit statusMessage(
            tr("The font could not be saved yet; Korvu saves it with the next write that works."), 10000);
    QApplication::setFont(QFont(family, size));
    applyDarkStyle();
}

void ThemeController::applyMdiThemeBackground()
{
    setMdiThemeBackground(AppSettings::instance()
                              .value(QStringLiteral("ui"), QStringLiteral("mdiAreaThemeBg"), false)
                              .toBool());
}

void ThemeController::setMdiThemeBackground(bool useTheme)
{
    QString color = QStringLiteral("#000000");
    if (useTheme) {
        if (const std::optional<qt_themes::Theme> theme = qt_themes::findTheme(QString())) {
            QColor c = theme->crust.isValid() ? theme->crust : theme->mantle;
            if (!c.isValid() && theme->base.isValid())
                c = theme->base.darker(theme->isDark() ? 140 : 115);
            if (c.isValid())
                color = c.name();
        }
    }
    // Replaces the picture background until the area is next resized.
    m_mdiArea->setStyleSheet(QString());
    m_mdiArea->setBackground(QBrush(QColor(color)));
}

void ThemeController::repolishWidgets()
{
    if (!m_mdiArea)
        return;
    for (QMdiSubWindow *sub : m_mdiArea->subWindowList(QMdiArea::CreationOrder)) {
        repolish(sub);
        // A viewport keeps the size a style sheet's font rule gave it once the sheet is gone (Qt
        // gives the scroll area its own font back, not the viewport), and a header draws its
        // sections with it: it follows its scroll area again.
        for (QAbstractScrollArea *area : sub->findChildren<QAbstractScrollArea *>()) {
            QWidget *viewport = area->viewport();
            if (viewport && viewport->font() != area->font())
                viewport->setFont(QFont());
        }
    }
}

void ThemeController::releaseStyleSheetFonts()
{
    // Qt keeps a sheet's font as the widget's own once the sheet is gone, and a widget the sheet
    // polished while hidden takes no font from its parent: no later application font would reach
    // either. Parents first, so each child takes its parent's font as it is now. A font the widget
    // set itself stays.
    // A font change may make or delete widgets: the children are taken before, and kept guarded.
    std::function<void(QWidget *)> release = [&release](QWidget *widget) {
        QList<QPointer<QWidget>> children;
        for (QObject *child : widget->children()) {
            if (child->isWidgetType())
                children << static_cast<QWidget *>(child);
        }
        if (!widget->testAttribute(Qt::WA_SetFont))
            widget->setFont(QFont());
        for (const QPointer<QWidget> &child : std::as_const(children)) {
            if (child)
                release(child);
        }
    };
    QList<QPointer<QWidget>> windows;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (!window->parentWidget())
            windows << window;
    }
    for (const QPointer<QWidget> &window : std::as_const(windows)) {
        if (window)
            release(window);
    }
}
