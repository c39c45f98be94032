// Soak of the WebSocket job stream: this process publishes jobs into the ring at a fixed rate
// (default 1000 a second for 60 s) and its server streams them to clients in a second process
// (default 10). Reports per client what arrived, what is missing or out of order, publish-to-receive
// latency (p50, p99, max) and this process's resident memory at 10 s and at the end.
//   bench_websocketstream [--seconds S] [--rate R] [--clients N]
// Run by hand (not by ctest); note the machine load (uptime) with the figures.
#include "jobs/jobringbuffer.h"
#include "remote/websocketserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Nanoseconds on std::chrono::steady_clock. The publisher writes this value into each job's
// SENT_NS result, and the client subtracts it from its own reading on receipt, so only differences
// between readings carry meaning.
qint64 nowNs()
{
    // CLOCK_MONOTONIC: the same clock in both processes.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Returns the resident set size from the VmRSS line of /proc/self/status, which the kernel gives
// in kB. For example, "VmRSS:   123456 kB" yields 123456. Returns -1 when the file cannot be
// opened or has no such line.
qint64 rssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Returns the integer after the first occurrence of name. The fallback is used only when name is
// absent or is the last argument; a following word that is not a number gives 0 from toInt.
int argValue(const QStringList &args, const QString &name, int fallback)
{
    const int i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1).toInt() : fallback;
}

// Tally for one socket. Each socket's lambda keeps a raw pointer into the stats vector, which
// stays valid because that vector is sized once and never grows.
struct ClientStats
{
    qint64 received = 0;
    qint64 outOfOrder = 0;
    // Starts at -1 so that a first sequence of 0 counts as in order.
    qint64 lastSeq = -1;
    // One entry per received job: the receive time minus SENT_NS, in nanoseconds.
    std::vector<qint64> latencyNs;
};

// The client process: N sockets, each counting what it gets.
int runClients(const QStringList &args)
{
    const int clients = argValue(args, QStringLiteral("--clients"), 10);
    // With no --expect this stays 0, so the all-received test never passes and only the idle
    // timeout ends the process.
    const qint64 expected = argValue(args, QStringLiteral("--expect"), 0);
    const QUrl url(args.at(args.indexOf(QStringLiteral("--url")) + 1));
    std::vector<ClientStats> stats(static_cast<size_t>(clients));
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    int connected = 0;
    // Restarted on every BENCH job received; once "ready" has been printed, 10 s without a job
    // ends the client process.
    QElapsedTimer idle;
    idle.start();
    for (int i = 0; i < clients; ++i) {
        auto socket = std::make_unique<QWebSocket>();
        ClientStats *s = &stats[size_t(i)];
        QObject::connect(
            socket.get(), &QWebSocket::textMessageReceived, [s, &connected, &idle](const QString &t) {
                const qint64 at = nowNs();
                const QJsonObject o = QJsonDocument::fromJson(t.toUtf8()).object();
                // A message with a "connected" key counts one more open socket. When the count
                // reaches clients, the poll timer prints "ready".
                if (o.contains(QLatin1String("connected"))) {
                    ++connected;
                    return;
                }
                // Jobs for any other ECU are ignored; benchJob builds its jobs with ecu BENCH.
                if (o.value(QLatin1String("ecu")).toString() != QLatin1String("BENCH"))
                    return;
                const QJsonArray results = o.value(QLatin1String("results")).toArray();
                // results[0] is SEQ and results[1] is SENT_NS, in the order benchJob adds them,
                // both carried as decimal text.
                const qint64 seq =
                    results.at(0).toObject().value(QLatin1String("value")).toString().toLongLong();
                const qint64 sent =
                    results.at(1).toObject().value(QLatin1String("value")).toString().toLongLong();
                // A sequence number not above the last one seen counts as out of order, and so
                // does a repeat. lastSeq then takes the new value, so the arrival order 5, 3, 4
                // counts one out-of-order job, not two.
                if (seq <= s->lastSeq)
                    ++s->outOfOrder;
                s->lastSeq = seq;
                ++s->received;
                s->latencyNs.push_back(at - sent);
                idle.restart();
            });
        socket->open(url);
        sockets.push_back(std::move(socket));
    }
    QTimer poll;
    bool announced = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The "ready" line on stdout is the handshake the parent waits for before it starts
        // publishing.
        if (!announced && connected == clients) {
            announced = true;
            std::printf("ready\n");
            std::fflush(stdout);
        }
        const bool allIn = std::all_of(stats.cbegin(), stats.cend(), [&](const ClientStats &s) {
            return expected > 0 && s.received >= expected;
        });
        // Quits when every client has at least the expected count, or after 10 s idle. The idle
        // limit applies only once "ready" has been printed.
        if (allIn || (announced && idle.elapsed() > 10000))
            QCoreApplication::quit();
    });
    poll.start(100);
    QCoreApplication::exec();
    std::vector<qint64> all;
    for (int i = 0; i < clients; ++i) {
        const ClientStats &s = stats[size_t(i)];
        // missing is expected minus received, so it turns negative if more BENCH messages arrive
        // than were expected.
        std::printf("client %d: received %lld, missing %lld, out of order %lld\n", i + 1,
                    static_cast<long long>(s.received), static_cast<long long>(expected - s.received),
                    static_cast<long long>(s.outOfOrder));
        all.insert(all.end(), s.latencyNs.begin(), s.latencyNs.end());
    }
    std::sort(all.begin(), all.end());
    // Nearest rank by truncation over all clients' latencies pooled and sorted. With 1000 samples,
    // p99 reads index int(0.99 * 999) = 989; dividing by 1e6 turns nanoseconds into milliseconds.
    auto pct = [&](double p) { return all.empty() ? 0.0 : all[size_t(p * double(all.size() - 1))] / 1e6; };
    std::printf("latency publish->receive: p50 %.2f ms, p99 %.2f ms, max %.2f ms over %zu deliveries\n",
                pct(0.5), pct(0.99), all.empty() ? 0.0 : all.back() / 1e6, all.size());
    return 0;
}

