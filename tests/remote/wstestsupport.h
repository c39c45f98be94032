/*
 * ServerFixture creates a WebSocketServer, moves it onto its worker thread and runs start and stop
 * there through blocking queued calls, so the test thread gets the bound port straight back.
 * WsTestClient lives on the test thread and appends every text frame it receives, both raw and
 * parsed, to lists that its wait helpers scan while QTest spins the event loop. A test starts the
 * fixture, opens a client on url(), then sends requests and waits for matching frames. The
 * destructor stops the server before it quits and joins the worker thread.
 */
#pragma once
// A WebSocket server on its own thread and test clients that collect what they receive.
#include "remote/websocketserver.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QNetworkRequest>
#include <QTest>
#include <QThread>
#include <QWebSocket>
#include <functional>

class ServerFixture
{
public:
    // Access is set while the server still lives on this thread, before moveToWorkerThread hands
    // it over; the thread pointer is read back afterwards so the destructor can quit and join it.
    explicit ServerFixture(const WebSocketAccess &access = {})
    {
        server = new WebSocketServer;
        server->setAccess(access);
        server->moveToWorkerThread();
        thread = server->workerThread();
    }
    // Stop runs first as a blocking call on the worker thread, and only then is the thread asked
    // to quit and joined for up to five seconds; in the other order the blocking call would wait
    // on a thread with no running event loop.
    ~ServerFixture()
    {
        stop();
        thread->quit();
        thread->wait(5000);
    }
    ServerFixture(const ServerFixture &) = delete;
    ServerFixture &operator=(const ServerFixture &) = delete;

    // The port, 0 by default, is passed on unchanged; the blocking call returns only after start
    // has run on the worker thread, so listeningPort() already reflects it.
    quint16 start(quint16 port = 0)
    {
        QMetaObject::invokeMethod(server, "start", Qt::BlockingQueuedConnection, Q_ARG(quint16, port));
        return server->listeningPort();
    }
    void stop() { QMetaObject::invokeMethod(server, "stop", Qt::BlockingQueuedConnection); }
    void setAccess(const WebSocketAccess &access) { server->setAccess(access); }
    QUrl url(const QString &suffix = QString()) const
    {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1/%2").arg(server->listeningPort()).arg(suffix));
    }

    WebSocketServer *server = nullptr;
    QThread *thread = nullptr;
};

// A client on the test thread that keeps every frame it gets.
class WsTestClient : public QObject
{
public:
    // The origin string goes to the socket's constructor; the handlers below run on this thread
    // whenever the test spins the event loop in qWaitFor or qWait.
    explicit WsTestClient(const QString &origin = QString()) : socket(origin)
    {
        // Each text frame is kept twice, so the indexes in raw and frames match; a text that is
        // not a JSON object parses to an empty object rather than being dropped.
        QObject::connect(&socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
            raw << text;
            frames << QJsonDocument::fromJson(text.toUtf8()).object();
        });
        QObject::connect(&socket, &QWebSocket::connected, this, [this] { connected = true; });
        // closeCode stays -1 until a disconnect and then holds the socket's close code.
        QObject::connect(&socket, &QWebSocket::disconnected, this, [this] {
            closed = true;
            closeCode = int(socket.closeCode());
        });
    }

    // The Authorization header is set only for a non-empty value, so a test can also open without
    // one.
    void open(const QUrl &url, const QByteArray &authorization = QByteArray())
    {
        QNetworkRequest request(url);
        if (!authorization.isEmpty())
            request.setRawHeader("Authorization", authorization);
        socket.open(request);
    }
    // Waits until a first frame arrives or the socket closes, then succeeds only if that first
    // frame has connected set to true; a timeout or a close with no frame gives false.
    bool openAndGreet(const QUrl &url, int timeoutMs = 5000)
    {
        open(url);
        return QTest::qWaitFor([this] { return !frames.isEmpty() || closed; }, timeoutMs) &&
               !frames.isEmpty() && frames.first().value(QStringLiteral("connected")).toBool();
    }
    // The socketId is read from the first frame, the greeting; JSON numbers come back as doubles,
    // hence the conversion, and the result is 0 before any frame.
    quint64 id() const
    {
        return frames.isEmpty() ? 0 : quint64(frames.first().value(QStringLiteral("socketId")).toDouble());
    }
    void send(const QJsonObject &object)
    {
        socket.sendTextMessage(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    }
    // The first frame from index on that satisfies the test, or an empty object.
    QJsonObject waitFor(const std::function<bool(const QJsonObject &)> &test, int timeoutMs = 5000,
                        int *at = nullptr, int from = 0)
    {
        // Each poll rescans from index from, so a frame that arrives during the wait is found;
        // found stays -1 if the timeout passes.
        int found = -1;
        (void)QTest::qWaitFor(
            [&] {
                for (int i = from; i < frames.size(); ++i)
                    if (test(frames.at(i))) {
                        found = i;
                        return true;
                    }
                return false;
            },
            timeoutMs);
        // at receives the matching index, or -1 on timeout.
        if (at)
            *at = found;
        return found < 0 ? QJsonObject() : frames.at(found);
    }
    // The value is compared as a string, and a missing or non-string value reads as an empty
    // string.
    QJsonObject waitForKey(const QString &key, const QString &value, int timeoutMs = 5000, int *at = nullptr)
    {
        return waitFor([&](const QJsonObject &o) { return o.value(key).toString() == value; }, timeoutMs, at);
    }
    // A request and its reply, matched by requestId among the frames that come after it.
    QJsonObject request(QJsonObject object, const QString &requestId, int timeoutMs = 5000)
    {
        object.insert(QStringLiteral("requestId"), requestId);
        // from is taken before sending, so a reply left from an earlier request with the same
        // requestId is not taken for this one; with 3 frames already kept, only frames from index
        // 3 on are searched.
        const int from = int(frames.size());
        send(object);
        return waitFor(
            [&](const QJsonObject &o) {
                return o.value(QStringLiteral("requestId")).toString() == requestId;
            },
            timeoutMs, nullptr, from);
    }

    QWebSocket socket;
    QList<QJsonObject> frames;
    QStringList raw;
    bool connected = false;
    bool closed = false;
    int closeCode = -1;
};
