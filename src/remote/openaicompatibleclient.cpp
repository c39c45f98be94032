/*
 * Speaks the chat-completions protocol to the provider set by setProvider, sending m_apiKey as a
 * bearer token. chatRequestBody writes tool-call arguments as JSON text, and the chat callback
 * parses them back into objects, so callers only ever see objects. chat checks the key, the
 * endpoint and keyDestinationRefusal before anything is sent. listModels asks the provider's
 * models endpoint and falls back to the provider's fixed list whenever it cannot get a non-empty
 * answer.
 */
#include "remote/openaicompatibleclient.h"

#include "base/klog.h"
#include "base/logtext.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>

#include <algorithm>

namespace {

// Arguments on the wire are JSON text: a string as it is, anything else read as an object.
QString argumentsText(const QJsonValue &arguments)
{
    // A value that is neither a string nor an object, such as an array, is written as "{}".
    if (arguments.isString())
        return arguments.toString();
    return QString::fromUtf8(QJsonDocument(arguments.toObject()).toJson(QJsonDocument::Compact));
}

QJsonObject argumentsObject(const QJsonValue &arguments)
{
    // A non-string value, or text that is not a JSON object (e.g. "[1]" or ""), gives an empty
    // object.
    const QJsonDocument doc = QJsonDocument::fromJson(arguments.toString().toUtf8());
    return doc.isObject() ? doc.object() : QJsonObject();
}

} // namespace

OpenAICompatibleClient::OpenAICompatibleClient(QObject *parent) : LLMClient(parent) {}

void OpenAICompatibleClient::setProvider(const OpenAICompatibleProvider &provider)
{
    m_provider = provider;
    // A model chosen earlier through setModel is kept; the provider's default only fills an empty
    // one.
    if (m_model.isEmpty())
        m_model = provider.defaultModel;
}

QByteArray OpenAICompatibleClient::chatRequestBody(const QList<LLMMessage> &history) const
{
    QJsonObject request{{"model", m_model}};
    if (!m_tools.isEmpty()) {
        request.insert("tools", functionTools(m_tools));
        // Unlike the Ollama client, the tools stay listed and "tool_choice": "none" forbids the
        // model to call them.
        if (toolUseOff())
            request.insert("tool_choice", "none");
    }
    QJsonArray messages;
    if (!m_systemPrompt.isEmpty())
        messages.append(QJsonObject{{"role", "system"}, {"content", m_systemPrompt}});
    for (const LLMMessage &m : history) {
        // Content is always sent, even when it is empty.
        QJsonObject entry{{"role", m.role}, {"content", m.content}};
        if (m.role == QLatin1String("tool")) {
            // A tool result is tied to its call by id; toolName is not sent.
            entry.insert("tool_call_id", m.toolCallId);
        } else if (m.role == QLatin1String("assistant") && !m.toolCalls.isEmpty()) {
            QJsonArray calls;
            for (const QJsonValue &v : m.toolCalls) {
                const QJsonObject call = v.toObject();
                calls.append(QJsonObject{
                    {"id", call.value("id")},
                    {"type", "function"},
                    {"function", QJsonObject{{"name", call.value("name")},
                                             {"arguments", argumentsText(call.value("arguments"))}}}});
            }
            entry.insert("tool_calls", calls);
        }
        messages.append(entry);
    }
    request.insert("messages", messages);
    return QJsonDocument(request).toJson(QJsonDocument::Compact);
}

