// Bytes a connection holds in the system before the program reads them.
#include "platform/socketbacklog.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

class TestSocketBacklog : public QObject
{
    Q_OBJECT
private slots:
    void unreadBytes();
};

// Written by the peer and not read: counted; once read into Qt's buffer: not counted any more.
void TestSocketBacklog::unreadBytes()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(client.waitForConnected(10000));
    QVERIFY(server.waitForNewConnection(10000));
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    QVERIFY(peer);
    QCOMPARE(SocketBacklog::unreadBytes(peer->socketDescriptor()), 0);

    const QByteArray bytes(1000, 'x');
    client.write(bytes);
    QVERIFY(client.waitForBytesWritten(10000));
    // On the loopback the bytes are there once written; no event loop runs that could read them.
    QCOMPARE(SocketBacklog::unreadBytes(peer->socketDescriptor()), qint64(bytes.size()));
    QCOMPARE(peer->bytesAvailable(), 0);

    QTRY_COMPARE(peer->bytesAvailable(), qint64(bytes.size()));
    QCOMPARE(SocketBacklog::unreadBytes(peer->socketDescriptor()), 0);
    QCOMPARE(peer->readAll(), bytes);

    QCOMPARE(SocketBacklog::unreadBytes(-1), -1);
}

QTEST_GUILESS_MAIN(TestSocketBacklog)
#include "tst_socketbacklog.moc"
