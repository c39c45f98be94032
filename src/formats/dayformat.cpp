/*
 * Defines the SQLite layout of a day's recording file and the JSON arrays stored in
 * job_executions.vals. Schema and SQL texts are constants; a jobs row stays open while its endTime
 * is 0. On the writing side, appendValues and encodeValues render a job's results as a compact
 * JSON array, straight into a buffer sized for the longest form and then cut to length. The
 * positions form places values at given slots and fills the gaps with null. On the reading side,
 * parseArray is a small JSON array parser with a fast exact path for numbers. It feeds three front
 * ends: a RecordedValue list, a QJsonArray, and a row of doubles with its texts.
 */
#include "formats/dayformat.h"
#include "base/hexdigit.h"

#include <QVarLengthArray>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

// Run in order, with the tables before their indexes. The UNIQUE pairs make insertDefinition's OR
// IGNORE drop a second definition of the same index or name for one job. The partial index matches
// the endTime = 0 filter of findActiveJob.
const char *const DayFormat::schemaStatements[7] = {
    "CREATE TABLE IF NOT EXISTS jobs (id INTEGER PRIMARY KEY AUTOINCREMENT,prgName TEXT,name TEXT,"
    "displayname TEXT,startTime INTEGER,endTime INTEGER,runningTime INTEGER,virtualName TEXT)",
    "CREATE TABLE IF NOT EXISTS result_definitions (id INTEGER PRIMARY KEY AUTOINCREMENT,jobId INTEGER NOT "
    "NULL,idx INTEGER NOT NULL,name TEXT NOT NULL,unit TEXT,UNIQUE(jobId, idx),UNIQUE(jobId, name))",
    "CREATE TABLE IF NOT EXISTS job_executions (id INTEGER PRIMARY KEY AUTOINCREMENT,jobId INTEGER NOT "
    "NULL,jobNum INTEGER NOT NULL,ts INTEGER NOT NULL,vals TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS idx_jobs_active ON jobs(prgName, name) WHERE endTime=0",
    "CREATE INDEX IF NOT EXISTS idx_executions_jobid ON job_executions(jobId, jobNum)",
    "CREATE INDEX IF NOT EXISTS idx_definitions_jobid ON result_definitions(jobId)",
    "CREATE INDEX IF NOT EXISTS idx_jobs_startTime ON jobs(startTime)",
};

const char DayFormat::Sql::insertJob[] = "INSERT INTO jobs (prgName, name, displayName, startTime, endTime, "
                                         "runningTime, virtualName) VALUES (?,?,?,?,?,?,?)";
// MAX keeps endTime from falling before startTime: a closing time earlier than the start records
// the start itself.
const char DayFormat::Sql::closeJob[] = "UPDATE jobs SET endTime = MAX(?, startTime) WHERE id = ?";
// IFNULL makes a NULL virtual name equal to '', so callers bind an empty text for "none".
const char DayFormat::Sql::findActiveJob[] =
    "SELECT id FROM jobs WHERE prgName = ? AND name = ? AND IFNULL(virtualName, '') = ? AND endTime = 0";
// Open runs of one job that started before the first bound and have no execution at or after the
// second bound, newest id first.
const char DayFormat::Sql::findIdleActiveJob[] =
    "SELECT id FROM jobs WHERE prgName = ? AND name = ? AND IFNULL(virtualName, '') = ? AND endTime = 0 AND "
    "startTime < ? AND NOT EXISTS (SELECT 1 FROM job_executions WHERE job_executions.jobId = jobs.id AND "
    "ts >= ?) ORDER BY id DESC";
// A definition that breaks a UNIQUE pair is skipped silently instead of failing the insert.
const char DayFormat::Sql::insertDefinition[] =
    "INSERT OR IGNORE INTO result_definitions (jobId, idx, name, unit) VALUES (?, ?, ?, ?)";
const char DayFormat::Sql::insertExecution[] =
    "INSERT INTO job_executions (jobId, jobNum, ts, vals) VALUES (?, ?, ?, ?)";
