// The server as clients in other languages and a browser meet it: Node's ws and Python's websockets
// run the command scenario and read the job stream; a page of a foreign site in headless Chromium
// gets no frame, while a page of this machine does.
#include "jobs/jobqueue.h"
#include "jobs/jobringbuffer.h"
#include "jobs/qrunnerthread.h"
#include "jobs/runnerservice.h"
#include "logcapture.h"
#include "wstestsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

namespace {

// A tiny HTTP server for the browser test: the page, its reports and a request that holds the
// page's load event until the WebSocket has an outcome.
class PageServer : public QObject
{
public:
    // Listens on a free loopback port; each accepted socket is served on every readyRead until a
    // complete request header has arrived.
    explicit PageServer(quint16 wsPort) : m_wsPort(wsPort)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection())
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { serve(s); });
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return m_server.serverPort(); }
    // The page counts as finished once it reported a message or a close; open and error alone do
    // not end the wait, since a close can still follow an error.
    bool finished() const
    {
        return std::any_of(reports.cbegin(), reports.cend(), [](const QString &r) {
            return r.startsWith(QLatin1String("message")) || r.startsWith(QLatin1String("close"));
        });
    }
    QStringList reports;

private:
    // Bytes are buffered per socket until the blank line ending the header arrives; only the path
    // of the request line is used, and any path other than /report and /wait gets the page.
    void serve(QTcpSocket *s)
    {
        m_buffers[s] += s->readAll();
        if (!m_buffers[s].contains("\r\n\r\n"))
            return;
        const QByteArray line = m_buffers[s].left(m_buffers[s].indexOf("\r\n"));
        // The second space-separated field of the request line is the target, e.g. "GET
        // /report?r=open HTTP/1.1" gives "/report?r=open".
        const QUrl url(QString::fromLatin1(line.split(' ').value(1)));
        if (url.path() == QLatin1String("/report")) {
            reports << QUrlQuery(url).queryItemValue(QStringLiteral("r"), QUrl::FullyDecoded);
            reply(s, "204 No Content", "text/plain", {});
            if (finished())
                releaseWaiting();
        } else if (url.path() == QLatin1String("/wait")) {
            m_waiting << s;
            // If the outcome was reported before this request arrived, the answer goes out at
            // once.
            if (finished())
                releaseWaiting();
            QTimer::singleShot(8000, this, [this] { releaseWaiting(); });
        } else {
            // The page reports each WebSocket event back by fetching /report; PORT is replaced
            // with the WebSocket server's port.
            const QByteArray page =
                QByteArrayLiteral("<!doctype html><html><body><script>\n"
                                  "function report(r) { fetch('/report?r=' + encodeURIComponent(r)); }\n"
                                  "const ws = new WebSocket('ws://127.0.0.1:PORT/');\n"
                                  "ws.onopen = () => report('open');\n"
                                  "ws.onmessage = (e) => { report('message ' + e.data); document.title = "
                                  "'GOT ' + e.data; };\n"
                                  "ws.onerror = () => report('error');\n"
                                  "ws.onclose = (e) => report('close ' + e.code);\n"
                                  "</script><img src=\"/wait\"></body></html>\n")
                    .replace("PORT", QByteArray::number(m_wsPort));
            reply(s, "200 OK", "text/html", page);
        }
    }
    // Every reply closes the connection, so each request of the browser comes on a new socket.
    void reply(QTcpSocket *s, const char *status, const char *type, const QByteArray &body)
    {
        s->write("HTTP/1.1 " + QByteArray(status) + "\r\nContent-Type: " + type +
                 "\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
                 body);
        s->disconnectFromHost();
    }
    // Answers every held /wait request whose socket is still connected and empties the list, so a
    // later call, e.g. from the timer, finds nothing left.
    void releaseWaiting()
    {
        for (QTcpSocket *s : std::as_const(m_waiting))
            if (s->state() == QAbstractSocket::ConnectedState)
                reply(s, "204 No Content", "text/plain", {});
        m_waiting.clear();
    }

    QTcpServer m_server;
    quint16 m_wsPort;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<QTcpSocket *> m_waiting;
};

// One job whose single result STAT_N has the text n, so a client can check the stream's order by
// the values 0, 1, 2 and so on.
JobPtr streamJob(int n)
{
    CJob job("STREAMECU", "STATUS");
    CJobResult r;
    r.name = "STAT_N";
    r.valueText = QString::number(n);
    job.addResult(r);
    return JobPtr::create(job);
}

} // namespace

