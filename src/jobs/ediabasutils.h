#pragma once
#include "jobs/cjobresult.h"
#include "jobs/ediabaspolling.h"

#include <QList>
#include <QObject>
#include <QString>

// Runs one EDIABAS job to completion on the calling thread and hands back every result set,
// without the runner, the queue or the finished-job ring (the scripting service's path). Uses
// the session as it finds it: neither opens nor ends it.
class EdiabasUtils : public QObject
{
    Q_OBJECT
public:
    // Polls a busy job this many times before breaking it off.
    static constexpr int PollLimit = 50;

    explicit EdiabasUtils(QObject *parent = nullptr);

    // Returns the final EDIABAS state: 1 ready (every set 0..n stored in results), 3 error, 2
    // broken off, 0 still busy after the break-off. Holds the session from the job to its last
    // result read and processes no events meanwhile. Refused on the GUI thread: 3, nothing called.
    Q_INVOKABLE int execApiJob(QString ecu, QString jobName, QString params, ResultList &results);
    Q_INVOKABLE int execApiState();

    // Appends the results of one set.
    void fillResults(QList<CJobResult> &list, int set);

signals:
    void apiFinished();
};
