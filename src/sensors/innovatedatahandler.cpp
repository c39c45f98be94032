/*
 * Reads an Innovate MTS chain through an InnovateStreamHandler on the GUI thread and turns each
 * data packet into a job. After start, a single-shot timer sends the names query and then the
 * types query until onMTSPacketRead has stored both replies; buildJob drops data packets that
 * arrive before both replies are in. buildJob walks the devices in chain order, reading each
 * device's channels from a running packet index, and writes a default input configuration through
 * InnovateMTSExtConfig for any device that has none. Configuration changes only set a flag, and
 * the configuration is reloaded at the next packet.
 */
#include "sensors/innovatedatahandler.h"
#include "base/klog.h"
#include "base/xmlguard.h"
#include "jobs/cjob.h"
#include "jobs/jobringbuffer.h"
#include "sensors/aemdatahandler.h"
#include "sensors/innovatemtsextconfig.h"
#include "sensors/serialsource.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>
#include <limits>

namespace {
constexpr const char *Cat = "innovate";
// Reply payloads are split into fixed 8-byte records, one per device.
constexpr int RecordBytes = 8;
} // namespace

InnovateDataHandler::InnovateDataHandler(const QString &jobName, QObject *parent)
    : QObject(parent), m_jobName(jobName)
{
    KLOG_DEBUG(Cat, "Innovate started");
    m_config = InnovateMTSExtConfig::instance();
    m_config->load();
    // A direct connection sets the dirty flag inside the config's own emit, including the emit
    // addNewConfig makes while buildJob runs.
    connect(m_config, &InnovateMTSExtConfig::inputConfigChanged, this, &InnovateDataHandler::configChanged,
            Qt::DirectConnection);
    connect(&m_stream, &InnovateStreamHandler::MTSPacketRead, this, &InnovateDataHandler::onMTSPacketRead,
            Qt::DirectConnection);
    // A failed open becomes both a failure job under this source's ECU and job name and the error
    // signal.
    connect(&m_stream, &InnovateStreamHandler::error, this, [this](const QString &message) {
        SerialSource::publishOpenFailure(EcuName, m_jobName.toUtf8(), message.toUtf8());
        emit error(message);
    });
    ComSettings settings = m_stream.comSettings();
    // This port name is only the starting value; setComSettings can replace it before start.
    settings.portName = QStringLiteral("COM1");
    m_stream.setComSettings(settings);
    // Single-shot: queryTimer rearms it itself and stops rearming once both replies have arrived.
    m_queryTimer.setSingleShot(true);
    connect(&m_queryTimer, &QTimer::timeout, this, &InnovateDataHandler::queryTimer);
}

InnovateDataHandler::~InnovateDataHandler() = default;

void InnovateDataHandler::setUSB(bool usb)
{
    m_stream.setIsUSB(usb);
}

// The chain is asked again after every start: its devices may have changed meanwhile.
bool InnovateDataHandler::start()
{
    m_namesReceived = m_typesReceived = false;
    m_deviceNames.clear();
    m_deviceTypes.clear();
    // When the stream does not open, no query is scheduled and the handler stays marked as not
    // running.
    m_running = m_stream.start();
    if (m_running)
        m_queryTimer.start(FirstQueryMs);
    return m_running;
}

void InnovateDataHandler::stop()
{
    m_running = false;
    m_queryTimer.stop();
    m_stream.stop();
}

void InnovateDataHandler::configChanged()
{
    m_configDirty = true;
}

// One query per tick, repeated until both replies arrived.
void InnovateDataHandler::queryTimer()
{
    KLOG_DEBUG(Cat, ">queryTimer");
    if (!m_running)
        return;
    // The names query always comes first; the types query is sent only after the names reply. With
    // the constants, the first query goes out 250 ms after start and a repeat follows every 500 ms
    // until its reply arrives.
    if (!m_namesReceived) {
        m_stream.write(QByteArray(1, char(0xCE)));
        KLOG_DEBUG(Cat, "CE Sent");
    } else if (!m_typesReceived) {
        m_stream.write(QByteArray(1, char(0xF3)));
        KLOG_DEBUG(Cat, "F3 Sent");
    } else {
        // Both replies are in: the timer is not rearmed, so querying ends until the next start.
        return;
    }
    m_queryTimer.start(QueryRepeatMs);
}

QStringList InnovateDataHandler::replyRecords(const InnovateMTSPacket &packet)
{
    QStringList records;
    // Integer division drops a trailing partial record: a 20-byte reply gives 2 records.
    const int count = packet.replyLength / RecordBytes;
    for (int i = 0; i < count; ++i)
        records.append(QString::fromLatin1(
            reinterpret_cast<const char *>(packet.replyData.data()) + i * RecordBytes, RecordBytes));
    return records;
}

