// The MCP server as real clients meet it: the official SDK's client (Node, pinned in
// node/package-lock.json) connects, lists and calls tools without a transport error; pages of a
// foreign site or of a name rebound to this machine in headless Chromium run no tool.
#include "apidouble.h"
#include "ediabas/ediabasapi.h"
#include "mcptestsupport.h"
#include "remote/mcpserver.h"
#include "scripting/scriptrunner.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// node and the folder of the Node.js clients with the MCP SDK installed; false when either is missing.
bool nodeClients(QString *node, QString *dir)
{
    *dir = qEnvironmentVariable("KORVU_MCP_NODE_DIR");
    *node = QStandardPaths::findExecutable(QStringLiteral("node"));
    // An unset KORVU_MCP_NODE_DIR leaves dir empty, so the package is then looked for under the
    // root folder; either check failing makes the callers skip their test rather than fail.
    return !node->isEmpty() &&
           QFileInfo::exists(*dir + QStringLiteral("/node_modules/@modelcontextprotocol/sdk/package.json"));
}

// Serves the attacking page, takes its report and holds the page's load event until then.
class PageServer : public QObject
{
public:
    // The target is the MCP endpoint URL that the served page posts to. It is pasted in raw in
    // place of each TARGET in the page.
    explicit PageServer(const QByteArray &target) : m_target(target)
    {
        // The loop takes every queued connection at once. Each connection gets its own readyRead
        // handler, which calls serve again as more bytes arrive.
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection())
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { serve(s); });
        });
        // Port 0 lets the system choose a free port, which port() reads back for the browser's
        // start URL.
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return m_server.serverPort(); }
    // Stays empty until the page calls /report; browserPages polls it to know the page has
    // finished.
    QString report;

private:
    // Bytes build up per socket until the blank line that ends the headers, so a request split
    // across reads is handled once it is whole. Only the request line is looked at.
    void serve(QTcpSocket *s)
    {
        m_buffers[s] += s->readAll();
        if (!m_buffers[s].contains("\r\n\r\n"))
            return;
        // For a request line such as "GET /report?r=x HTTP/1.1", the second space-separated field
        // is "/report?r=x". A line with no such field yields an empty path, which falls through to
        // serving the page.
        const QByteArray line = m_buffers[s].left(m_buffers[s].indexOf("\r\n"));
        const QUrl url(QString::fromLatin1(line.split(' ').value(1)));
        // The report carries each attempt's outcome. Answering it and then releasing held /wait
        // requests lets the page's load event fire, so --dump-dom can print and the browser can
        // exit.
        if (url.path() == QLatin1String("/report")) {
            report = QUrlQuery(url).queryItemValue(QStringLiteral("r"), QUrl::FullyDecoded);
            reply(s, "204 No Content", "text/plain", {});
            release();
        } else if (url.path() == QLatin1String("/wait")) {
            // The image request keeps the load event pending until the report is in. If the report
            // came first, the hold is released at once.
            m_waiting << s;
            if (!report.isEmpty())
                release();
            // After 10 s the hold is released even with no report, so a page whose fetches never
            // settle still finishes loading. A later release on an already cleared list does
            // nothing.
            QTimer::singleShot(10000, this, [this] { release(); });
        } else {
            // A simple request (no preflight), a JSON one (preflight first) and a form post.
            const QByteArray page =
                QByteArrayLiteral(
                    "<!doctype html><html><body><form id=f method=post enctype=text/plain target=sink "
                    "action=\"TARGET\"><input name=a value=b></form><iframe name=sink></iframe><script>\n"
                    "const body = JSON.stringify({jsonrpc: '2.0', id: 1, method: 'tools/call', params: "
                    "{name: 'korvu_run_job', arguments: {ecu: 'MSD80', job: 'IDENT'}}});\n"
                    "document.getElementById('f').submit();\n"
                    "Promise.allSettled([\n"
                    "  fetch('TARGET', {method: 'POST', mode: 'no-cors', headers: {'Content-Type': "
                    "'text/plain'}, body}),\n"
                    "  fetch('TARGET', {method: 'POST', headers: {'Content-Type': 'application/json'}, "
                    "body}),\n"
                    "]).then((r) => new Promise((ok) => setTimeout(() => ok(r), 500))).then((r) => "
                    "fetch('/report?r=' + encodeURIComponent(r.map((x) => x.status + ' ' + "
                    "(x.value ? x.value.status : x.reason)).join(' | '))));\n"
                    "</script><img src=\"/wait\"></body></html>\n")
                    .replace("TARGET", m_target);
            // Every path other than /report and /wait gets the page, including the browser's first
            // request for "/".
            reply(s, "200 OK", "text/html", page);
        }
    }
    // Connection: close with an exact Content-Length lets the browser take the body without
    // waiting for more. disconnectFromHost closes only once the written data has gone out.
    void reply(QTcpSocket *s, const char *status, const char *type, const QByteArray &body)
    {
        s->write("HTTP/1.1 " + QByteArray(status) + "\r\nContent-Type: " + type +
                 "\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
                 body);
        s->disconnectFromHost();
    }
    // Only sockets still connected get the empty answer. Clearing the list makes a second call,
    // from the report and then the timer, harmless.
    void release()
    {
        for (QTcpSocket *s : std::as_const(m_waiting))
            if (s->state() == QAbstractSocket::ConnectedState)
                reply(s, "204 No Content", "text/plain", {});
        m_waiting.clear();
    }

    QTcpServer m_server;
    QByteArray m_target;
    // Keyed by socket pointer, so each connection's partial request is kept apart from the others.
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<QTcpSocket *> m_waiting;
};

