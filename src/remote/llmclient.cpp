/*
 * Base of the chat back ends. It owns one QNetworkAccessManager whose proxy factory sends loopback
 * hosts direct. send() issues each request, tracks the reply in m_outstanding, refuses redirects
 * that leave the origin, aborts oversized bodies and folds the outcome into an Answer. deliver()
 * then parses the body as JSON, inline when small and on a worker thread when large (tracked in
 * m_parsing), and calls the handler once. cancel() marks and aborts every reply and drops pending
 * parses, so no handler runs for them.
 */
#include "remote/llmclient.h"

#include <QFutureWatcher>
#include <QHostAddress>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace {

// Local servers are reached directly, whatever proxy the rest of the traffic takes.
class LoopbackDirectProxyFactory : public QNetworkProxyFactory
{
public:
    // Loopback URLs get NoProxy so a local server is reached directly; every other URL defers to
    // the static QNetworkProxyFactory::proxyForQuery.
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        if (LLMClient::isLoopback(query.url()))
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        return QNetworkProxyFactory::proxyForQuery(query);
    }
};

// Dynamic property names set on a reply: one marks an abort by cancel(), the other holds the
// message for a redirect that was not followed; the finished handler reads both to tell these
// aborts from real failures.
const char *const kCancelled = "korvuCancelled";
const char *const kRefusedRedirect = "korvuRefusedRedirect";

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    const auto defaultPort = [](const QUrl &u) {
        return u.scheme().toLower() == QLatin1String("https") ? 443 : 80;
    };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort(a)) == b.port(defaultPort(b));
}

} // namespace

LLMClient::LLMClient(QObject *parent) : QObject(parent), m_network(new QNetworkAccessManager(this))
{
    m_network->setProxyFactory(new LoopbackDirectProxyFactory);
}

void LLMClient::chatWithoutTools(const QList<LLMMessage> &history)
{
    // The flag is set only while the synchronous chat() call runs, so a subclass must read
    // toolUseOff() while building its request, before chat() returns.
    m_toolUseOff = true;
    chat(history);
    m_toolUseOff = false;
}

void LLMClient::cancel()
{
    // Iterates a copy because the finished handler removes replies from m_outstanding. The
    // kCancelled mark is set before abort() so that handler returns without calling its
    // AnswerHandler.
    const QList<QNetworkReply *> replies = m_outstanding;
    for (QNetworkReply *reply : replies) {
        reply->setProperty(kCancelled, true);
        reply->abort();
    }
    // Answers still being read are dropped.
    const QList<QObject *> parsing = m_parsing;
    m_parsing.clear();
    // Disconnecting from this removes the finished lambda, so the handler is never called; the
    // parse already started in the pool is not stopped, but its result goes nowhere.
    for (QObject *watcher : parsing) {
        watcher->disconnect(this);
        watcher->deleteLater();
    }
}

int LLMClient::outstandingRequests() const
{
    // Counts requests still on the network plus answers still being parsed, so 0 means no handler
    // is pending.
    return int(m_outstanding.size() + m_parsing.size());
}

void LLMClient::deliver(Answer answer, const AnswerHandler &handler)
{
    // Bodies under 256 KiB are parsed here and the handler runs before deliver returns; a
    // 300000-byte body exceeds 262144 and takes the worker path.
    if (answer.body.size() < kParseOffThreadBytes) {
        answer.json = QJsonDocument::fromJson(answer.body, &answer.parseError);
        handler(answer);
        return;
    }
    struct Parsed
    {
        QJsonDocument json;
        QJsonParseError error{};
    };
    // The watcher lives on this object's thread, so its finished lambda and the handler run here
    // while the parse runs in the global thread pool; m_parsing lets cancel() find it.
    auto *watcher = new QFutureWatcher<Parsed>(this);
    m_parsing.append(watcher);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, answer, handler]() mutable {
        // deleteLater defers the deletion, so result() can still be read below.
        m_parsing.removeOne(watcher);
        watcher->deleteLater();
        const Parsed parsed = watcher->result();
        answer.json = parsed.json;
        answer.parseError = parsed.error;
        handler(answer);
    });
    // Only the body is copied into the worker; the Answer and the handler stay in the finished
    // lambda on this thread.
    watcher->setFuture(QtConcurrent::run([body = answer.body] {
        Parsed parsed;
        parsed.json = QJsonDocument::fromJson(body, &parsed.error);
        return parsed;
    }));
}

void LLMClient::setRequestTimeoutMs(int ms)
{
    // Zero or a negative value falls back to 120000 ms.
    m_requestTimeoutMs = ms > 0 ? ms : kDefaultRequestTimeoutMs;
}

