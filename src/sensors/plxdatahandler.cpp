/*
 * Turns PLX frame bytes into jobs. onDataReceived feeds the PLXFrameAssembler, and for each frame
 * it gets, it decodes every 5-byte record, looks up the sensor's name and unit in a cache built
 * from PLXSensorConfigManager, and converts the raw value with convert's per-address, per-unit
 * formulas. The configuration file is watched on the GUI thread, which only raises m_reload; the
 * runner's thread reloads at the start of its next call. When no configuration exists, m_learn
 * makes the next frame with sensors write one.
 */
#include "sensors/plxdatahandler.h"
#include "base/klog.h"
#include "sensors/aemdatahandler.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>

namespace {
constexpr const char *Cat = "plx";
// Bounds the per-sensor caches on a stream that invents addresses.
constexpr qsizetype MaxCachedSensors = 1024;

// Puts the address in the upper bits and the instance in the low byte: address 4 with instance 1
// gives 0x401. Decoded addresses have 12 bits and instances 6, so pairs taken from frames never
// collide.
quint32 sensorKey(int address, int instance)
{
    return quint32(address) << 8 | quint32(instance & 0xFF);
}
} // namespace

PLXDataHandler::PLXDataHandler(QObject *parent) : QObject(parent)
{
    m_comSettings.baudRate = 19200;
    m_comSettings.dataBits = QSerialPort::Data8;
    m_comSettings.parity = QSerialPort::NoParity;
    m_comSettings.stopBits = QSerialPort::OneStop;
    m_comSettings.flowControl = QSerialPort::NoFlowControl;
    m_config.load();
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &PLXDataHandler::fileChanged);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this,
            [this] { fileChanged(m_config.configPath()); });
    watchConfig();
    QFile file(m_config.configPath());
    // A configuration that cannot be opened turns learning on, so the first frame with sensors
    // writes one.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        m_learn.store(true, std::memory_order_release);
}

PLXDataHandler::~PLXDataHandler()
{
    KLOG_DEBUG(Cat, "~PLXDataHandler");
}

CJob PLXDataHandler::createJob()
{
    CJob job("PLX", "PLX_SERIAL_REALTIME");
    job.title = "PLX real-time";
    return job;
}

// GUI thread. The folder is watched too: a file replaced by a rename, or created after a
// deletion, is no longer (or not yet) watched by its own path.
void PLXDataHandler::watchConfig()
{
    const QString path = m_config.configPath();
    const QString folder = QFileInfo(path).absolutePath();
    // Each path is added only when it exists and is not already watched; a file that is missing
    // now is added by a later call, after the folder changes.
    if (QFileInfo::exists(folder) && !m_watcher.directories().contains(folder))
        m_watcher.addPath(folder);
    if (QFileInfo::exists(path) && !m_watcher.files().contains(path))
        m_watcher.addPath(path);
}

void PLXDataHandler::fileChanged(const QString &file)
{
    KLOG_DEBUG(Cat, "fileChanged: %s", qUtf8Printable(file));
    // Whether the file is gone is decided on the runner's thread when it reloads, so a write of
    // its own can never look like a deletion.
    m_reload.store(true, std::memory_order_release);
    watchConfig();
}

// Runner's thread. Clearing the caches makes names and units come from the reloaded configuration,
// and lets each missing conversion be warned about again. A missing file turns learning on only
// when it is not already on.
void PLXDataHandler::reload()
{
    m_config.load();
    m_sensors.clear();
    m_undefinedLogged.clear();
    if (!QFileInfo::exists(m_config.configPath()) && !m_learn.load(std::memory_order_acquire)) {
        KLOG_INFO(Cat, "%s is missing; learning the sensors from the next frame",
                  qUtf8Printable(m_config.configPath()));
        m_learn.store(true, std::memory_order_release);
    }
}

