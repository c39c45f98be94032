#include "remote/mcptoolregistry.h"

#include "base/appsettings.h"
#include "ediabas/bmwediabasconfig.h"
#include "ediabas/ediabaslibconfig.h"
#include "ediabas/ediabasloader.h"
#include "scripting/scriptingservice.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <limits>

void McpToolRegistry::registerTool(McpTool tool)
{
    if (tool.name.isEmpty() || !tool.handler) {
        qWarning().noquote() << "[McpToolRegistry] refusing to register tool with empty name or null handler"
                             << tool.name;
        return;
    }
    if (m_tools.contains(tool.name))
        qWarning().noquote() << "[McpToolRegistry] overwriting existing tool:" << tool.name;
    const QString name = tool.name;
    m_tools.insert(name, std::move(tool));
}

const McpTool *McpToolRegistry::find(const QString &name) const
{
    const auto it = m_tools.constFind(name);
    return it == m_tools.cend() ? nullptr : &*it;
}

QList<McpTool> McpToolRegistry::tools() const
{
    QList<McpTool> list = m_tools.values();
    std::sort(list.begin(), list.end(), [](const McpTool &a, const McpTool &b) { return a.name < b.name; });
    return list;
}

McpToolOptions McpToolOptions::fromSettings()
{
    const AppSettings &s = AppSettings::instance();
    const QString group = QStringLiteral("mcp");
    McpToolOptions options;
    options.allowScripts = s.value(group, QStringLiteral("allowScripts"), false).toBool();
    options.allowDestructiveJobs = s.value(group, QStringLiteral("allowDestructiveJobs"), false).toBool();
    options.destructiveJobs = DestructiveJobList::fromConfig();
    return options;
}

int mcpIntArgument(const QJsonObject &arguments, const QString &key, int defaultValue)
{
    const QJsonValue v = arguments.value(key);
    if (!v.isDouble())
        return defaultValue;
    const double d = v.toDouble();
    if (!std::isfinite(d) || std::floor(d) != d || d < double(std::numeric_limits<int>::min()) ||
        d > double(std::numeric_limits<int>::max()))
        return defaultValue;
    return int(d);
}

