/*
 * Answers MCP JSON-RPC requests. answerNow() builds the response for initialize, ping, the list
 * methods, unknown methods and calls of tools the registry lacks; for a call of a known tool it
 * only sets a flag. dispatch() then runs that call at once through McpToolQueue::runTool.
 * dispatchAsync() instead hands the call to the tool queue with its context, session and id, and
 * answers through done when the queue reports back, or at once with a BUSY tool error when the
 * queue turns it away. Notifications get the empty object, which means no response. The registry
 * and queue pointers may be null and are checked before use.
 */
#include "remote/mcpdispatcher.h"

#include "remote/mcptoolqueue.h"
#include "remote/mcptoolregistry.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// A text content block of a tool result.
QJsonObject textContent(const QString &text)
{
    return {{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}};
}

QJsonObject initializeResult()
{
    // An empty application version is reported as "dev".
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = QStringLiteral("dev");
    // The capabilities offer tools and report listChanged as false, so clients are told the tool
    // list does not change.
    return {
        {QStringLiteral("protocolVersion"), QString::fromLatin1(McpDispatcher::ProtocolVersion)},
        {QStringLiteral("capabilities"),
         QJsonObject{{QStringLiteral("tools"), QJsonObject{{QStringLiteral("listChanged"), false}}}}},
        {QStringLiteral("serverInfo"), QJsonObject{{QStringLiteral("name"), QStringLiteral("korvu")},
                                                   {QStringLiteral("version"), version}}},
        {QStringLiteral("instructions"),
         QStringLiteral(
             "Korvu is a BMW EDIABAS diagnostics application. Tools let you list and execute ECU jobs, "
             "read fault codes, query historical samples, and inspect the loaded EDIABAS "
             "implementation. Tools with safety annotations 'vehicle' or 'dangerous' communicate with "
             "or modify the vehicle — confirm with the user before invoking.")},
    };
}

QJsonObject unknownTool(const QString &name)
{
    // An unknown tool is answered as a tool result with isError set rather than as a JSON-RPC
    // error, so the request still gets a result object.
    return {
        {QStringLiteral("content"), QJsonArray{textContent(QStringLiteral("Unknown tool: %1").arg(name))}},
        {QStringLiteral("isError"), true}};
}

// Names the bound that turned the call away.
QString busyMessage(McpToolQueue::Busy busy, McpToolLane lane)
{
    // Only the Scripts lane is worded as script calls. Each kind of Busy quotes its own
    // McpToolQueue constant as the bound that was hit.
    const QString calls =
        lane == McpToolLane::Scripts ? QStringLiteral("script calls") : QStringLiteral("tool calls");
    switch (busy) {
    case McpToolQueue::Busy::Session:
        return QStringLiteral(
                   "Korvu is busy: this session already has %1 %2 waiting; try again when they are done")
            .arg(McpToolQueue::MaxWaiting)
            .arg(calls);
    case McpToolQueue::Busy::LaneShared:
        return QStringLiteral("Korvu is busy: half of the %1 places for waiting %2 are taken, some by this "
                              "session, and the rest are kept for sessions with none waiting; try again when "
                              "yours are done")
            .arg(McpToolQueue::MaxWaitingAll)
            .arg(calls);
    case McpToolQueue::Busy::Lane:
        return QStringLiteral(
                   "Korvu is busy: %1 %2 of all sessions are waiting; try again when some are done")
            .arg(McpToolQueue::MaxWaitingAll)
            .arg(calls);
    case McpToolQueue::Busy::Clients:
        return QStringLiteral("Korvu is busy: script calls already wait on %1 connections and the others are "
                              "kept for other requests; try again when some are done")
            .arg(McpToolQueue::MaxWaitingClients);
    // No is not a refusal and gives an empty string; dispatchAsync calls this only after the queue
    // refused.
    case McpToolQueue::Busy::No:
        break;
    }
    return {};
}

} // namespace

McpDispatcher::McpDispatcher(const McpToolRegistry *registry, McpToolQueue *toolQueue)
    : m_registry(registry), m_toolQueue(toolQueue)
{
}

