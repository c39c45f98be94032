#pragma once
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>

// The one JSON service behind scripts, MCP tools and the AI chat. Every method answers with an
// envelope: {"ok": true, "result": ...} or {"ok": false, "error": {"code", "message"}}. Methods
// run on the calling thread and keep no state of their own; EDIABAS is reached through the
// calling script's session (ScriptSession), never from the GUI thread.
class ScriptingService : public QObject
{
    Q_OBJECT
public:
    // The single instance; created on first use, never destroyed.
    static ScriptingService *instance();

    static QJsonObject okResult(const QJsonValue &value);
    static QJsonObject errorResult(const QString &code, const QString &message);
    // The answer, or the APIERROR envelope around it when EDIABAS reports an error now.
    static QJsonObject apiErrorResult(const QJsonObject &result);
    // "APIBUSY", "APIREADY", "APIBREAK", "APIERROR" or "UNKNOWN_<n>".
    static QString stateName(int state);

    Q_INVOKABLE QJsonObject getApiState();
    Q_INVOKABLE QJsonObject setConfig(const QString &key, const QString &value);
    Q_INVOKABLE QJsonObject apiInit();
    Q_INVOKABLE QJsonObject apiEnd();

private:
    ScriptingService();
};