// pick indexes the list by unit; a negative unit, or one past the list's end, returns false with
// value left at x. For address 4, unit 1 and raw 3295, value is 3295 / 329.47, about 10.0; for
// address 0, unit 0 and raw 0, it is 0.68. Addresses 6, 11, 14, 15, 18 and 19 ignore the unit, and
// 8, 9 and 17 pass x through unchanged.
bool PLXDataHandler::convert(int address, int unit, int x, double &value)
{
    const double v = x;
    value = v;
    auto pick = [&](std::initializer_list<double> perUnit) {
        if (unit < 0 || unit >= int(perUnit.size()))
            return false;
        value = perUnit.begin()[unit];
        return true;
    };
    switch (address) {
    case 0:
        return pick({(v / 3.75 + 68) / 100, (v / 2.55 + 100) / 10, (v / 2.58 + 100) / 10,
                     (v / 5.856 + 43.5) / 10, (v / 4.167 + 61.7) / 10, (v / 2.417 + 105.6) / 10,
                     (v / 2.18 + 117) / 10});
    case 1:
    case 5:
        return pick({v, v / 0.555 + 32});
    case 2:
        return pick({v, v / 0.555 + 32, v, v / 0.555 + 32});
    case 3:
        return pick({29.93 - v / 11.39, -(2.23 * v + 760.4)});
    case 4:
        return pick({v / 22.73, v / 329.47, v / 22.73, v / 329.47, v / 22.73, v / 329.47});
    case 6:
        value = v * 19.55;
        return true;
    case 7:
        return pick({v / 6.39, v / 3.97});
    case 8:
    case 9:
    case 17:
        return true;
    case 10:
        return pick({v / 5.115, v / 72.73, v / 74.22, v / 5.115, v / 72.73, v / 74.22});
    case 11:
        value = v - 64;
        return true;
    case 12:
        return pick({v, v / 3.386});
    case 13:
        return pick({v, v / 7.54});
    case 14:
    case 15:
        value = v - 100;
        return true;
    case 16:
        return pick({v, v / 78.43});
    case 18:
        value = v / 51.15;
        return true;
    case 19:
        value = v / 204.6;
        return true;
    case 20:
        return pick({v / 10.23, 100 - v / 10.23});
    default:
        return false;
    }
}

QByteArray PLXDataHandler::resultName(int address, int instance)
{
    // Indexed by address. Address 1 has no prefix, so it falls to the generic name, as does any
    // address past the table.
    static const char *const prefixes[] = {"STAT_AFR_",
                                           nullptr,
                                           "STAT_FLUID_TEMP_",
                                           "STAT_VACUUM_",
                                           "STAT_BOOST_",
                                           "STAT_AIR_INTAKE_",
                                           "STAT_RPM_",
                                           "STAT_VEHICLE_SPEED_",
                                           "STAT_THROTTLE_POSITION_",
                                           "STAT_ENGINE_LOAD_",
                                           "STAT_FLUID_PRESSURE_",
                                           "STAT_TIMING_",
                                           "STAT_MAP_",
                                           "STAT_MAF_",
                                           "STAT_STFT_",
                                           "STAT_LTFT_",
                                           "STAT_NARROWBAND_",
                                           "STAT_FUEL_LEVEL_",
                                           "STAT_VOLT_METER_",
                                           "STAT_KNOCK_",
                                           "STAT_DUTY_CYCLE_"};
    const char *prefix = address >= 0 && address < int(std::size(prefixes)) ? prefixes[address] : nullptr;
    if (prefix)
        return QByteArray(prefix) + QByteArray::number(instance);
    // Address 1 with instance 2 gives STAT_SENSOR_1_2; address 4 with instance 0 gives
    // STAT_BOOST_0.
    return "STAT_SENSOR_" + QByteArray::number(address) + '_' + QByteArray::number(instance);
}

const PLXDataHandler::Sensor &PLXDataHandler::sensor(int address, int instance)
{
    const quint32 key = sensorKey(address, instance);
    auto it = m_sensors.constFind(key);
    if (it != m_sensors.cend())
        return *it;
    // At the cap the whole cache is emptied rather than trimmed, and entries are rebuilt from the
    // configuration on demand. The returned reference points into the cache, so it is used before
    // the next sensor() call.
    if (m_sensors.size() >= MaxCachedSensors)
        m_sensors.clear();
    Sensor s;
    s.name = resultName(address, instance);
    s.displayName = m_config.displayName(address, instance).toUtf8();
    if (const PLXSensorConf *conf = m_config.find(address, instance)) {
        s.unitNum = conf->unitNum;
        s.unit = conf->unitName.toUtf8();
    } else {
        // A sensor with no configuration entry keeps unit 0 and an empty unit text.
        KLOG_DEBUG(Cat, "could not find conf for address:%d", address);
    }
    return *m_sensors.insert(key, s);
}

