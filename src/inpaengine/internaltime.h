#pragma once
// The internal functions for time, timers, pauses, the state-machine and selection calls (accepted,
// nothing done) and the script's one text file.
#include <QByteArray>
#include <QDateTime>
#include <QtGlobal>

#include <cstddef>

namespace Inpa {

class ExecutionContext;
class VM;

// Carries out the id when it belongs to this family; false otherwise (nothing taken).
bool handleScriptControlFunction(VM &vm, quint8 id, ExecutionContext &ctx);

// Whether the call pushed at least count values above its marker. One that pushed fewer would take
// its caller's values: the function then takes nothing and does nothing (a WARN line says so).
bool hasCallArguments(const ExecutionContext &ctx, quint8 id, size_t count);

// The script's local date and time: the VM's clock, or the system's.
QDateTime scriptNow(const VM &vm);

// Sleeps up to ms in short slices; returns early when the run is cancelled or the thread is asked
// to stop. A negative time does not pause.
void pauseScript(const VM &vm, qint32 ms);

// The one text file of a script, resolved through the VM's host imports: write modes only inside
// writable roots, only regular files. A refused open is a failed one.
void openScriptFile(VM &vm, const QByteArray &fileName, const QByteArray &openMode);

} // namespace Inpa