QJsonObject McpDispatcher::makeResult(const QJsonValue &id, const QJsonObject &result)
{
    // The id is echoed unchanged, whether string, number or null, so the client can pair the
    // response with its request.
    return {{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
            {QStringLiteral("id"), id},
            {QStringLiteral("result"), result}};
}

QJsonObject McpDispatcher::makeError(const QJsonValue &id, int code, const QString &message)
{
    return {{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
            {QStringLiteral("id"), id},
            {QStringLiteral("error"),
             QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}};
}

QJsonObject McpDispatcher::toolCallResult(const QJsonObject &toolAnswer)
{
    // A missing "ok" counts as success, while {"ok":false,...} gives isError true. The same object
    // is sent twice: as compact JSON text in content and unchanged as structuredContent.
    const bool ok = toolAnswer.value(QStringLiteral("ok")).toBool(true);
    const QString text = QString::fromUtf8(QJsonDocument(toolAnswer).toJson(QJsonDocument::Compact));
    return {{QStringLiteral("content"), QJsonArray{textContent(text)}},
            {QStringLiteral("isError"), !ok},
            {QStringLiteral("structuredContent"), toolAnswer}};
}

// The answer of everything but a known tool's call, which sets isToolCall instead.
QJsonObject McpDispatcher::answerNow(const QJsonObject &request, bool *isToolCall) const
{
    *isToolCall = false;
    // A request without an id is a notification and gets no response, whatever its method,
    // tools/call included.
    if (!request.contains(QStringLiteral("id")))
        return {};
    const QString method = request.value(QStringLiteral("method")).toString();
    const QJsonValue id = request.value(QStringLiteral("id"));
    const QJsonObject params = request.value(QStringLiteral("params")).toObject();
    if (method == QLatin1String("initialize"))
        return makeResult(id, initializeResult());
    if (method == QLatin1String("ping"))
        return makeResult(id, {});
    if (method == QLatin1String("tools/list")) {
        QJsonArray tools;
        if (m_registry)
            for (const McpTool &tool : m_registry->tools())
                tools.append(tool.toDescriptor());
        return makeResult(id, {{QStringLiteral("tools"), tools}});
    }
    if (method == QLatin1String("tools/call")) {
        const QString name = params.value(QStringLiteral("name")).toString();
        // For a known tool the result stays empty and only the flag is set; the caller looks the
        // tool up again and runs it.
        if (!m_registry || !m_registry->find(name))
            return makeResult(id, unknownTool(name));
        *isToolCall = true;
        return {};
    }
    // Resources and prompts are answered with empty lists.
    if (method == QLatin1String("resources/list"))
        return makeResult(id, {{QStringLiteral("resources"), QJsonArray()}});
    if (method == QLatin1String("prompts/list"))
        return makeResult(id, {{QStringLiteral("prompts"), QJsonArray()}});
    // -32601 is the JSON-RPC code for Method not found.
    return makeError(id, -32601, QStringLiteral("Method not found: %1").arg(method));
}

QJsonObject McpDispatcher::dispatch(const QJsonObject &request) const
{
    bool isToolCall = false;
    // Everything except a known tool's call is already answered here, including the empty object
    // for notifications.
    const QJsonObject answer = answerNow(request, &isToolCall);
    if (!isToolCall)
        return answer;
    const QJsonObject params = request.value(QStringLiteral("params")).toObject();
    // find cannot return null here, because isToolCall is set only after the same name was found
    // in the registry.
    const McpTool *tool = m_registry->find(params.value(QStringLiteral("name")).toString());
    return makeResult(
        request.value(QStringLiteral("id")),
        toolCallResult(McpToolQueue::runTool(*tool, params.value(QStringLiteral("arguments")).toObject())));
}

void McpDispatcher::endSession(const QString &session) const
{
    // An empty session names nothing to end.
    if (m_toolQueue && !session.isEmpty())
        m_toolQueue->endSession(session);
}

void McpDispatcher::dropContext(QObject *context) const
{
    if (m_toolQueue)
        m_toolQueue->dropContext(context);
}

void McpDispatcher::dispatchAsync(const QJsonObject &request, QObject *context, const QString &session,
                                  const std::function<void(const QJsonObject &)> &done) const
{
    // Request ids are the client's own: only within a session do they name one call.
    if (!request.contains(QStringLiteral("id")) &&
        request.value(QStringLiteral("method")).toString() == QLatin1String("notifications/cancelled")) {
        const QJsonValue requestId =
            request.value(QStringLiteral("params")).toObject().value(QStringLiteral("requestId"));
        // Cancelling needs a session and a string or number requestId; otherwise the notice is
        // dropped. Either way done gets the empty object, since notifications get no answer.
        if (m_toolQueue && !session.isEmpty() && (requestId.isString() || requestId.isDouble()))
            m_toolQueue->cancel(session, requestId);
        done({});
        return;
    }
    bool isToolCall = false;
    const QJsonObject answer = answerNow(request, &isToolCall);
    // Without a queue, a tool call falls back to dispatch and runs on the calling thread.
    if (!isToolCall || !m_toolQueue) {
        done(isToolCall ? dispatch(request) : answer);
        return;
    }
    const QJsonValue id = request.value(QStringLiteral("id"));
    const QJsonObject params = request.value(QStringLiteral("params")).toObject();
    const McpTool *tool = m_registry->find(params.value(QStringLiteral("name")).toString());
    // The origin ties the call to its client connection, its session and its id, which is what
    // dropContext, endSession and cancellation by requestId match on.
    McpToolQueue::Origin origin;
    origin.context = context;
    origin.session = session;
    origin.id = id;
    const McpToolQueue::Busy busy = m_toolQueue->enqueue(
        *tool, params.value(QStringLiteral("arguments")).toObject(), origin,
        [id, done](const std::optional<QJsonObject> &toolAnswer) {
            // A cancelled request gets no response.
            done(toolAnswer ? makeResult(id, toolCallResult(*toolAnswer)) : QJsonObject());
        });
    // A refusal is answered at once as a failed tool result with code BUSY and a message naming
    // the bound, per session or for the whole lane. The client sees a tool error, not a protocol
    // error.
    if (busy != McpToolQueue::Busy::No)
        done(makeResult(id, toolCallResult(QJsonObject{
                                {QStringLiteral("ok"), false},
                                {QStringLiteral("error"),
                                 QJsonObject{{QStringLiteral("code"), QStringLiteral("BUSY")},
                                             {QStringLiteral("message"), busyMessage(busy, tool->lane)}}}})));
}
