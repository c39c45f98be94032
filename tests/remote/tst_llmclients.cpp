// The three chat clients against the mock LLM server: what goes on the wire, how answers and
// failures come back, time-outs, cancelling, bounded answers and the model lists.
#include "llmmock.h"
#include "logcapture.h"
#include "remote/claudeclient.h"
#include "remote/ollamaclient.h"
#include "remote/openaicompatibleclient.h"

#include <QJsonDocument>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "relaytestsupport.h"

#include <memory>

namespace {

// Key that makeClient gives the claude and openai clients. The tests search for it in request
// heads, error texts and log lines; answer rows that echo it expect it back as "***".
const QString kKey = QStringLiteral("sk-test-7f3a9c");

// Parses a JSON text expected to hold an array. A text that is not an array gives an empty
// QJsonArray rather than failing.
QJsonArray arr(const char *json)
{
    return QJsonDocument::fromJson(json).array();
}

// Every signal a client sent while waiting.
struct Outcome
{
    // Counts every signal of all four kinds together. A test that compares it with 1 therefore
    // also catches a reply followed by an error, or any second signal.
    int count = 0;
    // Names the latest signal: "reply", "error", "models" or "modelsError". Each handler
    // overwrites it, so only the last kind survives.
    QString kind;
    LLMAssistantReply reply;
    // Filled by both errorOccurred and modelsError; kind tells which of the two it came from.
    QString error;
    QStringList models;
};

// Each handler uses the comma operator to count, name the kind and store the payload in one
// expression. The client is the context object, so the connections end when the client is
// destroyed.
void listen(LLMClient *client, Outcome &o)
{
    QObject::connect(client, &LLMClient::responseReceived, client,
                     [&o](const LLMAssistantReply &r) { ++o.count, o.kind = "reply", o.reply = r; });
    QObject::connect(client, &LLMClient::errorOccurred, client,
                     [&o](const QString &e) { ++o.count, o.kind = "error", o.error = e; });
    QObject::connect(client, &LLMClient::modelsReceived, client,
                     [&o](const QStringList &m) { ++o.count, o.kind = "models", o.models = m; });
    QObject::connect(client, &LLMClient::modelsError, client,
                     [&o](const QString &e) { ++o.count, o.kind = "modelsError", o.error = e; });
}

// Waits for the first signal, then a little longer for a second one that must not come.
void settle(const Outcome &o, int ms = 10000)
{
    (void)QTest::qWaitFor([&o] { return o.count > 0; }, ms);
    // Runs even when the first wait timed out. The extra 150 ms gives a duplicate or late second
    // signal time to arrive, so the following count check can see it.
    QTest::qWait(150);
}

// Provider aimed at the mock on both its chat and models paths. Its models list is deliberately
// unsorted: openAiModels expects exactly "fallback-b", "fallback-a" back whenever no list is
// fetched. providerKeepsChosenModel expects defaultModel to become the model of a fresh client.
OpenAICompatibleProvider acme(const LlmMock &mock)
{
    OpenAICompatibleProvider p;
    p.id = "acme";
    p.label = "Acme AI";
    p.endpoint = mock.url("/v1/chat/completions");
    p.modelsEndpoint = mock.url("/v1/models");
    p.models = {"fallback-b", "fallback-a"};
    p.defaultModel = "fallback-a";
    return p;
}

// "ollama" and "claude" choose those clients; any other kind, "openai" in the tables, gives the
// OpenAI-compatible client. The Ollama client gets no key, which is why requestHeaders expects
// neither authorization nor x-api-key from it.
std::unique_ptr<LLMClient> makeClient(const QString &kind, const LlmMock &mock)
{
    if (kind == QLatin1String("ollama")) {
        auto c = std::make_unique<OllamaClient>();
        c->setBaseUrl(mock.url());
        return c;
    }
    if (kind == QLatin1String("claude")) {
        auto c = std::make_unique<ClaudeClient>();
        c->setBaseUrl(mock.url());
        c->setApiKey(kKey);
        return c;
    }
    auto c = std::make_unique<OpenAICompatibleClient>();
    c->setProvider(acme(mock));
    c->setApiKey(kKey);
    return c;
}

// Declared here so the test class can use them; both are defined in the namespace after the class.
QList<LLMMessage> fullHistory();
extern const char *const kTools;

// A small HTTP server (TLS when given a certificate) that answers each path as told: a redirect
// to a location, or 200 with a body. Keeps the path and the headers of every request it gets.
class HopServer : public QObject
{
public:
    // One request as the server saw it: the path from the request line and the whole head up to
    // the blank line.
    struct Seen
    {
        QByteArray path;
        QByteArray head;
    };
    QList<Seen> seen;
    // An unlisted path is answered 404 with an empty body. For 3xx statuses the second value is
    // the Location; for any other status it is the JSON body.
    QHash<QByteArray, QPair<int, QByteArray>> answers; // path -> status, Location or body

