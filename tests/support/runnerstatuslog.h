#pragma once
// The job runner's statuses as the GUI thread receives them, and starting or pausing a runner the
// way the main window does (header-only: only tests that link the jobs library include it).
#include "jobs/qrunnerthread.h"
#include "jobs/runnerservice.h"

#include <QObject>
#include <QTest>

class StatusLog : public QObject
{
public:
    explicit StatusLog(QRunnerThread *worker)
    {
        connect(worker, &QRunnerThread::statusChanged, this, [this](int s) { statuses << s; });
    }
    qsizetype pauses() const { return statuses.count(QRunnerThread::Paused); }
    QList<int> statuses;
};

// Starts the worker paused, as the main window does, and lets it poll once it reports the pause.
inline bool startPolling(RunnerService &service, StatusLog &log)
{
    service.start(false);
    if (!QTest::qWaitFor([&] { return log.pauses() == 1; }, 20000))
        return false;
    return service.worker()->unpause();
}

// Pauses the polling worker and waits until its loop is in the pause wait.
inline bool pauseAndWait(RunnerService &service, StatusLog &log)
{
    const qsizetype before = log.pauses();
    return service.worker()->pause() && QTest::qWaitFor([&] { return log.pauses() == before + 1; }, 20000);
}
