#include "history/csvjobparser.h"
#include "base/klog.h"
#include "base/resultcolorindex.h"
#include "base/translationmgr.h"
#include "formats/csvlogformat.h"
#include "history/replayvalues.h"
#include "jobs/jobtext.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

constexpr qint64 DayMs = 86400000;

// Whether a character of a heading's name counts when it is compared with the sidecar's name.
// The logger writes the heading in Latin-1 with "?" for any other character and the sidecar in
// UTF-8 without the characters XML cannot hold; an XML reader may have turned a CR into a LF. So
// "?", characters past Latin-1 and control characters (line ends included) do not count.
bool comparable(QChar c)
{
    const char16_t u = c.unicode();
    return u >= 0x20 && u <= 0xFF && u != '?';
}

// The unit of the heading "<name> [<unit>]" whose name the sidecar holds as sidecarName; the
// name known, a unit holding " [" splits where the name ends.
bool unitAfterName(const QString &heading, const QString &sidecarName, QString *unit)
{
    if (!heading.endsWith(QLatin1Char(']')))
        return false;
    QString want;
    for (const QChar c : sidecarName) {
        if (comparable(c))
            want += c;
    }
    qsizetype matched = 0;
    for (qsizetype i = 0; i + 2 < heading.size(); ++i) {
        const QChar c = heading.at(i);
        if (matched == want.size() && c == QLatin1Char(' ') && heading.at(i + 1) == QLatin1Char('[')) {
            *unit = heading.mid(i + 2, heading.size() - i - 3);
            return true;
        }
        if (!comparable(c))
            continue;
        if (matched == want.size() || c != want.at(matched))
            return false;
        ++matched;
    }
    return false;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Inlined: every cell passes here.
[[gnu::always_inline]] inline std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Plain decimals of up to 15 digits: the digits as an integer divided by a power of ten, both
// exact in a double, so the quotient is the correctly rounded value from_chars gives too.
bool parseSimpleDecimal(const char *b, const char *e, double *value)
{
    static constexpr double powers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const bool negative = b < e && *b == '-';
    const char *p = negative ? b + 1 : b;
    quint64 m = 0;
    int count = 0;
    int fraction = -1;
    for (; p < e; ++p) {
        if (*p >= '0' && *p <= '9') {
            m = m * 10 + quint64(*p - '0');
            if (++count > 15)
                return false;
            if (fraction >= 0)
                ++fraction;
        } else if (*p == '.' && fraction < 0) {
            fraction = 0;
        } else {
            return false;
        }
    }
    if (count == 0)
        return false;
    const double v = fraction > 0 ? double(m) / powers[fraction] : double(m);
    *value = negative ? -v : v;
    return true;
}

bool parseDouble(const char *b, const char *e, double *value)
{
    if (parseSimpleDecimal(b, e, value))
        return true;
    if (e - b > 1 && *b == '+' && b[1] != '+' && b[1] != '-')
        ++b;
    double v = 0;
    const auto res = std::from_chars(b, e, v, std::chars_format::general);
    if (res.ptr != e || b == e)
        return false;
    if (res.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: what strtod makes of it.
        const char *exp = b;
        while (exp < e && *exp != 'e' && *exp != 'E')
            ++exp;
        const bool tiny = exp + 1 < e && exp[1] == '-';
        v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        if (*b == '-')
            v = -v;
    } else if (res.ec != std::errc()) {
        return false;
    }
    *value = v;
    return true;
}

// U+066B ARABIC DECIMAL SEPARATOR in UTF-8: the decimal point of the Arabic, Persian and Pashto
// locales, which the plot window writes into its exports.
constexpr char ArabicPoint[] = "\xD9\xAB";

bool isArabicPoint(std::string_view s, size_t i)
{
    return i + 1 < s.size() && s[i] == ArabicPoint[0] && s[i + 1] == ArabicPoint[1];
}

// A zero before another digit ("007", "-00.5"): digits a number would lose.
[[gnu::always_inline]] inline bool leadingZero(std::string_view t)
{
    const size_t i = !t.empty() && (t[0] == '-' || t[0] == '+') ? 1 : 0;
    return i + 1 < t.size() && t[i] == '0' && t[i + 1] >= '0' && t[i + 1] <= '9';
}

// Whether a number's text says no more than its double: no leading zero before another digit,
// and its significant digits (trailing zeros of a fraction aside) are those the double prints
// with as many digits. Up to 15 always are; more than 17 never are.
bool keepsDigits(std::string_view t, double value)
{
    if (leadingZero(t))
        return false;
    size_t i = !t.empty() && (t[0] == '-' || t[0] == '+') ? 1 : 0;
    char digitsSeen[32];
    size_t n = 0;
    size_t kept = 0; // digits up to the last one that counts
    bool fraction = false;
    bool leading = true;
    for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
        const char c = t[i];
        if (c == '.' || c == ',') {
            fraction = true;
            continue;
        }
        if (isArabicPoint(t, i)) {
            fraction = true;
            ++i;
            continue;
        }
        if (c < '0' || c > '9')
            return true; // inf, nan: not a matter of digits
        if (leading && c == '0')
            continue;
        leading = false;
        if (n == sizeof digitsSeen)
            return false;
        digitsSeen[n++] = c;
        if (!fraction || c != '0')
            kept = n;
    }
    if (kept <= 15)
        return true;
    if (kept > 17 || !std::isfinite(value))
        return false;
    char printed[40];
    const int len = std::snprintf(printed, sizeof printed, "%.*e", int(kept) - 1, std::fabs(value));
    if (len <= 0)
        return false;
    size_t k = 0;
    for (int p = 0; p < len && printed[p] != 'e'; ++p) {
        if (printed[p] == '.')
            continue;
        if (k >= kept || printed[p] != digitsSeen[k])
            return false;
        ++k;
    }
    return k == kept;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A decimal comma (when "," is not the separator), or in a UTF-8 file the Arabic decimal point:
// the same number with a point. It stands between two digits, as every writer of numbers puts it:
// "12," or ",5" is a text (the logger writes such value texts as they are).
bool readOtherPointNumber(std::string_view t, char sep, bool utf8, double *value)
{
    char buf[64];
    if (t.size() >= sizeof buf)
        return false;
    const auto betweenDigits = [t](size_t at, size_t width) {
        return at > 0 && isDigit(t[at - 1]) && at + width < t.size() && isDigit(t[at + width]);
    };
    if (utf8) {
        const size_t at = t.find(ArabicPoint);
        if (at != std::string_view::npos) {
            if (!betweenDigits(at, 2))
                return false;
            std::memcpy(buf, t.data(), at);
            buf[at] = '.';
            const size_t rest = t.size() - at - 2;
            std::memcpy(buf + at + 1, t.data() + at + 2, rest);
            return parseDouble(buf, buf + at + 1 + rest, value);
        }
    }
    const char *comma =
        sep != ',' ? static_cast<const char *>(std::memchr(t.data(), ',', t.size())) : nullptr;
    if (!comma || !betweenDigits(size_t(comma - t.data()), 1))
        return false;
    std::memcpy(buf, t.data(), t.size());
    buf[comma - t.data()] = '.';
    return parseDouble(buf, buf + t.size(), value);
}

int digits(std::string_view s, size_t *i, size_t min, size_t max, qint64 *out)
{
    size_t n = 0;
    qint64 v = 0;
    while (*i < s.size() && n < max && s[*i] >= '0' && s[*i] <= '9') {
        v = v * 10 + (s[*i] - '0');
        ++*i;
        ++n;
    }
    *out = v;
    return n >= min ? int(n) : 0;
}

// The shortest naming of a job that tells it from every other job in the list: its key (virtual
// name, else job name), else with its ECU, else ECU, job and virtual name.
QString jobLabel(const CJob &job, int level)
{
    switch (level) {
    case 0:
        return job.key();
    case 1:
        return JobText::toText(job.ecu) + QLatin1Char('/') + job.key();
    default:
        return JobText::toText(job.ecu) + QLatin1Char('/') + JobText::toText(job.jobName) + QLatin1Char('/') +
               JobText::toText(job.virtualName);
    }
}

QStringList jobLabels(const QList<CJob> &jobs, const QList<int> &among)
{
    QStringList labels;
    for (int level = 0; level < 3; ++level) {
        labels.clear();
        QSet<QString> seen;
        for (int j : among) {
            labels.append(jobLabel(jobs.at(j), level));
            seen.insert(labels.last());
        }
        if (seen.size() == labels.size())
            break;
    }
    return labels;
}

} // namespace

