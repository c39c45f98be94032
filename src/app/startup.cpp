/*
 * Sets up the application process. It gives the app its style, names and icon, and picks the font
 * and either a built-in dark palette or a named theme from the "ui" settings. It starts logging
 * with an extra appender that copies each formatted line to the crash handler. It checks
 * command-line arguments for "translate" and "simulation", and preloads the EDIABAS library chosen
 * in the "ediabas" settings, queueing a warning when EdiabasLib is chosen but missing.
 */
#include "startup.h"

#include "app/korvustyle.h"
#include "app/qtthemes.h"
#include "base/appsettings.h"
#include "base/klog.h"
#include "base/runtimelogcontroller.h"
#include "ediabas/ediabasloader.h"
#include "platform/crashhandler.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>

#include <log4cplus/appender.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include <sstream>

namespace {

// Hands every logged line to the crash handler, which keeps the last ones for a dump.
class CrashLogAppender : public log4cplus::Appender
{
public:
    // Uses the runtime log controller's layout, so lines kept for a crash dump match the format of
    // the other log output.
    CrashLogAppender() { setLayout(RuntimeLogController::defaultLayout()); }
    // Runs the base appender's shutdown while the derived object still exists.
    ~CrashLogAppender() override { destructorImpl(); }
    // Nothing to release: the appender owns no stream or file.
    void close() override {}

protected:
    void append(const log4cplus::spi::InternalLoggingEvent &event) override
    {
        log4cplus::tostringstream text;
        layout->formatAndAppend(text, event);
        // Converts log4cplus's string type to a narrow std::string, so the crash handler gets
        // bytes plus a length whatever the build's character type.
        const std::string line = LOG4CPLUS_TSTRING_TO_STRING(text.str());
        CrashHandler::recordLogLine(line.data(), line.size());
    }
};

} // namespace

namespace Startup {

QPalette darkPalette()
{
    QPalette p;
    const QColor text(212, 212, 212);
    const QColor link(86, 156, 214);
    p.setColor(QPalette::Window, QColor(37, 37, 38));
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, QColor(30, 30, 30));
    p.setColor(QPalette::AlternateBase, QColor(38, 38, 40));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(45, 45, 48));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(224, 168, 95));
    p.setColor(QPalette::Highlight, QColor(38, 79, 120));
    p.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
    p.setColor(QPalette::Link, link);
    p.setColor(QPalette::LinkVisited, link.darker(120));
    p.setColor(QPalette::ToolTipBase, QColor(50, 50, 50));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(156, 156, 156));
    // Frame and bevel shades from the dark button colour, not the light defaults (a white frame).
    const QPalette shades(QColor(45, 45, 48), QColor(37, 37, 38));
    for (QPalette::ColorRole role :
         {QPalette::Light, QPalette::Midlight, QPalette::Mid, QPalette::Dark, QPalette::Shadow})
        p.setColor(role, shades.color(role));
    // Only Text, WindowText and ButtonText get a disabled grey; other disabled roles keep the
    // colours set for all groups.
    const QColor disabled(106, 106, 106);
    p.setColor(QPalette::Disabled, QPalette::Text, disabled);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    return p;
}

void applyIdentity(QApplication &app)
{
    // QApplication takes ownership of the style object.
    app.setStyle(new KorvuStyle);
    QApplication::setApplicationName(QString::fromLatin1(applicationName));
    QApplication::setApplicationDisplayName(QString::fromLatin1(displayName));
    QApplication::setApplicationVersion(QString::fromLatin1(version));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/korvu.svg")));
}

void applyFontAndPalette(QApplication &app)
{
    AppSettings &settings = AppSettings::instance();
    const QString family = settings.value("ui", "fontFamily", QStringLiteral("Segoe UI")).toString();
    const int size = settings.value("ui", "fontSize", 9).toInt();
    // A size of zero or less falls back to 9 points; a non-numeric setting reads as 0 and also
    // becomes 9.
    QFont font(family, size > 0 ? size : 9);
    font.setStyleHint(QFont::SansSerif, QFont::PreferDevice);
    QApplication::setFont(font);

    const QString baseStyle = settings.value("ui", "baseStyle", QStringLiteral("default")).toString();
    const QString theme = settings.value("ui", "colorTheme").toString();
    // An empty colorTheme means the built-in dark palette, and baseStyle is read but only used for
    // a named theme.
    if (theme.isEmpty())
        QApplication::setPalette(darkPalette());
    else
        qt_themes::applyTheme(theme, baseStyle);
    // Clears any application-wide style sheet, leaving the palette or theme alone in charge.
    app.setStyleSheet(QString());
}

