/*
 * Test window for Innovate MTS serial traffic, working in one of two modes. With "Simulate MTS
 * Devices" checked, it plays devices on a serial port: it answers each received CE or F3 byte with
 * the matching response field and writes the "Data" field on a timer. Unchecked, it drives a real
 * InnovateStreamHandler over serial or USB, logging raw bytes and decoding full MTS packets. CE
 * and F3 replies fill m_deviceNames and m_deviceTypes, which showData needs, with the loaded
 * configuration, to label the channels of later data packets. Buttons and fields are wired through
 * their object names by connectSlotsByName.
 */
#include "sensorsui/innovatetesterwindow.h"
#include "base/hexdigit.h"
#include "base/klog.h"
#include "sensors/innovatedatahandler.h"
#include "sensors/innovateusbdevice.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr const char *Cat = "innovate";

// The object name must match an on_<name>_... slot, or connectSlotsByName leaves the widget
// unconnected.
QLineEdit *lineEdit(QWidget *parent, const char *name, const QString &text = {})
{
    auto *edit = new QLineEdit(text, parent);
    edit->setObjectName(QLatin1String(name));
    return edit;
}

QPushButton *button(QWidget *parent, const char *name, const QString &text)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

// Lowercase hex with no separators; e.g. bytes 0xB2 0x82 give "b282".
QString lowerHex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

} // namespace

InnovateTesterWindow::InnovateTesterWindow(QWidget *parent) : QWidget(parent), m_simPort(this)
{
    setObjectName(QStringLiteral("InnovateTesterWindow"));
    setWindowTitle(QStringLiteral("Innovate tester"));
    resize(618, 476);
    // Loaded once here; showData uses it to find device inputs and definitions.
    m_config.load();

    auto *top = new QVBoxLayout(this);
    auto *portRow = new QHBoxLayout;
    portRow->addWidget(new QLabel(QStringLiteral("Port"), this));
    m_txtComPort = lineEdit(this, "txtComPort", QStringLiteral("COM7"));
    portRow->addWidget(m_txtComPort, 1);
    m_chkUSB = new QCheckBox(QStringLiteral("USB"), this);
    m_chkUSB->setObjectName(QStringLiteral("chkUSB"));
    portRow->addWidget(m_chkUSB);
    portRow->addWidget(button(this, "btnStart", QStringLiteral("Start")));
    portRow->addWidget(button(this, "btnStop", QStringLiteral("Stop")));
    top->addLayout(portRow);

    auto *sendRow = new QHBoxLayout;
    m_txtHex = lineEdit(this, "txtHex");
    m_txtHex->setPlaceholderText(QStringLiteral("hex bytes, e.g. CE or A2 81"));
    sendRow->addWidget(m_txtHex, 1);
    sendRow->addWidget(button(this, "btnSendHex", QStringLiteral("Send hex")));
    sendRow->addWidget(button(this, "pushButton", QStringLiteral("Send CE")));
    sendRow->addWidget(button(this, "pushF3", QStringLiteral("Send F3")));
    sendRow->addStretch();
    top->addLayout(sendRow);

    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    top->addWidget(line);

    m_chkSimulate = new QCheckBox(QStringLiteral("Simulate MTS Devices"), this);
    m_chkSimulate->setObjectName(QStringLiteral("chkMTSSimulate"));
    m_chkSimulate->setChecked(true);
    top->addWidget(m_chkSimulate);

    auto *convertRow = new QHBoxLayout;
    convertRow->addWidget(new QLabel(QStringLiteral("Converter:"), this));
    m_txtASC = lineEdit(this, "txtASC");
    m_txtASC->setPlaceholderText(QStringLiteral("text"));
    m_txtHEX = lineEdit(this, "txtHEX");
    m_txtHEX->setPlaceholderText(QStringLiteral("hex"));
    convertRow->addWidget(m_txtASC);
    convertRow->addWidget(m_txtHEX);
    top->addLayout(convertRow);

    // Fixed-width font so the hex groups of the response fields line up.
    QFont mono(QStringLiteral("Courier New"), 9);
    mono.setStyleHint(QFont::TypeWriter);
    auto *responses = new QFormLayout;
    m_txtFEResp = lineEdit(this, "txtFEResp", QStringLiteral("A285 0173 1120 4D545862 0387"));
    m_txtCEResp = lineEdit(this, "txtCEResp", QStringLiteral("A285 014E 4D545862 0000 0000"));
    m_txtDataResp = lineEdit(this, "txtDataResp", QStringLiteral("B282 0111 031b"));
    for (QLineEdit *edit : {m_txtFEResp, m_txtCEResp, m_txtDataResp})
        edit->setFont(mono);
    responses->addRow(QStringLiteral("FE Response"), m_txtFEResp);
    responses->addRow(QStringLiteral("CE Response"), m_txtCEResp);
    responses->addRow(QStringLiteral("Data"), m_txtDataResp);
    top->addLayout(responses);

    m_txtOut = new QPlainTextEdit(this);
    m_txtOut->setObjectName(QStringLiteral("txtOut"));
    m_txtOut->setReadOnly(true);
    // Caps the log at MaxLines blocks; older lines are dropped as new ones arrive.
    m_txtOut->setMaximumBlockCount(MaxLines);
    top->addWidget(m_txtOut, 1);

    connect(&m_stream, &InnovateStreamHandler::dataRead, this, &InnovateTesterWindow::onDataRead);
    connect(&m_stream, &InnovateStreamHandler::error, this, &InnovateTesterWindow::onError);
    connect(&m_stream, &InnovateStreamHandler::MTSPacketRead, this, &InnovateTesterWindow::onMTSPacketRead);
    connect(&m_sendTimer, &QTimer::timeout, this, &InnovateTesterWindow::sendTimerElapsed);
    connect(&m_simPort, &QSerialPort::readyRead, this, &InnovateTesterWindow::onReadyRead);
    // Must run after every named child exists. It connects the on_<objectName>_<signal> slots of
    // the buttons and the txtASC and txtHEX fields.
    QMetaObject::connectSlotsByName(this);
}