void OpenAICompatibleClient::chat(const QList<LLMMessage> &history)
{
    // Each precondition fails with errorOccurred before any network activity.
    if (m_apiKey.isEmpty()) {
        emit errorOccurred(QStringLiteral("No API key configured for %1.").arg(m_provider.label));
        return;
    }
    if (m_provider.endpoint.isEmpty()) {
        emit errorOccurred(QStringLiteral("Provider endpoint not configured."));
        return;
    }
    const QUrl url(m_provider.endpoint);
    // When refused, the request is not built, so the key never leaves the program.
    if (const QString refusal = keyDestinationRefusal(url, m_provider.allowInsecureHttp);
        !refusal.isEmpty()) {
        KLOG_ERROR("ai.openai_compat", "error: %s", KLOG_TEXT(refusal));
        emit errorOccurred(QStringLiteral("%1 — %2").arg(m_provider.label, refusal));
        return;
    }
    const QByteArray body = chatRequestBody(history);
    KLOG_DEBUG("ai.openai_compat", "chat request to %s model=%s messages=%d", KLOG_TEXT(m_provider.id),
               KLOG_TEXT(m_model), int(history.size()));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Authorization", QStringLiteral("Bearer %1").arg(m_apiKey).toUtf8());
    // Copies taken now let the callback report and mask with this request's key and label, even if
    // setApiKey or setProvider change them before the answer arrives.
    const QString key = m_apiKey;
    const QString label = m_provider.label;
    send("POST", request, body, requestTimeoutMs(), [this, key, label](const Answer &answer) {
        const QJsonParseError &parseError = answer.parseError;
        const QJsonDocument &doc = answer.json;
        if (answer.failed) {
            // A body without an "error" object falls back to the network error string. Otherwise
            // detail reads "type: message", and the result is passed through masked together with
            // the key.
            const QJsonObject error = doc.object().value("error").toObject();
            const QString type = error.value("type").toString();
            const QString message = error.value("message").toString();
            const QString detail =
                masked(type.isEmpty() && message.isEmpty() ? answer.errorString
                                                           : QStringLiteral("%1: %2").arg(type, message),
                       key);
            KLOG_ERROR("ai.openai_compat", "error: %s", KLOG_TEXT(detail));
            emit errorOccurred(QStringLiteral("%1 — %2").arg(label, detail));
            return;
        }
        if (parseError.error != QJsonParseError::NoError) {
            emit errorOccurred(QStringLiteral("%1 — failed to parse response").arg(label));
            return;
        }
        const QJsonArray choices = doc.object().value("choices").toArray();
        if (choices.isEmpty()) {
            emit errorOccurred(QStringLiteral("%1 — empty choices array").arg(label));
            return;
        }
        // Only the first choice is used.
        const QJsonObject message = choices.first().toObject().value("message").toObject();
        LLMAssistantReply reply;
        reply.content = message.value("content").toString();
        for (const QJsonValue &v : message.value("tool_calls").toArray()) {
            const QJsonObject element = v.toObject();
            const QJsonObject function = element.value("function").toObject();
            reply.toolCalls.append(QJsonObject{{"id", element.value("id")},
                                               {"name", function.value("name")},
                                               {"arguments", argumentsObject(function.value("arguments"))}});
        }
        emit responseReceived(reply);
    });
}

void OpenAICompatibleClient::listModels()
{
    const QStringList fallback = m_provider.models;
    // Without a models endpoint or a key, the fixed list is emitted at once and nothing is sent.
    if (m_provider.modelsEndpoint.isEmpty() || m_apiKey.isEmpty()) {
        emit modelsReceived(fallback);
        return;
    }
    const QUrl url(m_provider.modelsEndpoint);
    if (const QString refusal = keyDestinationRefusal(url, m_provider.allowInsecureHttp);
        !refusal.isEmpty()) {
        KLOG_WARN("ai.openai_compat", "model list: %s", KLOG_TEXT(refusal));
        // A refused destination is logged but still answered with the fixed list, not an error.
        emit modelsReceived(fallback);
        return;
    }
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", QStringLiteral("Bearer %1").arg(m_apiKey).toUtf8());
    send("GET", request, QByteArray(), kListTimeoutMs, [this, fallback](const Answer &answer) {
        const QJsonDocument &doc = answer.json;
        // Any failure or malformed body silently yields the fixed list.
        if (answer.failed || !doc.isObject()) {
            emit modelsReceived(fallback);
            return;
        }
        QStringList ids;
        for (const QJsonValue &v : doc.object().value("data").toArray()) {
            const QString id = v.toObject().value("id").toString();
            if (!id.isEmpty())
                ids << id;
        }
        std::stable_sort(ids.begin(), ids.end(), [](const QString &a, const QString &b) {
            return a.compare(b, Qt::CaseInsensitive) < 0;
        });
        // A listing with no usable ids also falls back to the fixed list.
        emit modelsReceived(ids.isEmpty() ? fallback : ids);
    });
}