    // With a certificate folder it loads cert.pem and key.pem into a QSslServer and switches the
    // scheme to https. It fails if either file cannot be opened. Port 0 lets the system pick a
    // free port, which url() reads back.
    bool start(const QString &certDir = QString())
    {
        if (!certDir.isEmpty()) {
            QFile cert(certDir + "/cert.pem");
            QFile key(certDir + "/key.pem");
            if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
                return false;
            auto *ssl = new QSslServer(this);
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.setLocalCertificate(QSslCertificate(&cert));
            config.setPrivateKey(QSslKey(&key, QSsl::Rsa));
            ssl->setSslConfiguration(config);
            m_server = ssl;
            m_scheme = "https";
        } else {
            m_server = new QTcpServer(this);
        }
        connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            // Drains every waiting connection, since one signal can stand for several accepted
            // sockets.
            while (QTcpSocket *socket = m_server->nextPendingConnection()) {
                // One buffer per connection, shared by the lambda copies, so bytes gather across
                // readyRead calls until a whole request has come.
                auto buffer = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    const QByteArray head = buffer->left(end);
                    qsizetype length = 0;
                    // Matches the header name in lower case; 15 is the length of
                    // "content-length:", so the value starts right after the colon. A request
                    // without the header counts as having no body.
                    for (const QByteArray &line : head.split('\n'))
                        if (line.toLower().startsWith("content-length:"))
                            length = line.mid(15).trimmed().toLongLong();
                    // Waits for the whole body too. For example, a head ending at offset 120 with
                    // Content-Length 50 needs at least 174 buffered bytes (120 + 4 + 50).
                    if (buffer->size() < end + 4 + length)
                        return;
                    // The path is the second word of the request line: "POST /v1/messages
                    // HTTP/1.1" gives "/v1/messages". A line with fewer words gives an empty path,
                    // which is then answered 404.
                    const QByteArray path = head.left(head.indexOf('\r')).split(' ').value(1);
                    seen.append({path, head});
                    // Only one request is handled per connection, because every answer closes it;
                    // a followed redirect arrives on a new connection.
                    buffer->clear();
                    const auto answer = answers.value(path, {404, QByteArray()});
                    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.first) + " X\r\n";
                    // A redirect carries Location and a zero length and is sent without a body.
                    // Every other status gets a JSON content type and its body. The reason phrase
                    // is always "X".
                    if (answer.first >= 300 && answer.first < 400)
                        out += "Location: " + answer.second + "\r\nContent-Length: 0\r\n";
                    else
                        out += "Content-Type: application/json\r\nContent-Length: " +
                               QByteArray::number(answer.second.size()) + "\r\n";
                    // Closing after each answer keeps each request on its own connection, so seen
                    // holds exactly one entry per request.
                    out += "Connection: close\r\n\r\n";
                    if (answer.first < 300 || answer.first >= 400)
                        out += answer.second;
                    socket->write(out);
                    socket->disconnectFromHost();
                });
                // Frees the socket once the peer or disconnectFromHost ends the connection.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        return m_server->listen(QHostAddress::LocalHost, 0);
    }
    QByteArray url(const QByteArray &path) const
    {
        return m_scheme + "://127.0.0.1:" + QByteArray::number(m_server->serverPort()) + path;
    }
    // Looks only at request heads. This shows whether a key header reached this server, not
    // whether the key appeared in a body.
    bool sawKey(const QString &key) const
    {
        for (const Seen &s : seen)
            if (s.head.contains(key.toUtf8()))
                return true;
        return false;
    }

private:
    // Null until start() has run; url() and the connection handler both go through it.
    QTcpServer *m_server = nullptr;
    QByteArray m_scheme = "http";
};

} // namespace

// All rows share one mock. Its request log grows over the whole run, so tests read the last entry
// or compare counts taken before and after a call.
class TestLlmClients : public QObject
{
    Q_OBJECT
    LlmMock m_mock;

    // The body of the last request the mock got, after one chat of client.
    QJsonObject lastBody()
    {
        // Each logged request is an object whose "body" member holds the parsed request body. With
        // nothing logged the result is an empty object, which then fails the comparison.
        const QList<QJsonObject> requests = m_mock.requests();
        return requests.isEmpty() ? QJsonObject() : requests.last().value("body").toObject();
    }

private slots:
    // Without the mock none of the network tests can run, so the whole class is skipped with the
    // mock's error text.
    void initTestCase()
    {
        if (!m_mock.start())
            QSKIP(qPrintable("mock LLM server unavailable: " + m_mock.error()));
    }

