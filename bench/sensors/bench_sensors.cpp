// Sensor decoding speed and latency.
// BM_AemLineDecode: line assembly + AEM decoding of a stream of gauge lines (bytes/s, lines/s).
// BM_AemPublishPath: the same and each job published into the finished-job ring (jobs/s).
// BM_EmulatorToRing: a line written on a pty pair to its job in the ring, through the real read
// loop; counters p50_us and p99_us (random 0-2 ms pauses between lines).
#include "ptypair.h"
#include "qtbenchmain.h"

#include "jobs/jobringbuffer.h"
#include "sensors/aemdatahandler.h"
#include "sensors/lineassembler.h"
#include "sensors/qextrunnerthread.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <random>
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
    AEMDataHandler &h = handler();
    LineAssembler lines(QExtRunnerThread::MaxLineBytes);
    qint64 count = 0;
    for (auto _ : state) {
        lines.feed(stream, [&](QByteArrayView line) {
            QByteArray data = line.toByteArray();
            CJob job;
            bool ready = false;
            h.onDataReceived(data, job, ready);
            benchmark::DoNotOptimize(job);
            ++count;
            return true;
        });
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
    state.counters["lines/s"] = benchmark::Counter(double(count), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AemLineDecode);

void BM_AemPublishPath(benchmark::State &state)
{
    const QByteArray stream = gaugeStream(1 << 16);
    AEMDataHandler &h = handler();
    LineAssembler lines(QExtRunnerThread::MaxLineBytes);
    qint64 count = 0;
    for (auto _ : state) {
        lines.feed(stream, [&](QByteArrayView line) {
            QByteArray data = line.toByteArray();
            CJob job;
            bool ready = false;
            h.onDataReceived(data, job, ready);
            JobRingBuffer::instance().push(JobPtr::create(std::move(job)), 0);
            ++count;
            return true;
        });
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
    state.counters["jobs/s"] = benchmark::Counter(double(count), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AemPublishPath);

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
    JobRingCursor *cursor = JobRingBuffer::instance().addReader();
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> pauseUs(0, 2000);
    std::vector<double> latencies;
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i) {
            QElapsedTimer clock;
            clock.start();
            pty.write("14.70\r\n");
            JobPtr job;
            int code = 0;
            while (!JobRingBuffer::instance().tryRead(cursor, job, code) || job->jobName != "BENCH_AEM") {
                if (clock.elapsed() > 2000)
                    break;
                QThread::yieldCurrentThread();
            }
            latencies.push_back(clock.nsecsElapsed() / 1000.0);
            QThread::usleep(ulong(pauseUs(rng)));
        }
    }
    runner.stop();
    std::sort(latencies.begin(), latencies.end());
    state.counters["p50_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
    state.counters["max_us"] = latencies.back();
}
BENCHMARK(BM_EmulatorToRing)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

KORVU_QT_BENCHMARK_MAIN()
