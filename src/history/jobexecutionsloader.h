#pragma once
#include "history/executionsloader.h"

#include <QPair>
#include <QString>

// Reads every recorded execution of one job of a day database, in the order the recorder wrote
// them, as copies of the job (one result per definition, the recorded time in `lastExecMs`).
class JobExecutionsLoader : public ExecutionsLoader
{
    Q_OBJECT
public:
    static constexpr int ChunkSize = 5000;

    explicit JobExecutionsLoader(QObject *parent = nullptr);

    // Queues the query; it runs after the one running now.
    void requestQuery(int jobId, const QString &dbPath);

signals:
    void startQuery(int jobId, const QString &dbPath);
};

// The worker of a JobExecutionsLoader.
class JobExecutionsWorker : public ExecutionsWorker
{
    Q_OBJECT
public:
    JobExecutionsWorker() : ExecutionsWorker(JobExecutionsLoader::ChunkSize) {}

    using Definitions = QList<QPair<QString, QString>>; // name, unit by position

public slots:
    void executeQuery(int jobId, const QString &dbPath);
};
