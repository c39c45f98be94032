/*
 * Simulates the diagnostic API from a JSON definition. loadDefinition() reads the meta data, the
 * jobs with their result sets and the system-wide results. job() then selects a job and sets the
 * set count and status text, and resultText() and the typed conversions read results of that job.
 * Each SimResult holds a type name and a value that simValueFromJson() already converted for that
 * type. Lookups fall back from a job's set-1 results to its per-set results and then to the system
 * results. Script formats pass formatConversion() before reaching the printf-style formatter;
 * anything that does not fit gives the plain text.
 */
#include "inpahost/ediabassimulator.h"

#include "base/klog.h"
#include "inpaengine/cformat.h"
#include "inpaengine/systemfunctions.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>
#include <cstring>
#include <limits>

#define INPA_LOG "inpaengine"

namespace Inpa {

namespace {

// Result type names as they appear in the definition's "type" field. They are compared
// case-sensitively everywhere except resultTypeCode(), which lowers its input.
const QString kText = QStringLiteral("text");
const QString kInt = QStringLiteral("int");
const QString kBool = QStringLiteral("bool");
const QString kReal = QStringLiteral("real");
const QString kBinary = QStringLiteral("binary");

QByteArray shown(const QString &text)
{
    return toLogText(text).toLatin1();
}

// Longer formats are ignored; the output of one that fits stays well inside the buffer.
constexpr qsizetype kMaxFormatLength = 200;

// Exactly one conversion of the value's kind ("d i u x X o" or "f F e E g G") with flags and a
// width and precision of at most two digits each, besides "%%" and plain text. Gives that
// conversion character, or 0 when the format does not fit.
char formatConversion(const QByteArray &format, bool real)
{
    // A NUL byte would end the C string early, so the format checked here would differ from the
    // one printed. Examples: "%5.2f V" with real gives 'f', "%d/%d" counts two conversions and
    // gives 0, and "100%%" has no conversion and also gives 0.
    if (format.size() > kMaxFormatLength || format.contains('\0'))
        return 0;
    const char *kinds = real ? "fFeEgG" : "diuxXo";
    int conversions = 0;
    char conversion = 0;
    const qsizetype n = format.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (format.at(i) != '%')
            continue;
        // A trailing '%' is refused.
        if (++i >= n)
            return 0;
        if (format.at(i) == '%')
            continue;
        while (i < n && std::strchr("-+ #0", format.at(i)))
            ++i;
        int digits = 0;
        while (i < n && format.at(i) >= '0' && format.at(i) <= '9')
            ++i, ++digits;
        // A width of three or more digits is refused, for example "%100d".
        if (digits > 2)
            return 0;
        if (i < n && format.at(i) == '.') {
            ++i;
            digits = 0;
            while (i < n && format.at(i) >= '0' && format.at(i) <= '9')
                ++i, ++digits;
            if (digits > 2)
                return 0;
        }
        // Length modifiers such as 'l' in "%ld" and a '*' width end here as non-conversions, so
        // the format is refused.
        if (i >= n || !std::strchr(kinds, format.at(i)))
            return 0;
        conversion = format.at(i);
        ++conversions;
    }
    return conversions == 1 ? conversion : 0;
}

// Prints one value with a checked format, or returns the fallback when the format is refused. The
// allowed conversion decides the argument type passed to formatC, so the argument matches the
// conversion: double for real, int for d/i, unsigned otherwise.
QString formatted(const QString &format, qint32 intValue, double realValue, bool real,
                  const QString &fallback)
{
    const QByteArray spec = format.toUtf8();
    const char conversion = formatConversion(spec, real);
    if (!conversion) {
        KLOG_DEBUG(INPA_LOG, "[SIM] format ignored: %s", shown(format).constData());
        return fallback;
    }
    if (real)
        return QString::fromUtf8(formatC<512>(spec.constData(), realValue));
    // Signed conversions get the int. The unsigned path below prints -1 with "%X" as FFFFFFFF.
    if (conversion == 'd' || conversion == 'i')
        return QString::fromUtf8(formatC<512>(spec.constData(), int(intValue)));
    // The unsigned conversions get the value's bits as unsigned.
    return QString::fromUtf8(formatC<512>(spec.constData(), unsigned(quint32(intValue))));
}

// A missing type counts as text, and the value is converted for its type at load time.
SimResult resultFromJson(const QJsonValue &value)
{
    const QJsonObject o = value.toObject();
    SimResult r;
    r.type = o.value(QLatin1String("type")).toString(kText);
    r.value = simValueFromJson(r.type, o.value(QLatin1String("value")));
    return r;
}

QMap<QString, SimResult> resultsFromJson(const QJsonValue &value)
{
    QMap<QString, SimResult> out;
    const QJsonObject o = value.toObject();
    for (auto it = o.begin(); it != o.end(); ++it)
        out.insert(it.key(), resultFromJson(it.value()));
    return out;
}

// sets is taken only when it is a whole JSON number of magnitude at most 65535, for example 2 or
// -3 but not 2.5 or "2"; otherwise SimJob's default stays. Every resultsBySet key that does not
// parse as an integer goes to set 0, so a later one replaces an earlier one.
SimJob jobFromJson(const QJsonValue &value)
{
    const QJsonObject o = value.toObject();
    SimJob job;
    const QJsonValue sets = o.value(QLatin1String("sets"));
    const double setsValue = sets.toDouble(1.0);
    if (sets.isDouble() && std::trunc(setsValue) == setsValue && std::abs(setsValue) <= 65535.0)
        job.sets = int(setsValue);
    job.results = resultsFromJson(o.value(QLatin1String("results")));
    const QJsonObject bySet = o.value(QLatin1String("resultsBySet")).toObject();
    for (auto it = bySet.begin(); it != bySet.end(); ++it) {
        bool ok = false;
        const int set = it.key().toInt(&ok);
        job.resultsBySet.insert(ok ? set : 0, resultsFromJson(it.value()));
    }
    return job;
}

} // namespace

