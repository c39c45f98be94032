/*
 * A serial stream handler and a thin source wrapper around it. The handler fills in fixed line
 * defaults (19200 baud, 8 data bits, no parity, one stop bit, no flow control) that setComSettings
 * can replace. It opens its port, applies those settings, and on each readyRead takes what
 * arrived, counts it and logs it in hex. The wrapper only starts and stops the handler and turns
 * its error signal into a failure job.
 */
#include "sensors/techedgewbo2streamhandler.h"
#include "base/klog.h"
#include "sensors/serialsource.h"

namespace {
constexpr const char *Cat = "wbo2";
// Most bytes taken from the port per readyRead.
constexpr qint64 MaxReadBytes = 64 * 1024;
} // namespace

// The port is a member parented to this handler; readyRead and errorOccurred are wired before the
// defaults are set, and nothing is read before open.
TechEdgeWBo2StreamHandler::TechEdgeWBo2StreamHandler(QObject *parent) : QObject(parent), m_port(this)
{
    connect(&m_port, &QSerialPort::readyRead, this, &TechEdgeWBo2StreamHandler::onReadyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, &TechEdgeWBo2StreamHandler::onError);
    KLOG_DEBUG(Cat, "TechEdgeWBo2StreamHandler()");
    setupDefaultComSettings();
}

TechEdgeWBo2StreamHandler::~TechEdgeWBo2StreamHandler()
{
    if (m_port.isOpen())
        m_port.close();
}

void TechEdgeWBo2StreamHandler::setupDefaultComSettings()
{
    KLOG_DEBUG(Cat, "TechEdgeWBo2StreamHandler: setComSettings");
    // Only the port name comes from m_portName; the line settings are fixed here.
    m_settings.portName = m_portName;
    m_settings.baudRate = 19200;
    m_settings.dataBits = QSerialPort::Data8;
    m_settings.parity = QSerialPort::NoParity;
    m_settings.stopBits = QSerialPort::OneStop;
    m_settings.flowControl = QSerialPort::NoFlowControl;
}

bool TechEdgeWBo2StreamHandler::open()
{
    // Closing first lets a second open pick up a changed port name.
    if (m_port.isOpen())
        m_port.close();
    m_port.setPortName(m_settings.portName);
    if (!m_port.open(QIODevice::ReadWrite))
        return false;
    KLOG_DEBUG(Cat, "TechEdgeWBo2StreamHandler: open port OK");
    // Settings are applied only after a successful open; any the device refuses are logged and the
    // port stays in use.
    SerialSource::applyComSettings(m_port, m_settings, Cat);
    return true;
}

bool TechEdgeWBo2StreamHandler::start()
{
    KLOG_DEBUG(Cat, ">start");
    KLOG_DEBUG(Cat, "TechEdgeWBo2StreamHandler: start pressed");
    const bool ok = open();
    if (ok) {
        KLOG_INFO(Cat, "TechEdgeWBo2StreamHandler: open port ok: '%s'", qUtf8Printable(m_settings.portName));
    } else {
        KLOG_ERROR(Cat, "TechEdgeWBo2StreamHandler: open port failed: '%s': %s",
                   qUtf8Printable(m_settings.portName), qUtf8Printable(m_port.errorString()));
        emit error(QStringLiteral("open port failed: %1: %2").arg(m_settings.portName, m_port.errorString()));
    }
    KLOG_DEBUG(Cat, "<start");
    return ok;
}

void TechEdgeWBo2StreamHandler::stop()
{
    KLOG_DEBUG(Cat, "TechEdgeWBo2StreamHandler: stop");
    if (m_port.isOpen())
        m_port.close();
}

void TechEdgeWBo2StreamHandler::write(const QByteArray &data)
{
    KLOG_DEBUG(Cat, "TechEdgeWBo2StreamHandler: write:%s", data.toHex().constData());
    if (m_port.isOpen())
        m_port.write(data);
}

void TechEdgeWBo2StreamHandler::onReadyRead()
{
    // At most 64 KiB per call; if more is waiting, another call is queued so the event loop runs
    // between chunks.
    const QByteArray data = m_port.read(MaxReadBytes);
    if (m_port.bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &TechEdgeWBo2StreamHandler::onReadyRead, Qt::QueuedConnection);
    m_bytesRead += quint64(data.size());
    // Bytes reach m_packet only while m_collecting is set; every read is counted and logged either
    // way.
    if (m_collecting)
        m_packet.append(data);
    KLOG_DEBUG(Cat, "TechEdgeWBo2StreamHandler: read:%s", data.toHex().constData());
}

void TechEdgeWBo2StreamHandler::onError(QSerialPort::SerialPortError code)
{
    if (code != QSerialPort::NoError)
        KLOG_DEBUG(Cat, "TechEdgeWBo2StreamHandler: onError:%d", int(code));
}

TechEdgeWBo2DataHandler::TechEdgeWBo2DataHandler(const QString &jobName, QObject *parent)
    : QObject(parent), m_jobName(jobName)
{
    // An open failure reported by the stream becomes the source's failure job under the ECU name
    // WBO2 and this job name.
    connect(&m_stream, &TechEdgeWBo2StreamHandler::error, this, [this](const QString &message) {
        SerialSource::publishOpenFailure(EcuName, m_jobName.toUtf8(), message.toUtf8());
    });
}

TechEdgeWBo2DataHandler::~TechEdgeWBo2DataHandler() = default;

bool TechEdgeWBo2DataHandler::start()
{
    return m_stream.start();
}

void TechEdgeWBo2DataHandler::stop()
{
    m_stream.stop();
}

void TechEdgeWBo2DataHandler::onPacketRead(const QByteArray &) {}
