#include "remote/mcptoolqueue.h"

#include <QThread>

#include <exception>

McpToolQueue::McpToolQueue(QObject *parent) : QObject(parent)
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("McpTools"));
    m_worker = new McpToolWorker;
    m_worker->moveToThread(m_thread);
    // Queued: a queue that is gone simply gets no answer.
    connect(m_worker, &McpToolWorker::answered, this, &McpToolQueue::finished, Qt::QueuedConnection);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start();
}

McpToolQueue::~McpToolQueue()
{
    m_waiting.clear();
    disconnect(m_worker, nullptr, this, nullptr);
    QThread *thread = m_thread;
    // A tool still running (a long EDIABAS job) is not cut off: the thread ends after it.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->quit();
    if (!thread->wait(2000))
        thread->setParent(nullptr);
    else
        delete thread;
}

bool McpToolQueue::enqueue(const McpTool &tool, const QJsonObject &arguments, QObject *context, Done done)
{
    if (int(m_waiting.size()) >= MaxWaiting)
        return false;
    m_waiting.push_back({tool, arguments, QPointer<QObject>(context), std::move(done)});
    if (!m_running)
        startNext();
    return true;
}

QJsonObject McpToolQueue::runTool(const McpTool &tool, const QJsonObject &arguments)
{
    const auto failure = [](const QString &message) {
        return QJsonObject{
            {QStringLiteral("ok"), false},
            {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), QStringLiteral("exception")},
                                                  {QStringLiteral("message"), message}}}};
    };
    try {
        return tool.handler(arguments);
    } catch (const std::exception &e) {
        return failure(QString::fromUtf8(e.what()));
    } catch (...) {
        return failure(QStringLiteral("unknown exception"));
    }
}

void McpToolQueue::startNext()
{
    if (m_waiting.empty())
        return;
    m_current = std::move(m_waiting.front());
    m_waiting.pop_front();
    m_running = true;
    McpToolWorker *worker = m_worker;
    QMetaObject::invokeMethod(
        m_worker,
        [worker, tool = m_current.tool, arguments = m_current.arguments] { worker->run(tool, arguments); },
        Qt::QueuedConnection);
}

void McpToolWorker::run(const McpTool &tool, const QJsonObject &arguments)
{
    emit answered(McpToolQueue::runTool(tool, arguments));
}

void McpToolQueue::finished(const QJsonObject &answer)
{
    Call call = std::move(m_current);
    m_current = Call();
    m_running = false;
    if (call.context && call.done)
        call.done(answer);
    startNext();
}
