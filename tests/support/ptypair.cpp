/*
 * Starts socat to join two pseudo-terminals, reads their names from its log, and opens both ends
 * non-blocking: one to act as the device, one only to hold the program's end open. write and read
 * work on the emulator descriptor; hangUp closes it and signals socat, after which both return at
 * once. The destructor closes the descriptors before stopping socat, moving from terminate to kill
 * when socat does not end.
 */
#include "ptypair.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

PtyPair::PtyPair()
{
    m_socat.setProgram(QStringLiteral("socat"));
    m_socat.setArguments({QStringLiteral("-d"), QStringLiteral("-d"), QStringLiteral("pty,raw,echo=0"),
                          QStringLiteral("pty,raw,echo=0")});
    // With -d -d socat logs each "PTY is" line on standard error, so that is the channel waited
    // on.
    m_socat.setReadChannel(QProcess::StandardError);
    m_socat.start();
    if (!m_socat.waitForStarted(5000)) {
        m_error = QStringLiteral("socat did not start: ") + m_socat.errorString();
        return;
    }
    static const QRegularExpression ptyLine(QStringLiteral("PTY is (\\S+)"));
    QStringList names;
    QByteArray log;
    const QDeadlineTimer deadline(5000);
    while (names.size() < 2 && !deadline.hasExpired()) {
        if (!m_socat.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        log += m_socat.readAllStandardError();
        // The whole log is scanned again each time, so a name split across two reads is still
        // found once its line is complete.
        names.clear();
        for (auto it = ptyLine.globalMatch(QString::fromUtf8(log)); it.hasNext();)
            names << it.next().captured(1);
    }
    if (names.size() < 2) {
        m_error = QStringLiteral("socat gave no pty names: ") + QString::fromUtf8(log);
        return;
    }
    // The first pty logged is the one handed to the program, the second the one the test writes
    // to.
    m_devicePort = names.at(0);
    m_emulatorPort = names.at(1);
    m_emulatorFd = ::open(m_emulatorPort.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    m_keeperFd = ::open(m_devicePort.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_emulatorFd < 0 || m_keeperFd < 0) {
        m_error = QStringLiteral("cannot open the pty pair");
        return;
    }
    termios tio{};
    if (tcgetattr(m_emulatorFd, &tio) == 0) {
        cfmakeraw(&tio);
        // Raw mode on the emulator end as well, so bytes pass without line processing.
        tcsetattr(m_emulatorFd, TCSANOW, &tio);
    }
}

PtyPair::~PtyPair()
{
    if (m_emulatorFd >= 0)
        ::close(m_emulatorFd);
    if (m_keeperFd >= 0)
        ::close(m_keeperFd);
    if (m_socat.state() != QProcess::NotRunning) {
        m_socat.terminate();
        if (!m_socat.waitForFinished(2000)) {
            m_socat.kill();
            m_socat.waitForFinished(2000);
        }
    }
}

bool PtyPair::write(const QByteArray &bytes)
{
    qsizetype done = 0;
    const QDeadlineTimer deadline(5000);
    while (done < bytes.size() && m_emulatorFd >= 0) {
        const ssize_t n = ::write(m_emulatorFd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        // EAGAIN or EINTR means the pty is full or the call was interrupted: wait up to 50 ms for
        // room and retry, within five seconds overall.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (deadline.hasExpired())
            return false;
        pollfd pfd{m_emulatorFd, POLLOUT, 0};
        ::poll(&pfd, 1, 50);
    }
    return done == bytes.size();
}

QByteArray PtyPair::read(int timeoutMs)
{
    QByteArray out;
    if (m_emulatorFd < 0)
        return out;
    pollfd pfd{m_emulatorFd, POLLIN, 0};
    if (::poll(&pfd, 1, timeoutMs) <= 0)
        return out;
    char buf[4096];
    // Drains until read returns 0 or fails with EAGAIN on the non-blocking descriptor.
    for (;;) {
        const ssize_t n = ::read(m_emulatorFd, buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, n);
    }
    return out;
}

void PtyPair::hangUp()
{
    if (m_emulatorFd >= 0) {
        ::close(m_emulatorFd);
        m_emulatorFd = -1;
    }
    if (const qint64 pid = m_socat.processId(); pid > 0)
        ::kill(pid_t(pid), SIGTERM);
}
