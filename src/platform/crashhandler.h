#pragma once
#include <QDateTime>
#include <QString>

#include <cstddef>

// Writes a dump file when the process crashes: a minidump on Windows, a text dump with
// signal, thread, registers, backtraces with module offsets, memory map and the last log lines
// elsewhere. Same folder and naming on every platform.
namespace CrashHandler {

// "<local app data>/Korvu/crashes", or empty when the local application-data folder is unknown.
QString crashFolder();
// "<folder>/crash-YYYYMMDD-HHMMSS.dmp" for the given local time; "MiniDump.dmp" for an empty folder.
QString crashFileName(const QString &folder, const QDateTime &localTime);
// Installs the handler; call once, before the application object exists.
void install();
// Keeps a log line for the dump's log section, which holds the last 200 lines; any thread.
void recordLogLine(const char *text, size_t size);
// The dump written by an earlier run that crashed, once: the note of it is removed. Empty when
// the last run ended without a dump.
QString takeLastCrashDump();

} // namespace CrashHandler
