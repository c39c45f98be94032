// Seeded fuzz of the HTTP request reader, the JSON-RPC dispatcher and a listening MCP server:
// nothing crashes, bounds hold, and after thousands of bad requests the server still answers.
#include "remote/mcpdispatcher.h"
#include "remote/mcphttprequestreader.h"
#include "remote/mcpserver.h"
#include "remote/mcptoolregistry.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Reads the case count from the KORVU_FUZZ_CASES environment variable, so a run can be made longer
// or shorter without rebuilding; an unset, non-numeric, zero or negative value falls back to the
// default the calling test passes.
int fuzzCases(int fallback)
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("KORVU_FUZZ_CASES", &ok);
    return ok && n > 0 ? n : fallback;
}

// A well-formed tools/call request. It serves as the body of the first seed request and as the
// first dispatcher seed, and that seed's Content-Length is computed from its size, so the seed is
// exact before any mutation.
const QByteArray kBody =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"korvu_list_ecus","arguments":{"filter":"x"}}})";

// Seeds for the reader and server tests: a complete POST with body, a bodyless health GET, an
// HTTP/1.0 POST with Expect: 100-continue and a two-byte body, and a DELETE carrying Origin and
// Authorization headers. The server test sends the second entry unmutated as its control request.
const QList<QByteArray> kRequests = {
    "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:13721\r\nContent-Type: application/json\r\nContent-Length: " +
        QByteArray::number(kBody.size()) + "\r\n\r\n" + kBody,
    "GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n",
    "POST /mcp HTTP/1.0\r\nContent-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: "
    "2\r\n\r\n[]",
    "DELETE /mcp HTTP/1.1\r\nOrigin: http://evil.test\r\nAuthorization: Bearer x\r\n\r\n",
};

// JSON-RPC seeds for the dispatcher: a single call; a batch mixing requests with a number, a
// string, a null id and a missing id; a call whose id is an object and whose arguments are odd;
// and a call without jsonrpc whose code argument is an array.
const QList<QByteArray> kBodies = {
    kBody,
    R"([{"jsonrpc":"2.0","id":"a","method":"ping"},{"method":"tools/list","id":null},7,"x",{"method":"initialize"}])",
    R"({"jsonrpc":"2.0","id":{"o":[1]},"method":"tools/call","params":{"name":"korvu_search_jobs","arguments":{"ecu":"../x","keyword":"","max_results":-5}}})",
    R"({"id":2,"method":"tools/call","params":{"name":"korvu_run_script","arguments":{"code":[]}}})",
};

// Applies one to six random edits, each at a random position in the current bytes. Each edit is
// one of: overwrite a byte, insert a byte, remove up to seven bytes, insert a prefix of a fixed
// fragment, insert up to 299 copies of one lower-case letter, or truncate at the position. The
// fragment holds a huge Content-Length, a header line without a name, blank lines and an
// unfinished JSON array. The caller's seeded generator makes every input reproducible.
QByteArray mutate(QByteArray bytes, QRandomGenerator &rng)
{
    const int edits = 1 + int(rng.bounded(6));
    for (int e = 0; e < edits; ++e) {
        // The empty check keeps bounded() from being called with a zero bound; an empty array can
        // only grow, by insertion at position 0.
        const int pos = bytes.isEmpty() ? 0 : int(rng.bounded(bytes.size()));
        switch (rng.bounded(6)) {
        case 0:
            // Overwriting needs an existing byte, so on an empty array this edit does nothing.
            if (!bytes.isEmpty())
                bytes[pos] = char(rng.bounded(256));
            break;
        case 1:
            bytes.insert(pos, char(rng.bounded(256)));
            break;
        case 2:
            // bounded(8) can give 0, making this edit a no-op; near the end, remove() takes only
            // the bytes that are there.
            bytes.remove(pos, int(rng.bounded(8)));
            break;
        case 3:
            // The fragment is cut to 1 to 40 bytes. For example, a draw of 4 inserts the first
            // five bytes, "\r\nCon", which breaks a header line. Longer cuts reach the oversized
            // length, the nameless header or the blank lines that end a head early.
            bytes.insert(pos, QByteArray("\r\nContent-Length: 99999999999\r\n: \n\r\n\r\n{\"id\":[")
                                  .left(1 + int(rng.bounded(40))));
            break;
        case 4:
            bytes.insert(pos, QByteArray(int(rng.bounded(300)), char('a' + rng.bounded(26))));
            break;
        default:
            // Truncating at 0 empties the input; later edits in the same call can then only
            // insert.
            bytes = bytes.left(pos);
            break;
        }
    }
    return bytes;
}

} // namespace