CSVJobParser::CSVJobParser() : m_translation(TranslationMgr::getInstance()) {}

bool CSVJobParser::setSeparator(const QString &separator)
{
    if (separator.size() != 1 || separator.at(0).unicode() > 0xFF || separator == QLatin1String("\"") ||
        separator == QLatin1String("\r") || separator == QLatin1String("\n"))
        return false;
    m_separator = separator;
    m_sep = char(separator.at(0).toLatin1());
    m_prepared = false;
    return true;
}

bool CSVJobParser::loadJobsInfoFromFile(const QString &infoPath)
{
    QFile file(infoPath);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("FILE NOT FOUND: %s", qUtf8Printable(QFileInfo(infoPath).absoluteFilePath()));
        return false;
    }

    const CsvLogFormat::Info info = CsvLogFormat::readInfo(&file);
    QMap<int, ColumnDescription> descriptions;
    QMap<int, QString> rawNames;
    QStringList skipped;
    for (const CsvLogFormat::Info::Column &column : info.columns) {
        if (column.number < 1) {
            KLOG_WARN("CSVReader", "column \"%s\" with number %d skipped: columns count from 1",
                      qUtf8Printable(column.resultName), column.number);
            skipped.append(QStringLiteral("column \"%1\": numbered %2, columns count from 1")
                               .arg(column.resultName)
                               .arg(column.number));
            continue;
        }
        ColumnDescription d;
        d.columnNumber = column.number;
        d.job.ecu = column.ecu.toUtf8();
        d.job.jobName = column.jobName.toUtf8();
        d.job.virtualName = column.virtualName.toUtf8();
        d.unit = column.unit;
        const QString translated =
            m_translation ? m_translation->lookup("RES_L", column.resultName) : QString();
        d.resultName = translated.isEmpty() ? column.resultName : translated;
        rawNames.insert(d.columnNumber, column.resultName);
        descriptions.insert(d.columnNumber, d);
    }
    if (!info.error.isEmpty()) {
        KLOG_WARN("CSVReader", "%s: %s at line %lld; read as far as it parses", qUtf8Printable(infoPath),
                  qUtf8Printable(info.error), info.errorLine);
    }
    const int separatorElements = info.separatorElements;
    const QString &separatorText = info.separatorText;
    const qint64 startMs = info.startMs;
    const int timeFormat = info.timeMode;

    m_sidecarSeparator = false;
    if (separatorElements == 1 && setSeparator(separatorText)) {
        m_sidecarSeparator = true;
    } else {
        if (separatorElements == 1)
            KLOG_WARN("CSVReader", "separator \"%s\" cannot be used, taking \";\"",
                      qUtf8Printable(separatorText));
        setSeparator(QStringLiteral(";"));
    }
    KLOG_INFO("CSVReader", "csvSeparator: %s", qUtf8Printable(m_separator));
    m_startMs = startMs;
    m_timeFormat = timeFormat;
    m_startDate = startMs >= 0 ? QDateTime::fromMSecsSinceEpoch(startMs).date() : QDate();
    m_localKey = LLONG_MIN;
    m_rawNames = rawNames;
    setColumnDescriptions(descriptions);
    m_skippedColumns = skipped;
    return true;
}

