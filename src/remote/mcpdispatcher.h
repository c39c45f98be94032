#pragma once
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <functional>

class McpToolQueue;
class McpToolRegistry;
class QObject;

// Turns one JSON-RPC request object into one response object.
class McpDispatcher
{
public:
    static constexpr const char *ProtocolVersion = "2025-06-18";

    // toolQueue: where tools/call runs; null runs tools on the calling thread.
    explicit McpDispatcher(const McpToolRegistry *registry, McpToolQueue *toolQueue = nullptr);

    // Answers on the calling thread, tools included; an empty object for a notification.
    QJsonObject dispatch(const QJsonObject &request) const;
    // As dispatch, but a tool call goes through the tool queue and is answered when it is done
    // (through done, on the queue's thread, unless context is gone by then); a call cancelled
    // meanwhile is answered with the empty object. Everything else and a full queue are answered
    // at once, before this returns. session names the client's MCP session (empty: none); a
    // "notifications/cancelled" of a session cancels its call of that "requestId".
    void dispatchAsync(const QJsonObject &request, QObject *context, const QString &session,
                       const std::function<void(const QJsonObject &response)> &done) const;
    // The session has ended: its calls are cancelled.
    void endSession(const QString &session) const;
    // The client of context has gone: its waiting calls never start.
    void dropContext(QObject *context) const;

    static QJsonObject makeResult(const QJsonValue &id, const QJsonObject &result);
    static QJsonObject makeError(const QJsonValue &id, int code, const QString &message);
    // The tools/call result around a tool's answer ("isError" when "ok" is false).
    static QJsonObject toolCallResult(const QJsonObject &toolAnswer);

private:
    QJsonObject answerNow(const QJsonObject &request, bool *isToolCall) const;

    const McpToolRegistry *m_registry;
    McpToolQueue *m_toolQueue;
};