InnovateTesterWindow::~InnovateTesterWindow()
{
    // Stops the timer and the stream before the members they use are destroyed.
    m_sendTimer.stop();
    m_stream.stop();
}

// Non-hex characters, including non-ASCII ones, are skipped, and digits are paired in order. "A2
// 81" gives 0xA2 0x81; "ABC" gives only 0xAB, because an unpaired last digit is dropped.
QByteArray InnovateTesterWindow::fromHexText(const QString &text)
{
    QByteArray out;
    int high = -1;
    for (const QChar c : text) {
        const int digit = c.unicode() < 128 ? hexDigitValue(char(c.unicode())) : -1;
        if (digit < 0)
            continue;
        if (high < 0) {
            high = digit;
        } else {
            out += char(high * 16 + digit);
            high = -1;
        }
    }
    return out;
}

QString InnovateTesterWindow::outputText() const
{
    return m_txtOut->toPlainText();
}

void InnovateTesterWindow::append(const QString &line)
{
    m_txtOut->appendPlainText(line);
}

bool InnovateTesterWindow::open()
{
    // Closing first lets Start be pressed again with another port name.
    if (m_simPort.isOpen())
        m_simPort.close();
    m_simPort.setPortName(m_txtComPort->text().trimmed());
    if (!m_simPort.open(QIODevice::ReadWrite))
        return false;
    // Line settings are applied after open: 19200 baud, 8 data bits, no parity, one stop bit, no
    // flow control. clear() drops anything already buffered.
    m_simPort.setBaudRate(QSerialPort::Baud19200);
    m_simPort.setDataBits(QSerialPort::Data8);
    m_simPort.setParity(QSerialPort::NoParity);
    m_simPort.setStopBits(QSerialPort::OneStop);
    m_simPort.setFlowControl(QSerialPort::NoFlowControl);
    m_simPort.clear();
    return true;
}

