/*
 * Drives a 14Point7 controller over a serial port on the owning thread's event loop with a small
 * state machine. start sends the first initialisation request. Any bytes that answer it, or the
 * second request, advance the state. After that, 21-byte data answers are assembled. Two
 * single-shot timers pace the exchange: m_pause delays the next request after each answer, and
 * m_timeout resends the current request when no complete answer arrives. pauseThenSend stops the
 * time-out and send starts it, so at most one of the two runs at a time.
 */
#include "sensors/q14point7reader.h"
#include "base/klog.h"
#include "sensors/serialsource.h"

#include <cmath>

namespace {
constexpr const char *Cat = "qextrunnerthread";
} // namespace

Q14Point7Reader::Q14Point7Reader(QObject *parent)
    : QObject(parent), m_port(this), m_pause(this), m_timeout(this)
{
    connect(&m_port, &QSerialPort::readyRead, this, &Q14Point7Reader::onReadyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, &Q14Point7Reader::onError);
    m_pause.setSingleShot(true);
    m_pause.setTimerType(Qt::PreciseTimer);
    // The timeout signal carries no argument, so the request to send waits in m_pendingRequest.
    connect(&m_pause, &QTimer::timeout, this, [this] { send(m_pendingRequest); });
    m_timeout.setSingleShot(true);
    m_timeout.setTimerType(Qt::PreciseTimer);
    connect(&m_timeout, &QTimer::timeout, this, &Q14Point7Reader::onTimeout);
    setupDefaultComSettings();
}

Q14Point7Reader::~Q14Point7Reader()
{
    m_pause.stop();
    m_timeout.stop();
    if (m_port.isOpen())
        m_port.close();
}

void Q14Point7Reader::setPortName(const QString &name)
{
    KLOG_DEBUG(Cat, "Q14Point7Reader: setPortname:%s", qUtf8Printable(name));
    m_settings.portName = name;
}

void Q14Point7Reader::setDataPause(int ms)
{
    // A negative pause becomes 0, which QTimer fires on the next pass of the event loop.
    m_dataPause = qMax(0, ms);
}

void Q14Point7Reader::setInitPause(int ms)
{
    m_initPause = qMax(0, ms);
}

void Q14Point7Reader::setReadTimeout(int ms)
{
    // Not clamped here; effectiveReadTimeout raises any value below the line time.
    m_readTimeout = ms;
}

int Q14Point7Reader::effectiveReadTimeout() const
{
    // 10 bits per byte on an 8N1 line, rounded up, plus a millisecond of slack.
    const int baud = m_settings.baudRate > 0 ? m_settings.baudRate : 14400;
    // Example at 14400 baud: 21 * 10 * 1000 / 14400 = 14.58, rounded up to 15, plus 1 gives 16 ms,
    // so the default 40 ms stands. At 4800 baud the result is 45 ms.
    const int lineMs = int(std::ceil(MessageBytes * 10 * 1000.0 / baud)) + 1;
    return qMax(m_readTimeout, lineMs);
}

void Q14Point7Reader::setupDefaultComSettings()
{
    m_settings.baudRate = 14400;
    m_settings.dataBits = QSerialPort::Data8;
    m_settings.parity = QSerialPort::NoParity;
    m_settings.stopBits = QSerialPort::OneStop;
    m_settings.flowControl = QSerialPort::NoFlowControl;
}

bool Q14Point7Reader::open()
{
    if (m_port.isOpen())
        m_port.close();
    m_port.setPortName(m_settings.portName);
    if (!m_port.open(QIODevice::ReadWrite))
        return false;
    KLOG_DEBUG(Cat, "Q14Point7Reader: open port OK");
    SerialSource::applyComSettings(m_port, m_settings, Cat);
    return true;
}

bool Q14Point7Reader::start()
{
    KLOG_DEBUG(Cat, "Q14Point7Reader: start pressed");
    m_pause.stop();
    m_timeout.stop();
    if (!open()) {
        KLOG_ERROR(Cat, "Q14Point7Reader: open port failed: '%s': %s", qUtf8Printable(m_settings.portName),
                   qUtf8Printable(m_port.errorString()));
        emit error(QStringLiteral("open port failed: %1: %2").arg(m_settings.portName, m_port.errorString()));
        return false;
    }
    KLOG_INFO(Cat, "Q14Point7Reader: open port ok: '%s'", qUtf8Printable(m_settings.portName));
    // A restart drops any partial answer and stale input, so old bytes do not mix into the first
    // reply.
    m_answer.clear();
    m_port.clear(QSerialPort::Input);
    m_state = FirstRequestSent;
    m_timeoutLogged = false;
    send(FirstRequest);
    return true;
}