namespace {

QString str(const QJsonObject &arguments, const char *key)
{
    return arguments.value(QLatin1String(key)).toString();
}

QJsonObject ownOk(const QJsonObject &data)
{
    return {{QStringLiteral("ok"), true}, {QStringLiteral("data"), data}};
}

QJsonObject dllIdentity(const EdiabasLoader::ModuleInfo &info, bool full)
{
    QJsonObject data{{QStringLiteral("loaded"), info.loaded},
                     {QStringLiteral("path"), info.path},
                     {QStringLiteral("fileVersion"), info.fileVersion}};
    if (full) {
        data.insert(QStringLiteral("companyName"), info.companyName);
        data.insert(QStringLiteral("fileDescription"), info.fileDescription);
    }
    data.insert(QStringLiteral("legalCopyright"), info.legalCopyright);
    if (full)
        data.insert(QStringLiteral("productName"), info.productName);
    data.insert(QStringLiteral("implementation"), EdiabasLoader::implementationText(info.implementation));
    return data;
}

QJsonObject getLoadedDll()
{
    return ownOk(dllIdentity(EdiabasLoader::currentlyLoaded(), true));
}

QJsonObject getEdiabasConfig()
{
    const EdiabasLoader::ModuleInfo info = EdiabasLoader::currentlyLoaded();
    QJsonObject data = dllIdentity(info, false);
    QJsonObject config;
    const BmwEdiabasConfig bmw;
    const EdiabasLibConfig lib;
    if (bmw.isAvailable()) {
        config.insert(QStringLiteral("kind"), QStringLiteral("bmw"));
        config.insert(QStringLiteral("ediabasIniPath"), bmw.iniPath());
        config.insert(QStringLiteral("obdIniPath"), bmw.obdIniPath());
        config.insert(QStringLiteral("interface"), bmw.readInterface());
        config.insert(QStringLiteral("ecuPath"), bmw.readEcuPath());
        const QString section = bmw.currentObdSection();
        if (!section.isEmpty())
            config.insert(QStringLiteral("obd"),
                          QJsonObject{{QStringLiteral("section"), section},
                                      {QStringLiteral("port"), bmw.readObdPort(section)},
                                      {QStringLiteral("hardware"), bmw.readHardware(section)}});
        config.insert(QStringLiteral("availableObdSections"),
                      QJsonArray::fromStringList(bmw.listObdSections()));
    } else if (lib.isAvailable()) {
        config.insert(QStringLiteral("kind"), QStringLiteral("ediabaslib"));
        config.insert(QStringLiteral("configPath"), lib.configPath());
        const QString name = EdiabasLibConfig::interfaceTypeName(lib.interfaceType());
        config.insert(QStringLiteral("interface"), name.isNull() ? QString() : name);
        config.insert(QStringLiteral("obdComPort"), lib.obdComPort());
        config.insert(QStringLiteral("enetRemoteHost"), lib.enetRemoteHost());
        config.insert(QStringLiteral("ecuPath"), lib.readValue(QStringLiteral("EcuPath")));
    } else {
        config.insert(QStringLiteral("kind"), QStringLiteral("none"));
        config.insert(QStringLiteral("note"),
                      info.loaded
                          ? QStringLiteral("Loaded api64.dll is not recognised as BMW or EdiabasLib.")
                          : QStringLiteral("No api64.dll currently loaded — trigger an EDIABAS call first."));
    }
    data.insert(QStringLiteral("config"), config);
    return ownOk(data);
}

QJsonObject listEcus(const QJsonObject &arguments)
{
    QString dir;
    QString source;
    const BmwEdiabasConfig bmw;
    const EdiabasLibConfig lib;
    if (bmw.isAvailable()) {
        dir = bmw.readEcuPath();
        source = QStringLiteral("bmw ediabas.ini EcuPath");
    } else if (lib.isAvailable()) {
        dir = lib.readValue(QStringLiteral("EcuPath"));
        source = QStringLiteral("EdiabasLib.config EcuPath");
        if (!dir.isEmpty() && QDir::isRelativePath(dir))
            dir = QFileInfo(lib.configPath()).dir().filePath(dir);
    }
    if (dir.isEmpty()) {
        dir = QStringLiteral("./ecu");
        source = QStringLiteral("fallback (./ecu)");
    }
    const QDir ecuDir(dir);
    if (!ecuDir.exists()) {
        const QString native = QDir::toNativeSeparators(dir);
        return {{QStringLiteral("ok"), false},
                {QStringLiteral("error"),
                 QJsonObject{{QStringLiteral("code"), QStringLiteral("ecu_dir_not_found")},
                             {QStringLiteral("message"),
                              QStringLiteral("ECU directory does not exist: %1").arg(native)},
                             {QStringLiteral("ecuDir"), native},
                             {QStringLiteral("source"), source}}}};
    }
    const QString filter = str(arguments, "filter").toLower();
    const QFileInfoList files =
        ecuDir.entryInfoList({QStringLiteral("*.prg")}, QDir::Files | QDir::Hidden, QDir::Name);
    QJsonArray ecus;
    for (const QFileInfo &f : files) {
        const QString base = f.completeBaseName();
        if (!filter.isEmpty() && !base.toLower().contains(filter))
            continue;
        ecus.append(
            QJsonObject{{QStringLiteral("name"), base}, {QStringLiteral("sizeBytes"), double(f.size())}});
    }
    return ownOk({{QStringLiteral("ecuDir"), QDir::toNativeSeparators(ecuDir.absolutePath())},
                  {QStringLiteral("source"), source},
                  {QStringLiteral("count"), ecus.size()},
                  {QStringLiteral("total"), files.size()},
                  {QStringLiteral("ecus"), ecus}});
}

McpTool tool(const char *name, McpToolSafety safety, const QString &description, const QJsonObject &schema,
             McpTool::Handler handler)
{
    McpTool t;
    t.name = QString::fromLatin1(name);
    t.description = description;
    t.inputSchema = schema;
    t.safety = safety;
    t.handler = std::move(handler);
    return t;
}

} // namespace

