#pragma once
#include <QObject>
#include <QString>

// The process-wide Innovate LM-2 on USB: a reader thread moves the device's bytes into a 512-byte
// ring, which the stream handler drains on its own thread. A full ring drops the incoming bytes
// (counted and logged) rather than overwriting stored ones. One user at a time, in this process
// and across processes (the transport's guard).
class InnovateUsbDevice : public QObject
{
    Q_OBJECT
public:
    static constexpr int RingSize = 512;
    // Longest wait of close() for the reader thread.
    static constexpr int CloseTimeoutMs = 2000;
    // Settings (group "innovate"): the device path and the lock file where the platform has no
    // fixed LM-2 device file.
    static constexpr const char *SettingsGroup = "innovate";
    static constexpr const char *DeviceKey = "usb_device";
    static constexpr const char *LockKey = "usb_lock";

    // The object that signals arrivals; create it on the thread that drains the ring.
    static InnovateUsbDevice *instance();

    // 1 when the device is open and the reader thread runs, else 0 (lastError says why).
    static int open();
    // Stops the reader (waiting at most CloseTimeoutMs) and releases the device; nothing when
    // none is open.
    static void close();
    static bool isOpen();
    static bool hasData();
    // The next byte of the ring, or -1 when it is empty (never waits).
    static int readByte();
    // Sends the bytes: the length when sent (also with no device open), -1 when the device
    // refused them.
    static qint64 write(qint64 length, const char *data);
    // Bytes dropped because the ring was full, since the last open.
    static quint64 droppedBytes();
    static QString lastError();
    static QString devicePath();
    static QString lockPath();

signals:
    // Bytes arrived in an empty ring (queued to the draining thread; once until it is drained).
    void bytesArrived();

private:
    InnovateUsbDevice() = default;
};
