#pragma once
#include "remote/llmclient.h"

// One entry of config/ai_providers.json.
struct OpenAICompatibleProvider
{
    QString id;
    QString label;
    QString endpoint;       // chat completions (POST)
    QString modelsEndpoint; // model list (GET), may be empty
    QStringList models;     // used when the service lists none
    QString defaultModel;
    bool allowInsecureHttp = false; // the key may go over plain http to a host that is not local
};

// A service that speaks the OpenAI chat-completions protocol with a bearer token.
class OpenAICompatibleClient : public LLMClient
{
    Q_OBJECT
public:
    static constexpr int kListTimeoutMs = 5000;

    explicit OpenAICompatibleClient(QObject *parent = nullptr);

    void setProvider(const OpenAICompatibleProvider &provider);
    const OpenAICompatibleProvider &provider() const { return m_provider; }
    void setApiKey(const QString &key) { m_apiKey = key; }
    void setModel(const QString &model) override { m_model = model; }
    void setSystemPrompt(const QString &prompt) override { m_systemPrompt = prompt; }
    void setTools(const QJsonArray &tools) override { m_tools = tools; }
    void chat(const QList<LLMMessage> &history) override;
    void listModels() override;
    QString providerId() const override { return m_provider.id; }
    QString model() const { return m_model; }

    QByteArray chatRequestBody(const QList<LLMMessage> &history) const;

private:
    OpenAICompatibleProvider m_provider;
    QString m_apiKey;
    QString m_model;
    QString m_systemPrompt;
    QJsonArray m_tools;
};