    // Each test starts with no application proxy, whatever loopbackBypassesProxy or an earlier
    // failure left set.
    void init() { QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy)); }

    // What each client sends for a short and for a long history.
    void requestTables_data();
    // Compares the whole request body with the table's JSON. QJsonObject equality ignores key
    // order, so only members and values matter. On a mismatch the compact body that was actually
    // sent becomes the failure message.
    void requestTables()
    {
        QFETCH(QString, kind);
        QFETCH(bool, full);
        QFETCH(QByteArray, expected);
        auto client = makeClient(kind, m_mock);
        client->setModel("m1");
        if (full) {
            client->setSystemPrompt("SYS");
            client->setTools(arr(kTools));
        }
        Outcome o;
        listen(client.get(), o);
        // The short history is a single user "Hi". The full one, with a system prompt and tools,
        // exercises roles, tool calls and tool results.
        client->chat(full ? fullHistory() : QList<LLMMessage>{LLMMessage{"user", "Hi", {}, {}, {}}});
        settle(o);
        // Streaming left on would have come back in pieces and failed to parse.
        QCOMPARE(o.kind, QStringLiteral("reply"));
        QCOMPARE(o.count, 1);
        QJsonParseError error;
        // Checks that the expected text itself parses, so a typo in the table fails here rather
        // than as a puzzling mismatch.
        const QJsonObject want = QJsonDocument::fromJson(expected, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        const QJsonObject got = lastBody();
        QVERIFY2(got == want, QJsonDocument(got).toJson(QJsonDocument::Compact).constData());
    }

    // A value after "=" must match exactly. An empty value means the header must be missing,
    // because a missing key reads back as an empty string.
    void requestHeaders_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("headers"); // name=value, or name= for "absent"
        QTest::newRow("ollama") << "ollama"
                                << "/api/chat"
                                << QStringList{"content-type=application/json",
                                               "authorization=", "x-api-key="};
        QTest::newRow("claude") << "claude"
                                << "/v1/messages"
                                << QStringList{"content-type=application/json", "x-api-key=" + kKey,
                                               "anthropic-version=2023-06-01", "authorization="};
        QTest::newRow("openai") << "openai"
                                << "/v1/chat/completions"
                                << QStringList{"content-type=application/json",
                                               "authorization=Bearer " + kKey, "x-api-key="};
    }
    // section('=', 1) keeps everything after the first "=". For example, "authorization=Bearer
    // <key>" gives the name "authorization" and the value "Bearer <key>".
    void requestHeaders()
    {
        QFETCH(QString, kind);
        QFETCH(QString, path);
        QFETCH(QStringList, headers);
        auto client = makeClient(kind, m_mock);
        Outcome o;
        listen(client.get(), o);
        client->chat({LLMMessage{"user", "Hi", {}, {}, {}}});
        settle(o);
        // The last logged request is this chat's, because settle waited for its answer first.
        const QJsonObject request = m_mock.requests().last();
        QCOMPARE(request.value("method").toString(), QStringLiteral("POST"));
        QCOMPARE(request.value("path").toString(), path);
        const QJsonObject got = request.value("headers").toObject();
        for (const QString &h : headers) {
            const QString name = h.section('=', 0, 0);
            QCOMPARE(got.value(name).toString(), h.section('=', 1));
        }
    }

    // How answers and failures of the service come back.
    void answerTables_data();
    // Each row scripts one mock step: a status with JSON, a raw body, or a "hugeMb" size. The 30 s
    // wait leaves time for the large transfer rows to be aborted.
    void answerTables()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, step);
        QFETCH(QString, error);
        QFETCH(QString, content);
        QFETCH(QByteArray, calls);
        QVERIFY(m_mock.script(QJsonArray{QJsonDocument::fromJson(step).object()}));
        auto client = makeClient(kind, m_mock);
        Outcome o;
        listen(client.get(), o);
        client->chat({LLMMessage{"user", "Hi", {}, {}, {}}});
        settle(o, 30000);
        QCOMPARE(o.count, 1);
        if (!error.isEmpty()) {
            QCOMPARE(o.kind, QStringLiteral("error"));
            QCOMPARE(o.error, error);
            return;
        }
        QCOMPARE(o.kind, QStringLiteral("reply"));
        QCOMPARE(o.reply.content, content);
        // An empty calls column stands for an answer with no tool calls, i.e. an empty array.
        QCOMPARE(o.reply.toolCalls, calls.isEmpty() ? QJsonArray() : QJsonDocument::fromJson(calls).array());
    }

    // Failures found before anything is sent.
    void refusedBeforeSending_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<bool>("allowInsecure");
        QTest::addColumn<QString>("error");
        // With no key the Claude client refuses before building any address.
        QTest::newRow("claude no key")
            << "claude"
            << ""
            << "" << false << "No Claude API key configured. Set it in the AI Chat panel.";
        QTest::newRow("claude plain http elsewhere")
            << "claude" << kKey << "http://llm.invalid" << false
            << "Refusing to send an API key over plain http to http://llm.invalid/v1/messages: use https, a "
               "local "
               "address, or set \"allowInsecureHttp\": true for this provider.";
        // With neither a key nor an endpoint the key error is the one reported, so the key is
        // checked before the endpoint.
        QTest::newRow("openai key before endpoint") << "openai"
                                                    << ""
                                                    << "-" << false << "No API key configured for Acme AI.";
        QTest::newRow("openai no endpoint")
            << "openai" << kKey << "-" << false << "Provider endpoint not configured.";
        // Plain http to a non-local host with a key is refused unless allowInsecureHttp is set.
        // The provider label prefixes OpenAI-compatible errors as "Acme AI — ".
        QTest::newRow("openai plain http elsewhere")
            << "openai" << kKey << "http://llm.invalid/v1/chat/completions" << false
            << "Acme AI — Refusing to send an API key over plain http to "
               "http://llm.invalid/v1/chat/completions: use "
               "https, a local address, or set \"allowInsecureHttp\": true for this provider.";
        // allowInsecure is true here, yet an ftp address is still refused as unsupported.
        QTest::newRow("openai ftp") << "openai" << kKey << "ftp://llm.invalid/x" << true
                                    << "Acme AI — Unsupported endpoint address: ftp://llm.invalid/x";
    }
    // The error must come before chat() returns: the spy is checked with no wait and no request
    // may be outstanding. The later 100 ms wait then shows that no second error and no request at
    // the mock followed.
    void refusedBeforeSending()
    {
        QFETCH(QString, kind);
        QFETCH(QString, key);
        QFETCH(QString, endpoint);
        QFETCH(bool, allowInsecure);
        QFETCH(QString, error);
        auto client = makeClient(kind, m_mock);
        // Claude takes the row's key and, only if given, a new base URL. An empty endpoint keeps
        // the mock address from makeClient, so "claude no key" fails on the key alone.
        if (auto *claude = qobject_cast<ClaudeClient *>(client.get())) {
            claude->setApiKey(key);
            if (!endpoint.isEmpty())
                claude->setBaseUrl(endpoint);
        } else if (auto *openai = qobject_cast<OpenAICompatibleClient *>(client.get())) {
            OpenAICompatibleProvider p = acme(m_mock);
            // "-" stands for an empty endpoint. This lets the openai rows test a missing endpoint
            // while the claude rows use an empty string to mean "keep the default".
            p.endpoint = endpoint == QLatin1String("-") ? QString() : endpoint;
            p.allowInsecureHttp = allowInsecure;
            openai->setProvider(p);
            openai->setApiKey(key);
        }
        const int before = int(m_mock.requests().size());
        QSignalSpy errors(client.get(), &LLMClient::errorOccurred);
        client->chat({LLMMessage{"user", "Hi", {}, {}, {}}});
        // At once, without touching the network.
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().first().toString(), error);
        QCOMPARE(client->outstandingRequests(), 0);
        QTest::qWait(100);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(int(m_mock.requests().size()), before);
    }

    // A silent server ends in one error after the time-out; cancel() ends in silence.
    void timeoutAndCancel_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("ollama") << "ollama";
        QTest::newRow("claude") << "claude";
        QTest::newRow("openai") << "openai";
    }
    // Defined after the class.
    void timeoutAndCancel();

    // A local server is reached directly even when the application talks through a proxy.
    void loopbackBypassesProxy_data() { timeoutAndCancel_data(); }
    // The dead proxy accepts connections but never answers. A client routed through it would end
    // in a time-out error after 3000 ms instead of a reply. The proxy never takes connections off
    // its queue, so any connection attempt would still show as pending at the end.
    void loopbackBypassesProxy()
    {
        QFETCH(QString, kind);
        QTcpServer deadProxy; // accepts and never answers
        QVERIFY(deadProxy.listen(QHostAddress::LocalHost));
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", deadProxy.serverPort()));
        auto client = makeClient(kind, m_mock);
        client->setRequestTimeoutMs(3000);
        Outcome o;
        listen(client.get(), o);
        client->chat({LLMMessage{"user", "Hi", {}, {}, {}}});
        settle(o);
        // Cleared before the checks, so a failing check cannot leave later tests behind a proxy.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        QVERIFY2(o.kind == QLatin1String("reply"), qPrintable(o.error));
        QVERIFY(!deadProxy.hasPendingConnections());
    }

    void ollamaModels_data();
    // Each row scripts the /api/tags answer. The last logged request must be on that path, i.e.
    // listModels asked the tags endpoint.
    void ollamaModels()
    {
        QFETCH(QByteArray, step);
        QFETCH(QString, kind);
        QFETCH(QStringList, expected);
        QVERIFY(m_mock.script(QJsonArray{QJsonDocument::fromJson(step).object()}));
        auto client = makeClient("ollama", m_mock);
        Outcome o;
        listen(client.get(), o);
        client->listModels();
        settle(o, 20000);
        QCOMPARE(o.count, 1);
        QCOMPARE(o.kind, kind);
        // An error is compared as a one-item list, so one expected column serves both outcomes.
        QCOMPARE(kind == QLatin1String("models") ? o.models : QStringList{o.error}, expected);
        QCOMPARE(m_mock.requests().last().value("path").toString(), QStringLiteral("/api/tags"));
    }

    // Listening and then closing yields a local port with nothing behind it, so the connection is
    // refused. The one signal must be modelsError with some text. The endpoint check also shows
    // the chat address is the base URL plus "/api/chat".
    void ollamaServerDown()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        OllamaClient client;
        client.setBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
        QCOMPARE(client.endpoint(), QStringLiteral("http://127.0.0.1:%1/api/chat").arg(port));
        Outcome o;
        listen(&client, o);
        client.listModels();
        settle(o);
        QCOMPARE(o.count, 1);
        QCOMPARE(o.kind, QStringLiteral("modelsError"));
        QVERIFY(!o.error.isEmpty());
    }

    void openAiModels_data();
    // Without a key or a models URL the fallback list arrives within listModels itself: count is
    // already 1 before any waiting. Whether a request went out is checked by the change in the
    // mock's request count. When one did, it must carry the key as a Bearer authorization.
    void openAiModels()
    {
        QFETCH(QString, key);
        QFETCH(bool, withEndpoint);
        QFETCH(QByteArray, step);
        QFETCH(bool, asks);
        QFETCH(QStringList, expected);
        if (!step.isEmpty())
            QVERIFY(m_mock.script(QJsonArray{QJsonDocument::fromJson(step).object()}));
        OpenAICompatibleClient client;
        OpenAICompatibleProvider p = acme(m_mock);
        if (!withEndpoint)
            p.modelsEndpoint.clear();
        client.setProvider(p);
        client.setApiKey(key);
        Outcome o;
        listen(&client, o);
        const int before = int(m_mock.requests().size());
        client.listModels();
        if (!asks)
            QCOMPARE(o.count, 1); // at once
        settle(o);
        QCOMPARE(o.count, 1);
        QCOMPARE(o.kind, QStringLiteral("models"));
        QCOMPARE(o.models, expected);
        QCOMPARE(int(m_mock.requests().size()) - before, asks ? 1 : 0);
        if (asks)
            QCOMPARE(m_mock.requests().last().value("headers").toObject().value("authorization").toString(),
                     "Bearer " + kKey);
    }

    // The list comes back within listModels and before any base URL or key is set, so no request
    // can be involved.
    void claudeModelsAtOnce()
    {
        ClaudeClient client;
        QSignalSpy models(&client, &LLMClient::modelsReceived);
        client.listModels();
        QCOMPARE(models.size(), 1);
        QCOMPARE(models.first().first().toStringList(),
                 (QStringList{"claude-opus-4-7", "claude-sonnet-4-6", "claude-haiku-4-5"}));
    }

    // setProvider adopts the provider's defaultModel only when no model was chosen before. A model
    // set earlier survives setProvider.
    void providerKeepsChosenModel()
    {
        OpenAICompatibleClient fresh;
        fresh.setProvider(acme(m_mock));
        QCOMPARE(fresh.model(), QStringLiteral("fallback-a"));
        OpenAICompatibleClient chosen;
        chosen.setModel("mine");
        chosen.setProvider(acme(m_mock));
        QCOMPARE(chosen.model(), QStringLiteral("mine"));
    }

    // The clients' own log lines never carry a key, also at the lowest level and on errors.
    void keysNeverLogged();

    // A redirect to the same origin is followed with the key; one to another origin (another port,
    // or https to http) is not followed at all: that server never sees the key nor the chat.
    void redirects_data()
    {
        QTest::addColumn<QString>("kind"); // claude, openai, models
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("sameOrigin");
        for (const char *kind : {"claude", "openai", "models"})
            for (int status : {307, 302})
                for (bool tls : {false, true})
                    for (bool same : {true, false})
                        QTest::addRow("%s %d %s %s", kind, status, tls ? "https" : "http",
                                      same ? "same" : "other")
                            << QString::fromLatin1(kind) << status << tls << same;
    }
    // The certificate folder and its creation are static, so they happen once for all rows. The
    // lambda adds the certificate to the process-wide default TLS configuration once, before any
    // TLS server or client of these rows runs.
    void redirects()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(bool, tls);
        QFETCH(bool, sameOrigin);
        static QTemporaryDir certs;
        static const bool haveCert = MockRelay::makeCertificate(certs.path());
        if (tls) {
            if (!haveCert)
                QSKIP("openssl could not make a certificate");
            static const bool trusted = [] {
                QSslConfiguration config = QSslConfiguration::defaultConfiguration();
                config.addCaCertificates(certs.filePath("cert.pem"));
                QSslConfiguration::setDefaultConfiguration(config);
                return true;
            }();
            Q_UNUSED(trusted);
        }
        HopServer first;
        HopServer other;
        QVERIFY(first.start(tls ? certs.path() : QString()));
        QVERIFY(other.start());
        // The "models" rows use the OpenAI-compatible client's models endpoint, so they share its
        // provider setup with "openai".
        const QByteArray path = kind == QLatin1String("claude")   ? "/v1/messages"
                                : kind == QLatin1String("openai") ? "/v1/chat/completions"
                                                                  : "/v1/models";
        const QByteArray reply =
            kind == QLatin1String("claude")
                ? "{\"content\":[{\"type\":\"text\",\"text\":\"hi\"}],\"stop_reason\":\"end_turn\"}"
            : kind == QLatin1String("openai") ? "{\"choices\":[{\"message\":{\"content\":\"hi\"}}]}"
                                              : "{\"data\":[{\"id\":\"moved-model\"}]}";
        // Same origin redirects to first's own /final. Otherwise it goes to other, which always
        // runs plain http on another port, so an https row also changes scheme.
        HopServer &target = sameOrigin ? first : other;
        first.answers.insert(path, {status, target.url("/final")});
        target.answers.insert("/final", {200, reply});
        std::unique_ptr<LLMClient> client;
        const QString base = QString::fromLatin1(first.url(""));
        if (kind == QLatin1String("claude")) {
            auto c = std::make_unique<ClaudeClient>();
            c->setBaseUrl(base);
            c->setApiKey(kKey);
            client = std::move(c);
        } else {
            OpenAICompatibleProvider p;
            p.id = "acme";
            p.label = "Acme AI";
            p.endpoint = base + "/v1/chat/completions";
            p.modelsEndpoint = base + "/v1/models";
            p.models = {"fallback"};
            auto c = std::make_unique<OpenAICompatibleClient>();
            c->setProvider(p);
            c->setApiKey(kKey);
            client = std::move(c);
        }
        Outcome o;
        listen(client.get(), o);
        if (kind == QLatin1String("models"))
            client->listModels();
        else
            client->chat({LLMMessage{"user", "secret question", {}, {}, {}}});
        settle(o);
        QCOMPARE(o.count, 1);
        // The first request always reaches the first server with the key, whatever happens to the
        // redirect.
        QVERIFY(first.sawKey(kKey));
        if (sameOrigin) {
            // Two requests: the original and the followed redirect, and the followed one still
            // carries the key.
            QCOMPARE(first.seen.size(), 2);
            QVERIFY(first.seen.last().head.contains(kKey.toUtf8()));
            if (kind == QLatin1String("models"))
                QCOMPARE(o.models, QStringList{"moved-model"});
            else
                QCOMPARE(o.reply.content, QStringLiteral("hi"));
            return;
        }
        // The other server gets no request at all. A models list then falls back to the provider's
        // own list, and a chat ends in an error that names the redirect without showing the key.
        QCOMPARE(other.seen.size(), 0);
        if (kind == QLatin1String("models")) {
            QCOMPARE(o.models, QStringList{"fallback"});
        } else {
            QCOMPARE(o.kind, QStringLiteral("error"));
            QVERIFY2(o.error.contains("redirected the request to another address"), qPrintable(o.error));
            QVERIFY(!o.error.contains(kKey));
        }
    }
};

