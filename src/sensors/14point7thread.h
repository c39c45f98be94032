#pragma once
#include "jobs/cjob.h"
#include "sensors/comsettings.h"
#include "sensors/q14point7reader.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>

// The two timing settings of a 14Point7 source that can change while it runs.
struct Q14point7TimingSettings
{
    int dataPause = 0;
    int readTimeout = 0;
};
Q_DECLARE_METATYPE(Q14point7TimingSettings)

// A 14Point7 wideband source: owns the serial conversation and turns every 21-byte answer into a
// job "14POINT7" of ECU "14P7" with the raw answer, boost and air/fuel ratio, published into the
// finished-job ring. Lives on the GUI thread (no thread of its own despite the name). Settings
// group "14point7": pause_init, pause_data, read_timeout, lambda2afr.
class Q14Point7Thread : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *EcuName = "14P7";

    explicit Q14Point7Thread(const QString &jobName, QObject *parent = nullptr);
    ~Q14Point7Thread() override;

    ComSettings comSettings() const { return m_reader.comSettings(); }
    void setComSettings(const ComSettings &settings) { m_reader.setComSettings(settings); }
    Q14Point7Reader &reader() { return m_reader; }
    QString jobName() const { return m_jobName; }

    // Air/fuel ratio and boost of an answer (see Q14Point7Decoder).
    CJobResult getAFR(const QByteArray &message) const;
    static CJobResult getBoost(const QByteArray &message);
    double lambda2afr() const { return m_lambda2afr; }

    quint64 publishedCount() const { return m_published; }
    // Why the port did not open.
    QString errorString() const { return m_reader.port().errorString(); }

signals:
    // Forwarded from the reader: requests in a row went unanswered / answers came again.
    void noAnswer(int requests);
    void answering();

public slots:
    void onTimingSettingsChanged(Q14point7TimingSettings settings);
    void onDataRead(const QByteArray &responseData);
    // False when the port did not open (a failure job is published).
    bool start();
    void stop();

private:
    void onReaderError(const QString &message);

    QString m_jobName;
    Q14Point7Reader m_reader;
    int m_initPause = 100;
    double m_lambda2afr = 14.7;
    int m_dataPause = 40;
    int m_readTimeout = 40;
    quint64 m_published = 0;
    bool m_badValueLogged = false;
};
