#pragma once
#include "jobs/cjob.h"
#include "sensors/candecoder.h"
#include "sensors/comsettings.h"
#include "sensors/serialsource.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>

class QSerialPort;

// A USBtin CAN adapter on a serial port: sets the adapter up (channel closed, time stamps on,
// acceptance filters for 0x0AA, 0x0CE and 0x1A0, 500 kbit/s, channel open) and publishes a job of
// ECU "CAN" with the seven decoded signals for every received frame. startLoop blocks its thread
// for the whole connection; stop, from any thread, makes it close the channel and the port there.
class CANAdapter : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *EcuName = "CAN";
    static constexpr qint32 BaudRate = 921600;
    // Slice of every wait for data: stop is seen at least this often.
    static constexpr int WaitSliceMs = 100;
    // Most bytes the port buffers between two reads.
    static constexpr qint64 ReadBufferBytes = 64 * 1024;

    // One write of the set-up and how long its bytes may take to leave (0: no wait).
    struct Command
    {
        QByteArray bytes;
        int waitMs = 0;
    };
    // The set-up written after the port opened, in order.
    static const QList<Command> &setupCommands();
    static const QByteArray CloseCommand;

    explicit CANAdapter(const QString &jobName, QObject *parent = nullptr);
    ~CANAdapter() override;

    ComSettings comSettings() const;
    void setComSettings(const ComSettings &settings);

    // The window's setStartTime(qint64) receives the start time, queued to the window's thread.
    void connectStartTime(QObject *plotWindow);

    static CJobResult makeSignalResult(const QByteArray &name, const QByteArray &displayName, float value)
    {
        return CANDecoder::makeSignalResult(name, displayName, value);
    }

    QString jobName() const { return m_jobName; }
    // True from a successful set-up until the loop ends.
    bool isRunning() const { return m_running.load(std::memory_order_acquire); }
    quint64 publishedCount() const { return m_published.load(std::memory_order_relaxed); }
    quint64 skippedLines() const { return m_skipped.load(std::memory_order_relaxed); }
    qint64 startTime() const { return m_startTime.load(std::memory_order_acquire); }

signals:
    void connected();
    void error(QString err);
    void usbTinStartTimeChanged(quint64 startTime);

public slots:
    // The whole connection, on the adapter's thread; returns when it ends.
    void startLoop();
    void start();
    // Any thread: the loop closes the channel and the port and returns within about WaitSliceMs.
    void stop();

private:
    bool setUp(QSerialPort &port);
    void readLoop(QSerialPort &port);
    void publishFrame(const CANDecoder::Decoded &decoded);
    void logSkipped();

    mutable QMutex m_settingsMutex;
    ComSettings m_comSettings;
    QString m_jobName;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_running{false};
    std::atomic<quint64> m_published{0};
    std::atomic<quint64> m_skipped{0};
    std::atomic<qint64> m_startTime{0};
    // Loop thread only.
    CANDecoder m_decoder;
    CJob m_job;
    quint64 m_loggedSkipped = 0;
    quint64 m_loggedShort = 0;
    quint64 m_loggedDropped = 0;
    QPointer<QObject> m_plotWindow;
};
