#pragma once
#include "scripting/scriptsession.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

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
    // The EDIABAS argument of execJob: the text of "_raw" when present, else "key=value" items in
    // key order joined by ",".
    static QString jobArgument(const QVariantMap &params);

    // ECU description files: read anew on every call from the ECU folder (PRGUtils::ecuPath).
    Q_INVOKABLE QJsonObject listJobs(const QString &ecu);
    Q_INVOKABLE QJsonObject getJobDef(const QString &ecu, const QString &jobName);
    Q_INVOKABLE QJsonObject listTables(const QString &ecu);
    Q_INVOKABLE QJsonObject readTable(const QString &ecu, const QString &tableName);
    Q_INVOKABLE QJsonObject searchTable(const QString &ecu, const QString &tableName, const QString &keyword,
                                        int maxRows = 50);
    Q_INVOKABLE QJsonObject getJobDescription(const QString &ecu, const QString &jobName);
    Q_INVOKABLE QJsonObject getAllJobDescriptions(const QString &ecu);
    Q_INVOKABLE QJsonObject searchJobDescriptions(const QString &ecu, const QString &keyword,
                                                  int maxResults = 30);
    Q_INVOKABLE QJsonObject readEcuDescription(const QString &ecu);

    // Direct jobs, in the calling script's session or as a shared run beside the job runner.
    Q_INVOKABLE QJsonObject execJob(const QString &ecu, const QString &jobName,
                                    const QVariantMap &params = QVariantMap());
    Q_INVOKABLE QJsonObject readFaultCodes(const QString &ecu, bool detailed = true);
    Q_INVOKABLE QJsonObject clearFaultCodes(const QString &ecu);

    Q_INVOKABLE QJsonObject getApiState();
    Q_INVOKABLE QJsonObject setConfig(const QString &key, const QString &value);
    Q_INVOKABLE QJsonObject apiInit();
    Q_INVOKABLE QJsonObject apiEnd();

    // execJob's envelope as compact JSON text, written directly (what scripts get: far cheaper
    // than building the object and serialising it).
    QString execJobText(const QString &ecu, const QString &jobName, const QVariantMap &params = QVariantMap());

private:
    ScriptingService();
    // Runs the direct job; an envelope when it was refused.
    static std::optional<QJsonObject> startDirectJob(const char *method, const QString &ecu, const QString &jobName,
                                                     const QVariantMap &params, QString &argument,
                                                     ScriptSession::Job &job);
    static QJsonObject directJobAnswer(const QString &ecu, const QString &jobName, const QString &argument,
                                       const ScriptSession::Job &job);
};