QStringList InnovateDataHandler::uniqueNames(const QStringList &names)
{
    QStringList out;
    QSet<QString> used;
    // Example: "A", "A", "A" gives "A", "Aa", "Ab". Each repeat tries the suffix letters in order
    // until one is free; once the 14 letters are used up it appends i + 1 as a number, so the
    // fifteenth try is "A15".
    const QString suffixes = QString::fromLatin1(DuplicateSuffixes);
    for (const QString &name : names) {
        QString candidate = name;
        for (int i = 0; used.contains(candidate); ++i)
            candidate = name + (i < suffixes.size() ? QString(suffixes[i]) : QString::number(i + 1));
        used.insert(candidate);
        out.append(candidate);
    }
    return out;
}

void InnovateDataHandler::onMTSPacketRead(const InnovateMTSPacket &packet)
{
    // The reload is deferred to here, so several change signals between packets cost a single
    // load.
    if (m_configDirty) {
        m_config->load();
        m_configDirty = false;
    }
    // A nonzero reply code marks a reply to one of the queries; data packets carry code 0 and go
    // on to buildJob.
    if (packet.replyCode != 0) {
        KLOG_DEBUG(Cat, "Query response:%x", packet.replyCode);
        const QStringList records = replyRecords(packet);
        if (packet.replyCode == 0xCE) {
            QStringList names;
            // The names key the device's entry in the XML configuration: control characters from
            // the line would leave a file no reader takes.
            for (QString record : records)
                names.append(XmlGuard::withoutBadChars(record.remove(QChar(0))));
            // Names are made unique after cleaning because they key the configuration; two
            // identical devices would otherwise share one entry.
            m_deviceNames = uniqueNames(names);
            m_namesReceived = true;
            KLOG_DEBUG(Cat, "devCount:%d names:%s", int(m_deviceNames.size()),
                       qUtf8Printable(m_deviceNames.join(QLatin1Char(','))));
        } else if (packet.replyCode == 0xF3) {
            m_deviceTypes.clear();
            for (const QString &record : records)
                m_deviceTypes.append(XmlGuard::withoutBadChars(record.mid(2, 4).remove(QChar(0))));
            m_typesReceived = true;
            KLOG_DEBUG(Cat, "devCount:%d types:%s", int(m_deviceTypes.size()),
                       qUtf8Printable(m_deviceTypes.join(QLatin1Char(','))));
        }
        return;
    }
    CJob job;
    if (!buildJob(packet, job))
        return;
    KLOG_DEBUG(Cat, "emit job");
    JobRingBuffer::instance().push(JobPtr::create(std::move(job)), 0);
}

bool InnovateDataHandler::buildJob(const InnovateMTSPacket &packet, CJob &job)
{
    KLOG_DEBUG(Cat, "devTypes count:%d, devNames count:%d", int(m_deviceTypes.size()),
               int(m_deviceNames.size()));
    // Names and types come from separate replies; until both are in and agree in count no device
    // can be paired with its type, so nothing is published.
    if (m_deviceTypes.isEmpty() || m_deviceTypes.size() != m_deviceNames.size())
        return false;
    // Each packet gives a fresh job, stamped with the current time and the packet's interval since
    // the previous one.
    job = CJob(EcuName, m_jobName.toUtf8());
    job.lastExecMs = QDateTime::currentMSecsSinceEpoch();
    job.execTimeMs = packet.msSincePrevious;
    // The packet channel where the current device starts; fillJobResultsForDevice advances it by
    // that device's input count.
    int index = 0;
    for (int i = 0; i < m_deviceTypes.size(); ++i) {
        const QString &type = m_deviceTypes[i];
        const QString &name = m_deviceNames[i];
        if (m_config->hasInputConfig(name)) {
            fillJobResultsForDevice(job, name, packet, index);
            continue;
        }
        const InnovateDeviceDef *def = m_config->deviceDef(type);
        if (!def) {
            // Its channel count is unknown: later devices cannot be placed.
            if (!m_unknownLogged.contains(type)) {
                KLOG_WARN(Cat,
                          "device %s of type '%s' has no definition; it and the devices after it are "
                          "not read",
                          qUtf8Printable(name), qUtf8Printable(type));
                m_unknownLogged.append(type);
            }
            // A marker named STAT_UNKNOWN, shown as the type followed by " NOT DEFINED", stands in
            // for the results of this device and of every later device.
            CJobResult unknown = AEMDataHandler::realResult("STAT_UNKNOWN", 0.0);
            unknown.displayName = (type + QStringLiteral(" NOT DEFINED")).toUtf8();
            job.addResult(unknown);
            break;
        }
        // load() below replaces the definition: its channel count is taken first.
        const int channels = int(def->defaultFunctions.size());
        KLOG_DEBUG(Cat, "add new config for:%s", qUtf8Printable(name));
        // addNewConfig writes the default configuration to the file, and its inputConfigChanged
        // has already set the dirty flag; the flag is cleared below because load() has just run.
        if (m_config->addNewConfig(name, type))
            m_config->load();
        m_configDirty = false;
        // Read at once, so the device's results do not appear only from its second packet on.
        if (m_config->hasInputConfig(name)) {
            fillJobResultsForDevice(job, name, packet, index);
            continue;
        }
        // Without a configuration the device's channels are still skipped, so the next device
        // reads from its own position: a 2-channel device starting at index 0 leaves the next one
        // starting at 2.
        index += channels;
    }
    return true;
}

