// Seeded fuzz of the command parser and of raw frames sent to a listening server: nothing
// crashes, and the server still greets a new client afterwards.
#include "remote/websocketserver.h"
#include "remote/wsmessage.h"
#include "wstestsupport.h"

#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

namespace {

// An unset, non-numeric, zero or negative KORVU_FUZZ_CASES gives fallback, e.g. 30000 when called
// with that.
int fuzzCases(int fallback)
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("KORVU_FUZZ_CASES", &ok);
    return ok && n > 0 ? n : fallback;
}

// Well-formed commands of each kind; mutating valid input keeps many cases close to what the
// parser accepts.
const QList<QByteArray> kSeeds = {
    R"({"cmd":"startjob","prg":"D_MOTOR","job":"STATUS","arg":"1;2","virtual":"V","requestorId":"r"})",
    R"({"cmd":"stopjob","prg":"D_MOTOR","job":"STATUS","virtual":"V"})",
    R"({"cmd":"runjobonce","prg":"D_MOTOR","job":"IDENT","socketId":1,"requestId":"x"})",
    R"({"cmd":"listjobs"})",
    R"({"cmd":"ping","requestId":"p"})",
};

// Applies 1 to 6 random edits: overwrite a byte, insert a byte, delete up to three bytes, insert a
// prefix of a JSON fragment with a huge number, a negative socketId and an array cmd, or cut the
// rest off; on empty input pos is 0.
QByteArray mutate(QByteArray bytes, QRandomGenerator &rng)
{
    const int edits = 1 + int(rng.bounded(6));
    for (int e = 0; e < edits; ++e) {
        const int pos = bytes.isEmpty() ? 0 : int(rng.bounded(bytes.size()));
        switch (rng.bounded(5)) {
        case 0:
            if (!bytes.isEmpty())
                bytes[pos] = char(rng.bounded(256));
            break;
        case 1:
            bytes.insert(pos, char(rng.bounded(256)));
            break;
        case 2:
            // bounded(4) may give 0, which removes nothing.
            bytes.remove(pos, int(rng.bounded(4)));
            break;
        case 3:
            bytes.insert(
                pos, QByteArray(":1e309,\"socketId\":-1,\"cmd\":[],{\"a\":").left(1 + int(rng.bounded(12))));
            break;
        default:
            bytes = bytes.left(pos);
            break;
        }
    }
    return bytes;
}

// One WebSocket frame from the client side: masked, with the given opcode and flags.
QByteArray frame(quint8 firstByte, const QByteArray &payload, quint64 claimedLength, bool masked)
{
    // claimedLength may differ from the payload size, so frames can announce more or fewer bytes
    // than they carry.
    QByteArray out;
    out.append(char(firstByte));
    const quint8 mask = masked ? 0x80 : 0;
    // Below 126 the length fits in the second byte, up to 65535 it follows 126 as two bytes, else
    // 127 and eight bytes, high byte first; e.g. a masked 300 gives 0xFE 0x01 0x2C.
    if (claimedLength < 126) {
        out.append(char(mask | claimedLength));
    } else if (claimedLength < 65536) {
        out.append(char(mask | 126));
        out.append(char(claimedLength >> 8)).append(char(claimedLength & 0xff));
    } else {
        out.append(char(mask | 127));
        for (int i = 7; i >= 0; --i)
            out.append(char((claimedLength >> (8 * i)) & 0xff));
    }
    // A fixed masking key; it is sent and applied by XOR with key[i % 4] only for masked frames.
    const char key[4] = {0x11, 0x22, 0x33, 0x44};
    if (masked)
        out.append(key, 4);
    for (int i = 0; i < payload.size(); ++i)
        out.append(masked ? char(payload.at(i) ^ key[i % 4]) : payload.at(i));
    return out;
}

// Sends a minimal upgrade request and reads for about three seconds at most until the header ends;
// success means a 101 status line.
bool handshake(QTcpSocket &socket, quint16 port)
{
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(3000))
        return false;
    socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    QByteArray reply;
    QElapsedTimer clock;
    clock.start();
    while (!reply.contains("\r\n\r\n") && clock.elapsed() < 3000)
        if (socket.waitForReadyRead(100))
            reply += socket.readAll();
    return reply.startsWith("HTTP/1.1 101");
}

} // namespace

class TestWebSocketFuzz : public QObject
{
    Q_OBJECT

private slots:
    void parserSurvivesMutations()
    {
        // Every tenth case is one random byte repeated up to 63 times, the rest mutate the seeds
        // in turn; a parse result must be null or a known type, and a runjobonce must carry prg
        // and job.
        QRandomGenerator rng(0x5eed60);
        const int cases = fuzzCases(30000);
        int parsed = 0;
        for (int i = 0; i < cases; ++i) {
            const QByteArray input = (i % 10 == 0) ? QByteArray(int(rng.bounded(64)), char(rng.bounded(256)))
                                                   : mutate(kSeeds.at(i % kSeeds.size()), rng);
            const std::unique_ptr<WsMessage> msg = parseWsMessage(QString::fromUtf8(input));
            if (!msg)
                continue;
            ++parsed;
            QVERIFY(msg->type >= WsMessage::StartJob && msg->type <= WsMessage::RunJobOnce);
            if (msg->type == WsMessage::RunJobOnce) {
                const auto &m = static_cast<const WsRunJobOnceMsg &>(*msg);
                QVERIFY(!m.prg.isEmpty() && !m.job.isEmpty());
            }
        }
        // At least one mutated input must still parse, otherwise the type checks above were never
        // reached.
        QVERIFY(parsed > 0);
        // Deep nesting and odd ids.
        QVERIFY(!parseWsMessage(QString(5000, QLatin1Char('[')) + QString(5000, QLatin1Char(']'))));
        // A socketId of 1e300 does not fit in quint64, and the parser must turn it into 0.
        const auto big = parseWsMessage(R"({"cmd":"runjobonce","prg":"A","job":"B","socketId":1e300})");
        QVERIFY(big);
        QCOMPARE(static_cast<const WsRunJobOnceMsg &>(*big).socketId, quint64(0));
    }

