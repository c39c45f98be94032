/*
 * Runs a blocking read loop for an external serial source on its own thread and pushes the jobs
 * built by its data handler into the shared JobRingBuffer. The object lives on the creating
 * thread, where start and stop are called. Only runLoop runs on m_thread, and it creates, opens
 * and closes the QSerialPort itself. The threads share state through atomics: m_stop ends the
 * loop, m_readLine picks line or block reading on each pass, and the other flags and counters
 * report progress. A data handler must be set before start. The handler is called only from within
 * runLoop.
 */
#include "sensors/qextrunnerthread.h"
#include "base/klog.h"
#include "jobs/jobringbuffer.h"
#include "sensors/extsourcedatahandler.h"
#include "sensors/serialsource.h"

#include <QDeadlineTimer>
#include <QSerialPort>
#include <QThread>

namespace {
constexpr const char *Cat = "qextrunnerthread";
} // namespace

using SerialSource::hexForLog;

QExtRunnerThread::QExtRunnerThread(const QString &jobName, QObject *parent)
    : QObject(parent), m_jobName(jobName)
{
    KLOG_DEBUG(Cat, "QExtRunner created with jobname:'%s'", qUtf8Printable(jobName));
    // The object stays on the creating thread (stop is called there); only runLoop runs on m_thread.
    m_thread.reset(QThread::create([this] { runLoop(); }));
    m_thread->setObjectName(QStringLiteral("ext:") + jobName);
    // The direct connection re-emits finished on the worker thread as it ends, not queued to this
    // object's thread.
    connect(m_thread.get(), &QThread::finished, this, &QExtRunnerThread::finished, Qt::DirectConnection);
}

QExtRunnerThread::~QExtRunnerThread()
{
    KLOG_DEBUG(Cat, "> ~QExtRunnerThread()");
    if (!stop()) {
        // Deleting a running QThread aborts the process: wait it out.
        KLOG_ERROR(Cat, "deleting runner '%s' whose loop has not returned; waiting for it",
                   qUtf8Printable(m_jobName));
        // Unbounded wait: the destructor blocks until runLoop returns.
        m_thread->wait();
    }
    KLOG_DEBUG(Cat, "< ~QExtRunnerThread()");
}

void QExtRunnerThread::setDataHandler(ExtSourceDataHandler *handler)
{
    m_handler = handler;
}

void QExtRunnerThread::setReadLine(bool readLine)
{
    KLOG_DEBUG(Cat, "setReadLine %d", int(readLine));
    m_readLine.store(readLine, std::memory_order_relaxed);
}

bool QExtRunnerThread::start()
{
    // A runner starts at most once. m_started is never cleared, so start after stop returns true
    // without running the thread again.
    if (m_started)
        return true;
    if (!m_handler) {
        KLOG_ERROR(Cat, "runner '%s' has no data handler; not started", qUtf8Printable(m_jobName));
        return false;
    }
    m_started = true;
    m_thread->start(QThread::InheritPriority);
    return true;
}

bool QExtRunnerThread::isRunning() const
{
    return m_thread->isRunning();
}

bool QExtRunnerThread::isFinished() const
{
    // A runner that was never started counts as finished.
    return !m_started || m_thread->isFinished();
}

bool QExtRunnerThread::stop()
{
    // The flag is set first, so a loop still running sees it on its next check even when the wait
    // below times out.
    m_stop.store(true, std::memory_order_release);
    if (!m_started || m_thread->isFinished())
        return true;
    KLOG_DEBUG(Cat, "waiting for QExtRunnerThread to finish");
    if (m_thread->wait(QDeadlineTimer(StopTimeoutMs)))
        return true;
    KLOG_ERROR(Cat, "runner '%s' did not stop within %d ms; leaving it to finish", qUtf8Printable(m_jobName),
               StopTimeoutMs);
    return false;
}

