// The MCP server over HTTP as a client meets it: start rules, the JSON-RPC rows, the guards
// against web pages, the bounds, and tool calls that run beside further requests.
#include "apidouble.h"
#include "claimholder.h"
#include "ediabas/ediabasapi.h"
#include "jobs/ediabassessionclaim.h"
#include "mcptestsupport.h"
#include "remote/mcphttptransport.h"
#include "remote/mcpserver.h"
#include "remote/mcptoolqueue.h"
#include "scripting/scriptingservice.h"
#include "scripting/scriptrunner.h"
#include "scripting/scriptthread.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <tuple>

namespace {

// Forces enabled and an ephemeral port onto the given config, then starts the server. A failed
// start returns null, so a caller's QVERIFY(server) reports it instead of dereferencing a stopped
// server.
std::unique_ptr<McpServer> startedServer(McpServer::Config config = {})
{
    config.enabled = true;
    config.port = 0;
    auto server = std::make_unique<McpServer>(config);
    if (!server->start())
        return nullptr;
    return server;
}

// A server that runs scripts.
std::unique_ptr<McpServer> scriptServer()
{
    // Only allowScripts is changed; every other tool option keeps its default, so destructive jobs
    // stay refused.
    McpServer::Config config;
    config.tools.allowScripts = true;
    return startedServer(config);
}

// Builds the request as text. idMember must be empty or end with a comma: rpc(R"("id":7,)",
// "ping") gives {"jsonrpc":"2.0","id":7,"method":"ping"}, while an empty idMember gives a
// notification.
QByteArray rpc(const QByteArray &idMember, const QByteArray &method)
{
    return R"({"jsonrpc":"2.0",)" + idMember + R"("method":")" + method + R"("})";
}

// Today's day database beside korvu.ini with one recorded session of MSD80/STATUS_00.
bool writeTodaysDatabase(const QString &folder)
{
    // The file is named after today's date as year_month_day with a .db suffix, in the catalogue
    // folder that get_session and list_sessions read from.
    const QString file = QDir(folder).filePath(QDate::currentDate().toString(QStringLiteral("yyyy_MM_dd")) +
                                               QStringLiteral(".db"));
    bool ok = false;
    {
        // A named connection leaves any default connection alone. The inner scope destroys db and
        // q before removeDatabase, which otherwise warns that the connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("testDayDb"));
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            // The && chain stops at the first failing statement, so ok is true only if all three
            // tables and both rows exist. The execution row points at job id 1, and the job's
            // start time is now, so it counts as today's session.
            ok = q.exec(
                     "CREATE TABLE jobs (id INTEGER PRIMARY KEY, prgName TEXT, name TEXT, displayname TEXT, "
                     "startTime INTEGER, endTime INTEGER, virtualName TEXT)") &&
                 q.exec("CREATE TABLE result_definitions (jobId INTEGER, idx INTEGER, name TEXT)") &&
                 q.exec("CREATE TABLE job_executions (jobId INTEGER, ts INTEGER, vals TEXT)") &&
                 q.exec(
                     QStringLiteral("INSERT INTO jobs VALUES (1, 'MSD80', 'STATUS_00', 'Status', %1, 0, '')")
                         .arg(QDateTime::currentMSecsSinceEpoch())) &&
                 q.exec("INSERT INTO job_executions VALUES (1, 5, '[42]')");
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("testDayDb"));
    return ok;
}

// A script with one job entry whose job name is left unset and which returns STAT as "1";
// everyToolOverHttp runs every row against it.
ApiDoubleScript anyJobScript()
{
    ApiDoubleJob any;
    any.result("STAT", 6, "1");
    ApiDoubleScript script;
    script.jobs = {any};
    return script;
}

// Stores the limit under the scripting group in the application settings. The tests that change it
// put back 60000 in their guards, so later tests see the same value.
void setScriptTimeLimit(int ms)
{
    AppSettings::instance().setValue(QStringLiteral("scripting"), QStringLiteral("scriptTimeoutMs"), ms);
}

// The scripts' jobs hang until the guard breaks them off and their threads have ended.
[[nodiscard]] auto holdScriptJobs()
{
    // HANG of MSD80 is held and the limit raised to 60 s, so a script waits inside its job instead
    // of being timed out. On scope exit, the returned guard breaks the held job and waits up to 60
    // s for every script thread to end. Discarding the guard would run it at once, hence
    // nodiscard.
    ApiDouble::setHeldJob("MSD80", "HANG");
    setScriptTimeLimit(60000);
    return qScopeGuard([] {
        apiBreak();
        QVERIFY(QTest::qWaitFor([] { return ScriptRunner::liveThreads() == 0; }, 60000));
    });
}

// Returns result.structuredContent; any member that is missing yields an empty object, so
// value("ok") reads false instead of failing.
QJsonObject toolAnswerOf(const HttpAnswer &answer)
{
    return answer.json().value("result").toObject().value("structuredContent").toObject();
}

// One job SLOW that stays busy for busyMs before returning STAT; it keeps the vehicle lane
// occupied for a known time.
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

// A script that runs for about busyMs and then runs the job marker: the trace shows whether and
// when it got that far.
QByteArray markedScript(const QByteArray &id, int busyMs, const QByteArray &marker, const QByteArray &extra)
{
    // The busy loop spins on Date.now, so the script takes about busyMs of wall time before the
    // marker job runs. The trailing 1 is the return value. For example, markedScript("3", 0, "A",
    // h) runs job A at once, and markers() then lists "A".
    QByteArray code = "var t = Date.now(); while (Date.now() - t < " + QByteArray::number(busyMs) + ") {}";
    if (!marker.isEmpty())
        code += " scripting.execJob('MSD80', '" + marker + "');";
    code += " 1";
    return mcpPost(toolCall(id, "korvu_run_script", R"({"code":")" + code + R"("})"), extra);
}

// The jobs run by the scripts, by marker, in order; the held job HANG left out.
QStringList markers()
{
    // Keeps the third space-separated field of each apiJob trace entry, in trace order; the tests
    // use it as the job name.
    QStringList names;
    for (const QString &entry : ApiDouble::trace(QStringLiteral("apiJob")))
        names << entry.section(QLatin1Char(' '), 2, 2);
    names.removeAll(QStringLiteral("HANG"));
    return names;
}

// A script held in the job HANG until apiBreak.
QByteArray heldScript(const QByteArray &id, const QByteArray &extra)
{
    // The js raw-string delimiter lets the code carry quotes and parentheses unescaped.
    return mcpPost(
        toolCall(id, "korvu_run_script", R"js({"code":"scripting.execJob('MSD80', 'HANG'); 1"})js"), extra);
}

// A new MCP session: the id the server gives at initialize.
QByteArray openSession(quint16 port)
{
    // Uses a connection of its own for initialize. An empty result means the server gave no
    // session id, and sessionHeader then sends no header.
    RawHttp http(port);
    return http.exchange(mcpPost(rpc(R"("id":0,)", "initialize"))).header("Mcp-Session-Id");
}

QByteArray sessionHeader(const QByteArray &session)
{
    // An empty session gives no header line at all, rather than an empty Mcp-Session-Id.
    return session.isEmpty() ? QByteArray() : "Mcp-Session-Id: " + session + "\r\n";
}

QByteArray cancelled(const QByteArray &requestId)
{
    // requestId is inserted as raw JSON, so "100" names the call sent with the numeric id 100. The
    // notification has no id, and the tests expect 202 for it.
    return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + requestId +
           R"(,"reason":"timed out"}})";
}

} // namespace

// The catalogue is entered once for all tests. Each test builds its own server, so ports,
// connections and waiting calls do not carry from one test to the next.
class TestMcpServer : public QObject
{
    Q_OBJECT
    McpCatalogue m_catalogue;

private slots:
    void initTestCase()
    {
        QVERIFY(m_catalogue.enter());
        // The library path points at the ApiDouble, so every vehicle job runs against scripted
        // answers and lands in its trace; the tests read that trace to see whether, and which,
        // jobs ran.
        QVERIFY(EdiabasApi::setLibraryPath(ApiDouble::path()));
        // The job runner holds the session open in the program.
        QVERIFY(apiInit());
    }