// Fixtures and tables below the class: moc does not read raw string literals.
namespace {

// Covers each conversion case. There is a system message, a tool result with a name and one
// without, and an empty assistant turn. The last assistant turn's calls carry arguments as a JSON
// text and as text that is not JSON. The expected bodies show how each client treats each case.
QList<LLMMessage> fullHistory()
{
    QList<LLMMessage> h;
    h << LLMMessage{"system", "ignored system", {}, {}, {}};
    h << LLMMessage{"user", "Hi", {}, {}, {}};
    h << LLMMessage{
        "assistant", "", arr(R"([{"id":"c1","name":"readEcu","arguments":{"ecu":"d73"}}])"), {}, {}};
    h << LLMMessage{"tool", R"({"ok":true})", {}, "c1", "readEcu"};
    h << LLMMessage{"tool", "r2", {}, "c2", ""};
    h << LLMMessage{"assistant", "", {}, {}, {}};
    h << LLMMessage{
        "assistant",
        "Text",
        arr(R"([{"id":"c3","name":"t","arguments":"{\u0022a\u0022:1}"},{"id":"c4","name":"t2","arguments":"not json"}])"),
        {},
        {}};
    return h;
}

// One tool in neutral form. Claude sends "parameters" as "input_schema"; the other two wrap the
// tool as {"type":"function","function":...}.
const char *const kTools =
    R"([{"name":"readEcu","description":"Reads","parameters":{"type":"object","properties":{}}}])";

} // namespace

