#include "history/replayvalues.h"
#include "base/hexdigit.h"

#include <QByteArray>
#include <QtGlobal>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

QString latinUpper(const char *buf, qsizetype n)
{
    QString text(n, Qt::Uninitialized);
    QChar *out = text.data();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = buf[i];
        out[i] = QLatin1Char(c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c);
    }
    return text;
}

QString exactExponentText(double v)
{
    char buf[48];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 6);
    return latinUpper(buf, res.ptr - buf);
}

} // namespace

namespace {

// Powers of ten read from their decimal text (correctly rounded), 10^-300 … 10^300.
struct PowersOfTen
{
    static constexpr int low = -300;
    static constexpr int high = 300;
    double value[high - low + 1];

    PowersOfTen()
    {
        for (int k = low; k <= high; ++k) {
            char text[8];
            const auto res = std::to_chars(text + 2, text + sizeof text, k);
            text[0] = '1';
            text[1] = 'e';
            std::from_chars(text, res.ptr, value[k - low]);
        }
    }
    double operator()(int k) const { return value[k - low]; }
};

} // namespace

QString exponentText(double v)
{
    const double a = std::fabs(v);
    if (!(a >= 1e-280 && a <= 1e280)) // zero, tiny, huge and non-finite values take the exact path
        return exactExponentText(v);
    static const PowersOfTen tenTo;
    // Seven significant digits as an integer: a * 10^(6 - e) in [1e6, 1e7). The product is within
    // a few units of 1e-16 of the exact one, so only values within 1e-7 of a rounding tie need the
    // exact path.
    int e = int(std::floor((std::ilogb(a)) * 0.30102999566398120));
    double scaled = a * tenTo(6 - e);
    if (scaled < 1e6)
        scaled = a * tenTo(6 - --e);
    else if (scaled >= 1e7)
        scaled = a * tenTo(6 - ++e);
    const double whole = std::floor(scaled);
    const double fraction = scaled - whole;
    if (whole < 999999.0 || whole >= 1e7 || std::fabs(fraction - 0.5) < 1e-7)
        return exactExponentText(v);
    qint64 digits = qint64(whole) + (fraction > 0.5 ? 1 : 0);
    if (digits >= 10000000) {
        digits /= 10;
        ++e;
    }
    if (digits < 1000000)
        return exactExponentText(v);
    char text[24];
    int k = 0;
    if (v < 0)
        text[k++] = '-';
    char d[7];
    for (int i = 6; i >= 0; --i) {
        d[i] = char('0' + digits % 10);
        digits /= 10;
    }
    text[k++] = d[0];
    text[k++] = '.';
    for (int i = 1; i < 7; ++i)
        text[k++] = d[i];
    text[k++] = 'E';
    text[k++] = e < 0 ? '-' : '+';
    const int m = e < 0 ? -e : e;
    if (m >= 100)
        text[k++] = char('0' + m / 100);
    text[k++] = char('0' + m / 10 % 10);
    text[k++] = char('0' + m % 10);
    return QString::fromLatin1(text, k);
}

namespace {

struct Cursor
{
    const char *p;
    const char *end;

    void skipSpace()
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
    }
    bool literal(std::string_view word)
    {
        if (size_t(end - p) < word.size() || std::string_view(p, word.size()) != word)
            return false;
        p += word.size();
        return true;
    }
};

bool hex4(Cursor &c, unsigned *out)
{
    if (c.end - c.p < 4)
        return false;
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = hexDigitValue(c.p[i]);
        if (d < 0)
            return false;
        v = v << 4 | unsigned(d);
    }
    c.p += 4;
    *out = v;
    return true;
}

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
    while (c.p < c.end && *c.p != '"' && *c.p != '\\')
        ++c.p;
    if (c.p < c.end && *c.p == '"') { // no escapes: the common case
        *text = QString::fromUtf8(start, c.p - start);
        ++c.p;
        return true;
    }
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
            if (cp >= 0xD800 && cp < 0xE000)
                cp = 0xFFFD; // a lone surrogate
            appendUtf8(bytes, cp);
            break;
        }
        default:
            return false;
        }
    }
    return false;
}