void PLXDataHandler::fillResult(const PLXFrameAssembler::Record &record, CJobResult &result)
{
    static const QByteArray realType("real");
    const Sensor &s = sensor(record.address, record.instance);
    double value = 0;
    // Without a conversion the raw value is published. The warning is keyed by address and unit
    // (sensorKey reused for that pair), so each pair warns once until a reload, and the set is
    // capped like the sensor cache.
    if (!convert(record.address, s.unitNum, record.raw, value)) {
        const quint32 key = sensorKey(record.address, s.unitNum);
        if (!m_undefinedLogged.contains(key) && m_undefinedLogged.size() < MaxCachedSensors) {
            m_undefinedLogged.insert(key);
            KLOG_WARN(Cat, "no conversion for address %d in unit %d; the raw value is published",
                      record.address, s.unitNum);
        }
    }
    result.name = s.name;
    result.type = realType;
    result.format = FormatReal;
    result.displayName = s.displayName;
    result.comment = s.displayName;
    result.realValue = value;
    result.unit = s.unit;
    result.valueText = AEMDataHandler::formatE(value);
    KLOG_TRACE(Cat, "addr:%d,instance:%d,data:%d, dataval:%f,unitName:%s", record.address, record.instance,
               record.raw, value, s.unit.constData());
}

void PLXDataHandler::fillJobResult(const QByteArray &record, CJobResult &result)
{
    // A shorter record leaves result untouched.
    if (record.size() < PLXFrameAssembler::RecordBytes)
        return;
    fillResult(PLXFrameAssembler::decodeRecord(record.constData()), result);
}

void PLXDataHandler::learn(QByteArrayView frame)
{
    QList<PLXSensorConf> learned;
    const int records = PLXFrameAssembler::recordCount(frame);
    for (int i = 0; i < records; ++i) {
        // Records start after the 0x80 marker and sit RecordBytes apart.
        const auto r = PLXFrameAssembler::decodeRecord(frame.data() + 1 + i * PLXFrameAssembler::RecordBytes);
        learned.append({r.address, r.instance, 0, {}});
    }
    // One attempt per time the file is found missing; a failure is logged by the configuration.
    m_learn.store(false, std::memory_order_release);
    if (m_config.writeConfig(learned))
        KLOG_INFO(Cat, "%d sensors written to %s", int(learned.size()),
                  qUtf8Printable(m_config.configPath()));
    // Reloading and clearing the cache make the next frames use the names and units just written.
    m_config.load();
    m_sensors.clear();
    // Queued so that watchConfig runs on the thread this object lives on, where the watcher is
    // used, and picks up the file that may now exist.
    QMetaObject::invokeMethod(this, "watchConfig", Qt::QueuedConnection);
}

void PLXDataHandler::onDataReceived(QByteArray &data, CJob &job, bool &jobReady)
{
    KLOG_TRACE(Cat, "onDataReceived, length:%d", int(data.size()));
    // A pending reload is taken first, so this frame already uses the new configuration.
    if (m_reload.exchange(false, std::memory_order_acq_rel))
        reload();
    jobReady = false;
    // Set before anything can return: the failure job of a port that did not open is this job too.
    job.ecu = "PLX";
    job.jobName = "PLX_SERIAL_REALTIME";
    job.lastExecMs = QDateTime::currentMSecsSinceEpoch();
    // An empty data adds nothing and only goes on scanning the bytes kept from earlier appends,
    // which hasPendingJob() reports.
    if (!data.isEmpty())
        m_frames.append(data);
    QByteArrayView frame;
    const bool got = m_frames.next(frame);
    // Both counters only grow, so a changed sum means new damaged frames. Only the first one is
    // logged; after that the stored sum is just updated.
    if (m_frames.framingErrors() + m_frames.oversizedFrames() != m_framingErrorsLogged) {
        if (m_framingErrorsLogged == 0)
            KLOG_WARN(Cat,
                      "damaged frame dropped (a byte outside 0..0x3f or more than %d sensors); "
                      "resyncing at the next start byte",
                      PLXFrameAssembler::MaxRecords);
        m_framingErrorsLogged = m_frames.framingErrors() + m_frames.oversizedFrames();
    }
    if (!got)
        return;

    // A 12-byte frame gives 2 records; a bare 0x80 0x40 gives none and still yields a job with no
    // results.
    const int records = PLXFrameAssembler::recordCount(frame);
    job.results.reserve(job.results.size() + records);
    for (int i = 0; i < records; ++i) {
        CJobResult result;
        fillResult(PLXFrameAssembler::decodeRecord(frame.data() + 1 + i * PLXFrameAssembler::RecordBytes),
                   result);
        job.results.append(std::move(result));
    }
    // Only a frame that names sensors can teach the chain.
    if (records > 0 && m_learn.load(std::memory_order_acquire))
        learn(frame);
    // Atomic so that framesDecoded() can be read from other threads.
    m_framesDecoded.fetch_add(1, std::memory_order_relaxed);
    jobReady = true;
}
