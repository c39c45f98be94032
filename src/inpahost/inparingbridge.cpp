/*
 * Turns each finished INPA job record into a CJob and pushes it, with the record's status, into
 * the shared JobRingBuffer. loadConfig reads the "inpa.bridge" settings into an InpaBridgeConfig,
 * and the constructor copies it. onJob filters on the enabled flag, the whitelist and the status
 * results. It converts each kept result with toJobResult, which maps the record's type code to a
 * result format and clamps the number into that format's slot.
 */
#include "inpahost/inparingbridge.h"

#include "base/appsettings.h"
#include "base/klog.h"
#include "inpaengine/systemfunctions.h"
#include "jobs/cjob.h"
#include "jobs/cjobresult.h"
#include "jobs/jobringbuffer.h"

#include <QVariant>

#include <cmath>
#include <limits>

#define INPA_LOG "inpaengine"

namespace {

const QString Group = QStringLiteral("inpa.bridge");

// A double for an integer slot: truncated toward zero, NaN as 0, the rest clamped to the range.
template <typename T> T toSlot(double value)
{
    // The bounds are checked before the cast because casting an out-of-range double is undefined.
    // For quint8, 300.7 gives 255, -5 gives 0 and 42.9 gives 42.
    if (std::isnan(value))
        return 0;
    constexpr double lo = double(std::numeric_limits<T>::min());
    constexpr double hi = double(std::numeric_limits<T>::max());
    if (value <= lo)
        return std::numeric_limits<T>::min();
    if (value >= hi)
        return std::numeric_limits<T>::max();
    return static_cast<T>(std::trunc(value));
}

bool fitsInt16(double value)
{
    // Truncates the same way toSlot does, so the check matches the value later stored. 32767.9
    // fits and is stored as 32767; 32768.0 does not fit and goes to a long.
    const double t = std::isnan(value) ? 0.0 : std::trunc(value);
    return t >= std::numeric_limits<qint16>::min() && t <= std::numeric_limits<qint16>::max();
}

void setFormat(CJobResult &r, int format)
{
    // The type is always derived from the format, so the two cannot disagree.
    r.format = format;
    r.type = CJobResult::typeForFormat(format);
}

} // namespace

InpaRingBridge::InpaRingBridge(const InpaBridgeConfig &config) : m_config(config) {}

InpaRingBridge::~InpaRingBridge() = default;

InpaBridgeConfig InpaRingBridge::loadConfig()
{
    const AppSettings &s = AppSettings::instance();
    InpaBridgeConfig c;
    c.enabled = s.value(Group, QStringLiteral("enabled"), true).toBool();
    // Any mode other than "whitelist", compared after lower-casing, lets every job through.
    c.whitelistMode = s.value(Group, QStringLiteral("mode"), QStringLiteral("all")).toString().toLower() ==
                      QLatin1String("whitelist");
    // An unquoted value with commas reads back from the INI file as a list.
    const QVariant filter = s.value(Group, QStringLiteral("jobFilter"), QString());
    const QString filterText = filter.typeId() == QMetaType::QStringList
                                   ? filter.toStringList().join(QLatin1Char(','))
                                   : filter.toString();
    // Empty pieces are skipped and each name is trimmed, so "A, B,,C" gives A, B and C.
    for (const QString &part : filterText.split(QLatin1Char(','), Qt::SkipEmptyParts))
        c.jobFilter.append(part.trimmed());
    c.includeJobStatus = s.value(Group, QStringLiteral("includeJobStatus"), false).toBool();
    c.sourceComment =
        s.value(Group, QStringLiteral("sourceComment"), QStringLiteral("source=INPA")).toString();
    return c;
}

CJobResult InpaRingBridge::toJobResult(const Inpa::ResultRecord &record)
{
    CJobResult r;
    r.name = record.name;
    r.displayName = record.name;
    r.valueText = QString::fromUtf8(record.text);
    r.unit = record.extraText;
    r.displayFormat = record.formatText;
    const double v = record.numericValue;
    switch (record.type) {
    case 1: // bool; NaN counts as not 0
        setFormat(r, FormatInteger);
        r.intValue = v != 0.0 ? 1 : 0;
        break;
    case 2:
        setFormat(r, FormatByte);
        r.byteValue = toSlot<quint8>(v);
        break;
    case 3:
        // Beyond 16 bits an int travels as a long rather than being cut.
        if (fitsInt16(v)) {
            setFormat(r, FormatInteger);
            r.intValue = toSlot<qint16>(v);
            // The same 16 bits read as unsigned: an intValue of -1 gives a wordValue of 65535.
            r.wordValue = quint16(r.intValue);
        } else {
            setFormat(r, FormatLong);
            r.longValue = toSlot<qint32>(v);
        }
        break;
    case 4:
        setFormat(r, FormatLong);
        r.longValue = toSlot<qint32>(v);
        break;
    case 5:
        setFormat(r, FormatReal);
        r.realValue = v;
        break;
    case 7:
        setFormat(r, FormatDword);
        // Negative values clamp to 0, and values above 4294967295 clamp to that maximum.
        r.dwordValue = toSlot<quint32>(v);
        break;
    default:
        // Unknown type codes become a real only when the record marks its number as valid;
        // otherwise the result keeps only its text.
        if (record.numericValid) {
            setFormat(r, FormatReal);
            r.realValue = v;
        } else {
            setFormat(r, FormatText);
        }
        break;
    }
    return r;
}

void InpaRingBridge::onJob(const Inpa::EcuJobRecord &record)
{
    if (!m_config.enabled)
        return;
    const QString jobName = QString::fromUtf8(record.job);
    // The name must equal a filter entry exactly and case-sensitively, so an empty whitelist
    // publishes nothing.
    if (m_config.whitelistMode && !m_config.jobFilter.contains(jobName)) {
        KLOG_TRACE(INPA_LOG, "[bridge] skip (not in whitelist): %s",
                   Inpa::toLogText(jobName).toLatin1().constData());
        return;
    }
    auto job = QSharedPointer<CJob>::create(record.ecu, record.job);
    job->title = record.job;
    job->lastExecMs = record.startTimeMs;
    // With the defaults this gives "source=INPA; mode=Real" or "source=INPA; mode=Simulator".
    job->comment = (m_config.sourceComment + QStringLiteral("; mode=") + modeLabel).toUtf8();
    job->results.reserve(record.results.size());
    for (const Inpa::ResultRecord &result : record.results) {
        // Unless includeJobStatus is set, JOB_STATUS and every result whose name starts with _TEL_
        // are dropped. The log line reports the number kept against the total.
        if (!m_config.includeJobStatus && (result.name == "JOB_STATUS" || result.name.startsWith("_TEL_")))
            continue;
        job->addResult(toJobResult(result));
    }
    const int kept = job->resultCount();
    JobRingBuffer::instance().push(job, record.status);
    KLOG_DEBUG(INPA_LOG, "[bridge] published job=%s prg=%s results=%d/%d status=%d",
               Inpa::toLogText(jobName).toLatin1().constData(),
               Inpa::toLogText(QString::fromUtf8(record.ecu)).toLatin1().constData(), kept,
               int(record.results.size()), record.status);
}
