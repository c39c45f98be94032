// The tools the chat offers the model, the service call behind each and the permission gate.
#include "aichat/aichatpanel.h"

#include "scripting/scriptingservice.h"

#include <QCheckBox>
#include <QJsonDocument>
#include <QJsonValue>
#include <QMessageBox>
#include <QSet>
#include <QVariantMap>

#include <cmath>
#include <limits>

namespace {

struct Parameter
{
    const char *name;
    const char *description;
    const char *type;
};

QJsonObject makeParameterSchema(std::initializer_list<Parameter> parameters,
                                std::initializer_list<const char *> required)
{
    QJsonObject properties;
    for (const Parameter &p : parameters)
        properties.insert(
            QLatin1String(p.name),
            QJsonObject{{"type", QLatin1String(p.type)}, {"description", QString::fromUtf8(p.description)}});
    QJsonArray names;
    for (const char *name : required)
        names.append(QLatin1String(name));
    return QJsonObject{{"type", "object"}, {"properties", properties}, {"required", names}};
}

void addToolDefinition(QJsonArray &tools, const char *name, const char *description,
                       const QJsonObject &parameters)
{
    tools.append(QJsonObject{{"name", QLatin1String(name)},
                             {"description", QString::fromUtf8(description)},
                             {"parameters", parameters}});
}

QString text(const QJsonObject &arguments, const char *key)
{
    return arguments.value(QLatin1String(key)).toString();
}

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

QJsonArray AIChatPanel::buildToolDefinitions()
{
    const Parameter ecuName{"ecu", "ECU name", "string"};
    QJsonArray tools;
    addToolDefinition(tools, "listJobs", "List all available EDIABAS jobs for an ECU",
                      makeParameterSchema({{"ecu", "ECU name (e.g. D50M57A0)", "string"}}, {"ecu"}));
    addToolDefinition(tools, "listTables", "List all tables in an ECU PRG file",
                      makeParameterSchema({ecuName}, {"ecu"}));
    addToolDefinition(
        tools, "readTable",
        "Read a table from ECU PRG file. Returns headers and rows as JSON. WARNING: large tables "
        "may exceed context - prefer searchTable for filtering.",
        makeParameterSchema({ecuName, {"tableName", "Table name (e.g. MESSWERTETAB)", "string"}},
                            {"ecu", "tableName"}));
    addToolDefinition(
        tools, "searchTable",
        "Search/filter rows in an ECU table by keyword. Returns only matching rows (max 50). Use "
        "this instead of readTable for large tables like MESSWERTETAB.",
        makeParameterSchema({ecuName,
                             {"tableName", "Table name", "string"},
                             {"keyword", "Search keyword (case-insensitive, matches any column)", "string"},
                             {"maxRows", "Max rows to return (default 50)", "integer"}},
                            {"ecu", "tableName", "keyword"}));
    addToolDefinition(tools, "getJobDescription",
                      "Get detailed description of a single job (args, results, comments)",
                      makeParameterSchema({ecuName, {"jobName", "Job name", "string"}}, {"ecu", "jobName"}));
    addToolDefinition(tools, "getAllJobDescriptions",
                      "Get descriptions for all jobs in an ECU. WARNING: can be very large, prefer "
                      "searchJobDescriptions.",
                      makeParameterSchema({ecuName}, {"ecu"}));
    addToolDefinition(
        tools, "searchJobDescriptions",
        "Search job descriptions by keyword. Searches job names, comments, argument names, and "
        "result names/comments. Returns matching jobs with full details.",
        makeParameterSchema(
            {ecuName,
             {"keyword", "Search keyword (case-insensitive, e.g. 'misfire', 'injector', 'turbo')", "string"},
             {"maxResults", "Max results to return (default 30)", "integer"}},
            {"ecu", "keyword"}));
    addToolDefinition(tools, "readEcuDescription", "Read ECU description text",
                      makeParameterSchema({ecuName}, {"ecu"}));
    addToolDefinition(tools, "getJobDef", "Get measurement table fields for an ECU",
                      makeParameterSchema({ecuName, {"jobName", "Job name", "string"}}, {"ecu", "jobName"}));
    addToolDefinition(tools, "execJob", "Execute an EDIABAS job on the connected ECU and return results",
                      makeParameterSchema({ecuName,
                                           {"jobName", "Job name", "string"},
                                           {"params", "Optional parameters as JSON object", "object"}},
                                          {"ecu", "jobName"}));
    addToolDefinition(
        tools, "readFaultCodes",
        "Read stored fault codes (DTCs) from an ECU. Wraps FS_LESEN_DETAIL (or FS_LESEN as fallback) "
        "and returns a normalized list with code, description, frequency, and any environmental data "
        "the ECU exposes. Requires live vehicle connection.",
        makeParameterSchema(
            {ecuName,
             {"detailed", "If true (default), use FS_LESEN_DETAIL for richer info; if false, use FS_LESEN",
              "boolean"}},
            {"ecu"}));
    addToolDefinition(tools, "clearFaultCodes",
                      "Clear stored fault codes (FS_LOESCHEN). Requires live vehicle connection. WARNING: "
                      "destructive — only call when the user explicitly asks to clear faults.",
                      makeParameterSchema({ecuName}, {"ecu"}));
    addToolDefinition(tools, "getApiState", "Get current EDIABAS API state and error info",
                      makeParameterSchema({}, {}));
    addToolDefinition(
        tools, "setConfig", "Set an EDIABAS configuration value (e.g. EcuPath, Interface)",
        makeParameterSchema({{"key", "Config key", "string"}, {"value", "Config value", "string"}},
                            {"key", "value"}));
    addToolDefinition(tools, "getCustomJobs", "Get all custom jobs for an ECU from customjobs.xml",
                      makeParameterSchema({{"ecu", "ECU name (optional, empty for all)", "string"}}, {}));
    addToolDefinition(tools, "addCustomJob", "Add a new custom job to customjobs.xml",
                      makeParameterSchema({ecuName,
                                           {"jobname", "EDIABAS job name", "string"},
                                           {"virtualname", "Virtual name for display", "string"},
                                           {"comment", "Description", "string"},
                                           {"argument", "Job argument string", "string"}},
                                          {"ecu", "jobname", "virtualname", "comment", "argument"}));
    addToolDefinition(
        tools, "deleteCustomJob", "Delete a custom job from customjobs.xml",
        makeParameterSchema(
            {ecuName, {"jobname", "Job name", "string"}, {"virtualname", "Virtual name", "string"}},
            {"ecu", "jobname", "virtualname"}));
    addToolDefinition(tools, "getSession",
                      "Query historical time-series data from today's database (latest session only)",
                      makeParameterSchema({ecuName,
                                           {"jobName", "Job name", "string"},
                                           {"fieldName", "Optional field to filter", "string"},
                                           {"limit", "Max samples (default 100)", "integer"}},
                                          {"ecu", "jobName"}));
    addToolDefinition(
        tools, "listSessions",
        "List all historical sessions for an ECU/job across all databases. Returns session IDs that "
        "can be used with getSessionById.",
        makeParameterSchema({ecuName,
                             {"jobName", "Job name (optional, empty for all jobs)", "string"},
                             {"limit", "Max sessions to return (default 20)", "integer"}},
                            {"ecu"}));
    addToolDefinition(
        tools, "getSessionById",
        "Query historical time-series data for a specific session by its session ID and optional "
        "date. Use this when the user references a specific session # from the job history. If the "
        "user says 'session #12345 from 2026-04-14', provide both sessionId and date.",
        makeParameterSchema({{"sessionId", "Session ID number (e.g. 12345)", "integer"},
                             {"date",
                              "Date in yyyy-MM-dd format (optional, e.g. 2026-04-14). Required if "
                              "session ID is not from today.",
                              "string"},
                             {"fieldName", "Optional field to filter", "string"},
                             {"limit", "Max samples (default 100)", "integer"}},
                            {"sessionId"}));
    return tools;
}

int AIChatPanel::toolPermissionClass(const QString &name)
{
    static const QSet<QString> ecu{"execJob", "apiInit", "apiEnd", "readFaultCodes", "clearFaultCodes"};
    static const QSet<QString> config{"setConfig", "addCustomJob", "deleteCustomJob", "applyConfig"};
    if (ecu.contains(name))
        return 1;
    return config.contains(name) ? 2 : 0;
}

int AIChatPanel::argInt(const QJsonObject &arguments, const QString &key, int defaultValue)
{
    const QJsonValue v = arguments.value(key);
    if (v.isDouble()) {
        // Only a whole number within int; 12.5 or 1e12 is no row count.
        const double d = v.toDouble();
        if (std::isfinite(d) && std::floor(d) == d && d >= std::numeric_limits<int>::min() &&
            d <= std::numeric_limits<int>::max())
            return int(d);
        return defaultValue;
    }
    if (v.isString()) {
        bool ok = false;
        const int n = v.toString().trimmed().toInt(&ok, 10);
        return ok ? n : defaultValue;
    }
    return defaultValue;
}

bool AIChatPanel::argBool(const QJsonObject &arguments, const QString &key, bool defaultValue)
{
    const QJsonValue v = arguments.value(key);
    if (v.isBool())
        return v.toBool();
    if (v.isString()) {
        const QString t = v.toString().trimmed().toLower();
        if (t == QLatin1String("true") || t == QLatin1String("1") || t == QLatin1String("yes") ||
            t == QLatin1String("on"))
            return true;
        if (t == QLatin1String("false") || t == QLatin1String("0") || t == QLatin1String("no") ||
            t == QLatin1String("off"))
            return false;
    }
    return defaultValue;
}

void AIChatPanel::setPermissionPrompter(PermissionPrompter prompter)
{
    m_prompter = std::move(prompter);
}

bool AIChatPanel::checkToolPermission(const QString &name, const QJsonObject &arguments)
{
    const int permissionClass = toolPermissionClass(name);
    if (permissionClass == 0)
        return true;
    // Calls that change the ECU or end the session under others are asked for every time.
    // A custom job runs its EDIABAS job on every poll, whatever name it is filed under.
    const bool everyTime =
        name == QLatin1String("clearFaultCodes") || name == QLatin1String("apiEnd") ||
        (name == QLatin1String("execJob") && m_destructive.matches(text(arguments, "jobName"))) ||
        (name == QLatin1String("addCustomJob") && m_destructive.matches(text(arguments, "jobname")));
    QCheckBox *box = permissionClass == 1 ? m_allowEcuExec : m_allowConfigWrite;
    if (box->isChecked() && !everyTime)
        return true;
    const QString call = QStringLiteral("%1(%2)").arg(name, compact(arguments));
    QString question;
    if (everyTime)
        question = tr("AI wants to execute: %1").arg(call) + QStringLiteral("\n\n") +
                   tr("This call can change the ECU or end its session, so it is asked for every time. "
                      "Allow this call?");
    else if (permissionClass == 1)
        question = tr("AI wants to execute: %1").arg(call) + QStringLiteral("\n\n") +
                   tr("Allow ECU execution for this session?");
    else
        question = tr("AI wants to modify config: %1").arg(call) + QStringLiteral("\n\n") +
                   tr("Allow config changes for this session?");
    const QString title = tr("AI Permission Request");
    const bool yes = m_prompter
                         ? m_prompter(title, question)
                         : QMessageBox::question(this, title, question, QMessageBox::Yes | QMessageBox::No,
                                                 QMessageBox::No) == QMessageBox::Yes;
    if (yes && !everyTime)
        box->setChecked(true);
    return yes;
}

QJsonObject AIChatPanel::denied(const QString &name)
{
    appendMessage(QStringLiteral("system"), tr("Denied: %1() — not permitted").arg(name));
    return ScriptingService::errorResult(
        QStringLiteral("PERMISSION_DENIED"),
        QStringLiteral(
            "User denied permission for %1. Do not retry. Explain what the tool would have done instead.")
            .arg(name));
}

QJsonObject AIChatPanel::executeTool(const QString &name, const QJsonObject &arguments)
{
    return checkToolPermission(name, arguments) ? callTool(name, arguments) : denied(name);
}

QJsonObject AIChatPanel::callTool(const QString &name, const QJsonObject &a)
{
    ScriptingService *s = ScriptingService::instance();
    const QString ecu = text(a, "ecu");
    if (name == QLatin1String("listJobs"))
        return s->listJobs(ecu);
    if (name == QLatin1String("listTables"))
        return s->listTables(ecu);
    if (name == QLatin1String("readTable"))
        return s->readTable(ecu, text(a, "tableName"));
    if (name == QLatin1String("searchTable"))
        return s->searchTable(ecu, text(a, "tableName"), text(a, "keyword"), argInt(a, "maxRows", 50));
    if (name == QLatin1String("getJobDescription"))
        return s->getJobDescription(ecu, text(a, "jobName"));
    if (name == QLatin1String("getAllJobDescriptions"))
        return s->getAllJobDescriptions(ecu);
    if (name == QLatin1String("searchJobDescriptions"))
        return s->searchJobDescriptions(ecu, text(a, "keyword"), argInt(a, "maxResults", 30));
    if (name == QLatin1String("readEcuDescription"))
        return s->readEcuDescription(ecu);
    if (name == QLatin1String("getJobDef"))
        return s->getJobDef(ecu, text(a, "jobName"));
    if (name == QLatin1String("execJob")) {
        QVariantMap params;
        const QJsonObject object = a.value(QLatin1String("params")).toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            params.insert(it.key(), it.value().toVariant());
        return s->execJob(ecu, text(a, "jobName"), params);
    }
    if (name == QLatin1String("readFaultCodes"))
        return s->readFaultCodes(ecu, argBool(a, "detailed", true));
    if (name == QLatin1String("clearFaultCodes"))
        return s->clearFaultCodes(ecu);
    if (name == QLatin1String("getApiState"))
        return s->getApiState();
    if (name == QLatin1String("apiInit"))
        return s->apiInit();
    if (name == QLatin1String("apiEnd"))
        return s->apiEnd();
    if (name == QLatin1String("setConfig"))
        return s->setConfig(text(a, "key"), text(a, "value"));
    if (name == QLatin1String("applyConfig"))
        return s->applyConfig(
            QJsonObject::fromVariantMap(a.value(QLatin1String("config")).toObject().toVariantMap()));
    if (name == QLatin1String("getCustomJobs"))
        return s->getCustomJobs(ecu);
    if (name == QLatin1String("addCustomJob"))
        return s->addCustomJob(ecu, text(a, "jobname"), text(a, "virtualname"), text(a, "comment"),
                               text(a, "argument"));
    if (name == QLatin1String("deleteCustomJob"))
        return s->deleteCustomJob(ecu, text(a, "jobname"), text(a, "virtualname"));
    if (name == QLatin1String("getSession"))
        return s->getSession(ecu, text(a, "jobName"), text(a, "fieldName"), argInt(a, "limit", 100));
    if (name == QLatin1String("listSessions"))
        return s->listSessions(ecu, text(a, "jobName"), argInt(a, "limit", 20));
    if (name == QLatin1String("getSessionById"))
        return s->getSessionById(argInt(a, "sessionId", 0), text(a, "date"), text(a, "fieldName"),
                                 argInt(a, "limit", 100));
    return ScriptingService::errorResult(QStringLiteral("UNKNOWN_TOOL"),
                                         QStringLiteral("Unknown tool: ") + name);
}
