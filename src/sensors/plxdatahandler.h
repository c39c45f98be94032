#pragma once
#include "sensors/extsourcedatahandler.h"
#include "sensors/plxframeassembler.h"
#include "sensors/plxsensorconfigmanager.h"

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <atomic>

// Decoder of a chain of PLX gauges and sensor modules (iMFD frames, 19200 8N1): every complete
// frame becomes one job "PLX_SERIAL_REALTIME" of ECU "PLX" with one converted reading per sensor.
// Names and units come from the PLX sensor configuration; when the user has none, the first frame
// with sensors writes one (every sensor in unit 0). Used in block mode: one read may complete
// several frames, each published as its own job.
class PLXDataHandler : public QObject, public ExtSourceDataHandler
{
    Q_OBJECT
public:
    explicit PLXDataHandler(QObject *parent = nullptr);
    ~PLXDataHandler() override;

    static CJob createJob();

    ComSettings &comSettings() override { return m_comSettings; }
    void setComSettings(const ComSettings &settings) { m_comSettings = settings; }
    // Runner's thread. Publishes at most one frame per call; hasPendingJob() tells whether more
    // bytes of this read remain to be scanned.
    void onDataReceived(QByteArray &data, CJob &job, bool &jobReady) override;
    bool hasPendingJob() const override { return m_frames.hasUnscanned(); }

    // Decodes one 5-byte record into a result.
    void fillJobResult(const QByteArray &record, CJobResult &result);

    // The reading of raw value x for a sensor address in a unit; false when no conversion is
    // defined for the pair (value is then x).
    static bool convert(int address, int unit, int x, double &value);
    // "STAT_BOOST_0", "STAT_SENSOR_1_2", ...
    static QByteArray resultName(int address, int instance);

    bool isLearning() const { return m_learn.load(std::memory_order_acquire); }
    const PLXFrameAssembler &frames() const { return m_frames; }
    quint64 framesDecoded() const { return m_framesDecoded.load(std::memory_order_relaxed); }

public slots:
    // GUI thread: the configuration file or its folder changed.
    void fileChanged(const QString &file);

private:
    struct Sensor
    {
        QByteArray name;
        QByteArray displayName;
        QByteArray unit;
        int unitNum = 0;
    };

    void reload();
    const Sensor &sensor(int address, int instance);
    void fillResult(const PLXFrameAssembler::Record &record, CJobResult &result);
    void learn(QByteArrayView frame);
    Q_INVOKABLE void watchConfig();

    ComSettings m_comSettings;
    PLXSensorConfigManager m_config;
    QFileSystemWatcher m_watcher;
    std::atomic<bool> m_reload{false};
    std::atomic<bool> m_learn{false};
    std::atomic<quint64> m_framesDecoded{0};
    // Runner's thread only.
    PLXFrameAssembler m_frames;
    QHash<quint32, Sensor> m_sensors;
    QSet<quint32> m_undefinedLogged;
    quint64 m_framingErrorsLogged = 0;
};