// Filled only while browserPages has collectWarning installed; it is cleared at the start of each
// row.
QStringList g_warnings;

// Every message type other than warnings is dropped, since only the server's refusal warnings are
// checked.
void collectWarning(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg)
        g_warnings << message;
}

} // namespace

class TestMcpClients : public QObject
{
    Q_OBJECT
    McpCatalogue m_catalogue;

private slots:
    // The library path must be set to the API double before apiInit, so that every later tool call
    // reaches the double rather than a real library.
    void initTestCase()
    {
        QVERIFY(m_catalogue.enter());
        QVERIFY(EdiabasApi::setLibraryPath(ApiDouble::path()));
        QVERIFY(apiInit());
    }
    void cleanupTestCase() { apiEnd(); }

    // The same client run is checked with and without a bearer token. The token reaches the client
    // as a third argument only when it is non-empty.
    void sdkClient_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("no token") << QString();
        QTest::newRow("token") << QStringLiteral("c0nformance");
    }

    void sdkClient()
    {
        QFETCH(QString, token);
        QString node, dir;
        if (!nodeClients(&node, &dir))
            QSKIP("node or the MCP SDK is missing (scripts/setup.sh runs npm ci in tests/remote/node)");
        McpServer::Config config;
        config.enabled = true;
        config.port = 0;
        config.bearerToken = token;
        config.tools.allowScripts = true;
        ApiDouble::setScript({});
        McpServer server(config);
        QVERIFY(server.start());
        QProcess process;
        // stderr goes straight to the test's output, while stdout is kept back as the client's
        // JSON report.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments{dir + QStringLiteral("/mcpclient.js"), server.url()};
        if (!token.isEmpty())
            arguments << token;
        process.start(node, arguments);
        QVERIFY(process.waitForStarted(10000));
        // The server lives on this thread: wait in the event loop.
        QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 60000));
        // Output that is not one JSON object parses to an empty object; the checks below then fail
        // on missing values rather than on "fatal".
        const QJsonObject report = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
        QVERIFY2(!report.contains("fatal"), qPrintable(report.value("fatal").toString()));
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(report.value("transportErrors").toArray(), QJsonArray());
        QCOMPARE(report.value("protocolVersion").toString(), QStringLiteral("2025-06-18"));
        QCOMPARE(report.value("server").toObject().value("name").toString(), QStringLiteral("korvu"));
        const QJsonArray tools = report.value("tools").toArray();
        // Tool names must rise strictly, so the list must be sorted with no duplicates. Because
        // previous starts empty, the first name must also be non-empty.
        QCOMPARE(tools.size(), 17);
        QString previous;
        for (const QJsonValue &v : tools) {
            const QJsonObject t = v.toObject();
            const QString name = t.value("name").toString();
            QVERIFY(previous < name);
            previous = name;
            const QString safety = t.value("meta").toObject().value("korvu/safety").toString();
            QVERIFY2(!safety.isEmpty(), qPrintable(name));
            const QJsonObject ann = t.value("annotations").toObject();
            // readOnlyHint must be true exactly when the safety meta is "read", and
            // destructiveHint exactly for the two tools named below.
            QCOMPARE(ann.value("readOnlyHint").toBool(), safety == QLatin1String("read"));
            QCOMPARE(ann.value("destructiveHint").toBool(),
                     name == QLatin1String("korvu_clear_fault_codes") ||
                         name == QLatin1String("korvu_run_script"));
            if (name == QLatin1String("korvu_run_script"))
                QCOMPARE(safety, QStringLiteral("write"));
        }
        const QJsonObject listJobs = report.value("listJobs").toObject();
        QCOMPARE(listJobs.value("isError"), QJsonValue(false));
        QCOMPARE(
            listJobs.value("structuredContent").toObject().value("result").toObject().value("count").toInt(),
            McpCatalogue::JobCount);
        const QJsonObject unknown = report.value("unknown").toObject();
        QCOMPARE(unknown.value("isError"), QJsonValue(true));
        QCOMPARE(unknown.value("content").toArray().first().toObject().value("text").toString(),
                 QStringLiteral("Unknown tool: x"));
        // -32601 is JSON-RPC's "method not found" code.
        QCOMPARE(report.value("initializeCase").toObject().value("code").toInt(), -32601);
        // The client has a session; the script it gave up on was stopped before its job, and the
        // next script ran (its late answer would show as a transport error above).
        QVERIFY(!report.value("sessionId").toString().isEmpty());
        QCOMPARE(report.value("abandoned").toObject().value("code").toInt(), -32001);
        QCOMPARE(report.value("nextScript")
                     .toObject()
                     .value("structuredContent")
                     .toObject()
                     .value("result")
                     .toObject()
                     .value("returnValue")
                     .toString(),
                 QStringLiteral("42"));
        // The abandoned script runs on its own thread. Waiting until none are live ensures it
        // could no longer have reached a job before the trace is read.
        QVERIFY(QTest::qWaitFor([] { return ScriptRunner::liveThreads() == 0; }, 60000));
        QCOMPARE(ApiDouble::trace(QStringLiteral("apiJob")), QStringList());
    }

    // Three agents on the SDK, each sending 20 requests at once for 10 rounds: Node's fetch opens
    // a connection per request in flight and the SDK retries nothing, so a request refused or cut
    // at the server's connection cap is lost to its user. Every one is answered.
    void parallelSdkClients()
    {
        QString node, dir;
        if (!nodeClients(&node, &dir))
            QSKIP("node or the MCP SDK is missing (scripts/setup.sh runs npm ci in tests/remote/node)");
        McpServer::Config config;
        config.enabled = true;
        config.port = 0;
        McpServer server(config);
        QVERIFY(server.start());
        constexpr int Clients = 3;
        constexpr int Parallel = 20;
        constexpr int Rounds = 10;
        // unique_ptr keeps each QProcess at a fixed address, since QProcess cannot be copied or
        // moved when the vector grows.
        std::vector<std::unique_ptr<QProcess>> processes;
        for (int i = 0; i < Clients; ++i) {
            processes.push_back(std::make_unique<QProcess>());
            processes.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            processes.back()->start(node, {dir + QStringLiteral("/mcpparallel.js"), server.url(),
                                           QString::number(Parallel), QString::number(Rounds)});
        }
        for (auto &p : processes)
            QVERIFY(p->waitForStarted(10000));
        // The server lives on this thread: wait in the event loop.
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Waits until all three clients have exited, within 120 s overall.
                return std::all_of(processes.begin(), processes.end(),
                                   [](const auto &p) { return p->state() == QProcess::NotRunning; });
            },
            120000));
        for (int i = 0; i < Clients; ++i) {
            const QJsonObject report =
                QJsonDocument::fromJson(processes[size_t(i)]->readAllStandardOutput()).object();
            QVERIFY2(!report.contains("fatal"), qPrintable(report.value("fatal").toString()));
            QVERIFY2(report.value("failed").toInt() == 0,
                     qPrintable(QStringLiteral("client %1: %2 failed: %3")
                                    .arg(i)
                                    .arg(report.value("failed").toInt())
                                    .arg(QString::fromUtf8(QJsonDocument(report.value("failures").toArray())
                                                               .toJson(QJsonDocument::Compact)))));
            // Each client must report exactly Parallel * Rounds answers, 20 * 10 = 200.
            QCOMPARE(report.value("answered").toInt(), Parallel * Rounds);
            QCOMPARE(report.value("transportErrors").toArray(), QJsonArray());
            QCOMPARE(processes[size_t(i)]->exitCode(), 0);
        }
    }

    void browserPages_data()
    {
        QTest::addColumn<QString>("pageHost");
        QTest::addColumn<QString>("targetHost");
        QTest::addColumn<QString>("refusal");
        // A foreign page posting to the loopback address should be turned away by the origin
        // check.
        QTest::newRow("page of evil.test") << "evil.test"
                                           << "127.0.0.1"
                                           << "refused origin";
        QTest::newRow("name rebound to this machine") << "evil.test"
                                                      << "evil.test"
                                                      << "refused host";
        // A page of this machine gets through the origin check, but a browser still cannot post
        // JSON across ports (no CORS) nor anything else than JSON.
        QTest::newRow("page of this machine") << "127.0.0.1"
                                              << "127.0.0.1"
                                              << "refused content type";
    }

    void browserPages()
    {
        QFETCH(QString, pageHost);
        QFETCH(QString, targetHost);
        QFETCH(QString, refusal);
        // Only an executable named exactly "chromium" is looked for; without it the whole row is
        // skipped.
        const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (chromium.isEmpty())
            QSKIP("chromium is not installed");
        g_warnings.clear();
        // The scope guard puts the previous handler back even when a QVERIFY or QSKIP leaves the
        // function early.
        const QtMessageHandler previous = qInstallMessageHandler(collectWarning);
        const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
        ApiDouble::setScript({});
        McpServer::Config config;
        config.enabled = true;
        config.port = 0;
        McpServer server(config);
        QVERIFY(server.start());
        PageServer pages(QStringLiteral("http://%1:%2/mcp").arg(targetHost).arg(server.port()).toUtf8());
        QTemporaryDir profile;
        QProcess browser;
        browser.setProcessChannelMode(QProcess::MergedChannels);
        // host-resolver-rules sends the foreign name to loopback without real DNS. The temporary
        // profile keeps runs apart, and --dump-dom makes the browser print the page after its load
        // event and exit.
        browser.start(chromium,
                      {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                       QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-gpu"),
                       QStringLiteral("--host-resolver-rules=MAP evil.test 127.0.0.1"),
                       QStringLiteral("--user-data-dir=") + profile.path(), QStringLiteral("--dump-dom"),
                       QStringLiteral("http://%1:%2/").arg(pageHost).arg(pages.port())});
        QVERIFY(browser.waitForStarted(10000));
        (void)QTest::qWaitFor([&] { return !pages.report.isEmpty(); }, 30000);
        // The browser is killed whether or not it has exited, so no process outlives the row.
        browser.kill();
        browser.waitForFinished(5000);
        // No report means the page never ran. The last 500 bytes of the browser's merged output
        // are shown, and the row is skipped rather than failed.
        if (pages.report.isEmpty())
            QSKIP(qPrintable(QStringLiteral("the browser loaded no page: %1")
                                 .arg(QString::fromUtf8(browser.readAll().right(500)))));
        // No request from the page may have reached the API double's apiJob.
        QCOMPARE(ApiDouble::trace(QStringLiteral("apiJob")), QStringList());
        // The page did reach the server, which turned it away.
        QVERIFY2(!g_warnings.filter(refusal).isEmpty(),
                 qPrintable(g_warnings.join('\n') + '\n' + pages.report));
    }
};

// Runs the tests under a QCoreApplication; no GUI is needed for the sockets and processes.
QTEST_GUILESS_MAIN(TestMcpClients)
#include "tst_mcpclients.moc"
