#pragma once

class QObject;
class QThread;

// Ends a worker's thread without ever terminating it: asks the thread to stop (interruption and
// event loop), waits up to waitMs and, when it has ended, deletes thread and worker. A thread
// still running is logged under category and deletes itself and its worker when it ends; the
// caller must not touch either again. Call on the thread that owns the QThread object.
// True when the thread had ended within waitMs.
bool retireWorkerThread(QThread *thread, QObject *worker, int waitMs, const char *category);
