#pragma once
#include "jobs/cjobresult.h"
#include "jobs/ediabaspolling.h"

#include <QObject>
#include <QString>
#include <QStringList>

class QRunnerThread;

// Finds the engine ECU: runs INITIALISIERUNG on the engine group files in a fixed order and takes
// the first non-empty VARIANTE. Lives on a thread of its own; holds the EDIABAS session claim
// (the runner paused and released) for the whole detection.
class EcuDetectWorker : public QObject
{
    Q_OBJECT
public:
    // runner may be null (tests, shut-down): then nothing is paused.
    explicit EcuDetectWorker(QRunnerThread *runner = nullptr);

    // The group files in the order tried.
    static QStringList groupFiles();

    // Runs one job and returns its final EDIABAS state (1: results were read into results).
    int execApiJob(QString ecu, const QString &jobName, QString jobArgs, ResultList &results);
    void fillResults(QList<CJobResult> &results, int set);

signals:
    void started();
    void progress(QString message);
    void ecuDetected(QString ecu);
    void detectionFailed();
    void finished();

public slots:
    void detect();

private:
    // The detection proper, with the claim held; the detected name or empty.
    QString detectWithSession();

    QRunnerThread *m_runner = nullptr;
    // EDIABAS's error text of the last failed job, read under the job's lock.
    QString m_lastError;
};