void QExtRunnerThread::publish(CJob &job, int code)
{
    // The job is moved into the new shared pointer, so the caller's object is left moved-from;
    // publishAll resets it before reusing it.
    JobRingBuffer::instance().push(JobPtr::create(std::move(job)), code);
    m_published.fetch_add(1, std::memory_order_relaxed);
}

// Waits up to timeoutMs in slices, watching the stop flag. A wait that fails at once (a port in
// error, a device gone) is paced to its slice so the loop never spins.
bool QExtRunnerThread::waitForData(QSerialPort &port, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!m_stop.load(std::memory_order_acquire)) {
        // The remaining time comes from one timer, so the slices never add up to more than
        // timeoutMs.
        const int left = int(timeoutMs - waited.elapsed());
        if (left <= 0)
            return false;
        const int slice = qMin(left, WaitSliceMs);
        QElapsedTimer sliceTimer;
        sliceTimer.start();
        // Bytes already buffered return at once, without waiting.
        if (port.bytesAvailable() > 0 || port.waitForReadyRead(slice))
            return true;
        // A wait that fails at once would make the loop spin, so the error is cleared and the rest
        // of the slice is slept off; a plain time-out has already used its slice.
        if (port.error() != QSerialPort::NoError && port.error() != QSerialPort::TimeoutError) {
            port.clearError();
            const qint64 rest = slice - sliceTimer.elapsed();
            if (rest > 0)
                QThread::msleep(quint64(rest));
        }
    }
    return false;
}

void QExtRunnerThread::handOver(QByteArray &data, QElapsedTimer &passTimer)
{
    CJob job;
    bool jobReady = false;
    m_handler->onDataReceived(data, job, jobReady);
    publishAll(job, jobReady, passTimer);
}

void QExtRunnerThread::handOverLine(QByteArrayView line, QElapsedTimer &passTimer)
{
    CJob job;
    bool jobReady = false;
    m_handler->onLineReceived(line, job, jobReady);
    publishAll(job, jobReady, passTimer);
}

void QExtRunnerThread::publishAll(CJob &job, bool jobReady, QElapsedTimer &passTimer)
{
    for (;;) {
        if (jobReady) {
            // This is the time since the previous published job or since the loop began, not the
            // handler's run time. Jobs published 40 and 95 ms after the start get 40 and 55.
            job.execTimeMs = passTimer.elapsed();
            KLOG_DEBUG(Cat, "job ready, run time: %lld ms", static_cast<long long>(job.execTimeMs));
            publish(job, 0);
            passTimer.restart();
        }
        // Jobs the handler still holds are drawn out by calling it again with empty data, until
        // none is pending or a stop is asked for.
        if (m_stop.load(std::memory_order_acquire) || !m_handler->hasPendingJob())
            return;
        job = CJob();
        jobReady = false;
        QByteArray none;
        m_handler->onDataReceived(none, job, jobReady);
    }
}

void QExtRunnerThread::readLines(QSerialPort &port, QElapsedTimer &passTimer)
{
    // Waits only one slice, so a switch to block mode or a stop is seen within WaitSliceMs.
    if (!waitForData(port, WaitSliceMs))
        return;
    const QByteArray chunk = port.readAll();
    const quint64 droppedBefore = m_lines.droppedLines();
    // The callback returns false to end the feeding once stop is set.
    m_lines.feed(chunk, [&](QByteArrayView line) {
        KLOG_DEBUG(Cat, "readLine: ready, data: '%s'", hexForLog(line).constData());
        handOverLine(line, passTimer);
        return !m_stop.load(std::memory_order_acquire);
    });
    const quint64 dropped = m_lines.droppedLines();
    if (dropped != droppedBefore) {
        // The first drop is logged as a warning; later ones go to debug output with the running
        // total.
        if (droppedBefore == 0)
            KLOG_WARN(Cat, "'%s': line longer than %d bytes without CR dropped; resyncing at the next CR",
                      qUtf8Printable(m_jobName), int(MaxLineBytes));
        else
            KLOG_DEBUG(Cat, "'%s': %llu over-long lines dropped so far", qUtf8Printable(m_jobName),
                       static_cast<unsigned long long>(dropped));
        m_droppedLines.store(dropped, std::memory_order_relaxed);
    }
}

