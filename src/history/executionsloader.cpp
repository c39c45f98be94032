/*
 * Paces a query's results between a worker thread and its consumer. Each chunk is parked in the
 * shared LoaderControl, and a chunkPosted signal carries its index. The loader takes the chunk out
 * on its own thread and passes ownership on through chunkReady. The worker's helpers block on the
 * control until the consumer's resume() or abort().
 */
#include "history/executionsloader.h"

#include <QMetaMethod>
#include <QThread>

void registerHistoryMetaTypes()
{
    registerJobMetaTypes();
    qRegisterMetaType<ReplayChunk *>("ReplayChunk*");
}

bool ExecutionsWorker::beginQuery()
{
    // A handover left pending by an earlier query must not make this query wait.
    m_awaitingResume = false;
    m_control.begin();
    if (!m_control.aborted())
        return true;
    emit finished(0);
    return false;
}

bool ExecutionsWorker::announce(int totalRows, const CJob &baseJob)
{
    emit started(totalRows, baseJob);
    return m_control.waitForResume();
}

bool ExecutionsWorker::deliver(ReplayChunk *chunk, int *chunkIndex, int totalChunks, int *loaded)
{
    // An empty chunk is dropped without using a chunk index or waiting.
    if (chunk->isEmpty()) {
        delete chunk;
        return !m_control.aborted();
    }
    // Waits for the resume of the chunk before this one, so at most one chunk is parked in the
    // control. On an abort, this chunk is freed instead of posted.
    if (!settle()) {
        delete chunk;
        return false;
    }
    *loaded += int(chunk->size());
    m_control.post(chunk);
    emit chunkPosted((*chunkIndex)++, totalChunks);
    // There is no wait here: the worker reads its next chunk while the consumer handles this one,
    // and the next deliver() or settle() does the waiting.
    m_awaitingResume = true;
    return !m_control.aborted();
}

bool ExecutionsWorker::settle()
{
    if (!m_awaitingResume)
        return !m_control.aborted();
    m_awaitingResume = false;
    return m_control.waitForResume();
}

ExecutionsLoader::ExecutionsLoader(ExecutionsWorker *worker, const char *className, QObject *parent)
    : QObject(parent), m_worker(worker), m_thread(new QThread), m_className(className)
{
    registerHistoryMetaTypes();
    // The worker's signals are re-emitted as the loader's own. chunkPosted goes through takeChunk,
    // which fetches the parked chunk.
    connect(worker, &ExecutionsWorker::started, this, &ExecutionsLoader::queryStarted);
    connect(worker, &ExecutionsWorker::chunkPosted, this, &ExecutionsLoader::takeChunk);
    connect(worker, &ExecutionsWorker::finished, this, &ExecutionsLoader::queryFinished);
    connect(worker, &ExecutionsWorker::failed, this, &ExecutionsLoader::error);
    connect(worker, &ExecutionsWorker::problem, this, &ExecutionsLoader::problem);
    m_thread->setObjectName(QString::fromLatin1(className));
    LoaderControl::startThread(m_thread, worker);
}

ExecutionsLoader::~ExecutionsLoader()
{
    // A chunk not yet taken is freed with the worker.
    LoaderControl::stopThread(m_thread, m_worker->control(), m_className);
}

void ExecutionsLoader::resume()
{
    control().resume();
}

void ExecutionsLoader::abort()
{
    control().abort();
}

void ExecutionsLoader::takeChunk(int chunkIndex, int totalChunks)
{
    ReplayChunk *chunk = control().take<ReplayChunk>();
    if (!chunk)
        return;
    // With no receiver, nothing would free the chunk or resume the worker, so both happen here.
    if (!isSignalConnected(QMetaMethod::fromSignal(&ExecutionsLoader::chunkReady))) {
        delete chunk;
        control().resume();
        return;
    }
    emit chunkReady(chunk, chunkIndex, totalChunks);
}