// The device is only played on a port that opened.
void InnovateTesterWindow::on_btnStart_clicked()
{
    if (m_chkSimulate->isChecked()) {
        append(QStringLiteral("simulation"));
        if (!open()) {
            append(QStringLiteral("open simulation port '%1' failed: %2")
                       .arg(m_txtComPort->text().trimmed(), m_simPort.errorString()));
            return;
        }
        // Repeats every SendIntervalMs, so the data response is sent until Stop.
        m_sendTimer.start(SendIntervalMs);
        return;
    }
    // A running stream is reopened with the transport now chosen.
    m_stream.stop();
    m_stream.setIsUSB(m_chkUSB->isChecked());
    if (!m_chkUSB->isChecked())
        m_stream.setPortName(m_txtComPort->text().trimmed());
    if (m_stream.start()) {
        append(QStringLiteral("started"));
    } else if (m_chkUSB->isChecked() && !InnovateUsbDevice::lastError().isEmpty()) {
        append(InnovateUsbDevice::lastError());
    }
}

void InnovateTesterWindow::on_btnStop_clicked()
{
    if (m_chkSimulate->isChecked()) {
        m_simPort.close();
        m_sendTimer.stop();
    } else {
        m_stream.stop();
    }
    append(QStringLiteral("stopped"));
}

void InnovateTesterWindow::sendTimerElapsed()
{
    // The field is parsed on each tick, so edits to "Data" take effect on the next send.
    if (m_simPort.isOpen())
        m_simPort.write(fromHexText(m_txtDataResp->text()));
}

// Every query byte of the chunk is answered.
void InnovateTesterWindow::onReadyRead()
{
    const QByteArray data = m_simPort.readAll();
    append(lowerHex(data));
    for (const char c : data) {
        // 0xF3 is answered with the "FE Response" field and 0xCE with the "CE Response" field; any
        // other byte is only logged. A chunk of CE F3 gives two writes, in that order.
        QLineEdit *answer = quint8(c) == 0xF3 ? m_txtFEResp : quint8(c) == 0xCE ? m_txtCEResp : nullptr;
        if (!answer)
            continue;
        const QByteArray bytes = fromHexText(answer->text());
        m_simPort.write(bytes);
        append(QStringLiteral("--> ") + lowerHex(bytes));
    }
}

void InnovateTesterWindow::onPortError(QSerialPort::SerialPortError) {}

void InnovateTesterWindow::onError(const QString &err)
{
    append(err);
}

void InnovateTesterWindow::onDataRead(const QByteArray &arr)
{
    append(lowerHex(arr));
}

void InnovateTesterWindow::sendToStream(const QByteArray &bytes)
{
    // The note is logged when the stream is not open, and write is still called.
    if (!m_stream.isOpen())
        append(QStringLiteral("(not started: nothing sent)"));
    m_stream.write(bytes);
}

void InnovateTesterWindow::on_btnSendHex_clicked()
{
    const QByteArray bytes = fromHexText(m_txtHex->text());
    append(QStringLiteral("-->"));
    append(lowerHex(bytes));
    sendToStream(bytes);
}

void InnovateTesterWindow::on_pushButton_clicked()
{
    append(QStringLiteral("--> CE"));
    sendToStream(QByteArray(1, char(0xCE)));
}

void InnovateTesterWindow::on_pushF3_clicked()
{
    append(QStringLiteral("--> F3"));
    sendToStream(QByteArray(1, char(0xF3)));
}

// The text set from the hex field does not rewrite the hex being typed.
void InnovateTesterWindow::on_txtASC_textChanged(const QString &text)
{
    if (m_fromHex)
        return;
    // Text goes to UTF-8 bytes and then uppercase hex; e.g. "AB" gives "4142".
    m_txtHEX->setText(QString::fromLatin1(text.toUtf8().toHex().toUpper()));
}

void InnovateTesterWindow::on_txtHEX_textChanged(const QString &text)
{
    // The ASC handler sets this field while it is unfocused, so the change does not come back as a
    // second ASC update.
    if (!m_txtHEX->hasFocus())
        return;
    m_fromHex = true;
    // m_fromHex is raised around the setText so on_txtASC_textChanged does not rewrite the hex
    // being typed; the bytes are read as UTF-8.
    m_txtASC->setText(QString::fromUtf8(fromHexText(text)));
    m_fromHex = false;
}