// Ollama always adds "stream":false and num_ctx 32768, and Claude adds max_tokens 4096. Ollama and
// OpenAI put the system prompt first and keep history system messages after it. Claude moves the
// prompt to "system", drops the system message and the empty assistant turn, and sends each tool
// result as a user message.
void TestLlmClients::requestTables_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("full");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("ollama plain")
        << "ollama" << false
        << QByteArray(R"({"model":"m1","stream":false,)"
                      R"("options":{"num_ctx":32768},"messages":[{"role":"user","content":"Hi"}]})");
    QTest::newRow("ollama full")
        << "ollama" << true
        << QByteArray(
               R"({"model":"m1","stream":false,)"
               R"("options":{"num_ctx":32768},"messages":[)"
               R"({"role":"system","content":"SYS"},{"role":"system","content":"ignored system"},)"
               R"({"role":"user","content":"Hi"},)"
               R"({"role":"assistant","tool_calls":[{"id":"c1","function":{"name":"readEcu","arguments":{"ecu":"d73"}}}]},)"
               R"({"role":"tool","content":"{\u0022ok\u0022:true}","name":"readEcu"},{"role":"tool","content":"r2"},)"
               R"({"role":"assistant"},)"
               R"({"role":"assistant","content":"Text","tool_calls":[{"id":"c3","function":{"name":"t","arguments":"{\u0022a\u0022:1}"}},)"
               R"({"id":"c4","function":{"name":"t2","arguments":"not json"}}]}],)"
               R"("tools":[{"type":"function","function":{"name":"readEcu","description":"Reads",)"
               R"("parameters":{"type":"object","properties":{}}}}]})");
    QTest::newRow("claude plain") << "claude" << false
                                  << QByteArray(R"({"model":"m1","max_tokens":4096,)"
                                                R"("messages":[{"role":"user","content":"Hi"}]})");
    QTest::newRow("claude full")
        << "claude" << true
        << QByteArray(
               R"({"model":"m1","max_tokens":4096,)"
               R"("system":"SYS","tools":[{"name":"readEcu","description":"Reads","input_schema":{"type":"object","properties":{}}}],)"
               R"("messages":[{"role":"user","content":"Hi"},)"
               R"({"role":"assistant","content":[{"type":"tool_use","id":"c1","name":"readEcu","input":{"ecu":"d73"}}]},)"
               R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"c1","content":"{\u0022ok\u0022:true}"}]},)"
               R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"c2","content":"r2"}]},)"
               R"({"role":"assistant","content":[{"type":"text","text":"Text"},{"type":"tool_use","id":"c3","name":"t","input":{"a":1}},)"
               R"({"type":"tool_use","id":"c4","name":"t2","input":{}}]}]})");
    QTest::newRow("openai plain") << "openai" << false
                                  << QByteArray(R"({"model":"m1",)"
                                                R"("messages":[{"role":"user","content":"Hi"}]})");
    QTest::newRow("openai full")
        << "openai" << true
        << QByteArray(
               R"({"model":"m1",)"
               R"("tools":[{"type":"function","function":{"name":"readEcu","description":"Reads",)"
               R"("parameters":{"type":"object","properties":{}}}}],)"
               R"("messages":[{"role":"system","content":"SYS"},{"role":"system","content":"ignored system"},)"
               R"({"role":"user","content":"Hi"},)"
               R"({"role":"assistant","content":"","tool_calls":[{"id":"c1","type":"function",)"
               R"("function":{"name":"readEcu","arguments":"{\u0022ecu\u0022:\u0022d73\u0022}"}}]},)"
               R"({"role":"tool","content":"{\u0022ok\u0022:true}","tool_call_id":"c1"},{"role":"tool","content":"r2","tool_call_id":"c2"},)"
               R"({"role":"assistant","content":""},)"
               R"({"role":"assistant","content":"Text","tool_calls":[{"id":"c3","type":"function","function":{"name":"t","arguments":"{\u0022a\u0022:1}"}},)"
               R"({"id":"c4","type":"function","function":{"name":"t2","arguments":"not json"}}]}]})");
}

