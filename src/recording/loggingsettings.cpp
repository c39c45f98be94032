/*
 * Reads and writes the CSV logging options of the "logging" group in an INI file and maps the
 * separator and decimal options to characters. Loading uses a QSettings object of its own on the
 * given path or on the application settings file. For each key that is missing or invalid it falls
 * back to the value of a freshly built LoggingSettings. Saving hands all eleven keys to
 * AppSettings in a single call.
 */
#include "recording/loggingsettings.h"
#include "base/appsettings.h"
#include "base/klog.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include <climits>

namespace {

// An empty path means the file AppSettings uses.
QString settingsPath(const QString &iniPath)
{
    return iniPath.isEmpty() ? AppSettings::instance().fileName() : iniPath;
}

// Falls back to the default when the value does not convert or lies outside [lowest, highest]. For
// example, timeformat "7" with the range 0..3 gives the default 1.
int readInt(const QSettings &s, const char *key, int defaultValue, int lowest, int highest)
{
    bool ok = false;
    const int v = s.value(QLatin1String(key), defaultValue).toInt(&ok);
    return ok && v >= lowest && v <= highest ? v : defaultValue;
}

// Only "true", "false", "1" and "0" count, trimmed and in any case. Anything else, such as "yes",
// and a missing key both give the default.
bool readBool(const QSettings &s, const char *key, bool defaultValue)
{
    const QVariant v = s.value(QLatin1String(key));
    if (!v.isValid())
        return defaultValue;
    const QString text = v.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return defaultValue;
}

} // namespace

// Building a record computes the default folder and so creates it on disk.
LoggingSettings::LoggingSettings() : logfilepath(defaultLogFolder()) {}

QChar LoggingSettings::separatorChar() const
{
    switch (CSVSeparator) {
    case 1:
        return QLatin1Char(',');
    case 2:
        return QLatin1Char('\t');
    default:
        // Any code other than 1 or 2 gives ';', for example 0, 5 or -3.
        return QLatin1Char(';');
    }
}

QChar LoggingSettings::decimalChar() const
{
    return commaAsDecimalSeparator ? QLatin1Char(',') : QLatin1Char('.');
}

QString defaultLogFolder()
{
    // Falls back to the home folder when there is no desktop location. The result of mkpath is not
    // checked, so the path is returned even if the folder could not be made.
    QString base = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (base.isEmpty())
        base = QDir::homePath();
    const QString folder = QDir(base).filePath(QStringLiteral("Korvu_Logs"));
    QDir().mkpath(folder);
    return QDir::toNativeSeparators(folder);
}

void loadLoggingSettings(LoggingSettings &settings, const QString &iniPath)
{
    QSettings s(settingsPath(iniPath), QSettings::IniFormat);
    s.beginGroup(QStringLiteral("logging"));
    // Building the defaults here creates the default folder even when the stored folder is valid.
    const LoggingSettings defaults;
    settings.commaAsDecimalSeparator =
        readBool(s, "commaAsDecimalSeparator", defaults.commaAsDecimalSeparator);
    settings.fillAllColumns = readBool(s, "fillAllColumns", defaults.fillAllColumns);
    settings.enableMarkers = readBool(s, "enableMarkers", defaults.enableMarkers);
    settings.colUnits = readBool(s, "colUnits", defaults.colUnits);
    settings.startImmediately = readBool(s, "startImmediately", defaults.startImmediately);
    settings.timeformat = readInt(s, "timeformat", defaults.timeformat, 0, 3);
    // The whole int range is accepted, so any stored integer is kept; separatorChar maps the
    // unknown ones to ';'.
    settings.CSVSeparator = readInt(s, "CSVSeparator", defaults.CSVSeparator, INT_MIN, INT_MAX);
    settings.resultFormat = readInt(s, "resultFormat", defaults.resultFormat, 0, 2);
    settings.logfilepath = s.value(QStringLiteral("logfilepath"), defaults.logfilepath).toString();
    settings.logfileprefix = s.value(QStringLiteral("logfileprefix"), defaults.logfileprefix).toString();
    settings.preset = s.value(QStringLiteral("preset"), defaults.preset).toString();
    // Only the folder is checked on disk. An empty or missing folder is replaced by the default,
    // while the prefix and preset are taken as stored.
    if (settings.logfilepath.isEmpty() || !QDir(settings.logfilepath).exists()) {
        KLOG_INFO("logging", "log folder \"%s\" does not exist, using %s",
                  qUtf8Printable(settings.logfilepath), qUtf8Printable(defaults.logfilepath));
        settings.logfilepath = defaults.logfilepath;
    }
}

bool saveLoggingSettings(const LoggingSettings &settings, const QString &iniPath)
{
    // Through AppSettings, korvu.ini's one writer: its mutex, its whole-set write, and its removal
    // of an empty lock file that a killed writer left (which a settings object of our own would
    // wait 30 s for, on the GUI thread).
    const QString group = QStringLiteral("logging");
    const QList<AppSettings::Entry> entries = {
        {group, QStringLiteral("commaAsDecimalSeparator"), settings.commaAsDecimalSeparator},
        {group, QStringLiteral("fillAllColumns"), settings.fillAllColumns},
        {group, QStringLiteral("enableMarkers"), settings.enableMarkers},
        {group, QStringLiteral("colUnits"), settings.colUnits},
        {group, QStringLiteral("startImmediately"), settings.startImmediately},
        {group, QStringLiteral("timeformat"), settings.timeformat},
        {group, QStringLiteral("CSVSeparator"), settings.CSVSeparator},
        {group, QStringLiteral("resultFormat"), settings.resultFormat},
        {group, QStringLiteral("logfilepath"), settings.logfilepath},
        {group, QStringLiteral("logfileprefix"), settings.logfileprefix},
        {group, QStringLiteral("preset"), settings.preset}};
    // A non-empty path is written through AppSettings' static setter for that file instead of the
    // application instance.
    const bool written = iniPath.isEmpty() ? AppSettings::instance().setValues(entries)
                                           : AppSettings::setValuesIn(iniPath, entries);
    if (!written) {
        KLOG_ERROR("logging", "writing the logging settings to %s failed",
                   qUtf8Printable(settingsPath(iniPath)));
        return false;
    }
    return true;
}
