#pragma once
#include "sensors/innovatemtsextconfig.h"
#include "sensors/innovatemtspacket.h"
#include "sensors/innovatestreamhandler.h"

#include <QSerialPort>
#include <QStringList>
#include <QTimer>
#include <QWidget>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;

// A tool window for Innovate MTS devices without a plot: reads a chain through its own stream
// handler (serial or USB) and dumps every packet, sends query bytes and hex, converts between
// text and hex, and can play an MTS device on a serial port (answering 0xF3 and 0xCE with the
// canned replies and sending the canned data packet every 82 ms).
class InnovateTesterWindow : public QWidget
{
    Q_OBJECT
public:
    static constexpr int SendIntervalMs = 82;
    // Lines kept in the output.
    static constexpr int MaxLines = 5000;

    explicit InnovateTesterWindow(QWidget *parent = nullptr);
    ~InnovateTesterWindow() override;

    // Hex text to bytes; blanks and other non-hex characters are skipped.
    static QByteArray fromHexText(const QString &text);

    InnovateStreamHandler &stream() { return m_stream; }
    bool isSimulating() const { return m_sendTimer.isActive(); }
    QStringList deviceNames() const { return m_deviceNames; }
    QStringList deviceTypes() const { return m_deviceTypes; }
    QString outputText() const;

public slots:
    void on_btnSendHex_clicked();
    void on_btnStart_clicked();
    void on_btnStop_clicked();
    void onDataRead(const QByteArray &arr);
    void onReadyRead();
    void onPortError(QSerialPort::SerialPortError err);
    void onError(const QString &err);
    void onMTSPacketRead(const InnovateMTSPacket &packet);
    void on_pushButton_clicked();
    void on_pushF3_clicked();
    void sendTimerElapsed();
    bool open();
    void on_txtASC_textChanged(const QString &text);
    void on_txtHEX_textChanged(const QString &text);

private:
    void append(const QString &line);
    void sendToStream(const QByteArray &bytes);
    void showData(const InnovateMTSPacket &packet);

    InnovateStreamHandler m_stream;
    InnovateMTSExtConfig m_config;
    InnovateMTSPacket m_ceReply;
    InnovateMTSPacket m_f3Reply;
    QSerialPort m_simPort;
    QStringList m_deviceTypes;
    QStringList m_deviceNames;
    QTimer m_sendTimer;
    bool m_fromHex = false;

    QLineEdit *m_txtComPort = nullptr;
    QCheckBox *m_chkUSB = nullptr;
    QLineEdit *m_txtHex = nullptr;
    QCheckBox *m_chkSimulate = nullptr;
    QLineEdit *m_txtASC = nullptr;
    QLineEdit *m_txtHEX = nullptr;
    QLineEdit *m_txtFEResp = nullptr;
    QLineEdit *m_txtCEResp = nullptr;
    QLineEdit *m_txtDataResp = nullptr;
    QPlainTextEdit *m_txtOut = nullptr;
};
