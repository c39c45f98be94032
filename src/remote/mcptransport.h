#pragma once
#include <QString>

// A way MCP requests reach the dispatcher.
class McpTransport
{
public:
    virtual ~McpTransport() = default;
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual QString url() const = 0;
};
