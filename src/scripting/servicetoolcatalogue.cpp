/*
 * Builds, once per process, a fixed list of service tools and answers lookups into it. Each tool
 * pairs a safety class with two parameter sides: a first side with camelCase names, and a chat
 * side with korvu_ names. Either side may be empty. Each tool also holds a function that forwards
 * a positional value list to one ScriptingService method. ServiceTool::run reads JSON arguments in
 * the order of the side it is given, converts each by its declared type, and hands the list to the
 * tool's call. ServiceToolSide turns its parameters into the "properties" and "required" parts of
 * a JSON schema, and chatTool finds a tool by its chat-side name.
 */
#include "scripting/servicetoolcatalogue.h"

#include "scripting/scriptingservice.h"

#include <QJsonArray>
#include <QJsonValue>

#include <cmath>
#include <limits>

// Maps the parameter's type to its JSON schema type word. Text breaks out of the switch, so it
// shares the "string" fallback with any value the switch does not name.
QString ServiceToolParameter::typeName() const
{
    switch (type) {
    case Integer:
        return QStringLiteral("integer");
    case Boolean:
        return QStringLiteral("boolean");
    case Object:
        return QStringLiteral("object");
    case Text:
        break;
    }
    return QStringLiteral("string");
}

// Gives one schema entry per parameter, keyed by its name and holding its type word and
// description. Since QJsonObject keys are unique, a later parameter with the same name replaces
// the earlier one.
QJsonObject ServiceToolSide::properties() const
{
    QJsonObject properties;
    for (const ServiceToolParameter &p : parameters)
        properties.insert(p.name, QJsonObject{{QStringLiteral("type"), p.typeName()},
                                              {QStringLiteral("description"), p.description}});
    return properties;
}

// Lists the names of required parameters in declaration order. A side with no parameters, such as
// getApiState's, yields an empty array.
QJsonArray ServiceToolSide::required() const
{
    QJsonArray names;
    for (const ServiceToolParameter &p : parameters)
        if (p.required)
            names.append(p.name);
    return names;
}

std::optional<int> ServiceToolReader::wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    if (!std::isfinite(d) || std::floor(d) != d || d < double(std::numeric_limits<int>::min()) ||
        d > double(std::numeric_limits<int>::max()))
        return std::nullopt;
    return int(d);
}

// Builds the positional value list that the tool's function indexes as v[0], v[1] and so on, one
// entry per parameter of the given side, in that side's order. A side that lists parameters in
// another order or count than the function reads would shift or overrun the indexes.
QJsonObject ServiceTool::run(ScriptingService &service, const ServiceToolSide &side,
                             const QJsonObject &arguments, const ServiceToolReader &reader) const
{
    QVariantList values;
    values.reserve(side.parameters.size());
    for (const ServiceToolParameter &p : side.parameters) {
        switch (p.type) {
        case ServiceToolParameter::Text:
            // QJsonValue::toString returns an empty string for a missing or non-string value. An
            // absent optional text such as fieldName therefore reaches the service as "".
            values.append(arguments.value(p.name).toString());
            break;
        case ServiceToolParameter::Integer:
            // The parameter's defaultValue is handed to the reader for the fallback. For example,
            // "limit" built by count() carries 100.
            values.append(reader.integer(arguments, p.name, p.defaultValue));
            break;
        case ServiceToolParameter::Boolean:
            // Boolean defaults are stored as integers, and any nonzero value means true. The
            // "detailed" parameter's 1 therefore passes true as its default.
            values.append(reader.boolean(arguments, p.name, p.defaultValue != 0));
            break;
        case ServiceToolParameter::Object:
            // A missing or non-object argument becomes an empty QJsonObject, which is still stored
            // in the list.
            values.append(arguments.value(p.name).toObject());
            break;
        }
    }
    // The tool's function receives exactly one value per parameter of this side, in order.
    return call(service, values);
}