const char DayFormat::Sql::activeJobIds[] = "SELECT id FROM jobs WHERE endTime = 0";
const char DayFormat::Sql::countActiveJob[] = "SELECT COUNT(*) FROM jobs WHERE id = ? AND endTime = 0";
const char DayFormat::Sql::deleteJob[] = "DELETE FROM jobs WHERE id = ?";
const char DayFormat::Sql::deleteDefinitions[] = "DELETE FROM result_definitions WHERE jobId = ?";
const char DayFormat::Sql::countExecutions[] = "SELECT COUNT(*) FROM job_executions WHERE jobId = ?";

const char DayFormat::Sql::definitions[] =
    "SELECT idx, name, unit FROM result_definitions WHERE jobId = ? ORDER BY idx";

const char DayFormat::Sql::countJobs[] = "SELECT COUNT(*) FROM jobs";
const char DayFormat::Sql::jobById[] =
    "SELECT prgName, name, displayname, virtualName, startTime FROM jobs WHERE id = ?";
// A run no program ended (cut by a crash, or still running) ends with its last execution.
const char DayFormat::Sql::listJobs[] =
    "SELECT id, prgName, name, displayname, startTime, endTime, virtualName, CASE WHEN endTime > 0 THEN 0 "
    "ELSE IFNULL((SELECT MAX(e.ts) FROM job_executions e WHERE e.jobId = jobs.id), 0) END FROM jobs "
    "ORDER BY startTime DESC";
// Same columns as listJobs, but the last one is always 0, which spares the per-job MAX subquery.
const char DayFormat::Sql::listJobsPlain[] = "SELECT id, prgName, name, displayname, startTime, endTime, "
                                             "virtualName, 0 FROM jobs ORDER BY startTime DESC";
const char DayFormat::Sql::executionIds[] = "SELECT id FROM job_executions WHERE jobId = ?";
// The ids bound the rows; NOT INDEXED keeps SQLite walking the id range rather than the jobId index.
const char DayFormat::Sql::executionsInIdRange[] =
    "SELECT jobNum, ts, vals FROM job_executions NOT INDEXED WHERE id BETWEEN ?1 AND ?2 AND jobId = ?3";
const char DayFormat::Sql::latestExecutions[] =
    "SELECT ts, vals FROM job_executions WHERE jobId = ? ORDER BY ts DESC LIMIT ?";

QString DayFormat::Sql::listJobsLimited(bool byEcu, bool byName)
{
    // Each filter adds one placeholder, bound in the order prgName, name, and then the limit.
    QString sql =
        QStringLiteral("SELECT id, prgName, name, displayname, startTime, endTime, virtualName, 0 FROM jobs");
    if (byEcu || byName) {
        sql += QStringLiteral(" WHERE ");
        if (byEcu)
            sql += QStringLiteral("prgName = ?");
        if (byEcu && byName)
            sql += QStringLiteral(" AND ");
        if (byName)
            sql += QStringLiteral("name = ?");
    }
    // The limit is always the last placeholder.
    return sql + QStringLiteral(" ORDER BY startTime DESC LIMIT ?");
}