bool LLMClient::isLoopback(const QUrl &url)
{
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QString LLMClient::keyDestinationRefusal(const QUrl &url, bool allowInsecureHttp)
{
    // Messages show the address without user info or query, so credentials carried in the URL are
    // not echoed.
    const QString shown = url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("Invalid endpoint address: %1").arg(shown);
    const QString scheme = url.scheme().toLower();
    // https always passes; plain http passes only to a loopback host or when the provider allows
    // it. Plain http to a remote host gets the http refusal; an ftp URL gets the unsupported
    // message.
    if (scheme == QLatin1String("https") ||
        (scheme == QLatin1String("http") && (isLoopback(url) || allowInsecureHttp)))
        return QString();
    if (scheme == QLatin1String("http"))
        return QStringLiteral("Refusing to send an API key over plain http to %1: use https, a local "
                              "address, or set \"allowInsecureHttp\": true for this provider.")
            .arg(shown);
    return QStringLiteral("Unsupported endpoint address: %1").arg(shown);
}

QString LLMClient::masked(QString text, const QString &secret)
{
    if (!secret.isEmpty())
        text.replace(secret, QStringLiteral("***"));
    return text;
}

void LLMClient::send(const QByteArray &verb, QNetworkRequest request, const QByteArray &body, int timeoutMs,
                     AnswerHandler handler)
{
    // If no data arrives for timeoutMs the reply is aborted; this shows up as
    // OperationCanceledError and is reported as a time-out below.
    request.setTransferTimeout(timeoutMs);
    // Each hop is checked here: Qt would carry the key headers and the conversation to any address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    // Every hop is compared with this first URL, so a chain of redirects is followed only while
    // each target keeps the original origin.
    const QUrl origin = request.url();
    QNetworkReply *reply = m_network->sendCustomRequest(request, verb, body);
    m_outstanding.append(reply);
    connect(reply, &QNetworkReply::redirected, this, [reply, origin](const QUrl &target) {
        const QUrl next = origin.resolved(target);
        if (sameOrigin(origin, next)) {
            emit reply->redirectAllowed();
            return;
        }
        // The message is stored before abort() so the finished handler reports the refusal instead
        // of a cancellation.
        reply->setProperty(
            kRefusedRedirect,
            QStringLiteral("The server redirected the request to another address (%1); not "
                           "followed, so the API key and the conversation stay with %2.")
                .arg(next.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery),
                     origin.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery)));
        reply->abort();
    });
    // Shared by the progress and finished handlers: set once when the limit is crossed, so abort()
    // runs one time and finished can name the size as the cause.
    auto tooLarge = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::downloadProgress, this, [reply, tooLarge](qint64 received, qint64 total) {
        // total is -1 when the length is unknown, and then only received can trip the check; a
        // declared length above 16 MiB aborts before the body arrives.
        if (!*tooLarge && (received > kMaxAnswerBytes || total > kMaxAnswerBytes)) {
            *tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, tooLarge, timeoutMs, handler] {
        // The reply is unregistered and released before the cancel check, so cancelled replies are
        // freed too.
        m_outstanding.removeOne(reply);
        reply->deleteLater();
        if (reply->property(kCancelled).toBool())
            return;
        Answer answer;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Order matters. Refused redirects, oversize aborts and cancel() all end in
        // OperationCanceledError, so the causes recorded on the reply are checked first; the
        // generic branch would report them as time-outs.
        if (const QString refused = reply->property(kRefusedRedirect).toString(); !refused.isEmpty()) {
            answer.failed = true;
            answer.errorString = refused;
        } else if (*tooLarge) {
            answer.failed = true;
            answer.errorString = QStringLiteral("Answer larger than %1 MiB; transfer aborted")
                                     .arg(kMaxAnswerBytes / (1024 * 1024));
        } else if (reply->error() != QNetworkReply::NoError) {
            answer.failed = true;
            answer.httpError = answer.status >= 400;

            const bool timedOut = reply->error() == QNetworkReply::OperationCanceledError ||
                                  reply->error() == QNetworkReply::TimeoutError;
            // Needs no HTTP status, no time-out and a connection-level error, such as a refused
            // connection to a local server that is not running.
            answer.unreachable = !timedOut && answer.status == 0 &&
                                 (reply->error() == QNetworkReply::ConnectionRefusedError ||
                                  reply->error() == QNetworkReply::HostNotFoundError ||
                                  reply->error() == QNetworkReply::NetworkSessionFailedError ||
                                  reply->error() == QNetworkReply::UnknownNetworkError);
            // timeoutMs / 1000.0 shows 120000 as "120" and 1500 as "1.5".
            answer.errorString = timedOut ? QStringLiteral("No answer for %1 s; request timed out")
                                                .arg(QString::number(timeoutMs / 1000.0))
                                          : reply->errorString();
            // An error reply may still carry a body that explains a 4xx status, so it is read
            // while the device is open.
            if (reply->isOpen())
                answer.body = reply->readAll();
        } else {
            answer.body = reply->readAll();
        }
        deliver(std::move(answer), handler);
    });
}

QJsonArray LLMClient::functionTools(const QJsonArray &tools)
{
    QJsonArray out;
    for (const QJsonValue &v : tools) {
        const QJsonObject def = v.toObject();
        // Each definition becomes {"type":"function","function":{name, description, parameters}};
        // any other keys of the input are dropped.
        out.append(QJsonObject{{"type", "function"},
                               {"function", QJsonObject{{"name", def.value("name")},
                                                        {"description", def.value("description")},
                                                        {"parameters", def.value("parameters")}}}});
    }
    return out;
}