// Error rows fill only the error column; reply rows leave it empty and give content and calls.
void TestLlmClients::answerTables_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("step");
    QTest::addColumn<QString>("error"); // empty: a reply is expected
    QTest::addColumn<QString>("content");
    QTest::addColumn<QByteArray>("calls");
    QTest::newRow("ollama error member")
        << "ollama" << QByteArray(R"({"status":404,"json":{"error":"model 'x' not found"}})")
        << "model 'x' not found"
        << "" << QByteArray();
    // Calls without an id are numbered by their position in the list. "a" at index 0 becomes
    // call_0 and "b" at index 1 becomes call_1, while "own" keeps its id.
    QTest::newRow("ollama calls without id")
        << "ollama"
        << QByteArray(
               R"({"json":{"message":{"role":"assistant","content":"",)"
               R"("tool_calls":[{"function":{"name":"a","arguments":{"x":1}}},{"function":{"name":"b","arguments":{}}},)"
               R"({"id":"own","function":{"name":"c","arguments":{}}}]}}})")
        << ""
        << ""
        << QByteArray(R"([{"id":"call_0","name":"a","arguments":{"x":1}},)"
                      R"({"id":"call_1","name":"b","arguments":{}},{"id":"own","name":"c","arguments":{}}])");
    QTest::newRow("ollama not json") << "ollama" << QByteArray(R"({"body":"<html>"})")
                                     << "Failed to parse Ollama response"
                                     << "" << QByteArray();
    QTest::newRow("ollama huge") << "ollama" << QByteArray(R"({"hugeMb":17})")
                                 << "Answer larger than 16 MiB; transfer aborted"
                                 << "" << QByteArray();
    QTest::newRow("claude error")
        << "claude"
        << QByteArray(R"({"status":400,"json":{"error":{"type":"invalid_request_error","message":"bad"}}})")
        << "Claude invalid_request_error: bad"
        << "" << QByteArray();
    QTest::newRow("claude key echoed")
        << "claude"
        << QByteArray(
               R"({"status":401,"json":{"error":{"type":"authentication_error","message":"invalid x-api-key sk-test-7f3a9c"}}})")
        << "Claude authentication_error: invalid x-api-key ***"
        << "" << QByteArray();
    // Text blocks are joined with a newline into "one\ntwo", the thinking block is dropped, and
    // the tool_use input becomes the call's arguments.
    QTest::newRow("claude blocks")
        << "claude"
        << QByteArray(
               R"({"json":{"stop_reason":"tool_use","content":[{"type":"text","text":"one"},)"
               R"({"type":"tool_use","id":"tu1","name":"readEcu","input":{"ecu":"d73"}},{"type":"thinking"},{"type":"text","text":"two"}]}})")
        << ""
        << "one\ntwo" << QByteArray(R"([{"id":"tu1","name":"readEcu","arguments":{"ecu":"d73"}}])");
    QTest::newRow("claude not json") << "claude" << QByteArray(R"({"body":"nope"})")
                                     << "Failed to parse Claude response"
                                     << "" << QByteArray();
    QTest::newRow("openai error")
        << "openai"
        << QByteArray(R"({"status":429,"json":{"error":{"type":"rate_limit","message":"slow down"}}})")
        << "Acme AI — rate_limit: slow down"
        << "" << QByteArray();
    // An error with no type still gets the ": " separator, giving "Acme AI — : boom".
    QTest::newRow("openai message only")
        << "openai" << QByteArray(R"({"status":500,"json":{"error":{"message":"boom"}}})")
        << "Acme AI — : boom"
        << "" << QByteArray();
    QTest::newRow("openai key echoed")
        << "openai"
        << QByteArray(
               R"({"status":401,"json":{"error":{"message":"Incorrect API key provided: sk-test-7f3a9c"}}})")
        << "Acme AI — : Incorrect API key provided: ***"
        << "" << QByteArray();
    QTest::newRow("openai not json") << "openai" << QByteArray(R"({"body":"{"})")
                                     << "Acme AI — failed to parse response"
                                     << "" << QByteArray();
    QTest::newRow("openai no choices")
        << "openai" << QByteArray(R"({"json":{"choices":[]}})") << "Acme AI — empty choices array"
        << "" << QByteArray();
    // Only the first choice is read, so "ignored" never shows. A null content reads as empty,
    // arguments in JSON text are parsed into an object, and unparsable arguments become {}.
    QTest::newRow("openai null content with calls")
        << "openai"
        << QByteArray(
               R"({"json":{"choices":[{"message":{"role":"assistant","content":null,"tool_calls":[)"
               R"({"id":"x1","type":"function","function":{"name":"a","arguments":"{\u0022ecu\u0022:\u0022d73\u0022}"}},)"
               R"({"id":"x2","type":"function","function":{"name":"b","arguments":"{broken"}}]}},{"message":{"content":"ignored"}}]}})")
        << ""
        << ""
        << QByteArray(
               R"([{"id":"x1","name":"a","arguments":{"ecu":"d73"}},{"id":"x2","name":"b","arguments":{}}])");
    QTest::newRow("openai huge") << "openai" << QByteArray(R"({"hugeMb":17})")
                                 << "Acme AI — Answer larger than 16 MiB; transfer aborted"
                                 << "" << QByteArray();
}

// Two hanging steps are scripted: one for the time-out half and one for the cancel half. The first
// chat must end in exactly one "timed out" error after the 400 ms limit.
void TestLlmClients::timeoutAndCancel()
{
    QFETCH(QString, kind);
    QVERIFY(m_mock.script(arr(R"([{"hang":true},{"hang":true}])")));
    auto client = makeClient(kind, m_mock);
    client->setRequestTimeoutMs(400);
    Outcome o;
    listen(client.get(), o);
    client->chat({LLMMessage{"user", "Hi", {}, {}, {}}});
    settle(o, 20000);
    QCOMPARE(o.count, 1);
    QCOMPARE(o.kind, QStringLiteral("error"));
    QVERIFY2(o.error.contains(QLatin1String("timed out")), qPrintable(o.error));

    // A fresh Outcome isolates what happens after cancel(); the first one stays connected as well.
    Outcome cancelled;
    listen(client.get(), cancelled);
    const qsizetype seen = m_mock.requests().size();
    client->chat({LLMMessage{"user", "Hi", {}, {}, {}}});
    // Waits until the mock has logged the second request, so cancel() acts on a request that
    // really went out. Its id lets the mock be asked about that connection.
    QTRY_VERIFY(m_mock.requests().size() > seen);
    const int id = m_mock.requests().last().value("id").toInt();
    client->cancel();
    QCOMPARE(client->outstandingRequests(), 0);
    // The mock must report the request's connection as closed early, i.e. cancel() dropped the
    // transfer and did not just ignore it.
    QTRY_VERIFY(m_mock.closedEarly(id));
    QTest::qWait(600); // past the time-out: still nothing
    QCOMPARE(cancelled.count, 0);
}

// The "silent" row expects a 3 s time-out text although this client never had its time-out set;
// settle's 20 s wait covers it.
void TestLlmClients::ollamaModels_data()
{
    QTest::addColumn<QByteArray>("step");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("expected");
    // Names are sorted ignoring case: gpt-oss, Llama3.1, llama3.2, qwen3. The entry with only
    // "model" and the one with an empty name are left out.
    QTest::newRow("sorted ignoring case, nameless skipped")
        << QByteArray(
               R"({"path":"/api/tags","json":{"models":[{"name":"qwen3:8b"},{"name":"Llama3.1:8b"},{"model":"x"},)"
               R"({"name":""},{"name":"gpt-oss:20b"},{"name":"llama3.2"}]}})")
        << "models" << QStringList{"gpt-oss:20b", "Llama3.1:8b", "llama3.2", "qwen3:8b"};
    QTest::newRow("no models") << QByteArray(R"({"path":"/api/tags","json":{"models":[]}})") << "models"
                               << QStringList{};
    QTest::newRow("not an object") << QByteArray(R"({"path":"/api/tags","body":"[1]"})") << "modelsError"
                                   << QStringList{"Failed to parse /api/tags response"};
    QTest::newRow("silent") << QByteArray(R"({"path":"/api/tags","hang":true})") << "modelsError"
                            << QStringList{"No answer for 3 s; request timed out"};
}

// With no key or no models URL, the fallback comes back without a request. An error status, a
// non-JSON body or a list without ids also gives the fallback, after one request. Found ids are
// sorted ignoring case, and the empty id is dropped.
void TestLlmClients::openAiModels_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("withEndpoint");
    QTest::addColumn<QByteArray>("step");
    QTest::addColumn<bool>("asks");
    QTest::addColumn<QStringList>("expected");
    const QStringList fallback{"fallback-b", "fallback-a"};
    QTest::newRow("no key") << "" << true << QByteArray() << false << fallback;
    QTest::newRow("no models URL") << kKey << false << QByteArray() << false << fallback;
    QTest::newRow("error answer") << kKey << true
                                  << QByteArray(R"({"path":"/v1/models","status":500,"json":{}})") << true
                                  << fallback;
    QTest::newRow("not json") << kKey << true << QByteArray(R"({"path":"/v1/models","body":"x"})") << true
                              << fallback;
    QTest::newRow("no ids") << kKey << true
                            << QByteArray(R"({"path":"/v1/models","json":{"data":[{"object":"model"}]}})")
                            << true << fallback;
    QTest::newRow("ids sorted")
        << kKey << true
        << QByteArray(
               R"({"path":"/v1/models","json":{"data":[{"id":"zeta"},{"id":"Alpha"},{"id":""},{"id":"beta"}]}})")
        << true << QStringList{"Alpha", "beta", "zeta"};
}

