// Seeded fuzz of what a relay may send the client: random ids and lines in random pieces. The
// client either takes a valid id and hands on complete lines only, or ends in an error.
#include "streaming/relaytcpclient.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <memory>

namespace {

int fuzzCases(int fallback)
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("KORVU_FUZZ_CASES", &ok);
    return ok && n > 0 ? n : fallback;
}

QByteArray randomBytes(QRandomGenerator &rng, int maxLength)
{
    QByteArray bytes(int(rng.bounded(maxLength + 1)), Qt::Uninitialized);
    for (char &c : bytes) {
        switch (rng.bounded(4)) {
        case 0:
            c = char(rng.bounded(256));
            break;
        case 1:
            c = rng.bounded(8) == 0 ? '\n' : '\r';
            break;
        default:
            c = char(0x20 + rng.bounded(95));
        }
    }
    return bytes;
}

} // namespace

class TestRelayFuzz : public QObject
{
    Q_OBJECT

private slots:
    void randomRelayAnswers()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QRandomGenerator rng(0x7e1a7);
        const int sessions = qMax(20, fuzzCases(3000) / 30);
        int authenticated = 0;
        for (int s = 0; s < sessions; ++s) {
            RelayTcpClient client;
            client.setEncrypted(false);
            client.setAccessToken("fuzztoken1");
            // A relay that sends nothing at all ends in the time-out well within the wait below.
            client.setAuthenticationTimeoutMs(2000);
            QByteArrayList lines;
            QString error;
            connect(&client, &RelayTcpClient::dataReceived, this, [&](const QByteArray &l) { lines << l; });
            connect(&client, &RelayTcpClient::errorOccurred, this, [&](const QString &e) { error = e; });
            client.connectToHost(QStringLiteral("127.0.0.1"), server.serverPort());
            QVERIFY(server.waitForNewConnection(5000));
            std::unique_ptr<QTcpSocket> relay(server.nextPendingConnection());
            QVERIFY(QTest::qWaitFor([&] { return relay->bytesAvailable() >= 10; }, 5000));
            QCOMPARE(relay->readAll(), QByteArray("fuzztoken1"));

            QByteArray sent;
            const int pieces = 1 + int(rng.bounded(6));
            for (int p = 0; p < pieces && relay->state() == QAbstractSocket::ConnectedState; ++p) {
                QByteArray piece = randomBytes(rng, rng.bounded(10) == 0 ? 80000 : 200);
                // Half of the relays start with a proper id.
                if (p == 0 && s % 2 == 0)
                    piece.prepend(" id-" + QByteArray::number(s) + "\r\n");
                sent += piece;
                relay->write(piece);
                relay->flush();
                QTest::qWait(int(rng.bounded(3)));
            }
            QVERIFY(QTest::qWaitFor(
                [&] {
                    return client.state() == RelayTcpClient::Error ||
                           client.state() == RelayTcpClient::Disconnected ||
                           (client.state() == RelayTcpClient::Authenticated && !relay->bytesToWrite());
                },
                5000));
            QTest::qWait(5);
            if (client.state() == RelayTcpClient::Authenticated) {
                ++authenticated;
                QVERIFY(RelayTcpClient::isValidClientId(client.clientId().toLatin1()));
                for (const QByteArray &line : std::as_const(lines)) {
                    QVERIFY(!line.contains('\n'));
                    QVERIFY(line.size() <= RelayTcpClient::MaxLineBytes);
                    QVERIFY(sent.contains(line + '\n'));
                }
            } else if (client.state() == RelayTcpClient::Error) {
                QVERIFY(!error.isEmpty());
            }
        }
        QVERIFY(authenticated > 0);
    }

    // A relay that takes the connection and says nothing (or never finishes the TLS handshake)
    // ends in an error within the time limit, counted from connectToHost.
    void silentRelay_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::newRow("plain: no client id") << false;
        QTest::newRow("tls: no handshake") << true;
    }
    void silentRelay()
    {
        QFETCH(bool, tls);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        RelayTcpClient client;
        client.setEncrypted(tls);
        client.setAccessToken("fuzztoken1");
        client.setAuthenticationTimeoutMs(300);
        QString error;
        connect(&client, &RelayTcpClient::errorOccurred, this, [&](const QString &e) { error = e; });
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Relay protocol error"));
        client.connectToHost(QStringLiteral("127.0.0.1"), server.serverPort());
        QVERIFY(server.waitForNewConnection(5000));
        std::unique_ptr<QTcpSocket> relay(server.nextPendingConnection());
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), RelayTcpClient::Error, 5000);
        QCOMPARE(error, QStringLiteral("The relay did not answer within 0.3 s"));
        QTRY_VERIFY(relay->state() != QAbstractSocket::ConnectedState);
        // It stays so: a relay that was refused is not retried behind the user's back.
        QTest::qWait(100);
        QCOMPARE(client.state(), RelayTcpClient::Error);
    }
};

QTEST_GUILESS_MAIN(TestRelayFuzz)
#include "tst_relayfuzz.moc"
