/*
 * Runs a loopback HTTPS server for tests. start makes a self-signed key and certificate with the
 * openssl command in a temporary directory, loads them into a QSslServer and listens on a free
 * port of 127.0.0.1. Each socket collects bytes in its own m_buffers entry, and onReadyRead cuts
 * out each complete request, records it in m_requests and answers with what m_handler returns,
 * either at once or one body byte per trickle interval. stop closes the listener and aborts the
 * buffered sockets, and formParts splits a recorded multipart body.
 */
#include "httpstestserver.h"

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

HttpsTestServer::HttpsTestServer(QObject *parent) : QObject(parent)
{
    // Until setResponse or setHandler replaces it, every request gets status 200 and an empty JSON
    // object.
    setResponse(200, "{}");
}

HttpsTestServer::~HttpsTestServer() = default;

void HttpsTestServer::setResponse(int status, const QByteArray &body)
{
    m_handler = [status, body](const Request &) { return Response{status, body}; };
}

bool HttpsTestServer::start(QString *error)
{
    const QString key = m_dir.filePath(QStringLiteral("key.pem"));
    const QString cert = m_dir.filePath(QStringLiteral("cert.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), key,
                   QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("basicConstraints=critical,CA:TRUE")});
    // A start failure, a minute without exit or a non-zero exit code all report openssl's error
    // output.
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
        *error = QStringLiteral("openssl: ") + QString::fromLocal8Bit(openssl.readAllStandardError());
        return false;
    }
    QFile keyFile(key), certFile(cert);
    if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("certificate files missing");
        return false;
    }
    m_key = QSslKey(keyFile.readAll(), QSsl::Rsa);
    m_certificate = QSslCertificate(certFile.readAll());

    m_server = new QSslServer(this);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(m_certificate);
    config.setPrivateKey(m_key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server->setSslConfiguration(config);
    // One signal can stand for several sockets, so every pending connection is drained.
    connect(m_server, &QSslServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket *next = m_server->nextPendingConnection()) {
            auto *socket = static_cast<QSslSocket *>(next);
            connect(socket, &QSslSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QSslSocket::disconnected, this, [this, socket] {
                // Removing the buffer here keeps stop() from aborting a socket that is already
                // scheduled for deletion.
                m_buffers.remove(socket);
                socket->deleteLater();
            });
        }
    });
    // Port 0 lets the system choose, and the chosen port is kept for url().
    if (!m_server->listen(QHostAddress::LocalHost, 0)) {
        *error = m_server->errorString();
        return false;
    }
    m_port = m_server->serverPort();
    return true;
}

void HttpsTestServer::stop()
{
    if (m_server)
        m_server->close();
    // Only sockets that have sent data have an entry, because onReadyRead creates it, so a silent
    // connection is not aborted here.
    for (QSslSocket *socket : m_buffers.keys())
        socket->abort();
}

QUrl HttpsTestServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(path));
}

void HttpsTestServer::onReadyRead(QSslSocket *socket)
{
    // operator[] creates the buffer on the first data, and it persists so that a request split
    // across reads is assembled.
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    // One read can hold several requests: each pass consumes one request, or returns to wait for
    // more bytes.
    for (;;) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        Request request;
        // Lines are split on LF only; trimmed() drops the CR left at each line's end.
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            // colon > 0 skips lines with no colon or a leading one. A repeated header keeps its
            // last value.
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        // For example, with the blank line at 100 and Content-Length 10, handling waits for 114
        // bytes: the head, four line-end bytes, then the body.
        if (buffer.size() < end + 4 + length)
            return;
        request.body = buffer.mid(end + 4, length);
        buffer.remove(0, end + 4 + length);
        m_requests << request;

        // The request is recorded before any reply goes out, so requests() also lists requests
        // whose reply is still trickling.
        const Response response = m_handler(request);
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
        head += "Content-Type: " + response.contentType + "\r\n";
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
        // With an interval of 0 or less the reply is written in one piece and the loop goes on to
        // the next request.
        if (m_trickleMs <= 0) {
            socket->write(head + response.body);
            continue;
        }
        socket->write(head);
        auto *timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, socket,
                [socket, timer, body = response.body, sent = qsizetype(0)]() mutable {
                    if (sent >= body.size()) {
                        timer->stop();
                        return;
                    }
                    socket->write(body.mid(sent++, 1));
                });
        timer->start(m_trickleMs);
    }
}

QHash<QByteArray, QByteArray> HttpsTestServer::formParts(const Request &request)
{
    QHash<QByteArray, QByteArray> parts;
    const QByteArray type = request.headers.value("content-type");
    const qsizetype at = type.indexOf("boundary=");
    if (at < 0)
        return parts;
    // 9 is the length of "boundary=".
    QByteArray boundary = type.mid(at + 9);
    if (boundary.startsWith('"'))
        boundary = boundary.mid(1, boundary.indexOf('"', 1) - 1);
    const QByteArray delimiter = "--" + boundary;
    qsizetype pos = request.body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        // A delimiter directly followed by "--" closes the body.
        if (request.body.mid(pos, 2) == "--")
            break;
        pos += 2; // CRLF
        const qsizetype headEnd = request.body.indexOf("\r\n\r\n", pos);
        // A part's content ends at the CRLF before the next delimiter. A part with no blank line
        // or no following delimiter stops the walk, and the parts found so far are returned.
        const qsizetype next = request.body.indexOf("\r\n" + delimiter, headEnd);
        if (headEnd < 0 || next < 0)
            break;
        const QByteArray head = request.body.mid(pos, headEnd - pos);
        const qsizetype nameAt = head.indexOf("name=\"");
        // The name is the text between name=" (6 bytes) and the next quote. A repeated name keeps
        // the last part.
        const QByteArray name = head.mid(nameAt + 6, head.indexOf('"', nameAt + 6) - nameAt - 6);
        parts.insert(name, request.body.mid(headEnd + 4, next - headEnd - 4));
        // Skipping the CRLF leaves pos on the next delimiter for the following pass.
        pos = next + 2;
    }
    return parts;
}