// Saturates instead of overflowing. NaN gives 0, values at or beyond the qint32 limits give that
// limit, and other values are truncated toward zero: 3.9 gives 3, -3.9 gives -3 and 1e12 gives
// 2147483647.
qint32 simIntFromDouble(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= double(std::numeric_limits<qint32>::max()))
        return std::numeric_limits<qint32>::max();
    if (value <= double(std::numeric_limits<qint32>::min()))
        return std::numeric_limits<qint32>::min();
    return qint32(value);
}

QVariant simValueFromJson(const QString &type, const QJsonValue &value)
{
    // int and bool accept numbers, booleans and decimal strings; a string such as "0x10" gives 0.
    if (type == kInt || type == kBool) {
        if (value.isDouble())
            return simIntFromDouble(value.toDouble());
        if (value.isBool())
            return value.toBool() ? 1 : 0;
        if (value.isString())
            return value.toString().toInt(); // 0 unless decimal
        return 0;
    }
    if (type == kReal) {
        if (value.isDouble())
            return value.toDouble();
        if (value.isBool())
            return value.toBool() ? 1.0 : 0.0;
        if (value.isString())
            return value.toString().toDouble();
        return 0.0;
    }
    // Any other type, text and binary included, is kept as a string. JSON numbers and booleans
    // become their text, and null becomes an empty string.
    QString text = value.toVariant().toString();
    // The "base64:" prefix is removed, and the rest is kept as written without decoding.
    if (type == kBinary && text.startsWith(QLatin1String("base64:")))
        text.remove(0, 7);
    return text;
}

// Maps type names to numeric type codes without regard to case; every name not listed gets 6.
quint8 resultTypeCode(const QString &type)
{
    const QString t = type.toLower();
    if (t == kReal)
        return 5;
    if (t == kInt || t == QLatin1String("integer"))
        return 3;
    if (t == QLatin1String("long"))
        return 4;
    if (t == kBool)
        return 1;
    if (t == QLatin1String("byte"))
        return 2;
    return 6;
}

