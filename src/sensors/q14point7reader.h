#pragma once
#include "sensors/comsettings.h"
#include "sensors/q14point7decoder.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTimer>

// The serial conversation with a 14Point7 wideband controller: 0x01 and 0x04 to initialise, then
// 0x07 for every data answer. Runs on the GUI thread, driven by readyRead and timers: a pause after
// each answer before the next request, and a time-out after which a missing or partial answer is
// dropped and the same request sent again. Every answer goes out through dataRead.
class Q14Point7Reader : public QObject
{
    Q_OBJECT
public:
    enum State
    {
        NotStarted = 0,
        FirstRequestSent = 1,
        SecondRequestSent = 2,
        DataCycle = 3,
    };
    static constexpr char FirstRequest = 0x01;
    static constexpr char SecondRequest = 0x04;
    static constexpr char DataRequest = 0x07;
    static constexpr int MessageBytes = 21;
    // Most bytes taken per read; a longer burst is emitted as one answer (and dropped by the decoder).
    static constexpr qsizetype MaxBufferBytes = 4096;
    // Requests in a row without an answer before the silence is reported (noAnswer).
    static constexpr int UnansweredNotice = 5;

    explicit Q14Point7Reader(QObject *parent = nullptr);
    ~Q14Point7Reader() override;

    void setPortName(const QString &name);
    ComSettings comSettings() const { return m_settings; }
    void setComSettings(const ComSettings &settings) { m_settings = settings; }
    void setDataPause(int ms);
    void setInitPause(int ms);
    void setReadTimeout(int ms);
    int dataPause() const { return m_dataPause; }
    // The time-out in use: the setting, but never less than 21 bytes take at the line rate.
    int effectiveReadTimeout() const;
    int state() const { return m_state; }
    bool isOpen() const { return m_port.isOpen(); }
    quint64 timeouts() const { return m_timeouts; }
    // The port, for its line settings.
    const QSerialPort &port() const { return m_port; }

signals:
    void messageRead(QByteArray arr);
    void dataRead(QByteArray arr);
    void error(QString msg);
    // UnansweredNotice requests in a row went unanswered (a wrong baud rate, a silent line); once
    // per stretch. answering follows when an answer comes again.
    void noAnswer(int requests);
    void answering();

public slots:
    // Opens the port and sends the first request; again after stop starts over. False when the
    // port does not open (error is emitted).
    bool start();
    void stop();
    void onReadyRead();
    void setupDefaultComSettings();
    bool open();
    void onError(QSerialPort::SerialPortError error);
    void write(const QString &data);

private:
    void send(char request);
    void pauseThenSend(int ms, char request);
    void onTimeout();
    void answered();
    char currentRequest() const;

    ComSettings m_settings;
    QSerialPort m_port;
    Q14Point7AnswerAssembler m_answer;
    int m_state = NotStarted;
    int m_dataPause = 40;
    int m_initPause = 100;
    int m_readTimeout = 40;
    // Pause before the next request; while it runs, late bytes are discarded.
    QTimer m_pause;
    char m_pendingRequest = 0;
    // No complete answer in time: the request goes out again.
    QTimer m_timeout;
    quint64 m_timeouts = 0;
    int m_unanswered = 0; // requests in a row without an answer
    bool m_timeoutLogged = false;
};
