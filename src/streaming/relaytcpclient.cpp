/*
 * Runs the relay handshake over a QSslSocket. connectToHost arms authTimer. The connected or
 * encrypted signal, whichever matches useTls, sends the raw access token. The first line, or the
 * bytes that arrive within ClientIdWaitMs, become the client id. After that, every
 * newline-terminated chunk in readBuffer is emitted as dataReceived. Protocol faults go through
 * fail, which sets failed so that the later disconnected signal leaves the state at Error. Without
 * a fault, onDisconnected returns to Disconnected, which connectToHost requires before another
 * attempt.
 */
#include "streaming/relaytcpclient.h"

#include <QSslSocket>
#include <QTimer>
#include <QtDebug>
#include <algorithm>

RelayTcpClient::RelayTcpClient(QObject *parent)
    : QObject(parent), tcpSocket(new QSslSocket(this)), clientIdTimer(new QTimer(this)),
      authTimer(new QTimer(this))
{
    authTimer->setSingleShot(true);
    connect(authTimer, &QTimer::timeout, this, [this] {
        // A timeout that fires after authentication or after an error does nothing. The division
        // by 1000.0 shows 15000 ms as 15.
        if (m_state == Connecting || m_state == Authenticating)
            fail(QStringLiteral("The relay did not answer within %1 s").arg(authTimeoutMs / 1000.0));
    });
    clientIdTimer->setSingleShot(true);
    clientIdTimer->setInterval(ClientIdWaitMs);
    connect(clientIdTimer, &QTimer::timeout, this, [this] {
        // A relay that sends its id without a newline still gets through: everything buffered when
        // the wait ends is taken as the id.
        if (m_state != Authenticating || readBuffer.isEmpty())
            return;
        const QByteArray raw = readBuffer;
        readBuffer.clear();
        takeClientId(raw);
    });
    // With TLS the token waits for the handshake.
    connect(tcpSocket, &QSslSocket::connected, this, [this] {
        if (!useTls)
            onConnected();
    });
    connect(tcpSocket, &QSslSocket::encrypted, this, [this] {
        if (useTls)
            onConnected();
    });
    connect(tcpSocket, &QSslSocket::disconnected, this, &RelayTcpClient::onDisconnected);
    connect(tcpSocket, &QSslSocket::readyRead, this, &RelayTcpClient::onReadyRead);
    connect(tcpSocket, &QSslSocket::errorOccurred, this, &RelayTcpClient::onErrorOccurred);
}

RelayTcpClient::~RelayTcpClient()
{
    if (tcpSocket->state() == QAbstractSocket::ConnectedState) {
        // Detaching first keeps the disconnected signal raised during teardown from reaching slots
        // of an object that is being destroyed.
        tcpSocket->disconnect(this);
        tcpSocket->disconnectFromHost();
    }
}

void RelayTcpClient::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}

