/*
 * Runs the LM-2 link as one shared Session. open() builds the transport and starts a detached
 * reader thread. readLoop copies each read into the session's ring through append, and the handler
 * pulls the bytes out with readByte after bytesArrived. The ring, its positions and the notify
 * flag are guarded by ringMutex, while the stop flag and the drop count are atomics. close() takes
 * the session out of g_session first, so the static calls see no device at once, and then waits
 * for the thread before it closes the transport.
 */
#include "sensors/innovateusbdevice.h"
#include "base/appsettings.h"
#include "base/klog.h"
#include "platform/innovateusbtransport.h"

#include <QDir>
#include <QMutex>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr const char *Cat = "innovatestream";
// The reader's longest wait per read, so that it sees the stop flag without an interrupt.
constexpr int ReadWaitMs = 50;

// What the reader thread and the device share; the thread keeps it alive until it has ended.
struct Session
{
    std::unique_ptr<InnovateUsbTransport> transport;
    std::atomic<bool> run{true};

    std::mutex doneMutex;
    std::condition_variable doneCondition;
    bool done = false;

    QMutex ringMutex;
    quint8 ring[InnovateUsbDevice::RingSize] = {};
    int readPos = 0;
    int writePos = 0;
    // Set when an append stored bytes and raised bytesArrived, and cleared only when readByte
    // finds the ring empty, so one signal covers every byte until the consumer has drained them
    // all.
    bool notifyPending = false;
    std::atomic<quint64> dropped{0};
    // Whether the last append dropped bytes (one log line per overflow episode).
    bool overflowing = false;
};

// Shared by the open device and its reader thread; null means no device is open in this process.
std::shared_ptr<Session> g_session;
// Drop count of the last session, kept after close so that droppedBytes still reports it.
quint64 g_lastDropped = 0;
QString g_lastError;

// One slot always stays empty so that readPos == writePos means empty, which caps the ring at
// RingSize - 1 bytes. With readPos 0, writePos 500 and 20 incoming bytes, slots 500..510 take 11
// bytes and the other 9 are dropped. The signal is emitted after the lock is released.
void append(Session &session, const quint8 *bytes, int count)
{
    bool notify = false;
    int dropped = 0;
    {
        QMutexLocker lock(&session.ringMutex);
        for (int i = 0; i < count; ++i) {
            const int next = (session.writePos + 1) % InnovateUsbDevice::RingSize;
            if (next == session.readPos) {
                dropped = count - i;
                break;
            }
            session.ring[session.writePos] = bytes[i];
            session.writePos = next;
        }
        if (count > dropped && !session.notifyPending) {
            session.notifyPending = true;
            notify = true;
        }
        if (dropped) {
            session.dropped += quint64(dropped);
            if (!session.overflowing)
                KLOG_WARN(Cat, "InnovateStreamHandler: USB ring full, incoming bytes dropped");
        }
        session.overflowing = dropped != 0;
    }
    if (notify)
        emit InnovateUsbDevice::instance()->bytesArrived();
}

// Takes its own reference to the session, so the transport stays alive even if close() stops
// waiting. A negative read ends the loop, while zero only means the wait ran out and the run flag
// is checked again.
void readLoop(std::shared_ptr<Session> session)
{
    quint8 buffer[64];
    while (session->run.load()) {
        const int n = session->transport->read(buffer, int(sizeof buffer), ReadWaitMs);
        if (n < 0) {
            KLOG_ERROR(Cat, "InnovateStreamHandler: USB read failed, reader ends");
            break;
        }
        if (n > 0)
            append(*session, buffer, n);
    }
    // done is set under doneMutex so that the predicate in close()'s wait_for cannot miss it.
    std::lock_guard<std::mutex> lock(session->doneMutex);
    session->done = true;
    session->doneCondition.notify_all();
}

} // namespace

InnovateUsbDevice *InnovateUsbDevice::instance()
{
    static InnovateUsbDevice *device = new InnovateUsbDevice;
    return device;
}

QString InnovateUsbDevice::devicePath()
{
    return AppSettings::instance()
        .value(QString::fromLatin1(SettingsGroup), QString::fromLatin1(DeviceKey))
        .toString();
}

QString InnovateUsbDevice::lockPath()
{
    const QString path = AppSettings::instance()
                             .value(QString::fromLatin1(SettingsGroup), QString::fromLatin1(LockKey))
                             .toString();
    return path.isEmpty() ? QDir::temp().filePath(QStringLiteral("korvu-innovate-lm2.lock")) : path;
}

int InnovateUsbDevice::open()
{
    // Makes sure the signalling object exists, created on the calling thread, before any reader
    // thread emits from it.
    instance();
    if (g_session) {
        g_lastError = QStringLiteral("the LM-2 is already in use in this program");
        return 0;
    }
    auto session = std::make_shared<Session>();
    session->transport = InnovateUsbTransport::create(devicePath(), lockPath());
    QString error;
    if (!session->transport->open(&error)) {
        g_lastError = error;
        KLOG_ERROR(Cat, "InnovateStreamHandler: USB open failed: %s", qUtf8Printable(error));
        return 0;
    }
    g_lastError.clear();
    g_lastDropped = 0;
    // Set before the thread starts, so a second open() in this process is refused.
    g_session = session;
    std::thread reader(readLoop, session);
    reader.detach();
    return 1;
}

void InnovateUsbDevice::close()
{
    // Taken out first, so isOpen, hasData and readByte report no device from here on, while this
    // local keeps the session alive.
    const std::shared_ptr<Session> session = std::exchange(g_session, nullptr);
    if (!session)
        return;
    g_lastDropped = session->dropped.load();
    session->run = false;
    // Wakes a read that is waiting, so the reader sees run == false without waiting out the rest
    // of ReadWaitMs.
    session->transport->interrupt();
    std::unique_lock<std::mutex> lock(session->doneMutex);
    if (session->doneCondition.wait_for(lock, std::chrono::milliseconds(CloseTimeoutMs),
                                        [&] { return session->done; })) {
        // The transport is closed only after the reader has left read().
        session->transport->close();
    } else {
        // The thread ends on its own later; it holds the session, and with it the device.
        KLOG_ERROR(Cat, "InnovateStreamHandler: USB reader did not end in time");
    }
}

bool InnovateUsbDevice::isOpen()
{
    return bool(g_session);
}

bool InnovateUsbDevice::hasData()
{
    if (!g_session)
        return false;
    QMutexLocker lock(&g_session->ringMutex);
    return g_session->readPos != g_session->writePos;
}

int InnovateUsbDevice::readByte()
{
    if (!g_session)
        return -1;
    Session &session = *g_session;
    QMutexLocker lock(&session.ringMutex);
    // Finding the ring empty re-arms the notification, so the next append signals again.
    if (session.readPos == session.writePos) {
        session.notifyPending = false;
        return -1;
    }
    const quint8 byte = session.ring[session.readPos];
    session.readPos = (session.readPos + 1) % RingSize;
    return byte;
}

qint64 InnovateUsbDevice::write(qint64 length, const char *data)
{
    // With no device open, the bytes are reported as sent.
    if (!g_session)
        return length;
    return g_session->transport->write(data, int(length)) ? length : -1;
}

quint64 InnovateUsbDevice::droppedBytes()
{
    return g_session ? g_session->dropped.load() : g_lastDropped;
}

QString InnovateUsbDevice::lastError()
{
    return g_lastError;
}
