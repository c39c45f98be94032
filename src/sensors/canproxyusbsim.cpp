/*
 * Plays a device behind the adapter on a serial port. runLoop opens the port and sets it to 921600
 * baud, 8N1, without flow control. It then loops, gathering each burst of bytes into one request
 * and writing Answer when the burst equals Request. Every wait is bounded by WaitSliceMs, so the
 * atomic stop flag is checked between waits. m_portOpen and m_answered report its state to other
 * threads.
 */
#include "sensors/canproxyusbsim.h"
#include "base/klog.h"
#include "sensors/serialsource.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QThread>

namespace {
constexpr const char *Cat = "can";
} // namespace

// Tester 0xF1 to unit 0x12, single frame of two bytes: service 0x1A, parameter 0x80.
const QByteArray CANProxyUsbSim::Request("t6F1412021a80");

const QByteArray CANProxyUsbSim::Answer("t6128F1103C5A80000007\r"
                                        "t6128F121809000000500\r"
                                        "t6128F122115742200710\r"
                                        "t6128F123170808023031\r"
                                        "t6128F1244D4303030100\r"
                                        "t6128F125000000000779\r"
                                        "t6128F126796030009786\r"
                                        "t6128F127303038395346\r"
                                        "t6128F128303030383953\r"
                                        "t6128F129463041314D43\r"
                                        "t6128F12A42AAAAAAAAAA\r");

CANProxyUsbSim::CANProxyUsbSim(QObject *parent) : QObject(parent) {}

QString CANProxyUsbSim::portName() const
{
    return m_portName;
}

void CANProxyUsbSim::setPortName(const QString &portName)
{
    m_portName = portName;
}

void CANProxyUsbSim::runLoop()
{
    QSerialPort port;
    port.close();
    port.setPortName(m_portName);
    if (!port.open(QIODevice::ReadWrite)) {
        KLOG_ERROR(Cat, "canproxyusbsim: port %s not opened: %s", qUtf8Printable(m_portName),
                   qUtf8Printable(port.errorString()));
        return;
    }
    // Discards whatever was buffered before the loop, so stale input is not taken for a request.
    port.clear();
    port.flush();
    ComSettings line;
    line.baudRate = 921600;
    line.dataBits = QSerialPort::Data8;
    line.parity = QSerialPort::NoParity;
    line.stopBits = QSerialPort::OneStop;
    line.flowControl = QSerialPort::NoFlowControl;
    SerialSource::applyComSettings(port, line, Cat);
    port.setRequestToSend(false);
    port.setDataTerminalReady(false);
    port.clearError();
    // Release pairs with the acquire in isPortOpen: true is seen only after the set-up above.
    m_portOpen.store(true, std::memory_order_release);

    while (!m_stop.load(std::memory_order_acquire)) {
        QElapsedTimer slice;
        slice.start();
        // Waits for data only when none is buffered. On a real port error, not a timeout, the
        // error is cleared and the rest of the slice is slept, so a failing port does not spin.
        if (port.bytesAvailable() == 0 && !port.waitForReadyRead(WaitSliceMs)) {
            if (port.error() != QSerialPort::NoError && port.error() != QSerialPort::TimeoutError) {
                port.clearError();
                const qint64 rest = WaitSliceMs - slice.elapsed();
                if (rest > 0)
                    QThread::msleep(quint64(rest));
            }
            continue;
        }
        // A request is what arrives without a pause of 10 ms.
        QByteArray got = port.read(MaxRequestBytes);
        // Reads go on while bytes keep arriving within 10 ms, up to MaxRequestBytes, so a request
        // split over reads is gathered. It must then equal Request byte for byte, with nothing
        // after it.
        while (got.size() < MaxRequestBytes && (port.bytesAvailable() > 0 || port.waitForReadyRead(10)))
            got += port.read(MaxRequestBytes - got.size());
        if (got == Request) {
            port.write(Answer);
            // Bounded, so a stalled write cannot keep stop from being seen.
            port.waitForBytesWritten(WaitSliceMs);
            m_answered.fetch_add(1, std::memory_order_relaxed);
            KLOG_DEBUG(Cat, "canproxyusbsim: answered");
        } else {
            KLOG_DEBUG(Cat, "canproxyusbsim: dropped %d bytes", int(got.size()));
        }
    }
    // The port is closed on the loop's thread, where it was opened, before isPortOpen turns false.
    port.close();
    m_portOpen.store(false, std::memory_order_release);
}
