/*
 * Turns a provider-neutral chat history into a Claude Messages API request and turns the answer
 * back into an assistant reply. chatRequestBody maps tool definitions and user, assistant and tool
 * messages into Claude's roles and content blocks. chat checks the key and its destination, posts
 * that body through the inherited send, and its callback either reports a masked error or collects
 * text and tool_use blocks. The model, key, system prompt, tools and base URL are set beforehand
 * and read when chat runs. listModels answers from a fixed list without any network call.
 */
#include "remote/claudeclient.h"

#include "base/klog.h"
#include "base/logtext.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>

namespace {

// Tool arguments as the input object: a string is read as JSON text, an object if it is one.
QJsonValue inputOf(const QJsonValue &arguments)
{
    // Anything that is not a string passes through unchanged. The string "{\"x\":1}" becomes the
    // object {x:1}, while "[1]" or text that does not parse becomes {}, because a tool_use input
    // must be an object.
    if (!arguments.isString())
        return arguments;
    const QJsonDocument doc = QJsonDocument::fromJson(arguments.toString().toUtf8());
    return doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(QJsonObject());
}

} // namespace

ClaudeClient::ClaudeClient(QObject *parent) : LLMClient(parent) {}

void ClaudeClient::setBaseUrl(const QString &baseUrl)
{
    const QString trimmed = baseUrl.trimmed();
    m_baseUrl = trimmed.isEmpty() ? QString::fromLatin1(kDefaultBaseUrl) : trimmed;
    while (m_baseUrl.endsWith(QLatin1Char('/')))
        m_baseUrl.chop(1);
}

QStringList ClaudeClient::availableModels()
{
    return {QStringLiteral("claude-opus-4-7"), QStringLiteral("claude-sonnet-4-6"),
            QStringLiteral("claude-haiku-4-5")};
}

QByteArray ClaudeClient::chatRequestBody(const QList<LLMMessage> &history) const
{
    // max_tokens is always kMaxTokens, and "system" is sent only when a prompt is set.
    QJsonObject request{{"model", m_model}, {"max_tokens", kMaxTokens}};
    if (!m_systemPrompt.isEmpty())
        request.insert("system", m_systemPrompt);
    if (!m_tools.isEmpty()) {
        QJsonArray tools;
        // Definitions are read in the generic name, description and parameters shape, and
        // parameters is renamed to input_schema. A missing key carries over as an undefined value.
        for (const QJsonValue &v : m_tools) {
            const QJsonObject def = v.toObject();
            tools.append(QJsonObject{{"name", def.value("name")},
                                     {"description", def.value("description")},
                                     {"input_schema", def.value("parameters")}});
        }
        request.insert("tools", tools);
        // Claude refuses tool blocks in the history of a request without tools: keep them, call none.
        if (toolUseOff())
            request.insert("tool_choice", QJsonObject{{"type", "none"}});
    }
    // History order is kept. Messages whose role is not user, assistant or tool are dropped; the
    // system prompt goes only through the "system" field.
    QJsonArray messages;
    for (const LLMMessage &m : history) {
        if (m.role == QLatin1String("user")) {
            messages.append(QJsonObject{{"role", "user"}, {"content", m.content}});
        } else if (m.role == QLatin1String("assistant")) {
            // Text comes first, then one tool_use block per call, with its arguments turned into
            // an input object by inputOf.
            QJsonArray blocks;
            if (!m.content.isEmpty())
                blocks.append(QJsonObject{{"type", "text"}, {"text", m.content}});
            for (const QJsonValue &v : m.toolCalls) {
                const QJsonObject call = v.toObject();
                blocks.append(QJsonObject{{"type", "tool_use"},
                                          {"id", call.value("id")},
                                          {"name", call.value("name")},
                                          {"input", inputOf(call.value("arguments"))}});
            }
            // The API refuses an empty block array, and with it the whole conversation.
            if (!blocks.isEmpty())
                messages.append(QJsonObject{{"role", "assistant"}, {"content", blocks}});
        } else if (m.role == QLatin1String("tool")) {
            // A tool result goes back as a user message holding one tool_result block tied to the
            // call id, so consecutive tool messages become separate user messages.
            messages.append(QJsonObject{{"role", "user"},
                                        {"content", QJsonArray{QJsonObject{{"type", "tool_result"},
                                                                           {"tool_use_id", m.toolCallId},
                                                                           {"content", m.content}}}}});
        }
    }
    request.insert("messages", messages);
    return QJsonDocument(request).toJson(QJsonDocument::Compact);
}

