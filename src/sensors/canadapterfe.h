#pragma once
#include "sensors/comsettings.h"

#include <QObject>
#include <QPointer>
#include <QString>

class CANAdapter;
class QThread;

// The GUI-thread side of a USBtin CAN source: owns the adapter and the high-priority thread its
// read loop blocks. stop ends the loop (the loop closes the channel and the port), joins the
// thread, bounded, and only then deletes the adapter.
class CANAdapterFE : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *EcuName = "CAN";
    // How long stop waits for the loop's thread.
    static constexpr int StopTimeoutMs = 3000;

    CANAdapterFE(const QString &jobName, QObject *plotWindow, QObject *parent = nullptr);
    ~CANAdapterFE() override;

    ComSettings comSettings() const;
    void setComSettings(const ComSettings &settings);

    // Null once stopped.
    CANAdapter *adapter() const { return m_adapter; }
    QThread *thread() const { return m_thread; }

public slots:
    // Starts the loop's thread; false when it was started before or the adapter is gone.
    bool start();
    void stop();

signals:
    // The adapter's set-up succeeded, or its port did not open (the text names the port).
    void connected();
    void error(QString err);

private:
    CANAdapter *m_adapter = nullptr;
    QThread *m_thread = nullptr;
    QPointer<QObject> m_plotWindow;
    ComSettings m_settingsAfterStop;
};
