#pragma once
#include "sensors/comsettings.h"
#include "sensors/innovatemtspacket.h"
#include "sensors/innovatestreamhandler.h"
#include "sensors/unitconverter.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

class CJob;
class InnovateMTSExtConfig;

// The Innovate MTS source: asks the chain for its device names (0xCE) and types (0xF3) until both
// replies came, and turns every data packet into a job of ECU "INNOVATE" with one result per
// configured input (lambda as AFR, aux inputs scaled, in the chosen unit), published into the
// finished-job ring. Devices met without a configuration get one from their device definition.
// GUI thread.
class InnovateDataHandler : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *EcuName = "INNOVATE";
    static constexpr int FirstQueryMs = 250;
    static constexpr int QueryRepeatMs = 500;
    static constexpr const char *DuplicateSuffixes = "abcdefghijklmn";

    explicit InnovateDataHandler(const QString &jobName, QObject *parent = nullptr);
    ~InnovateDataHandler() override;

    ComSettings comSettings() const { return m_stream.comSettings(); }
    void setComSettings(const ComSettings &settings) { m_stream.setComSettings(settings); }
    InnovateStreamHandler &stream() { return m_stream; }
    QStringList deviceNames() const { return m_deviceNames; }
    QStringList deviceTypes() const { return m_deviceTypes; }

    // Every name unique: repeats get the first free suffix letter (then a number).
    static QStringList uniqueNames(const QStringList &names);
    // Record i of a reply: its 8 bytes as Latin-1.
    static QStringList replyRecords(const InnovateMTSPacket &packet);

    // The results of one configured device from the packet's channels at packetIndex on; the
    // index advances by the device's input count. Channels the packet did not fill and lambda
    // words in a state without an AFR give NaN.
    void fillJobResultsForDevice(CJob &job, const QString &prefix, const InnovateMTSPacket &packet,
                                 int &packetIndex);
    // The job of a data packet; false when there is nothing to publish (chain not known yet).
    bool buildJob(const InnovateMTSPacket &packet, CJob &job);

signals:
    // The stream did not open (its message).
    void error(QString err);

public slots:
    // False (a failure job published, error emitted) when the stream does not open.
    bool start();
    void stop();
    void onMTSPacketRead(const InnovateMTSPacket &packet);
    void configChanged();
    void queryTimer();
    void setUSB(bool usb);

private:
    void logLambdaVals(const InnovateMTSPacket &packet, double afr, int index);

    InnovateStreamHandler m_stream;
    QString m_jobName;
    InnovateMTSExtConfig *m_config = nullptr;
    QStringList m_deviceTypes;
    QStringList m_deviceNames;
    bool m_namesReceived = false;
    bool m_typesReceived = false;
    bool m_running = false;
    bool m_configDirty = false;
    // Device types without a definition already logged.
    QStringList m_unknownLogged;
    // Inputs reported in O2 mode (code 1), warned once until they read lambda again.
    QSet<QString> m_o2Warned;
    QTimer m_queryTimer;
    UnitConverter m_converter;
};
