#include "remote/mcphttptransport.h"

#include "platform/socketbacklog.h"
#include "remote/mcpdispatcher.h"
#include "remote/mcptoolqueue.h"
#include "remote/remoteaccesspolicy.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <memory>

// Tool calls waiting for their turn hold their connections: script calls at most MaxWaitingClients,
// vehicle tools' calls at most MaxWaitingAll, together at most half of them. Calls of reading tools
// take milliseconds and are bounded by the connections alone.
static_assert(2 * (McpToolQueue::MaxWaitingClients + McpToolQueue::MaxWaitingAll) <=
              McpHttpTransport::MaxConnections);

namespace {

const QByteArrayList kKnownMethods{"GET",     "PUT",   "DELETE",  "POST", "HEAD",
                                   "OPTIONS", "PATCH", "CONNECT", "TRACE"};
// Time a connection gets to read an error answer and close before it is cut.
constexpr int kLingerMs = 2000;

QJsonObject errorBody(const char *error, const QString &message)
{
    return {{QStringLiteral("error"), QString::fromLatin1(error)}, {QStringLiteral("message"), message}};
}

const QByteArray kKeepAlive = "Connection: keep-alive\r\nKeep-Alive: timeout=" +
                              QByteArray::number(McpHttpTransport::IdleEvictMs / 1000) + "\r\n\r\n";

// Holds at most one accepted connection beyond those served; its read buffer is bounded from the
// start.
class BoundedTcpServer : public QTcpServer
{
protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        socket->setReadBufferSize(64 * 1024);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        addPendingConnection(socket);
    }
};

} // namespace

struct McpHttpTransport::Connection
{
    QTcpSocket *socket = nullptr;
    QTimer *timer = nullptr;
    McpHttpRequestReader reader;
    bool busy = false;      // an answer is being worked out (a tool call)
    bool inHandler = false; // inside handleRequest: an answer given at once needs no restart
    bool closing = false;   // answered with an error: read nothing more
    bool requestTimer = false;
    bool servedAny = false; // a first request came
    bool paused = false;    // too much unsent: nothing read until the client takes its answers
    quint64 lastActive = 0;
    qint64 lastActiveMs = 0;    // on the transport's clock: acceptance, a request or an answer
    qint64 acceptedMs = 0;      // when the first request's time began
    qint64 requestStartMs = -1; // the first byte of the request being read; -1: none
};

McpHttpTransport::McpHttpTransport(McpDispatcher *dispatcher, const Config &config)
    : m_dispatcher(dispatcher), m_config(config)
{
    m_clock.start();
}

McpHttpTransport::~McpHttpTransport()
{
    stop();
}

bool McpHttpTransport::start()
{
    if (m_running)
        return true;
    m_lastError.clear();
    if (m_config.host.isNull()) {
        m_lastError = QStringLiteral("no address to listen on");
        qWarning().noquote() << "[McpHttpTransport]" << m_lastError;
        return false;
    }
    if (m_config.bearerToken.isEmpty() && !m_config.host.isLoopback()) {
        m_lastError =
            QStringLiteral("%1 is not this machine and no access token is set").arg(m_config.host.toString());
        qWarning().noquote()
            << "[McpHttpTransport] refusing to listen on" << m_config.host.toString()
            << "without a bearer token; any host on the network could drive Korvu via MCP. Set "
               "a token or bind 127.0.0.1.";
        return false;
    }
    m_tcpServer = new BoundedTcpServer;
    // At the cap one newcomer is held accepted and the rest wait in the system's queue.
    m_tcpServer->setMaxPendingConnections(1);
    m_tcpServer->setListenBacklogSize(ListenBacklog);
    connect(m_tcpServer, &QTcpServer::newConnection, this, &McpHttpTransport::acceptPending);
    m_evictTimer = new QTimer(m_tcpServer);
    m_evictTimer->setSingleShot(true);
    connect(m_evictTimer, &QTimer::timeout, this, &McpHttpTransport::acceptPending);
    if (!m_tcpServer->listen(m_config.host, m_config.port)) {
        m_lastError = QStringLiteral("cannot listen on %1:%2 - %3")
                          .arg(m_config.host.toString())
                          .arg(m_config.port)
                          .arg(m_tcpServer->errorString());
        qWarning().noquote() << "[McpHttpTransport] TCP listen failed on"
                             << QStringLiteral("%1:%2").arg(m_config.host.toString()).arg(m_config.port)
                             << "-" << m_tcpServer->errorString();
        delete m_tcpServer;
        m_tcpServer = nullptr;
        m_evictTimer = nullptr;
        return false;
    }
    m_boundPort = m_tcpServer->serverPort();
    m_running = true;
    return true;
}

