// USBtin CAN decoding speed and latency (part of bench_sensors).
// BM_CanLineDecode: frame lines of the three decoded identifiers (one "z" acknowledgement in ten
// lines) cut into lines, parsed, decoded and timed (bytes/s, frames/s).
// BM_CanPublishPath: the same and each frame's job built and published into the ring (jobs/s).
// BM_CanEmulatorToRing: the adapter on a pty pair; three identifiers at 100 Hz each plus two bursts
// of 200 frames per second; each frame line from its write to its job in the ring (p50_us, p99_us,
// max_us).
#include "ptyresponder.h"
#include "ringwait.h"

#include "jobs/jobringbuffer.h"
#include "sensors/canadapter.h"
#include "sensors/canadapterfe.h"
#include "sensors/candecoder.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// One frame line of identifier 0x0AA, 0x0CE or 0x1A0 (in turn), random data, the given stamp.
QByteArray canLine(std::mt19937 &rng, int index, int stamp)
{
    static const char *ids[] = {"0AA", "0CE", "1A0"};
    std::uniform_int_distribution<int> byte(0, 255);
    QByteArray data;
    for (int i = 0; i < 8; ++i)
        data += char(byte(rng));
    return QByteArray("t") + ids[index % 3] + '8' + data.toHex().toUpper() +
           QByteArray::number(stamp % int(CANDecoder::TimeStampPeriodMs), 16)
               .toUpper()
               .rightJustified(4, '0') +
           '\r';
}

QByteArray canStream(qsizetype size)
{
    QByteArray out;
    out.reserve(size + 64);
    std::mt19937 rng(5);
    for (int i = 0; out.size() < size; ++i) {
        out += canLine(rng, i, i * 3);
        if (i % 10 == 9)
            out += "z\r";
    }
    return out;
}

void BM_CanLineDecode(benchmark::State &state)
{
    const QByteArray stream = canStream(1 << 16);
    CANDecoder decoder;
    qint64 frames = 0;
    qint64 hostMs = 1'700'000'000'000;
    for (auto _ : state) {
        decoder.feed(stream, hostMs++, [&](const CANDecoder::Decoded &d) {
            benchmark::DoNotOptimize(d.execMs);
            ++frames;
        });
    }
    benchmark::DoNotOptimize(decoder.value(CANDecoder::Rpm));
    state.SetBytesProcessed(state.iterations() * stream.size());
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CanLineDecode);

void BM_CanPublishPath(benchmark::State &state)
{
    const QByteArray stream = canStream(1 << 16);
    CANDecoder decoder;
    CJob job("CAN", "BENCH_CAN_PATH");
    qint64 jobs = 0;
    qint64 hostMs = 1'700'000'000'000;
    for (auto _ : state) {
        decoder.feed(stream, hostMs++, [&](const CANDecoder::Decoded &d) {
            decoder.fillResults(job);
            job.lastExecMs = d.execMs;
            JobRingBuffer::instance().push(JobPtr::create(job), 0);
            ++jobs;
        });
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
    state.counters["jobs/s"] = benchmark::Counter(double(jobs), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CanPublishPath);

void BM_CanEmulatorToRing(benchmark::State &state)
{
    PtyPair pty;
    if (!pty.isValid()) {
        state.SkipWithError(qPrintable(pty.errorString()));
        return;
    }
    PtyResponder responder(pty);
    responder.setDefault('\r', {{QByteArray("\r")}});
    responder.start();
    CANAdapterFE fe(QStringLiteral("BENCH_CAN"), nullptr);
    ComSettings settings = fe.comSettings();
    settings.portName = pty.devicePort();
    fe.setComSettings(settings);
    fe.start();
    if (!QTest::qWaitFor([&] { return fe.adapter()->isRunning(); }, 5000)) {
        state.SkipWithError("adapter not connected");
        return;
    }
    JobRingCursor *cursor = JobRingBuffer::instance().addReader();
    std::mt19937 rng(7);
    std::vector<double> latencies;
    QElapsedTimer clock;
    clock.start();
    int stamp = 0;
    int index = 0;
    // Writes the lines at once and waits for their jobs, each timed from the write.
    const auto send = [&](int count) {
        QByteArray bytes;
        for (int i = 0; i < count; ++i)
            bytes += canLine(rng, index++, stamp++);
        const qint64 sent = clock.nsecsElapsed();
        pty.write(bytes);
        int got = 0;
        waitInEventLoop(
            cursor,
            [&](const JobPtr &job) {
                if (job->jobName != "BENCH_CAN")
                    return false;
                latencies.push_back((clock.nsecsElapsed() - sent) / 1000.0);
                return ++got == count;
            },
            2000);
    };
    for (auto _ : state) {
        // One second: every 10 ms one frame of each identifier, 3.3 ms apart; a burst twice.
        const qint64 begin = clock.elapsed();
        for (int slot = 0; slot < 300; ++slot) {
            while (clock.nsecsElapsed() < (begin * 1'000'000LL) + slot * 3'333'333LL)
                QThread::usleep(200);
            send(1);
            if (slot == 100 || slot == 250)
                send(200);
        }
    }
    fe.stop();
    responder.finish();
    if (latencies.empty()) {
        state.SkipWithError("no frames");
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["frames"] = double(latencies.size());
    state.counters["p50_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
    state.counters["max_us"] = latencies.back();
}
BENCHMARK(BM_CanEmulatorToRing)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
