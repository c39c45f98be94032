/*
 * Makes outside text safe for the log in two ways. toLogText and the logText overloads work on
 * UTF-16 text, cut it after MaxLogTextChars and append "...". escapeLogMessage works on a whole
 * UTF-8 message byte by byte and never cuts it. Both use isHiddenChar to decide what becomes "?".
 * escapeLogMessage calls decodeUtf8 to find the code point behind each multi-byte sequence.
 */
#include "base/logtext.h"

#include <bit>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KORVU_LOGTEXT_SSE2
#endif

namespace korvu {

bool isHiddenChar(char32_t u)
{
    // The answer rests only on the general category, so unassigned code points fall to the default
    // and count as visible.
    switch (QChar::category(u)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

namespace {

bool plainByte(unsigned char c)
{
    // Printable ASCII plus tab; 0x7F is left out.
    return (c >= 0x20 && c < 0x7F) || c == '\t';
}

// Bytes [i, end) of a UTF-8 sequence starting at i: its length (0: not UTF-8) and code point.
int decodeUtf8(std::string_view s, std::size_t i, char32_t &u)
{
    // Lead bytes C0, C1, F5 to FF and stray continuation bytes are refused. Example: E2 82 AC
    // gives len 3 and u = 0x2, then 0x82, then 0x20AC, which is at least 0x800, so 3 is returned.
    const unsigned char lead = static_cast<unsigned char>(s[i]);
    int len;
    char32_t lowest;
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
        u = lead & 0x1F;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        u = lead & 0x0F;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        u = lead & 0x07;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (s.size() - i < std::size_t(len))
        return 0;
    for (int k = 1; k < len; ++k) {
        const unsigned char c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80)
            return 0;
        u = (u << 6) | (c & 0x3F);
    }
    // Refuses overlong forms, such as a three-byte value below 0x800, and values past U+10FFFF.
    return u >= lowest && u <= 0x10FFFF ? len : 0;
}

} // namespace

bool escapeLogMessage(std::string_view s, std::string &out)
{
    const std::size_t n = s.size();
    std::size_t i = 0;
#ifdef KORVU_LOGTEXT_SSE2
    // Sixty-four bytes at a time while all are printable ASCII or tabs.
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i del = _mm_set1_epi8(0x7F);
    const __m128i tab = _mm_set1_epi8('\t');
    // Marks each byte of a 16-byte block below 0x20, equal to 0x7F or from 0x80 on, except tab, so
    // the fast scan also stops at non-ASCII bytes for the scalar code to decode.
    const auto odd = [&](std::size_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s.data() + at));
        // Signed: bytes from 0x80 on count as below 0x20.
        return _mm_andnot_si128(_mm_cmpeq_epi8(v, tab),
                                _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, del)));
    };
    // Whole 64-byte blocks with no marked byte are skipped. The 16-byte loop then finds the marked
    // block, and countr_zero puts i on its first marked byte.
    while (i + 64 <= n && _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(odd(i), odd(i + 16)),
                                                         _mm_or_si128(odd(i + 32), odd(i + 48)))) == 0)
        i += 64;
    for (; i + 16 <= n; i += 16) {
        if (const int mask = _mm_movemask_epi8(odd(i))) {
            i += std::size_t(std::countr_zero(unsigned(mask)));
            break;
        }
    }
#endif
    while (i < n && plainByte(static_cast<unsigned char>(s[i])))
        ++i;
    // A message of plain bytes returns here without allocating.
    if (i == n)
        return false;

    // Unchanged runs are copied once the first change is found.
    std::string result;
    bool changed = false;
    std::size_t copied = 0;
    // Appends the untouched run [copied, at), then the replacement, and moves copied past the
    // replaced bytes. Example: for "a\nb", replace(1, 1, "\\n") leaves "a\\n" and copied = 2, and
    // the final append adds "b".
    const auto replace = [&](std::size_t at, std::size_t len, const char *with) {
        if (!changed) {
            result.reserve(n + 16);
            changed = true;
        }
        result.append(s.data() + copied, at - copied);
        result.append(with);
        copied = at + len;
    };
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (plainByte(c)) {
            ++i;
        } else if (c == '\n') {
            replace(i++, 1, "\\n");
        } else if (c == '\r') {
            replace(i++, 1, "\\r");
        } else if (c < 0x80) {
            replace(i++, 1, "?");
        } else {
            char32_t u = 0;
            const int len = decodeUtf8(s, i, u);
            if (len == 0) {
                // Each invalid byte gets its own "?", and the scan resumes at the next byte.
                replace(i++, 1, "?");
            } else {
                if (isHiddenChar(u)) // surrogates encoded as UTF-8 included
                    replace(i, std::size_t(len), "?");
                i += std::size_t(len);
            }
        }
    }
    // Reached when every byte past ASCII was valid, visible UTF-8.
    if (!changed)
        return false;
    result.append(s.data() + copied, n - copied);
    out = std::move(result);
    return true;
}

QString toLogText(QStringView text, LogTextChars chars)
{
    QString out;
    out.reserve(qMin(text.size(), MaxLogTextChars) + 8);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        // The bound is checked before each character against UTF-16 units already written, so
        // "\\n" or a surrogate pair can take out one unit past MaxLogTextChars before "..." is
        // added.
        if (out.size() >= MaxLogTextChars) {
            out += QLatin1String("...");
            break;
        }
        const char16_t u = text[i].unicode();
        if (u == u'\n') {
            out += QLatin1String("\\n");
        } else if (u == u'\r') {
            out += QLatin1String("\\r");
        } else if (u == u'\t') {
            out += QChar(u);
        } else if (chars == LogTextChars::Ascii || u < 0x80) {
            out += u < 0x20 || u > 0x7E ? QChar(u'?') : QChar(u);
        } else if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            const char16_t low = text[i + 1].unicode();
            if (isHiddenChar(QChar::surrogateToUcs4(u, low))) {
                out += QLatin1Char('?');
            } else {
                out += QChar(u);
                out += QChar(low);
            }
            ++i;
        } else {
            out += isHiddenChar(u) ? QChar(u'?') : QChar(u);
        }
    }
    return out;
}

QByteArray logText(QStringView text, LogTextChars chars)
{
    return toLogText(text, chars).toUtf8();
}

QByteArray logText(const QByteArray &utf8, LogTextChars chars)
{
    // At most three bytes make a character: these decode to far more than can be written.
    const qsizetype enough = MaxLogTextChars * 4 + 4;
    return logText(QStringView(QString::fromUtf8(utf8.left(enough))), chars);
}

} // namespace korvu