class TestMcpFuzz : public QObject
{
    Q_OBJECT

private slots:
    void reader()
    {
        // A fixed seed makes a failure reproducible: the same case count gives the same inputs and
        // the same chunk sizes.
        QRandomGenerator rng(20261213);
        const int cases = fuzzCases(20000);
        int ready = 0;
        int errors = 0;
        for (int i = 0; i < cases; ++i) {
            QByteArray input;
            // One to three mutated seeds are concatenated, so the reader meets pipelined requests,
            // and requests that follow a broken one.
            for (int r = 0; r < 1 + int(rng.bounded(3)); ++r)
                input += mutate(kRequests[int(rng.bounded(kRequests.size()))], rng);
            // A fresh reader per case, because after an Error the case stops feeding and the
            // reader is not reused.
            McpHttpRequestReader reader;
            qsizetype pos = 0;
            bool stop = false;
            while (pos < input.size() && !stop) {
                // Chunks of 1 to 64 bytes split request lines, headers and bodies at arbitrary
                // points. mid() returns fewer bytes at the end, and pos may pass the input size,
                // which ends the loop.
                const qsizetype chunk = 1 + qsizetype(rng.bounded(64));
                McpHttpRequestReader::Status s = reader.feed(input.mid(pos, chunk));
                pos += chunk;
                // One feed can complete several pipelined requests. poll() parses what is already
                // buffered without new input, so this loop drains every complete request before
                // the next chunk is fed.
                while (s == McpHttpRequestReader::Status::Ready) {
                    const McpHttpRequest request = reader.take();
                    QVERIFY(request.body.size() <= McpHttpRequestReader::MaxBodyBytes);
                    QVERIFY(!request.method.isEmpty());
                    ++ready;
                    s = reader.poll();
                }
                if (s == McpHttpRequestReader::Status::Error) {
                    // An Error must carry a status in the 4xx or 5xx range, which the server sends
                    // as its refusal.
                    QVERIFY(reader.errorStatus() >= 400 && reader.errorStatus() < 600);
                    ++errors;
                    stop = true;
                }
                // The buffered bytes may never exceed a full head plus a full body plus one last
                // chunk of at most 64 bytes. So a declared Content-Length such as 99999999999
                // cannot make the reader buffer without limit.
                QVERIFY(reader.buffered() <=
                        McpHttpRequestReader::MaxHeaderBytes + McpHttpRequestReader::MaxBodyBytes + 64);
            }
        }
        // The seeds keep enough of their shape to exercise both ways out.
        QVERIFY(ready > cases / 20);
        // With the default 20000 cases, each count must exceed 1000.
        QVERIFY(errors > cases / 20);
    }

    void dispatcher()
    {
        // The scripting tools are registered, so fuzzed tools/call requests reach real tool
        // handlers.
        McpToolRegistry registry;
        registerScriptingTools(registry);
        const McpDispatcher dispatcher(&registry);
        QRandomGenerator rng(4242);
        const int cases = fuzzCases(5000);
        for (int i = 0; i < cases; ++i) {
            const QByteArray body = mutate(kBodies[int(rng.bounded(kBodies.size()))], rng);
            // Most mutated bytes fail to parse, and object() of a null or array document is an
            // empty object. The dispatcher therefore also sees empty and non-request objects.
            const QJsonDocument doc = QJsonDocument::fromJson(body);
            const QJsonObject response = dispatcher.dispatch(doc.object());
            // An empty response stands for no answer, as for a notification. Any other response
            // must hold exactly one of result and error.
            if (!response.isEmpty())
                QVERIFY(response.contains("result") != response.contains("error"));
        }
    }

