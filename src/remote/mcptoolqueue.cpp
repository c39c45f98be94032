/*
 * Queues tool calls per lane and runs them on one worker thread per lane, made on the lane's first
 * call. enqueue checks the bounds in busy(), appends the call and, if the lane is idle, startNext
 * chooses the next call by session turn and posts it to the worker. The worker's answered signal
 * comes back queued to finished(), which replies and starts the next call. cancel, endSession and
 * dropContext remove waiting calls or raise a running call's flag. forget trims the served table
 * to sessions that still have a call in the lane.
 */
#include "remote/mcptoolqueue.h"

#include "scripting/scriptingservice.h"

#include <QDeadlineTimer>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <exception>
#include <vector>

McpToolQueue::McpToolQueue(QObject *parent) : QObject(parent) {}

// Waiting calls are dropped without a reply. Each worker is disconnected first, so an answer that
// arrives later never reaches finished() on a queue that is gone.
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
    // All threads share one two-second deadline, not two seconds each. A thread still running then
    // is not deleted here but by its own deleteLater once it finishes.
    const QDeadlineTimer deadline(2000);
    for (QThread *thread : threads) {
        if (!thread->wait(deadline))
            thread->setParent(nullptr);
        else
            delete thread;
    }
}

int McpToolQueue::waitingClients() const
{
    // Distinct contexts among waiting script calls; a call whose context is already gone is not
    // counted.
    QSet<const QObject *> clients;
    for (const Call &c : m_lanes[index(McpToolLane::Scripts)].waiting)
        if (c.context)
            clients.insert(c.context.data());
    return int(clients.size());
}

McpToolQueue::Busy McpToolQueue::busy(const Lane &lane, const Origin &origin) const
{
    // A call that starts at once waits for nothing, and reading tools wait for milliseconds.
    if ((!lane.running && lane.waiting.empty()) || &lane == &m_lanes[index(McpToolLane::Reads)])
        return Busy::No;
    // With MaxWaiting 16, SharedWaiting 32 and MaxWaitingAll 64: a session with 16 waiting gets
    // Session, and one with 1 waiting among 32 gets LaneShared. A session with none waiting is
    // still admitted until 64 wait.
    const auto mine = std::count_if(lane.waiting.begin(), lane.waiting.end(),
                                    [&](const Call &c) { return c.session == origin.session; });
    if (mine >= MaxWaiting)
        return Busy::Session;
    const int all = int(lane.waiting.size());
    if (mine > 0 && all >= SharedWaiting)
        return Busy::LaneShared;
    if (all >= MaxWaitingAll)
        return Busy::Lane;
    // Only the Scripts lane applies the client cap.
    if (&lane != &m_lanes[index(McpToolLane::Scripts)])
        return Busy::No;
    // A client with a call waiting or running already holds its connection.
    if (origin.context) {
        // Every lane is searched, so a client whose tool call is running in another lane also
        // passes the cap.
        for (const Lane &l : m_lanes) {
            if (l.running && l.current.context == origin.context)
                return Busy::No;
            for (const Call &c : l.waiting)
                if (c.context == origin.context)
                    return Busy::No;
        }
    }
    return waitingClients() >= MaxWaitingClients ? Busy::Clients : Busy::No;
}

McpToolQueue::Busy McpToolQueue::enqueue(const McpTool &tool, const QJsonObject &arguments,
                                         const Origin &origin, Reply reply)
{
    Lane &lane = m_lanes[index(tool.lane)];
    if (const Busy refused = busy(lane, origin); refused != Busy::No)
        return refused;
    // The thread and worker are made lazily, named after the lane.
    if (!lane.thread) {
        lane.thread = new QThread;
        lane.thread->setObjectName(tool.lane == McpToolLane::Scripts ? QStringLiteral("McpScripts")
                                   : tool.lane == McpToolLane::Reads ? QStringLiteral("McpReads")
                                                                     : QStringLiteral("McpTools"));
        lane.worker = new McpToolWorker;
        lane.worker->moveToThread(lane.thread);
        // Queued: a queue that is gone simply gets no answer.
        connect(
            lane.worker, &McpToolWorker::answered, this,
            [this, &lane](const QJsonObject &answer) { finished(lane, answer); }, Qt::QueuedConnection);
        // The worker is deleted on its own thread once the thread's loop ends. The answered lambda
        // may hold lane by reference because m_lanes is a fixed array inside this object, and the
        // queue as receiver ends that connection with it.
        connect(lane.thread, &QThread::finished, lane.worker, &QObject::deleteLater);
        lane.thread->start();
    }
    // A session that comes has its turn from now on: it goes after those that waited before it.
    if (!lane.served.contains(origin.session))
        lane.served.insert(origin.session, lane.turns);
    // Each call gets its own cancel flag, later shared with the worker so cancel() can raise it
    // while the tool runs.
    lane.waiting.push_back({tool, arguments, QPointer<QObject>(origin.context), origin.session, origin.id,
                            std::move(reply), std::make_shared<std::atomic_bool>(false)});
    // When the lane is busy, finished() starts the next call instead.
    if (!lane.running)
        startNext(lane);
    return Busy::No;
}

