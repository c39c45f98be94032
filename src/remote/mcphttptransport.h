#pragma once
#include "remote/mcphttprequestreader.h"
#include "remote/mcptransport.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <deque>

class McpDispatcher;
class QTcpServer;
class QTcpSocket;
class QTimer;

// MCP over plain HTTP/1.1 on one TCP port: POST of JSON-RPC on the endpoint path, "/health" for
// any method. Guards a server reachable by every web page of the machine: foreign Origins and,
// on a loopback bind, foreign Host names (DNS rebinding) get 403; bodies that are not
// application/json (a form or text/plain POST needs no preflight) 415. Lives on the GUI thread.
class McpHttpTransport : public QObject, public McpTransport
{
    Q_OBJECT
public:
    // At this many connections the server stops accepting: newcomers wait in the system's queue of
    // connections not yet accepted (ListenBacklog deep) until a place frees, and are never refused.
    // Enough for several agents whose HTTP libraries open a connection per parallel call (20 to 45
    // each). What a connection holds is bounded: its read buffer, one request (MaxHeaderBytes and
    // MaxBodyBytes) and MaxUnsentBytes of answers before it is no longer read.
    static constexpr int MaxConnections = 256;
    static constexpr int ListenBacklog = 1024;
    // While newcomers wait at the cap, a connection quiet this long, with nothing in flight and
    // nothing unread, is closed to make room. A new one counts as quiet from its acceptance, so it
    // has this long to begin its first request. Answers name it as their Keep-Alive timeout.
    static constexpr int IdleEvictMs = 5000;
    // A request must arrive whole within this time of its first byte (408 otherwise).
    static constexpr int RequestTimeoutMs = 5000;
    // A new connection must bring its first request within this time of its acceptance.
    static constexpr int FirstRequestMs = 10000;
    // A kept-alive connection between requests, and one whose client reads no answers.
    static constexpr int IdleTimeoutMs = 60000;
    // A connection whose client leaves more than this unsent is not read until it takes its answers;
    // one with more than MaxUnsentCloseBytes unsent is closed.
    static constexpr qint64 MaxUnsentBytes = 1024 * 1024;
    static constexpr qint64 MaxUnsentCloseBytes = 16 * MaxUnsentBytes;
    // Requests in one batch array.
    static constexpr int MaxBatchRequests = 100;
    // Ended sessions remembered (their ids get 404).
    static constexpr int MaxEndedSessions = 1024;

    struct Config
    {
        QHostAddress host = QHostAddress(QHostAddress::LocalHost);
        quint16 port = 13721;
        QString bearerToken;
        QString endpointPath = QStringLiteral("/mcp");
        // Origins besides those of this machine that browsers may post from.
        QStringList allowedOrigins;
    };

    McpHttpTransport(McpDispatcher *dispatcher, const Config &config);
    ~McpHttpTransport() override;

    bool start() override;
    void stop() override;
    QString url() const override;
    quint16 boundPort() const { return m_boundPort; }
    int connectionCount() const { return int(m_connections.size()); }
    // Connections that would make room for a new one at the cap.
    int idleConnectionCount() const;
    // Connections accepted by the system and waiting for a place (the first of them; the rest wait
    // in the system's queue).
    bool newcomerWaiting() const;
    // Why the last start failed; empty after a successful one.
    QString lastError() const { return m_lastError; }
    // Bytes written to the connections and not yet taken by their clients.
    qint64 unsentBytes() const;

private:
    struct Connection;
    struct Response
    {
        int status = 200;
        QByteArray contentType;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> extraHeaders;
        bool close = false; // an error after which the connection ends
        bool headOnly = false;
    };

    void acceptPending();
    void onReadyRead(QTcpSocket *socket);
    void processInput(Connection &c);
    void handleRequest(Connection &c, McpHttpRequest request);
    void handlePost(Connection &c, const McpHttpRequest &request, bool keepAlive);
    void handleDelete(Connection &c, const McpHttpRequest &request, bool keepAlive);
    bool authorized(Connection &c, const McpHttpRequest &request, bool keepAlive);
    // Answers 404 for a session that has ended.
    bool sessionEnded(Connection &c, const QByteArray &session, bool keepAlive);
    bool refused(const McpHttpRequest &request, Response *response);
    void send(Connection &c, Response response, bool keepAlive);
    void finish(Connection &c, Response response);
    void dropConnection(QTcpSocket *socket);
    void armTimer(Connection &c);
    void onTimeout(QTcpSocket *socket);
    void onBytesWritten(QTcpSocket *socket);
    bool idle(const Connection &c) const;
    bool evictIdle();
    void scheduleEviction();
    void noteActive(Connection &c);
    void noteRefusal(const QString &kind, const QString &detail);

    static Response jsonResponse(int status, const QJsonDocument &body);
    static QByteArray statusText(int status);

    McpDispatcher *m_dispatcher;
    Config m_config;
    QTcpServer *m_tcpServer = nullptr;
    QTimer *m_evictTimer = nullptr; // at the cap with a newcomer waiting: when a connection may be idle
    quint16 m_boundPort = 0;
    bool m_running = false;
    QHash<QTcpSocket *, Connection *> m_connections;
    QHash<QString, quint64> m_refusals;
    QSet<QByteArray> m_endedSessions;
    std::deque<QByteArray> m_endedOrder;
    QString m_lastError;
    quint64 m_activity = 0; // stamps connections by their last use
    QElapsedTimer m_clock;  // times their last use
};
