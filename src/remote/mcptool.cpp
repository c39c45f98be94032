/*
 * Turns a tool's metadata into its "tools/list" entry and provides small builders for JSON Schema
 * objects, plus a conversion from JSON objects to variant maps. The safety class is spelled out by
 * mcpToolSafetyName and drives both hints in the descriptor.
 */
#include "remote/mcptool.h"

QString mcpToolSafetyName(McpToolSafety safety)
{
    switch (safety) {
    case McpToolSafety::Read:
        return QStringLiteral("read");
    case McpToolSafety::Write:
        return QStringLiteral("write");
    case McpToolSafety::Vehicle:
        return QStringLiteral("vehicle");
    case McpToolSafety::Dangerous:
        return QStringLiteral("dangerous");
    }
    // Reached only for a value outside the four enumerators, such as a cast integer.
    return QStringLiteral("unknown");
}

QJsonObject McpTool::toDescriptor() const
{
    const QString safetyName = mcpToolSafetyName(safety);
    // readOnlyHint is true only for Read, and destructiveHint for Dangerous or alwaysDestructive,
    // so a Write tool carries both as false.
    return QJsonObject{
        {QStringLiteral("name"), name},
        {QStringLiteral("description"), description},
        {QStringLiteral("inputSchema"), inputSchema},
        {QStringLiteral("annotations"),
         QJsonObject{{QStringLiteral("korvu"), QJsonObject{{QStringLiteral("safety"), safetyName}}},
                     {QStringLiteral("readOnlyHint"), safety == McpToolSafety::Read},
                     {QStringLiteral("destructiveHint"), destructiveHint()}}},
        {QStringLiteral("_meta"), QJsonObject{{QStringLiteral("korvu/safety"), safetyName}}},
    };
}

QJsonObject stringProperty(const QString &description)
{
    return {{QStringLiteral("type"), QStringLiteral("string")}, {QStringLiteral("description"), description}};
}

QJsonObject integerProperty(const QString &description)
{
    return {{QStringLiteral("type"), QStringLiteral("integer")},
            {QStringLiteral("description"), description}};
}

QJsonObject objectSchema(const QJsonObject &properties, const QJsonArray &required)
{
    QJsonObject schema{{QStringLiteral("type"), QStringLiteral("object")},
                       {QStringLiteral("properties"), properties}};
    // "required" is left out when empty; additionalProperties is always false, so a member not
    // listed in properties fails validation against this schema.
    if (!required.isEmpty())
        schema.insert(QStringLiteral("required"), required);
    schema.insert(QStringLiteral("additionalProperties"), false);
    return schema;
}

QVariantMap jsonObjectToVariantMap(const QJsonObject &object)
{
    QVariantMap map;
    // Each value goes through QJsonValue::toVariant, so nested objects and arrays become variant
    // maps and lists.
    for (auto it = object.begin(); it != object.end(); ++it)
        map.insert(it.key(), it.value().toVariant());
    return map;
}