QString DayFormat::fileNameForDate(const QDate &date)
{
    // Month and day are padded to two digits, so month 3 becomes "03" and file names sort by date.
    return QStringLiteral("%1_%2_%3.db")
        .arg(date.year())
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

namespace {

// Room a value takes at most: a number in 32 bytes, a text escaped from UTF-8 (three bytes per
// UTF-16 unit at most, six per byte at most when escaped) and quoted.
qsizetype valueRoom(const CJobResult &r)
{
    return r.isNumeric() ? 32 : 18 * r.valueText.size() + 2;
}

char *writeEscaped(char *p, unsigned char c)
{
    static const char hex[] = "0123456789abcdef";
    switch (c) {
    case '"':
        *p++ = '\\';
        *p++ = '"';
        return p;
    case '\\':
        *p++ = '\\';
        *p++ = '\\';
        return p;
    case '\b':
        *p++ = '\\';
        *p++ = 'b';
        return p;
    case '\f':
        *p++ = '\\';
        *p++ = 'f';
        return p;
    case '\n':
        *p++ = '\\';
        *p++ = 'n';
        return p;
    case '\r':
        *p++ = '\\';
        *p++ = 'r';
        return p;
    case '\t':
        *p++ = '\\';
        *p++ = 't';
        return p;
    default:
        if (c < 0x20) {
            const char esc[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            std::memcpy(p, esc, sizeof esc);
            return p + sizeof esc;
        }
        *p++ = char(c);
        return p;
    }
}

// The JSON string of a text's UTF-8 bytes; ASCII text is escaped straight from it.
char *writeText(char *p, QStringView text)
{
    const QChar *chars = text.constData();
    const qsizetype n = text.size();
    bool ascii = true;
    for (qsizetype i = 0; i < n && ascii; ++i)
        ascii = chars[i].unicode() < 0x80;
    *p++ = '"';
    if (ascii) {
        for (qsizetype i = 0; i < n; ++i)
            p = writeEscaped(p, static_cast<unsigned char>(chars[i].unicode()));
    } else {
        // Other texts are written from their UTF-8 bytes. A UTF-16 unit becomes at most three
        // bytes, which the 18-per-unit room covers.
        const QByteArray utf8 = text.toUtf8();
        for (const char ch : utf8)
            p = writeEscaped(p, static_cast<unsigned char>(ch));
    }
    *p++ = '"';
    return p;
}

template <typename T> char *writeInteger(char *p, T value)
{
    // Assumes 32 free bytes, more than any 64-bit integer needs.
    return std::to_chars(p, p + 32, value).ptr;
}

// printf "%.15g" without the locale's decimal separator; JSON has no form for NaN and infinities.
char *writeReal(char *p, double value)
{
    // NaN and infinities become null, which parseArray reads back as the Null kind.
    if (!std::isfinite(value)) {
        std::memcpy(p, "null", 4);
        return p + 4;
    }
    // Fifteen significant digits: 0.1 gives "0.1" and 1e20 gives "1e+20".
    return std::to_chars(p, p + 32, value, std::chars_format::general, 15).ptr;
}

char *writeValue(char *p, const CJobResult &r)
{
    // Integers are widened to int or unsigned, so Char and Integer print signed and Byte and Word
    // unsigned. Every format without a case here is written as its value text in quotes.
    switch (r.format) {
    case FormatChar:
        return writeInteger(p, int(r.charValue));
    case FormatByte:
        return writeInteger(p, unsigned(r.byteValue));
    case FormatInteger:
        return writeInteger(p, int(r.intValue));
    case FormatWord:
        return writeInteger(p, unsigned(r.wordValue));
    case FormatLong:
        return writeInteger(p, r.longValue);
    case FormatDword:
        return writeInteger(p, r.dwordValue);
    case FormatReal:
        return writeReal(p, r.realValue);
    default:
        return writeText(p, r.valueText);
    }
}

} // namespace

void DayFormat::appendJsonString(QByteArray &out, QStringView text)
{
    const qsizetype start = out.size();
    // The room is the worst case for text: 18 bytes per UTF-16 unit plus the two quotes.
    out.resize(start + 18 * text.size() + 2);
    char *p = writeText(out.data() + start, text);
    // Cuts the room not used.
    out.truncate(p - out.constData());
}

void DayFormat::appendValues(QByteArray &out, const CJob &job)
{
    // Written in place: room for the longest form first, the rest cut off at the end.
    qsizetype room = 2;
    // Each value gets its room plus one byte for a comma; the brackets take the initial 2.
    for (const CJobResult &r : job.results)
        room += 1 + valueRoom(r);
    const qsizetype start = out.size();
    out.resize(start + room);
    char *p = out.data() + start;
    *p++ = '[';
    bool first = true;
    for (const CJobResult &r : job.results) {
        if (!first)
            *p++ = ',';
        first = false;
        p = writeValue(p, r);
    }
    *p++ = ']';
    out.truncate(p - out.constData());
}

// positions[i] is the array slot of result i, and the array has as many slots as the highest
// position plus one. Slots no result reaches hold null. With positions {2,0} and two results, the
// output is [result1,null,result0].
void DayFormat::appendValues(QByteArray &out, const CJob &job, const QList<int> &positions)
{
    int size = 0;
    for (const int p : positions)
        size = std::max(size, p + 1);
    // The first 64 slots stay on the stack.
    QVarLengthArray<int, 64> at(size, -1);
    // Results beyond positions and positions beyond the results are ignored, and a negative
    // position drops its result. When two results share a slot, the later one wins.
    for (qsizetype i = 0; i < positions.size() && i < job.results.size(); ++i) {
        if (positions.at(i) >= 0)
            at[positions.at(i)] = int(i);
    }
    qsizetype room = 2;
    for (int p = 0; p < size; ++p)
        room += 1 + (at[p] < 0 ? 4 : valueRoom(job.results.at(at[p])));
    const qsizetype start = out.size();
    out.resize(start + room);
    char *w = out.data() + start;
    *w++ = '[';
    for (int p = 0; p < size; ++p) {
        if (p > 0)
            *w++ = ',';
        if (at[p] < 0) {
            std::memcpy(w, "null", 4);
            w += 4;
        } else {
            w = writeValue(w, job.results.at(at[p]));
        }
    }
    *w++ = ']';
    out.truncate(w - out.constData());
}

QByteArray DayFormat::encodeValues(const CJob &job)
{
    QByteArray out;
    // The reservation covers ordinary rows; appendValues still resizes for longer ones.
    out.reserve(512);
    appendValues(out, job);
    return out;
}

QByteArray DayFormat::encodeValues(const CJob &job, const QList<int> &positions)
{
    QByteArray out;
    out.reserve(512);
    appendValues(out, job, positions);
    return out;
}

// ---- Reading ----------------------------------------------------------------------------------

namespace {

// A read position and end over a byte span; the reads below check p against end before each
// dereference.
struct Cursor
{
    const char *p;
    const char *end;

    void skipSpace()
    {
        // Skips only the four JSON whitespace characters.
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
    }
    bool literal(std::string_view word)
    {
        // Compares only when enough bytes remain; on a mismatch p stays put.
        if (size_t(end - p) < word.size() || std::string_view(p, word.size()) != word)
            return false;
        p += word.size();
        return true;
    }
};

bool hex4(Cursor &c, unsigned *out)
{
    // Needs four bytes, and advances only when all four are hex digits.
    if (c.end - c.p < 4)
        return false;
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = hexDigitValue(c.p[i]);
        if (d < 0)
            return false;
        // For example, "00e9" gives 0xE9.
        v = v << 4 | unsigned(d);
    }
    c.p += 4;
    *out = v;
    return true;
}

// A code point as one to four UTF-8 bytes: 0xE9 gives C3 A9.
void appendUtf8(QByteArray &out, unsigned cp)
{
    if (cp < 0x80) {
        out.append(char(cp));
    } else if (cp < 0x800) {
        out.append(char(0xC0 | cp >> 6));
        out.append(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.append(char(0xE0 | cp >> 12));
        out.append(char(0x80 | (cp >> 6 & 0x3F)));
        out.append(char(0x80 | (cp & 0x3F)));
    } else {
        out.append(char(0xF0 | cp >> 18));
        out.append(char(0x80 | (cp >> 12 & 0x3F)));
        out.append(char(0x80 | (cp >> 6 & 0x3F)));
        out.append(char(0x80 | (cp & 0x3F)));
    }
}

// After the opening quote.
bool readString(Cursor &c, QString *text)
{
    const char *start = c.p;
    // Scans to the first quote or backslash.
    while (c.p < c.end && *c.p != '"' && *c.p != '\\')
        ++c.p;
    if (c.p < c.end && *c.p == '"') { // no escapes: the common case
        *text = QString::fromUtf8(start, c.p - start);
        ++c.p;
        return true;
    }
    // With escapes, the raw bytes so far are copied and each escape is decoded into UTF-8 bytes.
    // The text is converted once, at the closing quote.
    QByteArray bytes(start, c.p - start);
    while (c.p < c.end) {
        const char ch = *c.p++;
        if (ch == '"') {
            *text = QString::fromUtf8(bytes);
            return true;
        }
        if (ch != '\\') {
            bytes.append(ch);
            continue;
        }
        // A backslash at the end of the input fails.
        if (c.p >= c.end)
            return false;
        switch (*c.p++) {
        case '"':
            bytes.append('"');
            break;
        case '\\':
            bytes.append('\\');
            break;
        case '/':
            bytes.append('/');
            break;
        case 'b':
            bytes.append('\b');
            break;
        case 'f':
            bytes.append('\f');
            break;
        case 'n':
            bytes.append('\n');
            break;
        case 'r':
            bytes.append('\r');
            break;
        case 't':
            bytes.append('\t');
            break;
        case 'u': {
            unsigned cp = 0;
            if (!hex4(c, &cp))
                return false;
            if (cp >= 0xD800 && cp < 0xDC00 && c.end - c.p >= 6 && c.p[0] == '\\' && c.p[1] == 'u') {
                Cursor low{c.p + 2, c.end};
                unsigned lo = 0;
                if (hex4(low, &lo) && lo >= 0xDC00 && lo < 0xE000) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    c.p = low.p;
                }
            }
            // An unpaired surrogate cannot be UTF-8, so it becomes U+FFFD.
            if (cp >= 0xD800 && cp < 0xE000)
                cp = 0xFFFD; // a lone surrogate
            appendUtf8(bytes, cp);
            break;
        }
        default:
            return false;
        }
    }
    // The input ended before the closing quote.
    return false;
}

bool numberChar(char c)
{
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// The span of number characters through from_chars (slow, exact).
bool readNumberSpan(Cursor &c, const char *start, double *value)
{
    // Restarts at the number's start. JSON allows only a '-' sign followed by a digit, so "+1" and
    // ".5" fail.
    c.p = start;
    if (c.p < c.end && *c.p == '-')
        ++c.p;
    if (c.p >= c.end || *c.p < '0' || *c.p > '9')
        return false;
    while (c.p < c.end && numberChar(*c.p))
        ++c.p;
    const auto res = std::from_chars(start, c.p, *value);
    // The span must parse whole; "1-2" stops early and is rejected.
    if (res.ptr != c.p)
        return false;
    if (res.ec == std::errc::result_out_of_range) {
        // Values past the double range, or below it (subnormals on some libraries).
        *value = QByteArray::fromRawData(start, c.p - start).toDouble();
        return true;
    }
    return res.ec == std::errc();
}

// Eight ASCII digits at p as their value, or false when they are not all digits.
inline bool eightDigits(const char *p, quint64 *value)
{
    // memcpy reads the eight bytes without any alignment need.
    quint64 v;
    std::memcpy(&v, p, sizeof v);
    // The test fails if any of the eight bytes lies outside '0' to '9'. The steps after it fold
    // neighbouring digits into pairs, fours and eights, so "12345678" gives 12345678.
    if (((v & 0xF0F0F0F0F0F0F0F0) | (((v + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0) >> 4)) !=
        0x3333333333333333)
        return false;
    v -= 0x3030303030303030;
    v = v * 10 + (v >> 8);
    v = ((v & 0x000000FF000000FF) * (100 + (1000000ULL << 32)) +
         ((v >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32))) >>
        32;
    *value = v;
    return true;
}

// Digits from p on into mantissa (wrapping past 19 of them); the end of the digits.
Q_ALWAYS_INLINE const char *readDigits(const char *p, const char *end, quint64 *mantissa)
{
    // Takes eight digits at a time while they last, then single digits: "123456789" is one block
    // plus '9'.
    quint64 m = *mantissa;
    quint64 eight;
    while (end - p >= 8 && eightDigits(p, &eight)) {
        m = m * 100000000 + eight;
        p += 8;
    }
    // The unsigned subtraction tests for a digit in a single comparison.
    for (; p < end && unsigned(*p - '0') < 10; ++p)
        m = m * 10 + unsigned(*p - '0');
    *mantissa = m;
    return p;
}

// Decimal numbers of at most 19 digits with a power of ten up to 22 (all the recorder writes) are
// exact as mantissa times or over an exact power of ten, rounded once: the same double as
// from_chars. Anything else takes the span through from_chars.
bool readNumber(Cursor &c, double *value)
{
    static constexpr double exactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                             1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char *start = c.p;
    const char *const end = c.end;
    // Only '-' is taken as a sign.
    const bool negative = start < end && *start == '-';
    const char *const first = start + negative;
    quint64 mantissa = 0;
    const char *p = readDigits(first, end, &mantissa);
    // No digit at all fails, so "-" or "." is rejected without a retry.
    if (p == first)
        return false;
    qsizetype digits = p - first;
    int scale = 0;
    if (p < end && *p == '.') {
        const char *const fraction = p + 1;
        p = readDigits(fraction, end, &mantissa);
        // A point without fraction digits, as in "1.", is left to readNumberSpan to decide.
        if (p == fraction)
            return readNumberSpan(c, start, value);
        digits += p - fraction;
        // The scale is minus the count of fraction digits: "12.5" gives mantissa 125 and scale -1.
        // The clamp keeps the int in range for absurd fractions.
        scale = -int(std::min<qsizetype>(p - fraction, 1000));
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool minus = false;
        if (p < end && (*p == '+' || *p == '-'))
            minus = *p++ == '-';
        const char *const e = p;
        int exponent = 0;
        // At most four exponent digits are read. A fifth leaves p on a digit, which sends the
        // number to the slow path below.
        for (; p < end && unsigned(*p - '0') < 10 && p - e < 4; ++p)
            exponent = exponent * 10 + (*p - '0');
        if (p == e)
            return readNumberSpan(c, start, value);
        scale += minus ? -exponent : exponent;
    }
    // The quick result is exact only if the number ends here, has at most 19 digits, a mantissa up
    // to 2^53 and a power of ten within 10^±22. Anything else takes the slow path. "12.5" gives
    // 125 / 10 = 12.5, and "3e2" gives 3 * 100 = 300.
    if ((p < end && numberChar(*p)) || digits > 19 || mantissa > (quint64(1) << 53) || scale < -22 ||
        scale > 22)
        return readNumberSpan(c, start, value);
    const double v =
        scale < 0 ? double(mantissa) / exactPowers[-scale] : double(mantissa) * exactPowers[scale];
    *value = negative ? -v : v;
    c.p = p;
    return true;
}

// Reads a recorded array, handing each value to sink(kind, number, text, number text) in order.
template <typename Sink> bool parseArray(std::string_view json, Sink &&sink)
{
    // The array must start with '[', end with ']' and have only whitespace around them. "[]" calls
    // no sink and succeeds.
    Cursor c{json.data(), json.data() + json.size()};
    c.skipSpace();
    if (c.p >= c.end || *c.p != '[')
        return false;
    ++c.p;
    c.skipSpace();
    if (c.p < c.end && *c.p == ']') {
        ++c.p;
        c.skipSpace();
        return c.p == c.end;
    }
    for (;;) {
        c.skipSpace();
        if (c.p >= c.end)
            return false;
        const char ch = *c.p;
        if (ch == '"') {
            ++c.p;
            QString text;
            if (!readString(c, &text))
                return false;
            sink(DayFormat::RecordedValue::Text, 0.0, std::move(text), std::string_view());
        } else if (ch == 'n') {
            if (!c.literal("null"))
                return false;
            // null goes to the sink as NaN.
            sink(DayFormat::RecordedValue::Null, std::numeric_limits<double>::quiet_NaN(), QString(),
                 std::string_view());
        } else if (ch == 't' || ch == 'f') {
            if (!c.literal(ch == 't' ? "true" : "false"))
                return false;
            // Booleans go as 1 and 0.
            sink(DayFormat::RecordedValue::Boolean, ch == 't' ? 1.0 : 0.0, QString(), std::string_view());
        } else {
            double number = 0.0;
            const char *const start = c.p;
            if (!readNumber(c, &number))
                return false;
            // Numbers also pass their source characters, so the sink can tell integers from reals.
            sink(DayFormat::RecordedValue::Number, number, QString(),
                 std::string_view(start, size_t(c.p - start)));
        }
        c.skipSpace();
        if (c.p >= c.end)
            return false;
        if (*c.p == ',') {
            ++c.p;
            continue;
        }
        // Anything but ',' or ']' fails. "[1,]" also fails, because ']' is no value.
        if (*c.p != ']')
            return false;
        ++c.p;
        c.skipSpace();
        return c.p == c.end;
    }
}

} // namespace

bool DayFormat::parseRecordedValues(std::string_view json, std::vector<DayFormat::RecordedValue> *values)
{
    // The list is cleared first. Values are added while parsing, so a failed parse leaves those
    // read before the fault.
    values->clear();
    return parseArray(json, [values](DayFormat::RecordedValue::Kind kind, double number, QString &&text,
                                     std::string_view digits) {
        RecordedValue v;
        v.kind = kind;
        v.number = number;
        v.text = std::move(text);
        // Only numbers without '.', 'e' or 'E' are tried as integers: "42" gives integer 42, and
        // "4.0" stays a double. toLongLong clears isInteger when the digits overflow 64 bits.
        if (kind == RecordedValue::Number && digits.find_first_of(".eE") == std::string_view::npos) {
            const QByteArrayView span(digits.data(), qsizetype(digits.size()));
            v.integer = span.toLongLong(&v.isInteger);
        }
        values->push_back(std::move(v));
    });
}

bool DayFormat::parseRecordedJson(std::string_view json, QJsonArray *values)
{
    *values = QJsonArray();
    std::vector<RecordedValue> read;
    // values stays empty unless the whole array parses.
    if (!parseRecordedValues(json, &read))
        return false;
    for (RecordedValue &v : read) {
        switch (v.kind) {
        case RecordedValue::Number:
            // Integers go in as 64-bit values, so they keep digits a double would round.
            values->append(v.isInteger ? QJsonValue(v.integer) : QJsonValue(v.number));
            break;
        case RecordedValue::Text:
            values->append(std::move(v.text));
            break;
        case RecordedValue::Boolean:
            values->append(v.number != 0);
            break;
        case RecordedValue::Null:
            values->append(QJsonValue::Null);
            break;
        }
    }
    return true;
}

// Fills at most capacity numbers. A text gets NaN, and its index and text go into texts. The
// return value counts every value, even those past capacity, so a caller can see a row that did
// not fit. A failed parse gives -1. For ["a",2] with capacity 1, numbers[0] is NaN, texts holds
// (0,"a"), and the result is 2.
int DayFormat::parseRecordedRow(std::string_view json, double *numbers, int capacity,
                                std::vector<std::pair<int, QString>> *texts)
{
    texts->clear();
    int n = 0;
    const bool ok = parseArray(
        json, [&](DayFormat::RecordedValue::Kind kind, double number, QString &&text, std::string_view) {
            if (n < capacity) {
                // Null keeps its NaN and a Boolean its 1 or 0.
                numbers[n] = kind == DayFormat::RecordedValue::Text ? std::numeric_limits<double>::quiet_NaN()
                                                                    : number;
                if (kind == DayFormat::RecordedValue::Text)
                    texts->emplace_back(n, std::move(text));
            }
            ++n;
        });
    return ok ? n : -1;
}
