#pragma once
#include "scripting/servicetoolcatalogue.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <functional>

// How far a tool reaches: clients see it as annotations and ask the user before the riskier ones.
// The same classes as the AI chat's tools, so both lists gate a service call alike.
using McpToolSafety = ServiceToolSafety;

// "read", "write", "vehicle", "dangerous", or "unknown" for any other value.
QString mcpToolSafetyName(McpToolSafety safety);

// Where the tool queue runs a tool's calls, one at a time per lane. A script may wait for another
// script to end: scripts have a lane of their own, so that the other tools are answered meanwhile.
// Tools that only read files and records take milliseconds: they have a lane of their own too, so
// that they never wait behind a vehicle job or a script.
enum class McpToolLane
{
    Tools,
    Scripts,
    Reads
};

// One tool an MCP client may call.
struct McpTool
{
    using Handler = std::function<QJsonObject(const QJsonObject &arguments)>;

    QString name;
    QString description;
    QJsonObject inputSchema;
    McpToolSafety safety = McpToolSafety::Read;
    Handler handler;
    // Marks a tool destructive whatever its safety class (a script can do anything).
    bool alwaysDestructive = false;
    McpToolLane lane = McpToolLane::Tools;

    bool destructiveHint() const { return alwaysDestructive || safety == McpToolSafety::Dangerous; }
    // The entry of "tools/list". The safety class goes into "_meta" as well as the annotations:
    // clients drop annotation members they do not know.
    QJsonObject toDescriptor() const;
};

// Schema helpers.
QJsonObject stringProperty(const QString &description);
QJsonObject integerProperty(const QString &description);
QJsonObject objectSchema(const QJsonObject &properties, const QJsonArray &required = {});

QVariantMap jsonObjectToVariantMap(const QJsonObject &object);
