#pragma once
#include "base/perftimer.h"
#include "jobs/cjob.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <atomic>

class DataReceiverJobHandler;
class QTimer;
struct JobRingCursor;

// A result window's reader of the finished-job ring. It lives on the shared worker thread and
// drains its own cursor there when the ring wakes it after a publish (at most once per drain
// interval; a short timer covers the rest of an interval), keeps the jobs of the window's queue
// key (job key, full stop, ECU name) and calls the window's handler for each successful one.
// Nothing runs while nothing is published.
class DataReceiver : public QObject
{
    Q_OBJECT
public:
    explicit DataReceiver(DataReceiverJobHandler &handler, QObject *parent = nullptr);
    ~DataReceiver() override;

    // The window's side of the life cycle: a started receiver on the shared worker thread, and
    // its disposal when the window closes (no handler call runs or starts once detach returns).
    static DataReceiver *attach(DataReceiverJobHandler &handler, const CJob *job, int intervalMs);
    static void detach(DataReceiver *receiver);

    // Before the receiver is moved to its thread. Null is ignored; without a job every job passes.
    void setJob(const CJob *job);
    // Any thread. A stopped receiver drops every job; after setStopped(true) returns from another
    // thread no handler call of this receiver is still running.
    void setStopped(bool stopped);
    bool isStopped() const { return m_stopped.load(std::memory_order_acquire); }

    // Any thread: a shared copy of the last job that passed the filter (null before the first).
    JobPtr lastJob() const;
    int lastResult() const { return m_lastResult.load(std::memory_order_relaxed); }
    quint64 receivedCount() const { return m_receivedCount.load(std::memory_order_relaxed); }
    int drainInterval() const { return m_intervalMs.load(std::memory_order_relaxed); }
    // Drains of the ring run so far.
    quint64 drainCount() const { return m_drainCount.load(std::memory_order_relaxed); }

public slots:
    // Registers the cursor at once (publishes from now on are received); publishes then wake the
    // receiver on its thread. Only the first call counts.
    void startRingDrain(int intervalMs = 100);
    // Any thread; the cursor stays registered in the ring.
    void stopRingDrain();
    void drainRingBuffer();
    void onJobFinished(JobPtr argJob, int result);

private:
    bool passes(const CJob &job) const;
    // On the receiver's thread after a publish: drains now or once the interval since the last
    // drain is over.
    void onPublished();
    void stopTimer();

    JobPtr m_lastJob;
    mutable QMutex m_lastJobMutex;
    std::atomic<int> m_lastResult{0};
    std::atomic<quint64> m_receivedCount{0};
    CJob m_watchedJob;
    QByteArray m_watchedKey;
    QByteArray m_watchedEcu;
    bool m_filterSet = false;
    QHash<QByteArray, int> m_resultCounts;
    DataReceiverJobHandler &m_handler;
    // Held around every handler call; setStopped(true) takes it to wait one out.
    QMutex m_handlerMutex;
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_draining{false};
    std::atomic<int> m_intervalMs{0};
    std::atomic<quint64> m_drainCount{0};
    PerfTimer m_jobTimer;
    PerfTimer m_drainTimer;
    QTimer *m_timer = nullptr; // single shot: the rest of a drain interval
    QElapsedTimer m_sinceDrain;
    std::atomic<JobRingCursor *> m_cursor{nullptr};
    QMetaObject::Connection m_finishedConnection;
};