void configureLogging()
{
    RuntimeLogController &logs = RuntimeLogController::instance();
    logs.init();
    // Added to the root logger after init, so every logger that passes events up to the root also
    // feeds the crash handler; the shared pointer owns the appender.
    log4cplus::Logger::getRoot().addAppender(log4cplus::SharedAppenderPtr(new CrashLogAppender));
    const QByteArray enable = qgetenv("KORVU_ENABLE_LOGGING");
    // Only a value that trims to exactly "0" turns logging off; an unset, empty or any other value
    // leaves it as init set it.
    if (!enable.isNull() && enable.trimmed() == "0")
        logs.setEnabled(false);
    if (qEnvironmentVariableIsSet("KORVU_DEV_LOGGING"))
        logs.raiseCategories(qEnvironmentVariable("KORVU_DEV_LOGGING"));
}

bool isTranslateMode(const QStringList &arguments)
{
    // mid(1) skips the program name, so "translate" counts anywhere after it.
    return arguments.size() > 1 && arguments.mid(1).contains(QStringLiteral("translate"));
}

bool isHeadlessPlatform()
{
    const QString platform = QGuiApplication::platformName();
    // These platforms show no windows, so the start-up warning is skipped on them.
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

QString ediabasLibMissingText(const QString &subPath, const QString &topPath)
{
#ifdef Q_OS_WIN
    const QString files = QStringLiteral("Api64.dll, ApiInternal.dll, EdiabasLib.config");
    const QString program = QStringLiteral("korvu.exe");
    const QString search = QStringLiteral("%PATH%");
#else
    const QString files = QStringLiteral("libapi64.so or Api64.dll, and EdiabasLib.config");
    const QString program = QStringLiteral("the korvu executable");
    const QString search = QStringLiteral("the library search path");
#endif
    // The five arguments fill %1 to %5 in order, with paths shown in native separators.
    return QStringLiteral(
               "Korvu is configured to use EdiabasLib, but neither\n  %1\nnor\n  %2\nwas found.\n\n"
               "No EDIABAS library is loaded, so EDIABAS jobs will fail; Korvu does not search %3 "
               "for another EDIABAS library.\n\n"
               "To fix this, make sure the EdiabasLib files (%4) are in the ediabaslib/ subfolder next to "
               "%5, or start Korvu with the argument \"simulation\" to try it without a car.")
        .arg(QDir::toNativeSeparators(subPath), QDir::toNativeSeparators(topPath), search, files, program);
}

void preloadEdiabas(bool simulation)
{
    AppSettings &settings = AppSettings::instance();
    const QString implementation =
        settings.value("ediabas", "implementation", QStringLiteral("ediabaslib")).toString();
    const QString detectedPath = settings.value("ediabas", "detectedPath").toString();
    const EdiabasLoader::PreloadResult result = EdiabasLoader::preload(
        implementation, QCoreApplication::applicationDirPath(), detectedPath, simulation);
    // Simulated jobs need no library: nothing to tell the user then.
    if (!result.ediabasLibMissing || simulation || isHeadlessPlatform())
        return;
    // Opened once the event loop runs, above the main window; start-up is never held up by it.
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("EdiabasLib not found"),
                                ediabasLibMissingText(result.subPath, result.topPath), QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    // The box is the timer's context, so the lambda is dropped if the box is deleted first; open()
    // shows it without blocking, unlike exec().
    QTimer::singleShot(0, box, [box] { box->open(); });
}

bool isSimulationMode(const QStringList &arguments)
{
    // Unlike translate mode there is no size check, since mid(1) of a one-element list is empty.
    return arguments.mid(1).contains(QStringLiteral("simulation"));
}

} // namespace Startup