void CSVJobParser::setColumnDescriptions(const QMap<int, ColumnDescription> &descriptions)
{
    m_descriptions = descriptions;
    m_columnCount = descriptions.size();
    m_skippedColumns.clear();
    m_prepared = false;
}

void CSVJobParser::setRowLayout(qsizetype fieldCount, bool marker)
{
    m_fieldCount = fieldCount;
    m_marker = marker;
    m_prepared = false;
}

qsizetype CSVJobParser::expectedFieldCount() const
{
    return m_fieldCount > 0 ? m_fieldCount : qsizetype(m_columnCount) + 1 + (m_marker ? 1 : 0);
}

bool CSVJobParser::splitHeading(const QString &heading, QString *name, QString *unit)
{
    // " [u]" is a result without a name that has a unit.
    const qsizetype open = heading.lastIndexOf(QLatin1String(" ["));
    if (open < 0 || !heading.endsWith(QLatin1Char(']')))
        return false;
    *name = heading.left(open);
    *unit = heading.mid(open + 2, heading.size() - open - 3);
    return true;
}

QString CSVJobParser::unnamedColumnName(int number)
{
    return QStringLiteral("column %1").arg(number);
}

void CSVJobParser::takeUnitsFromHeading(const QStringList &heading)
{
    // Only the column's own heading: another column of the same name (another job's, or one
    // named "N [1]" beside "N") says nothing about this one's unit.
    for (auto it = m_descriptions.begin(); it != m_descriptions.end(); ++it) {
        if (it.key() >= heading.size())
            continue;
        const QString &own = heading.at(it.key());
        if (it->resultName.isEmpty()) {
            // The sidecar could not hold the name (only characters XML refuses): the heading's
            // name stands, as for a log without a sidecar.
            QString name = own, unit;
            if (splitHeading(own, &name, &unit) && it->unit.isEmpty())
                it->unit = unit;
            it->resultName = name;
            continue;
        }
        QString unit;
        if (it->unit.isEmpty() && unitAfterName(own, m_rawNames.value(it.key()), &unit))
            it->unit = unit;
    }
    nameUnnamedColumns();
    m_prepared = false;
}