bool numberChar(char c)
{
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// The span of number characters through from_chars (slow, exact).
bool readNumberSpan(Cursor &c, const char *start, double *value)
{
    c.p = start;
    if (c.p < c.end && *c.p == '-')
        ++c.p;
    if (c.p >= c.end || *c.p < '0' || *c.p > '9')
        return false;
    while (c.p < c.end && numberChar(*c.p))
        ++c.p;
    const auto res = std::from_chars(start, c.p, *value);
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
    quint64 v;
    std::memcpy(&v, p, sizeof v);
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
    quint64 m = *mantissa;
    quint64 eight;
    while (end - p >= 8 && eightDigits(p, &eight)) {
        m = m * 100000000 + eight;
        p += 8;
    }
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
    const bool negative = start < end && *start == '-';
    const char *const first = start + negative;
    quint64 mantissa = 0;
    const char *p = readDigits(first, end, &mantissa);
    if (p == first)
        return false;
    qsizetype digits = p - first;
    int scale = 0;
    if (p < end && *p == '.') {
        const char *const fraction = p + 1;
        p = readDigits(fraction, end, &mantissa);
        if (p == fraction)
            return readNumberSpan(c, start, value);
        digits += p - fraction;
        scale = -int(std::min<qsizetype>(p - fraction, 1000));
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool minus = false;
        if (p < end && (*p == '+' || *p == '-'))
            minus = *p++ == '-';
        const char *const e = p;
        int exponent = 0;
        for (; p < end && unsigned(*p - '0') < 10 && p - e < 4; ++p)
            exponent = exponent * 10 + (*p - '0');
        if (p == e)
            return readNumberSpan(c, start, value);
        scale += minus ? -exponent : exponent;
    }
    if ((p < end && numberChar(*p)) || digits > 19 || mantissa > (quint64(1) << 53) || scale < -22 ||
        scale > 22)
        return readNumberSpan(c, start, value);
    const double v = scale < 0 ? double(mantissa) / exactPowers[-scale] : double(mantissa) * exactPowers[scale];
    *value = negative ? -v : v;
    c.p = p;
    return true;
}

// Reads a recorded array, handing each value to sink(kind, number, text) in order.
template <typename Sink>
bool parseArray(std::string_view json, Sink &&sink)
{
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
            sink(RecordedValue::Text, 0.0, std::move(text));
        } else if (ch == 'n') {
            if (!c.literal("null"))
                return false;
            sink(RecordedValue::Null, std::numeric_limits<double>::quiet_NaN(), QString());
        } else if (ch == 't' || ch == 'f') {
            if (!c.literal(ch == 't' ? "true" : "false"))
                return false;
            sink(RecordedValue::Boolean, ch == 't' ? 1.0 : 0.0, QString());
        } else {
            double number = 0.0;
            if (!readNumber(c, &number))
                return false;
            sink(RecordedValue::Number, number, QString());
        }
        c.skipSpace();
        if (c.p >= c.end)
            return false;
        if (*c.p == ',') {
            ++c.p;
            continue;
        }
        if (*c.p != ']')
            return false;
        ++c.p;
        c.skipSpace();
        return c.p == c.end;
    }
}

} // namespace

bool parseRecordedValues(std::string_view json, std::vector<RecordedValue> *values)
{
    values->clear();
    return parseArray(json, [values](RecordedValue::Kind kind, double number, QString &&text) {
        RecordedValue v;
        v.kind = kind;
        v.number = number;
        v.text = std::move(text);
        values->push_back(std::move(v));
    });
}

int parseRecordedRow(std::string_view json, double *numbers, int capacity,
                     std::vector<std::pair<int, QString>> *texts)
{
    texts->clear();
    int n = 0;
    const bool ok = parseArray(json, [&](RecordedValue::Kind kind, double number, QString &&text) {
        if (n < capacity) {
            numbers[n] = kind == RecordedValue::Text ? std::numeric_limits<double>::quiet_NaN() : number;
            if (kind == RecordedValue::Text)
                texts->emplace_back(n, std::move(text));
        }
        ++n;
    });
    return ok ? n : -1;
}