void InnovateTesterWindow::onMTSPacketRead(const InnovateMTSPacket &packet)
{
    append(QStringLiteral("Full MTS Packet read"));
    // Reply code 0 marks a data packet. Any other code is a query reply, and only CE and F3
    // replies are stored.
    if (packet.replyCode == 0) {
        showData(packet);
        return;
    }
    append(QStringLiteral("query response:") + QString::number(packet.replyCode, 16));
    const QStringList records = InnovateDataHandler::replyRecords(packet);
    const QString count = QString::number(records.size());
    if (packet.replyCode == 0xCE) {
        m_ceReply = packet;
        append(QStringLiteral("devCount:"));
        append(count);
        m_deviceNames.clear();
        for (QString record : records) {
            // NUL padding is removed from each name, which is stored and later used as a
            // configuration key in showData.
            record.remove(QChar(0));
            m_deviceNames.append(record);
            append(record);
        }
        append(QStringLiteral("devCount:"));
        append(count);
    } else if (packet.replyCode == 0xF3) {
        m_f3Reply = packet;
        append(QStringLiteral("devCount:"));
        append(count);
        m_deviceTypes.clear();
        for (const QString &record : records) {
            // The type is the four characters from index 2, with NULs removed; e.g. record
            // "ab1234zz" gives "1234".
            const QString type = record.mid(2, 4).remove(QChar(0));
            m_deviceTypes.append(type);
            append(type);
        }
    }
}

// One line per input of a configured device, one per channel otherwise; a device without a
// configuration moves on by its definition's channel count.
void InnovateTesterWindow::showData(const InnovateMTSPacket &packet)
{
    append(QStringLiteral("data response"));
    // Channels are labelled only after both the CE and F3 replies have arrived and they list the
    // same number of devices.
    if (m_deviceTypes.isEmpty() || m_deviceTypes.size() != m_deviceNames.size())
        return;
    // c indexes the packet's channels and advances per input or per device, separately from the
    // device index i.
    int c = 0;
    for (int i = 0; i < m_deviceTypes.size() && c < packet.channelCount; ++i) {
        const QString &type = m_deviceTypes[i];
        const QString &name = m_deviceNames[i];
        // Configurations are kept by device name; the type is tried for chains named like their type.
        const InnovateDeviceInputs *inputs = m_config.inputConfig(name);
        if (!inputs)
            inputs = m_config.inputConfig(type);
        if (inputs) {
            const int count = int(inputs->inputs.size());
            // Each input number from 1 to count uses one channel. A number missing from the map
            // still uses its channel, because continue still runs ++c.
            for (int k = 1; k <= count && c < packet.channelCount; ++k, ++c) {
                const auto it = inputs->inputs.constFind(k);
                if (it == inputs->inputs.cend())
                    continue;
                const float raw = float(packet.channels[c].value);
                // The raw value is scaled as a fraction of 1024 into the input's range; e.g. min
                // 0, max 100 and raw 512 give 50.
                const float v = (it->max - it->min) * 0.0009765625f * raw + it->min;
                append(name + QLatin1Char('_') + it->name + QStringLiteral("_VALUE=") +
                       QString::number(double(v), 'g', 6));
            }
            continue;
        }
        const InnovateMTSChannel &channel = packet.channels[c];
        if (channel.function == 1) {
            append(QStringLiteral("O2 func:1"));
        } else if (channel.function == 0) {
            append(QStringLiteral("lambda func:raw") + QString::number(channel.value));
            // e.g. a raw value of 500 gives (0.5 + 0.5) * 14.7 = 14.7, and 0 gives 7.35.
            const float afr = (float(channel.value) / 1000.0f + 0.5f) * 14.7f;
            append(QStringLiteral("lambda func:afrmult") + QString::number(channel.afrMultiplier) +
                   QStringLiteral(",afr:") + QString::number(double(afr), 'g', 6));
        } else {
            append(QStringLiteral("Func:") + QString::number(channel.function) +
                   QStringLiteral("raw value:") + QString::number(channel.value));
        }
        const InnovateDeviceDef *def = m_config.deviceDef(type);
        // Skips as many channels as the type's definition has default functions, or just one when
        // the definition is missing or lists none.
        c += def && !def->defaultFunctions.isEmpty() ? int(def->defaultFunctions.size()) : 1;
    }
    KLOG_DEBUG(Cat, "tester: data packet of %d channels shown", packet.channelCount);
}
