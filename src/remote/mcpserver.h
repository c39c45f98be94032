#pragma once
#include "remote/mcptoolregistry.h"

#include <QObject>
#include <QString>
#include <QStringList>

class McpDispatcher;
class McpHttpTransport;
class McpToolQueue;
class McpTransport;

// The MCP server: lets an outside AI client list and call the diagnostic tools over HTTP
// (JSON-RPC on one endpoint path). Everything but the tools themselves runs on the GUI thread.
class McpServer : public QObject
{
public:
    struct Config
    {
        bool enabled = false;
        // An IP address literal; "localhost" stands for 127.0.0.1.
        QString bindHost = QStringLiteral("127.0.0.1");
        quint16 port = 13721;
        QString bearerToken;
        QString endpointPath = QStringLiteral("/mcp");
        QStringList allowedOrigins;
        McpToolOptions tools;

        // Group "mcp": enabled, bindHost, httpPort, endpointPath, allowedOrigins, allowScripts,
        // allowDestructiveJobs. The token is not read: it lives in the keychain.
        static Config fromSettings();
    };

    explicit McpServer(const Config &config, QObject *parent = nullptr);
    ~McpServer() override;

    bool start();
    void stop();
    bool isRunning() const { return m_running; }
    QString url() const;
    // Why the last start failed; empty after a successful one.
    QString lastError() const { return m_lastError; }
    // The port listened on, 0 while stopped.
    quint16 port() const;
    // Answers written and not yet taken by the clients.
    qint64 unsentBytes() const;
    int connectionCount() const;
    // Open connections that would make room for a newcomer at the cap.
    int idleConnectionCount() const;

    // Tool calls waiting for their turn, of every lane.
    int waitingCalls() const;

    const McpToolRegistry &registry() const { return *m_registry; }

    static constexpr const char *TokenKey = "mcp-token";

private:
    Config m_config;
    McpToolRegistry *m_registry = nullptr;
    McpToolQueue *m_toolQueue = nullptr;
    McpDispatcher *m_dispatcher = nullptr;
    McpHttpTransport *m_transport = nullptr;
    bool m_running = false;
    QString m_lastError;
};
