#pragma once
#include "remote/mcptool.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <array>
#include <deque>
#include <functional>

class QThread;

// Lives on a lane's thread and runs one call at a time.
class McpToolWorker : public QObject
{
    Q_OBJECT
public:
    void run(const McpTool &tool, const QJsonObject &arguments);
signals:
    void answered(const QJsonObject &toolAnswer);
};

// Runs tool calls off the calling thread (EDIABAS jobs may not run on the GUI thread and may take
// seconds), so the GUI thread keeps answering other requests meanwhile. Each lane of McpToolLane
// has a thread of its own and runs its calls one at a time, in order: a script waiting for another
// holds only the scripts' lane. Used from the GUI thread; answers arrive there.
class McpToolQueue : public QObject
{
    Q_OBJECT
public:
    // Calls waiting in one lane.
    static constexpr int MaxWaiting = 16;
    using Done = std::function<void(const QJsonObject &toolAnswer)>;

    explicit McpToolQueue(QObject *parent = nullptr);
    // Drops the waiting calls unanswered; running ones finish on their own and are not answered.
    ~McpToolQueue() override;

    // False when MaxWaiting calls already wait in the tool's lane. done runs on this object's
    // thread, unless context is gone by then.
    bool enqueue(const McpTool &tool, const QJsonObject &arguments, QObject *context, Done done);
    int waiting(McpToolLane lane) const { return int(m_lanes[index(lane)].waiting.size()); }
    bool running(McpToolLane lane) const { return m_lanes[index(lane)].running; }

    // The tool's handler with exceptions turned into failure answers.
    static QJsonObject runTool(const McpTool &tool, const QJsonObject &arguments);

private:
    struct Call
    {
        McpTool tool;
        QJsonObject arguments;
        QPointer<QObject> context;
        Done done;
    };
    struct Lane
    {
        QThread *thread = nullptr; // made for the lane's first call
        McpToolWorker *worker = nullptr;
        std::deque<Call> waiting;
        Call current;
        bool running = false;
    };
    static constexpr size_t index(McpToolLane lane) { return size_t(lane); }
    void startNext(Lane &lane);
    void finished(Lane &lane, const QJsonObject &answer);

    std::array<Lane, 2> m_lanes;
};
