#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>

// A stand-alone test tool that plays a control unit behind a USBtin adapter: on its serial port it
// answers the one request "t6F1412021a80" with a canned 60-byte multi-frame answer. The program
// never starts it; its owner sets the port, runs runLoop on a thread and ends it with stop.
class CANProxyUsbSim : public QObject
{
    Q_OBJECT
public:
    static const QByteArray Request;
    // The eleven frame lines of the answer, written in one write.
    static const QByteArray Answer;
    // Slice of every wait: stop is seen at least this often.
    static constexpr int WaitSliceMs = 100;
    // Longest burst gathered into one request.
    static constexpr qsizetype MaxRequestBytes = 4096;

    explicit CANProxyUsbSim(QObject *parent = nullptr);

    QString portName() const;
    // Before runLoop.
    void setPortName(const QString &portName);

    // Answers requested (for its owner's display and tests).
    int answered() const { return m_answered.load(std::memory_order_relaxed); }
    bool isPortOpen() const { return m_portOpen.load(std::memory_order_acquire); }

public slots:
    // Returns at once when the port does not open, else when stop is called.
    void runLoop();
    // Any thread.
    void stop() { m_stop.store(true, std::memory_order_release); }

private:
    QString m_portName;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_portOpen{false};
    std::atomic<int> m_answered{0};
};