void InnovateDataHandler::fillJobResultsForDevice(CJob &job, const QString &prefix,
                                                  const InnovateMTSPacket &packet, int &packetIndex)
{
    const InnovateDeviceInputs *inputs = m_config->inputConfig(prefix);
    if (!inputs)
        return;
    // The for increment also runs on continue, so packetIndex moves by count whatever input
    // numbers are missing, and each input keeps its channel position.
    const int count = int(inputs->inputs.size());
    for (int n = 1; n <= count; ++n, ++packetIndex) {
        const auto it = inputs->inputs.constFind(n);
        if (it == inputs->inputs.cend())
            continue;
        const InnovateSensorDef &input = *it;
        // Every configured input gives its result in every packet, NaN while it has no value, so
        // the names of the chain's job stay the same from packet to packet.
        bool hasValue = packetIndex < packet.channelCount && packetIndex < InnovateMTSPacket::MaxChannels;
        // The index is clamped so the read stays inside the array even when hasValue is false; the
        // value read is then unused.
        const InnovateMTSChannel &channel =
            packet.channels[std::min(packetIndex, InnovateMTSPacket::MaxChannels - 1)];
        const float raw = float(channel.value);
        float value = 0.0f;
        if (hasValue && input.name == QLatin1String("LAMBDA")) {
            // A channel's own multiplier takes precedence; a negative one falls back to the
            // packet's.
            const int multiplier = channel.afrMultiplier >= 0 ? channel.afrMultiplier : packet.afrMultiplier;
            if ((channel.function != 0 && channel.function != 1) || multiplier < 0) {
                // Codes 2 to 7 are calibration, warm-up and error states: no AFR.
                KLOG_DEBUG(Cat, "%s_%d: lambda function %d, no AFR", qUtf8Printable(prefix), n,
                           channel.function);
                hasValue = false;
            } else {
                // At 12 packets a second a warning per packet would fill the log.
                const QString input = QStringLiteral("%1_%2").arg(prefix).arg(n);
                if (channel.function == 0) {
                    m_o2Warned.remove(input);
                } else if (!m_o2Warned.contains(input)) {
                    KLOG_WARN(Cat, "func NOT LAMBDA");
                    m_o2Warned.insert(input);
                }
                // Example: raw 1000 with multiplier 100 and function 0 gives (1.0 + 0.5) × 100 /
                // 10 = 15.0; function 1 multiplies the result by 10.
                value = (raw / 1000.0f + 0.5f) * float(multiplier) / 10.0f;
                if (channel.function == 1)
                    value *= 10.0f;
                logLambdaVals(packet, double(value), packetIndex);
            }
        } else if (hasValue) {
            // Linear scaling over the input's range: with min 0 and max 5, raw 1023 gives 5.0 and
            // raw 0 gives 0.0.
            value = raw * ((input.max - input.min) / 1023.0f) + input.min;
        }
        if (hasValue)
            value = std::max(std::min(value, input.max), input.min);

        QString unit = input.unit;
        if (const InnovateSensorDef *def = m_config->sensorDef(input.name)) {
            // Equal units, or an empty unit on either side, need no conversion; an empty input
            // unit takes the definition's unit.
            if (unit.isEmpty() || def->unit.isEmpty() || unit == def->unit) {
                if (unit.isEmpty())
                    unit = def->unit;
            } else if (m_converter.canConvert(def->unitNum, input.unitNum)) {
                if (hasValue)
                    value = float(m_converter.convert(def->unitNum, input.unitNum, value));
            } else {
                // No conversion for the pair: the value stays in the definition's unit.
                unit = def->unit;
            }
        }
        const double shown = hasValue ? double(value) : std::numeric_limits<double>::quiet_NaN();
        CJobResult result =
            AEMDataHandler::realResult(QStringLiteral("%1_%2").arg(prefix).arg(n).toUtf8(), shown);
        // Example: prefix "LC1" with a LAMBDA input numbered 1 gives the result "LC1_1", shown as
        // "LC1_LAMBDA_1".
        result.displayName = QStringLiteral("%1_%2_%3").arg(prefix, input.name).arg(n).toUtf8();
        result.unit = unit.toUtf8();
        job.addResult(result);
    }
}

void InnovateDataHandler::logLambdaVals(const InnovateMTSPacket &packet, double afr, int index)
{
    // Only called when hasValue holds, so the index is inside the packet's channels here.
    const InnovateMTSChannel &channel = packet.channels[index];
    KLOG_DEBUG(Cat, "lambda func:%d,lambda raw:%d,lambda afrmult:%d, afr:%f", channel.function, channel.value,
               channel.afrMultiplier, afr);
}
