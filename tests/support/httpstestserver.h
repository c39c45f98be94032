#pragma once
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>

class QSslServer;
class QSslSocket;

// An HTTPS server on 127.0.0.1 with a self-signed certificate made at start (openssl). It records
// every request and answers with what the handler returns.
class HttpsTestServer : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };
    struct Response
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
    };

    explicit HttpsTestServer(QObject *parent = nullptr);
    ~HttpsTestServer() override;

    // False with the reason when the certificate cannot be made or the port not opened.
    bool start(QString *error);
    void stop();
    QUrl url(const QString &path) const;
    QSslCertificate certificate() const { return m_certificate; }

    void setHandler(std::function<Response(const Request &)> handler) { m_handler = std::move(handler); }
    void setResponse(int status, const QByteArray &body);
    QList<Request> requests() const { return m_requests; }
    // With a positive interval the body goes out one byte per interval after the head: a server
    // that is never silent for long, yet never finishes. 0 sends it at once.
    void setTrickle(int intervalMs) { m_trickleMs = intervalMs; }

    // The parts of a multipart/form-data body: name -> body.
    static QHash<QByteArray, QByteArray> formParts(const Request &request);

private:
    void onReadyRead(QSslSocket *socket);

    QTemporaryDir m_dir;
    QSslServer *m_server = nullptr;
    QSslCertificate m_certificate;
    QSslKey m_key;
    quint16 m_port = 0;
    int m_trickleMs = 0;
    std::function<Response(const Request &)> m_handler;
    QList<Request> m_requests;
    QHash<QSslSocket *, QByteArray> m_buffers;
};
