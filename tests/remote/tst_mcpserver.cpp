// The MCP server over HTTP as a client meets it: start rules, the JSON-RPC rows, the guards
// against web pages, the bounds, and tool calls that run beside further requests.
#include "apidouble.h"
#include "claimholder.h"
#include "ediabas/ediabasapi.h"
#include "jobs/ediabassessionclaim.h"
#include "mcptestsupport.h"
#include "remote/mcpserver.h"
#include "remote/mcptoolqueue.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

std::unique_ptr<McpServer> startedServer(McpServer::Config config = {})
{
    config.enabled = true;
    config.port = 0;
    auto server = std::make_unique<McpServer>(config);
    if (!server->start())
        return nullptr;
    return server;
}

QByteArray rpc(const QByteArray &idMember, const QByteArray &method)
{
    return R"({"jsonrpc":"2.0",)" + idMember + R"("method":")" + method + R"("})";
}

ApiDoubleScript slowJobScript(int busyMs)
{
    ApiDoubleJob slow;
    slow.job = "SLOW";
    slow.busyMs = busyMs;
    slow.result("STAT", 6, "1");
    ApiDoubleScript script;
    script.jobs = {slow};
    return script;
}

} // namespace

class TestMcpServer : public QObject
{
    Q_OBJECT
    McpCatalogue m_catalogue;

private slots:
    void initTestCase()
    {
        QVERIFY(m_catalogue.enter());
        QVERIFY(EdiabasApi::setLibraryPath(ApiDouble::path()));
        // The job runner holds the session open in the program.
        QVERIFY(apiInit());
    }

    void cleanupTestCase() { apiEnd(); }

    void startRules_data()
    {
        QTest::addColumn<QString>("bindHost");
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("starts");
        QTest::addColumn<QString>("urlHost");
        QTest::addColumn<QStringList>("warnings");
        const QStringList none;
        QTest::newRow("all addresses, no token")
            << "0.0.0.0"
            << "" << false << ""
            << QStringList{"refusing to listen on 0.0.0.0 without a bearer token",
                           "HTTP transport failed to start"};
        QTest::newRow("all addresses, token") << "0.0.0.0"
                                              << "t0k" << true << "0.0.0.0" << none;
        QTest::newRow("localhost") << "localhost"
                                   << "" << true << "127.0.0.1" << none;
        QTest::newRow("IPv6 loopback") << "::1"
                                       << "" << true << "[::1]" << none;
        QTest::newRow("name") << "bogus"
                              << "" << false << "" << QStringList{"bindHost is not an IP address: bogus"};
    }

    void startRules()
    {
        QFETCH(QString, bindHost);
        QFETCH(QString, token);
        QFETCH(bool, starts);
        QFETCH(QString, urlHost);
        QFETCH(QStringList, warnings);
        for (const QString &warning : warnings)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
        McpServer::Config config;
        config.enabled = true;
        config.bindHost = bindHost;
        config.bearerToken = token;
        config.port = 0;
        McpServer server(config);
        const bool started = server.start();
        if (bindHost == QLatin1String("::1") && !started)
            QSKIP("no IPv6 loopback here");
        QCOMPARE(started, starts);
        QCOMPARE(server.isRunning(), starts);
        if (starts) {
            QVERIFY(server.port() != 0);
            QCOMPARE(server.url(), QStringLiteral("http://%1:%2/mcp").arg(urlHost).arg(server.port()));
        } else {
            QCOMPARE(server.url(), QStringLiteral("(not running)"));
        }
    }

    void busyPortAndDisabled()
    {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        McpServer::Config config;
        config.enabled = true;
        config.port = holder.serverPort();
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(QStringLiteral("TCP listen failed on 127.0.0.1:%1").arg(holder.serverPort())));
        QTest::ignoreMessage(QtWarningMsg, "[McpServer] HTTP transport failed to start");
        McpServer busy(config);
        QVERIFY(!busy.start());
        QCOMPARE(busy.url(), QStringLiteral("(not running)"));