void CSVJobParser::nameUnnamedColumns()
{
    QSet<QString> names;
    for (const ColumnDescription &d : std::as_const(m_descriptions))
        names.insert(d.resultName);
    // A column without a name would carry no result: its values are whole, so it is named.
    for (auto it = m_descriptions.begin(); it != m_descriptions.end(); ++it) {
        if (!it->resultName.isEmpty())
            continue;
        QString name = unnamedColumnName(it.key());
        while (names.contains(name))
            name += QLatin1Char('_');
        names.insert(name);
        it->resultName = name;
    }
}

void CSVJobParser::prepare()
{
    m_templates.clear();
    m_mappings.clear();
    m_resultTemplates.clear();
    m_resultsPerJob.clear();
    m_mergedOrder.clear();
    m_leftOut.clear();
    for (const QString &skipped : std::as_const(m_skippedColumns))
        m_leftOut.append(LeftOutColumn{-1, skipped});
    const qsizetype valueFields = expectedFieldCount() - (m_marker ? 1 : 0);
    QHash<QString, int> jobIndex;
    for (auto it = m_descriptions.cbegin(); it != m_descriptions.cend(); ++it) {
        const ColumnDescription &d = it.value();
        if (d.resultName.isEmpty()) {
            m_leftOut.append(LeftOutColumn{it.key() >= 1 && it.key() < valueFields ? it.key() : -1,
                                           QStringLiteral("column %1: no name").arg(it.key())});
            continue;
        }
        if (it.key() < 1 || it.key() >= valueFields) {
            KLOG_WARN("CSVReader", "column %d \"%s\" is not in the rows", it.key(),
                      qUtf8Printable(d.resultName));
            m_leftOut.append(LeftOutColumn{
                -1, QStringLiteral("column %1 \"%2\": not in the rows").arg(it.key()).arg(d.resultName)});
            continue;
        }
        const QString key = JobText::toText(d.job.ecu) + QLatin1Char('|') + JobText::toText(d.job.jobName) +
                            QLatin1Char('|') + JobText::toText(d.job.virtualName);
        auto found = jobIndex.constFind(key);
        if (found == jobIndex.cend()) {
            CJob job;
            job.ecu = d.job.ecu;
            job.jobName = d.job.jobName;
            job.virtualName = d.job.virtualName;
            found = jobIndex.insert(key, int(m_templates.size()));
            m_templates.append(job);
            m_resultsPerJob.append(0);
        }
        m_mappings.append(ColumnMapping{it.key(), found.value(), d.resultName, d.unit});
        ++m_resultsPerJob[found.value()];
        CJobResult r;
        r.name = d.resultName.toUtf8();
        r.unit = d.unit.toUtf8();
        r.format = FormatReal;
        r.type = CJobResult::typeForFormat(FormatReal);
        m_resultTemplates.append(r);
    }
    // Fields of the rows that no column describes (a sidecar that lists fewer columns).
    if (m_fieldCount > 0) {
        for (int field = 1; field < valueFields; ++field) {
            if (!m_descriptions.contains(field))
                m_leftOut.append(LeftOutColumn{
                    field, QStringLiteral("column %1: not described in the .info file").arg(field)});
        }
    }
    for (int j = 0; j < int(m_templates.size()); ++j) {
        for (int i = 0; i < int(m_mappings.size()); ++i) {
            if (m_mappings.at(i).jobIndex == j)
                m_mergedOrder.push_back(i);
        }
    }
    nameMergedResults();
    m_prepared = true;
}

