#pragma once
#include "jobs/cjob.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <utility>

// Hands a copy of the job to f on the object's thread: at once when called there, else queued.
template <typename F> void callOnOwnThread(QObject *object, CJob job, F f)
{
    if (object->thread() == QThread::currentThread()) {
        f(std::move(job));
        return;
    }
    QMetaObject::invokeMethod(
        object, [f = std::move(f), job = std::move(job)]() mutable { f(std::move(job)); },
        Qt::QueuedConnection);
}
