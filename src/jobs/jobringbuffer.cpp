#include "jobs/jobringbuffer.h"
#include "base/klog.h"

#include <QCoreApplication>
#include <algorithm>
#include <thread>
#include <utility>

namespace {
// Allocation header and allocator overhead of one text buffer.
constexpr qint64 BufferOverhead = 32;

qint64 bufferBytes(const QByteArray &a)
{
    return a.isNull() ? 0 : a.capacity() + BufferOverhead;
}

qint64 bufferBytes(const QString &s)
{
    return s.isNull() ? 0 : 2 * s.capacity() + BufferOverhead;
}
} // namespace

qint64 JobRingBuffer::approxBytes(const CJob &job)
{
    qint64 bytes = sizeof(CJob) + BufferOverhead;
    for (const QByteArray *a :
         {&job.ecu, &job.ecuDescription, &job.jobName, &job.title, &job.comment, &job.errorText,
          &job.argument, &job.telegram, &job.spare, &job.virtualName, &job.resultRenames, &job.requestorId})
        bytes += bufferBytes(*a);
    bytes += qint64(job.results.capacity()) * qint64(sizeof(CJobResult)) + BufferOverhead;
    for (const CJobResult &r : job.results)
        bytes += bufferBytes(r.name) + bufferBytes(r.displayName) + bufferBytes(r.comment) +
                 bufferBytes(r.type) + bufferBytes(r.valueText) + bufferBytes(r.unit) +
                 bufferBytes(r.displayFormat);
    return bytes;
}

void JobRingBuffer::Slot::lock()
{
    // Held only for a shared-pointer copy or swap: spin briefly, then give the holder the CPU.
    for (int spins = 0; busy.test_and_set(std::memory_order_acquire); ++spins) {
        if (spins >= 64)
            std::this_thread::yield();
    }
}

JobRingBuffer::JobRingBuffer(qint64 byteBudget)
    : m_byteBudget(std::max<qint64>(byteBudget, 0)), m_slots(std::make_unique<Slot[]>(SlotCount))
{
}

JobRingBuffer::~JobRingBuffer() = default;

JobRingBuffer &JobRingBuffer::instance()
{
    static JobRingBuffer ring;
    return ring;
}

void JobRingBuffer::push(JobPtr job, int result)
{
    const qint64 bytes = job ? approxBytes(*job) : 0;
    const quint64 n = m_head.fetch_add(1, std::memory_order_seq_cst);
    Slot &slot = m_slots[n & SlotMask];
    JobPtr passedOver;
    qint64 delta = 0;
    slot.lock();
    // A producer a whole ring ahead may have filled the slot first; then this publish is already
    // overwritten for every reader and is dropped rather than put back over the newer one.
    if (slot.sequence.load(std::memory_order_relaxed) < n + 1) {
        delta -= slot.bytes;
        slot.job.swap(job);
        // The budget moved past this publish while its producer was slow: it is released at once.
        const bool passed = m_tail.load(std::memory_order_seq_cst) > n;
        if (passed)
            passedOver.swap(slot.job);
        slot.bytes = passed ? 0 : bytes;
        slot.released = passed;
        delta += slot.bytes;
        slot.result = result;
        slot.sequence.store(n + 1, std::memory_order_release);
    }
    slot.unlock();
    // `job` now holds the slot's previous entry; it is released here, outside the slot lock.
    if (delta != 0)
        m_bytes.fetch_add(delta, std::memory_order_relaxed);
    if (m_bytes.load(std::memory_order_relaxed) > m_byteBudget)
        releaseOldest(n);
    // After the publish: a reader that re-arms later reads it, one that re-armed before is woken.
    if (m_wakeReaders.load(std::memory_order_seq_cst) > 0)
        wakeReaders();
}

void JobRingBuffer::wakeReaders()
{
    std::lock_guard<std::mutex> lock(m_readersMutex);
    for (const std::unique_ptr<JobRingCursor> &r : m_readers) {
        if (r->wake && !r->woken.exchange(true, std::memory_order_acq_rel))
            r->wake();
    }
}

void JobRingBuffer::rearm(JobRingCursor *cursor)
{
    if (cursor)
        cursor->woken.exchange(false, std::memory_order_acq_rel);
}

void JobRingBuffer::skipToHead(JobRingCursor *cursor)
{
    if (cursor)
        cursor->next = std::max(cursor->next, m_head.load(std::memory_order_acquire));
}

void JobRingBuffer::releaseOldest(quint64 own)
{
    // Everything a whole ring older than this publish has been overwritten already.
    const quint64 floor = own + 1 > SlotCount ? own + 1 - SlotCount : 0;
    quint64 t = m_tail.load(std::memory_order_seq_cst);
    while (t < floor && !m_tail.compare_exchange_weak(t, floor, std::memory_order_seq_cst))
        ;
    while (m_bytes.load(std::memory_order_relaxed) > m_byteBudget) {
        t = m_tail.load(std::memory_order_seq_cst);
        if (t >= own)
            return; // never the producer's own publish
        if (!m_tail.compare_exchange_weak(t, t + 1, std::memory_order_seq_cst))
            continue;
        // This producer now owns the release of publish t.
        Slot &slot = m_slots[t & SlotMask];
        JobPtr victim;
        qint64 freed = 0;
        slot.lock();
        if (slot.sequence.load(std::memory_order_relaxed) == t + 1 && !slot.released) {
            victim.swap(slot.job);
            freed = slot.bytes;
            slot.bytes = 0;
            slot.released = true;
        }
        slot.unlock();
        if (freed != 0)
            m_bytes.fetch_sub(freed, std::memory_order_relaxed);
    }
}

