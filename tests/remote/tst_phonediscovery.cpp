// Phones that announce themselves by UDP beacon and the links the server opens to them. A Node
// process plays the phone: it sends the beacons (from 127.0.0.1 or, as a second LAN address,
// 127.0.0.2) and serves a ws endpoint at /ws.
#include "jobs/jobringbuffer.h"
#include "logcapture.h"
#include "wstestsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QUdpSocket>
#include <atomic>

namespace {

// Drives a Node process running phone.js from the folder named by KORVU_WS_NODE_DIR. Commands go
// to its stdin as one compact JSON object per line. Each line it prints is parsed as a JSON object
// and appended to events, which every wait below scans.
class NodePhone : public QObject
{
public:
    bool start()
    {
        // Node has to be on the PATH and the folder has to hold node_modules/ws; otherwise start
        // returns false and the tests skip.
        const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        const QString dir = qEnvironmentVariable("KORVU_WS_NODE_DIR");
        if (node.isEmpty() || !QFileInfo::exists(dir + QStringLiteral("/node_modules/ws")))
            return false;
        m_process.setWorkingDirectory(dir);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, this, [this] {
            // Reads whole lines only. A line that is not a JSON object becomes an empty object,
            // which matches no event test.
            while (m_process.canReadLine())
                events << QJsonDocument::fromJson(m_process.readLine()).object();
        });
        m_process.start(node, {QStringLiteral("phone.js")});
        return m_process.waitForStarted(20000);
    }
    ~NodePhone() override
    {
        // Closing stdin comes first. The process then gets 3 s to finish before it is killed and
        // waited for again.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }
    void command(const QJsonObject &cmd)
    {
        m_process.write(QJsonDocument(cmd).toJson(QJsonDocument::Compact) + '\n');
    }
    int count(const QString &event) const
    {
        return int(std::count_if(events.cbegin(), events.cend(),
                                 [&](const QJsonObject &e) { return e.value("event").toString() == event; }));
    }
    // The index of the first event from `from` on that passes, or -1 after the timeout.
    int waitFor(const std::function<bool(const QJsonObject &)> &test, int from = 0, int timeoutMs = 20000)
    {
        // Rescans from `from` on every poll. qWaitFor processes events in between, which is what
        // lets the stdout slot append new lines.
        int found = -1;
        (void)QTest::qWaitFor(
            [&] {
                for (int i = from; i < events.size(); ++i)
                    if (test(events.at(i))) {
                        found = i;
                        return true;
                    }
                return false;
            },
            timeoutMs);
        return found;
    }
    quint16 listen(const QString &host = QStringLiteral("127.0.0.1"))
    {
        // Scanning starts at the current size, so an earlier listening event is not taken. A
        // timeout gives port 0, which callers reject.
        const int from = int(events.size());
        command({{"op", "listen"}, {"host", host}});
        const int at = waitFor([](const QJsonObject &e) { return e.value("event") == "listening"; }, from);
        return at < 0 ? 0 : quint16(events.at(at).value("port").toInt());
    }
    bool beacon(quint16 to, const QString &data, const QString &from = QStringLiteral("127.0.0.1"))
    {
        // Returns true once phone.js reports another sent event within 5 s. That confirms the
        // send, not that the server read it.
        const int before = count(QStringLiteral("sent"));
        command({{"op", "beacon"}, {"to", to}, {"data", data}, {"from", from}});
        return QTest::qWaitFor([&] { return count(QStringLiteral("sent")) > before; }, 5000);
    }
    // The frame a phone link got from the server that passes the test.
    QJsonObject frame(const std::function<bool(const QJsonObject &)> &test, int from = 0)
    {
        const int at = waitFor(
            [&](const QJsonObject &e) {
                return e.value("event") == "frame" && test(e.value("data").toObject());
            },
            from);
        // Returns the data of the first matching frame event, or an empty object on timeout.
        return at < 0 ? QJsonObject() : events.at(at).value("data").toObject();
    }

    QList<QJsonObject> events;

private:
    QProcess m_process;
};

// The port is a qint64, so out-of-range values such as 70000 reach the datagram unchanged.
QString beaconText(const QString &ip, qint64 port, const QString &type = QStringLiteral("korvu-beacon"))
{
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"type", type}, {"ip", ip}, {"port", port}})
                                 .toJson(QJsonDocument::Compact));
}

