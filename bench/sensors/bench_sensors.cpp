// Sensor decoding speed and latency.
// BM_AemLineDecode: line assembly + the AEM number of each gauge line (bytes/s, lines/s).
// BM_AemReferenceParse: the reference for it, a bare memchr + from_chars loop on the same stream.
// BM_AemLineToJob: line assembly + each line's job built as the reader publishes it.
// BM_AemPublishPath: the same and each job published into the finished-job ring (jobs/s).
// Run them alternately: --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// BM_EmulatorToRing: a line written on a pty pair to its job in the ring, through the real read
// loop; counters p50_us and p99_us (random 0-2 ms pauses between lines); read in the event loop
// with a 1 ms timer (ringwait.h). BM_PtyOneWayReference: the bare pty hop, its reference.
// BM_PlxFrameDecode: PLX frames of 5 sensors with 10 % noise bytes between them cut into frames,
// records decoded and converted (bytes/s, frames/s).
// BM_PlxPublishPath: the PLX decoder building each job, published into the ring (jobs/s).
// BM_PlxEmulatorToRing: a frame written on a pty pair to its job in the ring, block mode.
// BM_14Point7AnswerDecode: 14Point7 answers assembled from slices and their numbers decoded
// (pump value, lambda, boost) (bytes/s, answers/s).
// BM_14Point7PublishPath: each answer built into its job and published into the ring (jobs/s).
// BM_14Point7AnswerToRing: the last byte of an answer written on a pty pair to its job in the
// ring, the reader running its conversation on a thread with an event loop.
#include "ptypair.h"
#include "qtbenchmain.h"
#include "ringwait.h"

#include "plxframewriter.h"

#include "base/appsettings.h"
#include "jobs/jobringbuffer.h"
#include "sensors/14point7thread.h"
#include "sensors/aemdatahandler.h"
#include "sensors/lineassembler.h"
#include "sensors/plxdatahandler.h"
#include "sensors/plxframeassembler.h"
#include "sensors/q14point7decoder.h"
#include "sensors/qextrunnerthread.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// Lines as an AEM wideband sends them: "14.70\r\n", values varying.
QByteArray gaugeStream(qsizetype size)
{
    QByteArray out;
    out.reserve(size + 16);
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> afr(1000, 2000);
    while (out.size() < size)
        out += QByteArray::number(afr(rng) / 100.0, 'f', 2) + "\r\n";
    return out;
}

AEMDataHandler &handler()
{
    static AEMDataHandler h;
    h.setNames("AEM_AFR", "AEM_AFR_VALUE", "Air/fuel ratio", "AEM");
    return h;
}

