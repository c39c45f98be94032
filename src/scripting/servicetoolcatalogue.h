#pragma once
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>

class ScriptingService;

// How far a service call reaches; callers ask the user before the riskier ones.
enum class ServiceToolSafety : int
{
    Read = 0,     // files, recordings, the session's state
    Write = 1,    // settings, custom jobs, scripts
    Vehicle = 2,  // talks to the car
    Dangerous = 3 // changes what the ECU stores
};

// One argument of a tool as one list names it.
struct ServiceToolParameter
{
    enum Type
    {
        Text,
        Integer,
        Boolean,
        Object
    };
    QString name;
    QString description;
    Type type = Text;
    bool required = true;
    // Integer and Boolean (non-zero is true): what an absent or unreadable value gives.
    int defaultValue = 0;

    // "string", "integer", "boolean" or "object".
    QString typeName() const;
};

// A tool as one list shows it: name, text, and the arguments in the order the call takes them.
struct ServiceToolSide
{
    QString name; // empty: the list does not have the tool
    QString description;
    QList<ServiceToolParameter> parameters;
    bool offered = true; // false: runs when called, but is left out of the list

    // {"type", "description"} per parameter.
    QJsonObject properties() const;
    // The names of the required parameters, in order.
    QJsonArray required() const;
};

// How a list reads numbers and flags out of a call's arguments (lists differ on "12" or "no").
struct ServiceToolReader
{
    int (*integer)(const QJsonObject &arguments, const QString &key, int defaultValue);
    bool (*boolean)(const QJsonObject &arguments, const QString &key, bool defaultValue);

    // A JSON number that is a whole int (not 12.5, not 1e12), else nothing. Both lists read counts so.
    static std::optional<int> wholeNumber(const QJsonValue &value);
};

// One ScriptingService call as the AI chat and the MCP server offer it. Where both have it, both
// sides list the same parameters in the same order and types; names, texts, defaults and
// required flags are each side's own.
struct ServiceTool
{
    ServiceToolSafety safety = ServiceToolSafety::Read;
    ServiceToolSide chat;
    ServiceToolSide mcp;
    // The argument values in parameter order: QString, int, bool or QJsonObject.
    std::function<QJsonObject(ScriptingService &service, const QVariantList &values)> call;

    // Reads the arguments as the side names them and calls the service; the service's envelope.
    QJsonObject run(ScriptingService &service, const ServiceToolSide &side, const QJsonObject &arguments,
                    const ServiceToolReader &reader) const;
};

// The service calls offered to the model and to MCP clients, in the order of the chat's list.
// Built once; safe to read from any thread.
class ServiceToolCatalogue
{
public:
    static const QList<ServiceTool> &tools();
    // The tool the chat calls by this name (exact case), or null.
    static const ServiceTool *chatTool(const QString &name);
};