void RelayTcpClient::connectToHost(const QString &host, quint16 port)
{
    if (m_state != Disconnected) {
        qWarning() << "Already connected or connecting";
        return;
    }
    // A previous protocol fault must not keep the new attempt's state pinned at Error.
    failed = false;
    setState(Connecting);
    authTimer->start(authTimeoutMs);
    if (useTls)
        tcpSocket->connectToHostEncrypted(host, port);
    else
        tcpSocket->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void RelayTcpClient::disconnectFromHost()
{
    if (tcpSocket->state() == QAbstractSocket::ConnectedState)
        tcpSocket->disconnectFromHost();
}

void RelayTcpClient::onConnected()
{
    emit connected();
    setState(Authenticating);
    // The token is written as it is, with no terminator.
    tcpSocket->write(accessToken);
    tcpSocket->flush();
}

void RelayTcpClient::onReadyRead()
{
    readBuffer.append(tcpSocket->readAll());
    // While authenticating, the bytes up to the first newline are the id and the rest stays
    // buffered. For example, "abc\nline1\n" gives id "abc", and takeClientId then emits "line1".
    if (m_state == Authenticating && !readBuffer.isEmpty()) {
        const qsizetype newline = readBuffer.indexOf('\n');
        if (newline >= 0) {
            clientIdTimer->stop();
            const QByteArray raw = readBuffer.left(newline);
            readBuffer.remove(0, newline + 1);
            takeClientId(raw);
        } else if (readBuffer.size() > MaxLineBytes) {
            fail(QStringLiteral("The relay sent no client id"));
            return;
        } else if (!clientIdTimer->isActive()) {
            clientIdTimer->start();
        }
        return;
    }
    if (m_state == Authenticated)
        emitLines();
}

void RelayTcpClient::takeClientId(const QByteArray &raw)
{
    const QByteArray id = raw.trimmed();
    if (!isValidClientId(id)) {
        fail(QStringLiteral("The relay sent an invalid client id"));
        return;
    }
    authTimer->stop();
    m_clientId = QString::fromLatin1(id);
    setState(Authenticated);
    emit authenticated(m_clientId);
    // A receiver of authenticated may already have ended the connection, and then the buffered
    // lines must not be emitted.
    if (m_state == Authenticated)
        emitLines();
}

void RelayTcpClient::emitLines()
{
    qsizetype newline;
    // The state is checked on every pass because a receiver of dataReceived can disconnect or
    // cause a fail mid-loop.
    while (m_state == Authenticated && (newline = readBuffer.indexOf('\n')) >= 0) {
        // newline is the length of the line without its newline, so a complete line of more than
        // 64 KiB is refused as well.
        if (newline > MaxLineBytes) {
            fail(QStringLiteral("The relay sent a line longer than 64 KiB"));
            return;
        }
        const QByteArray line = readBuffer.left(newline);
        readBuffer.remove(0, newline + 1);
        emit dataReceived(line);
    }
    // A remainder with no newline yet that already exceeds the limit can never become an
    // acceptable line.
    if (m_state == Authenticated && readBuffer.size() > MaxLineBytes)
        fail(QStringLiteral("The relay sent a line longer than 64 KiB"));
}

bool RelayTcpClient::isValidClientId(const QByteArray &id)
{
    if (id.isEmpty() || id.size() > MaxClientIdLength)
        return false;
    // Only 0x20 to 0x7E are accepted. A space inside counts as printable, but takeClientId trims
    // the ends first.
    return std::all_of(id.cbegin(), id.cend(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// A fault of the relay's side of the protocol: reported, and the connection ends.
void RelayTcpClient::fail(const QString &error)
{
    qWarning() << "Relay protocol error:" << error;
    // failed is set before abort, because abort can deliver disconnected right away and
    // onDisconnected must then keep the Error state.
    failed = true;
    clientIdTimer->stop();
    authTimer->stop();
    setState(Error);
    emit errorOccurred(error);
    tcpSocket->abort();
}

void RelayTcpClient::onDisconnected()
{
    clientIdTimer->stop();
    authTimer->stop();
    if (!failed)
        setState(Disconnected);
    m_clientId.clear();
    readBuffer.clear();
    emit disconnected();
}

void RelayTcpClient::onErrorOccurred(QAbstractSocket::SocketError socketError)
{
    // After a protocol fault, the socket errors caused by abort are ignored, so the protocol
    // message stays the one reported.
    if (failed)
        return;
    qWarning() << "Socket error:" << socketError << tcpSocket->errorString();
    // A relay that fails the certificate check stays refused: its reason stays on screen.
    if (socketError == QAbstractSocket::SslHandshakeFailedError)
        failed = true;
    setState(Error);
    emit errorOccurred(tcpSocket->errorString());
}

void RelayTcpClient::sendData(const QByteArray &data)
{
    if (m_state != Authenticated) {
        qWarning() << "Cannot send data: not authenticated";
        emit errorOccurred(QStringLiteral("Not authenticated"));
        return;
    }
    // With more than 1 MiB queued, the line is dropped. The count is tested before the increment,
    // so the warning comes at the 1st, 1001st and later dropped lines and prints 1, 1001 and so
    // on.
    if (tcpSocket->bytesToWrite() > MaxUnsentBytes) {
        if (m_droppedLines++ % 1000 == 0)
            qWarning() << "Relay does not keep up:" << m_droppedLines << "lines dropped so far";
        return;
    }
    if (tcpSocket->write(data) == -1) {
        emit errorOccurred(QStringLiteral("Failed to write data"));
        return;
    }
    tcpSocket->flush();
}
