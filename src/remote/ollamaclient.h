#pragma once
#include "remote/llmclient.h"

// A local Ollama server (/api/chat, /api/tags). Never through a proxy.
class OllamaClient : public LLMClient
{
    Q_OBJECT
public:
    static constexpr const char *kDefaultBaseUrl = "http://127.0.0.1:11434";
    static constexpr int kListTimeoutMs = 3000;
    static constexpr int kContextSize = 32768;

    explicit OllamaClient(QObject *parent = nullptr);

    void setModel(const QString &model) override { m_model = model; }
    void setSystemPrompt(const QString &prompt) override { m_systemPrompt = prompt; }
    void setTools(const QJsonArray &tools) override { m_tools = tools; }
    void chat(const QList<LLMMessage> &history) override;
    void listModels() override;
    QString providerId() const override { return QStringLiteral("ollama"); }

    // The chat URL.
    QString endpoint() const { return m_endpoint; }
    // The server's address as the user configured it, e.g. "http://127.0.0.1:11434".
    QString serverAddress() const;
    // The server's address (scheme, host and port); the chat URL becomes its "/api/chat".
    void setBaseUrl(const QString &baseUrl);
    QString model() const { return m_model; }

    // The request body of chat (tests and logs).
    QByteArray chatRequestBody(const QList<LLMMessage> &history) const;
    static LLMAssistantReply parseChatAnswer(const QJsonObject &answer);

private:
    QString m_model = QStringLiteral("llama3.1:8b");
    QString m_endpoint;
    QJsonArray m_tools;
    QString m_systemPrompt;
};