    void serverSurvivesRawFrames()
    {
        ServerFixture fx;
        const quint16 port = fx.start();
        QVERIFY(port != 0);
        QRandomGenerator rng(0xf4a3e5);
        // At least 20 connections, 300 with the default count of cases.
        const int connections = std::max(20, fuzzCases(30000) / 100);
        for (int c = 0; c < connections; ++c) {
            QTcpSocket socket;
            // Every seventh connection, starting with the first, sends up to 2047 random bytes
            // instead of a handshake.
            if (c % 7 == 0) {
                // Garbage instead of a handshake.
                socket.connectToHost(QHostAddress::LocalHost, port);
                QVERIFY(socket.waitForConnected(3000));
                QByteArray junk(int(rng.bounded(2048)), Qt::Uninitialized);
                for (char &ch : junk)
                    ch = char(rng.bounded(256));
                socket.write(junk);
                socket.waitForBytesWritten(500);
                continue;
            }
            QVERIFY(handshake(socket, port));
            // Eight frames per connection; three times in four the first byte comes from the fixed
            // list, otherwise it is fully random.
            for (int f = 0; f < 8; ++f) {
                const QByteArray payload = mutate(kSeeds.at(int(rng.bounded(kSeeds.size()))), rng);
                const quint8 opcodes[] = {0x81, 0x82, 0x01, 0x80, 0x88, 0x89, 0x8a, 0x83, 0xc1, 0x00};
                const quint8 first = rng.bounded(4) == 0 ? quint8(rng.bounded(256))
                                                         : opcodes[rng.bounded(int(sizeof opcodes))];
                quint64 length = quint64(payload.size());
                // One frame in six claims a wrong length, either 2^62 or below 200000; one in
                // eight is unmasked and one in five is cut at a random point.
                if (rng.bounded(6) == 0)
                    length = rng.bounded(3) == 0 ? (quint64(1) << 62) : rng.bounded(200000);
                QByteArray bytes = frame(first, payload, length, rng.bounded(8) != 0);
                if (rng.bounded(5) == 0)
                    bytes.truncate(int(rng.bounded(bytes.size() + 1)));
                socket.write(bytes);
            }
            socket.waitForBytesWritten(500);
            // A short wait gives the server time to react before the socket is destroyed at the
            // end of the loop.
            socket.waitForReadyRead(20);
        }
        // The real check: after all this a new client still gets a greeting and an answer to ping.
        WsTestClient after;
        QVERIFY(after.openAndGreet(fx.url()));
        after.send(QJsonObject{{"cmd", "ping"}, {"requestId", "alive"}});
        QVERIFY(!after.waitForKey("requestId", "alive").isEmpty());
        fx.stop();
    }

    // Seeded garbage and mutated beacons at the discovery listener: nothing crashes, only phones
    // that name their own loopback address are found, and a real beacon still is afterwards.
    void discoverySurvivesGarbageDatagrams()
    {
        ServerFixture fx;
        QUdpSocket probe;
        // Binds a free port only to learn its number, then releases it so the discovery listener
        // can take it.
        QVERIFY(probe.bind(QHostAddress::LocalHost, 0));
        const quint16 beaconPort = probe.localPort();
        probe.close();
        // The call runs in the server's thread and blocks until it returns, so the listener is
        // bound before the first datagram is sent.
        QMetaObject::invokeMethod(fx.server, "startDiscoveryListener", Qt::BlockingQueuedConnection,
                                  Q_ARG(quint16, beaconPort));
        QObject context;
        QStringList found;
        QObject::connect(
            fx.server, &WebSocketServer::phoneDiscovered, &context,
            [&](const QString &ip, quint16 port) { found << QStringLiteral("%1:%2").arg(ip).arg(port); },
            Qt::QueuedConnection);
        const QByteArray seed = R"({"type":"korvu-beacon","ip":"127.0.0.1","port":4321})";
        QRandomGenerator rng(0x5eacf00d);
        QUdpSocket sender;
        // At least 200 datagrams, 3000 by default; each third is up to 1499 random bytes, the rest
        // mutated beacons.
        const int datagrams = std::max(200, fuzzCases(30000) / 10);
        for (int i = 0; i < datagrams; ++i) {
            QByteArray bytes;
            if (i % 3 == 0) {
                bytes.resize(int(rng.bounded(1500)));
                for (char &ch : bytes)
                    ch = char(rng.bounded(256));
            } else {
                bytes = mutate(seed, rng);
            }
            sender.writeDatagram(bytes, QHostAddress::LocalHost, beaconPort);
            // A 1 ms pause every 20 datagrams lets the listener drain its socket.
            if (i % 20 == 0)
                QTest::qWait(1);
        }
        // UDP may drop what overflowed the listener's buffer: the last beacon is repeated.
        QVERIFY(QTest::qWaitFor(
            [&] {
                sender.writeDatagram(R"({"type":"korvu-beacon","ip":"127.0.0.1","port":777})",
                                     QHostAddress::LocalHost, beaconPort);
                QTest::qWait(50);
                return found.contains(QStringLiteral("127.0.0.1:777"));
            },
            10000));
        for (const QString &phone : std::as_const(found))
            QVERIFY2(phone.startsWith(QLatin1String("127.0.0.1:")), qPrintable(phone));
        fx.stop();
    }
};

QTEST_GUILESS_MAIN(TestWebSocketFuzz)
#include "tst_websocketfuzz.moc"