// Captures the two clients' log categories during two 401 answers that echo the key. At least four
// lines must be captured, so the check is not passed by logs that stay empty.
void TestLlmClients::keysNeverLogged()
{
    LogCapture claudeLog("ai.claude");
    LogCapture openaiLog("ai.openai_compat");
    QVERIFY(m_mock.script(
        arr(R"([{"status":401,"json":{"error":{"type":"auth","message":"bad key sk-test-7f3a9c"}}},)"
            R"({"status":401,"json":{"error":{"message":"bad key sk-test-7f3a9c"}}}])")));
    // Each kind uses one of the two scripted steps in turn: Claude gets the typed error, the
    // OpenAI-compatible client the untyped one.
    for (const QString kind : {"claude", "openai"}) {
        auto client = makeClient(kind, m_mock);
        Outcome o;
        listen(client.get(), o);
        client->chat({LLMMessage{"user", "Hi", {}, {}, {}}});
        settle(o);
        QCOMPARE(o.kind, QStringLiteral("error"));
    }
    const QStringList all = claudeLog.messages() + openaiLog.messages();
    QVERIFY(all.size() >= 4);
    // filter keeps the lines containing the key, so an empty result means no captured line showed
    // it. On failure all lines are printed.
    QVERIFY2(all.filter(kKey).isEmpty(), qPrintable(all.join('\n')));
}

// Runs with a QCoreApplication and no GUI. The network work advances inside the QTest waits of
// each test.
QTEST_GUILESS_MAIN(TestLlmClients)
#include "tst_llmclients.moc"
