// The WebSocket server: greeting, time, commands, run-once jobs through a simulated runner, the
// job stream to fast and stalled clients, access rules and limits, start and stop.
#include "jobs/jobnames.h"
#include "jobs/jobqueue.h"
#include "jobs/jobqueuemanager.h"
#include "jobs/jobringbuffer.h"
#include "jobs/jobtranslation.h"
#include "jobs/qrunnerthread.h"
#include "jobs/runnerservice.h"
#include "logcapture.h"
#include "remote/websocketserver.h"
#include "wstestsupport.h"

#include <QJsonArray>
#include <QNetworkInterface>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <atomic>

namespace {

// Copies the extra fields and sets "cmd" last, so a "cmd" key passed in extra is overwritten by
// name. For example, cmd("stopjob", {{"prg", "X"}}) gives {"cmd":"stopjob","prg":"X"}.
QJsonObject cmd(const QString &name, const QJsonObject &extra = {})
{
    QJsonObject object = extra;
    object.insert(QStringLiteral("cmd"), name);
    return object;
}

// Builds a job for ECU STREAMECU whose name cycles through STATUS_0 to STATUS_6 by n % 7, so n = 9
// gives STATUS_2. It has one result whose value text is n. When resultBytes is above zero, a
// second PAD result of that many 'x' characters is added to make each streamed frame large. The
// caller gets a shared pointer to a copy of the job.
QSharedPointer<CJob> makeJob(int n, int resultBytes = 0)
{
    CJob job("STREAMECU", "STATUS_" + QByteArray::number(n % 7));
    job.requestorId = "tester";
    CJobResult r;
    r.name = "STAT_N";
    r.format = 8;
    r.type = "real";
    r.valueText = QString::number(n);
    r.unit = "rpm";
    job.addResult(r);
    if (resultBytes > 0) {
        CJobResult pad;
        pad.name = "PAD";
        pad.format = 6;
        pad.type = "text";
        pad.valueText = QString(resultBytes, QLatin1Char('x'));
        job.addResult(pad);
    }
    return QSharedPointer<CJob>::create(job);
}

bool queued(const CJob &job)
{
    // An empty ecu in the looked-up job is read as "not in the queue", so this is only meaningful
    // for jobs with a non-empty ECU name.
    return !JobQueue::instance()->getJob(JobQueue::keyFor(job)).ecu.isEmpty();
}

// Hand-made handshake on a plain TCP socket, which afterwards reads nothing more.
bool rawHandshake(QTcpSocket &socket, quint16 port)
{
    socket.connectToHost(QHostAddress::LocalHost, port);
    // Gives the TCP connect up to 3 s; a refused or silent port returns false before anything is
    // written.
    if (!socket.waitForConnected(3000))
        return false;
    // The upgrade request uses a fixed key and version 13. Only the status line of the reply is
    // checked later, not the accept header.
    socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    QByteArray reply;
    QElapsedTimer clock;
    clock.start();
    // Stops at the blank line that ends the response headers, or after 3 s. Each waitForReadyRead
    // waits at most 100 ms, so the loop re-checks the clock regularly.
    while (!reply.contains("\r\n\r\n") && clock.elapsed() < 3000) {
        socket.waitForReadyRead(100);
        reply += socket.read(1); // byte by byte, so nothing after the handshake is taken
    }
    // Only a 101 status counts as an upgraded connection; any refusal or a timeout gives false.
    return reply.startsWith("HTTP/1.1 101");
}

// A masked client text frame of less than 64 KiB.
QByteArray maskedTextFrame(const QByteArray &payload)
{
    // RFC 6455 requires client-to-server frames to be masked, so every payload byte is XORed with
    // this fixed four-byte key in turn.
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    QByteArray frame;
    // 0x81 is the FIN bit plus opcode 1: a complete text message in a single frame.
    frame += char(0x81);
    // Lengths up to 125 fit the seven-bit length field. 126 announces a 16-bit big-endian length.
    // For example, a 60033-byte payload is written as 126 followed by the bytes 0xEA and 0x81.
    // Only two length bytes exist here, so the payload must stay below 65536 bytes.
    if (payload.size() < 126) {
        // 0x80 sets the mask bit alongside the length.
        frame += char(0x80 | payload.size());
    } else {
        frame += char(0x80 | 126);
        frame += char((payload.size() >> 8) & 0xFF);
        frame += char(payload.size() & 0xFF);
    }
    frame.append(mask, 4);
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame += char(payload.at(i) ^ mask[i % 4]);
    return frame;
}

} // namespace

