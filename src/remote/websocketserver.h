#pragma once
#include "base/perftimer.h"
#include "jobs/cjob.h"
#include "remote/destructivejoblist.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <log4cplus/logger.h>

class JobQueueManager;
class QHostAddress;
class QRunnerThread;
class QThread;
class QTimer;
class QUdpSocket;
class QWebSocket;
class QWebSocketServer;
struct JobRingCursor;

// Who may connect. Without a token only loopback addresses may be bound; with one, every client
// must send it ("?token=" or "Authorization: Bearer").
struct WebSocketAccess
{
    QString bindHost = QStringLiteral("127.0.0.1");
    QStringList allowedOrigins;
    bool allowDestructiveJobs = false;
    // Whether outgoing phone links may start, stop and list polled jobs.
    bool allowPhoneCommands = false;
    QString token;

    // Group "services": websocket/bindHost, websocket/allowedOrigins, websocket/allowDestructiveJobs,
    // websocket/phoneCommands.
    // The token lives in the SecretStore, never in the settings file.
    static WebSocketAccess fromSettings();
};

// A phone heard by its UDP beacon.
struct DiscoveredPhone
{
    QString ip;
    quint16 port = 0;
    qint64 lastSeen = 0; // ms since the epoch
};

// A run-once request waiting for the runner's answer.
struct PendingOneShot
{
    quint64 socketId = 0;
    QString requestId;
    qint64 acceptedAtMs = 0;
};

// Streams every finished job and the time to phone apps and local tools over WebSocket and
// answers their commands (start, stop and list polled jobs, ping, run a job once). Lives on a
// thread of its own; everything but setRunnerThread, setAccess and the counters runs there.
class WebSocketServer : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxClients = 32;
    static constexpr qint64 MaxMessageBytes = 64 * 1024;
    // Job and time frames to a client with more than this unsent are dropped (and counted).
    static constexpr qint64 MaxUnsentBytes = 1024 * 1024;
    // The commands of a client with more than this unsent wait until it has read more of it.
    static constexpr qint64 MaxUnsentReplyBytes = MaxUnsentBytes;
    // A client whose waiting commands pass this (as held in memory) does not read: it is closed.
    static constexpr qint64 MaxHeldCommandBytes = 1024 * 1024;
    static constexpr int MaxManagedJobs = 64;
    static constexpr int MaxPendingPerClient = 16;
    static constexpr int HandshakeTimeoutMs = 10000;
    static constexpr int TimeIntervalMs = 5000;
    static constexpr quint16 DefaultBeaconPort = 9999;
    static constexpr int MaxDiscoveredPhones = 16;
    static constexpr int MaxPhoneLinks = 8;
    static constexpr qint64 MaxBeaconBytes = 1024;
    // A phone not heard for longer than this is forgotten at the next datagram.
    static constexpr qint64 PhoneExpiryMs = 60000;

    explicit WebSocketServer(QObject *parent = nullptr);
    ~WebSocketServer() override;

    void moveToWorkerThread();
    QThread *workerThread() const { return m_workerThread; }
    // Any thread, once at start-up.
    void setRunnerThread(QRunnerThread *runner);
    // Any thread; used by the next start and by every later handshake.
    void setAccess(const WebSocketAccess &access);

    // Any thread: the bound port, 0 while not listening.
    quint16 listeningPort() const { return m_port.load(); }
    // Any thread: the open client sockets, as last announced by clientCountChanged.
    int clientCount() const { return m_clientCount.load(); }
    // Any thread: why the last start failed, empty when it succeeded or none failed since.
    QString lastError() const;
    // Any thread: starts finished (succeeded or failed) so far.
    quint64 startCount() const { return m_startCount.load(); }
    // Any thread: job and time frames not sent because a client did not read.
    quint64 droppedFrames() const { return m_droppedFrames.load(); }
    // Before the listener starts: where beacon ages are measured (ms since the epoch).
    void setClock(std::function<qint64()> clock);

    // Server thread: whether an open socket to that phone exists.
    bool isConnectedToPhone(const QString &ip, quint16 port) const;

    QJsonObject jobToJson(const CJob &job, int result) const;
    static QString pendingKey(quint64 socketId, const QString &requestId);
    static QJsonObject buildAckReply(const QString &requestId, const QString &ackName,
                                     const QJsonObject &extra);
    static QJsonObject buildErrorReply(const QString &requestId, const QString &code, const QString &message);
    static QJsonObject buildListJobsReply(const QString &requestId, const QList<CJob> &jobs);
    static QJsonObject buildPongReply(const QString &requestId);
    static QJsonObject buildRunJobOnceResult(const QString &requestId, const CJob &job, int result);