// Only int and real results use the format. Text and binary are returned as stored, bool as TRUE
// or FALSE, and an unknown type as an empty string. For example, real 3.14159265 gives "3.14159"
// with no format (six significant digits) and "3.14" with "%.2f".
QString SimResult::toText(const QString &format) const
{
    if (type == kText || type == kBinary)
        return value.toString();
    if (type == kBool)
        return value.toInt() != 0 ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    if (type == kInt) {
        const QString plain = QString::number(value.toInt());
        return format.isEmpty() ? plain : formatted(format, value.toInt(), 0.0, false, plain);
    }
    if (type == kReal) {
        const QString plain = QString::number(value.toDouble(), 'g', 6);
        return format.isEmpty() ? plain : formatted(format, 0, value.toDouble(), true, plain);
    }
    return QString();
}

// Text is tried first as decimal, then as hexadecimal: "42" gives 42, "ff" gives 255, anything
// else 0. Real values saturate as in simIntFromDouble(), and binary gives 0.
qint32 SimResult::toInt() const
{
    if (type == kText) {
        const QString s = value.toString();
        bool ok = false;
        const qint32 decimal = s.toInt(&ok);
        if (ok)
            return decimal;
        const qint32 hex = s.toInt(&ok, 16);
        return ok ? hex : 0;
    }
    if (type == kInt || type == kBool)
        return value.toInt();
    if (type == kReal)
        return simIntFromDouble(value.toDouble());
    return 0;
}

// Bool and binary results give 0.0 here, unlike toInt(), which gives 0 or 1 for bool.
double SimResult::toReal() const
{
    if (type == kText)
        return value.toString().toDouble(); // 0 when it does not parse
    if (type == kInt)
        return value.toInt();
    if (type == kReal)
        return value.toDouble();
    return 0.0;
}

// Text is true only for the listed words, compared after lowering case. Real and binary results
// are always false.
bool SimResult::toBool() const
{
    if (type == kText) {
        const QString s = value.toString().toLower();
        return s == QLatin1String("true") || s == QLatin1String("1") || s == QLatin1String("yes") ||
               s == QLatin1String("ja") || s == QLatin1String("ein");
    }
    if (type == kInt || type == kBool)
        return value.toInt() != 0;
    return false;
}

// Adds the definition's jobs and system results to those already loaded: a key seen before is
// replaced, other keys stay. Every failure sets lastError and returns before any member changes.
bool EdiabasSimulator::loadDefinition(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        lastError = QStringLiteral("Cannot open %1: %2").arg(path, file.errorString());
        return false;
    }
    // Read one byte past the limit, so a file whose size is not known is refused too.
    const QByteArray data = file.read(kMaxDefinitionBytes + 1);
    if (data.size() > kMaxDefinitionBytes) {
        lastError = QStringLiteral("Definition too large: %1").arg(path);
        return false;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (document.isNull()) {
        lastError =
            QStringLiteral("JSON parse error at offset %1: %2").arg(error.offset).arg(error.errorString());
        return false;
    }
    const QJsonObject top = document.object(); // empty for an array
    const QJsonObject meta = top.value(QLatin1String("meta")).toObject();
    // toVariant().toString() also turns a number into text; a missing key gives an empty string,
    // which overwrites the previous value.
    sgbd = meta.value(QLatin1String("sgbd")).toVariant().toString();
    description = meta.value(QLatin1String("description")).toVariant().toString();
    const QJsonObject jobObjects = top.value(QLatin1String("jobs")).toObject();
    for (auto it = jobObjects.begin(); it != jobObjects.end(); ++it)
        jobs.insert(it.key(), jobFromJson(it.value()));
    const QMap<QString, SimResult> system = resultsFromJson(top.value(QLatin1String("systemResults")));
    for (auto it = system.begin(); it != system.end(); ++it)
        systemResults.insert(it.key(), it.value());
    loaded = true;
    KLOG_DEBUG(INPA_LOG, "[SIM] Loaded %d jobs from %s", int(jobs.size()), shown(path).constData());
    return true;
}

