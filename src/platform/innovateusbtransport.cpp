/*
 * Two transports chosen at build time, each made by create(). On Windows the driver is reached
 * with DeviceIoControl over two handles, one for reads and one for writes and control requests,
 * and a named semaphore that only its first creator gets keeps other processes out. A read held in
 * the driver is ended by the same pipe requests that close() sends. Elsewhere a descriptor to a
 * device path is guarded by an exclusive flock, and read() waits in poll on the device and a
 * self-pipe that interrupt() writes to. read() and write() do nothing until open() succeeds, and
 * close() may be called any number of times.
 */
#include "platform/innovateusbtransport.h"

#include <QFile>
#include <cstring>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

// Control codes of the driver, sent as given; request() always passes one DWORD of input with
// them.
constexpr DWORD ReadCode = 0x22204E;
constexpr DWORD PipeRequestA = 0x22203D;
constexpr DWORD PipeRequestB = 0x222035;
constexpr DWORD WriteCode = 0x222051;
constexpr wchar_t DeviceFile[] = L"\\\\.\\IMSLM2-0";
constexpr wchar_t SemaphoreName[] = L"LM-2 USB Semaphore";

// Both handles are opened for writing with write sharing, so the second open does not fail against
// the first.
HANDLE openDevice()
{
    return CreateFileW(DeviceFile, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// DeviceIoControl without an OVERLAPPED needs somewhere to store the byte count, so a local count
// stands in when returned is null.
bool request(HANDLE device, DWORD code, DWORD input, void *output, DWORD outputSize, DWORD *returned)
{
    DWORD count = 0;
    const BOOL ok = DeviceIoControl(device, code, &input, sizeof input, output, outputSize,
                                    returned ? returned : &count, nullptr);
    return ok != FALSE;
}

void pipeRequests(HANDLE device)
{
    // Indices 0 to 3 each get request A, then request B.
    for (DWORD index = 0; index < 4; ++index) {
        request(device, PipeRequestA, index, nullptr, 0, nullptr);
        request(device, PipeRequestB, index, nullptr, 0, nullptr);
    }
}

class WinTransport : public InnovateUsbTransport
{
public:
    ~WinTransport() override { close(); }

    bool open(QString *error) override
    {
        // Initial count 0 and maximum 1; the semaphore is never waited on and serves only as a
        // named marker. ERROR_ALREADY_EXISTS means another process holds it, so the handle just
        // obtained is closed. error must not be null.
        m_semaphore = CreateSemaphoreW(nullptr, 0, 1, SemaphoreName);
        if (!m_semaphore || GetLastError() == ERROR_ALREADY_EXISTS) {
            if (m_semaphore)
                CloseHandle(m_semaphore);
            m_semaphore = nullptr;
            *error = QStringLiteral("the LM-2 is in use by another program");
            return false;
        }
        // read() uses m_reader while write() and interrupt() use m_device, so a read held in the
        // driver does not occupy the handle the others use.
        m_device = openDevice();
        m_reader = openDevice();
        if (m_device == INVALID_HANDLE_VALUE || m_reader == INVALID_HANDLE_VALUE) {
            // close() undoes whatever was opened, semaphore included, so nothing stays open after
            // a failure.
            close();
            *error = QStringLiteral("the LM-2 driver could not be opened");
            return false;
        }
        pipeRequests(m_device);
        return true;
    }

    void close() override
    {
        if (m_device != INVALID_HANDLE_VALUE) {
            // Skipped when interrupt() already sent the pipe requests; m_released is then reset
            // for the next open.
            if (!m_released)
                pipeRequests(m_device);
            CloseHandle(m_device);
        }
        m_released = false;
        if (m_reader != INVALID_HANDLE_VALUE)
            CloseHandle(m_reader);
        if (m_semaphore)
            CloseHandle(m_semaphore);
        m_device = m_reader = INVALID_HANDLE_VALUE;
        m_semaphore = nullptr;
    }

    // The driver returns what arrived; it has no time-out of its own.
    int read(quint8 *buffer, int size, int) override
    {
        quint8 block[64];
        DWORD count = 0;
        if (!request(m_reader, ReadCode, 2, block, sizeof block, &count))
            return -1;
        // The copy is cut to the smallest of what came, size and the 64-byte block; for example,
        // 20 bytes arriving with size 8 copy only the first 8.
        const int n = qMin(int(count), qMin(size, int(sizeof block)));
        memcpy(buffer, block, size_t(n));
        return n;
    }

    // The pipe requests of closing end a read the driver holds.
    void interrupt() override
    {
        // Sends nothing when not open, or again after an earlier call, until close() clears
        // m_released.
        if (m_device != INVALID_HANDLE_VALUE && !m_released) {
            pipeRequests(m_device);
            m_released = true;
        }
    }

    bool write(const char *data, int size) override
    {
        if (m_device == INVALID_HANDLE_VALUE)
            return false;
        // The input DWORD is 3, and the bytes to send go in the output buffer argument; success of
        // the control call counts as all bytes sent.
        return request(m_device, WriteCode, 3, const_cast<char *>(data), DWORD(size), nullptr);
    }

private:
    HANDLE m_semaphore = nullptr;
    HANDLE m_device = INVALID_HANDLE_VALUE;
    HANDLE m_reader = INVALID_HANDLE_VALUE;
    bool m_released = false;
};

} // namespace

std::unique_ptr<InnovateUsbTransport> InnovateUsbTransport::create(const QString &, const QString &)
{
    return std::make_unique<WinTransport>();
}

#else
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Reads errno when called, so it must come straight after the failing call; it gives, for example,
// "cannot open /dev/ttyUSB0: Permission denied".
QString systemError(const QString &what, const QString &path)
{
    return QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(strerror(errno)));
}

