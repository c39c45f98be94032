#pragma once
#include "jobs/cjob.h"

#include <QThread>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// One consumer's read position in the ring. Owned by the ring; only the consumer's draining
// thread reads or writes it.
struct JobRingCursor
{
    // Publish number this reader reads next.
    quint64 next = 0;
    // Publishes this reader missed because it fell a whole ring behind.
    quint64 lost = 0;
    // For logging a lapped reader once per lap.
    quint64 lostSinceLog = 0;
    quint64 lastLogAt = 0;
    bool loggedOnce = false;
};

// The process-wide ring through which every finished job reaches every consumer.
// Producers take a publish number with one atomic add and never wait for a consumer; each
// consumer reads at its own pace through its own cursor. A slot is copied under a tiny per-slot
// spin lock that only guards the shared-pointer copy, and only when its sequence is exactly the
// publish the reader expects, so a reader never sees a torn, recycled or repeated entry. A reader
// that fell 8192 or more publishes behind skips to the oldest live entry and counts what it lost.
class JobRingBuffer
{
public:
    static constexpr quint64 SlotCount = 8192;
    static constexpr quint64 SlotMask = SlotCount - 1;

    JobRingBuffer();
    ~JobRingBuffer();
    JobRingBuffer(const JobRingBuffer &) = delete;
    JobRingBuffer &operator=(const JobRingBuffer &) = delete;

    static JobRingBuffer &instance();

    // Any thread; never blocks on a consumer.
    void push(JobPtr job, int result);
    // Any thread. The cursor starts at the next publish and lives as long as the ring.
    JobRingCursor *addReader();
    // Only the cursor's draining thread. False when nothing new is there or the cursor is null.
    bool tryRead(JobRingCursor *cursor, JobPtr &job, int &result);

    // Publish number the next push takes.
    quint64 head() const { return m_head.load(std::memory_order_acquire); }
    int readerCount() const;

private:
    struct alignas(64) Slot
    {
        std::atomic<quint64> sequence{0}; // publish number + 1; 0 while never written
        std::atomic_flag busy = ATOMIC_FLAG_INIT;
        JobPtr job;
        int result = 0;

        void lock();
        void unlock() { busy.clear(std::memory_order_release); }
    };

    void skipLapped(JobRingCursor *cursor);

    alignas(64) std::atomic<quint64> m_head{0};
    std::unique_ptr<Slot[]> m_slots;
    mutable std::mutex m_readersMutex;
    std::vector<std::unique_ptr<JobRingCursor>> m_readers;
};

// The thread on which every window's data receiver runs; created on first call, quit and
// joined (at most 5000 ms) at process exit.
QThread *sharedWorkerThread();
