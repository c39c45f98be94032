#pragma once
#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The mock LLM server (tests/remote/node/llmmock.js) in a Node child process on 127.0.0.1:
// answers scripted per request and logs every request it gets.
class LlmMock
{
public:
    LlmMock();
    ~LlmMock();
    LlmMock(const LlmMock &) = delete;
    LlmMock &operator=(const LlmMock &) = delete;

    // False (with the reason in error()) when Node is missing or the server did not start.
    bool start();
    QString error() const { return m_error; }
    quint16 port() const { return m_port; }
    QString url(const QString &path = QString()) const;

    // Queues answer steps (see llmmock.js); true once the server has taken them.
    bool script(const QJsonArray &steps);
    // Drops the steps not yet taken.
    bool dropScript();
    // Every logged line: requests and "closed" events, oldest first.
    QList<QJsonObject> log() const;
    QList<QJsonObject> requests() const;
    // The request with this id was closed by the client before its answer went out.
    bool closedEarly(int id) const;
    // Why requests were refused with 400 (a tool call left unanswered and the like), oldest first.
    QStringList refusals() const;
    void clearLog();

private:
    bool scriptRequest(const QByteArray &verb, const QByteArray &body);

    QProcess m_process;
    QTemporaryDir m_dir;
    quint16 m_port = 0;
    QString m_error;
};
