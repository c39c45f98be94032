#pragma once
#include <QPalette>
#include <QStringList>

class QApplication;

// The steps of process start-up that need no window.
namespace Startup {

inline constexpr const char *applicationName = "Korvu";
inline constexpr const char *displayName = "Korvu 2.0";
inline constexpr const char *version = "2026.06.09";

// The built-in dark palette used when no colour theme is chosen.
QPalette darkPalette();
// Style, names, version and icon of the application object.
void applyIdentity(QApplication &app);
// Font and palette from settings group "ui".
void applyFontAndPalette(QApplication &app);
// log4cplus set-up plus the KORVU_ENABLE_LOGGING and KORVU_DEV_LOGGING variables.
void configureLogging();
// True when an argument other than the program path is exactly "translate".
bool isTranslateMode(const QStringList &arguments);
// Maps the EDIABAS API library chosen by ediabas/implementation. A missing EdiabasLib is logged and,
// where a real screen is in use and jobs are not simulated, reported in a warning box that opens
// with the event loop.
void preloadEdiabas(bool simulation = false);
// True when an argument other than the program path is exactly "simulation".
bool isSimulationMode(const QStringList &arguments);
// Text of that warning box; the paths are shown with native separators.
QString ediabasLibMissingText(const QString &subPath, const QString &topPath);
// True on a platform that shows nothing to a person (offscreen, minimal).
bool isHeadlessPlatform();

} // namespace Startup
