#pragma once
#include "remote/mcptool.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QThread;

// Lives on a lane's thread and runs one call at a time.
class McpToolWorker : public QObject
{
    Q_OBJECT
public:
    // While the tool runs, a script it starts stops once cancel turns true.
    void run(const McpTool &tool, const QJsonObject &arguments, std::shared_ptr<std::atomic_bool> cancel);
signals:
    void answered(const QJsonObject &toolAnswer);
};

// Runs tool calls off the calling thread (EDIABAS jobs may not run on the GUI thread and may take
// seconds), so the GUI thread keeps answering other requests meanwhile. Each lane of McpToolLane
// has a thread of its own and runs its calls one at a time: a script waiting for another holds
// only the scripts' lane. Within a lane the sessions take turns: the next call is the oldest of
// the session served least recently, a session that arrives counting as served at the current
// turn; ties go to the older call. So a session that waits is passed by no newcomer, and each
// other session's calls hold it for at most one of theirs besides the call running. Used from the
// GUI thread; answers arrive there.
class McpToolQueue : public QObject
{
    Q_OBJECT
public:
    // Calls of one session waiting in one lane, and of all sessions. The lane of reading tools has
    // no such bound: its calls take milliseconds, and each holds a connection while it waits.
    static constexpr int MaxWaiting = 16;
    static constexpr int MaxWaitingAll = 4 * MaxWaiting;
    // Once this many wait in a lane, only a session with none waiting there gets one more place.
    static constexpr int SharedWaiting = MaxWaitingAll / 2;
    // Clients (contexts, that is connections) with script calls waiting: a waiting call holds its
    // connection, so this stays well below the transport's connection cap. Only script calls are
    // bound by it, and not one that starts at once or whose client has a call waiting or running
    // already: the other tools' calls take milliseconds each, and MaxWaitingAll bounds their lane.
    static constexpr int MaxWaitingClients = 16;

    // Why enqueue turned a call away.
    enum class Busy
    {
        No,
        Session,    // the session has MaxWaiting calls waiting in the lane
        LaneShared, // SharedWaiting wait in the lane, the session's among them
        Lane,       // MaxWaitingAll wait in the lane
        Clients,    // MaxWaitingClients clients have script calls waiting
    };
    using Done = std::function<void(const QJsonObject &toolAnswer)>;
    // The tool's answer, or none when the call was cancelled.
    using Reply = std::function<void(const std::optional<QJsonObject> &toolAnswer)>;

    // Who asked: the reply goes nowhere once context is gone. Calls of one session (empty: calls
    // without one) take turns with other sessions' calls; a session's calls can be cancelled by id.
    struct Origin
    {
        QObject *context = nullptr;
        QString session;
        QJsonValue id;
    };

    explicit McpToolQueue(QObject *parent = nullptr);
    // Drops the waiting calls unanswered; running ones finish on their own and are not answered.
    ~McpToolQueue() override;

    // Busy::No when queued, else the bound that turned it away. reply runs on this object's
    // thread, unless context is gone by then.
    Busy enqueue(const McpTool &tool, const QJsonObject &arguments, const Origin &origin, Reply reply);
    // False when turned away.
    bool enqueue(const McpTool &tool, const QJsonObject &arguments, QObject *context, Done done);
    // The call of that session and id: a waiting one is dropped, a running one is told to stop
    // (scripts stop, other tools finish); either is replied to without an answer.
    void cancel(const QString &session, const QJsonValue &id);
    // Cancels every call of the session.
    void endSession(const QString &session);
    // Drops the waiting calls of a context that is going away; a running one runs on.
    void dropContext(QObject *context);

    int waiting(McpToolLane lane) const { return int(m_lanes[index(lane)].waiting.size()); }
    // Clients with script calls waiting.
    int waitingClients() const;
    bool running(McpToolLane lane) const { return m_lanes[index(lane)].running; }

    // The tool's handler with exceptions turned into failure answers.
    static QJsonObject runTool(const McpTool &tool, const QJsonObject &arguments);

private:
    struct Call
    {
        McpTool tool;
        QJsonObject arguments;
        QPointer<QObject> context;
        QString session;
        QJsonValue id;
        Reply reply;
        std::shared_ptr<std::atomic_bool> cancel;
    };
    struct Lane
    {
        QThread *thread = nullptr; // made for the lane's first call
        McpToolWorker *worker = nullptr;
        std::deque<Call> waiting; // in order of arrival
        Call current;
        bool running = false;
        // When each session with a call waiting or running was last served, or the turn it came in.
        QHash<QString, quint64> served;
        quint64 turns = 0;
    };
    static constexpr size_t index(McpToolLane lane) { return size_t(lane); }
    template <typename Match> void cancelWhere(Match match);
    Busy busy(const Lane &lane, const Origin &origin) const;
    void startNext(Lane &lane);
    void finished(Lane &lane, const QJsonObject &answer);
    static void forget(Lane &lane, const QString &session);

    std::array<Lane, 3> m_lanes;
};
