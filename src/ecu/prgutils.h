#pragma once
#include "ecu/prgrecords.h"
#include "ecu/prgtable.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// Reads ECU description files (.prg) straight from disk and finds the ECU folder.
// Every call opens the file, reads what it needs and closes it. A file that cannot be
// found or opened gives an empty result; a damaged file gives an empty result and an
// ERROR line on the "prgutils" logger.
//
// dir is a folder without a trailing separator (as a rule ecuPath()); file and ECU names
// must be plain file names (no path separators, no ".."), anything else is refused, so
// nothing outside dir is opened. A file whose name differs only in letter case is found.
namespace PRGUtils {

QStringList listTables(const QString &dir, const QString &file);
// Null when the file cannot be read, the name is empty or no table has that exact name.
std::unique_ptr<PRGTable> readTable(const QString &dir, const QString &file, const QString &tableName);
// Job names as stored (not trimmed).
QStringList listJobs(const QString &dir, const QString &file);
QList<PrgJobEntry> listJobEntries(const QString &dir, const QString &file);
// The whole info text of the ECU's file (ECU name with or without ".prg").
QString readDescription(const QString &dir, const QString &ecuName);
// The first line of the info text, with its LF when it has one.
QString readEcuDescription(const QString &dir, const QString &ecuName);
// The same, for callers that report failures themselves: nothing is logged, and when the line
// cannot be read problem says why (name refused, file missing or unreadable, file damaged,
// no info text). problem stays empty on success.
QString readEcuDescription(const QString &dir, const QString &ecuName, QString &problem);
QHash<QString, PrgJobDescription> readJobDescriptions(const QString &dir, const QString &file);

// Path of the ECU's file in dir, or empty; falls back to a match that ignores letter case.
QString prgFilePath(const QString &dir, const QString &ecuName);
// Path of the file in dir, or empty; falls back to a match that ignores letter case.
QString filePath(const QString &dir, const QString &file);
// A name that stays inside its folder: not empty, no separator, no "..", no drive colon; the
// ECU name rule of JobNames::ecuNameProblem (also no control characters, bounded length).
bool isPlainFileName(const QString &name);

// What resolving the ECU folder needs from outside: the application folder and, for BMW
// EDIABAS, the loaded api64.dll and the EcuPath reader of its ediabas.ini.
struct EcuPathEnvironment
{
    std::function<QString()> applicationDir;
    // Path of the api64.dll mapped into the process; empty when none is loaded.
    std::function<QString()> loadedApiLibrary;
    // EcuPath of the ediabas.ini beside the given api64.dll path (the file need not exist).
    std::function<QString(const QString &dllPath)> readEcuPathFromIni;
};
// Replaces the environment; members left empty keep their defaults (the executable's
// folder, the library EdiabasLoader has mapped, EdiabasApiDetect::readEcuPathFromIni).
void setEcuPathEnvironment(const EcuPathEnvironment &environment);

// The cached ECU folder, resolved on the first call. Safe to call from any thread.
QString ecuPath();
// Resolves the ECU folder anew into the cache (after the EDIABAS choice changed).
QString refreshEcuPath();
// Resolves the ECU folder from the settings (group "ediabas", key "implementation"),
// stores it into target and returns it.
QString resolveEcuPath(QString &target);

} // namespace PRGUtils
