// The main window's WebSocket server: started from the settings, linked to the runner for run-once
// jobs, refused with a message in the window when it would be open to the network without a token,
// and stopped at shut-down with clients connected without terminating its thread.
#include "app/mainwindow.h"
#include "base/appsettings.h"
#include "logcapture.h"
#include "remote/websocketserver.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>
#include <memory>
#include <vector>

class TestMainWindowWebSocket : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir::setCurrent(m_dir.path()));
        AppSettings::instance().setFileName(m_dir.filePath("korvu.ini"));
        AppSettings::instance().setValue("services", "database/enabled", false);
        AppSettings::instance().setValue("services", "websocket/port", 0); // any free port
    }

    void runOnceAndShutDownWithClients()
    {
        // A loopback bind is accepted without a token. openToNetworkNeedsToken covers binding to
        // all interfaces.
        AppSettings::instance().setValue("services", "websocket/bindHost", "127.0.0.1");
        // Captures WARN-level and higher messages from the "main" logger during the test. They are
        // checked after shut-down.
        LogCapture mainLog("main", log4cplus::WARN_LOG_LEVEL);
        // Each client keeps its socket, every frame parsed as a JSON object, and the close code
        // seen on disconnect. A close code of -1 means no disconnect yet.
        struct Client
        {
            QWebSocket socket;
            QList<QJsonObject> frames;
            int closeCode = -1;
        };
        // The clients are declared outside the window's scope so they outlive it and can observe
        // how shut-down closes them.
        std::vector<std::unique_ptr<Client>> clients;
        {
            MainWindow w({"korvu", "simulation"});
            WebSocketServer *server = w.services().webSocketServer();
            QVERIFY(server);
            // Port 0 asks for any free port, so the real port can only be read once listening has
            // begun.
            QTRY_VERIFY(server->listeningPort() != 0);
            const QUrl url(QStringLiteral("ws://127.0.0.1:%1/").arg(server->listeningPort()));
            for (int i = 0; i < 10; ++i) {
                auto c = std::make_unique<Client>();
                Client *raw = c.get();
                // The lambdas capture the raw pointer. The unique_ptr keeps each Client at a fixed
                // address even when the vector grows and moves the pointers.
                connect(&c->socket, &QWebSocket::textMessageReceived, this, [raw](const QString &t) {
                    raw->frames << QJsonDocument::fromJson(t.toUtf8()).object();
                });
                connect(&c->socket, &QWebSocket::disconnected, this,
                        [raw] { raw->closeCode = int(raw->socket.closeCode()); });
                c->socket.open(url);
                clients.push_back(std::move(c));
            }
            // Every client must receive at least one frame before the test goes on. The first
            // frame of the first client carries its socketId.
            for (const auto &c : clients)
                QTRY_VERIFY(!c->frames.isEmpty());

            // The runner answers a run-once request through the server.
            Client &first = *clients.front();
            const double id = first.frames.first().value("socketId").toDouble();
            // The request names the program, the job, the socketId taken from the first frame, and
            // a requestId.
            first.socket.sendTextMessage(QString::fromUtf8(QJsonDocument(QJsonObject{{"cmd", "runjobonce"},
                                                                                     {"prg", "D_MOTOR"},
                                                                                     {"job", "IDENT"},
                                                                                     {"socketId", id},
                                                                                     {"requestId", "once"}})
                                                               .toJson(QJsonDocument::Compact)));
            QTRY_VERIFY_WITH_TIMEOUT(std::any_of(first.frames.cbegin(), first.frames.cend(),
                                                 [](const QJsonObject &o) {
                                                     return o.value("ack").toString() == "runJobOnceResult";
                                                 }),
                                     10000);
        }
        // After the window is destroyed, every client must see close code 1000, which is the
        // WebSocket protocol's normal closure.
        for (const auto &c : clients)
            QTRY_COMPARE(c->closeCode, 1000);
        // No captured warning may mention WebSocket, and the full log is printed on failure.
        QVERIFY2(mainLog.messages().filter("WebSocket").isEmpty(), qPrintable(mainLog.messages().join('\n')));
        // No message containing "still running" may appear during the window's shut-down.
        QVERIFY(mainLog.matching("still running").isEmpty());
    }

    void openToNetworkNeedsToken()
    {
        // Binding to all interfaces with no token must be refused.
        AppSettings::instance().setValue("services", "websocket/bindHost", "0.0.0.0");
        MainWindow w({"korvu", "simulation"});
        QTRY_VERIFY_WITH_TIMEOUT(w.statusBar()->currentMessage().contains("needs an access token"), 15000);
        // A port of 0 shows the server never started listening.
        QCOMPARE(w.services().webSocketServer()->listeningPort(), quint16(0));
        // The loopback bind is restored for any test that runs after this one.
        AppSettings::instance().setValue("services", "websocket/bindHost", "127.0.0.1");
    }
};

QTEST_MAIN(TestMainWindowWebSocket)
#include "tst_mainwindowwebsocket.moc"