class TestWebSocketClients : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test function and empties the JobQueue singleton, so jobs a client queued do
    // not carry over to the next row.
    void cleanup()
    {
        for (CJob job : JobQueue::instance()->jobs())
            JobQueue::instance()->removeJob(job);
    }

    void scenario_data()
    {
        QTest::addColumn<QString>("client");
        QTest::newRow("node ws") << "node";
        QTest::newRow("python websockets") << "python";
    }

    // The client script gets the server URL, its client name and the stream count, and prints one
    // JSON line per step with "step" and "reply"; each reply is then compared with what the server
    // must answer.
    void scenario()
    {
        QFETCH(QString, client);
        QString program;
        QStringList arguments;
        if (client == QLatin1String("node")) {
            // KORVU_WS_NODE_DIR must hold client.js and an installed ws package, otherwise the row
            // is skipped.
            const QString dir = qEnvironmentVariable("KORVU_WS_NODE_DIR");
            program = QStandardPaths::findExecutable(QStringLiteral("node"));
            if (program.isEmpty() ||
                !QFileInfo::exists(dir + QStringLiteral("/node_modules/ws/package.json")))
                QSKIP(
                    "node or the ws package is missing (scripts/setup.sh runs npm ci in tests/remote/node)");
            arguments << dir + QStringLiteral("/client.js");
        } else {
            // The fixed interpreter is first probed for the websockets module; the script path
            // comes from KORVU_WS_PY_CLIENT.
            program = QStringLiteral("/usr/bin/python3");
            QProcess probe;
            probe.start(program, {QStringLiteral("-c"), QStringLiteral("import websockets")});
            if (!probe.waitForFinished(10000) || probe.exitCode() != 0)
                QSKIP("/usr/bin/python3 has no websockets module (Debian package python3-websockets)");
            arguments << qEnvironmentVariable("KORVU_WS_PY_CLIENT");
        }

        ServerFixture fx;
        RunnerService runner(true);
        // The server gets the runner's worker, and oneShotFinished is queued to it, so one-shot
        // results are handled in the server's own thread.
        fx.server->setRunnerThread(runner.worker());
        QObject::connect(runner.worker(), &QRunnerThread::oneShotFinished, fx.server,
                         &WebSocketServer::onOneShotFinished, Qt::QueuedConnection);
        runner.start(true);
        // fx.start returns the listening port, or 0 when the server could not start.
        QVERIFY(fx.start() != 0);

        constexpr int streamCount = 300;
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, arguments << fx.url().toString() << client << QString::number(streamCount));
        QVERIFY2(process.waitForStarted(10000), qPrintable(process.errorString()));
        QHash<QString, QJsonValue> steps;
        QStringList order;
        // Reads every complete line; a repeated step keeps its last reply, and order keeps each
        // step name for the failure messages.
        auto readLines = [&] {
            while (process.canReadLine()) {
                const QJsonObject line = QJsonDocument::fromJson(process.readLine()).object();
                steps.insert(line.value("step").toString(), line.value("reply"));
                order << line.value("step").toString();
            }
        };
        // Waits for the client's "ready" step, or for its exit, before any job is pushed, so the
        // stream begins only once the client waits for it; the steps seen so far are the failure
        // message.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         readLines();
                         return steps.contains("ready") || process.state() == QProcess::NotRunning;
                     },
                     30000),
                 qPrintable(order.join(',')));
        QVERIFY2(steps.contains("ready"), qPrintable(order.join(',')));
        // Pushes 300 jobs into the ring buffer; the "stream" step must list 0 to 299 in order, so
        // none may be lost or reordered.
        for (int i = 0; i < streamCount; ++i)
            JobRingBuffer::instance().push(streamJob(i), 0);
        QVERIFY(process.waitForFinished(30000));
        readLines();

        auto obj = [&](const char *step) { return steps.value(QLatin1String(step)).toObject(); };
        // The first client of a fresh server is greeted with socketId 1.
        QCOMPARE(obj("greeting"), (QJsonObject{{"connected", true}, {"socketId", 1}}));
        QCOMPARE(obj("ping").value("pong").toBool(), true);
        QCOMPARE(obj("blank").value("code").toString(), QStringLiteral("UNKNOWN_COMMAND"));
        QCOMPARE(obj("start").value("ack").toString(), QStringLiteral("startJob"));
        QCOMPARE(obj("startAgain").value("message").toString(), QStringLiteral("job already queued"));
        QCOMPARE(obj("startVirtual").value("ack").toString(), QStringLiteral("startJob"));
        QCOMPARE(obj("stopVirtual").value("ack").toString(), QStringLiteral("stopJob"));
        QCOMPARE(obj("stop").value("ack").toString(), QStringLiteral("stopJob"));
        // runJobOnce with socket id 0 and in the onceForeign step must both be refused with
        // INVALID_SOCKET_ID.
        QCOMPARE(obj("onceZero").value("code").toString(), QStringLiteral("INVALID_SOCKET_ID"));
        QCOMPARE(obj("onceForeign").value("code").toString(), QStringLiteral("INVALID_SOCKET_ID"));
        QCOMPARE(obj("onceAck").value("ack").toString(), QStringLiteral("runJobOnce"));
        QCOMPARE(obj("onceResult").value("resultName").toString(), QStringLiteral("OK"));
        // The ack must reach the client before the result.
        QCOMPARE(steps.value("onceOrder").toArray(), (QJsonArray{"ack", "result"}));
        QCOMPARE(obj("destructive").value("code").toString(), QStringLiteral("DESTRUCTIVE_JOB_REFUSED"));
        QJsonArray expected;
        for (int i = 0; i < streamCount; ++i)
            expected << QString::number(i);
        QCOMPARE(steps.value("stream").toArray(), expected);
        fx.stop();
        runner.shutdown();
    }

    void browserPages_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("reaches");
        QTest::newRow("page of this machine") << "127.0.0.1" << true;
        QTest::newRow("page of evil.test") << "evil.test" << false;
    }

    void browserPages()
    {
        QFETCH(QString, host);
        QFETCH(bool, reaches);
        const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (chromium.isEmpty())
            QSKIP("chromium is not installed");
        LogCapture log("websocket");
        QList<int> counts;
        QObject context; // goes before the list, taking late queued calls along
        ServerFixture fx;
        QVERIFY(fx.start() != 0);
        // Records each change of the server's client count; a page from a foreign site must never
        // raise it to 1.
        QObject::connect(
            fx.server, &WebSocketServer::clientCountChanged, &context, [&](int n) { counts << n; },
            Qt::QueuedConnection);
        PageServer pages(fx.server->listeningPort());
        QTemporaryDir profile;
        QProcess browser;
        browser.setProcessChannelMode(QProcess::MergedChannels);
        // Headless Chromium with a throwaway profile loads the page from the row's host; the
        // resolver rule keeps evil.test on this machine.
        browser.start(chromium,
                      {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                       QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-gpu"),
                       QStringLiteral("--host-resolver-rules=MAP evil.test 127.0.0.1"),
                       QStringLiteral("--user-data-dir=") + profile.path(), QStringLiteral("--dump-dom"),
                       QStringLiteral("http://%1:%2/").arg(host).arg(pages.port())});
        QVERIFY(browser.waitForStarted(10000));
        (void)QTest::qWaitFor([&] { return pages.finished(); }, 30000);
        // A refused socket may report its close a moment after the error.
        QTest::qWait(300);
        browser.kill();
        browser.waitForFinished(5000);
        // No report at all means the browser never loaded the page, which says nothing about the
        // server, so the row is skipped with the last 500 bytes of browser output.
        if (pages.reports.isEmpty())
            QSKIP(qPrintable(QStringLiteral("the browser loaded no page: %1")
                                 .arg(QString::fromUtf8(browser.readAll().right(500)))));
        // The greeting frame begins with {"connected":true, so its report starts with "message"
        // followed by that text.
        const bool gotFrame = !pages.reports.filter(QStringLiteral("message {\"connected\":true")).isEmpty();
        QVERIFY2(gotFrame == reaches, qPrintable(pages.reports.join(" | ")));
        // For the foreign page, additionally: no frame of any kind, no client counted and a log
        // line naming the refused Origin.
        if (!reaches) {
            QVERIFY(pages.reports.filter(QStringLiteral("message")).isEmpty());
            QVERIFY(!counts.contains(1));
            QVERIFY(!log.matching("Origin http://evil.test").isEmpty());
        }
        fx.stop();
    }
};

QTEST_GUILESS_MAIN(TestWebSocketClients)
#include "tst_websocketclients.moc"