quint16 freeUdpPort()
{
    QUdpSocket probe;
    // Port 0 lets the system choose a free port. The probe socket closes on return, so the server
    // can bind the same port.
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

// One phoneDiscovered signal: the address and ws port the server reported.
struct Found
{
    QString ip;
    quint16 port;
};

// A server with its beacon listener on a free port and the phones it reports.
class DiscoveryFixture : public ServerFixture
{
public:
    DiscoveryFixture()
    {
        // Queued to a context object on the test thread, so found is only appended while the test
        // spins the event loop, as QTRY and qWaitFor do.
        QObject::connect(
            server, &WebSocketServer::phoneDiscovered, &context,
            [this](const QString &ip, quint16 port) {
                found.append({ip, port});
            },
            Qt::QueuedConnection);
        // The server reads its time from now, which tests set to move the clock. It is atomic
        // because the server reads it from its own thread while the test writes it.
        server->setClock([this] { return now.load(); });
    }
    ~DiscoveryFixture()
    {
        // The clock lambda captures this, so it is cleared after stop and before the fixture's
        // members go away.
        stop();
        server->setClock({});
    }
    bool listen()
    {
        beaconPort = freeUdpPort();
        // Blocking queued, so the slot runs on the server's thread and has returned before the log
        // is checked. Success is judged only by the start line.
        QMetaObject::invokeMethod(server, "startDiscoveryListener", Qt::BlockingQueuedConnection,
                                  Q_ARG(quint16, beaconPort));
        return !log.matching(QStringLiteral("Discovery listener started on UDP port %1").arg(beaconPort))
                    .isEmpty();
    }
    void invoke(const char *slot) { QMetaObject::invokeMethod(server, slot, Qt::BlockingQueuedConnection); }
    void connectToPhone(const QString &ip, quint16 port)
    {
        QMetaObject::invokeMethod(server, "connectToPhone", Qt::BlockingQueuedConnection, Q_ARG(QString, ip),
                                  Q_ARG(quint16, port));
    }
    // Waits until the server has read `n` datagrams in all.
    bool datagramsRead(int n)
    {
        return QTest::qWaitFor(
            [&] {
                // Read datagrams and oversized ones log different lines. Both are counted, so the
                // over 1 KiB row reaches n as well.
                return log.matching(QStringLiteral("Discovery datagram from")).size() +
                           log.matching(QStringLiteral("Discovery: datagram of")).size() >=
                       n;
            },
            5000);
    }

    LogCapture log{"websocket"};
    QObject context;
    QList<Found> found;
    // Starting value of the fake clock; tests move it by offsets from this value.
    std::atomic<qint64> now{1'800'000'000'000};
    // Set by listen() to the port the discovery listener was started on.
    quint16 beaconPort = 0;
};

} // namespace

class TestPhoneDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void beaconTable_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("data"); // PORT stands for the phone's ws port
        // Any negative value means the beacon should lead to a working link and is replaced by the
        // phone's live ws port. 0 means nothing is discovered. A positive value is the port
        // reported when nobody listens there.
        QTest::addColumn<int>("expectedPort");
        QTest::addColumn<QString>("logLine");
        // The ws port is only known at run time, so the text carries the placeholder PORT, which
        // beaconTable fills in.
        const QString valid = beaconText("127.0.0.1", 0).replace("\"port\":0", "\"port\":PORT");
        QTest::newRow("valid") << "127.0.0.1" << valid << -1
                               << "New phone discovered: 127.0.0.1:PORT (total=1)";
        QTest::newRow("second LAN address")
            << "127.0.0.2" << beaconText("127.0.0.2", 0).replace("\"port\":0", "\"port\":PORT") << -2
            << "New phone discovered: 127.0.0.2:PORT (total=1)";
        // The type has to match exactly, letter case included.
        QTest::newRow("type letter case")
            << "127.0.0.1" << QString(valid).replace("korvu-beacon", "Korvu-Beacon") << 0
            << "Discovery: wrong type='Korvu-Beacon'";
        // The port wraps at 65536: 70000 − 65536 = 4464 is what gets reported. 65536 wraps to 0,
        // which counts as no port at all.
        QTest::newRow("port 70000") << "127.0.0.1" << beaconText("127.0.0.1", 70000) << 4464
                                    << "New phone discovered: 127.0.0.1:4464";
        QTest::newRow("port 65536") << "127.0.0.1" << beaconText("127.0.0.1", 65536) << 0
                                    << "Discovery: empty ip or port";
        QTest::newRow("port missing")
            << "127.0.0.1"
            << R"({"type":"korvu-beacon","ip":"127.0.0.1"})" << 0 << "Discovery: empty ip or port";
        QTest::newRow("empty ip") << "127.0.0.1" << beaconText("", 4000) << 0
                                  << "Discovery: empty ip or port";
        QTest::newRow("other sender") << "127.0.0.2" << valid << 0 << "differs from the sender 127.0.0.2";
        QTest::newRow("public ip") << "127.0.0.1" << beaconText("8.8.8.8", 4000) << 0
                                   << "ip '8.8.8.8' is not a local network address";
        QTest::newRow("host name") << "127.0.0.1" << beaconText("localhost", 4000) << 0
                                   << "ip 'localhost' is not a local network address";
        QTest::newRow("not JSON") << "127.0.0.1"
                                  << "korvu-beacon 127.0.0.1 4000" << 0 << "Discovery: invalid JSON";
        QTest::newRow("JSON array") << "127.0.0.1"
                                    << "[1,2]" << 0 << "Discovery: invalid JSON";
        // 1024 padding characters push the datagram past 1 KiB, so it is rejected for its size.
        QTest::newRow("over 1 KiB") << "127.0.0.1"
                                    << QString(valid).replace(
                                           "\"ip\"",
                                           QStringLiteral("\"pad\":\"%1\",\"ip\"").arg(QString(1024, 'x')))
                                    << 0 << "Discovery: datagram of";
    }
    void beaconTable()
    {
        QFETCH(QString, from);
        QFETCH(QString, data);
        QFETCH(int, expectedPort);
        QFETCH(QString, logLine);
        NodePhone phone;
        if (!phone.start())
            QSKIP("node or the ws package is missing (scripts/setup.sh installs them)");
        // The phone serves ws on the beacon's sender address, so a link to the announced ip
        // reaches it.
        const quint16 wsPort = phone.listen(from);
        QVERIFY(wsPort != 0);
        // The rows with -1 and -2 take the live ws port as the expected port. Rows with 0 stay 0,
        // and 4464 stays as given.
        const bool linkable = expectedPort < 0;
        if (linkable)
            expectedPort = wsPort;
        data.replace("PORT", QString::number(wsPort));
        logLine.replace("PORT", QString::number(wsPort));

        DiscoveryFixture fx;
        QVERIFY(fx.listen());
        QVERIFY(phone.beacon(fx.beaconPort, data, from));
        QVERIFY(fx.datagramsRead(1));
        // On failure the whole captured log is printed, showing which rejection line appeared
        // instead.
        QTRY_VERIFY2(!fx.log.matching(logLine).isEmpty(), qPrintable(fx.log.messages().join('\n')));
        if (expectedPort > 0) {
            QTRY_COMPARE(fx.found.size(), 1);
            QCOMPARE(fx.found.first().ip, from);
            QCOMPARE(fx.found.first().port, quint16(expectedPort));
        }

        // Only a phone that was found gets a link.
        fx.invoke("connectToAllDiscoveredPhones");
        const QStringList attempts = fx.log.matching(QStringLiteral("Connecting to phone WebSocket at"));
        // A rejected beacon leaves nothing to link: no attempt is logged and found stays empty.
        if (expectedPort == 0) {
            QVERIFY(attempts.isEmpty());
            QCOMPARE(fx.found.size(), 0);
            return;
        }
        // A phone found at an unreachable port, like 4464, still logs exactly one attempt. Only
        // the linkable rows go on to check the phone's side.
        QCOMPARE(attempts,
                 QStringList{
                     QStringLiteral("Connecting to phone WebSocket at %1:%2").arg(from).arg(expectedPort)});
        if (linkable) {
            // The server's link arrives at path /ws and is counted as one client.
            const int at =
                phone.waitFor([](const QJsonObject &e) { return e.value("event") == "connection"; });
            QVERIFY(at >= 0);
            QCOMPARE(phone.events.at(at).value("path").toString(), QStringLiteral("/ws"));
            QTRY_COMPARE(fx.server->clientCount(), 1);
        }
    }

    // The same phone every second: one signal; forgotten after more than 60 s of silence and one
    // more datagram, then found again.
    void repeatedBeaconsAndExpiry()
    {
        NodePhone phone;
        if (!phone.start())
            QSKIP("node or the ws package is missing (scripts/setup.sh installs them)");
        DiscoveryFixture fx;
        QVERIFY(fx.listen());
        // Port 4100 needs no listener, because this test only looks at discovery, not links.
        const QString beacon = beaconText("127.0.0.1", 4100);
        int read = 0;
        // Sets the fake clock before each datagram, then waits until the server has read the
        // running total, so each datagram is handled at its own time.
        auto send = [&](const QString &data, qint64 at) {
            fx.now = at;
            return phone.beacon(fx.beaconPort, data) && fx.datagramsRead(++read);
        };
        const qint64 t0 = fx.now;
        for (int i = 0; i < 5; ++i)
            QVERIFY(send(beacon, t0 + i * 1000));
        QCOMPARE(fx.found.size(), 1);
        // Exactly 60 s after the last beacon it is still known.
        const qint64 last = t0 + 4000;
        // This is 60000 ms after the last beacon, at the limit but not past it. The noise datagram
        // forgets nothing, and the beacon finds no new phone.
        QVERIFY(send(QStringLiteral("noise"), last + 60000));
        QVERIFY(send(beacon, last + 60000));
        // A short wait lets any queued phoneDiscovered signal arrive before the count is checked.
        QTest::qWait(50);
        QCOMPARE(fx.found.size(), 1);
        // More than 60 s of silence and any datagram: forgotten, and the next beacon finds it again.
        QVERIFY(send(QStringLiteral("noise"), last + 120001));
        QVERIFY(send(beacon, last + 120002));
        QTRY_COMPARE(fx.found.size(), 2);
        QCOMPARE(fx.log.matching(QStringLiteral("New phone discovered: 127.0.0.1:4100 (total=1)")).size(), 2);
    }

    // One address with many ports: every port is a phone, up to 16; links up to 8.
    void phoneAndLinkLimits()
    {
        NodePhone phone;
        if (!phone.start())
            QSKIP("node or the ws package is missing (scripts/setup.sh installs them)");
        DiscoveryFixture fx;
        QVERIFY(fx.listen());
        // Ports 1001 to 1017 from one address, each waited for so the order is fixed. 16 are kept,
        // and 1017 is the ignored seventeenth.
        for (int i = 0; i < 17; ++i) {
            QVERIFY(phone.beacon(fx.beaconPort, beaconText("127.0.0.1", 1001 + i)));
            QVERIFY(fx.datagramsRead(i + 1));
        }
        QTRY_COMPARE(fx.found.size(), 16);
        // After the wait the count must still be 16, so the seventeenth beacon raised no late
        // signal.
        QTest::qWait(50);
        QCOMPARE(fx.found.size(), 16);
        // Discoveries arrive in beacon order: the second one is port 1002.
        QCOMPARE(fx.found.at(1).port, quint16(1002));
        QCOMPARE(fx.log.matching(QStringLiteral("16 phones known already, 127.0.0.1:1017 ignored")).size(),
                 1);

        fx.invoke("connectToAllDiscoveredPhones");
        // Only 8 of the 16 known phones get a link attempt; the rest are refused with the limit
        // line.
        QCOMPARE(fx.log.matching(QStringLiteral("Connecting to phone WebSocket at")).size(), 8);
        QVERIFY(!fx.log.matching(QStringLiteral("8 phone links open already")).isEmpty());
        // Nobody listens there: the links fail and leave, which makes room for eight more.
        QTRY_COMPARE(fx.log.matching(QStringLiteral("Phone WebSocket error connecting to")).size() +
                         fx.log.matching(QStringLiteral("Disconnected from phone WebSocket")).size(),
                     8);
        // The error and disconnect lines were summed above, so each failed link counts whichever
        // line it logs. With all eight gone, no client remains.
        QCOMPARE(fx.server->clientCount(), 0);
        fx.invoke("connectToAllDiscoveredPhones");
        // With the first eight gone, the second pass starts eight more, 16 attempts in total.
        QCOMPARE(fx.log.matching(QStringLiteral("Connecting to phone WebSocket at")).size(), 16);
    }

    // A link gets the job stream and the time; its commands are answered on the link, but only
    // with the setting may it start or stop jobs. Closing either side ends the link.
    void phoneLink()
    {
        NodePhone phone;
        if (!phone.start())
            QSKIP("node or the ws package is missing (scripts/setup.sh installs them)");
        const quint16 wsPort = phone.listen();
        QVERIFY(wsPort != 0);
        DiscoveryFixture fx;
        QVERIFY(fx.start() != 0);
        QVERIFY(fx.listen());
        // Records every clientCountChanged value in order, delivered on the test thread.
        QList<int> counts;
        QObject::connect(
            fx.server, &WebSocketServer::clientCountChanged, &fx.context, [&](int n) { counts << n; },
            Qt::QueuedConnection);

        // Twice before the first link stands: one link.
        QMetaObject::invokeMethod(
            fx.server,
            [&] {
                // Both calls run in one turn of the server's thread. The second one comes before
                // the first link is up and is logged as already connecting.
                fx.server->connectToPhone("127.0.0.1", wsPort);
                fx.server->connectToPhone("127.0.0.1", wsPort);
            },
            Qt::BlockingQueuedConnection);
        QTRY_COMPARE(fx.server->clientCount(), 1);
        // The phone reports its side on its own output, later than this side counts the link.
        QTRY_COMPARE(phone.count("connection"), 1);
        QCOMPARE(
            fx.log.matching(QStringLiteral("Already connecting to phone 127.0.0.1:%1").arg(wsPort)).size(),
            1);
        // Once the link stands, a further call is refused as already connected.
        fx.connectToPhone("127.0.0.1", wsPort);
        QCOMPARE(
            fx.log.matching(QStringLiteral("Already connected to phone 127.0.0.1:%1").arg(wsPort)).size(), 1);

        CJob job("PHONEECU", "STATUS");
        CJobResult r;
        r.name = "STAT_X";
        r.valueText = "42";
        job.addResult(r);
        // A job pushed to the ring buffer is streamed to the phone, and its result's valueText
        // arrives as value.
        JobRingBuffer::instance().push(JobPtr::create(job), 0);
        QCOMPARE(phone.frame([](const QJsonObject &o) { return o.value("ecu") == "PHONEECU"; })
                     .value("results")
                     .toArray()
                     .first()
                     .toObject()
                     .value("value"),
                 QJsonValue("42"));
        // The time broadcast reaches the phone link too.
        fx.invoke("sendTimeToClients");
        QVERIFY(!phone.frame([](const QJsonObject &o) { return o.contains("time"); }).isEmpty());

        // Records the event count before sending and matches on requestId, so an answer is never
        // confused with an earlier frame.
        auto ask = [&](QJsonObject cmd, const QString &requestId) {
            cmd.insert("requestId", requestId);
            const int from = int(phone.events.size());
            phone.command({{"op", "send"}, {"port", wsPort}, {"frame", cmd}});
            return phone.frame([&](const QJsonObject &o) { return o.value("requestId") == requestId; }, from);
        };
        // Refused with INVALID_SOCKET_ID even before commands are allowed.
        QCOMPARE(ask({{"cmd", "runjobonce"}, {"prg", "D_MOTOR"}, {"job", "IDENT"}, {"socketId", 1}}, "once")
                     .value("code"),
                 QJsonValue("INVALID_SOCKET_ID"));
        const QJsonObject start{{"cmd", "startjob"}, {"prg", "PHONE_PRG"}, {"job", "STATUS"}};
        // Without allowPhoneCommands, starting and listing jobs are refused, while ping is still
        // answered.
        QCOMPARE(ask(start, "s1").value("code"), QJsonValue("COMMANDS_NOT_ALLOWED"));
        QCOMPARE(ask({{"cmd", "listjobs"}}, "l1").value("code"), QJsonValue("COMMANDS_NOT_ALLOWED"));
        QCOMPARE(ask({{"cmd", "ping"}}, "p1").value("pong"), QJsonValue(true));
        WebSocketAccess allowed;
        allowed.allowPhoneCommands = true;
        // After setAccess the same start request is acknowledged, and so is stopping it.
        fx.setAccess(allowed);
        QCOMPARE(ask(start, "s2").value("ack"), QJsonValue("startJob"));
        QCOMPARE(ask({{"cmd", "stopjob"}, {"prg", "PHONE_PRG"}, {"job", "STATUS"}}, "s3").value("ack"),
                 QJsonValue("stopJob"));

        // The phone closes: the count drops.
        phone.command({{"op", "close"}, {"port", wsPort}});
        QTRY_COMPARE(fx.server->clientCount(), 0);
        // The last reported count is 0, and 1 appeared earlier; -1 stands for an empty list.
        QTRY_COMPARE(counts.value(counts.size() - 1, -1), 0);
        QVERIFY(counts.contains(1));

        // stop closes the links and forgets the phones.
        QVERIFY(phone.beacon(fx.beaconPort, beaconText("127.0.0.1", wsPort)));
        // The link so far came from connectToPhone, not from discovery, so this beacon gives the
        // first phoneDiscovered signal.
        QTRY_COMPARE(fx.found.size(), 1);
        fx.invoke("connectToAllDiscoveredPhones");
        QTRY_COMPARE(fx.server->clientCount(), 1);
        // Counted before stop, so only the close that stop causes is awaited.
        const int closedBefore = phone.count("closed");
        fx.stop();
        QTRY_COMPARE(phone.count("closed"), closedBefore + 1);
        QCOMPARE(fx.server->clientCount(), 0);
        // Listening again takes a new free port. The phone is reported a second time, which shows
        // that stop forgot it.
        QVERIFY(fx.listen());
        QVERIFY(phone.beacon(fx.beaconPort, beaconText("127.0.0.1", wsPort)));
        QTRY_COMPARE(fx.found.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestPhoneDiscovery)
#include "tst_phonediscovery.moc"
