/*
 * Runs a WebSocket endpoint that streams finished jobs to its clients and takes JSON commands from
 * them, plus a UDP listener that learns phones from beacons and opens outgoing WebSocket links to
 * them. start() checks the access settings, listens on a port or the next one, and arms two
 * timers: one pushes the time, the other drains the shared job ring buffer, but only while clients
 * exist. Accepted sockets must pass the client limit, the origin check and the token check before
 * they join clientSockets. Phone links join clientSockets once they connect, so both kinds get the
 * same stream and both go through processTextMessage. Commands from a client that reads too slowly
 * are held and replayed from bytesWritten. Run-once jobs wait in pendingOneShots, keyed by socket
 * id and request id, until onOneShotFinished answers them.
 */
#include "remote/websocketserver.h"

#include "base/appsettings.h"
#include "base/logtext.h"
#include "jobs/jobnames.h"
#include "jobs/jobqueuemanager.h"
#include "jobs/jobringbuffer.h"
#include "jobs/jobstartparams.h"
#include "jobs/jobtext.h"
#include "jobs/jobtranslation.h"
#include "jobs/qrunnerthread.h"
#include "remote/remoteaccesspolicy.h"
#include "remote/wsmessage.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkDatagram>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>
#include <algorithm>
#include <log4cplus/loggingmacros.h>

namespace {

// Settings group under which every websocket/... key in fromSettings is read.
const QString kServices = QStringLiteral("services");
// A refused socket that does not answer the close handshake is dropped after this.
constexpr int RefusedCloseMs = 3000;
// How long the drain works per tick.
constexpr int DrainPerTick = 10;

// Serialises an object as one compact line, the text form every frame and reply is sent in.
QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Byte strings from the job layer become QString through JobText, so every job field sent out is
// converted the same way.
QString text(const QByteArray &bytes)
{
    return JobText::toText(bytes);
}

} // namespace

WebSocketAccess WebSocketAccess::fromSettings()
{
    AppSettings &s = AppSettings::instance();
    WebSocketAccess access;
    access.bindHost = s.value(kServices, QStringLiteral("websocket/bindHost"), QStringLiteral("127.0.0.1"))
                          .toString()
                          .trimmed();
    if (access.bindHost.isEmpty())
        access.bindHost = QStringLiteral("127.0.0.1");
    access.allowedOrigins =
        RemoteAccessPolicy::splitOrigins(s.value(kServices, QStringLiteral("websocket/allowedOrigins")));
    access.allowDestructiveJobs =
        s.value(kServices, QStringLiteral("websocket/allowDestructiveJobs"), false).toBool();
    access.allowPhoneCommands = s.value(kServices, QStringLiteral("websocket/phoneCommands"), false).toBool();
    return access;
}

// The job queue manager is a child of this object, so it is deleted with the server and moves to
// the server's thread along with it.
WebSocketServer::WebSocketServer(QObject *parent)
    : QObject(parent), logger(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("websocket"))),
      jobQueueManager(new JobQueueManager(this)),
      onJobFinishedPerf(QStringLiteral("WebSocketServer::onJobFinished"), 2000),
      drainRingBufferPerf(QStringLiteral("WebSocketServer::drainRingBuffer"), 2000)
{
    registerJobMetaTypes();
}

// stop() closes every socket and timer, so nothing keeps calling back into a half-destroyed
// server.
WebSocketServer::~WebSocketServer()
{
    stop();
}

