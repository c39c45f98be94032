#pragma once
#include "history/loadercontrol.h"
#include "history/replaychunk.h"
#include "jobs/cjob.h"

#include <QList>
#include <QObject>
#include <QString>

class QThread;

// The worker half of an executions loader: runs the queries on the loader's thread and hands
// every signal to the loader, which re-emits it on its own thread.
class ExecutionsWorker : public QObject
{
    Q_OBJECT
public:
    explicit ExecutionsWorker(int chunkSize) : m_chunkSize(chunkSize) {}
    LoaderControl &control() { return m_control; }

signals:
    void started(int totalRows, const CJob &baseJob);
    // The chunk waits in the control until the loader takes it.
    void chunkPosted(int chunkIndex, int totalChunks);
    void finished(int totalRowsLoaded);
    void failed(const QString &message);
    void problem(const QString &message, const QString &details = QString());

protected:
    // Starts a request: false (after `finished(0)`) when it was aborted while queued.
    bool beginQuery();
    // Emits `started` and waits for the consumer.
    bool announce(int totalRows, const CJob &baseJob);
    // Hands the chunk over once the one before it was resumed (an empty one is deleted), so the
    // next chunk is read while the consumer works on this one; false when aborted.
    bool deliver(ReplayChunk *chunk, int *chunkIndex, int totalChunks, int *loaded);
    // Waits for the resume of the last chunk handed over; false when aborted.
    bool settle();

    const int m_chunkSize;
    LoaderControl m_control;
    bool m_awaitingResume = false;
};

// What both executions loaders share: the signals, resume/abort and the thread's life.
// Signals: either `error` alone, or `queryStarted`, chunks numbered from 0, then `queryFinished`
// (also after an abort, and after a failure once `queryStarted` went out). `problem` tells of
// skipped rows and failures after `queryStarted`. Each `queryStarted` and `chunkReady` waits for
// one `resume`. The receiver owns each chunk.
class ExecutionsLoader : public QObject
{
    Q_OBJECT
public:
    ~ExecutionsLoader() override;

    void resume();
    void abort();

signals:
    void queryStarted(int totalRows, const CJob &baseJob);
    void chunkReady(ReplayChunk *chunk, int chunkIndex, int totalChunks);
    void queryFinished(int totalRowsLoaded);
    void error(const QString &message);
    // details: the whole of what the message lists in part (one item a line), or empty.
    void problem(const QString &message, const QString &details = QString());

protected:
    ExecutionsLoader(ExecutionsWorker *worker, const char *className, QObject *parent);
    LoaderControl &control() { return m_worker->control(); }
    ExecutionsWorker *worker() const { return m_worker; }

private:
    void takeChunk(int chunkIndex, int totalChunks);

    ExecutionsWorker *m_worker;
    QThread *m_thread;
    const char *m_className;
};

// Meta-types of the executions loaders' signals.
void registerHistoryMetaTypes();