void McpHttpTransport::stop()
{
    const QList<QTcpSocket *> sockets = m_connections.keys();
    for (QTcpSocket *socket : sockets) {
        socket->disconnect(this);
        delete m_connections.take(socket);
        socket->abort();
        delete socket;
    }
    delete m_tcpServer;
    m_tcpServer = nullptr;
    m_evictTimer = nullptr;
    m_running = false;
}

QString McpHttpTransport::url() const
{
    QString host = m_config.host.toString();
    if (m_config.host.protocol() == QAbstractSocket::IPv6Protocol)
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return QStringLiteral("http://%1:%2%3")
        .arg(host)
        .arg(m_boundPort ? m_boundPort : m_config.port)
        .arg(m_config.endpointPath);
}

// Serves newcomers while there is a place. At the cap they wait (the first accepted, the rest in
// the system's queue, which the server no longer takes from) until a connection closes or one has
// been idle long enough to make room.
void McpHttpTransport::acceptPending()
{
    while (m_tcpServer && m_tcpServer->hasPendingConnections()) {
        if (m_connections.size() >= MaxConnections && !evictIdle()) {
            scheduleEviction();
            return;
        }
        QTcpSocket *socket = m_tcpServer->nextPendingConnection();
        auto *c = new Connection;
        c->socket = socket;
        c->timer = new QTimer(socket);
        c->timer->setSingleShot(true);
        c->lastActive = ++m_activity;
        c->lastActiveMs = c->acceptedMs = m_clock.elapsed();
        m_connections.insert(socket, c);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { onBytesWritten(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { dropConnection(socket); });
        connect(c->timer, &QTimer::timeout, this, [this, socket] { onTimeout(socket); });
        armTimer(*c);
        if (socket->bytesAvailable())
            onReadyRead(socket);
        // A client that gave up while it waited for its place.
        if (socket->state() != QAbstractSocket::ConnectedState && m_connections.contains(socket))
            dropConnection(socket);
    }
}

bool McpHttpTransport::newcomerWaiting() const
{
    return m_tcpServer && m_tcpServer->hasPendingConnections();
}

void McpHttpTransport::scheduleEviction()
{
    if (!m_evictTimer || m_evictTimer->isActive())
        return;
    // The earliest time a connection not in use now may count as idle; connections in use are
    // looked at again within a second.
    const qint64 now = m_clock.elapsed();
    qint64 wait = 1000;
    for (const Connection *c : std::as_const(m_connections))
        if (!c->busy && !c->reader.started())
            wait = qMin(wait, c->lastActiveMs + IdleEvictMs - now);
    m_evictTimer->start(int(qBound(qint64(10), wait, qint64(1000))));
}

void McpHttpTransport::onReadyRead(QTcpSocket *socket)
{
    Connection *c = m_connections.value(socket);
    if (!c)
        return;
    if (c->closing) {
        socket->readAll();
        return;
    }
    processInput(*c);
}

bool McpHttpTransport::idle(const Connection &c) const
{
    if (c.busy || c.closing || c.paused || c.reader.started() || c.socket->bytesToWrite() != 0 ||
        c.socket->bytesAvailable() != 0)
        return false;
    if (m_clock.elapsed() - c.lastActiveMs < IdleEvictMs)
        return false;
    // A request the system holds for it, not yet read by Qt.
    return SocketBacklog::unreadBytes(c.socket->socketDescriptor()) == 0;
}

int McpHttpTransport::idleConnectionCount() const
{
    int n = 0;
    for (const Connection *c : m_connections)
        n += idle(*c);
    return n;
}

void McpHttpTransport::noteActive(Connection &c)
{
    c.lastActive = ++m_activity;
    c.lastActiveMs = m_clock.elapsed();
}

// The connection at the cap that has been idle longest makes room for a newcomer.
bool McpHttpTransport::evictIdle()
{
    Connection *oldest = nullptr;
    for (Connection *c : std::as_const(m_connections)) {
        if (!idle(*c))
            continue;
        if (!oldest || c->lastActive < oldest->lastActive)
            oldest = c;
    }
    if (!oldest)
        return false;
    noteRefusal(QStringLiteral("idle connection"),
                QStringLiteral("quiet for %1 ms, closed to make room for a new one (%2 open)")
                    .arg(IdleEvictMs)
                    .arg(MaxConnections));
    QTcpSocket *socket = oldest->socket;
    socket->disconnect(this);
    m_dispatcher->dropContext(socket);
    delete m_connections.take(socket);
    // An orderly close: the client sees the end before it could send on the connection again.
    socket->disconnectFromHost();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kLingerMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    return true;
}

qint64 McpHttpTransport::unsentBytes() const
{
    qint64 total = 0;
    for (const Connection *c : m_connections)
        total += c->socket->bytesToWrite();
    return total;
}

void McpHttpTransport::onBytesWritten(QTcpSocket *socket)
{
    Connection *c = m_connections.value(socket);
    if (!c || !c->paused)
        return;
    // The client reads: its idle time starts again.
    c->timer->start(IdleTimeoutMs);
    // Half the bound taken first, so that answers go out in runs rather than one by one.
    if (socket->bytesToWrite() > MaxUnsentBytes / 2)
        return;
    c->paused = false;
    processInput(*c);
}

void McpHttpTransport::processInput(Connection &c)
{
    while (!c.busy && !c.closing) {
        // A client that does not take its answers gets no more until it does.
        if (c.socket->bytesToWrite() > MaxUnsentBytes) {
            c.paused = true;
            break;
        }
        // Bytes stay in the socket (bounded by its read buffer) until the reader needs them.
        // readAll, not read(n): only an emptied buffer lets the socket read from the system again.
        McpHttpRequestReader::Status status = c.reader.poll();
        QByteArray bytes;
        if (status == McpHttpRequestReader::Status::NeedMore) {
            bytes = c.socket->readAll();
            if (!bytes.isEmpty())
                status = c.reader.feed(bytes);
        }
        if (status == McpHttpRequestReader::Status::Error) {
            noteRefusal(QStringLiteral("request"), QString::fromLatin1(c.reader.errorText()));
            Response r = jsonResponse(
                c.reader.errorStatus(),
                QJsonDocument(errorBody("bad request", QString::fromLatin1(c.reader.errorText()))));
            finish(c, r);
            return;
        }
        if (status == McpHttpRequestReader::Status::NeedMore) {
            if (c.reader.wantsContinue()) {
                c.socket->write("HTTP/1.1 100 Continue\r\n\r\n");
                c.reader.continueSent();
            }
            if (bytes.isEmpty() || !c.socket->bytesAvailable()) {
                armTimer(c);
                return;
            }
            continue;
        }
        c.servedAny = true;
        noteActive(c);
        c.requestTimer = false; // the next request gets its own time
        c.requestStartMs = -1;
        handleRequest(c, c.reader.take());
    }
    armTimer(c);
}

void McpHttpTransport::armTimer(Connection &c)
{
    if (c.closing)
        return;
    if (c.busy) {
        c.timer->stop();
        return;
    }
    if (c.paused) {
        if (c.requestTimer || !c.timer->isActive()) {
            c.requestTimer = false;
            c.timer->start(IdleTimeoutMs);
        }
        return;
    }
    const bool started = c.reader.started();
    if (started || !c.servedAny) {
        // A request is due: whole within its time of its first byte, a first one within its time
        // of the acceptance.
        if (started && c.requestStartMs < 0) {
            c.requestStartMs = m_clock.elapsed();
            c.requestTimer = false;
        }
        if (!c.requestTimer || !c.timer->isActive()) {
            qint64 deadline = started ? c.requestStartMs + RequestTimeoutMs : c.acceptedMs + FirstRequestMs;
            if (!c.servedAny)
                deadline = qMin(deadline, c.acceptedMs + FirstRequestMs);
            c.requestTimer = true;
            c.timer->start(int(qMax<qint64>(0, deadline - m_clock.elapsed())));
        }
        return;
    }
    c.requestTimer = false;
    c.timer->start(IdleTimeoutMs);
}

void McpHttpTransport::onTimeout(QTcpSocket *socket)
{
    Connection *c = m_connections.value(socket);
    if (!c)
        return;
    if (c->closing || !c->requestTimer) {
        socket->abort();
        return;
    }
    if (!c->reader.started()) {
        // A connection that never asked anything is closed without an answer.
        noteRefusal(QStringLiteral("connection"),
                    QStringLiteral("no request within %1 ms").arg(FirstRequestMs));
        socket->abort();
        return;
    }
    noteRefusal(QStringLiteral("request"), QStringLiteral("not complete within %1 ms").arg(RequestTimeoutMs));
    finish(*c, jsonResponse(
                   408, QJsonDocument(errorBody("timeout", QStringLiteral("request not complete in time")))));
}

void McpHttpTransport::dropConnection(QTcpSocket *socket)
{
    // Its answers can no longer be sent: its waiting tool calls are not started.
    m_dispatcher->dropContext(socket);
    delete m_connections.take(socket);
    socket->deleteLater();
    // A place is free for a newcomer.
    if (newcomerWaiting())
        acceptPending();
}

void McpHttpTransport::noteRefusal(const QString &kind, const QString &detail)
{
    // Every refusal counts, the log shows the first and then one per power of ten.
    const quint64 n = ++m_refusals[kind];
    quint64 p = 1;
    while (p < n)
        p *= 10;
    if (p == n)
        qWarning().noquote() << "[McpHttpTransport] refused" << kind << "-" << detail
                             << QStringLiteral("(%1 so far)").arg(n);
}

bool McpHttpTransport::refused(const McpHttpRequest &request, Response *response)
{
    if (m_config.host.isLoopback()) {
        // A web page whose name was rebound to 127.0.0.1 still sends its own name.
        const QByteArray host = request.header("host").trimmed();
        if (!host.isEmpty()) {
            const QUrl url(QStringLiteral("http://") + QString::fromLatin1(host), QUrl::StrictMode);
            if (!url.isValid() || !RemoteAccessPolicy::isLoopbackHost(url.host())) {
                noteRefusal(QStringLiteral("host"),
                            QStringLiteral("Host %1").arg(QString::fromLatin1(host.left(200))));
                *response = jsonResponse(
                    403, QJsonDocument(errorBody("forbidden", QStringLiteral("Host is not this machine"))));
                return true;
            }
        }
    }
    if (request.hasHeader("origin")) {
        const QString origin = QString::fromLatin1(request.header("origin"));
        if (!RemoteAccessPolicy::originAllowed(origin, m_config.allowedOrigins)) {
            noteRefusal(QStringLiteral("origin"), QStringLiteral("Origin %1").arg(origin.left(200)));
            *response = jsonResponse(
                403, QJsonDocument(errorBody("forbidden",
                                             QStringLiteral("Origin not allowed; see mcp/allowedOrigins"))));
            return true;
        }
    }
    return false;
}

void McpHttpTransport::handleRequest(Connection &c, McpHttpRequest request)
{
    const bool keepAlive = request.keepAlive();
    Response r;
    if (refused(request, &r)) {
        send(c, r, keepAlive);
        return;
    }
    QByteArray path = request.target;
    const qsizetype cut = path.indexOf('?');
    if (cut >= 0)
        path.truncate(cut);
    const QString endpoint = m_config.endpointPath;
    if (path == "/health") {
        if (!kKnownMethods.contains(request.method)) {
            r.status = 405;
            r.extraHeaders.append(qMakePair(QByteArray("Allow"), kKnownMethods.join(", ")));
        } else {
            r.contentType = "text/plain";
            r.body = "ok";
            r.headOnly = request.method == "HEAD";
        }
        send(c, r, keepAlive);
        return;
    }
    if (path != endpoint.toUtf8()) {
        r.status = 404;
        r.contentType = "text/plain";
        r.body = "Not Found";
        send(c, r, keepAlive);
        return;
    }
    if (request.method == "DELETE" && request.hasHeader("mcp-session-id")) {
        handleDelete(c, request, keepAlive);
        return;
    }
    if (request.method != "POST") {
        // Clients probe GET for a server-sent event stream: there is none. DELETE without a session
        // has nothing to end.
        r.status = 405;
        r.extraHeaders.append(qMakePair(QByteArray("Allow"), QByteArray("POST")));
        send(c, r, keepAlive);
        return;
    }
    handlePost(c, request, keepAlive);
}

bool McpHttpTransport::authorized(Connection &c, const McpHttpRequest &request, bool keepAlive)
{
    if (m_config.bearerToken.isEmpty())
        return true;
    const QByteArray expected = QByteArrayLiteral("Bearer ") + m_config.bearerToken.toUtf8();
    if (RemoteAccessPolicy::tokensEqual(request.header("authorization"), expected))
        return true;
    noteRefusal(QStringLiteral("token"), request.hasHeader("authorization")
                                             ? QStringLiteral("wrong Authorization header")
                                             : QStringLiteral("no Authorization header"));
    Response r = jsonResponse(
        401, QJsonDocument(QJsonObject{{QStringLiteral("error"), QStringLiteral("unauthorized")}}));
    r.extraHeaders.append(qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Bearer")));
    send(c, r, keepAlive);
    return false;
}

bool McpHttpTransport::sessionEnded(Connection &c, const QByteArray &session, bool keepAlive)
{
    if (session.isEmpty() || !m_endedSessions.contains(session))
        return false;
    send(c,
         jsonResponse(404, QJsonDocument(McpDispatcher::makeError(QJsonValue::Null, -32001,
                                                                  QStringLiteral("Session not found")))),
         keepAlive);
    return true;
}

// Ends a session: its waiting tool calls never start, a running script is stopped, and its id is
// refused from now on.
void McpHttpTransport::handleDelete(Connection &c, const McpHttpRequest &request, bool keepAlive)
{
    if (!authorized(c, request, keepAlive))
        return;
    const QByteArray session = request.header("mcp-session-id").trimmed();
    if (session.isEmpty()) {
        send(c,
             jsonResponse(400,
                          QJsonDocument(errorBody("bad request", QStringLiteral("empty Mcp-Session-Id")))),
             keepAlive);
        return;
    }
    if (sessionEnded(c, session, keepAlive))
        return;
    m_dispatcher->endSession(QString::fromLatin1(session));
    m_endedSessions.insert(session);
    m_endedOrder.push_back(session);
    if (m_endedOrder.size() > size_t(MaxEndedSessions)) {
        m_endedSessions.remove(m_endedOrder.front());
        m_endedOrder.pop_front();
    }
    Response r;
    send(c, r, keepAlive);
}

void McpHttpTransport::handlePost(Connection &c, const McpHttpRequest &request, bool keepAlive)
{
    if (!authorized(c, request, keepAlive))
        return;
    const QByteArray session = request.header("mcp-session-id").trimmed();
    if (sessionEnded(c, session, keepAlive))
        return;
    const QByteArray type = request.header("content-type").split(';').first().trimmed().toLower();
    if (type != "application/json") {
        noteRefusal(QStringLiteral("content type"), QString::fromLatin1(type.left(100)));
        send(c,
             jsonResponse(415, QJsonDocument(errorBody("unsupported media type",
                                                       QStringLiteral("POST JSON-RPC as application/json")))),
             keepAlive);
        return;
    }
    if (request.hasHeader("mcp-protocol-version")) {
        const QByteArray version = request.header("mcp-protocol-version").trimmed();
        if (version != McpDispatcher::ProtocolVersion) {
            send(c,
                 jsonResponse(400, QJsonDocument(McpDispatcher::makeError(
                                       QJsonValue::Null, -32600,
                                       QStringLiteral("Unsupported MCP-Protocol-Version: %1 (supported: %2)")
                                           .arg(QString::fromLatin1(version.left(100)),
                                                QString::fromLatin1(McpDispatcher::ProtocolVersion))))),
                 keepAlive);
            return;
        }
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError) {
        send(c,
             jsonResponse(400, QJsonDocument(McpDispatcher::makeError(
                                   QJsonValue::Null, -32700,
                                   QStringLiteral("Parse error: %1").arg(error.errorString())))),
             keepAlive);
        return;
    }

    // Answers may come later (tool calls): the connection reads nothing more until then.
    struct Pending
    {
        QList<QJsonObject> answers;
        int open = 0;
        bool batch = false;
        QByteArray newSession;
    };
    auto pending = std::make_shared<Pending>();
    QList<QJsonObject> requests;
    if (doc.isArray() && doc.array().size() > MaxBatchRequests) {
        noteRefusal(QStringLiteral("batch"), QStringLiteral("%1 requests").arg(doc.array().size()));
        send(c,
             jsonResponse(400, QJsonDocument(McpDispatcher::makeError(
                                   QJsonValue::Null, -32600,
                                   QStringLiteral("Invalid Request: a batch holds at most %1 requests")
                                       .arg(MaxBatchRequests)))),
             keepAlive);
        return;
    }
    if (doc.isArray()) {
        pending->batch = true;
        for (const QJsonValue &v : doc.array())
            if (v.isObject())
                requests.append(v.toObject());
    } else {
        requests.append(doc.object());
        // A new session for each initialize; the client names it in its further requests.
        const QJsonObject only = doc.object();
        if (only.contains(QStringLiteral("id")) &&
            only.value(QStringLiteral("method")).toString() == QLatin1String("initialize"))
            pending->newSession = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    }
    pending->answers.resize(requests.size());
    pending->open = int(requests.size());
    if (requests.isEmpty()) {
        Response r;
        r.status = 202;
        send(c, r, keepAlive);
        return;
    }
    QTcpSocket *socket = c.socket;
    c.busy = true;
    c.inHandler = true;
    const auto complete = [this, socket, pending, keepAlive] {
        Connection *conn = m_connections.value(socket);
        if (!conn)
            return;
        Response r;
        if (pending->batch) {
            QJsonArray array;
            for (const QJsonObject &a : pending->answers)
                if (!a.isEmpty())
                    array.append(a);
            if (!array.isEmpty())
                r = jsonResponse(200, QJsonDocument(array));
            else
                r.status = 202;
        } else if (!pending->answers.first().isEmpty()) {
            r = jsonResponse(200, QJsonDocument(pending->answers.first()));
            if (!pending->newSession.isEmpty())
                r.extraHeaders.append(qMakePair(QByteArray("Mcp-Session-Id"), pending->newSession));
        } else {
            r.status = 202;
        }
        conn->busy = false;
        send(*conn, r, keepAlive);
        if (!conn->inHandler && m_connections.value(socket) == conn) {
            // Requests that came in meanwhile, once this call has returned.
            QTimer::singleShot(0, socket, [this, socket] {
                if (Connection *again = m_connections.value(socket))
                    processInput(*again);
            });
        }
    };
    for (qsizetype i = 0; i < requests.size(); ++i) {
        m_dispatcher->dispatchAsync(requests[i], socket, QString::fromLatin1(session),
                                    [pending, i, complete](const QJsonObject &response) {
                                        pending->answers[i] = response;
                                        if (--pending->open == 0)
                                            complete();
                                    });
    }
    if (Connection *conn = m_connections.value(socket))
        conn->inHandler = false;
}

McpHttpTransport::Response McpHttpTransport::jsonResponse(int status, const QJsonDocument &body)
{
    Response r;
    r.status = status;
    r.contentType = "application/json";
    r.body = body.toJson(QJsonDocument::Compact);
    return r;
}

QByteArray McpHttpTransport::statusText(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 202:
        return "Accepted";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Content Too Large";
    case 415:
        return "Unsupported Media Type";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Status";
    }
}

void McpHttpTransport::send(Connection &c, Response r, bool keepAlive)
{
    const bool close = r.close || !keepAlive;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + statusText(r.status) + "\r\n";
    if (!r.contentType.isEmpty())
        out += "Content-Type: " + r.contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
    for (const auto &h : r.extraHeaders)
        out += h.first + ": " + h.second + "\r\n";
    if (close)
        out += "Connection: close\r\n\r\n";
    else
        out += kKeepAlive;
    if (!r.headOnly)
        out += r.body;
    if (c.socket->bytesToWrite() > MaxUnsentCloseBytes) {
        noteRefusal(QStringLiteral("connection"),
                    QStringLiteral("client left more than %1 MiB of answers unread")
                        .arg(MaxUnsentCloseBytes / (1024 * 1024)));
        c.closing = true;
        // Not at once: callers still use the connection.
        QMetaObject::invokeMethod(c.socket, &QAbstractSocket::abort, Qt::QueuedConnection);
        return;
    }
    c.socket->write(out);
    // The client may send its next request at once.
    noteActive(c);
    if (r.close) {
        // The client reads the answer and closes; the rest of its bytes are not read.
        c.closing = true;
        c.timer->start(kLingerMs);
    } else if (close) {
        c.closing = true;
        c.socket->disconnectFromHost();
    }
}

void McpHttpTransport::finish(Connection &c, Response response)
{
    response.close = true;
    send(c, response, false);
    c.socket->readAll();
}
