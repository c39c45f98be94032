#pragma once
#include "history/executionsloader.h"

#include <QString>

// Reads every row of a CSV data log (with or without its .info sidecar) as one job per row:
// the row's jobs merged, job by job, a result name that two jobs share named with its job
// (CSVJobParser::mergedResults). Damaged rows are skipped and reported.
class CsvJobExecutionsLoader : public ExecutionsLoader
{
    Q_OBJECT
public:
    static constexpr int ChunkSize = 500;

    explicit CsvJobExecutionsLoader(QObject *parent = nullptr);

    // Queues the query; it runs after the one running now.
    void requestQuery(const QString &csvFilePath);

signals:
    void startQuery(const QString &csvFilePath);
    // While the log is indexed, before `queryStarted`.
    void loadProgress(qint64 bytesRead, qint64 totalBytes);
};

// The worker of a CsvJobExecutionsLoader.
class CsvJobExecutionsWorker : public ExecutionsWorker
{
    Q_OBJECT
public:
    CsvJobExecutionsWorker() : ExecutionsWorker(CsvJobExecutionsLoader::ChunkSize) {}

signals:
    void loadProgress(qint64 bytesRead, qint64 totalBytes);

public slots:
    void executeQuery(const QString &csvFilePath);
};
