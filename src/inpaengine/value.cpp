/*
 * Converts script values between truth values, integers, reals and text without looking at the
 * process locale, and gives each type code its zero value. The four conversions switch on the
 * payload kind only. They hand texts to parseInt or parseReal and reals to realToInt or
 * formatReal, so a text and a stored number convert by the same rules everywhere. A value without
 * a payload converts to false, 0, 0.0 or an empty text.
 */
#include "inpaengine/value.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace Inpa {

namespace {

// The six characters isspace accepts in the C locale, tested by hand so parsing never depends on
// the current locale.
bool isCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

const char *scopeLabel(ValueScope scope)
{
    switch (scope) {
    case ValueScope::Global:
        return "global";
    case ValueScope::Const:
        return "const";
    case ValueScope::Local:
        return "local";
    case ValueScope::Screen:
        return "screen";
    case ValueScope::Menu:
        return "menu";
    case ValueScope::StateMachine:
        return "sm";
    }
    return "?";
}

bool Value::toBool() const
{
    switch (m_payload) {
    case Payload::Bool:
        return m_u.b;
    case Payload::Int:
        return m_u.i != 0;
    case Payload::Real:
        // Both 0.0 and -0.0 compare equal to zero, so both give false.
        return !(m_u.d == 0.0); // NaN is true
    case Payload::Text:
        return !m_u.text.isEmpty();
    case Payload::None:
        break;
    }
    return false;
}

qint32 Value::toInt() const
{
    switch (m_payload) {
    case Payload::Bool:
        return m_u.b ? 1 : 0;
    case Payload::Int:
        return m_u.i;
    case Payload::Real:
        return realToInt(m_u.d);
    case Payload::Text:
        // Only a leading integer counts: "12abc" gives 12 and "abc" gives 0.
        return parseInt(m_u.text);
    case Payload::None:
        break;
    }
    return 0;
}

double Value::toReal() const
{
    switch (m_payload) {
    case Payload::Bool:
        return m_u.b ? 1.0 : 0.0;
    case Payload::Int:
        return double(m_u.i);
    case Payload::Real:
        return m_u.d;
    case Payload::Text:
        return parseReal(m_u.text);
    case Payload::None:
        break;
    }
    return 0.0;
}

QByteArray Value::toString() const
{
    switch (m_payload) {
    case Payload::Bool:
        // Upper case, so a truth value joined to a text reads "TRUE" or "FALSE".
        return m_u.b ? QByteArrayLiteral("TRUE") : QByteArrayLiteral("FALSE");
    case Payload::Int:
        return QByteArray::number(m_u.i);
    case Payload::Real:
        return formatReal(m_u.d);
    case Payload::Text:
        return m_u.text;
    case Payload::None:
        break;
    }
    return QByteArray();
}

// Skips C whitespace, takes one optional sign, then reads digits up to the first other character.
// "  -42x" gives -42. A value outside qint32 gives 0 and is not clamped: "2147483648" gives 0,
// while "-2147483648" gives INT_MIN.
qint32 Value::parseInt(QByteArrayView text)
{
    const char *p = text.data();
    const char *end = p + text.size();
    while (p != end && isCSpace(*p))
        ++p;
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    if (p == end || !isDigit(*p))
        return 0;
    // One past the magnitude of INT_MIN is enough to know it does not fit.
    constexpr qint64 cap = qint64(std::numeric_limits<qint32>::max()) + 2;
    qint64 magnitude = 0;
    for (; p != end && isDigit(*p); ++p) {
        // Once the magnitude reaches the cap, later digits are ignored, so it cannot overflow
        // qint64. Any magnitude at the cap is out of range for either sign.
        if (magnitude < cap)
            magnitude = magnitude * 10 + (*p - '0');
    }
    const qint64 value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        return 0;
    return qint32(value);
}

double Value::parseReal(QByteArrayView text)
{
    const char *p = text.data();
    const char *end = p + text.size();
    while (p != end && isCSpace(*p))
        ++p;
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    // Digits or a point and a digit must follow: no "inf", "nan" or hexadecimal forms.
    const bool number = p != end && (isDigit(*p) || (*p == '.' && p + 1 != end && isDigit(p[1])));
    if (!number)
        return 0.0;
    double value = 0.0;
    // The sign is already consumed, and parsing stops at the first character that does not fit, so
    // "1.5e3x" gives 1500. A result out of double's range reports an error and gives 0.0.
    const auto result = std::from_chars(p, end, value, std::chars_format::general);
    if (result.ec != std::errc())
        return 0.0;
    return negative ? -value : value;
}

// Truncates toward zero: 3.9 gives 3 and -3.9 gives -3. NaN fails both comparisons, so NaN and
// anything whose truncation does not fit give INT_MIN.
qint32 Value::realToInt(double d)
{
    // Out-of-range and NaN conversions are undefined in C++: decide them before the cast.
    if (!(d > -2147483649.0 && d < 2147483648.0))
        return std::numeric_limits<qint32>::min();
    return qint32(d);
}

QByteArray Value::formatReal(double d)
{
    // Fixed notation of the largest double needs 309 integer digits, a sign, a point and 6
    // decimals, which fits. 2.5 gives "2.500000".
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed, 6);
    if (result.ec != std::errc())
        return QByteArray();
    return QByteArray(buffer, result.ptr - buffer);
}

// All integer-like codes, Reference included, get an int payload of 0 that keeps the code. Codes
// without a case give a void value.
Value makeDefaultValue(ValueType type)
{
    switch (type) {
    case ValueType::Void:
        return Value();
    case ValueType::Bool:
        return Value::fromBool(false);
    case ValueType::Byte:
    case ValueType::Int:
    case ValueType::Long:
    case ValueType::LongLike:
    case ValueType::IntLike:
    case ValueType::Reference:
        return Value::fromInt(0, type);
    case ValueType::Real:
        return Value::fromReal(0.0);
    case ValueType::String:
        return Value::fromText(QByteArray());
    }
    return Value();
}

} // namespace Inpa