// Only the job name is used. An unknown job is still recorded as current, so findResult() then
// finds nothing, not even system results.
void EdiabasSimulator::job(const QString &, const QString &jobName, const QString &, const QString &)
{
    currentJob = jobName;
    const auto it = jobs.constFind(jobName);
    if (it != jobs.constEnd()) {
        resultSetCount = it->sets;
        jobFound = true;
        KLOG_DEBUG(INPA_LOG, "[SIM] job(%s) -> %d sets", shown(jobName).constData(), resultSetCount);
    } else {
        resultSetCount = 0;
        jobFound = false;
        KLOG_DEBUG(INPA_LOG, "[SIM] job(%s) -> NOT FOUND", shown(jobName).constData());
    }
    // checkJobStatus() compares the script's reference text with this status text.
    jobStatus = QString::fromLatin1(jobFound ? kOkayText : kJobNotFoundText);
}

// Looks in order at the job's plain results (set 1 only), then its results for that set, then the
// system results. For example, set 2 skips "results", and a name missing from both job maps still
// resolves from systemResults. With no current job, or one not defined, nothing is found.
const SimResult *EdiabasSimulator::findResult(const QString &name, int set) const
{
    if (currentJob.isEmpty())
        return nullptr;
    const auto job = jobs.constFind(currentJob);
    if (job == jobs.constEnd())
        return nullptr;
    if (set == 1) {
        const auto it = job->results.constFind(name);
        if (it != job->results.constEnd())
            return &it.value();
    }
    const auto bySet = job->resultsBySet.constFind(set);
    if (bySet != job->resultsBySet.constEnd()) {
        const auto it = bySet->constFind(name);
        if (it != bySet->constEnd())
            return &it.value();
    }
    const auto it = systemResults.constFind(name);
    return it != systemResults.constEnd() ? &it.value() : nullptr;
}

QString EdiabasSimulator::resultText(const QString &name, int set, const QString &format)
{
    const SimResult *r = findResult(name, set);
    if (!r) {
        KLOG_DEBUG(INPA_LOG, "[SIM] resultText(%s, set=%d) -> NOT FOUND", shown(name).constData(), set);
        return QString();
    }
    const QString text = r->toText(format);
    KLOG_DEBUG(INPA_LOG, "[SIM] resultText(%s, set=%d) -> %s", shown(name).constData(), set,
               shown(text).constData());
    return text;
}

bool EdiabasSimulator::checkJobStatus(const QString &reference) const
{
    KLOG_DEBUG(INPA_LOG, "[SIM] checkJobStatus(%s) vs %s", shown(reference).constData(),
               shown(jobStatus).constData());
    return reference == jobStatus;
}

// Makes fsJobName the current job with one set and OK status even if the definition has no such
// job; results then come from that job's entries.
void EdiabasSimulator::fsLesen(const QString &, const QString &fileName)
{
    KLOG_DEBUG(INPA_LOG, "[SIM] fsLesen(%s) - stub", shown(fileName).constData());
    currentJob = fsJobName;
    resultSetCount = 1;
    jobStatus = QString::fromLatin1(kOkayText);
}

void EdiabasSimulator::fsMode(int mode, const QString &fileMode, const QString &preInfo,
                              const QString &postInfo, const QString &jobName)
{
    fsModeFlags = mode;
    fsFileMode = fileMode;
    preInfoFile = preInfo;
    postInfoFile = postInfo;
    // An empty job name falls back to FS_LESEN.
    fsJobName = jobName.isEmpty() ? QStringLiteral("FS_LESEN") : jobName;
    KLOG_DEBUG(INPA_LOG, "[SIM] fsMode mode=%d job=%s", mode, shown(fsJobName).constData());
}

void EdiabasSimulator::init()
{
    KLOG_DEBUG(INPA_LOG, "[SIM] INPAapiInit() - simulated");
    jobFound = true;
}

void EdiabasSimulator::end()
{
    KLOG_DEBUG(INPA_LOG, "[SIM] INPAapiEnd() - simulated");
}

// Derived from the status text: 3 after an unknown job, 1 otherwise. errorCode() and errorText()
// both follow from it.
int EdiabasSimulator::apiState() const
{
    return jobStatus == QLatin1String(kJobNotFoundText) ? 3 : 1;
}

int EdiabasSimulator::errorCode() const
{
    return apiState() == 3 ? kJobNotFoundCode : 0;
}

QString EdiabasSimulator::errorText() const
{
    return QString::fromLatin1(apiState() == 3 ? kJobNotFoundText : kOkayText);
}

} // namespace Inpa