JobRingCursor *JobRingBuffer::addReader()
{
    return addReader(nullptr);
}

JobRingCursor *JobRingBuffer::addReader(std::function<void()> wake)
{
    std::lock_guard<std::mutex> lock(m_readersMutex);
    auto cursor = std::make_unique<JobRingCursor>();
    cursor->wake = std::move(wake);
    // Counted before the start is read: a push that takes a later number sees the count.
    if (cursor->wake)
        m_wakeReaders.fetch_add(1, std::memory_order_seq_cst);
    cursor->next = m_head.load(std::memory_order_seq_cst);
    m_readers.push_back(std::move(cursor));
    return m_readers.back().get();
}

void JobRingBuffer::removeReader(JobRingCursor *cursor)
{
    std::lock_guard<std::mutex> lock(m_readersMutex);
    const auto it = std::find_if(m_readers.begin(), m_readers.end(),
                                 [cursor](const std::unique_ptr<JobRingCursor> &r) { return r.get() == cursor; });
    if (it == m_readers.end())
        return;
    if ((*it)->wake)
        m_wakeReaders.fetch_sub(1, std::memory_order_relaxed);
    m_readers.erase(it);
}

int JobRingBuffer::readerCount() const
{
    std::lock_guard<std::mutex> lock(m_readersMutex);
    return int(m_readers.size());
}

bool JobRingBuffer::tryRead(JobRingCursor *cursor, JobPtr &job, int &result)
{
    if (!cursor)
        return false;
    for (;;) {
        const quint64 c = cursor->next;
        Slot &slot = m_slots[c & SlotMask];
        // Cheap check first: nothing to lock while the expected publish is not complete.
        const quint64 seen = slot.sequence.load(std::memory_order_acquire);
        if (seen < c + 1)
            return false;
        if (seen == c + 1) {
            JobPtr copy;
            int code = 0;
            slot.lock();
            // Checked again under the lock: a producer a ring ahead may have rewritten the slot,
            // or the byte budget released its job.
            const bool current = slot.sequence.load(std::memory_order_relaxed) == c + 1 && !slot.released;
            if (current) {
                copy = slot.job;
                code = slot.result;
            }
            slot.unlock();
            if (current) {
                // The caller's previous entry is released here, outside the slot lock.
                job.swap(copy);
                result = code;
                cursor->next = c + 1;
                return true;
            }
        }
        // The slot holds a newer publish or a released one: this reader has been lapped.
        skipLapped(cursor);
    }
}

void JobRingBuffer::skipLapped(JobRingCursor *cursor)
{
    const quint64 h = m_head.load(std::memory_order_acquire);
    const quint64 oldest =
        std::max(h > SlotCount ? h - SlotCount : 0, m_tail.load(std::memory_order_acquire));
    const quint64 target = std::max(cursor->next + 1, oldest);
    const quint64 skipped = target - cursor->next;
    cursor->next = target;
    cursor->lost += skipped;
    cursor->lostSinceLog += skipped;
    // One line per lap of the ring, not per skipped slot.
    if (!cursor->loggedOnce || target - cursor->lastLogAt >= SlotCount) {
        KLOG_WARN("jobring",
                  "reader fell behind the ring: %llu publishes lost (%llu in total), resuming at %llu",
                  static_cast<unsigned long long>(cursor->lostSinceLog),
                  static_cast<unsigned long long>(cursor->lost), static_cast<unsigned long long>(target));
        cursor->loggedOnce = true;
        cursor->lastLogAt = target;
        cursor->lostSinceLog = 0;
    }
}

namespace {
std::mutex workerMutex;
QThread *workerThread = nullptr;

// Quits the shared worker and waits at most 5000 ms; a thread that is still running is left
// alone rather than destroyed.
void stopSharedWorker()
{
    QThread *thread = nullptr;
    {
        std::lock_guard<std::mutex> lock(workerMutex);
        thread = std::exchange(workerThread, nullptr);
    }
    if (!thread)
        return;
    thread->quit();
    if (thread->wait(5000))
        delete thread;
    else
        KLOG_WARN("datareceiver", "shared worker thread did not finish in 5 s; left running");
}

// Without an application object the post routine never runs: stop the thread at process exit.
struct SharedWorkerExit
{
    ~SharedWorkerExit() { stopSharedWorker(); }
} sharedWorkerExit;
} // namespace

QThread *sharedWorkerThread()
{
    std::lock_guard<std::mutex> lock(workerMutex);
    if (!workerThread) {
        workerThread = new QThread;
        workerThread->setObjectName(QStringLiteral("SharedWorker"));
        workerThread->start(QThread::InheritPriority);
        // Runs while the application object is still alive.
        if (QCoreApplication::instance())
            qAddPostRoutine(stopSharedWorker);
    }
    return workerThread;
}
