// Round trip of one MCP tool call over HTTP: client threads each post korvu_list_jobs (a small ECU
// description file) on a keep-alive connection of their own and wait for each answer; the server
// runs on the main thread as in the program. Prints p50, p99, max and calls per second of the calls
// answered over all connections, apart from those turned away BUSY, and the load.
//   bench_mcp [--calls N] [--connections N]
// Run by hand (not by ctest).
#include "base/appsettings.h"
#include "ecu/prgutils.h"
#include "ecu/prgwriter.h"
#include "remote/mcpserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Returns the first field of /proc/loadavg, the one-minute load, or "?" when the file cannot be
// opened.
QByteArray loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0) : QByteArray("?");
}

// Blocking client on its own thread; false when an answer is missing or not a tool result. The times
// of calls turned away BUSY go to busyMs.
bool runClient(quint16 port, int calls, std::vector<double> &ms, std::vector<double> &busyMs)
{
    // The socket lives on the client thread and uses only blocking waits, so this thread needs no
    // event loop.
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(5000))
        return false;
    const QByteArray body =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"korvu_list_jobs",)"
        R"("arguments":{"ecu":"BENCH"}}})";
    // Built once and sent again for each call on the same kept-alive connection.
    const QByteArray request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                               "Content-Length: " +
                               QByteArray::number(body.size()) + "\r\n\r\n" + body;
    // Kept across calls, so bytes read past one answer stay for the next call.
    QByteArray buffer;
    for (int i = 0; i < calls; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        bool busyCall = false;
        s.write(request);
        for (;;) {
            // The headers end at the blank line; the body length is the text between
            // "Content-Length: " (16 characters) and the next CRLF, so "Content-Length: 123\r\n"
            // gives 123.
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end >= 0) {
                const qsizetype lengthAt = buffer.indexOf("Content-Length: ");
                const qsizetype length =
                    buffer.mid(lengthAt + 16, buffer.indexOf("\r\n", lengthAt) - lengthAt - 16).toLongLong();
                // Until the whole body has arrived, the loop reads more and parses again.
                if (buffer.size() >= end + 4 + length) {
                    const QByteArray answer = buffer.mid(end + 4, length);
                    // A BUSY refusal also needs status 200; it is told apart by the JSON body.
                    if (!buffer.startsWith("HTTP/1.1 200"))
                        return false;
                    busyCall = answer.contains("\"BUSY\"");
                    // A real answer must list the 20 jobs that main writes into BENCH.prg.
                    if (!busyCall && !answer.contains("\"count\":20"))
                        return false;
                    buffer.remove(0, end + 4 + length);
                    break;
                }
            }
            // Five seconds without data fails this client.
            if (!s.waitForReadyRead(5000))
                return false;
            buffer += s.readAll();
        }
        (busyCall ? busyMs : ms)
            .push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    log4cplus::Logger::getRoot().addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender));
    const QStringList args = app.arguments();
    const int at = args.indexOf(QStringLiteral("--calls"));
    // The default is 5000 calls; --connections is raised to at least 1.
    const int calls = at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : 5000;
    const int connAt = args.indexOf(QStringLiteral("--connections"));
    const int connections =
        connAt >= 0 && connAt + 1 < args.size() ? qMax(1, args.at(connAt + 1).toInt()) : 1;

    QTemporaryDir dir;
    QDir().mkpath(dir.filePath(QStringLiteral("ecu")));
    QDir::setCurrent(dir.path());
    PrgWriter prg;
    // These 20 jobs are what the "count":20 check in runClient expects.
    for (int i = 0; i < 20; ++i)
        prg.addJob("STATUS_" + QByteArray::number(i));
    prg.write(dir.filePath(QStringLiteral("ecu/BENCH.prg")));
    // The settings file and the ECU folder are both placed inside the temporary folder before
    // refreshEcuPath runs.
    AppSettings::instance().setFileName(dir.filePath(QStringLiteral("korvu.ini")));
    AppSettings::instance().setValue(QStringLiteral("ediabas"), QStringLiteral("implementation"),
                                     QStringLiteral("other"));
    PRGUtils::EcuPathEnvironment env;
    const QString appDir = dir.filePath(QStringLiteral("app"));
    env.applicationDir = [appDir] { return appDir; };
    PRGUtils::setEcuPathEnvironment(env);
    PRGUtils::refreshEcuPath();

    McpServer::Config config;
    config.enabled = true;
    // Port 0 lets the system pick a free port, which the clients read back through server.port().
    config.port = 0;
    McpServer server(config);
    if (!server.start()) {
        std::fprintf(stderr, "server did not start\n");
        return 1;
    }
    // Each connection makes calls / connections of the calls.
    const int perConnection = qMax(1, calls / connections);
    std::vector<std::vector<double>> times(static_cast<size_t>(connections));
    std::vector<std::vector<double>> busyTimes(static_cast<size_t>(connections));
    std::atomic<int> failed{0};
    // The last client to finish queues quit to the main thread, which must keep running exec so
    // that the server can answer.
    std::atomic<int> left{connections};
    std::vector<std::unique_ptr<QThread>> clients;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < connections; ++i) {
        // Each thread writes only its own index i of times and busyTimes, which are merged only
        // after every thread has been waited for.
        clients.emplace_back(QThread::create([&, i] {
            if (!runClient(server.port(), perConnection, times[size_t(i)], busyTimes[size_t(i)]))
                ++failed;
            if (--left == 0)
                QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
        }));
        clients.back()->start();
    }
    app.exec();
    for (auto &client : clients)
        client->wait();
    // Wall time from before the first thread started, so calls per second include thread start-up.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<double> ms;
    std::vector<double> busyMs;
    for (int i = 0; i < connections; ++i) {
        ms.insert(ms.end(), times[size_t(i)].begin(), times[size_t(i)].end());
        busyMs.insert(busyMs.end(), busyTimes[size_t(i)].begin(), busyTimes[size_t(i)].end());
    }
    // Stops before the percentiles, which would index an empty vector when every answer was BUSY.
    if (failed > 0 || ms.empty()) {
        std::fprintf(stderr, "%d connections failed, %zu answers\n", int(failed), ms.size());
        return 1;
    }
    std::sort(ms.begin(), ms.end());
    std::sort(busyMs.begin(), busyMs.end());
    // The index is p * (n - 1), truncated; for example, 5000 answers at p = 0.99 give index 4949.
    const auto pct = [](const std::vector<double> &v, double p) {
        return v[size_t(p * double(v.size() - 1))];
    };
    std::printf("MCP round trip, korvu_list_jobs (20 jobs), keep-alive, %d connections, %zu calls answered: "
                "p50 %.3f ms, p99 %.3f ms, max %.3f ms, %.0f calls/s; %zu BUSY (p50 %.3f ms) (load average "
                "%s)\n",
                connections, ms.size(), pct(ms, 0.5), pct(ms, 0.99), ms.back(), double(ms.size()) / seconds,
                busyMs.size(), busyMs.empty() ? 0.0 : pct(busyMs, 0.5), loadAverage().constData());
    return 0;
}
