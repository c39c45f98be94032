#pragma once
#include <QByteArray>
#include <QProcess>
#include <QString>

// Two connected pseudo-terminals made by socat: the program under test opens devicePort() as its
// serial port, the test plays the device on the other end. The pair ends with the object.
class PtyPair
{
public:
    // Starts socat and waits (a few seconds at most) for both names.
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool isValid() const { return m_emulatorFd >= 0 && !m_devicePort.isEmpty(); }
    QString errorString() const { return m_error; }
    // The end the program opens.
    QString devicePort() const { return m_devicePort; }
    // The end the emulated device uses.
    QString emulatorPort() const { return m_emulatorPort; }

    // Writes bytes as the device; all of them or false.
    bool write(const QByteArray &bytes);
    // Bytes the program sent to the device, waiting up to timeoutMs for the first.
    QByteArray read(int timeoutMs);
    // The device goes away as an unplugged adapter does: socat ends, the program's end hangs up.
    // Any thread.
    void hangUp();

private:
    QProcess m_socat;
    QString m_devicePort;
    QString m_emulatorPort;
    QString m_error;
    int m_emulatorFd = -1;
    // A second handle on the program's end: the pair survives the program closing its port.
    int m_keeperFd = -1;
};
