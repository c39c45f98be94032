/*
 * Reads the Innovate MTS stream from a serial port or the USB device and feeds each byte to an
 * InnovateMTSPacketParser. Each complete packet is emitted through MTSPacketRead with the gap
 * since the previous one. setIsUSB chooses the source before start; start resets the parser and
 * opens the source, and stop closes it. Serial bytes arrive through readyRead, and USB bytes
 * through a poll timer and the device's bytesArrived signal; both paths end in feed.
 */
#include "sensors/innovatestreamhandler.h"
#include "base/klog.h"
#include "sensors/innovateusbdevice.h"
#include "sensors/serialsource.h"

#include <QDateTime>
#include <QTimer>

namespace {
constexpr const char *Cat = "innovatestream";
// Most bytes taken from the port per readyRead; the rest follows on a queued call.
constexpr qint64 MaxReadBytes = 64 * 1024;
} // namespace

InnovateStreamHandler::InnovateStreamHandler(QObject *parent) : QObject(parent), m_port(this)
{
    // Registered so InnovateMTSPacket can be passed through queued connections of MTSPacketRead.
    qRegisterMetaType<InnovateMTSPacket>();
    connect(&m_port, &QSerialPort::readyRead, this, &InnovateStreamHandler::onReadyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, &InnovateStreamHandler::onError);
    setupDefaultComSettings();
}

InnovateStreamHandler::~InnovateStreamHandler()
{
    stop();
}

void InnovateStreamHandler::setupDefaultComSettings()
{
    KLOG_DEBUG(Cat, "InnovateStreamHandler: setComSettings");
    // 19200 baud, 8 data bits, no parity, one stop bit and no flow control; open applies these to
    // the serial port.
    m_settings.portName = m_defaultPortName;
    m_settings.baudRate = 19200;
    m_settings.dataBits = QSerialPort::Data8;
    m_settings.parity = QSerialPort::NoParity;
    m_settings.stopBits = QSerialPort::OneStop;
    m_settings.flowControl = QSerialPort::NoFlowControl;
}

// One poll timer however often USB is switched on; the ring's arrival signal is the fast path.
void InnovateStreamHandler::setIsUSB(bool usb)
{
    KLOG_DEBUG(Cat, "InnovateStreamHandler: setIsUsb %s", usb ? "TRUE" : "FALSE");
    // The timer and the connection are made once, and later calls only switch m_isUSB; the queued
    // connection drains the ring from this object's event loop rather than inside the emitter's
    // call.
    if (usb && !m_usbTimer) {
        m_usbTimer = new QTimer(this);
        m_usbTimer->setInterval(UsbPollMs);
        connect(m_usbTimer, &QTimer::timeout, this, &InnovateStreamHandler::usbReadEvent);
        connect(InnovateUsbDevice::instance(), &InnovateUsbDevice::bytesArrived, this,
                &InnovateStreamHandler::usbReadEvent, Qt::QueuedConnection);
    }
    m_isUSB = usb;
}

bool InnovateStreamHandler::isOpen() const
{
    return m_isUSB ? m_usbOpen : m_port.isOpen();
}

bool InnovateStreamHandler::open()
{
    m_port.setPortName(m_settings.portName);
    if (m_isUSB) {
        if (m_usbOpen)
            return true;
        // Only a result of 1 counts as open, and the timer starts only if setIsUSB(true) has
        // created it.
        const int result = InnovateUsbDevice::open();
        KLOG_DEBUG(Cat, "InnovateStreamHandler: open USB port %d", result);
        m_usbOpen = result == 1;
        if (m_usbOpen && m_usbTimer)
            m_usbTimer->start();
        return m_usbOpen;
    }
    // An open port is closed and reopened so that a changed port name takes effect.
    if (m_port.isOpen())
        m_port.close();
    if (!m_port.open(QIODevice::ReadWrite))
        return false;
    KLOG_DEBUG(Cat, "InnovateStreamHandler: open port OK");
    SerialSource::applyComSettings(m_port, m_settings, Cat);
    return true;
}

