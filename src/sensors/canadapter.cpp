/*
 * Drives a serial CAN adapter on whichever thread calls startLoop. It opens the port, sends the
 * set-up command list, then reads chunks until stop() sets m_stopRequested, feeding each chunk
 * together with a host time in milliseconds to CANDecoder. Every decoded frame refills the reused
 * job m_job from the decoder and pushes a new job built from it into JobRingBuffer. The first
 * frame also publishes the start time to KorvuGlobalData and the plot window. The port lives on
 * startLoop's stack, so other threads reach the loop only through the atomic members and the
 * mutex-guarded settings.
 */
#include "sensors/canadapter.h"
#include "base/klog.h"
#include "jobs/jobringbuffer.h"
#include "jobs/korvuglobaldata.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QSerialPort>
#include <QThread>

namespace {
constexpr const char *Cat = "can";
} // namespace

using SerialSource::hexForLog;

// Sent first in the set-up list and again when the loop ends, so the adapter's channel is closed
// both before set-up and on the way out.
const QByteArray CANAdapter::CloseCommand("\rC\r");

// An entry with a second number waits up to that many milliseconds for its write to drain before
// the next command; the others are written back to back.
const QList<CANAdapter::Command> &CANAdapter::setupCommands()
{
    // Registers of the adapter's CAN controller: 0x2D cleared, both acceptance masks compare
    // identifier bits 0-6, the six filters take 0x0AA, 0x0CE, 0x0AA, 0x0CE, 0x1A0 and 0x1A0.
    static const QList<Command> commands{
        {CloseCommand},  {"Z1\r"},    {"W2D00\r"},     {"W200f\r"}, {"W21e0\r"},      {"W2200\r"},
        {"W2300\r", 20}, {"W0015\r"}, {"W0140\r"},     {"W0200\r"}, {"W0300\r", 20},  {"W0419\r"},
        {"W05c0\r"},     {"W0600\r"}, {"W0700\r", 20}, {"W240f\r"}, {"W25e0\r"},      {"W2600\r"},
        {"W2700\r", 20}, {"W0815\r"}, {"W0940\r"},     {"W0a00\r"}, {"W0b00\r", 20},  {"W1019\r"},
        {"W11c0\r"},     {"W1200\r"}, {"W1300\r", 20}, {"W1434\r"}, {"W1500\r"},      {"W1600\r"},
        {"W1700\r", 20}, {"W1834\r"}, {"W1900\r"},     {"W1a00\r"}, {"W1b00\r", 100}, {"S6\r", 100},
        {"O\r", 100},
    };
    return commands;
}

CANAdapter::CANAdapter(const QString &jobName, QObject *parent) : QObject(parent), m_jobName(jobName)
{
    m_job.ecu = EcuName;
    m_job.jobName = jobName.toUtf8();
}

CANAdapter::~CANAdapter()
{
    // The front end deletes the adapter only after its loop has returned.
    stop();
}

ComSettings CANAdapter::comSettings() const
{
    QMutexLocker lock(&m_settingsMutex);
    return m_comSettings;
}

void CANAdapter::setComSettings(const ComSettings &settings)
{
    QMutexLocker lock(&m_settingsMutex);
    m_comSettings = settings;
}

// Call this before the loop starts. A null window only clears m_plotWindow and connects nothing.
void CANAdapter::connectStartTime(QObject *plotWindow)
{
    m_plotWindow = plotWindow;
    if (!plotWindow)
        return;
    // The window's slot takes a signed time; the context object makes the call queued to its thread.
    connect(this, &CANAdapter::usbTinStartTimeChanged, plotWindow, [plotWindow](quint64 startTime) {
        QMetaObject::invokeMethod(plotWindow, "setStartTime", Qt::DirectConnection,
                                  Q_ARG(qint64, qint64(startTime)));
    });
}

// Does nothing; the adapter reads only once startLoop is called.
void CANAdapter::start() {}

void CANAdapter::stop()
{
    // Only sets the flag. setUp checks it before each command and readLoop before each wait, so
    // the loop ends within about one command's wait or one WaitSliceMs slice.
    m_stopRequested.store(true, std::memory_order_release);
}

