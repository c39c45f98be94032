/*
 * Runs a CANAdapter on its own high-priority thread and tears it down from the owner's thread.
 * start moves the adapter to a new thread whose started signal runs the blocking loop. stop asks
 * the loop to end, waits a bounded time and deletes both, or hands their deletion to the thread's
 * finished signal. Settings read after stop come from a snapshot.
 */
#include "sensors/canadapterfe.h"
#include "base/klog.h"
#include "sensors/canadapter.h"

#include <QDeadlineTimer>
#include <QThread>

namespace {
constexpr const char *Cat = "can";
} // namespace

CANAdapterFE::CANAdapterFE(const QString &jobName, QObject *plotWindow, QObject *parent)
    : QObject(parent), m_adapter(new CANAdapter(jobName)), m_plotWindow(plotWindow)
{
    m_adapter->connectStartTime(plotWindow);
    // Queued, so these signals, emitted on the loop's thread, reach this object on its own thread.
    connect(m_adapter, &CANAdapter::connected, this, &CANAdapterFE::connected, Qt::QueuedConnection);
    connect(m_adapter, &CANAdapter::error, this, &CANAdapterFE::error, Qt::QueuedConnection);
}

CANAdapterFE::~CANAdapterFE()
{
    stop();
}

ComSettings CANAdapterFE::comSettings() const
{
    return m_adapter ? m_adapter->comSettings() : m_settingsAfterStop;
}

void CANAdapterFE::setComSettings(const ComSettings &settings)
{
    if (m_adapter)
        m_adapter->setComSettings(settings);
}

bool CANAdapterFE::start()
{
    // Only one thread per object: after stop m_adapter is null, and after start m_thread is set.
    if (!m_adapter || m_thread)
        return false;
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("can:") + m_adapter->jobName());
    // Moved before the thread starts, so startLoop, run from started, executes on the new thread.
    m_adapter->moveToThread(m_thread);
    connect(m_thread, &QThread::started, m_adapter, &CANAdapter::startLoop);
    m_thread->start(QThread::HighPriority);
    return true;
}

void CANAdapterFE::stop()
{
    if (!m_adapter)
        return;
    KLOG_DEBUG(Cat, "canadapterfe: stop");
    // Clearing both members first makes any later stop, such as the destructor's, return at once.
    CANAdapter *adapter = std::exchange(m_adapter, nullptr);
    QThread *thread = std::exchange(m_thread, nullptr);
    // Taken before the adapter can be deleted, so comSettings still answers after stop.
    m_settingsAfterStop = adapter->comSettings();
    adapter->stop();
    if (!thread) {
        delete adapter;
        return;
    }
    thread->quit();
    if (thread->wait(QDeadlineTimer(StopTimeoutMs))) {
        delete adapter;
        delete thread;
        return;
    }
    // Its loop is stuck in a call: both go once the thread ends.
    KLOG_ERROR(Cat, "canadapterfe: loop did not end within %d ms; leaving it to finish", StopTimeoutMs);
    // The stuck adapter's late connected or error signals must not reach this object, which may be
    // gone by then.
    adapter->disconnect(this);
    // The thread object cannot delete itself while emitting finished, so deleteLater defers it.
    connect(thread, &QThread::finished, thread, [adapter, thread] {
        delete adapter;
        thread->deleteLater();
    });
}