void ClaudeClient::chat(const QList<LLMMessage> &history)
{
    // Without a key, only the error signal is emitted and no request is built or sent.
    if (m_apiKey.isEmpty()) {
        emit errorOccurred(QStringLiteral("No Claude API key configured. Set it in the AI Chat panel."));
        return;
    }
    const QUrl url(m_baseUrl + QStringLiteral("/v1/messages"));
    // A non-empty refusal means the key must not travel to this URL, so the request stops here and
    // the refusal is both logged and emitted.
    if (const QString refusal = keyDestinationRefusal(url); !refusal.isEmpty()) {
        KLOG_ERROR("ai.claude", "Claude error: %s", KLOG_TEXT(refusal));
        emit errorOccurred(refusal);
        return;
    }
    const QByteArray body = chatRequestBody(history);
    KLOG_DEBUG("ai.claude", "chat request: model=%s messages=%d", KLOG_TEXT(m_model), int(history.size()));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("x-api-key", m_apiKey.toUtf8());
    request.setRawHeader("anthropic-version", "2023-06-01");
    // The key is captured by value so the callback masks the key that was actually sent, even if
    // setApiKey changes it before the answer arrives.
    const QString key = m_apiKey;
    send("POST", request, body, requestTimeoutMs(), [this, key](const Answer &answer) {
        const QJsonParseError &parseError = answer.parseError;
        const QJsonDocument &doc = answer.json;
        // The API's own error type and message are preferred, falling back to the transport's
        // errorString only when both are empty. The text is masked with the key before it is
        // logged or emitted.
        if (answer.failed) {
            const QJsonObject error = doc.object().value("error").toObject();
            const QString type = error.value("type").toString();
            const QString message = error.value("message").toString();
            const QString text = masked(type.isEmpty() && message.isEmpty()
                                            ? answer.errorString
                                            : QStringLiteral("Claude %1: %2").arg(type, message),
                                        key);
            KLOG_ERROR("ai.claude", "Claude error: %s", KLOG_TEXT(text));
            emit errorOccurred(text);
            return;
        }
        // This check comes after the failure branch, so a failed request with a non-JSON body
        // still reports its error rather than a parse failure.
        if (parseError.error != QJsonParseError::NoError) {
            emit errorOccurred(QStringLiteral("Failed to parse Claude response"));
            return;
        }
        const QJsonObject root = doc.object();
        QStringList texts;
        LLMAssistantReply reply;
        // Blocks of other types are ignored, and several text blocks are joined with '\n'.
        // tool_use blocks become id, name and arguments calls, the inverse of the mapping in
        // chatRequestBody.
        for (const QJsonValue &v : root.value("content").toArray()) {
            const QJsonObject block = v.toObject();
            const QString type = block.value("type").toString();
            if (type == QLatin1String("text"))
                texts << block.value("text").toString();
            else if (type == QLatin1String("tool_use"))
                reply.toolCalls.append(QJsonObject{{"id", block.value("id")},
                                                   {"name", block.value("name")},
                                                   {"arguments", block.value("input")}});
        }
        reply.content = texts.join(QLatin1Char('\n'));
        KLOG_DEBUG("ai.claude", "Claude response stop_reason=%s tool_calls=%d",
                   KLOG_TEXT(root.value("stop_reason").toString()), int(reply.toolCalls.size()));
        emit responseReceived(reply);
    });
}

void ClaudeClient::listModels()
{
    // The signal is emitted synchronously, before listModels returns.
    emit modelsReceived(availableModels());
}