void CANAdapter::startLoop()
{
    const QString portName = comSettings().portName;
    KLOG_INFO(Cat, "canadapter: startLoop");
    KLOG_INFO(Cat, "canadapter: port %s", qUtf8Printable(portName));
    // A stop requested before the loop starts means the port is never opened.
    if (m_stopRequested.load(std::memory_order_acquire))
        return;
    QSerialPort port;
    port.close();
    port.setPortName(portName);
    port.setReadBufferSize(ReadBufferBytes);
    if (!port.open(QIODevice::ReadWrite)) {
        KLOG_ERROR(Cat, "canadapter: port %s open failed: %s", qUtf8Printable(portName),
                   qUtf8Printable(port.errorString()));
        const QString text = QStringLiteral("port:") + portName + QStringLiteral(" not opened");
        // The plot window shows the failure job; the set-up window hears the signal.
        SerialSource::publishOpenFailure(EcuName, m_job.jobName, text.toUtf8());
        emit error(text);
        return;
    }
    // A false setUp, meaning a stop arrived during set-up, skips the read loop, but the close
    // command below is still sent.
    if (setUp(port)) {
        m_running.store(true, std::memory_order_release);
        emit connected();
        readLoop(port);
    }
    // The channel is closed from the thread that owns the port.
    port.write(CloseCommand);
    port.waitForBytesWritten(WaitSliceMs);
    port.flush();
    port.close();
    m_running.store(false, std::memory_order_release);
    const quint64 shortFrames = m_decoder.shortFrames();
    KLOG_INFO(Cat,
              "canadapter: loop ended: %llu frames, %llu jobs, %llu other lines, %llu short frames, "
              "%llu over-long lines",
              static_cast<unsigned long long>(m_decoder.frames()),
              static_cast<unsigned long long>(publishedCount()),
              static_cast<unsigned long long>(m_decoder.skippedLines()),
              static_cast<unsigned long long>(shortFrames),
              static_cast<unsigned long long>(m_decoder.droppedLines()));
}

// Line settings, then the adapter's set-up commands; false when stopped meanwhile.
bool CANAdapter::setUp(QSerialPort &port)
{
    // Drops anything left in the port's buffers before the line is configured.
    port.clear();
    port.flush();
    port.waitForBytesWritten(100);
    ComSettings line;
    line.baudRate = BaudRate;
    line.dataBits = QSerialPort::Data8;
    line.parity = QSerialPort::NoParity;
    line.stopBits = QSerialPort::OneStop;
    line.flowControl = QSerialPort::NoFlowControl;
    SerialSource::applyComSettings(port, line, Cat);
    // A pty has no modem lines: the refusal is logged and the adapter used all the same.
    if (!port.setRequestToSend(false))
        KLOG_WARN(Cat, "canadapter: RTS off refused: %s", qUtf8Printable(port.errorString()));
    if (!port.setDataTerminalReady(false))
        KLOG_WARN(Cat, "canadapter: DTR off refused: %s", qUtf8Printable(port.errorString()));
    port.clearError();

    for (const Command &command : setupCommands()) {
        // Checked before every command, so a stop during set-up returns at the next command and
        // the rest are never sent.
        if (m_stopRequested.load(std::memory_order_acquire))
            return false;
        port.write(command.bytes);
        if (command.waitMs > 0)
            port.waitForBytesWritten(command.waitMs);
    }
    // Gives the last writes a slice to drain. The adapter's replies to the commands are logged,
    // and the buffer is emptied before the decoder starts, so those replies never reach the
    // decoder.
    port.waitForBytesWritten(WaitSliceMs);
    KLOG_INFO(Cat, "canadapter: init read: %s", hexForLog(port.readAll()).constData());
    (void)port.readAll();
    return !m_stopRequested.load(std::memory_order_acquire);
}