// Results of different jobs whose names the plots take for one (a line, a colour and an export
// column per name) are named with their jobs. Unit and info texts, never plotted, keep their names
// (and the suffixes that tell what they are).
void CSVJobParser::nameMergedResults()
{
    m_mergedResults.clear();
    const auto plotKey = [](const QByteArray &name) { return ResultColors::key(QString::fromUtf8(name)); };
    const auto plotted = [](const QByteArray &name) {
        return !name.endsWith("_EINH") && !name.endsWith("_INFO");
    };
    QHash<QString, QList<int>> jobsByName; // plot key -> the jobs that have it, in job order
    for (int m : m_mergedOrder) {
        if (!plotted(m_resultTemplates.at(m).name))
            continue;
        QList<int> &jobs = jobsByName[plotKey(m_resultTemplates.at(m).name)];
        if (!jobs.contains(m_mappings.at(m).jobIndex))
            jobs.append(m_mappings.at(m).jobIndex);
    }
    QSet<QString> taken; // plot keys of the names given so far, the unshared ones first
    for (int m : m_mergedOrder) {
        const QString key = plotKey(m_resultTemplates.at(m).name);
        if (jobsByName.value(key).size() == 1)
            taken.insert(key);
    }
    for (int m : m_mergedOrder) {
        CJobResult r = m_resultTemplates.at(m);
        const QList<int> jobs = plotted(r.name) ? jobsByName.value(plotKey(r.name)) : QList<int>();
        if (jobs.size() > 1) {
            const QStringList labels = jobLabels(m_templates, jobs);
            QString name = QStringLiteral("%1 (%2)").arg(QString::fromUtf8(r.name),
                                                         labels.at(jobs.indexOf(m_mappings.at(m).jobIndex)));
            // A name of the log that reads like this one: the column number tells them apart.
            if (taken.contains(ResultColors::key(name)))
                name += QStringLiteral(" #%1").arg(m_mappings.at(m).columnNumber);
            taken.insert(ResultColors::key(name));
            r.name = name.toUtf8();
        }
        m_mergedResults.append(r);
    }
}

const std::vector<int> &CSVJobParser::mergedOrder()
{
    if (!m_prepared)
        prepare();
    return m_mergedOrder;
}

const QList<CJobResult> &CSVJobParser::mergedResults()
{
    if (!m_prepared)
        prepare();
    return m_mergedResults;
}

const QList<CJobResult> &CSVJobParser::resultTemplates()
{
    if (!m_prepared)
        prepare();
    return m_resultTemplates;
}

const QList<CSVJobParser::LeftOutColumn> &CSVJobParser::leftOutColumns()
{
    if (!m_prepared)
        prepare();
    return m_leftOut;
}

