#include "history/replayvalues.h"

#include <QByteArray>
#include <QtGlobal>

#include <charconv>
#include <cmath>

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