void CANAdapter::readLoop(QSerialPort &port)
{
    QElapsedTimer elapsed;
    KLOG_DEBUG(Cat, "canadapter: timer type: %d", int(QElapsedTimer::clockType()));
    // Each chunk's host time is this start value plus QElapsedTimer's elapsed time, rather than a
    // fresh wall-clock reading per chunk.
    const qint64 w0 = QDateTime::currentMSecsSinceEpoch();
    elapsed.start();
    // Resets the decoder's state before the first chunk of this session.
    m_decoder.restart();
    KLOG_DEBUG(Cat, "start loop");
    bool portErrorLogged = false;
    while (!m_stopRequested.load(std::memory_order_acquire)) {
        // Data already buffered is read straight away. Only an empty buffer waits, for at most one
        // slice, so the stop flag is checked at least once per WaitSliceMs.
        if (port.bytesAvailable() == 0) {
            QElapsedTimer slice;
            slice.start();
            if (!port.waitForReadyRead(WaitSliceMs)) {
                const QSerialPort::SerialPortError err = port.error();
                if (err != QSerialPort::NoError && err != QSerialPort::TimeoutError) {
                    // A port in error (adapter unplugged) fails at once: paced to the slice.
                    if (!portErrorLogged)
                        KLOG_ERROR(Cat, "canadapter: read failed: %s", qUtf8Printable(port.errorString()));
                    portErrorLogged = true;
                    port.clearError();
                    // Example: with a 100 ms slice and a failure after 3 ms, the thread sleeps 97
                    // ms, so a dead port costs one pass per slice instead of a busy loop.
                    const qint64 rest = WaitSliceMs - slice.elapsed();
                    if (rest > 0)
                        QThread::msleep(quint64(rest));
                } else {
                    KLOG_TRACE(Cat, "canadapter timeout in read");
                }
                continue;
            }
        }
        const QByteArray chunk = port.readAll();
        const qint64 hostMs = w0 + elapsed.elapsed();
        KLOG_TRACE(Cat, "usb recv:%s,systime:%lld,av:%lld", hexForLog(chunk).constData(),
                   static_cast<long long>(hostMs), static_cast<long long>(port.bytesAvailable()));
        // For one chunk, feed may call publishFrame any number of times, zero included, always on
        // this thread.
        m_decoder.feed(chunk, hostMs, [this](const CANDecoder::Decoded &decoded) { publishFrame(decoded); });
        logSkipped();
    }
}

void CANAdapter::publishFrame(const CANDecoder::Decoded &decoded)
{
    // The decoder flags one frame as first. Its start time goes to m_startTime, to KorvuGlobalData
    // and, through the signal, to the plot window connected in connectStartTime.
    if (decoded.first) {
        const qint64 start = m_decoder.startMs();
        m_startTime.store(start, std::memory_order_release);
        KorvuGlobalData::instance()->usbTinStartMs.store(start);
        KLOG_INFO(Cat, "canadapter: start time %lld", static_cast<long long>(start));
        emit usbTinStartTimeChanged(quint64(start));
    }
    KLOG_TRACE(Cat, "frame id:%03x ts:%d lastExecTime=%lld, usbTinTimeFromstart:%lld",
               unsigned(decoded.frame.identifier), int(decoded.frame.timeStamp),
               static_cast<long long>(decoded.execMs), static_cast<long long>(decoded.adapterMs));
    // m_job is reused: its results are refilled from the decoder and its time is set, then a new
    // JobPtr is created from it for the ring.
    m_decoder.fillResults(m_job);
    m_job.lastExecMs = decoded.execMs;
    JobRingBuffer::instance().push(JobPtr::create(m_job), 0);
    m_published.fetch_add(1, std::memory_order_relaxed);
}

// What is skipped is logged once per kind (acknowledgements are normal, so only at INFO); the counts
// go to the log when the loop ends.
void CANAdapter::logSkipped()
{
    // Each m_logged* field holds the count at the moment its message was first logged; staying
    // non-zero afterwards keeps that message to once per adapter.
    const quint64 skipped = m_decoder.skippedLines();
    m_skipped.store(skipped, std::memory_order_relaxed);
    if (skipped && !m_loggedSkipped) {
        KLOG_INFO(Cat, "canadapter: lines that are not standard data frames are skipped (first: '%s')",
                  m_decoder.firstSkippedLine().toHex().constData());
        m_loggedSkipped = skipped;
    }
    if (m_decoder.shortFrames() && !m_loggedShort) {
        KLOG_WARN(Cat, "canadapter: frames with fewer data bytes than their signals read are skipped");
        m_loggedShort = m_decoder.shortFrames();
    }
    if (m_decoder.droppedLines() && !m_loggedDropped) {
        KLOG_WARN(Cat, "canadapter: line longer than %d bytes without CR dropped; resyncing at the next CR",
                  int(CANDecoder::MaxLineBytes));
        m_loggedDropped = m_decoder.droppedLines();
    }
}
