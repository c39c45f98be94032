#pragma once
#include "scripting/scriptsession.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <atomic>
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

    // Runs JavaScript on a fresh runner and waits for it, its asynchronous callbacks included,
    // within the script time limit ([scripting] scriptTimeoutMs). One call runs at a time, its
    // nested calls aside: a further call waits up to EngineWaitMs for the engines of the running
    // one to end and is then refused with SCRIPT_BUSY, at once while an interrupted script is
    // still being stopped (inside a native call that has not returned).
    Q_INVOKABLE QJsonObject runScript(const QString &code);
    // While set on a thread, a runScript call made there is not started once the flag is true and
    // stops its script when it turns true (a client that gave up). Null: none.
    static void setCancelFlag(const std::atomic_bool *flag);
    // A file of the scripts folder ([scripting] scriptFolder, default "scripts" beside korvu.ini).
    Q_INVOKABLE QJsonObject runScriptFile(const QString &filePath);

    // Recorded sessions in the day databases beside korvu.ini, read-only.
    Q_INVOKABLE QJsonObject getSession(const QString &ecu, const QString &jobName,
                                       const QString &fieldName = QString(), int limit = 100);
    Q_INVOKABLE QJsonObject listSessions(const QString &ecu, const QString &jobName, int limit = 20);
    Q_INVOKABLE QJsonObject getSessionById(int sessionId, const QString &date = QString(),
                                           const QString &fieldName = QString(), int limit = 100);

    // config/customjobs.xml.
    Q_INVOKABLE QJsonObject getCustomJobs(const QString &ecu = QString());
    Q_INVOKABLE QJsonObject addCustomJob(const QString &ecu, const QString &jobname,
                                         const QString &virtualname, const QString &comment,
                                         const QString &argument);
    Q_INVOKABLE QJsonObject deleteCustomJob(const QString &ecu, const QString &jobname,
                                            const QString &virtualname);

    // Writes the logging and sampling settings of [services]; keys of a wrong type are reported
    // in "errors" and left unchanged.
    Q_INVOKABLE QJsonObject applyConfig(const QJsonObject &config);

    // Deepest chain of runScript calls within scripts; a further one is refused.
    static constexpr int MaxScriptNesting = 4;
    // Bounds of the session queries: a negative or larger limit means these.
    static constexpr int MaxSessions = 1000;
    static constexpr int MaxSamples = 100000;
    static constexpr int MaxConsoleLines = 10000;
    // A script's answer takes at most this much as sent over MCP, where it goes twice: as JSON
    // and as the JSON text of that in a string (UTF-8, escapes included). The return value and
    // the errors are cut by the script thread (ScriptThread::MaxResultBytes, MaxErrorBytes), the
    // console lines have the rest; the first that does not fit is cut, those beyond are dropped
    // and counted. korvu-js bounds each of its JSON lines the same way.
    static constexpr qint64 MaxScriptAnswerBytes = 2 * 1024 * 1024;
    // Of that, what the answer's own keys and numbers and the JSON-RPC response around it take.
    static constexpr qint64 ScriptAnswerFrameBytes = 4096;
    static constexpr qint64 scriptAnswerTextBytes() { return MaxScriptAnswerBytes - ScriptAnswerFrameBytes; }
    static constexpr qint64 MaxScriptFileBytes = 1024 * 1024;
    // How long runScript waits for another call's engines to end before it refuses.
    static constexpr int EngineWaitMs = 30000;
    // How long an interrupted script is given to end before runScript answers.
    static constexpr int InterruptedEndWaitMs = 1000;

    // The folder of the day databases and of korvu.ini.
    static QString databaseFolder();
    static QString scriptFolder();

    // execJob's envelope as compact JSON text, written directly (what scripts get: far cheaper
    // than building the object and serialising it).
    QString execJobText(const QString &ecu, const QString &jobName,
                        const QVariantMap &params = QVariantMap());

private:
    ScriptingService();
    // Runs the direct job; an envelope when it was refused.
    static std::optional<QJsonObject> startDirectJob(const char *method, const QString &ecu,
                                                     const QString &jobName, const QVariantMap &params,
                                                     QString &argument, ScriptSession::Job &job);
    static QJsonObject directJobAnswer(const QString &ecu, const QString &jobName, const QString &argument,
                                       const ScriptSession::Job &job);
};
