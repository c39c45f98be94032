#pragma once
#include "remote/mcptool.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>

class QThread;

// Lives on the queue's thread and runs one call at a time.
class McpToolWorker : public QObject
{
    Q_OBJECT
public:
    void run(const McpTool &tool, const QJsonObject &arguments);
signals:
    void answered(const QJsonObject &toolAnswer);
};

// Runs tool calls one at a time on a thread of its own (EDIABAS jobs may not run on the GUI
// thread and may take seconds), so the GUI thread keeps answering other requests meanwhile.
// Used from the GUI thread; answers arrive there.
class McpToolQueue : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxWaiting = 16;
    using Done = std::function<void(const QJsonObject &toolAnswer)>;

    explicit McpToolQueue(QObject *parent = nullptr);
    // Drops the waiting calls unanswered; a running one finishes on its own and is not answered.
    ~McpToolQueue() override;

    // False when MaxWaiting calls already wait. done runs on this object's thread, unless context
    // is gone by then.
    bool enqueue(const McpTool &tool, const QJsonObject &arguments, QObject *context, Done done);
    int waiting() const { return int(m_waiting.size()); }
    bool running() const { return m_running; }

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
    void startNext();
    void finished(const QJsonObject &answer);

    QThread *m_thread = nullptr;
    McpToolWorker *m_worker = nullptr;
    std::deque<Call> m_waiting;
    Call m_current;
    bool m_running = false;
};