void Q14Point7Reader::stop()
{
    KLOG_DEBUG(Cat, "Q14Point7Reader: stop");
    m_pause.stop();
    m_timeout.stop();
    if (m_port.isOpen())
        m_port.close();
}

void Q14Point7Reader::write(const QString &data)
{
    // Sent as it is, without arming the time-out or changing state, so the state machine does not
    // wait for a reply to it.
    const QByteArray bytes = data.toLocal8Bit();
    KLOG_DEBUG(Cat, "Q14Point7Reader: write:%s", bytes.toHex().constData());
    if (m_port.isOpen())
        m_port.write(bytes);
}

void Q14Point7Reader::send(char request)
{
    if (!m_port.isOpen())
        return;
    KLOG_DEBUG(Cat, "Q14Point7Reader: write:%02x", int(static_cast<unsigned char>(request)));
    m_port.write(&request, 1);
    m_timeout.start(effectiveReadTimeout());
}

void Q14Point7Reader::pauseThenSend(int ms, char request)
{
    // With the time-out stopped, no resend can cut the pause short.
    m_timeout.stop();
    m_pendingRequest = request;
    m_pause.start(ms);
}

char Q14Point7Reader::currentRequest() const
{
    switch (m_state) {
    case FirstRequestSent:
        return FirstRequest;
    case SecondRequestSent:
        return SecondRequest;
    default:
        // Both DataCycle and NotStarted map to the data request; onTimeout returns early for
        // NotStarted.
        return DataRequest;
    }
}

void Q14Point7Reader::onTimeout()
{
    if (!m_port.isOpen() || m_state == NotStarted)
        return;
    ++m_timeouts;
    if (!m_timeoutLogged) {
        KLOG_WARN(Cat, "Q14Point7Reader: no complete answer within %d ms (%d bytes of it); asking again",
                  effectiveReadTimeout(), int(m_answer.size()));
        m_timeoutLogged = true;
    }
    // A partial answer is dropped, so the reply to the resent request starts a fresh 21 bytes.
    m_answer.clear();
    send(currentRequest());
}

void Q14Point7Reader::onReadyRead()
{
    if (m_state == NotStarted)
        return; // left unread
    // At most MaxBufferBytes are taken per call. The rest is handled by a queued call, so a large
    // burst does not depend on a new readyRead.
    const QByteArray data = m_port.read(MaxBufferBytes);
    if (m_port.bytesAvailable() > 0)
        QTimer::singleShot(0, this, &Q14Point7Reader::onReadyRead);
    if (data.isEmpty())
        return;
    KLOG_TRACE(Cat, "Q14Point7Reader: read:%s", data.toHex().constData());
    if (m_pause.isActive()) {
        // Bytes after an answer, before the next request: stray, not part of the next answer.
        KLOG_DEBUG(Cat, "Q14Point7Reader: %d bytes between answers dropped", int(data.size()));
        return;
    }
    switch (m_state) {
    // During initialisation any non-empty read counts as the whole answer, whatever its length,
    // and the next request follows after m_initPause.
    case FirstRequestSent:
        emit dataRead(data);
        m_state = SecondRequestSent;
        pauseThenSend(m_initPause, SecondRequest);
        return;
    case SecondRequestSent:
        emit dataRead(data);
        m_state = DataCycle;
        pauseThenSend(m_initPause, DataRequest);
        return;
    default:
        break;
    }
    QByteArray message;
    // Bytes gather until 21 or more have arrived; a read that carries the total past 21 yields one
    // longer message, which the decoder refuses.
    if (!m_answer.add(data, message))
        return;
    KLOG_TRACE(Cat, "Q14Point7Reader: message emitted,readbuf len:%d", int(message.size()));
    m_timeoutLogged = false;
    emit dataRead(message);
    // The time-out stays stopped through the pause; sending the next 0x07 arms it again.
    pauseThenSend(m_dataPause, DataRequest);
}

void Q14Point7Reader::onError(QSerialPort::SerialPortError code)
{
    if (code == QSerialPort::NoError)
        return;
    // Errors are only logged; recovery is left to the time-out and the resend.
    KLOG_DEBUG(Cat, "Q14Point7Reader: onError:%d", int(code));
}