        config.enabled = false;
        McpServer disabled(config);
        QVERIFY(!disabled.start());
        // Stopped and started again: a fresh transport.
        auto server = startedServer();
        QVERIFY(server);
        server->stop();
        QVERIFY(!server->isRunning());
        QVERIFY(server->start());
        RawHttp http(server->port());
        QCOMPARE(http.exchange(mcpPost(rpc(R"("id":1,)", "ping"))).status, 200);
    }

    void jsonRpc_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("expected"); // compact JSON of the whole answer, empty for none
        QTest::newRow("ping id 7") << rpc(R"("id":7,)", "ping") << 200
                                   << QByteArray(R"({"id":7,"jsonrpc":"2.0","result":{}})");
        QTest::newRow("ping id null") << rpc(R"("id":null,)", "ping") << 200
                                      << QByteArray(R"({"id":null,"jsonrpc":"2.0","result":{}})");
        QTest::newRow("ping id string")
            << rpc(R"("id":"a",)", "ping") << 200 << QByteArray(R"({"id":"a","jsonrpc":"2.0","result":{}})");
        QTest::newRow("notification") << rpc("", "notifications/initialized") << 202 << QByteArray();
        QTest::newRow("tool call without id")
            << QByteArray(R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"korvu_run_job",)"
                          R"("arguments":{"ecu":"MSD80","job":"SLOW"}}})")
            << 202 << QByteArray();
        QTest::newRow("batch") << "[1," + rpc(R"("id":3,)", "ping") + "," + rpc("", "ping") + "]" << 200
                               << QByteArray(R"([{"id":3,"jsonrpc":"2.0","result":{}}])");
        QTest::newRow("empty batch") << QByteArray("[]") << 202 << QByteArray();
        QTest::newRow("batch of notifications") << "[" + rpc("", "ping") + ",\"x\"]" << 202 << QByteArray();
        QTest::newRow("not JSON") << QByteArray("{nope") << 400 << QByteArray();
        QTest::newRow("empty body") << QByteArray() << 400 << QByteArray();
        QTest::newRow("method case") << rpc(R"("id":2,)", "Initialize") << 200
                                     << QByteArray(R"({"error":{"code":-32601,"message":"Method not found: )"
                                                   R"(Initialize"},"id":2,"jsonrpc":"2.0"})");
        QTest::newRow("resources") << rpc(R"("id":4,)", "resources/list") << 200
                                   << QByteArray(R"({"id":4,"jsonrpc":"2.0","result":{"resources":[]}})");
        QTest::newRow("unknown tool") << toolCall("5", "x") << 200
                                      << QByteArray(R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":)"
                                                    R"("Unknown tool: x","type":"text"}],"isError":true}})");
    }

    void jsonRpc()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QByteArray, expected);
        ApiDouble::setScript(slowJobScript(0));
        auto server = startedServer();
        QVERIFY(server);
        RawHttp http(server->port());
        const HttpAnswer a = http.exchange(mcpPost(body));
        QCOMPARE(a.status, status);
        if (status == 202)
            QCOMPARE(a.body, QByteArray());
        if (status == 400) {
            const QJsonObject o = a.json();
            QVERIFY(o.value("id").isNull());
            QCOMPARE(o.value("error").toObject().value("code").toInt(), -32700);
            QVERIFY(o.value("error").toObject().value("message").toString().startsWith("Parse error: "));
        }
        if (!expected.isEmpty())
            QCOMPARE(QJsonDocument::fromJson(a.body).toJson(QJsonDocument::Compact), expected);
        if (status != 400)
            QCOMPARE(a.header("Content-Type"), status == 200 ? QByteArray("application/json") : QByteArray());
        // The connection stays usable and no job ran.
        QCOMPARE(http.exchange(mcpPost(rpc(R"("id":9,)", "ping"))).status, 200);
        QCOMPARE(ApiDouble::trace(QStringLiteral("apiJob")), QStringList());
    }

    void initializeAndList()
    {
        auto server = startedServer();
        QVERIFY(server);
        RawHttp http(server->port());
        const QJsonObject init =
            http.exchange(mcpPost(rpc(R"("id":1,)", "initialize"))).json().value("result").toObject();
        QCOMPARE(init.value("protocolVersion").toString(), QStringLiteral("2025-06-18"));
        QCOMPARE(init.value("serverInfo").toObject().value("name").toString(), QStringLiteral("korvu"));
        QCOMPARE(init.value("capabilities").toObject().value("tools").toObject().value("listChanged"),
                 QJsonValue(false));
        const QJsonArray tools = http.exchange(mcpPost(rpc(R"("id":2,)", "tools/list")))
                                     .json()
                                     .value("result")
                                     .toObject()
                                     .value("tools")
                                     .toArray();
        QCOMPARE(tools.size(), 17);
        QStringList names;
        int readOnly = 0;
        for (const QJsonValue &v : tools) {
            const QJsonObject t = v.toObject();
            names << t.value("name").toString();
            const QJsonObject ann = t.value("annotations").toObject();
            const QString safety = ann.value("korvu").toObject().value("safety").toString();
            QCOMPARE(t.value("_meta").toObject().value("korvu/safety").toString(), safety);
            QCOMPARE(ann.value("readOnlyHint").toBool(), safety == QLatin1String("read"));
            readOnly += safety == QLatin1String("read");
            const bool destructive = t.value("name") == QLatin1String("korvu_clear_fault_codes") ||
                                     t.value("name") == QLatin1String("korvu_run_script");
            QCOMPARE(ann.value("destructiveHint").toBool(), destructive);
            QCOMPARE(t.value("inputSchema").toObject().value("additionalProperties"), QJsonValue(false));
        }
        QCOMPARE(readOnly, 13);
        QStringList sorted = names;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(names, sorted);
    }

    void listJobsOverHttp()
    {
        auto server = startedServer();
        QVERIFY(server);
        RawHttp http(server->port());
        const QJsonObject result =
            http.exchange(mcpPost(toolCall("1", "korvu_list_jobs", R"({"ecu":"MSD80"})")))
                .json()
                .value("result")
                .toObject();
        QCOMPARE(result.value("isError"), QJsonValue(false));
        QCOMPARE(
            result.value("structuredContent").toObject().value("result").toObject().value("count").toInt(),
            McpCatalogue::JobCount);
        const QString text = result.value("content").toArray().first().toObject().value("text").toString();
        QCOMPARE(QJsonDocument::fromJson(text.toUtf8()).object(),
                 result.value("structuredContent").toObject());
    }

    void httpRows_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("allow");
        const QByteArray ping = rpc(R"("id":1,)", "ping");
        for (const char *method : {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH", "TRACE"})
            QTest::addRow("health %s", method)
                << QByteArray(method) + " /health HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n"
                << 200 << QByteArray();
        QTest::newRow("GET endpoint")
            << QByteArray("GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n") << 405
            << QByteArray("POST");
        QTest::newRow("DELETE endpoint")
            << QByteArray("DELETE /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << 405 << QByteArray("POST");
        QTest::newRow("other path") << mcpPost(ping, {}, "application/json", "/other") << 404 << QByteArray();
        QTest::newRow("query on endpoint")
            << mcpPost(ping, {}, "application/json", "/mcp?x=1") << 200 << QByteArray();
        QTest::newRow("foreign origin")
            << mcpPost(ping, "Origin: http://evil.test\r\n") << 403 << QByteArray();
        QTest::newRow("null origin") << mcpPost(ping, "Origin: null\r\n") << 403 << QByteArray();
        QTest::newRow("loopback origin")
            << mcpPost(ping, "Origin: http://localhost:3000\r\n") << 200 << QByteArray();
        QTest::newRow("listed origin")
            << mcpPost(ping, "Origin: https://tools.example\r\n") << 200 << QByteArray();
        QTest::newRow("rebound host")
            << QByteArray("POST /mcp HTTP/1.1\r\nHost: evil.test:13721\r\nContent-Type: "
                          "application/json\r\nContent-Length: ") +
                   QByteArray::number(ping.size()) + "\r\n\r\n" + ping
            << 403 << QByteArray();
        QTest::newRow("localhost host")
            << QByteArray("POST /mcp HTTP/1.1\r\nHost: localhost:13721\r\nContent-Type: "
                          "application/json\r\nContent-Length: ") +
                   QByteArray::number(ping.size()) + "\r\n\r\n" + ping
            << 200 << QByteArray();
        QTest::newRow("text/plain") << mcpPost(ping, {}, "text/plain") << 415 << QByteArray();
        QTest::newRow("form") << mcpPost(ping, {}, "application/x-www-form-urlencoded") << 415
                              << QByteArray();
        QTest::newRow("json with charset")
            << mcpPost(ping, {}, "application/json; charset=utf-8") << 200 << QByteArray();
        QTest::newRow("protocol version")
            << mcpPost(ping, "MCP-Protocol-Version: 2025-06-18\r\n") << 200 << QByteArray();
        QTest::newRow("other protocol version")
            << mcpPost(ping, "MCP-Protocol-Version: 2024-11-05\r\n") << 400 << QByteArray();
        QTest::newRow("chunked")
            << QByteArray(
                   "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
            << 501 << QByteArray();
        QTest::newRow("HTTP/2 line") << QByteArray("GET /health HTTP/2.0\r\n\r\n") << 505 << QByteArray();
    }

    void httpRows()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(QByteArray, allow);
        McpServer::Config config;
        config.allowedOrigins = {QStringLiteral("https://tools.example")};
        auto server = startedServer(config);
        QVERIFY(server);
        RawHttp http(server->port());
        const HttpAnswer a = http.exchange(request);
        QCOMPARE(a.status, status);
        QCOMPARE(a.header("Allow"), allow);
        if (request.startsWith("HEAD"))
            QCOMPARE(a.header("Content-Length"), QByteArray("2"));
        else if (request.contains("/health") && status == 200)
            QCOMPARE(a.body, QByteArray("ok"));
    }

    void bearerToken_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<int>("status");
        QTest::newRow("missing") << QByteArray() << 401;
        QTest::newRow("lower-case scheme") << QByteArray("Authorization: bearer s3cret\r\n") << 401;
        QTest::newRow("trailing blank") << QByteArray("Authorization: Bearer s3cret \r\n") << 401;
        QTest::newRow("other token") << QByteArray("Authorization: Bearer s3cres\r\n") << 401;
        QTest::newRow("exact") << QByteArray("Authorization: Bearer s3cret\r\n") << 200;
    }

    void bearerToken()
    {
        QFETCH(QByteArray, header);
        QFETCH(int, status);
        McpServer::Config config;
        config.bearerToken = QStringLiteral("s3cret");
        auto server = startedServer(config);
        QVERIFY(server);
        RawHttp http(server->port());
        const HttpAnswer a = http.exchange(mcpPost(rpc(R"("id":1,)", "ping"), header));
        QCOMPARE(a.status, status);
        if (status == 401) {
            QCOMPARE(a.body, QByteArray(R"({"error":"unauthorized"})"));
            QVERIFY(!a.body.contains("s3cret"));
        }
        // The liveness probe needs no token.
        QCOMPARE(http.exchange("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").status, 200);
    }

    void limits()
    {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("refused request")));
        auto server = startedServer();
        QVERIFY(server);
        {
            RawHttp big(server->port());
            const QByteArray body(2 * 1024 * 1024, ' ');
            const HttpAnswer a = big.exchange(mcpPost(body));
            QCOMPARE(a.status, 413);
            QCOMPARE(a.header("Connection"), QByteArray("close"));
        }
        {
            // Sent in parts, as a slow client would.
            RawHttp flood(server->port());
            QByteArray head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n";
            flood.write(head);
            for (int i = 0; i < 400; ++i)
                flood.write("X-Filler-" + QByteArray::number(i) + ": " + QByteArray(60, 'x') + "\r\n");
            QCOMPARE(flood.read().status, 431);
        }
        RawHttp after(server->port());
        QCOMPARE(after.exchange("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").status, 200);
    }

    void connectionLimit()
    {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("refused connection")));
        auto server = startedServer();
        QVERIFY(server);
        std::vector<std::unique_ptr<RawHttp>> open;
        for (int i = 0; i < 32; ++i) {
            open.push_back(std::make_unique<RawHttp>(server->port()));
            QVERIFY(open.back()->connected());
        }
        QTRY_COMPARE(server->registry().size(), qsizetype(17)); // the server lives on
        RawHttp extra(server->port());
        QCOMPARE(extra.exchange("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").status, 503);
        open.pop_back();
        QTest::qWait(50);
        RawHttp again(server->port());
        QCOMPARE(again.exchange("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").status, 200);
    }

    void pipelinedAndContinue()
    {
        auto server = startedServer();
        QVERIFY(server);
        RawHttp http(server->port());
        http.write(mcpPost(rpc(R"("id":1,)", "ping")) +
                   mcpPost(toolCall("2", "korvu_list_jobs", R"({"ecu":"OTHER"})")) +
                   mcpPost(rpc(R"("id":3,)", "ping")));
        QCOMPARE(http.read().json().value("id").toInt(), 1);
        QCOMPARE(http.read().json().value("id").toInt(), 2);
        QCOMPARE(http.read().json().value("id").toInt(), 3);
        // A client that asks before sending its body gets "100 Continue" first.
        const QByteArray body = rpc(R"("id":4,)", "ping");
        http.write("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nExpect: "
                   "100-continue\r\n"
                   "Content-Length: " +
                   QByteArray::number(body.size()) + "\r\n\r\n");
        QVERIFY(QTest::qWaitFor([&] { return http.socket().bytesAvailable() > 0; }, 5000));
        QVERIFY(http.socket().peek(64).startsWith("HTTP/1.1 100 Continue"));
        http.write(body);
        QCOMPARE(http.read().json().value("id").toInt(), 4);
    }

    void pingAnswersDuringLongJob()
    {
        ApiDouble::setScript(slowJobScript(2000));
        auto server = startedServer();
        QVERIFY(server);
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
        timer.start(50);
        RawHttp job(server->port());
        job.write(mcpPost(toolCall("1", "korvu_run_job", R"({"ecu":"MSD80","job":"SLOW"})")));
        QVERIFY(QTest::qWaitFor([] { return !ApiDouble::trace(QStringLiteral("apiJob")).isEmpty(); }, 5000));
        RawHttp ping(server->port());
        const HttpAnswer pong = ping.exchange(mcpPost(rpc(R"("id":2,)", "ping")));
        QCOMPARE(pong.status, 200);
        QVERIFY(job.socket().bytesAvailable() == 0); // the job is still running
        const int ticksAtPing = ticks;
        const HttpAnswer done = job.read(10000);
        QCOMPARE(done.status, 200);
        const QJsonObject result = done.json().value("result").toObject();
        QCOMPARE(result.value("isError"), QJsonValue(false));
        QVERIFY2(ticks - ticksAtPing >= 10, qPrintable(QString::number(ticks - ticksAtPing)));
    }

    void queueBound()
    {
        ApiDouble::setScript(slowJobScript(1500));
        auto server = startedServer();
        QVERIFY(server);
        RawHttp running(server->port());
        running.write(mcpPost(toolCall("0", "korvu_run_job", R"({"ecu":"MSD80","job":"SLOW"})")));
        QVERIFY(QTest::qWaitFor([] { return !ApiDouble::trace(QStringLiteral("apiJob")).isEmpty(); }, 5000));
        std::vector<std::unique_ptr<RawHttp>> waiting;
        for (int i = 1; i <= McpToolQueue::MaxWaiting; ++i) {
            waiting.push_back(std::make_unique<RawHttp>(server->port()));
            waiting.back()->write(
                mcpPost(toolCall(QByteArray::number(i), "korvu_list_jobs", R"({"ecu":"OTHER"})")));
        }
        RawHttp refused(server->port());
        // Every waiting call is in before the next one comes.
        QTest::qWait(200);
        const QJsonObject busy =
            refused.exchange(mcpPost(toolCall("99", "korvu_list_jobs", R"({"ecu":"OTHER"})")))
                .json()
                .value("result")
                .toObject();
        QCOMPARE(busy.value("isError"), QJsonValue(true));
        QCOMPARE(
            busy.value("structuredContent").toObject().value("error").toObject().value("code").toString(),
            QStringLiteral("BUSY"));
        QCOMPARE(running.read().json().value("result").toObject().value("isError"), QJsonValue(false));
        for (auto &w : waiting)
            QCOMPARE(w->read().json().value("result").toObject().value("isError"), QJsonValue(false));
    }

    void claimedSession()
    {
        ApiDouble::setScript(slowJobScript(0));
        auto server = startedServer();
        QVERIFY(server);
        ClaimHolder claim(QStringLiteral("Module scan"));
        QVERIFY(claim.held());
        RawHttp http(server->port());
        const QJsonObject result =
            http.exchange(mcpPost(toolCall("1", "korvu_run_job", R"({"ecu":"MSD80","job":"SLOW"})")))
                .json()
                .value("result")
                .toObject();
        QCOMPARE(result.value("isError"), QJsonValue(true));
        QCOMPARE(
            result.value("structuredContent").toObject().value("error").toObject().value("code").toString(),
            QStringLiteral("EDIABAS_BUSY"));
        QCOMPARE(ApiDouble::trace(QStringLiteral("apiJob")), QStringList());
    }

    void stopWhileToolRuns()
    {
        ApiDouble::setScript(slowJobScript(500));
        auto server = startedServer();
        QVERIFY(server);
        RawHttp job(server->port());
        job.write(mcpPost(toolCall("1", "korvu_run_job", R"({"ecu":"MSD80","job":"SLOW"})")));
        QVERIFY(QTest::qWaitFor([] { return !ApiDouble::trace(QStringLiteral("apiJob")).isEmpty(); }, 5000));
        server.reset();
        QVERIFY(
            QTest::qWaitFor([&] { return job.socket().state() != QAbstractSocket::ConnectedState; }, 5000));
        QTest::qWait(700); // the late answer finds nobody and is dropped
    }
};

QTEST_GUILESS_MAIN(TestMcpServer)
#include "tst_mcpserver.moc"
