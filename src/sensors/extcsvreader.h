#pragma once
#include "sensors/comsettings.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>

// A serial source that publishes each 21-byte message it is handed as a job with the message in
// hexadecimal. Nothing in the program creates one; its owner sets the settings and feeds it.
class ExtCSVReader : public QObject
{
    Q_OBJECT
public:
    static constexpr int MessageBytes = 21;

    explicit ExtCSVReader(const QString &jobName, QObject *parent = nullptr);
    ~ExtCSVReader() override;

    ComSettings comSettings() const { return m_settings; }
    void setComSettings(const ComSettings &settings) { m_settings = settings; }
    bool isOpen() const { return m_port.isOpen(); }

public slots:
    void onDataRead(const QByteArray &responseData);
    // Opens the port anew with the settings; false when it does not open.
    bool start();
    void stop();

private:
    QSerialPort m_port;
    ComSettings m_settings;
    QString m_jobName;
};