    // Ends the session that apiInit opened in initTestCase.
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
        // Each warning is escaped into a pattern, so its dots and other symbols match literally. A
        // listed warning that never comes fails the row.
        for (const QString &warning : warnings)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
        McpServer::Config config;
        config.enabled = true;
        config.bindHost = bindHost;
        config.bearerToken = token;
        config.port = 0;
        McpServer server(config);
        const bool started = server.start();
        // A machine without ::1 cannot bind there, so that row is skipped before start is
        // compared.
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
        // Two warnings are expected: the transport's listen failure naming the port, then the
        // server's start failure.
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(QStringLiteral("TCP listen failed on 127.0.0.1:%1").arg(holder.serverPort())));
        QTest::ignoreMessage(QtWarningMsg, "[McpServer] HTTP transport failed to start");
        McpServer busy(config);
        QVERIFY(!busy.start());
        QCOMPARE(busy.url(), QStringLiteral("(not running)"));

        // A disabled server refuses to start, and no warning is expected for it.
        config.enabled = false;
        McpServer disabled(config);
        QVERIFY(!disabled.start());
        // Stopped and started again: a fresh transport.
        auto server = startedServer();
        QVERIFY(server);
        // Stopping and starting the same object must give a working transport; the ping afterwards
        // goes to the port reported after the restart.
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
        // The id is echoed exactly as sent: number, null or string. Expected answers are written
        // with sorted keys because the comparison re-serializes the answer compactly.
        QTest::newRow("ping id 7") << rpc(R"("id":7,)", "ping") << 200
                                   << QByteArray(R"({"id":7,"jsonrpc":"2.0","result":{}})");
        QTest::newRow("ping id null") << rpc(R"("id":null,)", "ping") << 200
                                      << QByteArray(R"({"id":null,"jsonrpc":"2.0","result":{}})");
        QTest::newRow("ping id string")
            << rpc(R"("id":"a",)", "ping") << 200 << QByteArray(R"({"id":"a","jsonrpc":"2.0","result":{}})");
        QTest::newRow("notification") << rpc("", "notifications/initialized") << 202 << QByteArray();
        // A tool call without an id is a notification: 202 with no body. The trace check at the
        // end of jsonRpc proves that SLOW never ran.
        QTest::newRow("tool call without id")
            << QByteArray(R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"korvu_run_job",)"
                          R"("arguments":{"ecu":"MSD80","job":"SLOW"}}})")
            << 202 << QByteArray();
        // In the batch, the number 1 and the id-less ping add nothing, so only id 3 is answered.
        QTest::newRow("batch") << "[1," + rpc(R"("id":3,)", "ping") + "," + rpc("", "ping") + "]" << 200
                               << QByteArray(R"([{"id":3,"jsonrpc":"2.0","result":{}}])");
        // An empty batch and a batch of only notifications or non-objects both get 202 with no
        // body.
        QTest::newRow("empty batch") << QByteArray("[]") << 202 << QByteArray();
        QTest::newRow("batch of notifications") << "[" + rpc("", "ping") + ",\"x\"]" << 202 << QByteArray();
        QTest::newRow("not JSON") << QByteArray("{nope") << 400 << QByteArray();
        QTest::newRow("empty body") << QByteArray() << 400 << QByteArray();
        // Method names are matched case-sensitively: Initialize is -32601, Method not found.
        QTest::newRow("method case") << rpc(R"("id":2,)", "Initialize") << 200
                                     << QByteArray(R"({"error":{"code":-32601,"message":"Method not found: )"
                                                   R"(Initialize"},"id":2,"jsonrpc":"2.0"})");
        QTest::newRow("resources") << rpc(R"("id":4,)", "resources/list") << 200
                                   << QByteArray(R"({"id":4,"jsonrpc":"2.0","result":{"resources":[]}})");
        // An unknown tool is a JSON-RPC result with isError true, not a JSON-RPC error.
        QTest::newRow("unknown tool") << toolCall("5", "x") << 200
                                      << QByteArray(R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":)"
                                                    R"("Unknown tool: x","type":"text"}],"isError":true}})");
    }

    void jsonRpc()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QByteArray, expected);
        // SLOW would answer at once should a row run it, but the trace check at the end requires
        // that no row runs any job.
        ApiDouble::setScript(slowJobScript(0));
        auto server = startedServer();
        QVERIFY(server);
        RawHttp http(server->port());
        const HttpAnswer a = http.exchange(mcpPost(body));
        QCOMPARE(a.status, status);
        // A 202 carries no body and no Content-Type, while a 200 carries application/json. The 400
        // rows skip the header check.
        if (status == 202)
            QCOMPARE(a.body, QByteArray());
        if (status == 400) {
            // Parse failures, the empty body among them, answer with id null, code -32700 and a
            // message that starts with "Parse error: ".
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
        // The initialize result must give the protocol version, the server name korvu and
        // tools.listChanged false.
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
        // 17 tools in all, 13 of them with the safety class read.
        QCOMPARE(tools.size(), 17);
        QStringList names;
        int readOnly = 0;
        // Each tool states its safety class twice, in annotations.korvu.safety and in _meta under
        // korvu/safety, and the two must agree. readOnlyHint is true exactly for read,
        // destructiveHint is true only for clear_fault_codes and run_script, and every input
        // schema forbids extra properties.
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
        // The server must already list the tools sorted by name.
        QStringList sorted = names;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(names, sorted);
    }

    // Every tool once through the real server, with the answer its service method gives.
    void everyToolOverHttp_data()
    {
        QTest::addColumn<QByteArray>("tool");
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<bool>("allowScripts");
        QTest::addColumn<bool>("allowDestructive");
        QTest::addColumn<QString>("code");   // "ok" or the error code
        QTest::addColumn<QString>("member"); // of "result" (or "data"), checked when not empty
        QTest::addColumn<QJsonValue>("value");
        // The defaults let most rows give only tag, tool, arguments and the expected code; scripts
        // and destructive jobs stay off unless a row passes true.
        const auto row = [](const char *tag, const char *tool, const char *arguments, const char *code,
                            const char *member = "", const QJsonValue &value = {}, bool scripts = false,
                            bool destructive = false) {
            QTest::newRow(tag) << QByteArray(tool) << QByteArray(arguments) << scripts << destructive
                               << QString::fromLatin1(code) << QString::fromLatin1(member) << value;
        };
        // The expected counts rest on the test catalogue (JobCount, two ECUs matching MSD) and on
        // the day database from writeTodaysDatabase. That database holds one session, so
        // list_sessions counts 1, or 0 with limit 0.
        row("list_jobs", "korvu_list_jobs", R"({"ecu":"MSD80"})", "ok", "count", McpCatalogue::JobCount);
        row("describe_job", "korvu_describe_job", R"({"ecu":"MSD80","job":"STATUS_00"})", "TABLE_NOT_FOUND");
        row("search_jobs", "korvu_search_jobs", R"({"ecu":"MSD80","keyword":"status","max_results":3})", "ok",
            "matchCount", 3);
        row("read_ecu_description", "korvu_read_ecu_description", R"({"ecu":"MSD80"})", "ok");
        row("list_tables", "korvu_list_tables", R"({"ecu":"MSD80"})", "ok");
        row("read_table", "korvu_read_table", R"({"ecu":"MSD80","table":"NONE"})", "TABLE_NOT_FOUND");
        row("search_table", "korvu_search_table", R"({"ecu":"MSD80","table":"NONE","keyword":"x"})",
            "TABLE_NOT_FOUND");
        row("get_loaded_dll", "korvu_get_loaded_dll", "{}", "ok");
        row("get_ediabas_config", "korvu_get_ediabas_config", "{}", "ok");
        row("list_ecus", "korvu_list_ecus", R"({"filter":"MSD"})", "ok", "count", 2);
        row("api_state", "korvu_api_state", "{}", "ok");
        row("run_job", "korvu_run_job", R"({"ecu":"MSD80","job":"IDENT"})", "ok");
        row("read_fault_codes", "korvu_read_fault_codes", R"({"ecu":"MSD80"})", "ok");
        // The same clear_fault_codes call is refused with DESTRUCTIVE_JOB_REFUSED unless
        // allowDestructiveJobs is set, as in the next row.
        row("clear_fault_codes refused", "korvu_clear_fault_codes", R"({"ecu":"MSD80"})",
            "DESTRUCTIVE_JOB_REFUSED");
        row("clear_fault_codes allowed", "korvu_clear_fault_codes", R"({"ecu":"MSD80"})", "ok", "", {}, false,
            true);
        row("list_sessions", "korvu_list_sessions", "{}", "ok", "count", 1);
        row("list_sessions limit 0", "korvu_list_sessions", R"({"limit":0})", "ok", "count", 0);
        row("get_session", "korvu_get_session", R"({"ecu":"MSD80","job":"STATUS_00"})", "ok", "count", 1);
        row("get_session missing job", "korvu_get_session", R"({"ecu":"MSD80","job":"MISSING"})",
            "JOB_NOT_FOUND");
        // run_script gives its return value as text, so 1+1 yields "2". Without allowScripts the
        // call is refused with SCRIPTS_DISABLED.
        row("run_script allowed", "korvu_run_script", R"({"code":"1+1"})", "ok", "returnValue", "2", true);
        row("run_script refused", "korvu_run_script", R"({"code":"1+1"})", "SCRIPTS_DISABLED");
    }

    void everyToolOverHttp()
    {
        QFETCH(QByteArray, tool);
        QFETCH(QByteArray, arguments);
        QFETCH(bool, allowScripts);
        QFETCH(bool, allowDestructive);
        QFETCH(QString, code);
        QFETCH(QString, member);
        QFETCH(QJsonValue, value);
        // A static local is written once, on the first row, and every later row reuses the result;
        // if the write failed, each row reports it.
        static const bool database = writeTodaysDatabase(m_catalogue.path());
        QVERIFY(database);
        ApiDouble::setScript(anyJobScript());
        McpServer::Config config;
        config.tools.allowScripts = allowScripts;
        config.tools.allowDestructiveJobs = allowDestructive;
        auto server = startedServer(config);
        QVERIFY(server);
        RawHttp http(server->port());
        // 20 s leaves room for the tools that run vehicle jobs.
        const HttpAnswer a = http.exchange(mcpPost(toolCall("1", tool, arguments)), 20000);
        QCOMPARE(a.status, 200);
        const QJsonObject result = a.json().value("result").toObject();
        const QJsonObject answer = result.value("structuredContent").toObject();
        // got is "ok" or the error code; toVariant().toString() also turns a numeric code into
        // text, so the comparison does not depend on the code's JSON type.
        const QString got = answer.value("ok").toBool()
                                ? QStringLiteral("ok")
                                : answer.value("error").toObject().value("code").toVariant().toString();
        QVERIFY2(got == code,
                 qPrintable(QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact))));
        // isError must mirror the tool's own ok: it is true for every row that expects an error
        // code.
        QCOMPARE(result.value("isError").toBool(), code != QLatin1String("ok"));
        if (!member.isEmpty()) {
            // The checked member is looked for under data when the answer has one, else under
            // result.
            const QJsonObject body =
                answer.contains("data") ? answer.value("data").toObject() : answer.value("result").toObject();
            QCOMPARE(body.value(member), value);
        }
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
        // The first content item's text must parse to the very object in structuredContent, so a
        // client that reads only text sees the same answer.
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
        // The health path answers 200 to all eight methods, each sent with Content-Length 0.
        for (const char *method : {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH", "TRACE"})
            QTest::addRow("health %s", method)
                << QByteArray(method) + " /health HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n"
                << 200 << QByteArray();
        // GET and DELETE on the endpoint are 405 and name POST in Allow; every other row expects
        // no Allow value.
        QTest::newRow("GET endpoint")
            << QByteArray("GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n") << 405
            << QByteArray("POST");
        QTest::newRow("DELETE endpoint")
            << QByteArray("DELETE /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << 405 << QByteArray("POST");
        // mcpPost's fourth argument is the path. /other is 404, while /mcp with a query string
        // still reaches the endpoint.
        QTest::newRow("other path") << mcpPost(ping, {}, "application/json", "/other") << 404 << QByteArray();
        QTest::newRow("query on endpoint")
            << mcpPost(ping, {}, "application/json", "/mcp?x=1") << 200 << QByteArray();
        // Origin rules: a foreign origin and the literal null are 403. A loopback origin on any
        // port passes, and so does the one entry in allowedOrigins.
        QTest::newRow("foreign origin")
            << mcpPost(ping, "Origin: http://evil.test\r\n") << 403 << QByteArray();
        QTest::newRow("null origin") << mcpPost(ping, "Origin: null\r\n") << 403 << QByteArray();
        QTest::newRow("loopback origin")
            << mcpPost(ping, "Origin: http://localhost:3000\r\n") << 200 << QByteArray();
        QTest::newRow("listed origin")
            << mcpPost(ping, "Origin: https://tools.example\r\n") << 200 << QByteArray();
        // The Host header is checked as well: another name is 403 even with the server's port,
        // while localhost passes.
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
        // Only application/json is accepted, with or without parameters such as charset;
        // text/plain and form bodies are 415.
        QTest::newRow("text/plain") << mcpPost(ping, {}, "text/plain") << 415 << QByteArray();
        QTest::newRow("form") << mcpPost(ping, {}, "application/x-www-form-urlencoded") << 415
                              << QByteArray();
        QTest::newRow("json with charset")
            << mcpPost(ping, {}, "application/json; charset=utf-8") << 200 << QByteArray();
        // A MCP-Protocol-Version header must name the version initialize reports; any other
        // version is 400.
        QTest::newRow("protocol version")
            << mcpPost(ping, "MCP-Protocol-Version: 2025-06-18\r\n") << 200 << QByteArray();
        QTest::newRow("other protocol version")
            << mcpPost(ping, "MCP-Protocol-Version: 2024-11-05\r\n") << 400 << QByteArray();
        // Chunked transfer encoding is answered 501, and a request line with HTTP/2.0 is answered
        // 505.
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
        // Lets the listed-origin row pass; the other origin rows are judged without it.
        config.allowedOrigins = {QStringLiteral("https://tools.example")};
        auto server = startedServer(config);
        QVERIFY(server);
        RawHttp http(server->port());
        const HttpAnswer a = http.exchange(request);
        QCOMPARE(a.status, status);
        QCOMPARE(a.header("Allow"), allow);
        // HEAD on /health gives the headers of the "ok" answer without its body, so Content-Length
        // is 2 and nothing follows.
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
        // The scheme is matched case-sensitively and the token is not trimmed, so one character
        // off, a lower-case scheme or a trailing blank all get 401.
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
            // A refusal has a fixed JSON body that never echoes the configured token.
            QCOMPARE(a.body, QByteArray(R"({"error":"unauthorized"})"));
            QVERIFY(!a.body.contains("s3cret"));
        }
        // The liveness probe needs no token.
        QCOMPARE(http.exchange("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").status, 200);
    }

    void limits()
    {
        // The pattern ignores one refused-request warning and fails the test if none comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("refused request")));
        auto server = startedServer();
        QVERIFY(server);
        {
            RawHttp big(server->port());
            // A 2 MiB body is past the body bound: 413, and the server closes the connection.
            const QByteArray body(2 * 1024 * 1024, ' ');
            const HttpAnswer a = big.exchange(mcpPost(body));
            QCOMPARE(a.status, 413);
            QCOMPARE(a.header("Connection"), QByteArray("close"));
        }
        {
            // Sent in parts, as a slow client would.
            RawHttp flood(server->port());
            // 400 filler lines of about 75 bytes each add up to some 30 KB of headers, sent one
            // line at a time; the server must answer 431 before the head ends.
            QByteArray head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n";
            flood.write(head);
            for (int i = 0; i < 400; ++i)
                flood.write("X-Filler-" + QByteArray::number(i) + ": " + QByteArray(60, 'x') + "\r\n");
            QCOMPARE(flood.read().status, 431);
        }
        // A new connection after both refusals still gets health.
        RawHttp after(server->port());
        QCOMPARE(after.exchange("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").status, 200);
    }

    // At the cap the server stops accepting: newcomers wait, are never refused and push out no
    // connection in use, and are answered once a place frees: a client closes, or connections
    // quiet for a while make room.
    void connectionLimit_data()
    {
        QTest::addColumn<bool>("clientsClose");
        QTest::newRow("clients close") << true;
        QTest::newRow("quiet connections make room") << false;
    }
    void connectionLimit()
    {
        QFETCH(bool, clientsClose);
        // Only when clients stay open does the server close quiet connections to make room, and it
        // warns about each one.
        if (!clientsClose)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("refused idle connection")));
        auto server = startedServer();
        QVERIFY(server);
        std::vector<std::unique_ptr<RawHttp>> open;
        // Every place is filled with a connection that has one answered ping, so the server counts
        // MaxConnections, all kept alive and quiet.
        for (int i = 0; i < McpHttpTransport::MaxConnections; ++i) {
            open.push_back(std::make_unique<RawHttp>(server->port()));
            QVERIFY(open.back()->connected());
            open.back()->write(mcpPost(rpc(R"("id":1,)", "ping")));
        }
        for (auto &c : open)
            QCOMPARE(c->read().status, 200);
        QCOMPARE(server->connectionCount(), McpHttpTransport::MaxConnections);
        // Eight newcomers connect and send their pings while the server is at its cap.
        constexpr int Newcomers = 8;
        std::vector<std::unique_ptr<RawHttp>> newcomers;
        for (int i = 0; i < Newcomers; ++i) {
            newcomers.push_back(std::make_unique<RawHttp>(server->port()));
            QVERIFY(newcomers.back()->connected());
            newcomers.back()->write(mcpPost(rpc("\"id\":" + QByteArray::number(100 + i) + ",", "ping")));
        }
        // Aborts eight open connections spread evenly over the list, at index i * size / 8, so
        // that places free up.
        if (clientsClose)
            for (int i = 0; i < Newcomers; ++i)
                open[size_t(i) * open.size() / Newcomers]->socket().abort();
        for (int i = 0; i < Newcomers; ++i) {
            // Each newcomer gets 200 with its own id, 100 + i, and keeps its connection.
            const HttpAnswer a = newcomers[size_t(i)]->read(60000);
            QVERIFY2(a.status == 200,
                     qPrintable(QStringLiteral("newcomer %1: status %2").arg(i).arg(a.status)));
            QCOMPARE(a.json().value("id").toInt(), 100 + i);
            QVERIFY(!a.closed);
        }
        // Otherwise exactly eight quiet connections were closed, one per newcomer, and
        // bytesAvailable 0 shows that none of them lost an answer it had not read.
        if (!clientsClose) {
            // One quiet connection closed for each newcomer, in order, none with an answer unread.
            QTRY_COMPARE(std::count_if(open.begin(), open.end(),
                                       [](const auto &c) {
                                           return c->socket().state() == QAbstractSocket::UnconnectedState;
                                       }),
                         std::ptrdiff_t(Newcomers));
            for (auto &c : open)
                QCOMPARE(c->socket().bytesAvailable(), 0);
        }
    }

    // Connections that never send a byte do not keep a client out: at the cap, once past their
    // time for a first request, the one idle longest makes room; each is closed when its first
    // request does not come in time.
    void idleConnections()
    {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("refused idle connection")));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("refused connection - no request")));
        auto server = startedServer();
        QVERIFY(server);
        std::vector<std::unique_ptr<RawHttp>> idle;
        // Eight more than the cap connect without sending; QTRY waits until the server has
        // accepted exactly the cap.
        for (int i = 0; i < McpHttpTransport::MaxConnections + 8; ++i) {
            idle.push_back(std::make_unique<RawHttp>(server->port()));
            QVERIFY(idle.back()->connected());
        }
        QTRY_COMPARE(server->connectionCount(), McpHttpTransport::MaxConnections);
        RawHttp client(server->port());
        // The ping may wait until an idle connection passes its first-request time and is closed
        // to make room, hence the 60 s.
        const HttpAnswer a = client.exchange(mcpPost(rpc(R"("id":1,)", "ping")), 60000);
        QCOMPARE(a.status, 200);
        QCOMPARE(a.json().value("id").toInt(), 1);
        // The first ones went to make room; the client keeps its connection.
        QTRY_VERIFY(idle.front()->socket().state() == QAbstractSocket::UnconnectedState);
        // The client's own connection must stay open after its answer.
        QVERIFY(client.socket().state() == QAbstractSocket::ConnectedState);
        // No first request within its time: closed without an answer.
        QVERIFY(QTest::qWaitFor(
            [&] { return idle.back()->socket().state() == QAbstractSocket::UnconnectedState; },
            McpHttpTransport::FirstRequestMs + 30000));
        // No idle connection got any bytes: each one was closed silently.
        for (auto &c : idle)
            QCOMPARE(c->socket().bytesAvailable(), 0);
        // A second ping on the same connection is still served.
        QCOMPARE(client.exchange(mcpPost(rpc(R"("id":2,)", "ping"))).status, 200);
    }

    // A request sent on a kept-alive connection is answered though a newcomer comes at the cap
    // before the server has read it: the request waits in the system, and the connection is not
    // the idle one that makes room. The newcomer waits for its place and is answered.
    void requestsAtTheCap_data()
    {
        QTest::addColumn<bool>("everyOne");
        QTest::newRow("the oldest writes") << false;
        QTest::newRow("every one writes") << true;
    }
    void requestsAtTheCap()
    {
        QFETCH(bool, everyOne);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("refused idle connection")));
        auto server = startedServer();
        QVERIFY(server);
        std::vector<std::unique_ptr<RawHttp>> open;
        for (int i = 0; i < McpHttpTransport::MaxConnections; ++i) {
            open.push_back(std::make_unique<RawHttp>(server->port()));
            QVERIFY(open.back()->connected());
            // Every place gets a kept-alive connection that has had one exchange, so all are quiet
            // at the cap.
            const HttpAnswer a = open.back()->exchange(mcpPost(rpc(R"("id":1,)", "ping")));
            QCOMPARE(a.status, 200);
            QCOMPARE(a.header("Connection"), QByteArray("keep-alive"));
        }
        QCOMPARE(server->connectionCount(), McpHttpTransport::MaxConnections);
        // Into the system at once, and the newcomer connected, all before the server's loop runs.
        const size_t writers = everyOne ? open.size() : 1;
        // flush() and bytesToWrite() of 0 make sure each request has left this process before the
        // newcomer connects. The request then waits in the system, unread by the server.
        for (size_t i = 0; i < writers; ++i) {
            open[i]->write(mcpPost(rpc(R"("id":2,)", "ping")));
            open[i]->socket().flush();
            QCOMPARE(open[i]->socket().bytesToWrite(), 0);
        }
        RawHttp newcomer(server->port());
        QVERIFY(newcomer.connected());
        // Each written request must be answered with id 2, which shows that a connection with an
        // unread request was not the one closed for the newcomer.
        for (size_t i = 0; i < writers; ++i) {
            const HttpAnswer a = open[i]->read();
            QVERIFY2(a.status == 200,
                     qPrintable(QStringLiteral("connection %1: status %2").arg(i).arg(a.status)));
            QCOMPARE(a.json().value("id").toInt(), 2);
        }
        // The newcomer waits until a truly idle connection is closed for it, which may take
        // seconds, hence the 60 s.
        QCOMPARE(newcomer.exchange("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 60000).status, 200);
    }

    // What other clients do keeps no newcomer out: connections opened at once, a newcomer that
    // writes a moment after connecting while others are in the middle of requests, clients that
    // ping all the time, and clients that send a request's first byte and no more (they are
    // answered 408 and closed once their request is due).
    void newcomersAreAnswered_data()
    {
        QTest::addColumn<QString>("others");
        QTest::addColumn<int>("otherCount");
        QTest::addColumn<int>("newcomerCount");
        QTest::addColumn<int>("writeAfterMs");
        // Rows: 40 newcomers and no others; 31 others part-way through a request; 32 pinging twice
        // a second; 32 that send a single byte. In the crowded rows the newcomers write 20 ms
        // after connecting.
        QTest::newRow("40 at once") << "none" << 0 << 40 << 0;
        QTest::newRow("beside 31 in the middle of a request") << "busy" << 31 << 2 << 20;
        QTest::newRow("beside 32 pinging") << "pinging" << 32 << 2 << 20;
        QTest::newRow("beside 32 slow first bytes") << "slow" << 32 << 2 << 20;
    }
    void newcomersAreAnswered()
    {
        QFETCH(QString, others);
        QFETCH(int, otherCount);
        QFETCH(int, newcomerCount);
        QFETCH(int, writeAfterMs);
        // The slow row's incomplete requests are refused with a warning once they are due.
        if (others == QLatin1String("slow"))
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("refused request - not complete")));
        auto server = startedServer();
        QVERIFY(server);
        const quint16 port = server->port();
        std::vector<std::unique_ptr<RawHttp>> crowd;
        for (int i = 0; i < otherCount; ++i) {
            crowd.push_back(std::make_unique<RawHttp>(port));
            QVERIFY(crowd.back()->connected());
            // busy sends a request line with no header end, and slow sends one byte; neither
            // request can complete.
            if (others == QLatin1String("busy"))
                crowd.back()->write("GET /health HTTP/1.1\r\n");
            else if (others == QLatin1String("slow"))
                crowd.back()->write("P");
        }
        // QTRY waits until the server has accepted the whole crowd before any newcomer arrives.
        QTRY_COMPARE(server->connectionCount(), otherCount);
        // Pings on every crowd connection, every half second, answers taken as they come.
        std::vector<QByteArray> pongs(crowd.size());
        std::vector<int> sent(crowd.size(), 0);
        QTimer pinger;
        // Collects pending answers before writing the next ping, and counts a ping only on a
        // connected socket, so sent matches what can be answered.
        const auto pingAll = [&] {
            for (size_t i = 0; i < crowd.size(); ++i) {
                QTcpSocket &socket = crowd[i]->socket();
                pongs[i] += socket.readAll();
                if (socket.state() == QAbstractSocket::ConnectedState) {
                    socket.write(mcpPost(rpc(R"("id":1,)", "ping")));
                    ++sent[i];
                }
            }
        };
        if (others == QLatin1String("pinging")) {
            connect(&pinger, &QTimer::timeout, this, pingAll);
            pingAll();
            pinger.start(500);
            // Waits until no crowd connection counts as idle, so the server cannot make room by
            // closing one; the newcomers must still be served.
            QVERIFY(QTest::qWaitFor([&] { return server->idleConnectionCount() == 0; }, 10000));
        }
        std::vector<std::unique_ptr<RawHttp>> newcomers;
        for (int i = 0; i < newcomerCount; ++i)
            newcomers.push_back(std::make_unique<RawHttp>(port));
        for (auto &n : newcomers)
            QVERIFY(n->connected());
        if (writeAfterMs > 0)
            QTest::qWait(writeAfterMs);
        for (int i = 0; i < newcomerCount; ++i)
            newcomers[size_t(i)]->write(mcpPost(rpc("\"id\":" + QByteArray::number(100 + i) + ",", "ping")));
        // Each newcomer must get 200 with its own id; the failure message says whether its
        // connection was closed.
        for (int i = 0; i < newcomerCount; ++i) {
            const HttpAnswer a = newcomers[size_t(i)]->read(60000);
            QVERIFY2(a.status == 200,
                     qPrintable(QStringLiteral("newcomer %1: status %2, %3")
                                    .arg(i)
                                    .arg(a.status)
                                    .arg(a.closed ? QStringLiteral("closed") : QStringLiteral("open"))));
            QCOMPARE(a.json().value("id").toInt(), 100 + i);
        }
        pinger.stop();
        if (others == QLatin1String("pinging")) {
            // Every ping of the crowd answered, none refused.
            for (size_t i = 0; i < crowd.size(); ++i) {
                // Every ping sent must be answered 200. Counting all "HTTP/1.1 " status lines
                // against sent also rules out any refusal among them.
                QVERIFY(QTest::qWaitFor(
                    [&] {
                        pongs[i] += crowd[i]->socket().readAll();
                        return pongs[i].count("HTTP/1.1 200 OK") == sent[i];
                    },
                    30000));
                QCOMPARE(pongs[i].count("HTTP/1.1 "), sent[i]);
            }
        }
        if (others == QLatin1String("slow")) {
            // Their requests are not complete in time: answered and closed.
            for (auto &c : crowd) {
                // The slow clients are answered 408 once the request timeout passes, then closed;
                // 30 s are added to the timeout as slack.
                const HttpAnswer a = c->read(McpHttpTransport::RequestTimeoutMs + 30000);
                QCOMPARE(a.status, 408);
                QVERIFY(QTest::qWaitFor(
                    [&] { return c->socket().state() == QAbstractSocket::UnconnectedState; }, 30000));
            }
        }
    }

    // Calls of reading tools are answered while a vehicle job holds its lane, and none is turned
    // away however many clients (here without sessions, so sharing one) send them at once: they
    // wait milliseconds for each other.
    void quickCallsAreNotTurnedAway()
    {
        // HANG is held, so the job call keeps the vehicle lane for the whole test; the guard
        // releases it if the test leaves early.
        ApiDouble::setHeldJob("MSD80", "HANG");
        const auto release = qScopeGuard([] { apiBreak(); });
        auto server = startedServer();
        QVERIFY(server);
        const quint16 port = server->port();
        RawHttp job(port);
        job.write(mcpPost(toolCall("0", "korvu_run_job", R"({"ecu":"MSD80","job":"HANG"})")));
        // The clients start only after the job has reached the library, so they run beside a busy
        // lane.
        QVERIFY(QTest::qWaitFor([] { return !ApiDouble::trace(QStringLiteral("apiJob")).isEmpty(); }, 10000));
        // 31 clients plus the job connection. In each of 10 rounds every client sends list_ecus at
        // once, and none may be refused.
        constexpr int Clients = 31;
        std::vector<std::unique_ptr<RawHttp>> clients;
        for (int i = 0; i < Clients; ++i) {
            clients.push_back(std::make_unique<RawHttp>(port));
            QVERIFY(clients.back()->connected());
        }
        for (int round = 0; round < 10; ++round) {
            for (auto &c : clients)
                c->write(mcpPost(toolCall("1", "korvu_list_ecus")));
            for (int i = 0; i < Clients; ++i) {
                const QJsonObject tool = toolAnswerOf(clients[size_t(i)]->read(60000));
                QVERIFY2(tool.value("ok").toBool(),
                         qPrintable(QStringLiteral("round %1, client %2: %3")
                                        .arg(round)
                                        .arg(i)
                                        .arg(QString::fromUtf8(
                                            QJsonDocument(tool).toJson(QJsonDocument::Compact)))));
            }
        }
        // After every round the held job still has not answered; apiBreak releases it, and its
        // answer is then 200.
        QCOMPARE(job.socket().bytesAvailable(), 0); // the job still runs
        apiBreak();
        QCOMPARE(job.read(60000).status, 200);
    }

    // A client that sends many requests and reads nothing: the server stops reading it while its
    // answers wait, so what it holds stays bounded, and every answer still comes once read.
    void pipelinedWithoutReading()
    {
        auto server = startedServer();
        QVERIFY(server);
        constexpr int requests = 20000;
        const QByteArray one = mcpPost(rpc(R"("id":1,)", "tools/list"));
        QTcpSocket client;
        // A 64 KiB read buffer stops the client from taking more from the system, so the answers
        // back up on the server.
        client.setReadBufferSize(64 * 1024); // reads nothing beyond this until asked
        client.connectToHost(QHostAddress::LocalHost, server->port());
        QVERIFY(client.waitForConnected(5000));
        for (int i = 0; i < requests; ++i)
            client.write(one);
        // For 1.5 s the highest unsentBytes is recorded. The predicate always returns false, so
        // qWaitFor runs the whole time.
        qint64 most = 0;
        (void)QTest::qWaitFor(
            [&] {
                most = qMax(most, server->unsentBytes());
                return false;
            },
            1500);
        // The backlog must pass half the bound, showing the server kept reading until near it, and
        // stay below the bound plus 256 KiB, showing it stopped reading once past.
        QVERIFY2(most > McpHttpTransport::MaxUnsentBytes / 2, qPrintable(QString::number(most)));
        // At most one answer beyond the bound.
        QVERIFY2(most < McpHttpTransport::MaxUnsentBytes + 256 * 1024, qPrintable(QString::number(most)));
        // Now read: every answer arrives, whole.
        QByteArray buffer;
        int answers = 0;
        QEventLoop loop;
        // Splits the stream at each header end and skips Content-Length bytes of body, removing
        // every whole answer and counting it. A partial answer stays in the buffer for the next
        // readyRead, and the loop quits at 20000 answers.
        const auto readAnswers = [&] {
            buffer += client.readAll();
            for (;;) {
                const qsizetype end = buffer.indexOf("\r\n\r\n");
                if (end < 0)
                    break;
                const qsizetype at = buffer.indexOf("Content-Length: ");
                // The length runs from after "Content-Length: ", 16 characters, up to the next
                // carriage return.
                const qsizetype length = buffer.mid(at + 16, buffer.indexOf('\r', at) - at - 16).toLongLong();
                if (buffer.size() < end + 4 + length)
                    break;
                buffer.remove(0, end + 4 + length);
                ++answers;
            }
            most = qMax(most, server->unsentBytes());
            if (answers == requests)
                loop.quit();
        };
        connect(&client, &QTcpSocket::readyRead, &loop, readAnswers);
        // A disconnect or the 120 s guard also ends the loop, and the count check afterwards then
        // reports the shortfall.
        connect(&client, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        // A first call handles what has already arrived; the loop runs only if answers remain.
        readAnswers();
        if (answers < requests)
            loop.exec();
        QVERIFY2(answers == requests, qPrintable(QStringLiteral("%1 answers, %2 unsent, client %3")
                                                     .arg(answers)
                                                     .arg(server->unsentBytes())
                                                     .arg(client.state())));
        QVERIFY2(most < McpHttpTransport::MaxUnsentBytes + 256 * 1024, qPrintable(QString::number(most)));
    }

    void batchBound()
    {
        auto server = startedServer();
        QVERIFY(server);
        QByteArrayList pings;
        // The <= builds MaxBatchRequests + 1 pings. One too many is a 400 with -32600; after
        // removing one, exactly the bound passes and every ping is answered.
        for (int i = 0; i <= McpHttpTransport::MaxBatchRequests; ++i)
            pings << rpc("\"id\":" + QByteArray::number(i) + ",", "ping");
        RawHttp http(server->port());
        const HttpAnswer big = http.exchange(mcpPost("[" + pings.join(',') + "]"));
        QCOMPARE(big.status, 400);
        QCOMPARE(big.json().value("error").toObject().value("code").toInt(), -32600);
        pings.removeLast();
        const HttpAnswer fits = http.exchange(mcpPost("[" + pings.join(',') + "]"));
        QCOMPARE(fits.status, 200);
        QCOMPARE(QJsonDocument::fromJson(fits.body).array().size(), McpHttpTransport::MaxBatchRequests);
    }

    void pipelinedAndContinue()
    {
        auto server = startedServer();
        QVERIFY(server);
        RawHttp http(server->port());
        // Three requests in one write are answered in order on one connection, the tool call in
        // the middle included.
        http.write(mcpPost(rpc(R"("id":1,)", "ping")) +
                   mcpPost(toolCall("2", "korvu_list_jobs", R"({"ecu":"OTHER"})")) +
                   mcpPost(rpc(R"("id":3,)", "ping")));
        QCOMPARE(http.read().json().value("id").toInt(), 1);
        QCOMPARE(http.read().json().value("id").toInt(), 2);
        QCOMPARE(http.read().json().value("id").toInt(), 3);
        // A client that asks before sending its body gets "100 Continue" first.
        const QByteArray body = rpc(R"("id":4,)", "ping");
        // Only the head is sent, announcing 100-continue. The interim answer must come before the
        // body; peek() leaves it in the socket.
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
        // SLOW runs for 2 s, while a 50 ms timer counts turns of this event loop.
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
        // The ping on its own connection is answered while the job still runs.
        QVERIFY(job.socket().bytesAvailable() == 0); // the job is still running
        const int ticksAtPing = ticks;
        const HttpAnswer done = job.read(10000);
        QCOMPARE(done.status, 200);
        const QJsonObject result = done.json().value("result").toObject();
        QCOMPARE(result.value("isError"), QJsonValue(false));
        // At least 10 ticks, half a second of the job's remaining time, show the event loop kept
        // running while the job ran.
        QVERIFY2(ticks - ticksAtPing >= 10, qPrintable(QString::number(ticks - ticksAtPing)));
    }

    // SLOW occupies the lane for 1.5 s and MaxWaiting FAST calls queue behind it; one more call is
    // refused BUSY at once, and every queued call still succeeds.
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
                mcpPost(toolCall(QByteArray::number(i), "korvu_run_job", R"({"ecu":"MSD80","job":"FAST"})")));
        }
        RawHttp refused(server->port());
        // Every waiting call is in before the next one comes.
        QTest::qWait(200);
        const QJsonObject busy =
            refused.exchange(mcpPost(toolCall("99", "korvu_run_job", R"({"ecu":"MSD80","job":"FAST"})")))
                .json()
                .value("result")
                .toObject();
        QCOMPARE(busy.value("isError"), QJsonValue(true));
        QCOMPARE(
            busy.value("structuredContent").toObject().value("error").toObject().value("code").toString(),
            QStringLiteral("BUSY"));
        // The running call, and after it each waiting one, ends without error.
        QCOMPARE(running.read().json().value("result").toObject().value("isError"), QJsonValue(false));
        for (auto &w : waiting)
            QCOMPARE(w->read().json().value("result").toObject().value("isError"), QJsonValue(false));
    }

    // While another holder keeps the session claim, a tool job is refused EDIABAS_BUSY, and no job
    // reaches the library.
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

    // The server is destroyed while SLOW runs. The client connection must close within 5 s, and
    // the job's late end must not touch the destroyed server.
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

    // A script call waits for the script before it in a lane of its own: the other tools are
    // answered meanwhile. While a script is still being stopped (held in a call past its time
    // limit), a further script call is refused at once.
    void scriptsBesideTools_data()
    {
        QTest::addColumn<bool>("stopping");
        QTest::newRow("script running") << false;
        QTest::newRow("script being stopped") << true;
    }

    void scriptsBesideTools()
    {
        QFETCH(bool, stopping);
        ApiDouble::setHeldJob("MSD80", "HANG");
        // The guard also puts back the 60 s limit, since this test sets it to 0 or to short
        // values.
        const auto release = qScopeGuard([] {
            apiBreak();
            QVERIFY(QTest::qWaitFor([] { return ScriptRunner::liveThreads() == 0; }, 60000));
            setScriptTimeLimit(60000);
        });
        auto server = scriptServer();
        QVERIFY(server);
        // True once any job has reached the library; only the held HANG can do so here.
        const auto inNativeCall = [] { return !ApiDouble::trace(QStringLiteral("apiJob")).isEmpty(); };
        const QByteArray heldScript = mcpPost(
            toolCall("1", "korvu_run_script", R"js({"code":"scripting.execJob('MSD80', 'HANG')"})js"));
        RawHttp first(server->port());
        if (!stopping) {
            // Limit 0: the first script runs into HANG and stays there.
            setScriptTimeLimit(0);
            first.write(heldScript);
            QVERIFY(QTest::qWaitFor(inNativeCall, 60000));
        } else {
            // A limit the script passes inside its job: one that ran out before the job began is doubled.
            for (int limitMs = 100;; limitMs *= 2) {
                // Limits of 100, 200, 400 ms and so on. A script timed out before its job ends
                // without a trace entry and is retried with double the limit. Once a limit runs
                // out inside the job, the answer's last error says the script is still being
                // stopped, and its thread stays.
                setScriptTimeLimit(limitMs);
                const QJsonObject answer = toolAnswerOf(first.exchange(heldScript, 120000));
                QVERIFY(QTest::qWaitFor([&] { return inNativeCall() || ScriptRunner::liveThreads() == 0; },
                                        60000));
                if (inNativeCall()) {
                    const QJsonArray errors = answer.value("result").toObject().value("errors").toArray();
                    QVERIFY2(errors.last().toString().contains(QStringLiteral("still being stopped")),
                             qPrintable(QJsonDocument(answer).toJson()));
                    break;
                }
                // Fails once the limit has doubled past 100 s without the script reaching its job.
                QVERIFY2(limitMs < 100000, "the script never reached its job");
            }
            setScriptTimeLimit(0);
        }

        RawHttp script(server->port());
        RawHttp read(server->port());
        QElapsedTimer clock;
        clock.start();
        // Time this thread waited for a CPU is subtracted later, so a loaded machine does not fail
        // the timing check.
        const qint64 queuedBefore = TestUtil::runQueueWaitMs();
        script.write(mcpPost(toolCall("2", "korvu_run_script", R"({"code":"6 * 7"})")));
        // list_jobs on another connection must be answered while a script is held.
        const HttpAnswer listed =
            read.exchange(mcpPost(toolCall("3", "korvu_list_jobs", R"({"ecu":"OTHER"})")), 60000);
        QCOMPARE(listed.status, 200);
        QCOMPARE(listed.json().value("result").toObject().value("isError"), QJsonValue(false));
        // The trace still holds only HANG: no other job ran.
        QCOMPARE(ApiDouble::trace(QStringLiteral("apiJob")).size(), 1); // still held
        if (stopping) {
            // While a script is being stopped, a new script call is refused SCRIPT_BUSY at once,
            // and both answers come within 2.5 s of CPU-adjusted time.
            const QJsonObject refused = toolAnswerOf(script.read(60000));
            QCOMPARE(refused.value("error").toObject().value("code").toString(),
                     QStringLiteral("SCRIPT_BUSY"));
            // Neither waited for the held script (any wait for it takes seconds), this thread's own
            // waits for a CPU left out.
            const qint64 ms = clock.elapsed() - (TestUtil::runQueueWaitMs() - queuedBefore);
            QVERIFY2(ms < 2500, qPrintable(QString::number(ms)));
            return;
        }
        // The script call still waits for the one before it.
        QCOMPARE(script.socket().bytesAvailable(), 0);
        QCOMPARE(first.socket().bytesAvailable(), 0);
        // Neither script call had an answer until the held job is broken; then the first ends, and
        // the waiting script runs, returning 42.
        apiBreak();
        QCOMPARE(first.read(60000).status, 200);
        const QJsonObject ran = toolAnswerOf(script.read(60000));
        QCOMPARE(ran.value("result").toObject().value("returnValue").toString(), QStringLiteral("42"));
    }

    // A client gives up on its script calls (aborts the requests, cancels them, ends its session):
    // the waiting ones never start, the running one is stopped, and the script of another session
    // runs next. Each abandoned script would run a job ABANDONED at its end.
    void abandonedScriptCalls_data()
    {
        // "finish": a script held in a job until the waiting calls are abandoned, then let go
        QTest::addColumn<QByteArray>("running"); // "finish", "cancel", "delete"
        QTest::addColumn<QByteArray>("waiting"); // "abort", "cancel", "delete"
        QTest::newRow("waiting aborted") << QByteArray("finish") << QByteArray("abort");
        QTest::newRow("waiting cancelled") << QByteArray("finish") << QByteArray("cancel");
        QTest::newRow("all cancelled") << QByteArray("cancel") << QByteArray("cancel");
        QTest::newRow("session deleted") << QByteArray("delete") << QByteArray("delete");
    }

    void abandonedScriptCalls()
    {
        QFETCH(QByteArray, running);
        QFETCH(QByteArray, waiting);
        const auto restore = holdScriptJobs();
        auto server = scriptServer();
        QVERIFY(server);
        const quint16 port = server->port();
        // Every call carries session A's id, so all of them queue in A's turn.
        const QByteArray headerA = sessionHeader(openSession(port));

        constexpr int Calls = 6;
        std::vector<std::unique_ptr<RawHttp>> calls;
        for (int i = 0; i < Calls; ++i) {
            calls.push_back(std::make_unique<RawHttp>(port));
            QVERIFY(calls.back()->connected());
            const QByteArray id = QByteArray::number(100 + i);
            // Call 0 is the running one: held in HANG for finish, or a 50 s busy loop otherwise.
            // The other five spin for 1.5 s and would then run ABANDONED.
            if (i > 0)
                calls.back()->write(markedScript(id, 1500, "ABANDONED", headerA));
            else if (running == "finish")
                calls.back()->write(heldScript(id, headerA));
            else
                calls.back()->write(markedScript(id, 50000, "ABANDONED", headerA));
            // A held script is let go by apiBreak, which counts only once its job has begun.
            if (i == 0 && running == "finish")
                QVERIFY(QTest::qWaitFor([] { return !ApiDouble::trace(QStringLiteral("apiJob")).isEmpty(); },
                                        10000));
            else if (i == 0)
                QVERIFY(QTest::qWaitFor([] { return ScriptRunner::liveThreads() > 0; }, 10000));
        }
        // Waits until the five later calls are all queued before any is abandoned.
        QVERIFY(QTest::qWaitFor([&] { return server->waitingCalls() == Calls - 1; }, 10000));

        RawHttp control(port);
        // For cancel, the running call, id 100, is cancelled by notification, which is answered
        // 202.
        if (running == "cancel") {
            const HttpAnswer answer = control.exchange(mcpPost(cancelled("100"), headerA));
            QCOMPARE(answer.status, 202);
        }
        // Each waiting call is abandoned by aborting its connection or by a cancel notification
        // carrying its id.
        for (int i = 1; i < Calls; ++i) {
            if (waiting == "abort")
                calls[i]->socket().abort();
            else if (waiting == "cancel")
                QCOMPARE(control.exchange(mcpPost(cancelled(QByteArray::number(100 + i)), headerA)).status,
                         202);
        }
        // DELETE with the session header ends session A and is answered 200; a later request with
        // that id is 404.
        if (waiting == "delete") {
            const HttpAnswer answer =
                control.exchange("DELETE /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headerA + "\r\n");
            QCOMPARE(answer.status, 200);
            // The ended session is refused from now on.
            QCOMPARE(control.exchange(mcpPost(rpc(R"("id":1,)", "ping"), headerA)).status, 404);
        }
        // None waits any longer.
        QVERIFY(QTest::qWaitFor([&] { return server->waitingCalls() == 0; }, 10000));
        // Only now is the held first script released, so no abandoned call could start before it.
        if (running == "finish")
            apiBreak();
        // A cancelled request gets no JSON-RPC response.
        for (int i = running == "finish" ? 1 : 0; i < Calls; ++i) {
            // Aborted connections cannot be read. In the finish rows the first call is skipped
            // here and read at the end; each other call must be 202 with no body.
            if (waiting == "abort")
                break;
            const HttpAnswer answer = calls[i]->read(30000);
            QCOMPARE(answer.status, 202);
            QCOMPARE(answer.body, QByteArray());
        }

        // A second session's script must then run and return 42.
        const QByteArray headerB = sessionHeader(openSession(port));
        RawHttp other(port);
        const HttpAnswer reply =
            other.exchange(mcpPost(toolCall("1", "korvu_run_script", R"({"code":"6 * 7"})"), headerB), 60000);
        const QJsonObject answer = toolAnswerOf(reply);
        QVERIFY2(answer.value("result").toObject().value("returnValue").toString() == QLatin1String("42"),
                 qPrintable(QString::number(reply.status) + ' ' + QString::fromUtf8(reply.body.left(2000))));
        // Nothing of the abandoned calls is left to run, and none ran.
        QVERIFY(QTest::qWaitFor(
            [&] { return ScriptRunner::liveThreads() == 0 && server->waitingCalls() == 0; }, 60000));
        // No ABANDONED job ran, so neither the waiting calls nor the stopped one reached their
        // end.
        QCOMPARE(markers(), QStringList());
        if (running == "finish")
            QCOMPARE(calls[0]->read(30000).status, 200);
    }

    // The sessions take turns: a session that comes gets the current turn, so it waits for one
    // call of each session that waited before it (ties to the older call) and passes none of them.
    void sessionsTakeTurns_data()
    {
        // With three of A's calls waiting and one newcomer, B runs after the first of them: A, B,
        // A, A. With one waiting and three newcomers: A, B, B, B.
        QTest::addColumn<int>("backlog");   // A's scripts waiting behind its held one
        QTest::addColumn<int>("newcomers"); // sessions that come then, one script each
        QTest::addColumn<QStringList>("order");
        QTest::newRow("a backlog, then one newcomer") << 3 << 1 << QStringList({"A", "B", "A", "A"});
        QTest::newRow("one waiting, then three newcomers") << 1 << 3 << QStringList({"A", "B", "B", "B"});
    }

    void sessionsTakeTurns()
    {
        QFETCH(int, backlog);
        QFETCH(int, newcomers);
        QFETCH(QStringList, order);
        const auto restore = holdScriptJobs();
        auto server = scriptServer();
        QVERIFY(server);
        const quint16 port = server->port();
        const QByteArray headerA = sessionHeader(openSession(port));
        std::vector<std::unique_ptr<RawHttp>> calls;
        // A's first script is held in a job until all have come.
        for (int i = 0; i <= backlog; ++i) {
            calls.push_back(std::make_unique<RawHttp>(port));
            // Call 0 is held in HANG; each later call runs job A at once when its turn comes.
            calls.back()->write(i == 0 ? heldScript("0", headerA)
                                       : markedScript(QByteArray::number(i), 0, "A", headerA));
            if (i == 0)
                QVERIFY(QTest::qWaitFor([] { return !ApiDouble::trace(QStringLiteral("apiJob")).isEmpty(); },
                                        10000));
        }
        QVERIFY(QTest::qWaitFor([&] { return server->waitingCalls() == backlog; }, 10000));
        for (int i = 0; i < newcomers; ++i) {
            calls.push_back(std::make_unique<RawHttp>(port));
            // Each newcomer opens a session of its own and marks its run with B.
            calls.back()->write(
                markedScript(QByteArray::number(100 + i), 0, "B", sessionHeader(openSession(port))));
        }
        QVERIFY(QTest::qWaitFor([&] { return server->waitingCalls() == backlog + newcomers; }, 10000));
        // Releasing HANG lets every call run; all must be answered ok, and the markers give the
        // order they ran in.
        apiBreak();
        for (auto &call : calls) {
            const HttpAnswer answer = call->read(60000);
            QCOMPARE(answer.status, 200);
            QCOMPARE(toolAnswerOf(answer).value("ok"), QJsonValue(true));
        }
        QCOMPARE(markers(), order);
    }

    // Script calls that wait hold their connections, but on at most 16 of them: a new client still
    // gets a connection, and its ping and a tool call that starts at once are answered. The refused
    // clients keep their connections.
    void waitingCallsLeaveConnections()
    {
        const auto restore = holdScriptJobs();
        auto server = scriptServer();
        QVERIFY(server);
        const quint16 port = server->port();
        // Three sessions; the calls go to them in turn by index.
        const QByteArrayList headers{sessionHeader(openSession(port)), sessionHeader(openSession(port)),
                                     sessionHeader(openSession(port))};
        RawHttp held(port);
        held.write(heldScript("0", headers[0]));
        QVERIFY(QTest::qWaitFor([] { return !ApiDouble::trace(QStringLiteral("apiJob")).isEmpty(); }, 10000));
        constexpr int Calls = 32;
        std::vector<std::unique_ptr<RawHttp>> calls;
        // Counts calls whose connection already has bytes. While HANG is held those can only be
        // refusals.
        const auto answered = [&] {
            return int(std::count_if(calls.begin(), calls.end(),
                                     [](const auto &c) { return c->socket().bytesAvailable() > 0; }));
        };
        // Waits until the server has a free place or an idle connection it can close, so the next
        // connection is accepted.
        const auto room = [&] {
            return QTest::qWaitFor(
                [&] {
                    return server->connectionCount() < McpHttpTransport::MaxConnections ||
                           server->idleConnectionCount() > 0;
                },
                10000);
        };
        // One after another: each call waits or has its answer before the next comes.
        for (int i = 0; i < Calls; ++i) {
            QVERIFY(room());
            calls.push_back(std::make_unique<RawHttp>(port));
            calls.back()->write(markedScript(QByteArray::number(i + 1), 0, "", headers[i % 3]));
            // After each call, waiting plus answered must equal the calls sent so far: every call
            // either waits or has been refused.
            QVERIFY2(QTest::qWaitFor([&] { return server->waitingCalls() + answered() == i + 1; }, 10000),
                     qPrintable(QStringLiteral("call %1: %2 waiting, %3 answered")
                                    .arg(i + 1)
                                    .arg(server->waitingCalls())
                                    .arg(answered())));
        }
        // Every answered call must be BUSY, with a message naming 16 connections.
        std::vector<bool> refused;
        for (auto &call : calls) {
            refused.push_back(call->socket().bytesAvailable() > 0);
            if (!refused.back())
                continue;
            const HttpAnswer answer = call->read();
            QCOMPARE(answer.status, 200);
            const QJsonObject error = toolAnswerOf(answer).value("error").toObject();
            QCOMPARE(error.value("code").toString(), QStringLiteral("BUSY"));
            QVERIFY2(error.value("message").toString().contains(QStringLiteral("wait on 16 connections")),
                     qPrintable(error.value("message").toString()));
        }
        // As many calls wait as the bound on waiting clients allows.
        QCOMPARE(server->waitingCalls(), McpToolQueue::MaxWaitingClients);

        // A new client's ping, and then its list_jobs, are still answered with the bound reached.
        QVERIFY(room());
        RawHttp ping(port);
        QCOMPARE(ping.exchange(mcpPost(rpc(R"("id":1,)", "ping"))).status, 200);
        QVERIFY(room());
        RawHttp tool(port);
        const HttpAnswer listed =
            tool.exchange(mcpPost(toolCall("2", "korvu_list_jobs", R"({"ecu":"OTHER"})")));
        QCOMPARE(listed.status, 200);
        QCOMPARE(listed.json().value("result").toObject().value("isError"), QJsonValue(false));

        apiBreak();
        QCOMPARE(held.read(60000).status, 200);
        // After the release every call that was not refused runs and answers ok.
        for (size_t i = 0; i < calls.size(); ++i)
            if (!refused[i])
                QCOMPARE(toolAnswerOf(calls[i]->read(60000)).value("ok"), QJsonValue(true));
    }

    // A connection whose own call runs holds its connection already: the bound on waiting clients
    // does not turn away the rest of its batch, though script calls wait on as many connections as
    // the bound lets. A new client's script call is turned away, and the refusal says so.
    void quickCallsBesideWaitingScripts_data()
    {
        QTest::addColumn<int>("calls");
        // Rows: a batch of two quick calls, and a batch as large as one session may queue.
        QTest::newRow("two") << 2;
        QTest::newRow("as many as a session may queue") << 1 + McpToolQueue::MaxWaiting;
    }
    void quickCallsBesideWaitingScripts()
    {
        QFETCH(int, calls);
        const auto restore = holdScriptJobs();
        auto server = scriptServer();
        QVERIFY(server);
        const quint16 port = server->port();
        const QByteArray header = sessionHeader(openSession(port));
        RawHttp held(port);
        held.write(heldScript("0", header));
        QVERIFY(QTest::qWaitFor([] { return !ApiDouble::trace(QStringLiteral("apiJob")).isEmpty(); }, 10000));
        std::vector<std::unique_ptr<RawHttp>> waiting;
        // Fills the waiting-client bound with one session's scripts, one connection each, checking
        // after each call that it waits.
        for (int i = 0; i < McpToolQueue::MaxWaitingClients; ++i) {
            waiting.push_back(std::make_unique<RawHttp>(port));
            waiting.back()->write(markedScript(QByteArray::number(i + 1), 0, "", header));
            QVERIFY(QTest::qWaitFor([&] { return server->waitingCalls() == i + 1; }, 10000));
        }

        RawHttp script(port);
        // A new session's script on a new connection is refused BUSY, naming the 16 connections.
        const QJsonObject refused =
            toolAnswerOf(script.exchange(markedScript("100", 0, "", sessionHeader(openSession(port)))))
                .value("error")
                .toObject();
        QCOMPARE(refused.value("code").toString(), QStringLiteral("BUSY"));
        QVERIFY2(refused.value("message").toString().contains(
                     QStringLiteral("script calls already wait on 16 connections")),
                 qPrintable(refused.value("message").toString()));

        // A batch of list_ecus on a further connection must be answered in full, each call ok,
        // though the bound is reached.
        RawHttp bystander(port);
        QByteArrayList batch;
        for (int i = 0; i < calls; ++i)
            batch << toolCall(QByteArray::number(i), "korvu_list_ecus");
        const HttpAnswer answer = bystander.exchange(mcpPost('[' + batch.join(',') + ']'), 60000);
        QCOMPARE(answer.status, 200);
        const QJsonArray answers = QJsonDocument::fromJson(answer.body).array();
        QCOMPARE(answers.size(), calls);
        for (const QJsonValue &v : answers) {
            const QJsonObject tool =
                v.toObject().value("result").toObject().value("structuredContent").toObject();
            QVERIFY2(tool.value("ok").toBool(),
                     QJsonDocument(tool).toJson(QJsonDocument::Compact).constData());
        }

        apiBreak();
        QCOMPARE(held.read(60000).status, 200);
        for (auto &call : waiting)
            QCOMPARE(toolAnswerOf(call->read(60000)).value("ok"), QJsonValue(true));
    }

    // Session ids are free: one client that queues under several leaves a place for a session with
    // nothing waiting. Each refusal names the bound it hit.
    void freeSessionIdsLeavePlaces()
    {
        const auto restore = holdScriptJobs();
        auto server = scriptServer();
        QVERIFY(server);
        const quint16 port = server->port();
        RawHttp held(port);
        held.write(heldScript("0", sessionHeader(openSession(port))));
        QVERIFY(QTest::qWaitFor([] { return !ApiDouble::trace(QStringLiteral("apiJob")).isEmpty(); }, 10000));
        // Four sessions, a batch of 16 each on its own connection; the first sends one more.
        constexpr int Sessions = 4;
        std::vector<std::unique_ptr<RawHttp>> batches;
        // Each session sends its batch on a connection of its own, under its own id; session 0
        // sends MaxWaiting + 1 calls.
        for (int s = 0; s < Sessions; ++s) {
            QByteArrayList calls;
            for (int i = 0; i < McpToolQueue::MaxWaiting + (s == 0); ++i)
                calls << toolCall(QByteArray::number(i), "korvu_run_script", R"({"code":"1"})");
            // The earlier count lets the wait detect that this batch has been taken in.
            const int before = server->waitingCalls();
            batches.push_back(std::make_unique<RawHttp>(port));
            batches.back()->write(mcpPost('[' + calls.join(',') + ']', sessionHeader(openSession(port))));
            // A batch is taken in at once.
            QVERIFY(QTest::qWaitFor([&] { return server->waitingCalls() > before; }, 10000));
        }
        // A fifth session's single script must wait rather than be refused. The wait ends when it
        // is queued or an answer comes, and any answer then fails the check.
        RawHttp fifth(port);
        const int before = server->waitingCalls();
        fifth.write(mcpPost(toolCall("1", "korvu_run_script", R"({"code":"6 * 7"})"),
                            sessionHeader(openSession(port))));
        QVERIFY(QTest::qWaitFor(
            [&] { return server->waitingCalls() > before || fifth.socket().bytesAvailable() > 0; }, 10000));
        QVERIFY2(fifth.socket().bytesAvailable() == 0, fifth.socket().peek(2000).constData());

        apiBreak();
        QCOMPARE(held.read(60000).status, 200);
        QCOMPARE(toolAnswerOf(fifth.read(60000)).value("result").toObject().value("returnValue").toString(),
                 QStringLiteral("42"));
        // Per session: calls run, calls refused, and what the refusals say.
        const QList<std::tuple<int, int, QString>> expected{
            {16, 1, QStringLiteral("this session already has 16 script calls waiting")},
            {16, 0, QString()},
            {1, 15, QStringLiteral("half of the 64 places for waiting script calls are taken")},
            {1, 15, QStringLiteral("half of the 64 places for waiting script calls are taken")}};
        // Expected per session: the first runs 16 and has one refused by the per-session bound;
        // the second runs all 16. Each of the last two runs one and has 15 refused once half of
        // the 64 places are taken, which leaves room for the fifth.
        for (int s = 0; s < Sessions; ++s) {
            const HttpAnswer answer = batches[s]->read(60000);
            QCOMPARE(answer.status, 200);
            int ran = 0;
            int busy = 0;
            for (const QJsonValue &v : QJsonDocument::fromJson(answer.body).array()) {
                const QJsonObject tool =
                    v.toObject().value("result").toObject().value("structuredContent").toObject();
                if (tool.value("ok").toBool()) {
                    ++ran;
                    continue;
                }
                ++busy;
                QCOMPARE(tool.value("error").toObject().value("code").toString(), QStringLiteral("BUSY"));
                const QString message = tool.value("error").toObject().value("message").toString();
                QVERIFY2(message.contains(std::get<2>(expected[s])), qPrintable(message));
            }
            QCOMPARE(ran, std::get<0>(expected[s]));
            QCOMPARE(busy, std::get<1>(expected[s]));
        }
    }

    // A script's answer stays within the bound as sent, escapes and UTF-8 included, though it goes
    // twice (as structured content and as its JSON text): a long return value or console line is
    // cut with a mark that says how much was left out, never inside a surrogate pair, and lines
    // beyond are counted. A return value of emoji takes its whole allowance.
    void scriptAnswerBound_data()
    {
        QTest::addColumn<QString>("code");
        // A text cut: at least 1000 of the given characters, then the mark with the whole length.
        QTest::addColumn<QString>("returnValue"); // all of it when returnLength is 0
        QTest::addColumn<int>("returnLength");
        QTest::addColumn<QString>("lineCharacters"); // the first console line's
        QTest::addColumn<int>("lineLength");
        QTest::addColumn<bool>("dropped");       // the last line counts those dropped; else one line only
        QTest::addColumn<int>("minReturnBytes"); // the return value's bytes as JSON, at least
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
        // Rows with a cut return value must still give at least MaxResultBytes - 100 bytes of
        // JSON, so the cut uses nearly the whole allowance.
        const int result = int(ScriptThread::MaxResultBytes);
        // 'x'.repeat(1 << 25) is 33554432 characters, far past the bound; the mark must state that
        // length.
        QTest::newRow("long return value") << "'x'.repeat(1 << 25)"
                                           << "x" << (1 << 25) << "" << 0 << false << result - 100;
        // A quote takes two bytes in JSON, so the byte bound cuts the text at fewer characters.
        // The two console lines of 2^19 each leave a dropped-lines count as the last line.
        QTest::newRow("quotes")
            << "var q = '\"'.repeat(1 << 19); console.log(q); console.log(q); '\"'.repeat(1 << 22)"
            << "\"" << (1 << 22) << "\"" << (1 << 19) << true << result - 100;
        QTest::newRow("backslashes")
            << "var b = '\\\\'.repeat(1 << 19); console.log(b); console.log(b); '\\\\'.repeat(1 << 22)"
            << "\\" << (1 << 22) << "\\" << (1 << 19) << true << result - 100;
        // Each emoji is a surrogate pair of two UTF-16 units, so 2^20 emoji make 2^21 characters
        // in the return value and 2^18 per line make 2^19 per line.
        QTest::newRow("emoji") << "var e = '\\uD83D\\uDE00'.repeat(1 << 18); console.log(e); console.log(e); "
                                  "'\\uD83D\\uDE00'.repeat(1 << 20)"
                               << emoji << (1 << 21) << emoji << (1 << 19) << true << result - 100;
        QTest::newRow("control characters") << "var c = '\\u0001\\n'.repeat(1 << 17); console.log(c); "
                                               "console.log(c); '\\u0001'.repeat(1 << 20)"
                                            << "\x01" << (1 << 20) << "\x01\n"
                                            << (1 << 18) << true << result - 100;
        // The return value done stays whole; only the single long line is cut, and no
        // dropped-lines count follows it.
        QTest::newRow("one long line of emoji") << "console.log('\\uD83D\\uDE00'.repeat(1 << 19)); 'done'"
                                                << "done" << 0 << emoji << (1 << 20) << false << 0;
        QTest::newRow("one long line") << "console.log('x'.repeat(1 << 22)); 'done'"
                                       << "done" << 0 << "x" << (1 << 22) << false << 0;
    }

    void scriptAnswerBound()
    {
        QFETCH(QString, code);
        QFETCH(QString, returnValue);
        QFETCH(int, returnLength);
        QFETCH(QString, lineCharacters);
        QFETCH(int, lineLength);
        QFETCH(bool, dropped);
        QFETCH(int, minReturnBytes);
        auto server = scriptServer();
        QVERIFY(server);
        setScriptTimeLimit(0);
        RawHttp http(server->port());
        // The code goes in through QJsonDocument, so its quotes and backslashes arrive escaped.
        const QByteArray arguments =
            QJsonDocument(QJsonObject{{QStringLiteral("code"), code}}).toJson(QJsonDocument::Compact);
        const HttpAnswer answer =
            http.exchange(mcpPost(toolCall("1", "korvu_run_script", arguments)), 120000);
        QCOMPARE(answer.status, 200);
        // The whole HTTP body, with the answer sent twice, must stay within MaxScriptAnswerBytes.
        QVERIFY2(answer.body.size() <= ScriptingService::MaxScriptAnswerBytes,
                 qPrintable(QString::number(answer.body.size())));
        const QJsonObject result = answer.json().value("result").toObject();
        // The text is the structured content's JSON.
        const QString text = result.value("content").toArray().first().toObject().value("text").toString();
        QCOMPARE(QJsonDocument::fromJson(text.toUtf8()).object(),
                 result.value("structuredContent").toObject());
        const QJsonObject r = toolAnswerOf(answer).value("result").toObject();
        // Cut with the mark, never inside a surrogate pair.
        const auto cutOf = [](const QString &text, const QString &characters, qint64 length) {
            // The last " [... " starts the mark. It must come after at least 1000 characters and
            // read " [... L-head of L characters left out]": a head of 500000 from 33554432 gives
            // "33054432 of 33554432". Every head character must be one of those given, and a high
            // surrogate must be followed by a low one within the head.
            const qsizetype head = text.lastIndexOf(QStringLiteral(" [... "));
            bool ok =
                head >= 1000 &&
                text.mid(head) ==
                    QStringLiteral(" [... %1 of %2 characters left out]").arg(length - head).arg(length);
            for (qsizetype i = 0; ok && i < head; ++i) {
                ok = characters.contains(text.at(i));
                if (text.at(i).isHighSurrogate())
                    ok = ok && i + 1 < head && text.at(i + 1).isLowSurrogate();
            }
            if (!ok)
                qWarning().noquote() << "not cut from" << length << "characters:" << text.left(50) << "..."
                                     << text.right(60);
            return ok;
        };
        const QString value = r.value("returnValue").toString();
        if (returnLength == 0)
            QCOMPARE(value, returnValue);
        else
            QVERIFY(cutOf(value, returnValue, returnLength));
        // The value serialized as a one-element JSON array, less the four bytes of brackets and
        // quotes, is its size as JSON, which must reach minReturnBytes.
        QVERIFY2(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).size() - 4 >= minReturnBytes,
                 qPrintable(QString::number(value.toUtf8().size())));
        const QJsonArray console = r.value("consoleOutput").toArray();
        // Console output must be present exactly when a line is expected.
        QCOMPARE(console.isEmpty(), lineCharacters.isEmpty());
        if (!console.isEmpty()) {
            QVERIFY(cutOf(console.first().toString(), lineCharacters, lineLength));
            if (dropped)
                QVERIFY2(QRegularExpression(QStringLiteral("^\\[\\d+ more lines dropped\\]$"))
                             .match(console.last().toString())
                             .hasMatch(),
                         qPrintable(console.last().toString()));
            else
                QCOMPARE(console.size(), 1);
        }
        // No row may report script errors; the cuts come from the bound, not from a failure.
        QCOMPARE(r.value("errors").toArray().size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestMcpServer)
#include "tst_mcpserver.moc"
