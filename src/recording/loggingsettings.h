#pragma once
#include <QChar>
#include <QString>

// The CSV logging options of group "logging" in korvu.ini. A default-constructed record holds the
// defaults (and so creates the default log folder).
struct LoggingSettings
{
    LoggingSettings();

    bool commaAsDecimalSeparator = false;
    bool fillAllColumns = true;
    bool enableMarkers = false;
    bool colUnits = false;
    bool startImmediately = false;
    int timeformat = 1;
    int CSVSeparator = 1; // 0 ";", 1 ",", 2 TAB
    int resultFormat = 0; // 0 "Original", 1 "Translated", 2 "Result name"; shown only
    QString logfilepath;
    QString logfileprefix;
    QString preset;

    // "," for CSVSeparator 1, TAB for 2, ";" for anything else.
    QChar separatorChar() const;
    QChar decimalChar() const;

    bool operator==(const LoggingSettings &other) const = default;
};

// iniPath empty: the application settings file. Reads with a settings object of its own.
void loadLoggingSettings(LoggingSettings &settings, const QString &iniPath = {});
// Writes the eleven keys at once through AppSettings. False when the file could not be written.
bool saveLoggingSettings(const LoggingSettings &settings, const QString &iniPath = {});
// <desktop or home>/Korvu_Logs, created when missing, with native separators.
QString defaultLogFolder();
