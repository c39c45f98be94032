#pragma once
#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QString>

class QSslSocket;
class QTimer;

// The streaming relay's transport: connects (TLS unless switched off), sends the access token,
// takes the client id the relay answers with, then sends lines and splits the relay's bytes into
// lines. GUI thread only.
class RelayTcpClient : public QObject
{
    Q_OBJECT
public:
    enum State
    {
        Disconnected = 0,
        Connecting = 1,
        Authenticating = 2,
        Authenticated = 3,
        Error = 4
    };
    Q_ENUM(State)

    // A relay line (or a client id) longer than this ends the connection.
    static constexpr qint64 MaxLineBytes = 64 * 1024;
    // With more than this unsent, lines are dropped (and counted) instead of queued.
    static constexpr qint64 MaxUnsentBytes = 1024 * 1024;
    static constexpr int MaxClientIdLength = 128;
    // A client id without a newline is what came within this time of its first bytes.
    static constexpr int ClientIdWaitMs = 500;
    // From connectToHost: the connection, the TLS handshake and the client id must be done by then.
    static constexpr int AuthenticationTimeoutMs = 15000;

    explicit RelayTcpClient(QObject *parent = nullptr);
    ~RelayTcpClient() override;

    // Before connectToHost.
    void setAccessToken(const QByteArray &token) { accessToken = token; }
    void setEncrypted(bool encrypted) { useTls = encrypted; }
    void setAuthenticationTimeoutMs(int ms) { authTimeoutMs = ms; }

    void connectToHost(const QString &host, quint16 port);
    void disconnectFromHost();
    void sendData(const QByteArray &data);

    State state() const { return m_state; }
    QString clientId() const { return m_clientId; }
    // Lines not sent because the relay did not take them fast enough.
    quint64 droppedLines() const { return m_droppedLines; }

    // 1 to 128 printable ASCII characters.
    static bool isValidClientId(const QByteArray &id);

signals:
    void connected();
    void disconnected();
    void authenticated(const QString &clientId);
    void dataReceived(const QByteArray &data);
    void errorOccurred(const QString &error);
    void stateChanged(RelayTcpClient::State state);

private slots:
    void onConnected();
    void onDisconnected();
    void onReadyRead();
    void onErrorOccurred(QAbstractSocket::SocketError socketError);

private:
    void setState(State state);
    void takeClientId(const QByteArray &raw);
    void emitLines();
    void fail(const QString &error);

    QSslSocket *tcpSocket = nullptr;
    State m_state = Disconnected;
    QString m_clientId;
    QByteArray readBuffer;
    QByteArray accessToken;
    bool useTls = true;
    // A protocol fault ended the connection: the state stays Error.
    bool failed = false;
    QTimer *clientIdTimer = nullptr;
    QTimer *authTimer = nullptr;
    int authTimeoutMs = AuthenticationTimeoutMs;
    quint64 m_droppedLines = 0;
};
