#pragma once
#include "jobs/cjob.h"

#include <QThread>
#include <atomic>
#include <cstdint>
#include <functional>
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
    // Called by a publishing thread when the reader has something new and was not called since
    // it last re-armed (JobRingBuffer::rearm); empty for readers that poll.
    std::function<void()> wake;
    std::atomic<bool> woken{false};
};

// The process-wide ring through which every finished job reaches every consumer.
// Producers take a publish number with one atomic add and never wait for a consumer; each
// consumer reads at its own pace through its own cursor. A slot is copied under a tiny per-slot
// spin lock that only guards the shared-pointer copy, and only when its sequence is exactly the
// publish the reader expects, so a reader never sees a torn, recycled or repeated entry. A reader
// that fell 8192 or more publishes behind skips to the oldest live entry and counts what it lost.
//
// What the ring keeps alive is bounded twice: by its 8192 slots and by a byte budget. Once the
// jobs it holds add up to more than the budget, the producer releases the oldest ones (never its
// own), so large jobs shorten the ring instead of growing memory; a reader that has not read an
// entry released this way jumps past it and counts it as lost, as if it had been lapped.
class JobRingBuffer
{
public:
    static constexpr quint64 SlotCount = 8192;
    static constexpr quint64 SlotMask = SlotCount - 1;
    static constexpr qint64 DefaultByteBudget = 64LL * 1024 * 1024;

    explicit JobRingBuffer(qint64 byteBudget = DefaultByteBudget);
    ~JobRingBuffer();
    JobRingBuffer(const JobRingBuffer &) = delete;
    JobRingBuffer &operator=(const JobRingBuffer &) = delete;

    static JobRingBuffer &instance();

    // Any thread; never blocks on a consumer.
    void push(JobPtr job, int result);
    // Any thread. The cursor starts at the next publish and lives as long as the ring, unless
    // its consumer hands it back with removeReader.
    JobRingCursor *addReader();
    // A reader woken instead of polling. wake runs on the publishing thread, outside the slot
    // locks but under the readers' lock: it must only hand over (post an event, release a
    // semaphore), never add or remove a reader. It runs once per publish at most, and not again
    // until the reader re-arms; it may also run for a publish the reader already read.
    JobRingCursor *addReader(std::function<void()> wake);
    // Only the cursor's draining thread, before it reads: publishes after this call wake the
    // reader again. Reading until tryRead fails afterwards leaves nothing unseen.
    static void rearm(JobRingCursor *cursor);
    // Only the cursor's draining thread: moves past everything published so far, not counted as lost.
    void skipToHead(JobRingCursor *cursor);
    // Frees a cursor nobody drains any more; only its own consumer may call this.
    void removeReader(JobRingCursor *cursor);
    // Only the cursor's draining thread. False when nothing new is there or the cursor is null.
    bool tryRead(JobRingCursor *cursor, JobPtr &job, int &result);

    // Publish number the next push takes.
    quint64 head() const { return m_head.load(std::memory_order_acquire); }
    int readerCount() const;
    // Rough heap footprint of a job and its results (shared texts counted in full).
    static qint64 approxBytes(const CJob &job);
    // Approximate heap bytes of the jobs the ring holds (see CJob::approxBytes).
    qint64 retainedBytes() const { return m_bytes.load(std::memory_order_relaxed); }
    qint64 byteBudget() const { return m_byteBudget; }

private:
    struct alignas(64) Slot
    {
        std::atomic<quint64> sequence{0}; // publish number + 1; 0 while never written
        std::atomic_flag busy = ATOMIC_FLAG_INIT;
        JobPtr job;
        qint64 bytes = 0; // counted in m_bytes while the slot holds its job
        int result = 0;
        bool released = false; // the publish was released by the byte budget before being overwritten

        void lock();
        void unlock() { busy.clear(std::memory_order_release); }
    };

    void skipLapped(JobRingCursor *cursor);
    void wakeReaders();
    void releaseOldest(quint64 own);

    alignas(64) std::atomic<quint64> m_head{0};
    // Publishes below this number hold no job any more (released or overwritten).
    alignas(64) std::atomic<quint64> m_tail{0};
    alignas(64) std::atomic<qint64> m_bytes{0};
    const qint64 m_byteBudget;
    std::unique_ptr<Slot[]> m_slots;
    mutable std::mutex m_readersMutex;
    std::vector<std::unique_ptr<JobRingCursor>> m_readers;
    // Readers with a wake function; read by every push before it takes the readers' lock.
    alignas(64) std::atomic<int> m_wakeReaders{0};
};

// The thread on which every window's data receiver runs; created on first call, quit and
// joined (at most 5000 ms) at process exit.
QThread *sharedWorkerThread();
