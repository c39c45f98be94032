/*
 * Talks to an Ollama server: setBaseUrl turns the configured address into the /api/chat URL kept
 * in m_endpoint, and serverAddress and listModels derive their URLs from that one field. chat
 * serialises the history through chatRequestBody, posts it with the base class's send and turns
 * the answer into responseReceived or errorOccurred. parseChatAnswer maps Ollama's nested tool
 * calls back to the flat {id, name, arguments} objects the rest of the client uses. listModels
 * asks /api/tags and emits the names sorted, or modelsError.
 */
#include "remote/ollamaclient.h"

#include "base/klog.h"
#include "base/logtext.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>

#include <algorithm>

namespace {

void sortIgnoringCase(QStringList &names)
{
    // A stable sort keeps names that differ only in letter case, such as "Llama" and "llama", in
    // the order the server sent them.
    std::stable_sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
}

} // namespace

OllamaClient::OllamaClient(QObject *parent) : LLMClient(parent)
{
    // Every request this client makes bypasses any system or application proxy.
    network()->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    // Goes through setBaseUrl so that m_endpoint already holds a full chat URL before any call.
    setBaseUrl(QString::fromLatin1(kDefaultBaseUrl));
}

QString OllamaClient::serverAddress() const
{
    return QUrl(m_endpoint).adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

void OllamaClient::setBaseUrl(const QString &baseUrl)
{
    QUrl url(baseUrl.trimmed());
    // Empty text, or text that yields no host, silently falls back to the default address.
    if (!url.isValid() || url.host().isEmpty())
        url = QUrl(QString::fromLatin1(kDefaultBaseUrl));
    url.setPath(QStringLiteral("/api/chat"));
    url.setQuery(QString());
    url.setFragment(QString());
    m_endpoint = url.toString();
}

QByteArray OllamaClient::chatRequestBody(const QList<LLMMessage> &history) const
{
    // With stream false the server sends a single JSON object, which parseChatAnswer reads;
    // num_ctx asks for a 32768-token context.
    QJsonObject request{
        {"model", m_model}, {"stream", false}, {"options", QJsonObject{{"num_ctx", kContextSize}}}};
    QJsonArray messages;
    if (!m_systemPrompt.isEmpty())
        messages.append(QJsonObject{{"role", "system"}, {"content", m_systemPrompt}});
    for (const LLMMessage &m : history) {
        QJsonObject entry{{"role", m.role}};
        // Content is left out when it is empty, as for an assistant turn that only calls tools.
        if (!m.content.isEmpty())
            entry.insert("content", m.content);
        if (!m.toolCalls.isEmpty()) {
            QJsonArray calls;
            for (const QJsonValue &v : m.toolCalls) {
                const QJsonObject call = v.toObject();
                // Turns the flat call {id, name, arguments} into Ollama's nested "function" form
                // and passes arguments through as they are.
                calls.append(QJsonObject{{"id", call.value("id")},
                                         {"function", QJsonObject{{"name", call.value("name")},
                                                                  {"arguments", call.value("arguments")}}}});
            }
            entry.insert("tool_calls", calls);
        }
        // Tool results carry the name of the tool that produced them.
        if (m.role == QLatin1String("tool") && !m.toolName.isEmpty())
            entry.insert("name", m.toolName);
        messages.append(entry);
    }
    request.insert("messages", messages);
    // Ollama has no tool choice: without tools the model cannot call one.
    if (!m_tools.isEmpty() && !toolUseOff())
        request.insert("tools", functionTools(m_tools));
    return QJsonDocument(request).toJson(QJsonDocument::Compact);
}

// A missing "message" gives an empty reply. A call without a string id gets "call_<index>", so the
// second call in the list becomes "call_1".
LLMAssistantReply OllamaClient::parseChatAnswer(const QJsonObject &answer)
{
    const QJsonObject message = answer.value("message").toObject();
    LLMAssistantReply reply;
    reply.content = message.value("content").toString();
    const QJsonArray calls = message.value("tool_calls").toArray();
    for (qsizetype i = 0; i < calls.size(); ++i) {
        const QJsonObject element = calls.at(i).toObject();
        const QJsonObject function = element.value("function").toObject();
        const QJsonValue id = element.value("id");
        reply.toolCalls.append(
            QJsonObject{{"id", id.isString() ? id.toString() : QStringLiteral("call_%1").arg(i)},
                        {"name", function.value("name")},
                        {"arguments", function.value("arguments")}});
    }
    return reply;
}

void OllamaClient::chat(const QList<LLMMessage> &history)
{
    const QByteArray body = chatRequestBody(history);
    KLOG_DEBUG("ai.ollama", "chat request: model=%s messages=%d", KLOG_TEXT(m_model), int(history.size()));
    QNetworkRequest request{QUrl(m_endpoint)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    send("POST", request, body, requestTimeoutMs(), [this](const Answer &answer) {
        if (answer.failed) {
            QString text = answer.errorString;
            const QJsonDocument &doc = answer.json;
            // The server's own "error" text wins over the network error when the body holds one.
            if (!answer.body.isEmpty() && doc.isObject() && doc.object().contains("error"))
                text = doc.object().value("error").toString();
            else if (answer.unreachable)
                text = QStringLiteral("Could not reach Ollama at %1: %2").arg(serverAddress(), text);
            KLOG_ERROR("ai.ollama", "Ollama error: %s", KLOG_TEXT(text));
            emit errorOccurred(text);
            return;
        }
        const QJsonDocument &doc = answer.json;
        // A successful HTTP answer whose body is not valid JSON is still reported as an error.
        if (answer.parseError.error != QJsonParseError::NoError) {
            emit errorOccurred(QStringLiteral("Failed to parse Ollama response"));
            return;
        }
        emit responseReceived(parseChatAnswer(doc.object()));
    });
}

void OllamaClient::listModels()
{
    // Only the scheme, host and port of the chat URL are kept. A port of -1 (none given) stays
    // absent, so the scheme's default applies.
    const QUrl chatUrl(m_endpoint);
    QUrl url;
    url.setScheme(chatUrl.scheme());
    url.setHost(chatUrl.host());
    url.setPort(chatUrl.port());
    url.setPath(QStringLiteral("/api/tags"));
    // Uses the fixed 3000 ms list timeout rather than the chat timeout.
    send("GET", QNetworkRequest(url), QByteArray(), kListTimeoutMs, [this](const Answer &answer) {
        if (answer.failed) {
            KLOG_WARN("ai.ollama", "listModels error: %s", KLOG_TEXT(answer.errorString));
            emit modelsError(answer.unreachable
                                 ? QStringLiteral("%1 (%2)").arg(answer.errorString, serverAddress())
                                 : answer.errorString);
            return;
        }
        const QJsonDocument &doc = answer.json;
        // A body that is not a JSON object is a parse failure. Entries without a name are skipped
        // below.
        if (!doc.isObject()) {
            emit modelsError(QStringLiteral("Failed to parse /api/tags response"));
            return;
        }
        QStringList names;
        for (const QJsonValue &v : doc.object().value("models").toArray()) {
            const QString name = v.toObject().value("name").toString();
            if (!name.isEmpty())
                names << name;
        }
        sortIgnoringCase(names);
        emit modelsReceived(names);
    });
}
