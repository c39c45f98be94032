// Innovate MTS parsing speed and latency (part of bench_sensors).
// BM_InnovateParse: a stream of MTS data packets (lambda and aux words), bare LM-1 packets and
// replies fed byte by byte to the parser (bytes/s, packets/s).
// BM_InnovateSerialToRing / BM_InnovateUsbToRing: the data handler reading a pty as its serial
// port or as the LM-2 device; each data packet timed from the write of its last byte to its job
// in the finished-job ring (p50_us, p99_us, max_us; random 0-2 ms pauses between packets), the
// handler's thread waiting in its event loop as the GUI thread does.
// hop_p99_us: the same pty pair's own transit of one byte (written on one end, polled on the
// other) measured just before, the share of the figures that is not the program's.
#include "innovateconfigwriter.h"
#include "ptypair.h"

#include "base/appsettings.h"
#include "jobs/jobringbuffer.h"
#include "sensors/innovatedatahandler.h"
#include "sensors/innovatemtspacketparser.h"
#include "sensors/innovateusbdevice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

QByteArray mtsStream(qsizetype size)
{
    const QByteArray data = QByteArray::fromHex("b2844313037401110 31b");
    const QByteArray lm1 = QByteArray::fromHex("811303740 97f0001000200030004 0005");
    const QByteArray reply = QByteArray::fromHex("a285014e4d54586200000000");
    QByteArray out;
    out.reserve(size + 64);
    for (int i = 0; out.size() < size; ++i)
        out += i % 20 == 19 ? reply : i % 5 == 4 ? lm1 : data;
    return out;
}

void BM_InnovateParse(benchmark::State &state)
{
    const QByteArray stream = mtsStream(1 << 16);
    InnovateMTSPacketParser parser;
    qint64 packets = 0;
    for (auto _ : state) {
        for (const char c : stream)
            packets += parser.feedByte(quint8(c)) ? 1 : 0;
        benchmark::DoNotOptimize(parser.packet().channelCount);
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
    state.counters["packets/s"] = benchmark::Counter(double(packets), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InnovateParse);

double percentile(std::vector<double> values, int percent)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() * size_t(percent) / 100];
}

// The pair's own transit time of single bytes, with the same pauses as the packets.
double ptyHopP99(PtyPair &pty)
{
    const int fd = ::open(QFile::encodeName(pty.devicePort()).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1.0;
    termios raw{};
    ::tcgetattr(fd, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(fd, TCSANOW, &raw);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> pause(0, 2000);
    std::vector<double> hops;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 200; ++i) {
        QThread::usleep(unsigned(pause(rng)));
        const qint64 sent = clock.nsecsElapsed();
        pty.write("x");
        pollfd in{fd, POLLIN, 0};
        char byte = 0;
        if (::poll(&in, 1, 2000) == 1 && ::read(fd, &byte, 1) == 1)
            hops.push_back((clock.nsecsElapsed() - sent) / 1000.0);
    }
    ::close(fd);
    return percentile(hops, 99);
}

void toRing(benchmark::State &state, bool usb)
{
    QTemporaryDir dir;
    PtyPair pty;
    if (!dir.isValid() || !pty.isValid()) {
        state.SkipWithError("no pty or temporary folder");
        return;
    }
    using namespace InnovateConfigWriter;
    AppSettings::instance().setFileName(dir.filePath(QStringLiteral("korvu.ini")));
    write(dir.path(), deviceDefs(standardDevices()), sensorDefs(standardSensors()),
          inputConfigs({{"MTXb", "MTXb", {{"1", "LAMBDA", ""}}}}));
    AppSettings::instance().setValue(QStringLiteral("innovate"), QStringLiteral("usb_device"),
                                     pty.devicePort());
    AppSettings::instance().setValue(QStringLiteral("innovate"), QStringLiteral("usb_lock"),
                                     dir.filePath(QStringLiteral("lm2.lock")));
    const double hopP99 = ptyHopP99(pty);
    const QByteArray jobName = usb ? "BENCH_INNOVATE_USB" : "BENCH_INNOVATE";
    InnovateDataHandler handler(QString::fromLatin1(jobName));
    if (usb) {
        handler.setUSB(true);
    } else {
        ComSettings settings = handler.comSettings();
        settings.portName = pty.devicePort();
        handler.setComSettings(settings);
    }
    if (!handler.start()) {
        state.SkipWithError("source did not open");
        return;
    }
    pty.write(QByteArray::fromHex("a285014e4d54586200000000a285017311204d5458620387"));
    if (!QTest::qWaitFor(
            [&] { return handler.deviceTypes().size() == 1 && handler.deviceNames().size() == 1; }, 5000)) {
        state.SkipWithError("chain not known");
        return;
    }
    JobRingCursor *cursor = JobRingBuffer::instance().addReader();
    const QByteArray packet = QByteArray::fromHex("b2844313037401110 31b");
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> pause(0, 2000);
    std::vector<double> latencies;
    QElapsedTimer clock;
    clock.start();
    QTimer guard;
    guard.start(50);
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i) {
            QThread::usleep(unsigned(pause(rng)));
            pty.write(packet.left(packet.size() - 1));
            QCoreApplication::processEvents();
            const qint64 sent = clock.nsecsElapsed();
            pty.write(packet.right(1));
            bool got = false;
            while (!got && clock.nsecsElapsed() - sent < 2'000'000'000LL) {
                // Sleeps in the event loop as the GUI thread does (the guard timer bounds it).
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                JobPtr job;
                int code = 0;
                while (JobRingBuffer::instance().tryRead(cursor, job, code)) {
                    if (job->jobName == jobName && job->resultCount() > 0) {
                        latencies.push_back((clock.nsecsElapsed() - sent) / 1000.0);
                        got = true;
                    }
                }
            }
        }
    }
    handler.stop();
    if (latencies.empty()) {
        state.SkipWithError("no packets");
        return;
    }
    state.counters["packets"] = double(latencies.size());
    state.counters["p50_us"] = percentile(latencies, 50);
    state.counters["p99_us"] = percentile(latencies, 99);
    state.counters["max_us"] = *std::max_element(latencies.begin(), latencies.end());
    state.counters["hop_p99_us"] = hopP99;
}

void BM_InnovateSerialToRing(benchmark::State &state)
{
    toRing(state, false);
}
BENCHMARK(BM_InnovateSerialToRing)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_InnovateUsbToRing(benchmark::State &state)
{
    toRing(state, true);
}
BENCHMARK(BM_InnovateUsbToRing)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace
