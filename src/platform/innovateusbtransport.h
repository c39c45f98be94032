#pragma once
#include <QString>
#include <QtGlobal>

#include <memory>

// The byte pipe to an Innovate LM-2 on USB, with the cross-process guard that lets one program at
// a time use it. On Windows it is the LM-2 driver's device file and its named semaphore; elsewhere
// a character device or FIFO path (for example a pty or a USB serial bridge) guarded by an flock
// on a lock file, which the system frees when its holder dies.
class InnovateUsbTransport
{
public:
    virtual ~InnovateUsbTransport() = default;

    // Takes the guard and opens the device; false with a reason otherwise (nothing kept open).
    virtual bool open(QString *error) = 0;
    // Releases the device and the guard; nothing when not open.
    virtual void close() = 0;
    // Reader thread: waits at most timeoutMs for bytes (at most size, and at most 64 per call).
    // The count read, 0 when none came or interrupt() was called, -1 when the device failed.
    virtual int read(quint8 *buffer, int size, int timeoutMs) = 0;
    // Ends a read() in progress early; any thread.
    virtual void interrupt() = 0;
    // Sends all bytes; false when the device is not open or refused them.
    virtual bool write(const char *data, int size) = 0;

    // The platform's transport. devicePath and lockPath are used where the platform has no fixed
    // device (not on Windows); an empty device path makes open() fail.
    static std::unique_ptr<InnovateUsbTransport> create(const QString &devicePath, const QString &lockPath);
};