    void server()
    {
        McpServer::Config config;
        config.enabled = true;
        // Port 0 lets the system pick a free port, which server.port() then reports.
        config.port = 0;
        // A token is set, so the fuzzed Authorization headers are checked against one; the health
        // control request carries none.
        config.bearerToken = QStringLiteral("t");
        McpServer server(config);
        QVERIFY(server.start());
        QRandomGenerator rng(777);
        const int cases = fuzzCases(10000);
        int answered = 0;
        int controlsAnswered = 0;
        int rounds = 0;
        // Refusals are counted and logged once per power of ten.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^(?!\\[McpHttpTransport\\] refused)")));
        // Rounds of bad requests on parallel connections (fewer than the server's bound), each with
        // one plain health request: the round lasts until that one is answered, then 50 ms more.
        constexpr int width = 24;
        // Each round spends width cases, so cases is rounded up to whole rounds: the default 10000
        // with width 24 gives 417 rounds.
        for (int done = 0; done < cases; done += width, ++rounds) {
            std::vector<std::unique_ptr<QTcpSocket>> sockets;
            // k runs up to width inclusive, giving 25 sockets; the last one carries the unmutated
            // health request.
            for (int k = 0; k <= width; ++k) {
                auto s = std::make_unique<QTcpSocket>();
                s->connectToHost(QHostAddress::LocalHost, server.port());
                // The write is buffered before the connection is up and sent once it connects, so
                // all 25 requests go out together.
                s->write(k == width ? kRequests[1]
                                    : mutate(kRequests[int(rng.bounded(kRequests.size()))], rng));
                sockets.push_back(std::move(s));
            }
            // The reference stays valid because the vector is not resized after this point.
            QTcpSocket &control = *sockets.back();
            // An answer, a close, or a request still incomplete (cut off below): all fine.
            QEventLoop loop;
            QTimer grace;
            grace.setSingleShot(true);
            connect(&grace, &QTimer::timeout, &loop, &QEventLoop::quit);
            // check runs on every readyRead and every disconnect. The control's first bytes start
            // a 50 ms grace once, during which slower bad requests can still be answered. The
            // round ends sooner if every socket already has data or is closed.
            const auto check = [&] {
                // The isActive test keeps later signals from restarting the grace, so a round ends
                // at most 50 ms after the control's answer begins.
                if (control.bytesAvailable() > 0 && !grace.isActive())
                    grace.start(50);
                if (std::all_of(sockets.begin(), sockets.end(), [](const auto &s) {
                        return s->bytesAvailable() > 0 || s->state() == QAbstractSocket::UnconnectedState;
                    }))
                    loop.quit();
            };
            for (const auto &s : sockets) {
                connect(s.get(), &QTcpSocket::readyRead, &loop, check);
                connect(s.get(), &QTcpSocket::disconnected, &loop, check);
            }
            // Only a guard: the control's answer ends the round.
            QTimer::singleShot(60000, &loop, &QEventLoop::quit);
            loop.exec();
            // A control without bytes here means the 60 s guard ended the round; the final
            // comparison with rounds then fails.
            controlsAnswered += control.bytesAvailable() > 0 ? 1 : 0;
            for (const auto &s : sockets) {
                // The control is left out, so answered counts only the bad requests.
                if (s.get() != &control && s->bytesAvailable() > 0)
                    ++answered;
                // abort() drops each connection at once without flushing, so its place on the
                // server frees for the next round.
                s->abort();
            }
            // The server sees the closes before the next round connects.
            QTest::qWait(1);
        }
        // The server answered throughout, and bad requests were answered too (how many depends on
        // the machine's load; the rest are incomplete or slow).
        QCOMPARE(controlsAnswered, rounds);
        QVERIFY2(answered > 0, qPrintable(QString::number(answered)));
        // After every round, a new connection must still get a complete health answer. The wait
        // keeps appending reads until the body "ok" has arrived, for up to 5 s.
        QTcpSocket health;
        health.connectToHost(QHostAddress::LocalHost, server.port());
        health.write("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QByteArray answer;
        QVERIFY(QTest::qWaitFor([&] { return (answer += health.readAll()).endsWith("ok"); }, 5000));
        QVERIFY(answer.startsWith("HTTP/1.1 200 OK"));
    }
};

QTEST_GUILESS_MAIN(TestMcpFuzz)
#include "tst_mcpfuzz.moc"