// Setting fd to -1 makes later calls, and close(), skip it.
void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

class PosixTransport : public InnovateUsbTransport
{
public:
    PosixTransport(const QString &devicePath, const QString &lockPath)
        : m_devicePath(devicePath), m_lockPath(lockPath)
    {
    }
    ~PosixTransport() override { close(); }

    bool open(QString *error) override
    {
        // Starting from closed means reopening first drops any earlier device and lock.
        close();
        if (m_devicePath.isEmpty()) {
            *error = QStringLiteral("no LM-2 device path is set");
            return false;
        }
        // O_NOFOLLOW refuses a symbolic link as the lock file; mode 0600 applies only when the
        // file is created.
        m_lock = ::open(QFile::encodeName(m_lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                        0600);
        if (m_lock < 0) {
            *error = systemError(QStringLiteral("cannot open the lock file"), m_lockPath);
            return false;
        }
        // LOCK_NB turns a lock held elsewhere into an immediate failure instead of a wait; the
        // lock belongs to this descriptor until it is unlocked or closed.
        if (::flock(m_lock, LOCK_EX | LOCK_NB) != 0) {
            *error = QStringLiteral("the LM-2 is in use by another program");
            closeFd(m_lock);
            return false;
        }
        // O_NONBLOCK keeps read() and write() from blocking, so poll does all the waiting;
        // O_NOCTTY keeps a terminal device from becoming the controlling terminal.
        m_device =
            ::open(QFile::encodeName(m_devicePath).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_device < 0) {
            *error = systemError(QStringLiteral("cannot open"), m_devicePath);
            close();
            return false;
        }
        // Only terminals are put in raw mode, so a pty or serial bridge passes bytes unchanged; if
        // tcgetattr fails, the settings stay as they are.
        if (::isatty(m_device)) {
            termios raw{};
            if (::tcgetattr(m_device, &raw) == 0) {
                ::cfmakeraw(&raw);
                ::tcsetattr(m_device, TCSANOW, &raw);
            }
        }
        // Both ends are non-blocking: interrupt() cannot block on a full pipe, and the drain loop
        // in read() stops once the pipe is empty.
        if (::pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0) {
            *error = systemError(QStringLiteral("cannot create a pipe for"), m_devicePath);
            close();
            return false;
        }
        return true;
    }

    void close() override
    {
        closeFd(m_device);
        closeFd(m_wake[0]);
        closeFd(m_wake[1]);
        // The lock is released explicitly before its descriptor closes.
        if (m_lock >= 0)
            ::flock(m_lock, LOCK_UN);
        closeFd(m_lock);
    }

    int read(quint8 *buffer, int size, int timeoutMs) override
    {
        if (m_device < 0)
            return -1;
        pollfd fds[2] = {{m_device, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // A timeoutMs of -1 waits without limit and 0 only checks; an interrupted poll (EINTR)
        // counts as an empty read, not a failure.
        const int ready = ::poll(fds, 2, timeoutMs);
        if (ready < 0)
            return errno == EINTR ? 0 : -1;
        // A wake byte wins over device data arriving at the same time; all pending wake bytes are
        // drained, so several interrupt() calls end only one read.
        if (fds[1].revents & POLLIN) {
            char drain[16];
            while (::read(m_wake[0], drain, sizeof drain) > 0) {
            }
            return 0;
        }
        if (fds[0].revents & POLLIN) {
            // At most 64 bytes per call, even when size is larger.
            const ssize_t n = ::read(m_device, buffer, size_t(qMin(size, 64)));
            if (n > 0)
                return int(n);
            // A read of 0 bytes (end of file, such as a closed pty or FIFO writer) counts as
            // failure.
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return 0;
            return -1;
        }
        // An error or hang-up is reported only when no data is readable; readable data is taken
        // first by the branch above.
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            return -1;
        return 0;
    }

    void interrupt() override
    {
        if (m_wake[1] >= 0) {
            const char byte = 1;
            (void)!::write(m_wake[1], &byte, 1);
        }
    }

    bool write(const char *data, int size) override
    {
        if (m_device < 0)
            return false;
        // Each pass without progress waits up to 100 ms for the device to accept more; ten such
        // passes in a row end the loop, and any progress resets the count. For example, 3 of 10
        // bytes sent followed by ten stalls returns false.
        int done = 0;
        // A device that takes nothing for a second is given up on.
        for (int idle = 0; done < size && idle < 10;) {
            const ssize_t n = ::write(m_device, data + done, size_t(size - done));
            if (n > 0) {
                done += int(n);
                idle = 0;
                continue;
            }
            // EAGAIN, EINTR and a zero-byte write count as a stall; any other error fails at once.
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            pollfd out{m_device, POLLOUT, 0};
            ::poll(&out, 1, 100);
            ++idle;
        }
        return done == size;
    }

private:
    QString m_devicePath;
    QString m_lockPath;
    int m_lock = -1;
    int m_device = -1;
    int m_wake[2] = {-1, -1};
};

} // namespace

// The paths are only stored here; open() is what checks them.
std::unique_ptr<InnovateUsbTransport> InnovateUsbTransport::create(const QString &devicePath,
                                                                   const QString &lockPath)
{
    return std::make_unique<PosixTransport>(devicePath, lockPath);
}
#endif
