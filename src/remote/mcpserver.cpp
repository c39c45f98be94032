/*
 * Builds and runs the MCP server. The constructor assembles a tool registry filled with the
 * scripting tools, a tool queue, and a dispatcher that uses both. start() then turns the bind host
 * into an address and creates the HTTP transport that hands requests to the dispatcher. The
 * transport exists only between a successful start() and stop(), so every status getter that
 * depends on it answers 0 or "(not running)" while stopped.
 */
#include "remote/mcpserver.h"

#include "base/appsettings.h"
#include "remote/mcpdispatcher.h"
#include "remote/mcphttptransport.h"
#include "remote/mcptoolqueue.h"
#include "remote/remoteaccesspolicy.h"

#include <QDebug>
#include <QHostAddress>

// Each value comes from group "mcp" with the same default as the Config member. The port is
// narrowed to quint16, so a stored 70000 becomes 4464.
McpServer::Config McpServer::Config::fromSettings()
{
    const AppSettings &s = AppSettings::instance();
    const QString g = QStringLiteral("mcp");
    Config c;
    c.enabled = s.value(g, QStringLiteral("enabled"), false).toBool();
    c.bindHost = s.value(g, QStringLiteral("bindHost"), QStringLiteral("127.0.0.1")).toString();
    c.port = quint16(s.value(g, QStringLiteral("httpPort"), 13721).toUInt());
    c.endpointPath = s.value(g, QStringLiteral("endpointPath"), QStringLiteral("/mcp")).toString();
    c.allowedOrigins = RemoteAccessPolicy::splitOrigins(s.value(g, QStringLiteral("allowedOrigins")));
    c.tools = McpToolOptions::fromSettings();
    return c;
}

McpServer::McpServer(const Config &config, QObject *parent) : QObject(parent), m_config(config)
{
    // The tool options are read only here, so changing them needs a new McpServer. The registry
    // and queue exist before the dispatcher that is given both.
    m_registry = new McpToolRegistry;
    registerScriptingTools(*m_registry, m_config.tools);
    m_toolQueue = new McpToolQueue;
    m_dispatcher = new McpDispatcher(m_registry, m_toolQueue);
}

McpServer::~McpServer()
{
    // stop() deletes the transport and nulls it, so the following delete only matters if stop()
    // returned early. The dispatcher is deleted before the queue and registry it was built with.
    stop();
    delete m_transport;
    delete m_dispatcher;
    delete m_toolQueue;
    delete m_registry;
}

bool McpServer::start()
{
    // A second start while running succeeds without touching the transport.
    if (m_running)
        return true;
    m_lastError.clear();
    // When switched off, no transport is made, so m_running stays false and start() returns false
    // with this reason.
    if (!m_config.enabled)
        m_lastError = QStringLiteral("the MCP server is switched off");
    if (m_config.enabled) {
        // Only address literals: a name would be looked up, and "localhost" may mean ::1 or nothing.
        QString text = m_config.bindHost.trimmed();
        QHostAddress address;
        // Compared case-insensitively and mapped to IPv4 loopback only.
        if (text.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
            address = QHostAddress(QHostAddress::LocalHost);
        } else {
            // A bracketed IPv6 literal such as "[::1]" becomes mid(1, 3) = "::1", the bare form
            // setAddress accepts.
            if (text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']')))
                text = text.mid(1, text.size() - 2);
            if (!address.setAddress(text)) {
                m_lastError = QStringLiteral("bindHost %1 is not an IP address").arg(m_config.bindHost);
                qWarning().noquote() << "[McpServer] bindHost is not an IP address:" << m_config.bindHost
                                     << "- use 127.0.0.1, ::1 or another address literal";
                return false;
            }
        }
        McpHttpTransport::Config tc;
        tc.host = address;
        tc.port = m_config.port;
        tc.bearerToken = m_config.bearerToken;
        tc.endpointPath = m_config.endpointPath;
        tc.allowedOrigins = m_config.allowedOrigins;
        // The transport is kept only once it has started. On failure its reason is copied before
        // it is deleted, and m_transport stays null.
        auto *transport = new McpHttpTransport(m_dispatcher, tc);
        if (!transport->start()) {
            qWarning().noquote() << "[McpServer] HTTP transport failed to start";
            m_lastError = transport->lastError();
            delete transport;
            return false;
        }
        m_transport = transport;
    }
    m_running = m_transport != nullptr;
    return m_running;
}

void McpServer::stop()
{
    if (!m_running)
        return;
    // The transport is stopped before it is deleted, and nulled so the getters fall back to their
    // stopped values.
    m_transport->stop();
    delete m_transport;
    m_transport = nullptr;
    m_running = false;
}

QString McpServer::url() const
{
    return m_transport ? m_transport->url() : QStringLiteral("(not running)");
}

quint16 McpServer::port() const
{
    return m_transport ? m_transport->boundPort() : 0;
}

qint64 McpServer::unsentBytes() const
{
    return m_transport ? m_transport->unsentBytes() : 0;
}

int McpServer::connectionCount() const
{
    return m_transport ? m_transport->connectionCount() : 0;
}

int McpServer::idleConnectionCount() const
{
    return m_transport ? m_transport->idleConnectionCount() : 0;
}

// Only waiting calls are counted; a call running in a lane is not.
int McpServer::waitingCalls() const
{
    return m_toolQueue->waiting(McpToolLane::Tools) + m_toolQueue->waiting(McpToolLane::Scripts) +
           m_toolQueue->waiting(McpToolLane::Reads);
}