// Five results: SEQ and SENT_NS as format 6 text holding the sequence number and nowNs at build
// time, then three real-typed results with the fixed texts 802, 803 and 804.
JobPtr benchJob(qint64 seq)
{
    CJob job("BENCH", "STATUS_MESSWERTE");
    const char *names[] = {"SEQ", "SENT_NS", "STAT_MOTORDREHZAHL_WERT", "STAT_KUEHLMITTELTEMPERATUR_WERT",
                           "STAT_LADEDRUCK_WERT"};
    for (int i = 0; i < 5; ++i) {
        CJobResult r;
        r.name = names[i];
        r.format = i < 2 ? 6 : 8;
        r.type = i < 2 ? "text" : "real";
        r.valueText = i == 0   ? QString::number(seq)
                      : i == 1 ? QString::number(nowNs())
                               : QString::number(800 + i);
        job.addResult(r);
    }
    return JobPtr::create(job);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::WARN_LOG_LEVEL);
    log4cplus::Logger::getRoot().addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender));
    const QStringList args = app.arguments();
    // The same binary acts as the client process; main relaunches itself with this flag.
    if (args.contains(QStringLiteral("--client-process")))
        return runClients(args);

    const int seconds = argValue(args, QStringLiteral("--seconds"), 60);
    const int rate = argValue(args, QStringLiteral("--rate"), 1000);
    const int clients = argValue(args, QStringLiteral("--clients"), 10);
    // For example, 60 s at 1000/s gives 60000 jobs, which is also passed to the child as --expect.
    const qint64 total = qint64(seconds) * rate;

    auto *server = new WebSocketServer;
    server->moveToWorkerThread();
    QThread *thread = server->workerThread();
    // start runs on the server's worker thread, and this call blocks until it returns. With port 0
    // the system picks a free port, and a listening port of 0 afterwards means the server did not
    // start.
    QMetaObject::invokeMethod(server, "start", Qt::BlockingQueuedConnection, Q_ARG(quint16, 0));
    if (server->listeningPort() == 0) {
        std::fprintf(stderr, "server did not start\n");
        return 1;
    }
    QProcess child;
    // The child's stderr goes straight to ours. Its stdout is kept for the "ready" line and for
    // the final report.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(app.applicationFilePath(),
                {QStringLiteral("--client-process"), QStringLiteral("--clients"), QString::number(clients),
                 QStringLiteral("--expect"), QString::number(total), QStringLiteral("--url"),
                 QStringLiteral("ws://127.0.0.1:%1/").arg(server->listeningPort())});
    // The child must start within 10 s, and its first output must arrive within 30 s and begin
    // with "ready".
    if (!child.waitForStarted(10000) || !child.waitForReadyRead(30000) ||
        !child.readLine().startsWith("ready")) {
        std::fprintf(stderr, "clients did not connect\n");
        return 1;
    }

    std::printf("publishing %lld jobs at %d/s to %d clients in another process\n",
                static_cast<long long>(total), rate, clients);
    QElapsedTimer clock;
    clock.start();
    qint64 published = 0;
    qint64 rss10 = -1;
    QTimer pace;
    pace.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pace, &QTimer::timeout, [&] {
        // The number of jobs due by now, capped at total. For example, at 2500 ms and 1000/s it is
        // 2500, and each tick publishes the whole backlog, so late ticks catch up in a burst.
        const qint64 due = std::min(total, clock.elapsed() * rate / 1000);
        while (published < due)
            JobRingBuffer::instance().push(benchJob(published++), 0);
        // Sampled once, on the first tick at or after 10 s; it stays -1 if the run ends sooner.
        if (rss10 < 0 && clock.elapsed() >= 10000)
            rss10 = rssKiB();
        if (published >= total)
            QCoreApplication::quit();
    });
    pace.start(1);
    QCoreApplication::exec();
    const qint64 rssEnd = rssKiB();
    std::printf("published %lld in %.1f s; RSS at 10 s %lld KiB, at end %lld KiB (difference %lld KiB); "
                "frames dropped for slow clients: %llu\n",
                static_cast<long long>(published), clock.elapsed() / 1000.0, static_cast<long long>(rss10),
                static_cast<long long>(rssEnd), static_cast<long long>(rssEnd - rss10),
                static_cast<unsigned long long>(server->droppedFrames()));
    // Waits up to 60 s for the child, which quits once all jobs have arrived or after 10 s idle,
    // then prints its report after ours.
    child.waitForFinished(60000);
    std::fputs(child.readAllStandardOutput().constData(), stdout);
    // The server is stopped on its own thread, and this call waits for that before the thread is
    // told to quit.
    QMetaObject::invokeMethod(server, "stop", Qt::BlockingQueuedConnection);
    thread->quit();
    thread->wait(5000);
    return 0;
}
