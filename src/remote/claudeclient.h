#pragma once
#include "remote/llmclient.h"

// Anthropic's Claude models over the Messages API (/v1/messages).
class ClaudeClient : public LLMClient
{
    Q_OBJECT
public:
    static constexpr const char *kDefaultBaseUrl = "https://api.anthropic.com";
    static constexpr int kMaxTokens = 4096;

    explicit ClaudeClient(QObject *parent = nullptr);

    void setApiKey(const QString &key) { m_apiKey = key; }
    void setModel(const QString &model) override { m_model = model; }
    void setSystemPrompt(const QString &prompt) override { m_systemPrompt = prompt; }
    void setTools(const QJsonArray &tools) override { m_tools = tools; }
    void chat(const QList<LLMMessage> &history) override;
    void listModels() override;
    QString providerId() const override { return QStringLiteral("claude"); }

    // Where the Messages API lives (scheme, host, port); a key goes only to https or a local host.
    void setBaseUrl(const QString &baseUrl);
    QString baseUrl() const { return m_baseUrl; }
    QString model() const { return m_model; }

    static QStringList availableModels();
    QByteArray chatRequestBody(const QList<LLMMessage> &history) const;

private:
    QString m_model = QStringLiteral("claude-sonnet-4-6");
    QString m_apiKey;
    QString m_systemPrompt;
    QJsonArray m_tools;
    QString m_baseUrl = QString::fromLatin1(kDefaultBaseUrl);
};
