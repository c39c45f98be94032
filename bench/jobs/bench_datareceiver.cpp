// End-to-end latency from JobRingBuffer::push to DataReceiverJobHandler::handleJobResult, with
// 1, 10 and 50 receivers draining every 2 ms on the shared worker thread, all watching the
// published job. Each publish waits until every receiver has handled it, then a random 0-2 ms
// pause puts the next one at another phase of the drain timers. Counters: median_us and p99_us
// over every delivery (publishes x receivers).
#include "jobs/datareceiver.h"
#include "jobs/datareceiverjobhandler.h"
#include "jobs/jobringbuffer.h"
#include "qtbenchmain.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int PublishesPerRound = 500;

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class Window : public QObject, public DataReceiverJobHandler
{
public:
    explicit Window(std::atomic<int> &delivered) : m_delivered(delivered) {}
    void handleJobResult(JobPtr job) override
    {
        // The publish time travels in execTimeMs (nanoseconds here).
        latencies.push_back(nowNs() - job->execTimeMs);
        m_delivered.fetch_add(1, std::memory_order_release);
    }
    void onNewJob(const CJob *) override {}
    QObject *handlerObject() override { return this; }

    std::vector<qint64> latencies; // written on the worker thread, read after the round

private:
    std::atomic<int> &m_delivered;
};

void BM_PublishToHandler(benchmark::State &state)
{
    const int receiverCount = int(state.range(0));
    std::atomic<int> delivered{0};
    std::vector<std::unique_ptr<Window>> windows;
    std::vector<DataReceiver *> receivers;
    const CJob watched("BMS46DS1", "STATUS_SIN");
    for (int i = 0; i < receiverCount; ++i) {
        windows.push_back(std::make_unique<Window>(delivered));
        windows.back()->latencies.reserve(size_t(PublishesPerRound) * 64);
        receivers.push_back(DataReceiver::attach(*windows.back(), &watched, 2));
    }
    QThread::msleep(50); // timers up

    std::mt19937 random(42);
    std::uniform_int_distribution<int> pauseUs(0, 2000);
    auto prototype = CJob("BMS46DS1", "STATUS_SIN");
    for (int i = 0; i < 10; ++i) {
        CJobResult r;
        r.name = "STAT_SIN" + QByteArray::number(i) + "_WERT";
        r.format = FormatReal;
        prototype.addResult(r);
    }
    for (auto _ : state) {
        for (int n = 0; n < PublishesPerRound; ++n) {
            delivered.store(0);
            auto job = QSharedPointer<CJob>::create(prototype);
            job->execTimeMs = nowNs();
            JobRingBuffer::instance().push(job, 0);
            while (delivered.load(std::memory_order_acquire) < receiverCount)
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::microseconds(pauseUs(random)));
        }
    }
    for (DataReceiver *r : receivers)
        DataReceiver::detach(r);
    QThread::msleep(20);

    std::vector<qint64> all;
    for (const auto &w : windows)
        all.insert(all.end(), w->latencies.begin(), w->latencies.end());
    std::sort(all.begin(), all.end());
    if (!all.empty()) {
        state.counters["median_us"] = double(all[all.size() / 2]) / 1000.0;
        state.counters["p99_us"] = double(all[std::min(all.size() - 1, all.size() * 99 / 100)]) / 1000.0;
        state.counters["deliveries"] = double(all.size());
    }
}

BENCHMARK(BM_PublishToHandler)
    ->Name("DataReceiver/publishToHandler")
    ->ArgName("receivers")
    ->Arg(1)
    ->Arg(10)
    ->Arg(50)
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

KORVU_QT_BENCHMARK_MAIN()
