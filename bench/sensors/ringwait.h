#pragma once
// Waiting for jobs in the finished-job ring as a window does: asleep in the event loop, woken by
// a 1 ms precise timer that drains the ring. No reader spins beside the source's thread, so the
// source runs as it would in the program; a figure is late by at most about one timer period.
#include "jobs/jobringbuffer.h"

#include <QEventLoop>
#include <QTimer>

#include <functional>

// Drains the ring into done(job) until it returns true or timeoutMs passes; true when it did.
inline bool waitInEventLoop(JobRingCursor *cursor, const std::function<bool(const JobPtr &)> &done,
                            int timeoutMs)
{
    const auto drain = [&] {
        JobPtr job;
        int code = 0;
        while (JobRingBuffer::instance().tryRead(cursor, job, code)) {
            if (done(job))
                return true;
        }
        return false;
    };
    if (drain())
        return true;
    QEventLoop loop;
    bool finished = false;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (drain()) {
            finished = true;
            loop.quit();
        }
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return finished;
}
