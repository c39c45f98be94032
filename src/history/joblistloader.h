#pragma once
#include "history/loadercontrol.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

class QThread;

// One row of a day database's jobs table as the job list shows it.
struct JobData
{
    int id = 0;
    QString prgName;
    QString name;
    QString displayName;
    QString category;
    QDateTime startTime; // invalid when the stored value is 0 or less
    QDateTime endTime;   // invalid while the job is recorded (0)
    QString durationText;
    QString dataCount;
    QString dbFile;
};

Q_DECLARE_METATYPE(JobData)

// "999ms", "59s", "1m 0s", "25h 1m 1s"; negative durations count as 0.
QString formatDuration(qint64 ms);
// "read", "write", "clear", "diagnostic" or "unknown" from keywords in the job name.
QString jobCategory(const QString &jobName);

// The worker half of a JobListLoader.
class JobListWorker : public QObject
{
    Q_OBJECT
public:
    LoaderControl &control() { return m_control; }

signals:
    void scanStarted(int totalDbFiles);
    void dbOpened(const QString &dbFile, int rowCount);
    void dbUnreadable(const QString &dbFile, const QString &message);
    void chunkPosted(const QString &dbFile);
    void scanFinished(int totalJobsLoaded);

public slots:
    void executeScan(const QStringList &dbFiles, int pageSize);

private:
    bool deliver(QList<JobData> *chunk, const QString &dbFile);

    LoaderControl m_control;
};

// Reads the job rows of day databases on a thread of its own, newest first within each file, in
// pages; after every page it waits for `resume`. The receiver owns each page.
class JobListLoader : public QObject
{
    Q_OBJECT
public:
    explicit JobListLoader(QObject *parent = nullptr);
    ~JobListLoader() override;

    // Queues a scan; it runs after the one running now. A page size of 0 or less means 50.
    void requestScan(const QStringList &dbFiles, int pageSize);
    void abort();
    void resume();

signals:
    void scanStarted(int totalDbFiles);
    // After the file was opened and its rows counted (0 when that failed).
    void dbOpened(const QString &dbFile, int rowCount);
    // A file that is no readable day database, or whose reading broke off; before its `dbOpened`.
    void dbUnreadable(const QString &dbFile, const QString &message);
    void jobsChunk(QList<JobData> *chunk, const QString &dbFile);
    void scanFinished(int totalJobsLoaded);
    // Not emitted: failures come through `dbUnreadable`.
    void error(const QString &message);
    void startScan(const QStringList &dbFiles, int pageSize);

private:
    void takeChunk(const QString &dbFile);

    JobListWorker *m_worker;
    QThread *m_thread;
};