void registerScriptingTools(McpToolRegistry &registry, const McpToolOptions &options)
{
    ScriptingService *service = ScriptingService::instance();
    using S = McpToolSafety;
    const QJsonObject ecuEg = stringProperty(QStringLiteral("ECU name, e.g. 'MSD80'"));
    const QJsonObject ecu = stringProperty(QStringLiteral("ECU name"));
    const QJsonObject keyword = stringProperty(QStringLiteral("Search term (case-insensitive)"));
    const QJsonObject table = stringProperty(QStringLiteral("Table name, as returned by korvu_list_tables"));
    const QJsonObject empty = objectSchema({});

    registry.registerTool(
        tool("korvu_list_jobs", S::Read,
             QStringLiteral(
                 "List all jobs available on an ECU (parsed from the .prg file). Use this to discover what "
                 "diagnostic functions an ECU supports."),
             objectSchema({{QStringLiteral("ecu"), ecuEg}}, {QStringLiteral("ecu")}),
             [service](const QJsonObject &a) { return service->listJobs(str(a, "ecu")); }));
    registry.registerTool(
        tool("korvu_describe_job", S::Read,
             QStringLiteral("Get detailed metadata for one job: arguments, expected result fields, and any "
                            "human-readable description from the PRG."),
             objectSchema({{QStringLiteral("ecu"), ecu},
                           {QStringLiteral("job"), stringProperty(QStringLiteral("Job name, e.g. 'IDENT'"))}},
                          {QStringLiteral("ecu"), QStringLiteral("job")}),
             [service](const QJsonObject &a) { return service->getJobDef(str(a, "ecu"), str(a, "job")); }));
    registry.registerTool(
        tool("korvu_search_jobs", S::Read,
             QStringLiteral(
                 "Fuzzy search across an ECU's jobs by keyword in name or description. Case-insensitive "
                 "substring match."),
             objectSchema({{QStringLiteral("ecu"), ecu},
                           {QStringLiteral("keyword"), keyword},
                           {QStringLiteral("max_results"),
                            integerProperty(QStringLiteral("Maximum number of hits (default 30)"))}},
                          {QStringLiteral("ecu"), QStringLiteral("keyword")}),
             [service](const QJsonObject &a) {
                 return service->searchJobDescriptions(str(a, "ecu"), str(a, "keyword"),
                                                       mcpIntArgument(a, QStringLiteral("max_results"), 30));
             }));
    registry.registerTool(
        tool("korvu_read_ecu_description", S::Read,
             QStringLiteral(
                 "Top-level metadata for an ECU (variant, name, comments) parsed from the PRG. Use this "
                 "first to orient yourself when the user mentions an ECU you haven't seen before."),
             objectSchema({{QStringLiteral("ecu"), ecuEg}}, {QStringLiteral("ecu")}),
             [service](const QJsonObject &a) { return service->readEcuDescription(str(a, "ecu")); }));
    registry.registerTool(tool(
        "korvu_list_tables", S::Read,
        QStringLiteral("List all lookup tables embedded in an ECU's PRG file. Tables map raw bytes/codes to "
                       "human-readable values (e.g. status decoders, fault-code descriptions). Use "
                       "korvu_read_table or korvu_search_table after this to inspect a specific table's "
                       "contents."),
        objectSchema({{QStringLiteral("ecu"), ecu}}, {QStringLiteral("ecu")}),
        [service](const QJsonObject &a) { return service->listTables(str(a, "ecu")); }));
    registry.registerTool(
        tool("korvu_read_table", S::Read,
             QStringLiteral(
                 "Read the full contents of a lookup table from an ECU's PRG. Returns headers and rows. "
                 "Tables can be large — prefer korvu_search_table if you only need rows matching a "
                 "keyword."),
             objectSchema({{QStringLiteral("ecu"), ecu}, {QStringLiteral("table"), table}},
                          {QStringLiteral("ecu"), QStringLiteral("table")}),
             [service](const QJsonObject &a) { return service->readTable(str(a, "ecu"), str(a, "table")); }));
    registry.registerTool(
        tool("korvu_search_table", S::Read,
             QStringLiteral(
                 "Search rows of a lookup table for ones containing a keyword. Case-insensitive substring "
                 "match across all columns. Much cheaper than korvu_read_table when the table is large "
                 "and you only need specific entries."),
             objectSchema({{QStringLiteral("ecu"), ecu},
                           {QStringLiteral("table"), table},
                           {QStringLiteral("keyword"), keyword},
                           {QStringLiteral("max_rows"),
                            integerProperty(QStringLiteral("Maximum matching rows to return (default 50)"))}},
                          {QStringLiteral("ecu"), QStringLiteral("table"), QStringLiteral("keyword")}),
             [service](const QJsonObject &a) {
                 return service->searchTable(str(a, "ecu"), str(a, "table"), str(a, "keyword"),
                                             mcpIntArgument(a, QStringLiteral("max_rows"), 50));
             }));
    registry.registerTool(
        tool("korvu_get_loaded_dll", S::Read,
             QStringLiteral(
                 "Inspect the currently-loaded EDIABAS api64.dll. Returns the path, version, copyright, "
                 "and detected implementation (BMW or EdiabasLib)."),
             empty, [](const QJsonObject &) { return getLoadedDll(); }));
    registry.registerTool(
        tool("korvu_get_ediabas_config", S::Read,
             QStringLiteral(
                 "Full picture of the currently-loaded EDIABAS implementation, including its DLL identity "
                 "AND its active configuration (Interface, COM port / ENET host, ECU path, config file "
                 "paths). For BMW EDIABAS this reads ediabas.ini + obd.ini. For EdiabasLib it reads "
                 "EdiabasLib.config. Use this when diagnosing 'why isn't the ECU responding?' — Interface "
                 "type and port often hold the answer."),
             empty, [](const QJsonObject &) { return getEdiabasConfig(); }));
    registry.registerTool(tool(
        "korvu_list_ecus", S::Read,
        QStringLiteral(
            "List every ECU (.prg file) available to EDIABAS — i.e. the set of ecu names you can pass "
            "to korvu_run_job / korvu_list_jobs. Pulls from whichever directory the loaded EDIABAS "
            "implementation actually reads (EdiabasLib's config EcuPath or BMW's ediabas.ini "
            "EcuPath). Use this first when you don't know an ECU name; faster and cheaper than "
            "guessing."),
        objectSchema({{QStringLiteral("filter"),
                       stringProperty(QStringLiteral("Optional case-insensitive substring filter on ECU name "
                                                     "(e.g. 'msd' finds MSD80, MSD81, ...). Empty returns "
                                                     "all."))}}),
        [](const QJsonObject &a) { return listEcus(a); }));
    registry.registerTool(
        tool("korvu_api_state", S::Read,
             QStringLiteral("Get current EDIABAS API state (busy/ready/error) and any error text."), empty,
             [service](const QJsonObject &) { return service->getApiState(); }));

    const DestructiveJobList destructive = options.destructiveJobs;
    const bool allowDestructive = options.allowDestructiveJobs;
    registry.registerTool(tool(
        "korvu_run_job", S::Vehicle,
        QStringLiteral(
            "Execute one EDIABAS job on an ECU and return its result set. This talks to the vehicle "
            "and may take a few seconds. The job's expected arguments come from korvu_describe_job. "
            "For jobs that take positional semicolon-delimited arguments (e.g. "
            "STATUS_MESSWERTBLOCK_LESEN), pass {\"_raw\": \"3;0x1609;0x15FF\"} instead of key/value "
            "pairs."),
        objectSchema(
            {{QStringLiteral("ecu"), ecuEg},
             {QStringLiteral("job"),
              stringProperty(QStringLiteral("Job name, e.g. 'STATUS_MESSWERTBLOCK_LESEN'"))},
             {QStringLiteral("params"),
              QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                          {QStringLiteral("description"),
                           QStringLiteral("Job arguments as key/value pairs (see korvu_describe_job). Use "
                                          "{\"_raw\": \"...\"} for raw EDIABAS argument strings.")},
                          {QStringLiteral("additionalProperties"), true}}}},
            {QStringLiteral("ecu"), QStringLiteral("job")}),
        [service, destructive, allowDestructive](const QJsonObject &a) {
            const QString job = str(a, "job");
            const QString pattern = allowDestructive ? QString() : destructive.matchingPattern(job);
            if (!pattern.isEmpty())
                return ScriptingService::errorResult(
                    QStringLiteral("DESTRUCTIVE_JOB_REFUSED"),
                    QStringLiteral("Job %1 changes the ECU (pattern %2) and is refused over MCP unless "
                                   "mcp/allowDestructiveJobs is set")
                        .arg(job, pattern));
            return service->execJob(str(a, "ecu"), job,
                                    jsonObjectToVariantMap(a.value(QStringLiteral("params")).toObject()));
        }));
    registry.registerTool(tool(
        "korvu_read_fault_codes", S::Vehicle,
        QStringLiteral("Read stored fault codes (DTCs) from an ECU. Returns normalised list with codes, "
                       "descriptions, frequency and environmental data."),
        objectSchema({{QStringLiteral("ecu"), ecu},
                      {QStringLiteral("detailed"),
                       QJsonObject{{QStringLiteral("type"), QStringLiteral("boolean")},
                                   {QStringLiteral("description"),
                                    QStringLiteral("Try FS_LESEN_DETAIL first; falls back to FS_LESEN")}}}},
                     {QStringLiteral("ecu")}),
        [service](const QJsonObject &a) {
            const bool detailed =
                a.contains(QStringLiteral("detailed")) ? a.value(QStringLiteral("detailed")).toBool() : true;
            return service->readFaultCodes(str(a, "ecu"), detailed);
        }));
    registry.registerTool(
        tool("korvu_clear_fault_codes", S::Dangerous,
             QStringLiteral("Clear stored fault codes (FS_LOESCHEN). Modifies ECU state. Confirm "
                            "with user before invoking."),
             objectSchema({{QStringLiteral("ecu"), ecu}}, {QStringLiteral("ecu")}),
             [service, allowDestructive](const QJsonObject &a) {
                 // FS_LOESCHEN is on the destructive-job list: the same setting rules it here.
                 if (!allowDestructive)
                     return ScriptingService::errorResult(
                         QStringLiteral("DESTRUCTIVE_JOB_REFUSED"),
                         QStringLiteral("Clearing fault codes changes the ECU and is refused over MCP unless "
                                        "mcp/allowDestructiveJobs is set"));
                 return service->clearFaultCodes(str(a, "ecu"));
             }));
    registry.registerTool(tool(
        "korvu_list_sessions", S::Read,
        QStringLiteral(
            "List logged sessions (recordings) from Korvu's database. Both `ecu` and `job` are optional "
            "filters — omit both to see ALL sessions, pass only `ecu` to see every session for that "
            "ECU regardless of job, or pass both for the narrowest match. Results are sorted "
            "most-recent first; each session has a sessionId you can pass to korvu_get_session to "
            "fetch the samples."),
        objectSchema(
            {{QStringLiteral("ecu"), stringProperty(QStringLiteral(
                                         "Optional: filter to this ECU (e.g. 'MSD80'). Omit for all ECUs."))},
             {QStringLiteral("job"),
              stringProperty(QStringLiteral("Optional: filter to this job name. Omit for all jobs."))},
             {QStringLiteral("limit"),
              integerProperty(
                  QStringLiteral("Max number of sessions to return (default 50, max practical ~500)"))}}),
        [service](const QJsonObject &a) {
            return service->listSessions(str(a, "ecu"), str(a, "job"),
                                         mcpIntArgument(a, QStringLiteral("limit"), 50));
        }));
    registry.registerTool(
        tool("korvu_get_session", S::Read,
             QStringLiteral("Get time-series samples for an ECU/job (most-recent session by default)."),
             objectSchema(
                 {{QStringLiteral("ecu"), ecu},
                  {QStringLiteral("job"), stringProperty(QStringLiteral("Job name"))},
                  {QStringLiteral("field"),
                   stringProperty(QStringLiteral("Optional: restrict to one result field"))},
                  {QStringLiteral("limit"), integerProperty(QStringLiteral("Max samples (default 100)"))}},
                 {QStringLiteral("ecu"), QStringLiteral("job")}),
             [service](const QJsonObject &a) {
                 return service->getSession(str(a, "ecu"), str(a, "job"), str(a, "field"),
                                            mcpIntArgument(a, QStringLiteral("limit"), 100));
             }));
    McpTool script =
        tool("korvu_run_script", S::Write,
             QStringLiteral(
                 "Execute a JavaScript snippet in Korvu's scripting context. The scripting context has full "
                 "access to Korvu's APIs (apiInit, apiJob, etc.) so this is broadly powerful — use the "
                 "structured tools above instead unless you genuinely need scripting."),
             objectSchema(
                 {{QStringLiteral("code"), stringProperty(QStringLiteral("JavaScript source to execute"))}},
                 {QStringLiteral("code")}),
             [service, allow = options.allowScripts](const QJsonObject &a) {
                 if (!allow)
                     return ScriptingService::errorResult(
                         QStringLiteral("SCRIPTS_DISABLED"),
                         QStringLiteral(
                             "Scripts over MCP are off; the user can allow them with mcp/allowScripts"));
                 return service->runScript(str(a, "code"));
             });
    script.alwaysDestructive = true;
    registry.registerTool(std::move(script));
}
