#pragma once
#include "sensors/extsourcedatahandler.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>

// Decoder of an AEM gauge (wideband air/fuel ratio or boost): each text line becomes one job with
// the line's first TAB-separated field as a number and the raw line in hexadecimal.
class AEMDataHandler : public QObject, public ExtSourceDataHandler
{
    Q_OBJECT
public:
    explicit AEMDataHandler(QObject *parent = nullptr);
    ~AEMDataHandler() override;

    ComSettings &comSettings() override { return m_comSettings; }
    void setComSettings(const ComSettings &settings) { m_comSettings = settings; }
    // One line without its CR and LF; every line gives a job.
    void onDataReceived(QByteArray &data, CJob &job, bool &jobReady) override;
    void onLineReceived(QByteArrayView line, CJob &job, bool &jobReady) override;
    // The job of one line whose number is value, read at timeMs.
    void fillJob(QByteArrayView line, float value, qint64 timeMs, CJob &job) const;

    // Set before the reader starts; only read afterwards.
    void setNames(const QByteArray &jobName, const QByteArray &resultName,
                  const QByteArray &resultDisplayName, const QByteArray &ecuName);
    QByteArray jobName() const { return m_jobName; }
    QByteArray resultName() const { return m_resultName; }
    QByteArray resultDisplayName() const { return m_resultDisplayName; }
    QByteArray ecuName() const { return m_ecuName; }

    // The number at the start of a line (up to the first TAB) in single precision; 0 when that
    // field is not a finite number.
    static float parseValue(QByteArrayView line);
    // printf's "%E" of the value.
    static QString formatE(double value);
    // Two lower-case hex digits per byte.
    static QString hexText(QByteArrayView bytes);
    // A sensor value result: type "real", format 8, the value also as "%E" text.
    static CJobResult realResult(const QByteArray &name, double value);
    // Raw bytes as a text result: type "string", format 6, the bytes as hexText.
    static CJobResult rawHexResult(const QByteArray &name, QByteArrayView bytes);

private:
    ComSettings m_comSettings;
    QByteArray m_jobName;
    QByteArray m_resultName;
    QByteArray m_resultDisplayName;
    QByteArray m_ecuName;
};
