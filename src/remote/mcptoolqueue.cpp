#include "remote/mcptoolqueue.h"

#include <QDeadlineTimer>
#include <QThread>

#include <exception>

McpToolQueue::McpToolQueue(QObject *parent) : QObject(parent) {}

McpToolQueue::~McpToolQueue()
{
    QList<QThread *> threads;
    for (Lane &lane : m_lanes) {
        lane.waiting.clear();
        if (!lane.thread)
            continue;
        disconnect(lane.worker, nullptr, this, nullptr);
        // A tool still running (a long EDIABAS job) is not cut off: the thread ends after it.
        QObject::connect(lane.thread, &QThread::finished, lane.thread, &QObject::deleteLater);
        lane.thread->quit();
        threads.append(lane.thread);
    }
    const QDeadlineTimer deadline(2000);
    for (QThread *thread : threads) {
        if (!thread->wait(deadline))
            thread->setParent(nullptr);
        else
            delete thread;
    }
}

bool McpToolQueue::enqueue(const McpTool &tool, const QJsonObject &arguments, QObject *context, Done done)
{
    Lane &lane = m_lanes[index(tool.lane)];
    if (int(lane.waiting.size()) >= MaxWaiting)
        return false;
    if (!lane.thread) {
        lane.thread = new QThread;
        lane.thread->setObjectName(tool.lane == McpToolLane::Scripts ? QStringLiteral("McpScripts")
                                                                     : QStringLiteral("McpTools"));
        lane.worker = new McpToolWorker;
        lane.worker->moveToThread(lane.thread);
        // Queued: a queue that is gone simply gets no answer.
        connect(
            lane.worker, &McpToolWorker::answered, this,
            [this, &lane](const QJsonObject &answer) { finished(lane, answer); }, Qt::QueuedConnection);
        connect(lane.thread, &QThread::finished, lane.worker, &QObject::deleteLater);
        lane.thread->start();
    }
    lane.waiting.push_back({tool, arguments, QPointer<QObject>(context), std::move(done)});
    if (!lane.running)
        startNext(lane);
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

void McpToolQueue::startNext(Lane &lane)
{
    if (lane.waiting.empty())
        return;
    lane.current = std::move(lane.waiting.front());
    lane.waiting.pop_front();
    lane.running = true;
    McpToolWorker *worker = lane.worker;
    QMetaObject::invokeMethod(
        worker,
        [worker, tool = lane.current.tool, arguments = lane.current.arguments] {
            worker->run(tool, arguments);
        },
        Qt::QueuedConnection);
}

void McpToolWorker::run(const McpTool &tool, const QJsonObject &arguments)
{
    emit answered(McpToolQueue::runTool(tool, arguments));
}

void McpToolQueue::finished(Lane &lane, const QJsonObject &answer)
{
    Call call = std::move(lane.current);
    lane.current = Call();
    lane.running = false;
    if (call.context && call.done)
        call.done(answer);
    startNext(lane);
}