namespace {

using P = ServiceToolParameter;
using S = ServiceToolSafety;
using V = QVariantList;

// A text parameter marked not required.
P optional(const char *name, const char *description)
{
    return {name, description, P::Text, false};
}

// An integer parameter marked not required, whose default is what run() passes to the reader.
P count(const char *name, const char *description, int defaultValue)
{
    return {name, description, P::Integer, false, defaultValue};
}

// Each entry holds, in order, the safety class, the first side, the chat side and the function.
// Both non-empty sides of a tool keep the same parameter positions. For example, searchTable has
// maxRows and korvu_search_table has max_rows at index 3, and both are read as v[3].toInt().
QList<ServiceTool> build()
{
    // These shared parameters are reused across tools. ecu and ecuEg differ only in their
    // description text.
    const P ecu{"ecu", "ECU name"};
    const P ecuEg{"ecu", "ECU name, e.g. 'MSD80'"};
    const P jobName{"jobName", "Job name"};
    const P keyword{"keyword", "Search term (case-insensitive)"};
    const P table{"table", "Table name, as returned by korvu_list_tables"};
    const P fieldName = optional("fieldName", "Optional field to filter");
    const P samples = count("limit", "Max samples (default 100)", 100);
    QList<ServiceTool> tools;
    tools.append(
        {S::Read,
         {"listJobs", "List all available EDIABAS jobs for an ECU", {{"ecu", "ECU name (e.g. D50M57A0)"}}},
         {"korvu_list_jobs",
          "List all jobs available on an ECU (parsed from the .prg file). Use this to discover what "
          "diagnostic functions an ECU supports.",
          {ecuEg}},
         [](ScriptingService &s, const V &v) { return s.listJobs(v[0].toString()); }});
    tools.append(
        {S::Read,
         {"listTables", "List all tables in an ECU PRG file", {ecu}},
         {"korvu_list_tables",
          "List all lookup tables embedded in an ECU's PRG file. Tables map raw bytes/codes to "
          "human-readable values (e.g. status decoders, fault-code descriptions). Use korvu_read_table "
          "or korvu_search_table after this to inspect a specific table's contents.",
          {ecu}},
         [](ScriptingService &s, const V &v) { return s.listTables(v[0].toString()); }});
    tools.append(
        {S::Read,
         {"readTable",
          "Read a table from ECU PRG file. Returns headers and rows as JSON. WARNING: large tables may "
          "exceed context - prefer searchTable for filtering.",
          {ecu, {"tableName", "Table name (e.g. MESSWERTETAB)"}}},
         {"korvu_read_table",
          "Read the full contents of a lookup table from an ECU's PRG. Returns headers and rows. Tables "
          "can be large — prefer korvu_search_table if you only need rows matching a keyword.",
          {ecu, table}},
         [](ScriptingService &s, const V &v) { return s.readTable(v[0].toString(), v[1].toString()); }});
    tools.append(
        {S::Read,
         {"searchTable",
          "Search/filter rows in an ECU table by keyword. Returns only matching rows (max 50). Use this "
          "instead of readTable for large tables like MESSWERTETAB.",
          {ecu,
           {"tableName", "Table name"},
           {"keyword", "Search keyword (case-insensitive, matches any column)"},
           count("maxRows", "Max rows to return (default 50)", 50)}},
         {"korvu_search_table",
          "Search rows of a lookup table for ones containing a keyword. Case-insensitive substring "
          "match across all columns. Much cheaper than korvu_read_table when the table is large and you "
          "only need specific entries.",
          {ecu, table, keyword, count("max_rows", "Maximum matching rows to return (default 50)", 50)}},
         [](ScriptingService &s, const V &v) {
             // The fourth value is the row cap. It defaults to 50 on both sides when the argument
             // is absent.
             return s.searchTable(v[0].toString(), v[1].toString(), v[2].toString(), v[3].toInt());
         }});
    // A tool whose chat side is empty has no chat name, so chatTool never returns it.
    tools.append({S::Read,
                  {"getJobDescription",
                   "Get detailed description of a single job (args, results, comments)",
                   {ecu, jobName}},
                  {},
                  [](ScriptingService &s, const V &v) {
                      // The job name comes from jobName, the second parameter of the first side.
                      return s.getJobDescription(v[0].toString(), v[1].toString());
                  }});
    tools.append({S::Read,
                  {"getAllJobDescriptions",
                   "Get descriptions for all jobs in an ECU. WARNING: can be very large, prefer "
                   "searchJobDescriptions.",
                   {ecu}},
                  {},
                  [](ScriptingService &s, const V &v) { return s.getAllJobDescriptions(v[0].toString()); }});
    tools.append(
        {S::Read,
         {"searchJobDescriptions",
          "Search job descriptions by keyword. Searches job names, comments, argument names, and result "
          "names/comments. Returns matching jobs with full details.",
          {ecu,
           {"keyword", "Search keyword (case-insensitive, e.g. 'misfire', 'injector', 'turbo')"},
           count("maxResults", "Max results to return (default 30)", 30)}},
         {"korvu_search_jobs",
          "Fuzzy search across an ECU's jobs by keyword in name or description. Case-insensitive substring "
          "match.",
          {ecu, keyword, count("max_results", "Maximum number of hits (default 30)", 30)}},
         [](ScriptingService &s, const V &v) {
             // The keyword and cap sit at indexes 1 and 2 on both sides, whatever their names.
             return s.searchJobDescriptions(v[0].toString(), v[1].toString(), v[2].toInt());
         }});
    tools.append(
        {S::Read,
         {"readEcuDescription", "Read ECU description text", {ecu}},
         {"korvu_read_ecu_description",
          "Top-level metadata for an ECU (variant, name, comments) parsed from the PRG. Use this first "
          "to orient yourself when the user mentions an ECU you haven't seen before.",
          {ecuEg}},
         [](ScriptingService &s, const V &v) { return s.readEcuDescription(v[0].toString()); }});
    tools.append(
        {S::Read,
         {"getJobDef", "Get measurement table fields for an ECU", {ecu, jobName}},
         {"korvu_describe_job",
          "Get detailed metadata for one job: arguments, expected result fields, and any "
          "human-readable description from the PRG.",
          {ecu, {"job", "Job name, e.g. 'IDENT'"}}},
         [](ScriptingService &s, const V &v) { return s.getJobDef(v[0].toString(), v[1].toString()); }});
    tools.append(
        {S::Vehicle,
         {"execJob",
          "Execute an EDIABAS job on the connected ECU and return results",
          {ecu, jobName, {"params", "Optional parameters as JSON object", P::Object, false}}},
         {"korvu_run_job",
          "Execute one EDIABAS job on an ECU and return its result set. This talks to the vehicle and may "
          "take a "
          "few seconds. The job's expected arguments come from korvu_describe_job. For jobs that take "
          "positional semicolon-delimited arguments (e.g. STATUS_MESSWERTBLOCK_LESEN), pass {\"_raw\": "
          "\"3;0x1609;0x15FF\"} instead of key/value pairs.",
          {ecuEg,
           {"job", "Job name, e.g. 'STATUS_MESSWERTBLOCK_LESEN'"},
           {"params",
            "Job arguments as key/value pairs (see korvu_describe_job). Use {\"_raw\": \"...\"} for raw "
            "EDIABAS "
            "argument strings.",
            P::Object, false}}},
         [](ScriptingService &s, const V &v) {
             // v[2] holds the QJsonObject stored by run()'s Object case. An absent params argument
             // therefore reaches execJob as an empty map.
             return s.execJob(v[0].toString(), v[1].toString(), v[2].toJsonObject().toVariantMap());
         }});
    // Both sides declare "detailed" as a boolean with default 1, so true is passed as the default
    // whichever side is used.
    tools.append(
        {S::Vehicle,
         {"readFaultCodes",
          "Read stored fault codes (DTCs) from an ECU. Wraps FS_LESEN_DETAIL (or FS_LESEN as fallback) "
          "and returns a normalized list with code, description, frequency, and any environmental data "
          "the ECU exposes. Requires live vehicle connection.",
          {ecu,
           {"detailed", "If true (default), use FS_LESEN_DETAIL for richer info; if false, use FS_LESEN",
            P::Boolean, false, 1}}},
         {"korvu_read_fault_codes",
          "Read stored fault codes (DTCs) from an ECU. Returns normalised list with codes, descriptions, "
          "frequency and environmental data.",
          {ecu, {"detailed", "Try FS_LESEN_DETAIL first; falls back to FS_LESEN", P::Boolean, false, 1}}},
         [](ScriptingService &s, const V &v) { return s.readFaultCodes(v[0].toString(), v[1].toBool()); }});
    // The only tool in this list classed Dangerous.
    tools.append(
        {S::Dangerous,
         {"clearFaultCodes",
          "Clear stored fault codes (FS_LOESCHEN). Requires live vehicle connection. WARNING: "
          "destructive — only call when the user explicitly asks to clear faults.",
          {ecu}},
         {"korvu_clear_fault_codes",
          "Clear stored fault codes (FS_LOESCHEN). Modifies ECU state. Confirm with user before invoking.",
          {ecu}},
         [](ScriptingService &s, const V &v) { return s.clearFaultCodes(v[0].toString()); }});
    // Neither side has parameters, so the value list is empty and the function ignores it.
    tools.append(
        {S::Read,
         {"getApiState", "Get current EDIABAS API state and error info", {}},
         {"korvu_api_state", "Get current EDIABAS API state (busy/ready/error) and any error text.", {}},
         [](ScriptingService &s, const V &) { return s.getApiState(); }});
    tools.append(
        {S::Write,
         {"setConfig",
          "Set an EDIABAS configuration value (e.g. EcuPath, Interface)",
          {{"key", "Config key"}, {"value", "Config value"}}},
         {},
         [](ScriptingService &s, const V &v) { return s.setConfig(v[0].toString(), v[1].toString()); }});
    tools.append({S::Read,
                  {"getCustomJobs",
                   "Get all custom jobs for an ECU from customjobs.xml",
                   {optional("ecu", "ECU name (optional, empty for all)")}},
                  {},
                  [](ScriptingService &s, const V &v) { return s.getCustomJobs(v[0].toString()); }});
    tools.append({S::Write,
                  {"addCustomJob",
                   "Add a new custom job to customjobs.xml",
                   {ecu,
                    {"jobname", "EDIABAS job name"},
                    {"virtualname", "Virtual name for display"},
                    {"comment", "Description"},
                    {"argument", "Job argument string"}}},
                  {},
                  [](ScriptingService &s, const V &v) {
                      // The five values follow the first side's order: ecu, jobname, virtualname,
                      // comment, argument.
                      return s.addCustomJob(v[0].toString(), v[1].toString(), v[2].toString(),
                                            v[3].toString(), v[4].toString());
                  }});
    tools.append({S::Write,
                  {"deleteCustomJob",
                   "Delete a custom job from customjobs.xml",
                   {ecu, {"jobname", "Job name"}, {"virtualname", "Virtual name"}}},
                  {},
                  [](ScriptingService &s, const V &v) {
                      return s.deleteCustomJob(v[0].toString(), v[1].toString(), v[2].toString());
                  }});
    // On the chat side, "field" takes fieldName's place at index 2 and samples stays at index 3.
    // v[3] therefore defaults to 100 on both sides.
    tools.append(
        {S::Read,
         {"getSession",
          "Query historical time-series data from today's database (latest session only)",
          {ecu, jobName, fieldName, samples}},
         {"korvu_get_session",
          "Get time-series samples for an ECU/job (most-recent session by default).",
          {ecu, {"job", "Job name"}, optional("field", "Optional: restrict to one result field"), samples}},
         [](ScriptingService &s, const V &v) {
             return s.getSession(v[0].toString(), v[1].toString(), v[2].toString(), v[3].toInt());
         }});
    // The default limit differs by side: 20 on the first side and 50 on the chat side. The value
    // passed depends on which side run() is given.
    tools.append(
        {S::Read,
         {"listSessions",
          "List all historical sessions for an ECU/job across all databases. Returns session IDs that can be "
          "used with getSessionById.",
          {ecu, optional("jobName", "Job name (optional, empty for all jobs)"),
           count("limit", "Max sessions to return (default 20)", 20)}},
         {"korvu_list_sessions",
          "List logged sessions (recordings) from Korvu's database. Both `ecu` and `job` are optional "
          "filters — "
          "omit both to see ALL sessions, pass only `ecu` to see every session for that ECU regardless of "
          "job, "
          "or pass both for the narrowest match. Results are sorted most-recent first; each session has a "
          "sessionId you can pass to korvu_get_session to fetch the samples.",
          {optional("ecu", "Optional: filter to this ECU (e.g. 'MSD80'). Omit for all ECUs."),
           optional("job", "Optional: filter to this job name. Omit for all jobs."),
           count("limit", "Max number of sessions to return (default 50, max practical ~500)", 50)}},
         [](ScriptingService &s, const V &v) {
             // Empty ecu or job strings come from absent optional arguments, through toString's
             // empty result.
             return s.listSessions(v[0].toString(), v[1].toString(), v[2].toInt());
         }});
    tools.append(
        {S::Read,
         {"getSessionById",
          "Query historical time-series data for a specific session by its session ID and optional "
          "date. Use this when the user references a specific session # from the job history. If the "
          "user says 'session #12345 from 2026-04-14', provide both sessionId and date.",
          {{"sessionId", "Session ID number (e.g. 12345)", P::Integer},
           optional("date", "Date in yyyy-MM-dd format (optional, e.g. 2026-04-14). Required if session "
                            "ID is not from today."),
           fieldName,
           samples}},
         {},
         [](ScriptingService &s, const V &v) {
             // The session ID is read as v[0].toInt(). The integer conversion happened in run()
             // through the reader.
             return s.getSessionById(v[0].toInt(), v[1].toString(), v[2].toString(), v[3].toInt());
         }});
    // Not offered to the model, yet run when it names them.
    tools.append({S::Vehicle, {"apiInit", {}, {}, false}, {}, [](ScriptingService &s, const V &) {
                      // Its side carries no description and no parameters, and there is no chat
                      // side.
                      return s.apiInit();
                  }});
    tools.append({S::Vehicle, {"apiEnd", {}, {}, false}, {}, [](ScriptingService &s, const V &) {
                      return s.apiEnd();
                  }});
    tools.append({S::Write,
                  {"applyConfig", {}, {{"config", {}, P::Object, false}}, false},
                  {},
                  [](ScriptingService &s, const V &v) {
                      // Converts the stored QJsonObject to a variant map and back into a
                      // QJsonObject before handing it to applyConfig.
                      return s.applyConfig(QJsonObject::fromVariantMap(v[0].toJsonObject().toVariantMap()));
                  }});
    // The first side is empty, so this tool has a name only on the chat side, where chatTool can
    // find it.
    tools.append(
        {S::Write,
         {},
         {"korvu_run_script",
          "Execute a JavaScript snippet in Korvu's scripting context. The scripting context has full "
          "access to Korvu's APIs (apiInit, apiJob, etc.) so this is broadly powerful — use the "
          "structured tools above instead unless you genuinely need scripting.",
          {{"code", "JavaScript source to execute"}}},
         [](ScriptingService &s, const V &v) { return s.runScript(v[0].toString()); }});
    return tools;
}

} // namespace

// Built on the first call. C++ guarantees that a function-local static is initialised once, even
// under concurrent first calls. Later calls return the same list, so references and pointers into
// it stay valid for the rest of the program.
const QList<ServiceTool> &ServiceToolCatalogue::tools()
{
    static const QList<ServiceTool> all = build();
    return all;
}

// Searches linearly and returns the first tool whose chat name equals name. It skips empty chat
// names, so an empty query matches nothing. The result points into the static list, and null means
// no match.
const ServiceTool *ServiceToolCatalogue::chatTool(const QString &name)
{
    for (const ServiceTool &tool : tools())
        if (!tool.chat.name.isEmpty() && tool.chat.name == name)
            return &tool;
    return nullptr;
}
