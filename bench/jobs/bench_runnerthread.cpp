// Simulated jobs per second through the runner thread (QRunnerThread::runLoop, CRunner's
// simulation path, publish into the ring) with 1 and 20 queued jobs, pause_after_job 0 and
// logging at WARN as in the application. Each iteration waits for 2000 more publishes.
#include "base/appsettings.h"
#include "jobs/jobqueue.h"
#include "jobs/jobringbuffer.h"
#include "jobs/qrunnerthread.h"
#include "jobs/runnerservice.h"
#include "qtbenchmain.h"

#include <QTemporaryDir>

#include <thread>

namespace {

constexpr quint64 PublishesPerIteration = 2000;

void BM_SimulatedJobs(benchmark::State &state)
{
    static QTemporaryDir settingsDir;
    AppSettings::instance().setFileName(settingsDir.filePath(QStringLiteral("korvu.ini")));
    const int queued = int(state.range(0));
    RunnerService service(true);
    service.worker()->runner().setSimulationPaceMs(0);
    for (int i = 0; i < queued; ++i) {
        CJob job("BMS46DS1", "STATUS_" + QByteArray::number(i));
        JobQueue::instance()->addJob(job);
    }
    service.start(true);
    JobRingBuffer &ring = JobRingBuffer::instance();
    while (ring.head() == 0)
        std::this_thread::yield();
    for (auto _ : state) {
        const quint64 target = ring.head() + PublishesPerIteration;
        while (ring.head() < target)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    service.shutdown();
    JobQueue::destroy();
    state.SetItemsProcessed(qint64(state.iterations() * PublishesPerIteration));
}

BENCHMARK(BM_SimulatedJobs)
    ->Name("RunnerThread/simulatedJobs")
    ->ArgName("queued")
    ->Arg(1)
    ->Arg(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

KORVU_QT_BENCHMARK_MAIN()
