#pragma once
#include "sensors/comsettings.h"
#include "sensors/innovatemtspacket.h"
#include "sensors/innovatemtspacketparser.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>

class QTimer;

// Reads an Innovate MTS chain from a serial port (19200 8N1) or from the LM-2 on USB and emits
// every complete packet. Commands (query bytes) go the other way through write. Lives on the GUI
// thread; on USB the device's reader thread fills a ring that this handler drains when bytes
// arrive (a 50 ms tick as fallback).
class InnovateStreamHandler : public QObject
{
    Q_OBJECT
public:
    static constexpr int UsbPollMs = 50;

    explicit InnovateStreamHandler(QObject *parent = nullptr);
    ~InnovateStreamHandler() override;

    void setIsUSB(bool usb);
    bool isUSB() const { return m_isUSB; }
    void setPortName(const QString &name) { m_settings.portName = name; }
    ComSettings comSettings() const { return m_settings; }
    void setComSettings(const ComSettings &settings) { m_settings = settings; }
    bool isOpen() const;
    const InnovateMTSPacketParser &parser() const { return m_parser; }

signals:
    void dataRead(QByteArray arr);
    void error(QString err);
    void MTSPacketRead(InnovateMTSPacket packet);

public slots:
    // Opens the transport with a fresh parser; false (error emitted) when it does not open.
    bool start();
    void stop();
    void write(const QByteArray &data);
    void usbReadEvent();
    void onReadyRead();
    void setupDefaultComSettings();
    bool open();
    void onError(QSerialPort::SerialPortError code);
    // Copies the parser's payload into the packet (its times and reply bytes stay).
    void logMTSPacket(InnovateMTSPacket *packet);

private:
    void feed(quint8 byte);

    QSerialPort m_port;
    QString m_defaultPortName;
    ComSettings m_settings;
    InnovateMTSPacketParser m_parser;
    bool m_isUSB = false;
    bool m_usbOpen = false;
    QTimer *m_usbTimer = nullptr;
    qint64 m_lastPacketTime = 0;
    quint64 m_droppedSeen = 0;
};