// Qt Test runs each private slot as a test function. A slot ending in _data supplies the rows for
// the test slot of the same name, and each QFETCH reads one column of the current row.
class TestWebSocketServer : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after every test function and every data row. Assertions on
    // JobQueue::count() and on listjobs counts of 0 depend on this, because the queue is a
    // process-wide instance. Each job is copied out by value before it is removed.
    void cleanup()
    {
        // Jobs the tests started stay in the process-wide queue otherwise.
        for (CJob job : JobQueue::instance()->jobs())
            JobQueue::instance()->removeJob(job);
    }

    void greetingTimeAndIds()
    {
        ServerFixture fx;
        QVERIFY(fx.start() != 0);
        WsTestClient a;
        QVERIFY(a.openAndGreet(fx.url()));
        // The exact text comparison also fixes the key order and the compact form of the greeting.
        // The first client of a fresh server gets id 1.
        QCOMPARE(a.raw.first(), QStringLiteral("{\"connected\":true,\"socketId\":1}"));
        const QJsonObject time = a.waitFor([](const QJsonObject &o) { return o.contains("time"); }, 5500);
        QVERIFY2(!time.isEmpty(), "no time frame within 5.5 s");
        QVERIFY(QDateTime::fromString(time.value("time").toString(), Qt::ISODate).isValid());
        // Nineteen characters is the length of yyyy-MM-ddTHH:mm:ss, so the time has no fraction of
        // a second and no zone suffix.
        QCOMPARE(time.value("time").toString().size(), 19);

        // Ids go on across stop and start.
        fx.stop();
        // Stopping must close the open clients; the wait makes sure of that before the restart.
        QVERIFY(QTest::qWaitFor([&] { return a.closed; }, 3000));
        QVERIFY(fx.start() != 0);
        WsTestClient b;
        QVERIFY(b.openAndGreet(fx.url()));
        // The second client after the restart gets id 2, not 1, so the id counter lives with the
        // server object, not with a single listening session.
        QCOMPARE(b.id(), quint64(2));
    }

    // Each row is one frame sent after the greeting, plus the exact text of the reply. The rows
    // show several rules. Command names match in any letter case but are not trimmed. A missing
    // job or a non-object message gives UNKNOWN_COMMAND. A requestId is echoed only when it is a
    // string. For runjobonce, the socketId is checked before the runner: id 1 is the sender's own
    // id and gets RUNNER_NOT_READY, while 0, 2 or a missing id get INVALID_SOCKET_ID.
    void commands_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("expected");
        QTest::newRow("PING upper case") << R"({"cmd":"PING","requestId":"r1"})"
                                         << R"({"pong":true,"requestId":"r1"})";
        QTest::newRow("blank before ping")
            << R"({"cmd":" ping","requestId":"r1"})"
            << R"({"code":"UNKNOWN_COMMAND","error":true,"message":"Unrecognized or invalid message"})";
        QTest::newRow("no job")
            << R"({"cmd":"startjob","prg":"D_MOTOR","requestId":"r2"})"
            << R"({"code":"UNKNOWN_COMMAND","error":true,"message":"Unrecognized or invalid message"})";
        QTest::newRow("not json")
            << "ping"
            << R"({"code":"UNKNOWN_COMMAND","error":true,"message":"Unrecognized or invalid message"})";
        QTest::newRow("array")
            << R"([{"cmd":"ping"}])"
            << R"({"code":"UNKNOWN_COMMAND","error":true,"message":"Unrecognized or invalid message"})";
        QTest::newRow("numeric requestId") << R"({"cmd":"ping","requestId":7})"
                                           << R"({"pong":true})";
        QTest::newRow("empty list") << R"({"cmd":"ListJobs","requestId":"l"})"
                                    << R"({"ack":"listJobs","count":0,"jobs":[],"requestId":"l"})";
        QTest::newRow("unknown stop")
            << R"({"cmd":"stopjob","prg":"X","job":"Y"})"
            << R"({"code":"STOP_FAILED","error":true,"message":"job not managed by JobQueueManager"})";
        QTest::newRow("run once without id")
            << R"({"cmd":"runjobonce","prg":"D_MOTOR","job":"IDENT"})"
            << R"({"code":"INVALID_SOCKET_ID","error":true,"message":"Socket ID mismatch or not assigned"})";
        QTest::newRow("run once id 0")
            << R"({"cmd":"runjobonce","prg":"D_MOTOR","job":"IDENT","socketId":0})"
            << R"({"code":"INVALID_SOCKET_ID","error":true,"message":"Socket ID mismatch or not assigned"})";
        QTest::newRow("run once foreign id")
            << R"({"cmd":"runjobonce","prg":"D_MOTOR","job":"IDENT","socketId":2})"
            << R"({"code":"INVALID_SOCKET_ID","error":true,"message":"Socket ID mismatch or not assigned"})";
        QTest::newRow("run once without runner")
            << R"({"cmd":"runjobonce","prg":"D_MOTOR","job":"IDENT","socketId":1})"
            << R"({"code":"RUNNER_NOT_READY","error":true,"message":"Runner thread not available"})";
    }

    void commands()
    {
        QFETCH(QString, frame);
        QFETCH(QString, expected);
        ServerFixture fx;
        QVERIFY(fx.start() != 0);
        WsTestClient a;
        QVERIFY(a.openAndGreet(fx.url()));
        a.socket.sendTextMessage(frame);
        // raw index 0 holds the greeting, so the reply to the frame is index 1.
        QVERIFY(QTest::qWaitFor([&] { return a.raw.size() >= 2; }, 3000));
        QCOMPARE(a.raw.at(1), expected);
    }

    void startStopList()
    {
        ServerFixture fx;
        QVERIFY(fx.start() != 0);
        WsTestClient a, b;
        QVERIFY(a.openAndGreet(fx.url()));
        QVERIFY(b.openAndGreet(fx.url()));
        const QJsonObject start =
            cmd("StartJob", {{"prg", "D_MOTOR"}, {"job", "STATUS_LESEN"}, {"arg", "1"}});
        // The reply's ack is written "startJob" even though the command was sent as "StartJob".
        QCOMPARE(a.request(start, "s1").value("ack").toString(), QStringLiteral("startJob"));
        // The same ECU and job a second time is refused even under a new requestId.
        const QJsonObject again = a.request(start, "s2");
        QCOMPARE(again.value("code").toString(), QStringLiteral("START_FAILED"));
        QCOMPARE(again.value("message").toString(), QStringLiteral("job already queued"));

        // A job somebody else polls is not taken over.
        CJob other("D_GETRIEBE", "IDENT");
        // This job goes into the queue directly, not through the server. The server refuses to
        // take over a job it did not start itself.
        JobQueue::instance()->addJob(other);
        QCOMPARE(a.request(cmd("startjob", {{"prg", "D_GETRIEBE"}, {"job", "IDENT"}}), "s3")
                     .value("message")
                     .toString(),
                 QStringLiteral("job already present in JobQueue (added by another source)"));

        // Started under a virtual name: stopped by it, by the job name, or with "virtual".
        const QJsonObject virt =
            cmd("startjob", {{"prg", "D_MOTOR"}, {"job", "STATUS_RPM"}, {"virtual", "RPM"}});
        QCOMPARE(a.request(virt, "v1").value("ack").toString(), QStringLiteral("startJob"));
        // Client b sees the jobs that a started, so the list is not kept per client. The count is
        // 2 although three jobs are queued: the D_GETRIEBE job added directly is not listed.
        const QJsonObject list = b.request(cmd("listjobs"), "l1");
        QCOMPARE(list.value("count").toInt(), 2);
        const QJsonObject stopVirtual =
            b.request(cmd("stopjob", {{"prg", "D_MOTOR"}, {"job", "STATUS_RPM"}, {"virtual", "RPM"}}), "v2");
        // The stop reply names the real job, STATUS_RPM, not the virtual name.
        QCOMPARE(stopVirtual.value("ack").toString(), QStringLiteral("stopJob"));
        QCOMPARE(stopVirtual.value("job").toString(), QStringLiteral("STATUS_RPM"));
        // Starting the same job again succeeds, so the stop freed both its place in the queue and
        // its managed slot.
        QCOMPARE(a.request(virt, "v3").value("ack").toString(), QStringLiteral("startJob"));
        // Here the virtual name is given as "job", and it still stops STATUS_RPM.
        QCOMPARE(
            b.request(cmd("stopjob", {{"prg", "D_MOTOR"}, {"job", "RPM"}}), "v4").value("ack").toString(),
            QStringLiteral("stopJob"));

        // Another client stops what the first one started, also after it left.
        a.socket.close();
        QCOMPARE(b.request(cmd("stopjob", {{"prg", "D_MOTOR"}, {"job", "STATUS_LESEN"}}), "x")
                     .value("ack")
                     .toString(),
                 QStringLiteral("stopJob"));
        QCOMPARE(b.request(cmd("listjobs"), "l2").value("count").toInt(), 0);

        // At most 64 polled jobs for remote clients.
        for (int i = 0; i < WebSocketServer::MaxManagedJobs; ++i)
            b.send(cmd("startjob", {{"prg", "LIMIT"}, {"job", QStringLiteral("JOB_%1").arg(i)}}));
        QCOMPARE(b.request(cmd("listjobs"), "l3").value("count").toInt(), WebSocketServer::MaxManagedJobs);
        // The start after MaxManagedJobs is refused, and the check below shows it left nothing in
        // the queue.
        const QJsonObject over = b.request(cmd("startjob", {{"prg", "LIMIT"}, {"job", "ONE_MORE"}}), "o");
        QCOMPARE(over.value("code").toString(), QStringLiteral("START_FAILED"));
        QVERIFY(!queued(CJob("LIMIT", "ONE_MORE")));
        // Stopping every job here leaves the queue empty again before the final count.
        for (int i = 0; i < WebSocketServer::MaxManagedJobs; ++i)
            b.send(cmd("stopjob", {{"prg", "LIMIT"}, {"job", QStringLiteral("JOB_%1").arg(i)}}));
        QCOMPARE(b.request(cmd("listjobs"), "l4").value("count").toInt(), 0);
    }

    // The rows show that the refusal also covers a lower-case name and CODIERUNG_LESEN, while
    // FS_LESEN passes. allowDestructiveJobs lifts the refusal for both commands.
    void destructiveJobs_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("job");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("startjob FS_LOESCHEN") << "startjob"
                                              << "FS_LOESCHEN" << false << "DESTRUCTIVE_JOB_REFUSED";
        QTest::newRow("runjobonce fs_loeschen_alle")
            << "runjobonce"
            << "fs_loeschen_alle" << false << "DESTRUCTIVE_JOB_REFUSED";
        QTest::newRow("runjobonce coding") << "runjobonce"
                                           << "CODIERUNG_LESEN" << false << "DESTRUCTIVE_JOB_REFUSED";
        QTest::newRow("allowed startjob") << "startjob"
                                          << "FS_LOESCHEN" << true << "startJob";
        QTest::newRow("allowed runjobonce") << "runjobonce"
                                            << "FS_LOESCHEN" << true << "runJobOnce";
        QTest::newRow("harmless") << "runjobonce"
                                  << "FS_LESEN" << false << "runJobOnce";
    }

    void destructiveJobs()
    {
        QFETCH(QString, command);
        QFETCH(QString, job);
        QFETCH(bool, allowed);
        QFETCH(QString, expected);
        WebSocketAccess access;
        access.allowDestructiveJobs = allowed;
        ServerFixture fx(access);
        QRunnerThread idleRunner(true); // its loop never runs: one-shots only queue up
        fx.server->setRunnerThread(&idleRunner);
        QVERIFY(fx.start() != 0);
        WsTestClient a;
        QVERIFY(a.openAndGreet(fx.url()));
        // The socketId is sent as a double because QJsonValue stores JSON numbers as double.
        const QJsonObject reply =
            a.request(cmd(command, {{"prg", "D_MOTOR"}, {"job", job}, {"socketId", double(a.id())}}), "d");
        const QString got =
            reply.contains("ack") ? reply.value("ack").toString() : reply.value("code").toString();
        QCOMPARE(got, expected);
        // Only an accepted startjob leaves a job in JobQueue. An accepted runjobonce waits with
        // the runner, which never runs its loop here.
        QCOMPARE(queued(CJob("D_MOTOR", job.toUtf8())), expected == "startJob");
        fx.stop();
    }

    // Names that are no plain ECU file name or no printable job name start nothing: no polled
    // job, no one-shot; the runner's next one-shot is the only job it publishes.
    void refusedNames_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("prg");
        QTest::addColumn<QString>("job");
        QTest::addColumn<QString>("virtualName");
        QTest::addColumn<QString>("expected");
        // Ten thousand characters is longer than any name the server accepts.
        const QString longName(10000, QLatin1Char('A'));
        const QString invalid = QStringLiteral("INVALID_NAME");
        for (const char *command : {"startjob", "runjobonce"}) {
            // Names each row "<command> <case>" and fills the command column; the rest of each row
            // is chained onto the returned row.
            auto row = [&](const char *name) -> QTestData & {
                return QTest::addRow("%s %s", command, name) << QString::fromLatin1(command);
            };
            row("CR in ECU") << "D_MOTOR\r"
                             << "STATUS_LESEN" << QString() << invalid;
            row("LF in job") << "D_MOTOR"
                             << "STATUS\nLESEN" << QString() << invalid;
            // The NUL is built with QChar(0) because a NUL inside a C string literal would end the
            // string there.
            row("NUL in job") << "D_MOTOR" << QStringLiteral("STATUS") + QChar(0) + QStringLiteral("X")
                              << QString() << invalid;
            row("escape in ECU") << "D_\x1bMOTOR"
                                 << "IDENT" << QString() << invalid;
            // U+2028 is a Unicode line separator, so the refusal reaches beyond ASCII control
            // characters.
            row("line separator in job")
                << "D_MOTOR" << QStringLiteral("IDENT\u2028X") << QString() << invalid;
            row("long job") << "D_MOTOR" << longName << QString() << invalid;
            row("long ECU") << longName << "IDENT" << QString() << invalid;
            // A parent reference, an absolute path and a drive prefix are all refused as ECU
            // names.
            row("parent ECU") << "../x"
                              << "IDENT" << QString() << invalid;
            row("path ECU") << "/tmp/D_MOTOR"
                            << "IDENT" << QString() << invalid;
            row("drive ECU") << "C:D_MOTOR"
                             << "IDENT" << QString() << invalid;
            // An empty job or ECU counts as a missing field, so the code is UNKNOWN_COMMAND rather
            // than INVALID_NAME.
            row("empty job") << "D_MOTOR" << QString() << QString() << "UNKNOWN_COMMAND";
            row("empty ECU") << QString() << "IDENT" << QString() << "UNKNOWN_COMMAND";
        }
        QTest::newRow("startjob LF in virtual") << "startjob"
                                                << "D_MOTOR"
                                                << "STATUS_LESEN"
                                                << "RPM\r\nX" << invalid;
        QTest::newRow("startjob long virtual") << "startjob"
                                               << "D_MOTOR"
                                               << "STATUS_LESEN" << longName << invalid;
        // A virtual name with a non-ASCII letter and spaces is accepted, so printable Unicode
        // passes.
        QTest::newRow("startjob good")
            << "startjob"
            << "D_MOTOR"
            << "STATUS_MESSWERTBLOCK_LESEN" << QStringLiteral("Öl Temperatur 2") << "startJob";
        // A job name that starts with an underscore is accepted.
        QTest::newRow("runjobonce good") << "runjobonce"
                                         << "D_MOTOR"
                                         << "_JOBS" << QString() << "runJobOnce";
    }

    void refusedNames()
    {
        QFETCH(QString, command);
        QFETCH(QString, prg);
        QFETCH(QString, job);
        QFETCH(QString, virtualName);
        QFETCH(QString, expected);
        JobRingBuffer &ring = JobRingBuffer::instance();
        // The reader is added before the server or runner exists, so it sees every job pushed to
        // the ring during the test. The scope guard removes it on every exit, including the early
        // return of a failed QVERIFY.
        JobRingCursor *cursor = ring.addReader();
        const auto dropCursor = qScopeGuard([&] { ring.removeReader(cursor); });
        // The counter is atomic because a direct connection runs the lambda in whichever thread
        // emits statusChanged.
        std::atomic<int> added{0};
        // context is declared after added and destroyed before it, which ends the connection while
        // the counter still exists.
        QObject context;
        QObject::connect(
            JobQueue::instance(), &JobQueue::statusChanged, &context,
            [&](JobQueue::Event event, const CJob &) { added += event == JobQueue::Added ? 1 : 0; },
            Qt::DirectConnection);
        ServerFixture fx;
        RunnerService runner(true);
        fx.server->setRunnerThread(runner.worker());
        // The queued connection delivers the runner's results into the server's own thread.
        QObject::connect(runner.worker(), &QRunnerThread::oneShotFinished, fx.server,
                         &WebSocketServer::onOneShotFinished, Qt::QueuedConnection);
        QVERIFY(fx.start() != 0);
        WsTestClient a;
        QVERIFY(a.openAndGreet(fx.url()));

        QJsonObject frame = cmd(command, {{"prg", prg}, {"job", job}, {"socketId", double(a.id())}});
        if (!virtualName.isEmpty())
            frame.insert("virtual", virtualName);
        frame.insert("requestId", "n");
        // Frames received so far, such as the greeting and time frames, are skipped by starting
        // the search at this index.
        const int from = int(a.frames.size());
        a.send(frame);
        const QJsonObject reply =
            a.waitFor([](const QJsonObject &o) { return o.contains("ack") || o.contains("error"); }, 5000,
                      nullptr, from);
        const QString got =
            reply.contains("ack") ? reply.value("ack").toString() : reply.value("code").toString();
        QCOMPARE(got, expected);
        const bool accepted = !reply.contains("error");
        // A refusal must carry a message under 200 characters, so a 10000-character name is not
        // echoed back.
        if (!accepted) {
            QVERIFY(!reply.value("message").toString().isEmpty());
            QVERIFY2(reply.value("message").toString().size() < 200,
                     qPrintable(reply.value("message").toString()));
        }
        // Three views must agree: the queue size, the number of Added events, and the listjobs
        // count. All are 1 only for an accepted startjob.
        QCOMPARE(JobQueue::instance()->count(), accepted && command == "startjob" ? 1 : 0);
        QCOMPARE(added.load(), accepted && command == "startjob" ? 1 : 0);
        QCOMPARE(a.request(cmd("listjobs"), "l").value("count").toInt(),
                 accepted && command == "startjob" ? 1 : 0);

        // One-shots run in the order they came: once the marker is answered, a one-shot queued
        // before it has run and been published.
        for (CJob queuedJob : JobQueue::instance()->jobs())
            JobQueue::instance()->removeJob(queuedJob);
        // The runner starts only now, so a one-shot accepted earlier is waiting and must run
        // before the marker.
        runner.start(true);
        a.send(cmd("runjobonce",
                   {{"prg", "MARKER"}, {"job", "IDENT"}, {"socketId", double(a.id())}, {"requestId", "m"}}));
        QVERIFY(!a.waitFor(
                      [](const QJsonObject &o) {
                          return o.value("ack").toString() == "runJobOnceResult" &&
                                 o.value("requestId").toString() == "m";
                      },
                      10000)
                     .isEmpty());
        QStringList published;
        JobPtr done;
        int code = 0;
        // Drains everything the cursor has not yet read, in push order.
        while (ring.tryRead(cursor, done, code))
            published << QString::fromUtf8(done->ecu + ':' + done->jobName);
        QStringList wanted{QStringLiteral("MARKER:IDENT")};
        // For the row "runjobonce good" the expected list is D_MOTOR:_JOBS followed by
        // MARKER:IDENT. For every refused row it is MARKER:IDENT alone.
        if (accepted && command == "runjobonce")
            wanted.prepend(prg + QLatin1Char(':') + job);
        QCOMPARE(published, wanted);
        fx.stop();
        QVERIFY(runner.shutdown());
    }

    // Tags and arguments reach other clients (the job stream, listjobs): bounded like the names.
    void refusedTagsAndArguments_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        const QChar wide(0x8A9E); // three bytes in UTF-8
        const QString invalidName = QStringLiteral("INVALID_NAME");
        const QString invalidArgument = QStringLiteral("INVALID_ARGUMENT");
        // At three UTF-8 bytes per character, MaxRequestorIdChars characters pass while one ASCII
        // character more is refused. The bound therefore counts characters, not bytes.
        QTest::newRow("startjob longest tag")
            << "startjob"
            << "requestorId" << QString(JobNames::MaxRequestorIdChars, wide) << "startJob";
        QTest::newRow("startjob tag one too long")
            << "startjob"
            << "requestorId" << QString(JobNames::MaxRequestorIdChars + 1, QLatin1Char('t')) << invalidName;
        // Even a 65000-character tag must get a refusal whose message stays under 200 characters.
        QTest::newRow("startjob huge tag")
            << "startjob"
            << "requestorId" << QString(65000, QLatin1Char('t')) << invalidName;
        QTest::newRow("startjob LF in tag") << "startjob"
                                            << "requestorId"
                                            << "phone\nA" << invalidName;
        QTest::newRow("startjob longest argument")
            << "startjob"
            << "arg" << QString(JobNames::MaxArgumentChars, wide) << "startJob";
        QTest::newRow("startjob argument one too long")
            << "startjob"
            << "arg" << QString(JobNames::MaxArgumentChars + 1, QLatin1Char('1')) << invalidArgument;
        QTest::newRow("startjob CR in argument") << "startjob"
                                                 << "arg"
                                                 << "1;\r2" << invalidArgument;
        // runjobonce applies the same argument bound as startjob.
        QTest::newRow("runjobonce longest argument")
            << "runjobonce"
            << "arg" << QString(JobNames::MaxArgumentChars, QLatin1Char('1')) << "runJobOnce";
        QTest::newRow("runjobonce argument one too long")
            << "runjobonce"
            << "arg" << QString(JobNames::MaxArgumentChars + 1, QLatin1Char('1')) << invalidArgument;
    }

    void refusedTagsAndArguments()
    {
        QFETCH(QString, command);
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, expected);
        ServerFixture fx;
        QRunnerThread idleRunner(true); // its loop never runs: one-shots only queue up
        fx.server->setRunnerThread(&idleRunner);
        QVERIFY(fx.start() != 0);
        WsTestClient a;
        QVERIFY(a.openAndGreet(fx.url()));
        const QJsonObject reply = a.request(
            cmd(command,
                {{"prg", "D_MOTOR"}, {"job", "STATUS_LESEN"}, {field, value}, {"socketId", double(a.id())}}),
            "kept");
        // The requestId is echoed on refusals as well as on acks.
        QCOMPARE(reply.value("requestId").toString(), QStringLiteral("kept"));
        QCOMPARE(reply.contains("ack") ? reply.value("ack").toString() : reply.value("code").toString(),
                 expected);
        const bool accepted = !reply.contains("error");
        if (!accepted)
            QVERIFY2(reply.value("message").toString().size() < 200,
                     qPrintable(reply.value("message").toString()));
        QCOMPARE(queued(CJob("D_MOTOR", "STATUS_LESEN")), accepted && command == "startjob");
        fx.stop();
    }

    // One client fills every field it may with the longest texts a message holds, on as many jobs
    // as it may start; another client that asks for the list several times at once gets every
    // answer, and one that never reads is closed without holding up anyone.
    void otherClientsTextsCutNobody_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("bound");
        QTest::addColumn<QString>("code");
        QTest::newRow("tag") << "requestorId" << int(JobNames::MaxRequestorIdChars) << "INVALID_NAME";
        QTest::newRow("argument") << "arg" << int(JobNames::MaxArgumentChars) << "INVALID_ARGUMENT";
    }

    void otherClientsTextsCutNobody()
    {
        QFETCH(QString, field);
        QFETCH(int, bound);
        QFETCH(QString, code);
        // Log capture starts before the fixture, so messages from start onward are kept.
        LogCapture log("websocket");
        ServerFixture fx;
        QVERIFY(fx.start() != 0);
        WsTestClient a, b;
        QVERIFY(a.openAndGreet(fx.url()));
        QVERIFY(b.openAndGreet(fx.url()));
        // This value is far over either bound. Its request is expected to be refused by a reply
        // code, not by closing the connection.
        const QString huge(65300, QLatin1Char('T'));
        // The longest allowed value, three UTF-8 bytes per character. Every job ends up carrying
        // it, which makes each list reply as large as possible.
        const QString longest(bound, QChar(0x8A9E));
        QStringList refusals;
        for (int i = 0; i < WebSocketServer::MaxManagedJobs; ++i) {
            QJsonObject start =
                cmd("startjob", {{"prg", "D_MOTOR"}, {"job", QStringLiteral("STATUS_%1").arg(i)}});
            start.insert(field, huge);
            const QString id = QStringLiteral("huge%1").arg(i);
            const QJsonObject reply = a.request(start, id);
            QVERIFY(!reply.isEmpty());
            // If a huge value were ever accepted, that index would be missing from refusals and
            // the comparison after the bursts would fail.
            if (!reply.contains("error"))
                continue;
            refusals << reply.value("code").toString() + QLatin1Char(' ') +
                            reply.value("requestId").toString();
            // The same job is retried with the longest allowed value, so all MaxManagedJobs jobs
            // exist with that field filled to its bound.
            start.insert(field, longest);
            QCOMPARE(a.request(start, QStringLiteral("longest%1").arg(i)).value("ack").toString(),
                     QStringLiteral("startJob"));
        }

        // Two lists asked for at once, then eight.
        for (const int burst : {2, 8}) {
            // Only frames that arrive after this index count as answers to this burst.
            const int from = int(b.frames.size());
            for (int i = 0; i < burst; ++i)
                b.send(cmd("listjobs", {{"requestId", QStringLiteral("l%1-%2").arg(burst).arg(i)}}));
            const auto answers = [&] {
                int n = 0;
                for (int i = from; i < b.frames.size(); ++i)
                    n += b.frames.at(i).value("ack").toString() == QLatin1String("listJobs") ? 1 : 0;
                return n;
            };
            // The wait ends early if b is closed, and a close fails the check. The failure message
            // gives how many answers arrived and the close reason.
            QVERIFY2(QTest::qWaitFor([&] { return answers() == burst || b.closed; }, 30000) && !b.closed,
                     qPrintable(QStringLiteral("%1 of %2 lists, closed %3 (%4)")
                                    .arg(answers())
                                    .arg(burst)
                                    .arg(b.closed)
                                    .arg(b.socket.closeReason())));
            for (int i = from; i < b.frames.size(); ++i)
                if (b.frames.at(i).value("ack").toString() == QLatin1String("listJobs"))
                    QCOMPARE(b.frames.at(i).value("count").toInt(), WebSocketServer::MaxManagedJobs);
        }
        QStringList expectedRefusals;
        for (int i = 0; i < WebSocketServer::MaxManagedJobs; ++i)
            expectedRefusals << code + QStringLiteral(" huge%1").arg(i);
        QCOMPARE(refusals, expectedRefusals);
        // The argument field is reported under the key "argument"; a tag keeps its own key.
        const QJsonArray jobs = b.request(cmd("listjobs"), "last").value("jobs").toArray();
        for (const QJsonValue &job : jobs)
            QCOMPARE(job.toObject().value(field == "arg" ? "argument" : field).toString(), longest);

        // A client that asks and asks but reads nothing is closed; the others go on.
        QTcpSocket deaf;
        QVERIFY(rawHandshake(deaf, fx.server->listeningPort()));
        // A one-byte read buffer makes Qt stop draining the socket, so the kernel buffers fill and
        // the server can no longer write to this client.
        deaf.setReadBufferSize(1);
        // Each ask is about 60 KB, and its long requestId is part of a reply that would be large
        // as well. The frame stays below the 64 KiB that maskedTextFrame can encode.
        const QByteArray ask =
            maskedTextFrame("{\"cmd\":\"listjobs\",\"requestId\":\"" + QByteArray(60000, 'r') + "\"}");
        // Up to 1000 asks are sent; the loop stops as soon as the server drops the connection.
        for (int i = 0; i < 1000 && deaf.state() == QAbstractSocket::ConnectedState; ++i) {
            deaf.write(ask);
            deaf.waitForBytesWritten(1000);
            // Every twentieth ask (i = 19, 39, and so on), b must still get its pong while the
            // deaf client is being handled.
            if (i % 20 == 19)
                QCOMPARE(b.request(cmd("ping"), QStringLiteral("p%1").arg(i)).value("pong").toBool(), true);
        }
        QVERIFY(QTest::qWaitFor(
            [&] { return !log.matching("reads none of its replies; closing it").isEmpty(); }, 10000));
        QCOMPARE(b.request(cmd("ping"), "after").value("pong").toBool(), true);
        QVERIFY(!b.closed);
        fx.stop();
    }

    void runOnceThroughRunner()
    {
        ServerFixture fx;
        RunnerService runner(true);
        fx.server->setRunnerThread(runner.worker());
        QObject::connect(runner.worker(), &QRunnerThread::oneShotFinished, fx.server,
                         &WebSocketServer::onOneShotFinished, Qt::QueuedConnection);
        // The runner starts before the request, so the one-shot runs as soon as it is queued.
        runner.start(true);
        QVERIFY(fx.start() != 0);
        WsTestClient a, b;
        QVERIFY(a.openAndGreet(fx.url()));
        QVERIFY(b.openAndGreet(fx.url()));
        a.send(
            cmd("runjobonce",
                {{"prg", "D_MOTOR"}, {"job", "IDENT"}, {"socketId", double(a.id())}, {"requestId", "q1"}}));
        int ackAt = -1, resultAt = -1;
        // The frame positions are kept so the check below can show the ack arrived before the
        // result.
        const QJsonObject ack = a.waitForKey("ack", "runJobOnce", 5000, &ackAt);
        const QJsonObject result = a.waitForKey("ack", "runJobOnceResult", 10000, &resultAt);
        QCOMPARE(ack.value("requestId").toString(), QStringLiteral("q1"));
        QVERIFY(!result.isEmpty());
        QVERIFY(ackAt < resultAt);
        QCOMPARE(result.value("resultName").toString(), QStringLiteral("OK"));
        QCOMPARE(result.value("requestId").toString(), QStringLiteral("q1"));
        // resultCount must equal the number of entries in the results array.
        QCOMPARE(result.value("resultCount").toInt(), result.value("results").toArray().size());
        // Only the requester gets the result; everybody gets the job in the stream.
        QVERIFY(b.waitForKey("ack", "runJobOnceResult", 300).isEmpty());
        // The job reaches b through the job stream, tagged with requestorId "ws-once-1".
        const QJsonObject streamed = b.waitForKey("requestorId", "ws-once-1", 5000);
        QCOMPARE(streamed.value("jobname").toString(), QStringLiteral("IDENT"));
        QCOMPARE(streamed.value("ecu").toString(), QStringLiteral("D_MOTOR"));
        fx.stop();
        runner.shutdown();
    }

    void pendingOneShotLimits()
    {
        ServerFixture fx;
        // The idle runner never completes anything, so every accepted one-shot stays pending.
        QRunnerThread idleRunner(true);
        fx.server->setRunnerThread(&idleRunner);
        QVERIFY(fx.start() != 0);
        WsTestClient a;
        QVERIFY(a.openAndGreet(fx.url()));
        auto once = [&](const QString &rid) {
            return a.request(
                cmd("runjobonce", {{"prg", "D_MOTOR"}, {"job", "IDENT"}, {"socketId", double(a.id())}}), rid);
        };
        QCOMPARE(once("same").value("ack").toString(), QStringLiteral("runJobOnce"));
        // The same requestId is refused while its first request is still pending.
        QCOMPARE(once("same").value("code").toString(), QStringLiteral("DUPLICATE_REQUEST_ID"));
        // "same" plus MaxPendingPerClient - 1 more requests fill the client's pending places
        // exactly.
        for (int i = 1; i < WebSocketServer::MaxPendingPerClient; ++i)
            QCOMPARE(once(QStringLiteral("p%1").arg(i)).value("ack").toString(),
                     QStringLiteral("runJobOnce"));
        QCOMPARE(once("too-many").value("code").toString(), QStringLiteral("TOO_MANY_PENDING"));

        // A result for the same request is delivered once; a late duplicate is dropped.
        LogCapture log("websocket");
        CJob job("D_MOTOR", "IDENT");
        // Calls the server's slot as if the runner had finished, twice with the same client id,
        // requestId and code 5.
        QMetaObject::invokeMethod(fx.server, "onOneShotFinished", Qt::QueuedConnection,
                                  Q_ARG(quint64, a.id()), Q_ARG(QString, "same"),
                                  Q_ARG(JobPtr, JobPtr::create(job)), Q_ARG(int, 5));
        QMetaObject::invokeMethod(fx.server, "onOneShotFinished", Qt::QueuedConnection,
                                  Q_ARG(quint64, a.id()), Q_ARG(QString, "same"),
                                  Q_ARG(JobPtr, JobPtr::create(job)), Q_ARG(int, 5));
        const QJsonObject result = a.waitForKey("ack", "runJobOnceResult");
        // Code 5 is reported as resultName ERROR_5.
        QCOMPARE(result.value("resultName").toString(), QStringLiteral("ERROR_5"));
        // The second call finds no entry under key 1:same, meaning client id 1 and requestId
        // "same", and is only logged.
        QVERIFY(QTest::qWaitFor([&] { return !log.matching("no pending entry for key=1:same").isEmpty(); },
                                3000));
        // The freed place takes a new request.
        QCOMPARE(once("after").value("ack").toString(), QStringLiteral("runJobOnce"));
        fx.stop();
    }

    void streamInOrderToEveryClient()
    {
        ServerFixture fx;
        QVERIFY(fx.start() != 0);
        WsTestClient a, b;
        QVERIFY(a.openAndGreet(fx.url()));
        QVERIFY(b.openAndGreet(fx.url()));
        constexpr int count = 500;
        QList<QJsonObject> expected;
        for (int i = 0; i < count; ++i) {
            auto job = makeJob(i);
            // Every fiftieth job (i = 0, 50, up to 450, which is ten jobs) gets an error text and
            // is pushed with code 19. All others are pushed with code 0.
            if (i % 50 == 0)
                job->errorText = "IFH-0009: NO RESPONSE FROM CONTROLUNIT";
            // The expected frames are built from a translated copy, while the ring gets the
            // untranslated job. Each frame must still equal jobToJson of the translated copy.
            CJob translated = *job;
            translateJobResults(translated);
            expected << fx.server->jobToJson(translated, i % 50 == 0 ? 19 : 0);
            JobRingBuffer::instance().push(job, i % 50 == 0 ? 19 : 0);
        }
        // Only jobs for STREAMECU are kept, which drops the greeting and time frames.
        auto jobsOf = [](const WsTestClient &c) {
            QList<QJsonObject> out;
            for (const QJsonObject &o : c.frames)
                if (o.value("ecu").toString() == QLatin1String("STREAMECU"))
                    out << o;
            return out;
        };
        QVERIFY(
            QTest::qWaitFor([&] { return jobsOf(a).size() >= count && jobsOf(b).size() >= count; }, 10000));
        // Equal lists mean that each client got all 500 jobs, in push order, with nothing lost.
        QCOMPARE(jobsOf(a), expected);
        QCOMPARE(jobsOf(b), expected);
        // Job 0 carries an error object with code 19; job 1 has no "error" key at all.
        QCOMPARE(expected.at(0).value("error").toObject().value("code").toInt(), 19);
        QVERIFY(!expected.at(1).contains("error"));
        fx.stop();
    }

    void stalledClientSlowsNoOther()
    {
        ServerFixture fx;
        QVERIFY(fx.start() != 0);
        QTcpSocket stalled;
        QVERIFY(rawHandshake(stalled, fx.server->listeningPort()));
        // A one-byte read buffer keeps this client from reading, so the server's writes to it back
        // up.
        stalled.setReadBufferSize(1);
        WsTestClient fast;
        QVERIFY(fast.openAndGreet(fx.url()));
        // 5000 jobs of 4 KiB: far more than the socket buffers of a client that reads nothing hold.
        constexpr int count = 5000;
        int received = 0;
        // Only job frames are counted.
        QObject::connect(&fast.socket, &QWebSocket::textMessageReceived, &fast, [&](const QString &t) {
            if (t.contains(QLatin1String("STREAMECU")))
                ++received;
        });
        for (int i = 0; i < count; ++i) {
            // A 4096-character pad per job gives roughly 20 MB over 5000 jobs.
            JobRingBuffer::instance().push(makeJob(i, 4096), 0);
            // In steps the reading client keeps up with whatever the machine's load, while the
            // other one falls ever further behind.
            if (i % 50 == 49)
                QVERIFY2(
                    QTest::qWaitFor([&] { return received > i; }, 10000),
                    qPrintable(QStringLiteral("reading client stuck at %1 of %2").arg(received).arg(i + 1)));
        }
        QVERIFY2(QTest::qWaitFor([&] { return received >= count; }, 10000),
                 qPrintable(QStringLiteral("fast client got %1 of %2").arg(received).arg(count)));
        // The fast client got every job, so the dropped frames counted here were the stalled
        // client's.
        QVERIFY(fx.server->droppedFrames() > 0);
        fx.stop();
    }

    void clientCountAndStop()
    {
        QList<int> counts;
        QObject context; // goes before the list, taking late queued calls along
        ServerFixture fx;
        // A queued connection records each count only when the event loop runs, which qWaitFor
        // provides.
        QObject::connect(
            fx.server, &WebSocketServer::clientCountChanged, &context, [&](int n) { counts << n; },
            Qt::QueuedConnection);
        QVERIFY(fx.start() != 0);
        WsTestClient a, b;
        QVERIFY(a.openAndGreet(fx.url()));
        QVERIFY(b.openAndGreet(fx.url()));
        a.socket.close();
        QVERIFY(QTest::qWaitFor([&] { return counts.size() >= 3; }, 3000));
        fx.stop();
        QVERIFY(QTest::qWaitFor([&] { return counts.size() >= 4; }, 3000));
        // The counts are 1 and 2 as the clients join, 1 when a leaves, and 0 when stop closes b.
        QCOMPARE(counts, (QList<int>{1, 2, 1, 0}));
    }

    void portTakenMovesOn()
    {
        // A taken port whose next port is free: other tests and programs take ports of their own.
        QTcpServer blocker;
        quint16 taken = 0;
        // Port 0 lets the system pick a free port. It is kept only when the port after it can be
        // bound too. The probe closes at the end of each pass, so that port is free again for the
        // server, though another program could still take it first.
        for (int attempt = 0; attempt < 50 && !taken; ++attempt) {
            // The blocker is closed on every failed pass, so listen can be called again on the
            // next one.
            QVERIFY(blocker.listen(QHostAddress::LocalHost, 0));
            QTcpServer probe;
            // The 65535 check keeps blocker.serverPort() + 1 from wrapping around to 0.
            if (blocker.serverPort() < 65535 &&
                probe.listen(QHostAddress::LocalHost, blocker.serverPort() + 1))
                taken = blocker.serverPort();
            else
                blocker.close();
        }
        QVERIFY(taken);
        LogCapture log("websocket");
        ServerFixture fx;
        // Starting on the taken port gives the next port up and logs the failure for the taken
        // one.
        QCOMPARE(fx.start(taken), quint16(taken + 1));
        QVERIFY(!log.matching(QStringLiteral("FAILED on port %1").arg(taken)).isEmpty());
        // Started while listening: ignored.
        QCOMPARE(fx.start(1), quint16(taken + 1));
    }

    void bindHostAndToken()
    {
        // Only the loopback address is bound by default.
        {
            ServerFixture fx;
            QVERIFY(fx.start() != 0);
            QHostAddress other;
            // Picks the last non-loopback IPv4 address. If the machine has none, the check below
            // is skipped.
            for (const QHostAddress &a : QNetworkInterface::allAddresses())
                if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
                    other = a;
            if (!other.isNull()) {
                QTcpSocket probe;
                probe.connectToHost(other, fx.server->listeningPort());
                // The server is not reachable on that address within 1 s, since it listens on
                // loopback only.
                QVERIFY(!probe.waitForConnected(1000));
            }
        }
        // Everywhere without a token: no server at all.
        {
            WebSocketAccess open;
            open.bindHost = QStringLiteral("0.0.0.0");
            LogCapture log("websocket");
            ServerFixture fx(open);
            // Binding to every address without a token gives port 0 and a log line, not a running
            // server.
            QCOMPARE(fx.start(), quint16(0));
            QVERIFY(!log.matching("no access token is set").isEmpty());
        }
    }

    // The rows show that a token must match exactly: letter case counts and a prefix is not
    // enough. It may come in the query or as a Bearer authorization header.
    void tokenRequired_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("none") << QString() << QByteArray() << false;
        QTest::newRow("wrong query") << "?token=nope" << QByteArray() << false;
        QTest::newRow("other case") << "?token=SECRET-TOKEN-ABC" << QByteArray() << false;
        QTest::newRow("prefix only") << "?token=secret-token" << QByteArray() << false;
        QTest::newRow("wrong bearer") << QString() << QByteArray("Bearer secret-token-abd") << false;
        QTest::newRow("query") << "?token=secret-token-abc" << QByteArray() << true;
        QTest::newRow("bearer") << QString() << QByteArray("Bearer secret-token-abc") << true;
    }

    void tokenRequired()
    {
        QFETCH(QString, query);
        QFETCH(QByteArray, authorization);
        QFETCH(bool, accepted);
        WebSocketAccess access;
        access.bindHost = QStringLiteral("0.0.0.0");
        access.token = QStringLiteral("secret-token-abc");
        LogCapture log("websocket");
        ServerFixture fx(access);
        QVERIFY(fx.start() != 0);
        WsTestClient c;
        // The query is appended to the server's URL; the authorization value is given to the
        // client as a separate argument.
        c.open(QUrl(fx.url().toString() + query), authorization);
        QVERIFY(QTest::qWaitFor([&] { return !c.frames.isEmpty() || c.closed; }, 5000));
        if (accepted) {
            QCOMPARE(c.id(), quint64(1));
        } else {
            QVERIFY(QTest::qWaitFor([&] { return c.closed; }, 5000));
            // 1008 is the WebSocket policy-violation close code, and a refused client gets no
            // greeting frame.
            QCOMPARE(c.closeCode, 1008);
            QVERIFY(c.frames.isEmpty());
        }
        fx.stop();
        // No log line, whether the row was accepted or refused, may contain the token or the query
        // key.
        for (const QString &line : log.messages()) {
            QVERIFY2(!line.contains(QLatin1String("secret-token")), qPrintable(line));
            QVERIFY2(!line.contains(QLatin1String("token=")), qPrintable(line));
        }
    }

    // The rows show which origins pass. No origin passes. Loopback hosts pass with any scheme or
    // port shown. The literal "null" origin is refused, as is a host that only begins with
    // 127.0.0.1. A listed origin matches even though the list entry ends in a slash.
    void origins_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QStringList>("allowed");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("no origin") << QString() << QStringList() << true;
        QTest::newRow("loopback page") << "http://127.0.0.1:8080" << QStringList() << true;
        QTest::newRow("localhost https") << "https://localhost" << QStringList() << true;
        QTest::newRow("foreign page") << "http://evil.test" << QStringList() << false;
        QTest::newRow("file page") << "null" << QStringList() << false;
        QTest::newRow("loopback look-alike") << "http://127.0.0.1.evil.test" << QStringList() << false;
        QTest::newRow("listed") << "https://dash.example.org" << QStringList{"https://dash.example.org/"}
                                << true;
    }

    void origins()
    {
        QFETCH(QString, origin);
        QFETCH(QStringList, allowed);
        QFETCH(bool, accepted);
        WebSocketAccess access;
        access.allowedOrigins = allowed;
        ServerFixture fx(access);
        QVERIFY(fx.start() != 0);
        WsTestClient c(origin);
        c.open(fx.url());
        (void)QTest::qWaitFor([&] { return !c.frames.isEmpty() || c.closed; }, 5000);
        QCOMPARE(!c.frames.isEmpty(), accepted);
        QCOMPARE(c.connected, accepted);
        fx.stop();
    }

    void messageAndClientLimits()
    {
        ServerFixture fx;
        QVERIFY(fx.start() != 0);
        WsTestClient big;
        QVERIFY(big.openAndGreet(fx.url()));
        // A 70 KiB message is over the size the server accepts, and the server closes with 1009,
        // the WebSocket message-too-big code.
        big.socket.sendTextMessage(QString(70 * 1024, QLatin1Char('a')));
        QVERIFY(QTest::qWaitFor([&] { return big.closed; }, 5000));
        QCOMPARE(big.closeCode, 1009);

        // The clients are held through unique_ptr because a QObject can be neither copied nor
        // moved, and the vector must grow.
        std::vector<std::unique_ptr<WsTestClient>> clients;
        // The oversized client has already been closed, so exactly MaxClients clients are open
        // after this loop.
        for (int i = 0; i < WebSocketServer::MaxClients; ++i) {
            clients.push_back(std::make_unique<WsTestClient>());
            QVERIFY(clients.back()->openAndGreet(fx.url()));
        }
        WsTestClient extra;
        extra.open(fx.url());
        QVERIFY(QTest::qWaitFor([&] { return extra.closed; }, 5000));
        QVERIFY(extra.frames.isEmpty());
        QCOMPARE(extra.closeCode, 1008);
        QCOMPARE(extra.socket.closeReason(), QStringLiteral("too many clients"));
        // Room again once one leaves.
        clients.front()->socket.close();
        // Gives the server 200 ms to notice the close before a new client tries its freed place.
        QTest::qWait(200);
        WsTestClient later;
        QVERIFY(later.openAndGreet(fx.url()));
        fx.stop();
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, which provides the event loop the
// sockets need without any GUI.
QTEST_GUILESS_MAIN(TestWebSocketServer)
#include "tst_websocketserver.moc"
