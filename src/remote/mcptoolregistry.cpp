/*
 * Keeps the tools an MCP client may call and registers them: one per catalogue entry with an MCP
 * name, plus three that read the EDIABAS installation directly. Each catalogue tool gets a schema
 * built from its parameters, a lane chosen from its safety class, and a handler wrapped by
 * limited() so that the mcp settings can refuse it before the scripting service runs. Tools are
 * looked up by name in a hash, and tools() returns them sorted by name.
 */
#include "remote/mcptoolregistry.h"

#include "base/appsettings.h"
#include "ediabas/bmwediabasconfig.h"
#include "ediabas/ediabaslibconfig.h"
#include "ediabas/ediabasloader.h"
#include "scripting/scriptingservice.h"
#include "scripting/servicetoolcatalogue.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>

void McpToolRegistry::registerTool(McpTool tool)
{
    // A tool with an empty name or null handler is refused with a warning; a duplicate name
    // replaces the earlier tool.
    if (tool.name.isEmpty() || !tool.handler) {
        qWarning().noquote() << "[McpToolRegistry] refusing to register tool with empty name or null handler"
                             << tool.name;
        return;
    }
    if (m_tools.contains(tool.name))
        qWarning().noquote() << "[McpToolRegistry] overwriting existing tool:" << tool.name;
    // The name is copied first because the tool is moved into the hash.
    const QString name = tool.name;
    m_tools.insert(name, std::move(tool));
}

const McpTool *McpToolRegistry::find(const QString &name) const
{
    const auto it = m_tools.constFind(name);
    // The pointer stays valid only while no tool is registered.
    return it == m_tools.cend() ? nullptr : &*it;
}

QList<McpTool> McpToolRegistry::tools() const
{
    QList<McpTool> list = m_tools.values();
    // Hash order is arbitrary, so the list is sorted by name to give a stable order.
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
    // Falls back to defaultValue whenever wholeNumber yields no value.
    return ServiceToolReader::wholeNumber(arguments.value(key)).value_or(defaultValue);
}

namespace {

QString str(const QJsonObject &arguments, const char *key)
{
    // A missing or non-string member gives an empty string.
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
    // The BmwEdiabasConfig installation is tried first, then EdiabasLibConfig; "kind" tells the
    // client which set of members follows.
    if (bmw.isAvailable()) {
        config.insert(QStringLiteral("kind"), QStringLiteral("bmw"));
        config.insert(QStringLiteral("ediabasIniPath"), bmw.iniPath());
        config.insert(QStringLiteral("obdIniPath"), bmw.obdIniPath());
        config.insert(QStringLiteral("interface"), bmw.readInterface());
        config.insert(QStringLiteral("ecuPath"), bmw.readEcuPath());
        // The "obd" member appears only when a current OBD section is known.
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
        // The note tells apart a loaded DLL of neither kind from no DLL loaded at all.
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
    // The directory comes from the first available configuration. A relative EdiabasLib EcuPath is
    // resolved against the config file's folder, so "/opt/ed/EdiabasLib.config" with EcuPath "Ecu"
    // gives "/opt/ed/Ecu".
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
        // The fallback is relative to the process's working directory.
        dir = QStringLiteral("./ecu");
        source = QStringLiteral("fallback (./ecu)");
    }
    const QDir ecuDir(dir);
    if (!ecuDir.exists()) {
        const QString native = QDir::toNativeSeparators(dir);
        // The failure names the directory and where it came from, so the client sees where the
        // search took place.
        return {{QStringLiteral("ok"), false},
                {QStringLiteral("error"),
                 QJsonObject{{QStringLiteral("code"), QStringLiteral("ecu_dir_not_found")},
                             {QStringLiteral("message"),
                              QStringLiteral("ECU directory does not exist: %1").arg(native)},
                             {QStringLiteral("ecuDir"), native},
                             {QStringLiteral("source"), source}}}};
    }
    // Both sides are lowercased, so "msd" matches MSD80.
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
    // "count" is the number that passed the filter, "total" every .prg file found.
    return ownOk({{QStringLiteral("ecuDir"), QDir::toNativeSeparators(ecuDir.absolutePath())},
                  {QStringLiteral("source"), source},
                  {QStringLiteral("count"), ecus.size()},
                  {QStringLiteral("total"), files.size()},
                  {QStringLiteral("ecus"), ecus}});
}

// MCP's reading of a flag: absent gives the default, present anything but true is false.
bool mcpBoolArgument(const QJsonObject &arguments, const QString &key, bool defaultValue)
{
    // A present value counts only when it is JSON true, so the string "true" reads as false.
    return arguments.contains(key) ? arguments.value(key).toBool() : defaultValue;
}

// Passed to every catalogue entry's run, so all catalogue tools read their arguments this way.
const ServiceToolReader kReader{mcpIntArgument, mcpBoolArgument};

// The schema of a service tool: the inner "params" object takes any members.
QJsonObject inputSchema(const ServiceToolSide &side)
{
    QJsonObject properties = side.properties();
    for (const ServiceToolParameter &p : side.parameters) {
        if (p.type != ServiceToolParameter::Object)
            continue;
        // Object parameters accept any members, while objectSchema still closes the outer object
        // to undeclared members.
        QJsonObject property = properties.value(p.name).toObject();
        property.insert(QStringLiteral("additionalProperties"), true);
        properties.insert(p.name, property);
    }
    return objectSchema(properties, side.required());
}

// What the user's settings refuse before the service is asked.
McpTool::Handler limited(const QString &name, McpTool::Handler handler, const McpToolOptions &options)
{
    // Only a job matching a destructive pattern is refused; other jobs reach the service
    // unchanged.
    if (name == QLatin1String("korvu_run_job") && !options.allowDestructiveJobs)
        return [handler, destructive = options.destructiveJobs](const QJsonObject &a) {
            const QString job = str(a, "job");
            const QString pattern = destructive.matchingPattern(job);
            if (!pattern.isEmpty())
                return ScriptingService::errorResult(
                    QStringLiteral("DESTRUCTIVE_JOB_REFUSED"),
                    QStringLiteral("Job %1 changes the ECU (pattern %2) and is refused over MCP unless "
                                   "mcp/allowDestructiveJobs is set")
                        .arg(job, pattern));
            return handler(a);
        };
    // FS_LOESCHEN is on the destructive-job list: the same setting rules it here.
    if (name == QLatin1String("korvu_clear_fault_codes") && !options.allowDestructiveJobs)
        return [](const QJsonObject &) {
            return ScriptingService::errorResult(
                QStringLiteral("DESTRUCTIVE_JOB_REFUSED"),
                QStringLiteral("Clearing fault codes changes the ECU and is refused over MCP unless "
                               "mcp/allowDestructiveJobs is set"));
        };
    // With scripts off the tool stays listed, but every call answers SCRIPTS_DISABLED.
    if (name == QLatin1String("korvu_run_script") && !options.allowScripts)
        return [](const QJsonObject &) {
            return ScriptingService::errorResult(
                QStringLiteral("SCRIPTS_DISABLED"),
                QStringLiteral("Scripts over MCP are off; the user can allow them with mcp/allowScripts"));
        };
    // Any other tool, or one whose setting allows it, keeps its handler unchanged.
    return handler;
}

McpTool tool(const char *name, const QString &description, const QJsonObject &schema,
             McpTool::Handler handler)
{
    McpTool t;
    t.name = QString::fromLatin1(name);
    t.description = description;
    t.inputSchema = schema;
    t.handler = std::move(handler);
    // These helper tools keep the default Read safety and go to the Reads lane.
    t.lane = McpToolLane::Reads;
    return t;
}

} // namespace