bool InnovateStreamHandler::start()
{
    KLOG_DEBUG(Cat, ">start");
    // A packet cut off by the last stop is not resumed.
    m_parser = InnovateMTSPacketParser();
    const bool ok = open();
    if (ok) {
        KLOG_DEBUG(Cat, "InnovateStreamHandler: open port ok");
    } else {
        KLOG_ERROR(Cat, "InnovateStreamHandler: open port failed: '%s'",
                   qUtf8Printable(m_isUSB ? InnovateUsbDevice::lastError() : m_port.errorString()));
        // Listeners get a short text, and the detailed reason goes only to the log.
        emit error(m_isUSB ? QStringLiteral("open USB failed") : QStringLiteral("open com port failed"));
    }
    KLOG_DEBUG(Cat, "<start");
    return ok;
}

void InnovateStreamHandler::stop()
{
    KLOG_DEBUG(Cat, "InnovateStreamHandler: stop");
    if (m_usbTimer)
        m_usbTimer->stop();
    // Only the handler that opened the USB device closes it.
    if (m_usbOpen) {
        m_usbOpen = false;
        InnovateUsbDevice::close();
    }
    if (m_port.isOpen())
        m_port.close();
}

void InnovateStreamHandler::write(const QByteArray &data)
{
    KLOG_DEBUG(Cat, "InnovateStreamHandler: write:%s", SerialSource::hexForLog(data).constData());
    if (m_isUSB) {
        // Data written while the source is closed is dropped.
        if (m_usbOpen)
            InnovateUsbDevice::write(data.size(), data.constData());
    } else if (m_port.isOpen()) {
        m_port.write(data);
    }
}

void InnovateStreamHandler::feed(quint8 byte)
{
    if (!m_parser.feedByte(byte))
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // A copy, so bytes fed later cannot change what listeners receive.
    InnovateMTSPacket packet = m_parser.packet();
    // E.g. a packet at 1250 ms after one at 1000 ms gets previousPacketTime 1000 and
    // msSincePrevious 250.
    packet.previousPacketTime = m_lastPacketTime;
    // The first packet has no predecessor: no gap.
    packet.msSincePrevious = m_lastPacketTime ? now - m_lastPacketTime : 0;
    KLOG_DEBUG(Cat, "InnovateStreamHandler: full MTS Packet read");
    emit MTSPacketRead(packet);
    m_lastPacketTime = now;
}

void InnovateStreamHandler::onReadyRead()
{
    // At most MaxReadBytes per call; the rest is left to a queued call so that one burst cannot
    // hold the event loop.
    const QByteArray data = m_port.read(MaxReadBytes);
    if (m_port.bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &InnovateStreamHandler::onReadyRead, Qt::QueuedConnection);
    KLOG_DEBUG(Cat, "InnovateStreamHandler: read:%s", SerialSource::hexForLog(data).constData());
    for (const char c : data) {
        feed(quint8(c));
        // A slot may have stopped the stream.
        if (!m_port.isOpen())
            break;
    }
}

// The ring holds at most 511 bytes, so one drain is bounded.
void InnovateStreamHandler::usbReadEvent()
{
    if (!m_usbOpen)
        return;
    // Read before the drain; a warning is logged only when the count has changed since the last
    // warning.
    const quint64 dropped = InnovateUsbDevice::droppedBytes();
    // The loop ends when readByte returns a negative value, meaning the ring is empty.
    for (int byte = InnovateUsbDevice::readByte(); byte >= 0; byte = InnovateUsbDevice::readByte()) {
        feed(quint8(byte));
        // A slot connected to MTSPacketRead may have called stop.
        if (!m_usbOpen)
            break;
    }
    if (dropped != m_droppedSeen) {
        KLOG_WARN(Cat, "InnovateStreamHandler: %llu bytes dropped so far (USB ring full)",
                  static_cast<unsigned long long>(dropped));
        m_droppedSeen = dropped;
    }
}

void InnovateStreamHandler::onError(QSerialPort::SerialPortError code)
{
    // errorOccurred also reports NoError, which is not logged.
    if (code != QSerialPort::NoError)
        KLOG_DEBUG(Cat, "InnovateStreamHandler: onError:%d", int(code));
}

void InnovateStreamHandler::logMTSPacket(InnovateMTSPacket *packet)
{
    if (!packet)
        return;
    // Copies the parser's current payload into the caller's packet; the two time fields are not
    // touched.
    const InnovateMTSPacket &source = m_parser.packet();
    packet->afrMultiplier = source.afrMultiplier;
    packet->lm1ScaledValue = source.lm1ScaledValue;
    packet->channelCount = source.channelCount;
    packet->channels = source.channels;
    packet->replyLength = source.replyLength;
    packet->replyCode = source.replyCode;
}