bool McpToolQueue::enqueue(const McpTool &tool, const QJsonObject &arguments, QObject *context, Done done)
{
    // No session is given, so all calls through this overload share the empty session and take
    // turns as one.
    Origin origin;
    origin.context = context;
    return enqueue(tool, arguments, origin,
                   [done = std::move(done)](const std::optional<QJsonObject> &answer) {
                       // A cancelled call (no answer) never reaches done.
                       if (answer && done)
                           done(*answer);
                   }) == Busy::No;
}

template <typename Match> void McpToolQueue::cancelWhere(Match match)
{
    // Calls are gathered across all lanes and replied to only after every lane has been updated.
    std::vector<Call> dropped;
    for (Lane &lane : m_lanes) {
        for (auto it = lane.waiting.begin(); it != lane.waiting.end();) {
            if (match(*it)) {
                dropped.push_back(std::move(*it));
                it = lane.waiting.erase(it);
            } else {
                ++it;
            }
        }
        // A running call stays in place: its flag is raised, and finished() later replies without
        // an answer.
        if (lane.running && match(lane.current))
            lane.current.cancel->store(true);
        // forget runs for every dropped session in every lane; it drops a session's turn only
        // where nothing of it is left.
        for (const Call &call : dropped)
            forget(lane, call.session);
    }
    for (const Call &call : dropped)
        if (call.context && call.reply)
            call.reply(std::nullopt);
}

void McpToolQueue::cancel(const QString &session, const QJsonValue &id)
{
    cancelWhere([&](const Call &c) { return c.session == session && c.id == id; });
}

void McpToolQueue::endSession(const QString &session)
{
    cancelWhere([&](const Call &c) { return c.session == session; });
}

void McpToolQueue::dropContext(QObject *context)
{
    for (Lane &lane : m_lanes) {
        QStringList sessions;
        for (auto it = lane.waiting.begin(); it != lane.waiting.end();) {
            // Calls whose context has already gone are dropped too, without a reply.
            if (it->context == context || !it->context) {
                sessions.append(it->session);
                it = lane.waiting.erase(it);
            } else {
                ++it;
            }
        }
        for (const QString &session : std::as_const(sessions))
            forget(lane, session);
    }
}

void McpToolQueue::forget(Lane &lane, const QString &session)
{
    // A session keeps its turn while it still has a call running or waiting in the lane.
    if (lane.running && lane.current.session == session)
        return;
    for (const Call &c : lane.waiting)
        if (c.session == session)
            return;
    lane.served.remove(session);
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
        // A handler that throws yields ok false with error code "exception", so the worker still
        // emits an answer and the lane moves on.
        return tool.handler(arguments);
    } catch (const std::exception &e) {
        return failure(QString::fromUtf8(e.what()));
    } catch (...) {
        return failure(QStringLiteral("unknown exception"));
    }
}

void McpToolQueue::startNext(Lane &lane)
{
    // Calls whose client has gone never start.
    dropContext(nullptr);
    if (lane.waiting.empty())
        return;
    // The oldest call of the session served least recently; ties to the older call.
    auto next = lane.waiting.begin();
    // For example, with waiting [A1, B1, A2] and served A=7, B=4, B1 is chosen. With A=4 and B=4,
    // A1 is kept, because only a strictly smaller value replaces it.
    quint64 nextServed = lane.served.value(next->session);
    for (auto it = std::next(next); it != lane.waiting.end(); ++it) {
        const quint64 served = lane.served.value(it->session);
        if (served < nextServed) {
            next = it;
            nextServed = served;
        }
    }
    lane.current = std::move(*next);
    lane.waiting.erase(next);
    // The chosen session takes the newest turn, so it goes behind every other session waiting.
    lane.served.insert(lane.current.session, ++lane.turns);
    lane.running = true;
    McpToolWorker *worker = lane.worker;
    // Tool, arguments and flag are copied into the posted lambda, so the worker thread never reads
    // lane.current, which only this object's thread changes.
    QMetaObject::invokeMethod(
        worker,
        [worker, tool = lane.current.tool, arguments = lane.current.arguments, cancel = lane.current.cancel] {
            worker->run(tool, arguments, cancel);
        },
        Qt::QueuedConnection);
}

void McpToolWorker::run(const McpTool &tool, const QJsonObject &arguments,
                        std::shared_ptr<std::atomic_bool> cancel)
{
    // The flag is handed to ScriptingService only for the duration of the tool, then cleared.
    ScriptingService::setCancelFlag(cancel.get());
    const QJsonObject answer = McpToolQueue::runTool(tool, arguments);
    ScriptingService::setCancelFlag(nullptr);
    emit answered(answer);
}

void McpToolQueue::finished(Lane &lane, const QJsonObject &answer)
{
    // Runs on this object's thread through the queued connection. lane.current is reset and
    // running cleared before forget, so a session with nothing else in the lane loses its turn
    // entry.
    Call call = std::move(lane.current);
    lane.current = Call();
    lane.running = false;
    forget(lane, call.session);
    if (call.context && call.reply) {
        // A raised flag turns a finished tool's answer into no answer.
        if (call.cancel && call.cancel->load())
            call.reply(std::nullopt);
        else
            call.reply(answer);
    }
    // The next call starts after the reply, whether or not one was sent.
    startNext(lane);
}
