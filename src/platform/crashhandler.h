#pragma once
#include <QDateTime>
#include <QString>

// Writes a dump file when the process crashes: a minidump on Windows, a text dump with
// signal, registers and backtrace elsewhere. Same folder and naming on every platform.
namespace CrashHandler {

// "<local app data>/Korvu/crashes", or empty when the local application-data folder is unknown.
QString crashFolder();
// "<folder>/crash-YYYYMMDD-HHMMSS.dmp" for the given local time; "MiniDump.dmp" for an empty folder.
QString crashFileName(const QString &folder, const QDateTime &localTime);
// Installs the handler; call once, before the application object exists.
void install();

} // namespace CrashHandler
