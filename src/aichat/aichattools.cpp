// The tools the chat offers the model, the service call behind each and the permission gate.
#include "aichat/aichatpanel.h"

#include "scripting/scriptingservice.h"
#include "scripting/servicetoolcatalogue.h"

#include <QCheckBox>
#include <QJsonDocument>
#include <QJsonValue>
#include <QMessageBox>

namespace {

// {"type": "object", "properties", "required"}, "required" even when empty.
QJsonObject makeParameterSchema(const ServiceToolSide &side)
{
    return QJsonObject{{"type", "object"}, {"properties", side.properties()}, {"required", side.required()}};
}

// Appends one entry of name, description and parameter schema, all taken from the chat side of a
// catalogue tool.
void addToolDefinition(QJsonArray &tools, const ServiceToolSide &side)
{
    tools.append(QJsonObject{
        {"name", side.name}, {"description", side.description}, {"parameters", makeParameterSchema(side)}});
}

// A missing key or a non-string value gives an empty string, which is what the destructive-job
// match then sees.
QString text(const QJsonObject &arguments, const char *key)
{
    return arguments.value(QLatin1String(key)).toString();
}

// One-line JSON, so the permission question shows exactly the arguments the model passed.
QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

QJsonArray AIChatPanel::buildToolDefinitions()
{
    QJsonArray tools;
    // Only tools that have a chat name and are marked as offered are listed for the model.
    for (const ServiceTool &tool : ServiceToolCatalogue::tools())
        if (!tool.chat.name.isEmpty() && tool.chat.offered)
            addToolDefinition(tools, tool.chat);
    return tools;
}

// Class 0 asks nothing, class 1 (vehicle or dangerous) is gated by the ECU-execution box, and
// class 2 (write) by the config-write box. An unknown name is class 0, so it passes the gate, and
// callTool then reports it as unknown.
int AIChatPanel::toolPermissionClass(const QString &name)
{
    const ServiceTool *tool = ServiceToolCatalogue::chatTool(name);
    if (!tool)
        return 0;
    switch (tool->safety) {
    case ServiceToolSafety::Vehicle:
    case ServiceToolSafety::Dangerous:
        return 1;
    case ServiceToolSafety::Write:
        return 2;
    case ServiceToolSafety::Read:
        break;
    }
    return 0;
}

// A JSON number goes through wholeNumber, and a string is trimmed and parsed as decimal. Anything
// rejected falls back to defaultValue, as does a missing or other-typed value. For example " 42 "
// gives 42, while "4.5" gives defaultValue.
int AIChatPanel::argInt(const QJsonObject &arguments, const QString &key, int defaultValue)
{
    const QJsonValue v = arguments.value(key);
    if (v.isDouble())
        return ServiceToolReader::wholeNumber(v).value_or(defaultValue);
    if (v.isString()) {
        bool ok = false;
        const int n = v.toString().trimmed().toInt(&ok, 10);
        return ok ? n : defaultValue;
    }
    return defaultValue;
}

// Matching ignores case and surrounding spaces. Any other string, a number such as 1, or a missing
// key yields defaultValue.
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
    // Once a prompter is set, checkToolPermission asks it instead of opening a QMessageBox.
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
    // A checked box means consent was already given for the session in that class.
    QCheckBox *box = permissionClass == 1 ? m_allowEcuExec : m_allowConfigWrite;
    // A checked box is ignored for every-time calls, so clearFaultCodes is still asked about after
    // ECU execution was allowed.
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
    // The message box defaults to No, so pressing Enter denies the call.
    const bool yes = m_prompter
                         ? m_prompter(title, question)
                         : QMessageBox::question(this, title, question, QMessageBox::Yes | QMessageBox::No,
                                                 QMessageBox::No) == QMessageBox::Yes;
    // Only a session-wide yes ticks the box. An every-time yes covers this one call, and a no
    // leaves the box unchanged.
    if (yes && !everyTime)
        box->setChecked(true);
    return yes;
}

QJsonObject AIChatPanel::denied(const QString &name)
{
    // The denial is shown in the chat, and the returned error tells the model not to retry.
    appendMessage(QStringLiteral("system"), tr("Denied: %1() — not permitted").arg(name));
    return ScriptingService::errorResult(
        QStringLiteral("PERMISSION_DENIED"),
        QStringLiteral(
            "User denied permission for %1. Do not retry. Explain what the tool would have done instead.")
            .arg(name));
}

QJsonObject AIChatPanel::executeTool(const QString &name, const QJsonObject &arguments)
{
    // The gate runs before every call; a refused call never reaches callTool.
    return checkToolPermission(name, arguments) ? callTool(name, arguments) : denied(name);
}

QJsonObject AIChatPanel::callTool(const QString &name, const QJsonObject &arguments)
{
    const ServiceTool *tool = ServiceToolCatalogue::chatTool(name);
    if (!tool)
        return ScriptingService::errorResult(QStringLiteral("UNKNOWN_TOOL"),
                                             QStringLiteral("Unknown tool: ") + name);
    // Built once on first use, the reader hands each tool run the lenient argInt and argBool
    // parsers above.
    static const ServiceToolReader reader{argInt, argBool};
    return tool->run(*ScriptingService::instance(), tool->chat, arguments, reader);
}
