#pragma once
#include "sensors/comsettings.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>

// Opens the serial port of a TechEdge WBo2 wideband controller and writes what it receives to the
// log (category "wbo2"). Its frames are not decoded. GUI thread, driven by readyRead.
class TechEdgeWBo2StreamHandler : public QObject
{
    Q_OBJECT
public:
    explicit TechEdgeWBo2StreamHandler(QObject *parent = nullptr);
    ~TechEdgeWBo2StreamHandler() override;

    ComSettings comSettings() const { return m_settings; }
    void setComSettings(const ComSettings &settings) { m_settings = settings; }
    bool isOpen() const { return m_port.isOpen(); }
    QString errorString() const { return m_port.errorString(); }
    quint64 bytesRead() const { return m_bytesRead; }

signals:
    void dataRead(QByteArray arr);
    void error(QString msg);
    void onPacketRead(QByteArray packet);

public slots:
    // False (error emitted) when the port does not open.
    bool start();
    void stop();
    void write(const QByteArray &data);
    void onReadyRead();
    void setupDefaultComSettings();
    bool open();
    void onError(QSerialPort::SerialPortError code);

private:
    QByteArray m_packet;
    bool m_collecting = false;
    QSerialPort m_port;
    QString m_portName;
    ComSettings m_settings;
    quint64 m_bytesRead = 0;
};

// The TechEdge WBo2 source: starts and stops the stream handler. A port that does not open gives
// one failure job (code 349) so the source's plot window shows it; nothing else is published.
class TechEdgeWBo2DataHandler : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *EcuName = "WBO2";

    explicit TechEdgeWBo2DataHandler(const QString &jobName, QObject *parent = nullptr);
    ~TechEdgeWBo2DataHandler() override;

    ComSettings comSettings() const { return m_stream.comSettings(); }
    void setComSettings(const ComSettings &settings) { m_stream.setComSettings(settings); }
    TechEdgeWBo2StreamHandler &stream() { return m_stream; }
    // Why the port did not open.
    QString errorString() const { return m_stream.errorString(); }

public slots:
    // False when the port did not open (a failure job is published).
    bool start();
    void stop();
    void onPacketRead(const QByteArray &packet);

private:
    TechEdgeWBo2StreamHandler m_stream;
    QString m_jobName;
};
