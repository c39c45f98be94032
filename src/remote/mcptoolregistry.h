#pragma once
#include "remote/destructivejoblist.h"
#include "remote/mcptool.h"

#include <QHash>
#include <QList>
#include <QString>

// The tools of the MCP server by name. Filled once when the server is made, read afterwards.
class McpToolRegistry
{
public:
    // Adds the tool or replaces the one of the same name; a tool without name or handler is dropped.
    void registerTool(McpTool tool);
    const McpTool *find(const QString &name) const;
    // Sorted by name (UTF-16 code units, case-sensitive).
    QList<McpTool> tools() const;
    qsizetype size() const { return m_tools.size(); }

private:
    QHash<QString, McpTool> m_tools;
};

// What the user lets MCP clients do beyond reading (group "mcp").
struct McpToolOptions
{
    // korvu_run_script runs any JavaScript: off unless mcp/allowScripts.
    bool allowScripts = false;
    // korvu_run_job refuses the jobs of the destructive-job list unless mcp/allowDestructiveJobs.
    bool allowDestructiveJobs = false;
    DestructiveJobList destructiveJobs;

    static McpToolOptions fromSettings();
};

// The 17 diagnostic tools, answering through ScriptingService and the EDIABAS installation.
void registerScriptingTools(McpToolRegistry &registry, const McpToolOptions &options = McpToolOptions());

// A whole number that fits an int, else the default (12.5, "12" and absent give the default).
int mcpIntArgument(const QJsonObject &arguments, const QString &key, int defaultValue);