// Moves this object onto a new thread of its own and starts that thread. When the thread finishes,
// both the server and the thread delete themselves, so the caller must delete neither. Qt requires
// moveToThread to run on the thread the object currently lives on. Calling this before start()
// also matters, because start() creates its server and timers as children, and children live on
// the parent's thread.
void WebSocketServer::moveToWorkerThread()
{
    auto *thread = new QThread;
    thread->setObjectName(QStringLiteral("WebSocketServer"));
    moveToThread(thread);
    connect(thread, &QThread::finished, this, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    m_workerThread = thread;
    thread->start(QThread::InheritPriority);
    LOG4CPLUS_INFO(logger, "WebSocketServer moved to worker thread");
}

// Stored atomically, so it may be set from another thread. handleRunJobOnce reads it for each
// request and answers RUNNER_NOT_READY while it is null.
void WebSocketServer::setRunnerThread(QRunnerThread *runner)
{
    runnerThread.store(runner);
}

// Guarded by a mutex because the settings may be replaced from another thread while the worker
// reads them. Each reader takes a whole copy.
void WebSocketServer::setAccess(const WebSocketAccess &newAccess)
{
    QMutexLocker lock(&m_accessMutex);
    m_access = newAccess;
}

WebSocketAccess WebSocketServer::access() const
{
    QMutexLocker lock(&m_accessMutex);
    return m_access;
}

// QHostAddress only parses numeric addresses, so "localhost" in any case is mapped to the loopback
// address here. error is written only on failure and must not be null.
bool WebSocketServer::tryListen(const QString &host, quint16 port, QString *error)
{
    QHostAddress address;
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        address = QHostAddress(QHostAddress::LocalHost);
    else
        address.setAddress(host);
    if (wsServer->listen(address, port))
        return true;
    *error = wsServer->errorString();
    return false;
}

QString WebSocketServer::lastError() const
{
    QMutexLocker lock(&m_errorMutex);
    return m_lastError;
}

// Records the outcome of a start attempt, with an empty string meaning success. m_startCount grows
// on every call, successes included.
void WebSocketServer::setLastError(const QString &error)
{
    {
        QMutexLocker lock(&m_errorMutex);
        m_lastError = error;
    }
    ++m_startCount;
}

// Ignored while already listening. A bindHost that is neither localhost nor a numeric address is
// refused, and so is a host reachable from other machines when no token is set; the reason goes to
// lastError. Otherwise it listens on port, or on port+1 if that fails. Because of the quint16
// wrap, 65535 falls back to 0, which lets the system pick a free port.
void WebSocketServer::start(quint16 port)
{
    if (wsServer && wsServer->isListening()) {
        LOG4CPLUS_WARN(logger, "WebSocketServer::start() called while already listening — ignoring");
        return;
    }
    // One copy of the settings, so every check below sees the same values even if setAccess runs
    // meanwhile.
    const WebSocketAccess acc = access();
    LOG4CPLUS_INFO_FMT(logger, "WebSocketServer::start() attempting port %u on %s", unsigned(port),
                       KLOG_TEXT(acc.bindHost));
    QHostAddress probe;
    if (acc.bindHost.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0 &&
        !probe.setAddress(acc.bindHost)) {
        LOG4CPLUS_ERROR_FMT(logger, "WebSocket server not started: bindHost \"%s\" is no IP address",
                            KLOG_TEXT(acc.bindHost));
        setLastError(QStringLiteral("bindHost \"%1\" is no IP address").arg(acc.bindHost));
        return;
    }
    // Without a token the check in onNewConnection is skipped entirely, so a host outside loopback
    // would accept anyone.
    if (!RemoteAccessPolicy::isLoopbackHost(acc.bindHost) && acc.token.isEmpty()) {
        LOG4CPLUS_ERROR_FMT(logger,
                            "WebSocket server not started: bindHost %s is reachable from other machines "
                            "and no access token is set",
                            KLOG_TEXT(acc.bindHost));
        setLastError(QStringLiteral("%1 is reachable from other machines and no access token is set")
                         .arg(acc.bindHost));
        return;
    }
    // The destructive-job list is reloaded on each start, so a config change takes effect at the
    // next start.
    m_destructive = DestructiveJobList::fromConfig();

    // A new server each time: stop() and the failure path below delete the old one and clear the
    // pointer.
    wsServer = new QWebSocketServer(QStringLiteral("Korvu"), QWebSocketServer::NonSecureMode, this);
    wsServer->setHandshakeTimeout(std::chrono::milliseconds(HandshakeTimeoutMs));
    QString error;
    if (!tryListen(acc.bindHost, port, &error)) {
        LOG4CPLUS_WARN_FMT(logger, "WebSocket server FAILED on port %u, error=%s — trying %u", unsigned(port),
                           KLOG_TEXT(error), unsigned(quint16(port + 1)));
        qWarning() << "WebSocket server FAILED on port" << port << "— trying" << quint16(port + 1);
        if (!tryListen(acc.bindHost, quint16(port + 1), &error)) {
            LOG4CPLUS_ERROR_FMT(logger, "WebSocket server FAILED on both ports: %s", KLOG_TEXT(error));
            qWarning() << "WebSocket server FAILED on both ports:" << error;
            // The pointer is cleared so the isListening guard above and stop() both treat the
            // server as absent.
            wsServer->deleteLater();
            wsServer = nullptr;
            setLastError(
                QStringLiteral("ports %1 and %2 refused: %3").arg(port).arg(quint16(port + 1)).arg(error));
            return;
        }
    }
    // Holds the port actually bound, which may be port+1, for readers on other threads; stop()
    // resets it to 0.
    m_port.store(wsServer->serverPort());
    setLastError(QString());
    LOG4CPLUS_INFO_FMT(logger, "WebSocket server listening on port %u", unsigned(wsServer->serverPort()));

    connect(wsServer, &QWebSocketServer::newConnection, this, &WebSocketServer::onNewConnection);
    connect(wsServer, &QWebSocketServer::closed, this, &WebSocketServer::onClosed);
    // Web pages of other sites are refused during the handshake.
    connect(wsServer, &QWebSocketServer::originAuthenticationRequired, this,
            [this](QWebSocketCorsAuthenticator *auth) {
                // access() is read afresh here, so origins changed through setAccess apply to the
                // next handshake without a restart.
                const bool allowed =
                    RemoteAccessPolicy::originAllowed(auth->origin(), access().allowedOrigins);
                auth->setAllowed(allowed);
                if (!allowed)
                    LOG4CPLUS_WARN_FMT(logger, "WebSocket handshake refused: Origin %s not allowed",
                                       KLOG_TEXT(auth->origin().left(200)));
            });

    // Both timers are made once and reused across restarts; stop() only stops them.
    if (!timeTimer) {
        timeTimer = new QTimer(this);
        connect(timeTimer, &QTimer::timeout, this, &WebSocketServer::sendTimeToClients);
    }
    timeTimer->start(TimeIntervalMs);
    if (!drainTimer) {
        drainTimer = new QTimer(this);
        // With DrainPerTick this allows at most 10 jobs per 2 ms, about 5000 per second, before
        // jobs wait in the ring.
        drainTimer->setInterval(2);
        connect(drainTimer, &QTimer::timeout, this, &WebSocketServer::drainRingBuffer);
    }
    // Any leftover reader is dropped first. updateRingDrain then starts the drain only if clients
    // are already listed, which right after a start is normally not the case.
    releaseRingReader();
    updateRingDrain();
    LOG4CPLUS_INFO_FMT(logger, "WebSocketServer::start() done, server=%p isListening=%d",
                       static_cast<void *>(wsServer), int(wsServer->isListening()));
}

// The pointer is cleared, so a second call does nothing.
void WebSocketServer::releaseRingReader()
{
    if (ringReader) {
        JobRingBuffer::instance().removeReader(ringReader);
        ringReader = nullptr;
    }
}

// Timers stop first so no tick runs on half-removed state. The server's signals are cut before it
// closes, so neither newConnection nor closed reaches this object during teardown.
// announceClientCount runs last, once clientSockets is empty, so the drain stops and a count of 0
// is published. The discovery listener and its phone table go as well.
void WebSocketServer::stop()
{
    if (drainTimer)
        drainTimer->stop();
    if (timeTimer)
        timeTimer->stop();
    if (wsServer) {
        wsServer->disconnect();
        wsServer->close();
        wsServer->deleteLater();
        wsServer = nullptr;
    }
    m_port.store(0);
    // The list is emptied before any socket is closed. Each socket is also disconnected from this
    // object first, so socketDisconnected and dropPhoneLink do not run for them.
    const QList<QWebSocket *> sockets = clientSockets;
    clientSockets.clear();
    for (QWebSocket *socket : sockets) {
        socket->disconnect(this);
        socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
        socket->deleteLater();
    }
    // Phone links that are still connecting.
    const QList<QWebSocket *> links = m_phoneLinks.keys();
    m_phoneLinks.clear();
    for (QWebSocket *socket : links) {
        // A phone link that had connected is in clientSockets and was already closed above.
        if (sockets.contains(socket))
            continue;
        socket->disconnect(this);
        // A link that is still connecting is aborted instead of closed, since no handshake exists
        // to close.
        socket->abort();
        socket->deleteLater();
    }
    socketsById.clear();
    socketIds.clear();
    pendingOneShots.clear();
    m_droppedBySocket.clear();
    m_heldCommands.clear();
    stopDiscoveryListener();
    releaseRingReader();
    announceClientCount();
    LOG4CPLUS_INFO(logger, "WebSocketServer::stop()");
}

// Jobs go only to clients: without any, the ring is neither read nor polled. From the ring's head
// when the first client comes: what was published before is no news to anybody.
void WebSocketServer::updateRingDrain()
{
    if (!drainTimer)
        return;
    // Wanted only while a server exists and at least one client, accepted or phone link, is
    // listed.
    const bool wanted = wsServer && !clientSockets.isEmpty();
    // A reader is made only when the drain turns on; while the timer runs, the same reader keeps
    // its place in the ring.
    if (wanted && !drainTimer->isActive()) {
        releaseRingReader();
        ringReader = JobRingBuffer::instance().addReader();
        drainTimer->start();
    } else if (!wanted && drainTimer->isActive()) {
        drainTimer->stop();
        releaseRingReader();
    }
}

// Called after every change to clientSockets. It updates the drain first, then publishes the count
// both in an atomic for other threads and by signal.
void WebSocketServer::announceClientCount()
{
    updateRingDrain();
    m_clientCount.store(int(clientSockets.size()));
    emit clientCountChanged(int(clientSockets.size()));
}

// Sent as a stream frame, so a client that is behind loses this message instead of piling up more
// unsent data.
void WebSocketServer::sendText(const QString &message)
{
    for (QWebSocket *socket : std::as_const(clientSockets))
        sendFrame(socket, message, FrameKind::Stream);
}

// Returns false when the socket is gone or a stream frame was dropped. A stream frame is dropped
// once more than MaxUnsentBytes wait unsent on that socket. The warning tests the count before it
// is raised, so it is logged on the 1st, 1001st, 2001st drop and so on, and it prints 1, 1001,
// 2001.
bool WebSocketServer::sendFrame(QWebSocket *socket, const QString &message, FrameKind kind)
{
    if (!socket || !socket->isValid())
        return false;
    const qint64 unsent = socket->bytesToWrite();
    if (kind == FrameKind::Stream && unsent > MaxUnsentBytes) {
        // Counted across all clients and kept in an atomic, so it can be read from outside this
        // thread.
        m_droppedFrames.fetch_add(1);
        quint64 &dropped = m_droppedBySocket[socket];
        if (dropped++ % 1000 == 0)
            LOG4CPLUS_WARN_FMT(logger,
                               "client %llu does not keep up (%lld bytes unsent): %llu frames dropped so far",
                               static_cast<unsigned long long>(socketIds.value(socket)),
                               static_cast<long long>(unsent), static_cast<unsigned long long>(dropped));
        return false;
    }
    // Replies always go out: the commands that ask for them wait while the client is behind.
    socket->sendTextMessage(message);
    return true;
}

void WebSocketServer::sendJson(QWebSocket *socket, const QJsonObject &object, FrameKind kind)
{
    sendFrame(socket, compact(object), kind);
}

// Runs on each drain tick, and only while the timer is active, which is only while a reader
// exists. tryRead fills job and result for each entry, and each one is broadcast before the next
// is read.
void WebSocketServer::drainRingBuffer()
{
    QElapsedTimer clock;
    clock.start();
    int count = 0;
    JobPtr job;
    int result = 0;
    while (count < DrainPerTick && JobRingBuffer::instance().tryRead(ringReader, job, result)) {
        ++count;
        onJobFinished(job, result);
    }
    if (count > 0)
        LOG4CPLUS_DEBUG_FMT(logger, "drainRingBuffer consumed %d jobs", count);
    drainRingBufferPerf.record(clock.nsecsElapsed());
}

// Returns early when no client is listed, for example on a tick that comes after the last one
// left. The message is serialised once and the same text goes to every client.
void WebSocketServer::onJobFinished(JobPtr argJob, int result)
{
    PerfTimer::Scope scope(&onJobFinishedPerf);
    if (!argJob || clientSockets.isEmpty())
        return;
    // A copy is translated, so the shared job that other ring readers see stays unchanged.
    CJob copy = *argJob;
    translateJobResults(copy);
    const QString message = compact(jobToJson(copy, result));
    for (QWebSocket *socket : std::as_const(clientSockets))
        sendFrame(socket, message, FrameKind::Stream);
}

// A job with no ecu, job name or virtual name becomes an "unknown" placeholder with empty results
// and no resultCode. Otherwise an error object is added when result is not zero or the job has
// error text. For example, result 0 with the text "timeout" still gives error {code:0,
// text:"timeout"}.
QJsonObject WebSocketServer::jobToJson(const CJob &job, int result) const
{
    QJsonObject object;
    if (job.ecu.isEmpty() && job.jobName.isEmpty() && job.virtualName.isEmpty()) {
        object.insert(QStringLiteral("ecu"), QStringLiteral("unknown"));
        object.insert(QStringLiteral("jobname"), QStringLiteral("unknown"));
        object.insert(QStringLiteral("results"), QJsonArray());
        return object;
    }
    object.insert(QStringLiteral("ecu"), text(job.ecu));
    // jobname carries key() rather than the jobName field, the same key that run-once results use.
    object.insert(QStringLiteral("jobname"), job.key());
    object.insert(QStringLiteral("requestorId"), text(job.requestorId));
    QJsonArray results;
    for (const CJobResult &r : job.results) {
        QJsonObject item;
        item.insert(QStringLiteral("name"), text(r.name));
        item.insert(QStringLiteral("displayName"), text(r.displayName));
        item.insert(QStringLiteral("unit"), text(r.unit));
        item.insert(QStringLiteral("value"), r.valueText);
        results.append(item);
    }
    object.insert(QStringLiteral("results"), results);
    object.insert(QStringLiteral("resultCode"), result);
    if (result != 0 || !job.errorText.isEmpty()) {
        QJsonObject error;
        error.insert(QStringLiteral("code"), result);
        error.insert(QStringLiteral("text"), text(job.errorText));
        object.insert(QStringLiteral("error"), error);
    }
    return object;
}

// Closes a socket that was never admitted. It becomes a child of this server so it is deleted with
// it, and it deletes itself once it disconnects. The socket is the timer's context, so if it is
// already gone after RefusedCloseMs the lambda does not run.
void WebSocketServer::refuse(QWebSocket *socket, int closeCode, const QString &reason, const char *logText)
{
    LOG4CPLUS_WARN_FMT(logger, "WebSocket client %s refused: %s", KLOG_TEXT(socket->peerAddress().toString()),
                       logText);
    socket->setParent(this);
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    socket->close(QWebSocketProtocol::CloseCode(closeCode), reason);
    // A peer that never answers the close is cut off.
    QTimer::singleShot(RefusedCloseMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

// Checks run in this order: client limit, origin, then token. A socket that passes all of them
// becomes a client and gets an id and a greeting.
void WebSocketServer::onNewConnection()
{
    if (!wsServer)
        return;
    QWebSocket *socket = wsServer->nextPendingConnection();
    if (!socket)
        return;
    const WebSocketAccess acc = access();
    // The limit counts every listed client, connected phone links included.
    if (clientSockets.size() >= MaxClients) {
        refuse(socket, QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("too many clients"),
               "too many clients");
        return;
    }
    // Checked again with the settings as they are now, on top of the check in the handshake
    // callback.
    if (!RemoteAccessPolicy::originAllowed(socket->origin(), acc.allowedOrigins)) {
        refuse(socket, QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("origin not allowed"),
               "Origin not allowed");
        return;
    }
    // The token may come in the request URL or in the Authorization header; tokenFromRequest picks
    // it out. The log then says whether none was given or a wrong one.
    if (!acc.token.isEmpty()) {
        const QByteArray given = RemoteAccessPolicy::tokenFromRequest(
            socket->requestUrl(), socket->request().rawHeader(QByteArrayLiteral("Authorization")));
        if (!RemoteAccessPolicy::tokensEqual(given, acc.token.toUtf8())) {
            refuse(socket, QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unauthorized"),
                   given.isEmpty() ? "no access token" : "wrong access token");
            return;
        }
    }
    // Limits are set before the message handler is connected, so no oversized message reaches it.
    socket->setMaxAllowedIncomingMessageSize(MaxMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(MaxMessageBytes);
    connect(socket, &QWebSocket::textMessageReceived, this, &WebSocketServer::processTextMessage);
    connect(socket, &QWebSocket::disconnected, this, &WebSocketServer::socketDisconnected);
    // Each write that leaves the socket may bring it back under the limit, so held commands are
    // retried then.
    connect(socket, &QWebSocket::bytesWritten, this, [this, socket] { resumeHeldCommands(socket); });
    // Id 0 means "no id" to socketDisconnected and handleRunJobOnce, and phone links never get an
    // entry.
    const quint64 id = nextSocketId++;
    socketsById.insert(id, socket);
    socketIds.insert(socket, id);
    clientSockets.append(socket);
    LOG4CPLUS_INFO_FMT(logger, "WebSocket client %llu connected from %s (path %s)",
                       static_cast<unsigned long long>(id), KLOG_TEXT(socket->peerAddress().toString()),
                       KLOG_TEXT(socket->requestUrl().path().left(200)));
    announceClientCount();
    QJsonObject greeting;
    greeting.insert(QStringLiteral("connected"), true);
    // The client must echo this id in runJobOnce. It is sent as a JSON number, which is a double
    // and exact up to 2^53.
    greeting.insert(QStringLiteral("socketId"), double(id));
    sendJson(socket, greeting, FrameKind::Reply);
}

// Reached only by accepted clients; phone links go through dropPhoneLink. Their pending run-once
// entries are erased, so a job finishing later finds no entry and is only logged.
void WebSocketServer::socketDisconnected()
{
    auto *socket = qobject_cast<QWebSocket *>(sender());
    if (!socket)
        return;
    const quint64 id = socketIds.value(socket, 0);
    if (id != 0) {
        socketsById.remove(id);
        socketIds.remove(socket);
        for (auto it = pendingOneShots.begin(); it != pendingOneShots.end();) {
            if (it->socketId == id)
                it = pendingOneShots.erase(it);
            else
                ++it;
        }
    }
    forgetClient(socket);
    clientSockets.removeAll(socket);
    socket->deleteLater();
    announceClientCount();
}

// Drops the per-client drop counter and any held commands; shared by both disconnect paths.
void WebSocketServer::forgetClient(QWebSocket *socket)
{
    m_droppedBySocket.remove(socket);
    m_heldCommands.remove(socket);
}

// Broadcast every TimeIntervalMs as local time in ISO form. It is a stream frame, so a client that
// is behind misses ticks.
void WebSocketServer::sendTimeToClients()
{
    QJsonObject object;
    object.insert(QStringLiteral("time"), QDateTime::currentDateTime().toString(Qt::ISODate));
    const QString message = compact(object);
    for (QWebSocket *socket : std::as_const(clientSockets))
        sendFrame(socket, message, FrameKind::Stream);
}

void WebSocketServer::onClosed() {}

// ---- commands ----

QString WebSocketServer::pendingKey(quint64 socketId, const QString &requestId)
{
    // For example, socket 7 and request "abc" give "7:abc". Prefixing the socket id keeps equal
    // request ids from different clients apart.
    return QStringLiteral("%1:%2").arg(socketId).arg(requestId);
}

// The extra fields come first, so the ack name and requestId win if extra has the same keys. An
// empty requestId is left out, and every builder below does the same.
QJsonObject WebSocketServer::buildAckReply(const QString &requestId, const QString &ackName,
                                           const QJsonObject &extra)
{
    QJsonObject object = extra;
    object.insert(QStringLiteral("ack"), ackName);
    if (!requestId.isEmpty())
        object.insert(QStringLiteral("requestId"), requestId);
    return object;
}

QJsonObject WebSocketServer::buildErrorReply(const QString &requestId, const QString &code,
                                             const QString &message)
{
    QJsonObject object;
    object.insert(QStringLiteral("error"), true);
    object.insert(QStringLiteral("code"), code);
    object.insert(QStringLiteral("message"), message);
    if (!requestId.isEmpty())
        object.insert(QStringLiteral("requestId"), requestId);
    return object;
}

// count always equals the length of jobs.
QJsonObject WebSocketServer::buildListJobsReply(const QString &requestId, const QList<CJob> &jobs)
{
    QJsonArray array;
    for (const CJob &job : jobs) {
        QJsonObject item;
        item.insert(QStringLiteral("prg"), text(job.ecu));
        item.insert(QStringLiteral("job"), text(job.jobName));
        item.insert(QStringLiteral("virtualName"), text(job.virtualName));
        item.insert(QStringLiteral("argument"), text(job.argument));
        item.insert(QStringLiteral("requestorId"), text(job.requestorId));
        array.append(item);
    }
    QJsonObject object;
    object.insert(QStringLiteral("ack"), QStringLiteral("listJobs"));
    object.insert(QStringLiteral("jobs"), array);
    object.insert(QStringLiteral("count"), int(array.size()));
    if (!requestId.isEmpty())
        object.insert(QStringLiteral("requestId"), requestId);
    return object;
}

QJsonObject WebSocketServer::buildPongReply(const QString &requestId)
{
    QJsonObject object;
    object.insert(QStringLiteral("pong"), true);
    if (!requestId.isEmpty())
        object.insert(QStringLiteral("requestId"), requestId);
    return object;
}

// resultName is "OK" for 0; for example, result 5 gives "ERROR_5". Each result also carries its
// type text and numeric format, which the streamed job messages leave out.
QJsonObject WebSocketServer::buildRunJobOnceResult(const QString &requestId, const CJob &job, int result)
{
    QJsonArray results;
    for (const CJobResult &r : job.results) {
        QJsonObject item;
        item.insert(QStringLiteral("name"), text(r.name));
        item.insert(QStringLiteral("displayName"), text(r.displayName));
        item.insert(QStringLiteral("unit"), text(r.unit));
        item.insert(QStringLiteral("value"), r.valueText);
        item.insert(QStringLiteral("type"), text(r.type));
        item.insert(QStringLiteral("typeInt"), r.format);
        results.append(item);
    }
    QJsonObject object;
    object.insert(QStringLiteral("ack"), QStringLiteral("runJobOnceResult"));
    object.insert(QStringLiteral("ecu"), text(job.ecu));
    object.insert(QStringLiteral("jobname"), job.key());
    object.insert(QStringLiteral("result"), result);
    object.insert(QStringLiteral("resultName"),
                  result == 0 ? QStringLiteral("OK") : QStringLiteral("ERROR_%1").arg(result));
    object.insert(QStringLiteral("results"), results);
    object.insert(QStringLiteral("resultCount"), int(results.size()));
    if (!requestId.isEmpty())
        object.insert(QStringLiteral("requestId"), requestId);
    return object;
}

// An empty string means the job may run: either the setting allows destructive jobs or no pattern
// matches. Otherwise the message names the job and the first matching pattern.
QString WebSocketServer::destructiveRefusal(const QString &jobName) const
{
    if (access().allowDestructiveJobs)
        return {};
    const QString pattern = m_destructive.matchingPattern(jobName);
    if (pattern.isEmpty())
        return {};
    return QStringLiteral("job %1 changes the ECU (matches %2); remote clients may run it only when "
                          "services/websocket/allowDestructiveJobs is set")
        .arg(jobName, pattern);
}

// Connected for accepted clients and phone links alike. The sender is the socket that received the
// message.
void WebSocketServer::processTextMessage(const QString &message)
{
    auto *socket = qobject_cast<QWebSocket *>(sender());
    if (!socket)
        return;
    // A client that sends faster than it reads gets its answers in turn, as it reads them; what
    // it asked for earlier may be large through no fault of its own (other clients' jobs).
    if (m_heldCommands.contains(socket) || socket->bytesToWrite() > MaxUnsentReplyBytes) {
        holdCommand(socket, message);
        return;
    }
    handleCommand(socket, message);
}

// Counts the UTF-16 size, so a 100-character command adds 200 bytes. A client over
// MaxHeldCommandBytes is closed and the command that pushed it over is dropped. Its entry is
// removed first, so bytesWritten finds nothing to replay. close sends the reason and abort then
// cuts the link without waiting for an answer.
void WebSocketServer::holdCommand(QWebSocket *socket, const QString &message)
{
    HeldCommands &held = m_heldCommands[socket];
    held.bytes += message.size() * qint64(sizeof(QChar));
    if (held.bytes > MaxHeldCommandBytes) {
        LOG4CPLUS_WARN_FMT(logger, "client %llu reads none of its replies; closing it",
                           static_cast<unsigned long long>(socketIds.value(socket)));
        m_heldCommands.remove(socket);
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("client does not read"));
        socket->abort();
        return;
    }
    held.messages.append(message);
}

// Runs one held command per round and stops as soon as the client is behind again. The entry is
// erased before its last command runs, so from then on new messages go straight through
// processTextMessage.
void WebSocketServer::resumeHeldCommands(QWebSocket *socket)
{
    // Looked up afresh each round: a command may end the client (and its entry) on the way.
    for (auto it = m_heldCommands.find(socket); it != m_heldCommands.end();
         it = m_heldCommands.find(socket)) {
        if (!socket->isValid()) {
            m_heldCommands.erase(it);
            return;
        }
        if (socket->bytesToWrite() > MaxUnsentReplyBytes)
            return;
        const QString message = it->messages.takeFirst();
        it->bytes -= message.size() * qint64(sizeof(QChar));
        if (it->messages.isEmpty())
            m_heldCommands.erase(it);
        handleCommand(socket, message);
    }
}

// Replies to a message that does not parse carry no requestId. Phone links may not start, stop or
// list jobs unless phoneCommands is set; ping and runJobOnce are not gated. A phone link has no
// socket id, so its runJobOnce ends in INVALID_SOCKET_ID.
void WebSocketServer::handleCommand(QWebSocket *socket, const QString &message)
{
    const std::unique_ptr<WsMessage> msg = parseWsMessage(message);
    if (!msg) {
        sendJson(socket,
                 buildErrorReply(QString(), QStringLiteral("UNKNOWN_COMMAND"),
                                 QStringLiteral("Unrecognized or invalid message")),
                 FrameKind::Reply);
        return;
    }
    const QString &requestId = msg->requestId;
    QJsonObject reply;
    QString error;
    const bool gated = msg->type == WsMessage::StartJob || msg->type == WsMessage::StopJob ||
                       msg->type == WsMessage::ListJobs;
    if (gated && m_phoneLinks.contains(socket) && !access().allowPhoneCommands) {
        sendJson(socket,
                 buildErrorReply(requestId, QStringLiteral("COMMANDS_NOT_ALLOWED"),
                                 QStringLiteral("phone links may not run commands unless "
                                                "services/websocket/phoneCommands is set")),
                 FrameKind::Reply);
        return;
    }
    switch (msg->type) {
    // Checks in order: names, then the requestor id, argument, destructive refusal and job limit,
    // and finally the start itself. Only the first failure is replied.
    case WsMessage::StartJob: {
        const auto &m = static_cast<const WsStartJobMsg &>(*msg);
        const QJsonObject extra{{QStringLiteral("prg"), m.prg}, {QStringLiteral("job"), m.job}};
        // The tag goes into every client's job stream, the argument into every client's list.
        QString badName = JobNames::startProblem(m.prg, m.job, m.virtualName);
        // A requestor id problem counts only when the names are fine, so each reply names a single
        // problem.
        if (const QString badTag = JobNames::requestorIdProblem(m.requestorId);
            badName.isEmpty() && !badTag.isEmpty())
            badName = QStringLiteral("requestor id ") + badTag;
        const QString badArgument = JobNames::argumentProblem(m.arg);
        const QString refusal = destructiveRefusal(m.job);
        if (!badName.isEmpty()) {
            reply = buildErrorReply(requestId, QStringLiteral("INVALID_NAME"), badName);
        } else if (!badArgument.isEmpty()) {
            reply = buildErrorReply(requestId, QStringLiteral("INVALID_ARGUMENT"),
                                    QStringLiteral("argument ") + badArgument);
        } else if (!refusal.isEmpty()) {
            reply = buildErrorReply(requestId, QStringLiteral("DESTRUCTIVE_JOB_REFUSED"), refusal);
        } else if (jobQueueManager->managedJobs().size() >= MaxManagedJobs) {
            reply = buildErrorReply(requestId, QStringLiteral("START_FAILED"),
                                    QStringLiteral("at most %1 jobs may be polled for remote clients; stop "
                                                   "one first")
                                        .arg(MaxManagedJobs));
        } else if (jobQueueManager->startJob(
                       JobStartParams{m.prg, m.job, m.arg, m.virtualName, m.requestorId}, &error)) {
            reply = buildAckReply(requestId, QStringLiteral("startJob"), extra);
        } else {
            reply = buildErrorReply(requestId, QStringLiteral("START_FAILED"), error);
        }
        break;
    }
    case WsMessage::StopJob: {
        const auto &m = static_cast<const WsStopJobMsg &>(*msg);
        const QJsonObject extra{{QStringLiteral("prg"), m.prg}, {QStringLiteral("job"), m.job}};
        // Without a virtual name the job is found by program and job name alone; with one, by the
        // full start parameters.
        const bool stopped =
            m.virtualName.isEmpty()
                ? jobQueueManager->stopJob(m.prg, m.job, &error)
                : jobQueueManager->stopJob(JobStartParams{m.prg, m.job, {}, m.virtualName, {}}, &error);
        reply = stopped ? buildAckReply(requestId, QStringLiteral("stopJob"), extra)
                        : buildErrorReply(requestId, QStringLiteral("STOP_FAILED"), error);
        break;
    }
    case WsMessage::ListJobs:
        reply = buildListJobsReply(requestId, jobQueueManager->managedJobs());
        break;
    case WsMessage::Ping:
        reply = buildPongReply(requestId);
        break;
    case WsMessage::RunJobOnce:
        reply = handleRunJobOnce(socket, static_cast<const WsRunJobOnceMsg &>(*msg));
        // An empty reply means handleRunJobOnce has already sent its ack, and the result follows
        // later from onOneShotFinished.
        if (reply.isEmpty())
            return; // acknowledged and queued
        break;
    // Other message types get no reply.
    default:
        return;
    }
    sendJson(socket, reply, FrameKind::Reply);
}

// An empty object when the job was acknowledged and queued; else the error reply.
QJsonObject WebSocketServer::handleRunJobOnce(QWebSocket *sender, const WsRunJobOnceMsg &msg)
{
    const QString &requestId = msg.requestId;
    const quint64 id = socketIds.value(sender, 0);
    if (id == 0 || id != msg.socketId)
        return buildErrorReply(requestId, QStringLiteral("INVALID_SOCKET_ID"),
                               QStringLiteral("Socket ID mismatch or not assigned"));
    QRunnerThread *runner = runnerThread.load();
    if (!runner)
        return buildErrorReply(requestId, QStringLiteral("RUNNER_NOT_READY"),
                               QStringLiteral("Runner thread not available"));
    const QString badName = JobNames::startProblem(msg.prg, msg.job);
    if (!badName.isEmpty())
        return buildErrorReply(requestId, QStringLiteral("INVALID_NAME"), badName);
    const QString badArgument = JobNames::argumentProblem(msg.arg);
    if (!badArgument.isEmpty())
        return buildErrorReply(requestId, QStringLiteral("INVALID_ARGUMENT"),
                               QStringLiteral("argument ") + badArgument);
    const QString refusal = destructiveRefusal(msg.job);
    if (!refusal.isEmpty())
        return buildErrorReply(requestId, QStringLiteral("DESTRUCTIVE_JOB_REFUSED"), refusal);
    const QString key = pendingKey(id, requestId);
    if (pendingOneShots.contains(key))
        return buildErrorReply(requestId, QStringLiteral("DUPLICATE_REQUEST_ID"),
                               QStringLiteral("a run-once request with this requestId is still running"));
    int pendingOfClient = 0;
    for (const PendingOneShot &p : std::as_const(pendingOneShots))
        if (p.socketId == id)
            ++pendingOfClient;
    if (pendingOfClient >= MaxPendingPerClient)
        return buildErrorReply(
            requestId, QStringLiteral("TOO_MANY_PENDING"),
            QStringLiteral("at most %1 run-once requests may wait per client").arg(MaxPendingPerClient));

    CJob job(JobText::toBytes(msg.prg), JobText::toBytes(msg.job));
    if (!msg.arg.isEmpty())
        job.argument = JobText::toBytes(msg.arg);
    job.requestorId = JobText::toBytes(QStringLiteral("ws-once-%1").arg(id));
    // Recorded before the ack and before the job goes to the runner, so a finish reported back
    // finds the entry.
    pendingOneShots.insert(key, PendingOneShot{id, requestId, QDateTime::currentMSecsSinceEpoch()});
    sendJson(sender,
             buildAckReply(requestId, QStringLiteral("runJobOnce"),
                           QJsonObject{{QStringLiteral("prg"), msg.prg}, {QStringLiteral("job"), msg.job}}),
             FrameKind::Reply);
    runner->executeOneShot(job, id, requestId);
    return {};
}

// Finds nothing when the client disconnected meanwhile, since socketDisconnected erased its
// entries. The entry is removed first, so a result that cannot be delivered still frees the
// client's pending slot.
void WebSocketServer::onOneShotFinished(quint64 socketId, const QString &requestId, JobPtr job, int result)
{
    const QString key = pendingKey(socketId, requestId);
    if (!pendingOneShots.remove(key)) {
        LOG4CPLUS_WARN_FMT(logger, "OneShot finished but no pending entry for key=%s", KLOG_TEXT(key));
        return;
    }
    QWebSocket *socket = socketsById.value(socketId, nullptr);
    if (!socket || !socket->isValid() || !job) {
        LOG4CPLUS_WARN_FMT(logger, "OneShot finished but client disconnected, socketId=%llu",
                           static_cast<unsigned long long>(socketId));
        return;
    }
    sendJson(socket, buildRunJobOnceResult(requestId, *job, result), FrameKind::Reply);
}

// ---- phone discovery and outgoing phone links ----

namespace {

// 127/8, 10/8, 172.16/12, 192.168/16, 169.254/16; ::1, fc00::/7, fe80::/10.
bool isLocalNetworkAddress(const QHostAddress &address)
{
    if (address.isLoopback() || address.isLinkLocal())
        return true;
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return (v4 >> 24) == 10 || (v4 >> 20) == 0xAC1 || (v4 >> 16) == 0xC0A8;
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return (address.toIPv6Address()[0] & 0xFE) == 0xFC;
    return false;
}

} // namespace

// Replaces the time source used for phone expiry; an empty function brings back the system clock.
// It shares the access mutex.
void WebSocketServer::setClock(std::function<qint64()> clock)
{
    QMutexLocker lock(&m_accessMutex);
    m_clock = std::move(clock);
}

qint64 WebSocketServer::nowMs() const
{
    QMutexLocker lock(&m_accessMutex);
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

// Binds any IPv4 address with shared reuse, so other listeners on the same port can coexist. If
// binding fails the socket is cleared, so a later call can try again. If joining the multicast
// group fails, the listener keeps running for broadcasts.
void WebSocketServer::startDiscoveryListener(quint16 beaconPort)
{
    if (discoverySocket) {
        LOG4CPLUS_INFO(logger, "Discovery listener already running");
        return;
    }
    discoverySocket = new QUdpSocket(this);
    if (!discoverySocket->bind(QHostAddress(QHostAddress::AnyIPv4), beaconPort,
                               QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        LOG4CPLUS_ERROR_FMT(logger, "Failed to bind discovery listener to port %u", unsigned(beaconPort));
        discoverySocket->deleteLater();
        discoverySocket = nullptr;
        return;
    }
    if (discoverySocket->joinMulticastGroup(QHostAddress(QStringLiteral("224.0.0.251"))))
        LOG4CPLUS_INFO(logger, "Joined multicast group 224.0.0.251");
    else
        LOG4CPLUS_WARN(logger, "Failed to join multicast group 224.0.0.251, falling back to broadcast only");
    connect(discoverySocket, &QUdpSocket::readyRead, this, &WebSocketServer::onDiscoveryDatagram);
    LOG4CPLUS_INFO_FMT(logger, "Discovery listener started on UDP port %u", unsigned(beaconPort));
}

// The phone table is cleared even when no listener was running.
void WebSocketServer::stopDiscoveryListener()
{
    if (discoverySocket) {
        discoverySocket->disconnect(this);
        discoverySocket->close();
        discoverySocket->deleteLater();
        discoverySocket = nullptr;
        LOG4CPLUS_INFO(logger, "Discovery listener stopped");
    }
    discoveredPhones.clear();
}

// One timestamp serves the whole batch. An oversized datagram is read with a size of 0, which
// removes it from the queue without keeping its data. Phones silent for more than PhoneExpiryMs
// are removed after the batch.
void WebSocketServer::onDiscoveryDatagram()
{
    const qint64 now = nowMs();
    while (discoverySocket && discoverySocket->hasPendingDatagrams()) {
        const qint64 size = discoverySocket->pendingDatagramSize();
        if (size > MaxBeaconBytes) {
            const QNetworkDatagram dropped = discoverySocket->receiveDatagram(0);
            LOG4CPLUS_DEBUG_FMT(logger, "Discovery: datagram of %lld bytes from %s ignored",
                                static_cast<long long>(size), KLOG_TEXT(dropped.senderAddress().toString()));
            continue;
        }
        const QNetworkDatagram datagram = discoverySocket->receiveDatagram(MaxBeaconBytes);
        handleBeacon(datagram.data(), datagram.senderAddress(), quint16(datagram.senderPort()), now);
    }
    discoveredPhones.removeIf(
        [now](const DiscoveredPhone &phone) { return now - phone.lastSeen > PhoneExpiryMs; });
}

void WebSocketServer::handleBeacon(const QByteArray &data, const QHostAddress &sender, quint16 senderPort,
                                   qint64 now)
{
    LOG4CPLUS_DEBUG_FMT(logger, "Discovery datagram from %s:%u data=%s", KLOG_TEXT(sender.toString()),
                        unsigned(senderPort), KLOG_TEXT(text(data)));
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        LOG4CPLUS_DEBUG(logger, "Discovery: invalid JSON");
        return;
    }
    const QJsonObject beacon = doc.object();
    const QString type = beacon.value(QStringLiteral("type")).toString();
    if (type != QLatin1String("korvu-beacon")) {
        LOG4CPLUS_DEBUG_FMT(logger, "Discovery: wrong type='%s'", KLOG_TEXT(type.left(100)));
        return;
    }
    const QString ip = beacon.value(QStringLiteral("ip")).toString();
    const quint16 port = quint16(beacon.value(QStringLiteral("port")).toInteger() & 0xFFFF);
    if (ip.isEmpty() || port == 0) {
        LOG4CPLUS_DEBUG(logger, "Discovery: empty ip or port");
        return;
    }
    // Only a phone on this network may name itself, and only with the address it sends from.
    QHostAddress named;
    if (!named.setAddress(ip) || named.toString() != ip || !isLocalNetworkAddress(named)) {
        LOG4CPLUS_DEBUG_FMT(logger, "Discovery: ip '%s' is not a local network address",
                            KLOG_TEXT(ip.left(100)));
        return;
    }
    if (!named.isEqual(sender, QHostAddress::ConvertV4MappedToIPv4)) {
        LOG4CPLUS_DEBUG_FMT(logger, "Discovery: ip '%s' differs from the sender %s", KLOG_TEXT(ip),
                            KLOG_TEXT(sender.toString()));
        return;
    }
    // A known phone only gets its lastSeen refreshed and is not announced again. The same ip with
    // another port counts as a separate phone.
    for (DiscoveredPhone &phone : discoveredPhones) {
        if (phone.ip == ip && phone.port == port) {
            phone.lastSeen = now;
            return;
        }
    }
    // Forget the silent ones first, so a full table makes room for a new phone.
    discoveredPhones.removeIf(
        [now](const DiscoveredPhone &phone) { return now - phone.lastSeen > PhoneExpiryMs; });
    if (discoveredPhones.size() >= MaxDiscoveredPhones) {
        LOG4CPLUS_DEBUG_FMT(logger, "Discovery: %d phones known already, %s:%u ignored", MaxDiscoveredPhones,
                            KLOG_TEXT(ip), unsigned(port));
        return;
    }
    discoveredPhones.append(DiscoveredPhone{ip, port, now});
    LOG4CPLUS_INFO_FMT(logger, "New phone discovered: %s:%u (total=%d)", KLOG_TEXT(ip), unsigned(port),
                       int(discoveredPhones.size()));
    emit phoneDiscovered(ip, port);
}

// Looks only at clientSockets, which holds phone links only after they connect. Links still
// connecting are found in m_phoneLinks by connectToPhone. url.port() gives -1 when the URL has no
// port.
bool WebSocketServer::isConnectedToPhone(const QString &ip, quint16 port) const
{
    for (QWebSocket *socket : clientSockets) {
        if (!socket || !socket->isValid())
            continue;
        const QUrl url = socket->requestUrl();
        if (url.host(QUrl::FullyDecoded) == ip && url.port() == int(port))
            return true;
    }
    return false;
}

// Skipped when the phone is connected, is still connecting, MaxPhoneLinks links are open, or the
// ip is not numeric. The socket joins clientSockets only once it connects. From then on it gets
// the stream and its commands go through processTextMessage, gated by phoneCommands.
void WebSocketServer::connectToPhone(const QString &ip, quint16 port)
{
    if (isConnectedToPhone(ip, port)) {
        LOG4CPLUS_DEBUG_FMT(logger, "Already connected to phone %s:%u", KLOG_TEXT(ip), unsigned(port));
        return;
    }
    const QPair<QString, quint16> phone(ip, port);
    if (std::find(m_phoneLinks.cbegin(), m_phoneLinks.cend(), phone) != m_phoneLinks.cend()) {
        LOG4CPLUS_DEBUG_FMT(logger, "Already connecting to phone %s:%u", KLOG_TEXT(ip), unsigned(port));
        return;
    }
    if (m_phoneLinks.size() >= MaxPhoneLinks) {
        LOG4CPLUS_WARN_FMT(logger, "Not connecting to phone %s:%u: %d phone links open already",
                           KLOG_TEXT(ip), unsigned(port), MaxPhoneLinks);
        return;
    }
    QHostAddress address;
    if (!address.setAddress(ip)) {
        LOG4CPLUS_WARN_FMT(logger, "Not connecting to phone '%s': no IP address", KLOG_TEXT(ip.left(100)));
        return;
    }
    LOG4CPLUS_INFO_FMT(logger, "Connecting to phone WebSocket at %s:%u", KLOG_TEXT(ip), unsigned(port));
    // An empty origin; the socket is a child of this server, so stop() or the server's deletion
    // ends it.
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setMaxAllowedIncomingMessageSize(MaxMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(MaxMessageBytes);
    m_phoneLinks.insert(socket, phone);
    connect(socket, &QWebSocket::connected, this, [this, socket, ip, port] {
        LOG4CPLUS_INFO_FMT(logger, "Connected to phone WebSocket at %s:%u, total clients=%d", KLOG_TEXT(ip),
                           unsigned(port), int(clientSockets.size()));
        clientSockets.append(socket);
        announceClientCount();
    });
    connect(socket, &QWebSocket::disconnected, this, [this, socket, ip, port] {
        LOG4CPLUS_INFO_FMT(logger, "Disconnected from phone WebSocket %s:%u", KLOG_TEXT(ip), unsigned(port));
        dropPhoneLink(socket);
    });
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this, socket, ip, port](QAbstractSocket::SocketError error) {
                LOG4CPLUS_WARN_FMT(logger, "Phone WebSocket error connecting to %s:%u error=%d",
                                   KLOG_TEXT(ip), unsigned(port), int(error));
                dropPhoneLink(socket);
            });
    connect(socket, &QWebSocket::textMessageReceived, this, &WebSocketServer::processTextMessage);
    connect(socket, &QWebSocket::bytesWritten, this, [this, socket] { resumeHeldCommands(socket); });
    QUrl url;
    url.setScheme(QStringLiteral("ws"));
    url.setHost(ip);
    url.setPort(port);
    url.setPath(QStringLiteral("/ws"));
    socket->open(url);
}

// Removal from m_phoneLinks is the guard, so the first of error and disconnected tears the link
// down and later calls return. Its signals are cut before it is deleted, so no handler runs on it
// afterwards.
void WebSocketServer::dropPhoneLink(QWebSocket *socket)
{
    // error and disconnected may both come; the second finds nothing left to do.
    if (!m_phoneLinks.remove(socket))
        return;
    socket->disconnect(this);
    forgetClient(socket);
    clientSockets.removeAll(socket);
    socket->deleteLater();
    announceClientCount();
}

// Each phone still goes through connectToPhone's checks, so phones still connecting, a full link
// table or non-numeric addresses are skipped there.
void WebSocketServer::connectToAllDiscoveredPhones()
{
    const QList<DiscoveredPhone> phones = discoveredPhones;
    for (const DiscoveredPhone &phone : phones)
        if (!isConnectedToPhone(phone.ip, phone.port))
            connectToPhone(phone.ip, phone.port);
}