void BM_AemLineDecode(benchmark::State &state)
{
    const QByteArray stream = gaugeStream(1 << 16);
    LineAssembler lines(QExtRunnerThread::MaxLineBytes);
    qint64 count = 0;
    double sum = 0;
    for (auto _ : state) {
        lines.feed(stream, [&](QByteArrayView line) {
            sum += AEMDataHandler::parseValue(line);
            ++count;
            return true;
        });
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(state.iterations() * stream.size());
    state.counters["lines/s"] = benchmark::Counter(double(count), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AemLineDecode);

void BM_AemReferenceParse(benchmark::State &state)
{
    const QByteArray stream = gaugeStream(1 << 16);
    qint64 count = 0;
    double sum = 0;
    for (auto _ : state) {
        const char *p = stream.constData();
        const char *const end = p + stream.size();
        while (p < end) {
            const char *cr = static_cast<const char *>(std::memchr(p, '\r', size_t(end - p)));
            if (!cr)
                break;
            float v = 0;
            std::from_chars(p, cr, v);
            sum += v;
            ++count;
            p = cr + 1;
            if (p < end && *p == '\n')
                ++p;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(state.iterations() * stream.size());
    state.counters["lines/s"] = benchmark::Counter(double(count), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AemReferenceParse);

void BM_AemLineToJob(benchmark::State &state)
{
    const QByteArray stream = gaugeStream(1 << 16);
    AEMDataHandler &h = handler();
    LineAssembler lines(QExtRunnerThread::MaxLineBytes);
    qint64 count = 0;
    for (auto _ : state) {
        lines.feed(stream, [&](QByteArrayView line) {
            CJob job;
            bool ready = false;
            h.onLineReceived(line, job, ready);
            benchmark::DoNotOptimize(job);
            ++count;
            return true;
        });
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
    state.counters["lines/s"] = benchmark::Counter(double(count), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AemLineToJob);

void BM_AemPublishPath(benchmark::State &state)
{
    const QByteArray stream = gaugeStream(1 << 16);
    AEMDataHandler &h = handler();
    LineAssembler lines(QExtRunnerThread::MaxLineBytes);
    qint64 count = 0;
    for (auto _ : state) {
        lines.feed(stream, [&](QByteArrayView line) {
            CJob job;
            bool ready = false;
            h.onLineReceived(line, job, ready);
            JobRingBuffer::instance().push(JobPtr::create(std::move(job)), 0);
            ++count;
            return true;
        });
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
    state.counters["jobs/s"] = benchmark::Counter(double(count), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AemPublishPath);

// Writes bytes as the device 200 times per iteration (random 0-2 ms pauses) and times each until
// its job of jobName is read from the ring in the event loop; reports p50, p99 and the longest, in
// microseconds.
void timeToRing(benchmark::State &state, PtyPair &pty, const QByteArray &bytes, const QByteArray &jobName,
                unsigned seed)
{
    JobRingCursor *cursor = JobRingBuffer::instance().addReader();
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pauseUs(0, 2000);
    std::vector<double> latencies;
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i) {
            QElapsedTimer clock;
            clock.start();
            pty.write(bytes);
            waitInEventLoop(
                cursor, [&](const JobPtr &job) { return job->jobName == jobName; }, 2000);
            latencies.push_back(clock.nsecsElapsed() / 1000.0);
            QThread::usleep(ulong(pauseUs(rng)));
        }
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["p50_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
    state.counters["max_us"] = latencies.back();
}

// The reference for the ...ToRing figures: a line written on the pty pair until the program's end
// can read it (poll), with the same pauses; p50_us and p99_us.
void BM_PtyOneWayReference(benchmark::State &state)
{
    PtyPair pty;
    if (!pty.isValid()) {
        state.SkipWithError(qPrintable(pty.errorString()));
        return;
    }
    const int fd = ::open(QFile::encodeName(pty.devicePort()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        state.SkipWithError("cannot open the pty");
        return;
    }
    termios raw{};
    tcgetattr(fd, &raw);
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> pauseUs(0, 2000);
    std::vector<double> latencies;
    char buf[64];
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i) {
            QElapsedTimer clock;
            clock.start();
            pty.write("14.70\r\n");
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 2000) > 0) {
                while (::read(fd, buf, sizeof buf) > 0) {
                }
            }
            latencies.push_back(clock.nsecsElapsed() / 1000.0);
            QThread::usleep(ulong(pauseUs(rng)));
        }
    }
    ::close(fd);
    std::sort(latencies.begin(), latencies.end());
    state.counters["p50_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
    state.counters["max_us"] = latencies.back();
}
BENCHMARK(BM_PtyOneWayReference)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_EmulatorToRing(benchmark::State &state)
{
    PtyPair pty;
    if (!pty.isValid()) {
        state.SkipWithError(qPrintable(pty.errorString()));
        return;
    }
    AEMDataHandler h;
    ComSettings settings = h.comSettings();
    settings.portName = pty.devicePort();
    h.setComSettings(settings);
    h.setNames("BENCH_AEM", "V", "V", "AEM");
    QExtRunnerThread runner(QStringLiteral("BENCH_AEM"));
    runner.setDataHandler(&h);
    runner.setReadLine(true);
    runner.start();
    QThread::msleep(100);
    timeToRing(state, pty, "14.70\r\n", "BENCH_AEM", 3);
    runner.stop();
}
BENCHMARK(BM_EmulatorToRing)->Iterations(3)->Unit(benchmark::kMillisecond);

// Frames of five sensors; a tenth of the bytes is noise between frames.
QByteArray plxStream(qsizetype size)
{
    QByteArray out;
    out.reserve(size + 64);
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> raw(0, 4095);
    std::uniform_int_distribution<int> byte(0, 255);
    qsizetype noise = 0;
    while (out.size() < size) {
        out += PlxFrameWriter::frame(
            {{0, 0, raw(rng)}, {4, 0, raw(rng)}, {6, 0, raw(rng)}, {7, 0, raw(rng)}, {2, 1, raw(rng)}});
        while (noise * 10 < out.size()) {
            out += char(byte(rng));
            ++noise;
        }
    }
    return out;
}

// The decoder's files go to a folder of their own, with a configuration for the five sensors.
void plxConfigFolder()
{
    static QTemporaryDir dir;
    static bool done = false;
    if (done)
        return;
    done = true;
    AppSettings::instance().setFileName(dir.filePath(QStringLiteral("korvu.ini")));
    QDir().mkpath(dir.filePath(QStringLiteral("config")));
    QFile file(dir.filePath(QStringLiteral("config/PLXSensorsConfig.xml")));
    if (file.open(QIODevice::WriteOnly))
        file.write("<SensorConfigs><SensorConfig address=\"0\" instance=\"0\" unitNum=\"1\"/>"
                   "<SensorConfig address=\"4\" instance=\"0\" unitNum=\"0\"/></SensorConfigs>");
}

void BM_PlxFrameDecode(benchmark::State &state)
{
    const QByteArray stream = plxStream(1 << 16);
    PLXFrameAssembler frames;
    qint64 count = 0;
    double sum = 0;
    for (auto _ : state) {
        frames.append(stream);
        QByteArrayView frame;
        while (frames.next(frame)) {
            const int records = PLXFrameAssembler::recordCount(frame);
            for (int i = 0; i < records; ++i) {
                const auto r =
                    PLXFrameAssembler::decodeRecord(frame.data() + 1 + i * PLXFrameAssembler::RecordBytes);
                double value = 0;
                PLXDataHandler::convert(r.address, 0, r.raw, value);
                sum += value;
            }
            ++count;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(state.iterations() * stream.size());
    state.counters["frames/s"] = benchmark::Counter(double(count), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlxFrameDecode);

void BM_PlxPublishPath(benchmark::State &state)
{
    plxConfigFolder();
    const QByteArray stream = plxStream(1 << 16);
    PLXDataHandler handler;
    qint64 count = 0;
    for (auto _ : state) {
        for (qsizetype at = 0; at < stream.size(); at += 4096) {
            QByteArray data = stream.mid(at, 4096);
            do {
                CJob job;
                bool ready = false;
                handler.onDataReceived(data, job, ready);
                if (ready) {
                    JobRingBuffer::instance().push(JobPtr::create(std::move(job)), 0);
                    ++count;
                }
                data.clear();
            } while (handler.hasPendingJob());
        }
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
    state.counters["jobs/s"] = benchmark::Counter(double(count), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlxPublishPath);

void BM_PlxEmulatorToRing(benchmark::State &state)
{
    plxConfigFolder();
    PtyPair pty;
    if (!pty.isValid()) {
        state.SkipWithError(qPrintable(pty.errorString()));
        return;
    }
    PLXDataHandler h;
    ComSettings settings = h.comSettings();
    settings.portName = pty.devicePort();
    h.setComSettings(settings);
    QExtRunnerThread runner(QStringLiteral("PLX_SERIAL_REALTIME"));
    runner.setDataHandler(&h);
    runner.start();
    QThread::msleep(100);
    const QByteArray frame =
        PlxFrameWriter::frame({{0, 0, 120}, {4, 0, 2273}, {6, 0, 320}, {7, 0, 639}, {2, 1, 90}});
    timeToRing(state, pty, frame, "PLX_SERIAL_REALTIME", 4);
    runner.stop();
}
BENCHMARK(BM_PlxEmulatorToRing)->Iterations(3)->Unit(benchmark::kMillisecond);

QByteArray fourteenPoint7Answers(qsizetype count)
{
    QByteArray out;
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_real_distribution<float> pump(-60.0f, 200.0f);
    for (qsizetype i = 0; i < count; ++i) {
        QByteArray a(21, '\0');
        const float x = pump(rng);
        quint32 bits = 0;
        std::memcpy(&bits, &x, sizeof bits);
        qToBigEndian(bits, a.data());
        for (int k = 4; k < 21; ++k)
            a[k] = char(byte(rng));
        out += a;
    }
    return out;
}

void BM_14Point7AnswerDecode(benchmark::State &state)
{
    const QByteArray stream = fourteenPoint7Answers(4096);
    Q14Point7AnswerAssembler assembler;
    qint64 count = 0;
    double sum = 0;
    for (auto _ : state) {
        // Slices as the port hands them over: 7 bytes at a time.
        for (qsizetype at = 0; at < stream.size(); at += 7) {
            QByteArray message;
            if (assembler.add(QByteArrayView(stream).sliced(at, 7), message)) {
                sum += Q14Point7Decoder::lambda(Q14Point7Decoder::pumpValue(message)) +
                       static_cast<unsigned char>(message[17]) * 0.28431;
                ++count;
            }
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(state.iterations() * stream.size());
    state.counters["answers/s"] = benchmark::Counter(double(count), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_14Point7AnswerDecode);

void BM_14Point7PublishPath(benchmark::State &state)
{
    const QByteArray stream = fourteenPoint7Answers(4096);
    qint64 count = 0;
    for (auto _ : state) {
        for (qsizetype at = 0; at < stream.size(); at += 21) {
            CJob job;
            if (Q14Point7Decoder::decode(stream.mid(at, 21), "14P7", "14POINT7", 14.7, job)) {
                JobRingBuffer::instance().push(JobPtr::create(std::move(job)), 0);
                ++count;
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
    state.counters["jobs/s"] = benchmark::Counter(double(count), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_14Point7PublishPath);

void BM_14Point7AnswerToRing(benchmark::State &state)
{
    plxConfigFolder();
    AppSettings::instance().setValue(QStringLiteral("14point7"), QStringLiteral("pause_init"), 1);
    AppSettings::instance().setValue(QStringLiteral("14point7"), QStringLiteral("pause_data"), 0);
    AppSettings::instance().setValue(QStringLiteral("14point7"), QStringLiteral("read_timeout"), 1000);
    PtyPair pty;
    if (!pty.isValid()) {
        state.SkipWithError(qPrintable(pty.errorString()));
        return;
    }
    QThread worker;
    auto *source = new Q14Point7Thread(QStringLiteral("BENCH_14P7"));
    ComSettings settings = source->comSettings();
    settings.portName = pty.devicePort();
    source->setComSettings(settings);
    source->moveToThread(&worker);
    QObject::connect(&worker, &QThread::finished, source, &QObject::deleteLater);
    worker.start(QThread::HighPriority);
    QMetaObject::invokeMethod(source, &Q14Point7Thread::start, Qt::QueuedConnection);
    // The two init answers.
    for (int i = 0; i < 2; ++i) {
        pty.read(2000);
        pty.write("\x55");
    }
    JobRingCursor *cursor = JobRingBuffer::instance().addReader();
    const QByteArray answer = fourteenPoint7Answers(1);
    std::vector<double> latencies;
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i) {
            if (pty.read(2000).isEmpty()) // the data request
                break;
            pty.write(answer.left(20));
            QElapsedTimer clock;
            clock.start();
            pty.write(answer.right(1));
            waitInEventLoop(
                cursor, [](const JobPtr &job) { return job->jobName == "BENCH_14P7"; }, 2000);
            latencies.push_back(clock.nsecsElapsed() / 1000.0);
        }
    }
    QMetaObject::invokeMethod(source, &Q14Point7Thread::stop, Qt::BlockingQueuedConnection);
    worker.quit();
    worker.wait();
    if (latencies.empty()) {
        state.SkipWithError("no answers");
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["p50_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
    state.counters["max_us"] = latencies.back();
}
BENCHMARK(BM_14Point7AnswerToRing)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

KORVU_QT_BENCHMARK_MAIN()
