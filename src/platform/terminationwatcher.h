#pragma once
#include <QObject>

// Turns SIGTERM, SIGINT and SIGHUP into an orderly quit of the event loop (no-op on Windows).
class TerminationWatcher : public QObject
{
    Q_OBJECT
public:
    explicit TerminationWatcher(QObject *parent = nullptr);

signals:
    void terminationRequested(int signal);
};
