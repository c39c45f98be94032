#pragma once
#include <QByteArray>
#include <QHash>
#include <QString>

class QProcess;

namespace TestUtil {

// Writes bytes to a file, creating missing folders; returns false on failure.
bool writeFile(const QString &path, const QByteArray &content);
QByteArray readFile(const QString &path);

// A minimal INI reader that knows nothing of QSettings: "section/key" -> raw value text.
QHash<QString, QString> parseIni(const QString &path);

// Path of a program built by this project (bin folder of the build tree).
QString builtProgram(const QString &name);
// A bin folder of its own under `parent` for a test that starts the program: the built programs
// hard-linked (copied where that fails) and the deployed folders copied. The program writes
// korvu.ini, korvu.log and its day databases beside itself, so these stay apart from the build tree
// (and from a user's own runs there) and from other tests. Returns the folder, empty on failure.
QString privateBinFolder(const QString &parent);
// A file of the source tree, e.g. "config/PLXSensors.xml".
QString sourceFile(const QString &relative);

// The time the calling thread has waited for a CPU so far, in ms (0 where the kernel does not tell):
// a wall-clock check on a busy machine leaves it out.
qint64 runQueueWaitMs();
// The same for the X server the process draws on (its main thread), 0 where that is unknown: a
// window's call that waits for the server's answer waits for it to get a CPU too.
qint64 displayServerRunQueueWaitMs();

// Waits for a started process to end, however busy the machine is: it is killed (and false
// returned) only once it has used cpuSeconds of processor time, so a runaway fails and a slow
// machine does not. A process that waits without running is left to the test function's time limit.
// Where the kernel does not tell a process's time, waits cpuSeconds of wall-clock time instead.
bool waitForProcess(QProcess &process, int cpuSeconds);
// Processor time this process has used so far in seconds, -1 where the kernel does not tell: a test
// that gives up on work of its own after a while counts this, so a busy machine only slows it.
double cpuSeconds();

// Why a figure of this process's memory (its resident size, or a script memory limit measured by it)
// says nothing here; empty when it does. Under AddressSanitizer freed blocks stay resident in its
// quarantine unless ASAN_OPTIONS sets quarantine_size_mb=0.
QString freedMemoryKept();

// Bytes the process holds on the heap now, -1 where that is unknown. Under a sanitizer, the bytes its
// allocator has handed out and not yet had back (blocks kept in the quarantine not counted).
qint64 heapBytes();

} // namespace TestUtil
