/*
 * Turns AEM gauge text lines into jobs. Both onDataReceived and onLineReceived go through
 * parseValue, which reads the leading number, and fillJob, which appends a real result under the
 * configured names plus a "rawdata" result with the line's bytes in hex. The static helpers format
 * numbers the way printf's %E does, falling back to asprintf only if to_chars fails, and write
 * bytes as lower-case hex. realResult and rawHexResult build single results in the same shape as
 * those fillJob appends.
 */
#include "sensors/aemdatahandler.h"
#include "base/klog.h"

#include <QDateTime>
#include <QSerialPort>

#include <charconv>
#include <cmath>

namespace {
constexpr const char *Cat = "qextrunnerthread";

// These are the six characters isspace accepts in the C locale; they are used to trim the number
// field.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
} // namespace

AEMDataHandler::AEMDataHandler(QObject *parent) : QObject(parent), m_ecuName("AEM")
{
    m_comSettings.baudRate = 9600;
    m_comSettings.dataBits = QSerialPort::Data8;
    m_comSettings.parity = QSerialPort::NoParity;
    m_comSettings.stopBits = QSerialPort::OneStop;
    m_comSettings.flowControl = QSerialPort::NoFlowControl;
}

AEMDataHandler::~AEMDataHandler()
{
    KLOG_DEBUG(Cat, "~AEMDataHandler");
}

void AEMDataHandler::setNames(const QByteArray &jobName, const QByteArray &resultName,
                              const QByteArray &resultDisplayName, const QByteArray &ecuName)
{
    m_jobName = jobName;
    m_resultName = resultName;
    m_resultDisplayName = resultDisplayName;
    m_ecuName = ecuName;
}

// Example: "  14.7\t1.0" keeps "  14.7", trims it to "14.7" and returns 14.7f; "14.7x" or an empty
// line returns 0.
float AEMDataHandler::parseValue(QByteArrayView line)
{
    const qsizetype tab = line.indexOf('\t');
    QByteArrayView field = tab < 0 ? line : line.first(tab);
    // Surrounding white space is allowed, as in any number text; anything else is not a number.
    while (!field.isEmpty() && isBlank(field.front()))
        field = field.sliced(1);
    while (!field.isEmpty() && isBlank(field.back()))
        field.chop(1);
    // from_chars does not accept a leading '+', so a single one is dropped here and "+5" reads as
    // 5. "+-5" is left as it is, so it still fails and gives 0.
    if (field.size() > 1 && field.front() == '+' && field[1] != '-')
        field = field.sliced(1);
    if (field.isEmpty())
        return 0.0f;
    float value = 0.0f;
    const char *end = field.data() + field.size();
    const auto [ptr, ec] = std::from_chars(field.data(), end, value);
    // A field that is only partly a number ("12abc" stops at 'a', so ptr != end), a value outside
    // float range, or "inf" and "nan" (which from_chars does parse) all give 0.
    if (ec != std::errc() || ptr != end || !std::isfinite(value))
        return 0.0f;
    return value;
}

QString AEMDataHandler::formatE(double value)
{
    char buf[64];
    // Six digits after the point in scientific notation, as %E prints them: 14.7 becomes
    // "1.470000e+01", which the loop below upper-cases to "1.470000E+01".
    const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 6);
    if (ec != std::errc())
        return QString::asprintf("%E", value);
    // The output is ASCII, so each char maps to one QChar. Only a-z are upper-cased: the
    // exponent's 'e', or the letters of inf and nan.
    QString text(ptr - buf, Qt::Uninitialized);
    QChar *out = text.data();
    for (const char *p = buf; p < ptr; ++p) {
        const char c = *p;
        *out++ = QLatin1Char(c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c);
    }
    return text;
}

QString AEMDataHandler::hexText(QByteArrayView bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    // Two characters per byte: {0x0A, 0xFF} gives "0aff".
    QString text(bytes.size() * 2, Qt::Uninitialized);
    QChar *out = text.data();
    for (const char b : bytes) {
        const auto u = static_cast<unsigned char>(b);
        *out++ = QLatin1Char(digits[u >> 4]);
        *out++ = QLatin1Char(digits[u & 0xF]);
    }
    return text;
}

CJobResult AEMDataHandler::realResult(const QByteArray &name, double value)
{
    // Literals carry no reference count: copying them into every result costs nothing.
    static const QByteArray realType = QByteArrayLiteral("real");
    CJobResult result;
    result.name = name;
    result.displayName = name;
    result.type = realType;
    result.format = FormatReal;
    result.realValue = value;
    result.valueText = formatE(value);
    return result;
}

CJobResult AEMDataHandler::rawHexResult(const QByteArray &name, QByteArrayView bytes)
{
    static const QByteArray stringType = QByteArrayLiteral("string");
    CJobResult result;
    result.name = name;
    result.displayName = name;
    result.type = stringType;
    result.format = FormatText;
    result.valueText = hexText(bytes);
    return result;
}

void AEMDataHandler::onDataReceived(QByteArray &data, CJob &job, bool &jobReady)
{
    onLineReceived(data, job, jobReady);
}

void AEMDataHandler::onLineReceived(QByteArrayView line, CJob &job, bool &jobReady)
{
    KLOG_DEBUG(Cat, "onDataReceived, length:%d", int(line.size()));
    // The time stamp is taken when the line is handled here, not when its bytes reached the port.
    fillJob(line, parseValue(line), QDateTime::currentMSecsSinceEpoch(), job);
    jobReady = true;
}

void AEMDataHandler::fillJob(QByteArrayView line, float value, qint64 timeMs, CJob &job) const
{
    static const QByteArray rawName = QByteArrayLiteral("rawdata");

    job.jobName = m_jobName;
    job.ecu = m_ecuName;
    job.lastExecMs = timeMs;

    // Appends two results after any already in the job; nothing here clears job.results.
    job.results.reserve(job.results.size() + 2);
    CJobResult &number = job.results.emplaceBack();
    number.name = m_resultName;
    number.displayName = m_resultDisplayName;
    number.type = QByteArrayLiteral("real");
    number.format = FormatReal;
    number.realValue = double(value);
    number.valueText = formatE(double(value));
    job.results.emplaceBack(rawHexResult(rawName, line));
}
