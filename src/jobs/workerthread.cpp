#include "jobs/workerthread.h"

#include "base/klog.h"

#include <QPointer>
#include <QThread>

bool retireWorkerThread(QThread *thread, QObject *worker, int waitMs, const char *category)
{
    if (!thread) {
        delete worker;
        return true;
    }
    // Connected before the wait, so a thread that ends at any moment from now on takes its worker
    // along (deleted on the worker's own thread as it finishes) and deletes itself.
    const QPointer<QObject> guard(worker);
    if (worker)
        QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->requestInterruption();
    thread->quit();
    if (thread->wait(waitMs)) {
        // A thread that had ended before the connection above left its worker behind.
        delete guard.data();
        delete thread; // its pending deleteLater goes with it
        return true;
    }
    log4cplus::Logger logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT(category));
    LOG4CPLUS_WARN_FMT(logger, "worker thread still running after %d ms; it ends on its own", waitMs);
    return false;
}
