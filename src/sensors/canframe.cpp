/*
 * Parses one USBtin standard-frame line into a CANFrame. Every character is looked up in a
 * 256-entry table of hex digit values, built at compile time from hexDigitValue.
 */
#include "sensors/canframe.h"
#include "base/hexdigit.h"

namespace {

// hexDigitValue as a table: the parser looks up every character of every line.
constexpr std::array<qint8, 256> hexTable()
{
    std::array<qint8, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[size_t(i)] = qint8(hexDigitValue(char(i)));
    return t;
}
constexpr std::array<qint8, 256> Hex = hexTable();

inline int hex(char c)
{
    return Hex[static_cast<unsigned char>(c)];
}

} // namespace

bool CANFrame::parse(QByteArrayView line, CANFrame &frame)
{
    // "t" iii n dd*n ssss
    const qsizetype size = line.size();
    // Nine is the shortest frame: "t", three identifier digits, the length digit and four stamp
    // digits, with no data.
    if (size < 9 || line[0] != 't')
        return false;
    const char *p = line.data();
    // A non-digit gives an n outside 0-8 and fails. With n = 2 the line must be exactly 13
    // characters.
    const int n = p[4] - '0';
    if (n < 0 || n > MaxDataBytes || size != 9 + 2 * n)
        return false;
    const int i0 = hex(p[1]), i1 = hex(p[2]), i2 = hex(p[3]);
    // A negative lookup (not a hex digit) makes the OR negative.
    if ((i0 | i1 | i2) < 0)
        return false;
    for (int i = 0; i < n; ++i) {
        const int hi = hex(p[5 + 2 * i]);
        const int lo = hex(p[6 + 2 * i]);
        if ((hi | lo) < 0)
            return false;
        frame.data[size_t(i)] = quint8(hi << 4 | lo);
    }
    const char *s = p + 5 + 2 * n;
    const int s0 = hex(s[0]), s1 = hex(s[1]), s2 = hex(s[2]), s3 = hex(s[3]);
    if ((s0 | s1 | s2 | s3) < 0)
        return false;
    // "t0AA..." gives identifier 0x0AA.
    frame.identifier = quint16(i0 << 8 | i1 << 4 | i2);
    frame.length = n;
    frame.timeStamp = quint64(s0 << 12 | s1 << 8 | s2 << 4 | s3);
    return true;
}