void registerScriptingTools(McpToolRegistry &registry, const McpToolOptions &options)
{
    ScriptingService *service = ScriptingService::instance();
    for (const ServiceTool &entry : ServiceToolCatalogue::tools()) {
        // Catalogue entries without an MCP name are not offered over MCP.
        if (entry.mcp.name.isEmpty())
            continue;
        McpTool t;
        t.name = entry.mcp.name;
        t.description = entry.mcp.description;
        t.inputSchema = inputSchema(entry.mcp);
        t.safety = entry.safety;
        const bool script = t.name == QLatin1String("korvu_run_script");
        // A script can do anything.
        t.alwaysDestructive = script;
        // The API state is read from the EDIABAS session, which a running job holds.
        const bool reads = t.safety == McpToolSafety::Read && t.name != QLatin1String("korvu_api_state");
        // For example, a Write tool goes to Tools, a Read tool to Reads, and korvu_api_state,
        // though Read, to Tools.
        t.lane = script ? McpToolLane::Scripts : reads ? McpToolLane::Reads : McpToolLane::Tools;
        // The handler passes the arguments to the entry's run together with the service and
        // kReader, after limited() has applied the settings.
        t.handler = limited(
            t.name,
            [service, &entry](const QJsonObject &a) { return entry.run(*service, entry.mcp, a, kReader); },
            options);
        registry.registerTool(std::move(t));
    }

    // Answered from the EDIABAS installation itself.
    const QJsonObject empty = objectSchema({});
    registry.registerTool(
        tool("korvu_get_loaded_dll",
             QStringLiteral(
                 "Inspect the currently-loaded EDIABAS api64.dll. Returns the path, version, copyright, "
                 "and detected implementation (BMW or EdiabasLib)."),
             empty, [](const QJsonObject &) { return getLoadedDll(); }));
    registry.registerTool(
        tool("korvu_get_ediabas_config",
             QStringLiteral(
                 "Full picture of the currently-loaded EDIABAS implementation, including its DLL identity "
                 "AND its active configuration (Interface, COM port / ENET host, ECU path, config file "
                 "paths). For BMW EDIABAS this reads ediabas.ini + obd.ini. For EdiabasLib it reads "
                 "EdiabasLib.config. Use this when diagnosing 'why isn't the ECU responding?' — Interface "
                 "type and port often hold the answer."),
             empty, [](const QJsonObject &) { return getEdiabasConfig(); }));
    registry.registerTool(tool(
        "korvu_list_ecus",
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
}