const QList<CJob> &CSVJobParser::jobTemplates()
{
    if (!m_prepared)
        prepare();
    return m_templates;
}

const QList<ColumnMapping> &CSVJobParser::mappings()
{
    if (!m_prepared)
        prepare();
    return m_mappings;
}

bool CSVJobParser::readClock(std::string_view text, qint64 *ms, bool utf8)
{
    const std::string_view s = trimmed(text);
    size_t i = 0;
    const bool negative = !s.empty() && s[0] == '-';
    if (negative)
        ++i;
    qint64 h = 0, m = 0, sec = 0, frac = 0;
    if (!digits(s, &i, 1, 9, &h) || i >= s.size() || s[i++] != ':' || !digits(s, &i, 2, 2, &m) || m > 59 ||
        i >= s.size() || s[i++] != ':' || !digits(s, &i, 2, 2, &sec) || sec > 59 || i >= s.size())
        return false;
    if (s[i] == '.' || s[i] == ',')
        ++i;
    else if (utf8 && isArabicPoint(s, i))
        i += 2;
    else
        return false;
    const int n = digits(s, &i, 1, 3, &frac);
    if (!n || i != s.size())
        return false;
    for (int k = n; k < 3; ++k)
        frac *= 10;
    const qint64 v = ((h * 60 + m) * 60 + sec) * 1000 + frac;
    *ms = negative ? -v : v;
    return true;
}

qint64 CSVJobParser::localTime(int days, qint64 timeOfDay) const
{
    qint64 d = days + timeOfDay / DayMs;
    qint64 t = timeOfDay % DayMs;
    if (t < 0) {
        t += DayMs;
        --d;
    }
    const qint64 hour = t / 3600000;
    const qint64 key = d * 24 + hour;
    if (key != m_localKey) {
        m_localBase = QDateTime(m_startDate.addDays(d), QTime(int(hour), 0)).toMSecsSinceEpoch();
        m_localKey = key;
    }
    return m_localBase + (t - hour * 3600000);
}

bool CSVJobParser::rowTime(std::string_view cell, int days, qint64 *ms) const
{
    const bool based = m_startMs >= 0 && m_timeFormat >= 0 && m_timeFormat <= 4;
    if (std::memchr(cell.data(), ':', cell.size())) {
        qint64 clock = 0;
        if (!readClock(cell, &clock, m_utf8))
            return false;
        if (based && m_timeFormat == 1)
            *ms = m_startMs + clock;
        else if (based && m_timeFormat == 2 && m_startDate.isValid())
            *ms = localTime(days, clock);
        else
            *ms = clock + days * DayMs;
        return true;
    }
    double v = 0;
    const bool seconds = m_timeInSeconds || m_timeFormat == ElapsedSecondsFormat;
    if (readDecimal(cell, &v) != NumberCell || !std::isfinite(v) ||
        std::fabs(seconds ? v * 1000.0 : v) > 9.2e18)
        return false;
    const qint64 n = seconds ? qint64(std::llround(v * 1000.0)) : qint64(v); // ms toward zero
    *ms = based && (m_timeFormat == 0 || m_timeFormat == 4) ? m_startMs + n : n;
    return true;
}

qint64 CSVJobParser::parseTime(const QString &text) const
{
    const QByteArray bytes = m_utf8 ? text.toUtf8() : text.toLatin1();
    qint64 ms = 0;
    return rowTime(std::string_view(bytes.constData(), size_t(bytes.size())), 0, &ms) ? ms : 0;
}

// Kept apart from readNumber, which every number cell passes.
[[gnu::noinline]] bool CSVJobParser::readOtherPoint(std::string_view t, double *value) const
{
    return readOtherPointNumber(t, m_sep, m_utf8, value);
}

// Another decimal point than "." never reads as part of a number: it is looked for only when the
// cell did not read.
[[gnu::always_inline]] inline bool CSVJobParser::readNumber(std::string_view t, double *value) const
{
    return parseDouble(t.data(), t.data() + t.size(), value) || readOtherPoint(t, value);
}

