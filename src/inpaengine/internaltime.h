#pragma once
// The internal functions for time, timers, pauses, the state-machine and selection calls (accepted,
// nothing done) and the script's one text file.
#include "inpaengine/internalcall.h"

#include <QByteArray>
#include <QDateTime>
#include <QtGlobal>

namespace Inpa {

// settimer, testtimer, delay, getdate, gettime, the file functions, and the state-machine,
// job-status and selection calls (accepted, nothing done).
void addTimeFunctions(InternalTable &table);
// getinputstate and the input boxes (ids 62 to 71, 94, 95), in inputboxes.cpp.
void addInputFunctions(InternalTable &table);

// The script's local date and time: the VM's clock, or the system's.
QDateTime scriptNow(const VM &vm);

// Sleeps up to ms in short slices; returns early when the run is cancelled or the thread is asked
// to stop. A negative time does not pause.
void pauseScript(const VM &vm, qint32 ms);

// The one text file of a script, resolved through the VM's host imports: write modes only inside
// writable roots, only regular files. A refused open is a failed one.
void openScriptFile(VM &vm, const QByteArray &fileName, const QByteArray &openMode);

} // namespace Inpa