signals:
    void clientCountChanged(int count);
    void phoneDiscovered(const QString &ip, quint16 port);

public slots:
    void start(quint16 port);
    void stop();
    void sendText(const QString &text);
    void onJobFinished(JobPtr argJob, int result);
    void drainRingBuffer();
    void onOneShotFinished(quint64 socketId, const QString &requestId, JobPtr job, int result);
    void onNewConnection();
    void processTextMessage(const QString &message);
    void socketDisconnected();
    void sendTimeToClients();
    void onClosed();
    void startDiscoveryListener(quint16 beaconPort = DefaultBeaconPort);
    void stopDiscoveryListener();
    void onDiscoveryDatagram();
    void connectToPhone(const QString &ip, quint16 port);
    void connectToAllDiscoveredPhones();

private:
    enum class FrameKind
    {
        Stream, // job and time frames: dropped when the client falls behind
        Reply   // answers to the client's own commands
    };
    bool sendFrame(QWebSocket *socket, const QString &text, FrameKind kind);
    void handleCommand(QWebSocket *socket, const QString &message);
    void holdCommand(QWebSocket *socket, const QString &message);
    void resumeHeldCommands(QWebSocket *socket);
    void forgetClient(QWebSocket *socket);
    void sendJson(QWebSocket *socket, const QJsonObject &object, FrameKind kind);
    void refuse(QWebSocket *socket, int closeCode, const QString &reason, const char *logText);
    bool tryListen(const QString &host, quint16 port, QString *error);
    QJsonObject handleRunJobOnce(QWebSocket *sender, const class WsRunJobOnceMsg &msg);
    QString destructiveRefusal(const QString &jobName) const;
    WebSocketAccess access() const;
    void announceClientCount();
    void releaseRingReader();
    void updateRingDrain();
    void handleBeacon(const QByteArray &data, const QHostAddress &sender, quint16 senderPort, qint64 now);
    void dropPhoneLink(QWebSocket *socket);
    qint64 nowMs() const;

    QWebSocketServer *wsServer = nullptr;
    QList<QWebSocket *> clientSockets;
    QTimer *timeTimer = nullptr;
    QTimer *drainTimer = nullptr;
    JobRingCursor *ringReader = nullptr;
    log4cplus::Logger logger;
    JobQueueManager *jobQueueManager = nullptr;
    std::atomic<QRunnerThread *> runnerThread{nullptr};
    quint64 nextSocketId = 1;
    QHash<quint64, QWebSocket *> socketsById;
    QHash<QWebSocket *, quint64> socketIds;
    QHash<QString, PendingOneShot> pendingOneShots;
    PerfTimer onJobFinishedPerf;
    PerfTimer drainRingBufferPerf;

    QThread *m_workerThread = nullptr;
    mutable QMutex m_accessMutex;
    WebSocketAccess m_access;
    DestructiveJobList m_destructive;
    QHash<QWebSocket *, quint64> m_droppedBySocket;
    // Commands that came while the client had too much unread, in order.
    struct HeldCommands
    {
        QStringList messages;
        qint64 bytes = 0;
    };
    QHash<QWebSocket *, HeldCommands> m_heldCommands;
    QUdpSocket *discoverySocket = nullptr;
    QList<DiscoveredPhone> discoveredPhones;
    // Outgoing phone links, open or still connecting, with the phone they go to.
    QHash<QWebSocket *, QPair<QString, quint16>> m_phoneLinks;
    std::function<qint64()> m_clock;
    std::atomic<quint16> m_port{0};
    std::atomic<int> m_clientCount{0};
    std::atomic<quint64> m_startCount{0};
    mutable QMutex m_errorMutex;
    QString m_lastError;
    void setLastError(const QString &error);
    std::atomic<quint64> m_droppedFrames{0};
};