void QExtRunnerThread::readBlock(QSerialPort &port, QElapsedTimer &passTimer)
{
    // Short waits, so a change of mode is taken up soon; silence is reported once per stretch.
    if (!waitForData(port, WaitSliceMs)) {
        // m_silence counts from the last data, so the notice comes once after ReadTimeoutMs of
        // quiet and again only after data has arrived in between.
        if (!m_silenceLogged && m_silence.elapsed() >= ReadTimeoutMs) {
            KLOG_INFO(Cat, "waitForReadyRead timeout");
            m_silenceLogged = true;
        }
        return;
    }
    m_silence.restart();
    m_silenceLogged = false;
    QByteArray data = port.read(MaxBlockBytes);
    // A burst still arriving is gathered, bounded in time and size.
    QElapsedTimer gather;
    gather.start();
    // Keeps reading while bytes still arrive, up to MaxBlockBytes or BlockGatherMs, waiting 5 ms
    // whenever the buffer runs dry.
    while (port.bytesAvailable() > 0 && data.size() < MaxBlockBytes && gather.elapsed() < BlockGatherMs &&
           !m_stop.load(std::memory_order_acquire)) {
        data += port.read(MaxBlockBytes - data.size());
        if (port.bytesAvailable() == 0)
            port.waitForReadyRead(5);
    }
    KLOG_DEBUG(Cat, "read %d bytes:'%s'", int(data.size()), hexForLog(data).constData());
    handOver(data, passTimer);
}

void QExtRunnerThread::runLoop()
{
    KLOG_DEBUG(Cat, ">ExtRunnerThread runLoop()");
    // The settings are read once, when the loop begins.
    const ComSettings settings = m_handler->comSettings();
    QSerialPort port;
    port.setPortName(settings.portName);
    // Bounds what one wait can buffer.
    port.setReadBufferSize(MaxBlockBytes);
    if (!port.open(QIODevice::ReadWrite)) {
        KLOG_ERROR(Cat, "open port failed: '%s': %s", qUtf8Printable(settings.portName),
                   qUtf8Printable(port.errorString()));
        CJob job;
        bool jobReady = false;
        QByteArray none;
        // The handler is asked for a job with empty data, so the failure job carries whatever the
        // handler fills in before errorText is set.
        m_handler->onDataReceived(none, job, jobReady);
        // The plot window shows this text: it names the port and why it did not open.
        job.errorText =
            "failed to open port " + settings.portName.toUtf8() + ": " + port.errorString().toUtf8();
        publish(job, OpenFailedCode);
        // The reason is stored before the release store of m_openFailed, so a thread that reads
        // the flag with acquire also sees the text.
        m_openFailureReason = port.errorString();
        m_openFailed.store(true, std::memory_order_release);
        // Emitted from the worker thread; receivers on other threads get it queued under the
        // default connection type.
        emit openFailed(m_openFailureReason);
        KLOG_DEBUG(Cat, "<ExtRunnerThread runLoop()");
        return;
    }
    KLOG_INFO(Cat, "open port OK: '%s' at %d baud", qUtf8Printable(settings.portName), settings.baudRate);
    SerialSource::applyComSettings(port, settings, Cat);
    m_portOpen.store(true, std::memory_order_release);
    emit portOpened();

    QElapsedTimer passTimer;
    passTimer.start();
    m_silence.start();
    while (!m_stop.load(std::memory_order_acquire)) {
        // Read on every pass, so setReadLine takes effect within one slice.
        if (m_readLine.load(std::memory_order_relaxed))
            readLines(port, passTimer);
        else
            readBlock(port, passTimer);
    }
    // The port is closed on the thread that opened it.
    port.close();
    m_portOpen.store(false, std::memory_order_release);
    KLOG_DEBUG(Cat, "<ExtRunnerThread runLoop()");
}