CSVJobParser::CellKind CSVJobParser::readDecimal(std::string_view cell, double *value) const
{
    if (cell.empty())
        return EmptyCell;
    const std::string_view t = trimmed(cell);
    return !t.empty() && readNumber(t, value) ? NumberCell : TextCell;
}

CSVJobParser::CellKind CSVJobParser::readCell(std::string_view cell, double *value) const
{
    if (cell.empty())
        return EmptyCell;
    const std::string_view t = trimmed(cell);
    if (t.empty() || !readNumber(t, value))
        return TextCell;
    // Fifteen characters hold at most fifteen digits, and a double keeps fifteen.
    if (t.size() <= 15)
        return leadingZero(t) ? TextCell : NumberCell;
    return keepsDigits(t, *value) ? NumberCell : TextCell;
}

bool CSVJobParser::checkRow(const CsvFields &fields, int days, qint64 *time, QString *problem)
{
    if (!m_prepared)
        prepare();
    const qsizetype expected = expectedFieldCount();
    if (fields.size() != expected) {
        *problem = QStringLiteral("%1 fields instead of %2").arg(fields.size()).arg(expected);
        return false;
    }
    if (!rowTime(fields.at(0), days, time)) {
        const std::string_view cell = fields.at(0).substr(0, 40);
        *problem = QStringLiteral("the time \"%1\" does not read")
                       .arg(m_utf8 ? QString::fromUtf8(cell.data(), qsizetype(cell.size()))
                                   : QString::fromLatin1(cell.data(), qsizetype(cell.size())));
        return false;
    }
    return true;
}

bool CSVJobParser::parseFields(const CsvFields &fields, int days, QList<CJob> *jobs, QString *problem)
{
    jobs->clear();
    qint64 time = 0;
    if (!checkRow(fields, days, &time, problem))
        return false;
    jobs->reserve(m_templates.size());
    for (qsizetype j = 0; j < m_templates.size(); ++j) {
        jobs->append(m_templates.at(j));
        CJob &job = jobs->last();
        job.lastExecMs = time;
        job.results.reserve(m_resultsPerJob.at(j));
    }
    for (qsizetype i = 0; i < m_mappings.size(); ++i) {
        const ColumnMapping &m = m_mappings.at(i);
        const std::string_view cell = fields.at(m.columnNumber);
        CJobResult r = m_resultTemplates.at(i);
        double v = 0;
        switch (readCell(cell, &v)) {
        case NumberCell:
            r.realValue = v;
            r.valueText = exponentText(v);
            break;
        case EmptyCell:
            r.realValue = std::numeric_limits<double>::quiet_NaN();
            break;
        case TextCell:
            r.format = FormatText;
            r.type = CJobResult::typeForFormat(FormatText);
            r.valueText = decode(cell);
            break;
        }
        (*jobs)[m.jobIndex].results.append(std::move(r));
    }
    return true;
}

bool CSVJobParser::parseValues(const CsvFields &fields, int days, CsvRowValues *values, QString *problem)
{
    if (!checkRow(fields, days, &values->timeMs, problem))
        return false;
    values->values.resize(size_t(m_mappings.size()));
    for (qsizetype i = 0; i < m_mappings.size(); ++i) {
        double v = 0;
        values->values[size_t(i)] = readCell(fields.at(m_mappings.at(i).columnNumber), &v) == NumberCell
                                        ? v
                                        : std::numeric_limits<double>::quiet_NaN();
    }
    return true;
}

QList<CJob> CSVJobParser::parseRow(const QString &line)
{
    const QByteArray bytes = m_utf8 ? line.toUtf8() : line.toLatin1();
    CsvFields fields;
    fields.split(bytes.constData(), bytes.constData() + bytes.size(), m_sep);
    QList<CJob> jobs;
    QString problem;
    if (!parseFields(fields, 0, &jobs, &problem))
        KLOG_DEBUG("CSVReader", "row not parsed: %s", qUtf8Printable(problem));
    return jobs;
}
