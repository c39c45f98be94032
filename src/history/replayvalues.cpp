#include "history/replayvalues.h"
#include "base/hexdigit.h"

#include <QByteArray>

#include <charconv>
#include <cmath>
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

// Decimal numbers of at most 19 digits with a power of ten up to 22 (all the recorder writes) are
// exact as mantissa times or over an exact power of ten, rounded once: the same double as from_chars.
bool shortDecimal(const char *p, const char *end, double *value)
{
    static constexpr double exactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                             1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const bool negative = *p == '-';
    if (negative)
        ++p;
    quint64 mantissa = 0;
    int digits = 0;
    int scale = 0;
    const char *q = p;
    for (; q < end && *q >= '0' && *q <= '9'; ++q) {
        mantissa = mantissa * 10 + quint64(*q - '0');
        digits += mantissa != 0;
    }
    if (q == p)
        return false;
    if (q < end && *q == '.') {
        const char *f = ++q;
        for (; q < end && *q >= '0' && *q <= '9'; ++q) {
            mantissa = mantissa * 10 + quint64(*q - '0');
            digits += mantissa != 0;
            --scale;
        }
        if (q == f)
            return false;
    }
    if (q < end && (*q == 'e' || *q == 'E')) {
        ++q;
        bool minus = false;
        if (q < end && (*q == '+' || *q == '-'))
            minus = *q++ == '-';
        const char *e = q;
        int exponent = 0;
        for (; q < end && *q >= '0' && *q <= '9' && q - e < 4; ++q)
            exponent = exponent * 10 + (*q - '0');
        if (q == e || q != end)
            return false;
        scale += minus ? -exponent : exponent;
    }
    if (q != end || digits > 19 || mantissa > (quint64(1) << 53) || scale < -22 || scale > 22)
        return false;
    double v = double(mantissa);
    v = scale < 0 ? v / exactPowers[-scale] : v * exactPowers[scale];
    *value = negative ? -v : v;
    return true;
}

bool readNumber(Cursor &c, double *value)
{
    const char *start = c.p;
    if (c.p < c.end && *c.p == '-')
        ++c.p;
    if (c.p >= c.end || *c.p < '0' || *c.p > '9')
        return false;
    while (c.p < c.end && ((*c.p >= '0' && *c.p <= '9') || *c.p == '.' || *c.p == 'e' || *c.p == 'E' ||
                           *c.p == '+' || *c.p == '-'))
        ++c.p;
    if (shortDecimal(start, c.p, value))
        return true;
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
