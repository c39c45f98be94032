#pragma once
#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// One entry of the conversation sent to a model.
struct LLMMessage
{
    QString role; // "system", "user", "assistant" or "tool"
    QString content;
    QJsonArray toolCalls; // assistant: neutral calls {"id", "name", "arguments"}
    QString toolCallId;   // tool: the call this answers
    QString toolName;     // tool: the tool that was called
};

// One answer of a model.
struct LLMAssistantReply
{
    QString content;
    QJsonArray toolCalls;
};

Q_DECLARE_METATYPE(LLMMessage)
Q_DECLARE_METATYPE(LLMAssistantReply)

// A chat back end. Every chat() ends in exactly one responseReceived or errorOccurred, every
// listModels() in exactly one modelsReceived or modelsError, unless cancel() came first.
class LLMClient : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultRequestTimeoutMs = 120000;
    static constexpr qint64 kMaxAnswerBytes = 16 * 1024 * 1024;

    explicit LLMClient(QObject *parent = nullptr);

    virtual void setModel(const QString &model) = 0;
    virtual void setSystemPrompt(const QString &prompt) = 0;
    virtual void setTools(const QJsonArray &tools) = 0;
    virtual void chat(const QList<LLMMessage> &history) = 0;
    virtual void listModels() = 0;
    virtual QString providerId() const = 0;

    // One chat() in which the model may not call tools: it has to answer in text.
    void chatWithoutTools(const QList<LLMMessage> &history);

    // Aborts every outstanding request; an aborted request emits nothing.
    void cancel();
    int outstandingRequests() const;

    // Silence after which a chat request is given up (the model lists keep their own).
    void setRequestTimeoutMs(int ms);
    int requestTimeoutMs() const { return m_requestTimeoutMs; }

    static bool isLoopback(const QUrl &url);
    // Whether an API key may be sent to url: https, a loopback host, or plain http when the
    // provider entry allows it. Empty when allowed, else the text of the refusal.
    static QString keyDestinationRefusal(const QUrl &url, bool allowInsecureHttp = false);
    // text with every occurrence of secret replaced by "***".
    static QString masked(QString text, const QString &secret);

signals:
    void responseReceived(const LLMAssistantReply &reply);
    void errorOccurred(const QString &error);
    void modelsReceived(const QStringList &models);
    void modelsError(const QString &error);

protected:
    struct Answer
    {
        bool failed = false;      // network or HTTP error, time-out or oversized body
        bool httpError = false;   // the server answered with an error status (body may explain)
        bool unreachable = false; // no connection to the server (refused, unknown host)
        QString errorString;      // the network error string, or why the transfer was given up
        int status = 0;
        QByteArray body;
        // The body read as JSON (off the GUI thread when large).
        QJsonDocument json;
        QJsonParseError parseError{};
    };
    using AnswerHandler = std::function<void(const Answer &)>;

    QNetworkAccessManager *network() const { return m_network; }
    // True while chatWithoutTools builds its request.
    bool toolUseOff() const { return m_toolUseOff; }
    // Tool definitions ({name, description, parameters}) in the "function" form of the Ollama and
    // OpenAI chat APIs.
    static QJsonArray functionTools(const QJsonArray &tools);
    // Sends one request and calls handler once with the whole answer; nothing when cancelled.
    // Bodies above kMaxAnswerBytes are aborted and reported as failures.
    void send(const QByteArray &verb, QNetworkRequest request, const QByteArray &body, int timeoutMs,
              AnswerHandler handler);

    // Bodies from this size on are read as JSON on a worker thread: megabytes would hold the window.
    static constexpr qsizetype kParseOffThreadBytes = 256 * 1024;

private:
    void deliver(Answer answer, const AnswerHandler &handler);

    QNetworkAccessManager *m_network;
    QList<QNetworkReply *> m_outstanding;
    QList<QObject *> m_parsing; // watchers of bodies being read
    int m_requestTimeoutMs = kDefaultRequestTimeoutMs;
    bool m_toolUseOff = false;
};
