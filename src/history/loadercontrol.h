#pragma once
#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

class QObject;
class QThread;
struct sqlite3;

// The hand-over between a loader (GUI thread) and its worker thread: numbered requests, the
// resume/abort handshake after every chunk, the one chunk in flight, and the SQLite handle an
// abort interrupts. A request that arrives while another runs queues behind it; an abort ends the
// running request and every one queued before the abort.
class LoaderControl
{
public:
    LoaderControl() = default;
    LoaderControl(const LoaderControl &) = delete;
    LoaderControl &operator=(const LoaderControl &) = delete;

    // GUI side.
    void requested();
    void resume();
    void abort();
    // Aborts everything, now and later (destructor).
    void shutDown();

    // Worker side: takes the next request; its resume flag starts cleared.
    void begin();
    bool aborted() const { return m_abortThrough.load(std::memory_order_acquire) >= m_current; }
    // Blocks until resume or abort; false when aborted.
    bool waitForResume();
    // Sleeps up to ms unless aborted; false when aborted.
    bool pause(int ms);
    // Set while the current request is running and not aborted (for readers that poll a flag).
    const std::atomic<bool> *cancelFlag() const { return &m_cancel; }
    void setInterruptTarget(sqlite3 *db);

    // The chunk handed from the worker to the loader's thread; freed when nobody takes it.
    template <typename T> void post(T *chunk)
    {
        std::lock_guard lock(m_mutex);
        m_chunk = Chunk(chunk, [](void *p) { delete static_cast<T *>(p); });
    }
    template <typename T> T *take()
    {
        std::lock_guard lock(m_mutex);
        return static_cast<T *>(m_chunk.release());
    }

    // Asks the thread to quit and joins it (at most 5000 ms). A thread that does not end is
    // logged with the class name and left running with its worker, which it deletes when it ends.
    static void stopThread(QThread *thread, LoaderControl &control, const char *className);
    // Moves the worker onto the thread, has it deleted when the thread ends, starts the thread.
    static void startThread(QThread *thread, QObject *worker);

private:
    void abortThrough(quint64 request);

    using Chunk = std::unique_ptr<void, void (*)(void *)>;
    // Standard primitives: their hand-overs are visible to ThreadSanitizer.
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_resume = false;
    quint64 m_requested = 0;                // GUI side
    quint64 m_current = 0;                  // worker side
    std::atomic<quint64> m_abortThrough{0}; // requests up to this number are aborted
    std::atomic<bool> m_cancel{false};
    sqlite3 *m_interruptTarget = nullptr;
    Chunk m_chunk{nullptr, [](void *) {}};
};
