// Internal functions: conversions between numbers and texts, real formatting, concatenation,
// length and substring. Texts are UTF-8 bytes and are measured and cut as bytes.
#include "inpaengine/internalcall.h"
#include "inpaengine/uiprovider.h"
#include "inpaengine/vm.h"

#include <QString>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>

#ifdef Q_OS_WIN
#include <locale.h>
#else
#include <clocale>
#include <locale.h>
#endif

namespace Inpa {

namespace {

// The number at the start of the text, read in the C locale whatever the process's locale:
// decimal, hexadecimal with a binary exponent, INF, INFINITY and NAN; 0.0 when nothing is read
// or the value overflows or underflows.
double readReal(const QByteArray &text)
{
    const std::string copy(text.constData(), size_t(text.size())); // zero-terminated
    const char *begin = copy.c_str();
    char *end = nullptr;
    errno = 0;
#ifdef Q_OS_WIN
    static const _locale_t cLocale = _create_locale(LC_ALL, "C");
    const double value = _strtod_l(begin, &end, cLocale);
#else
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    const double value = strtod_l(begin, &end, cLocale);
#endif
    if (end == begin || errno == ERANGE)
        return 0.0;
    return value;
}

QByteArray checkedText(QByteArray text)
{
    if (text.size() > VM::kMaxTextBytes)
        throw std::runtime_error("Text too long");
    return text;
}

void realToString(InternalCall &c) // value, format, result
{
    const auto result = c.reference();
    const QString format = QString::fromUtf8(c.text());
    const double value = c.real();
    c.write(result, Value::fromText(formatAnalogValue(value, format).toUtf8()));
}

void stringToReal(InternalCall &c) // value, result
{
    const auto result = c.reference();
    c.write(result, Value::fromReal(readReal(c.text())));
}

void intToString(InternalCall &c) // value, result
{
    const auto result = c.reference();
    c.write(result, Value::fromText(QByteArray::number(c.integer())));
}

void stringToInt(InternalCall &c) // value, result
{
    const auto result = c.reference();
    c.write(result, Value::fromInt(Value::parseInt(c.text())));
}

void strCat(InternalCall &c) // dest, left, right
{
    const QByteArray right = c.text();
    const QByteArray left = c.text();
    const auto dest = c.reference();
    if (left.size() + right.size() > VM::kMaxTextBytes)
        throw std::runtime_error("Text too long");
    c.write(dest, Value::fromText(left + right));
}

void strLen(InternalCall &c) // length, str
{
    const QByteArray text = c.text();
    const auto length = c.reference();
    c.write(length, Value::fromInt(qint32(text.size())));
}

void midStr(InternalCall &c) // result, str, start, length
{
    const qint32 length = c.integer();
    const qint32 start = c.integer();
    const QByteArray text = c.text();
    const auto result = c.reference();
    QByteArray part;
    if (start >= 0 && start < text.size())
        part = length < 0 ? text.mid(start) : text.mid(start, length);
    c.write(result, Value::fromText(checkedText(std::move(part))));
}

void realToInt(InternalCall &c) // value, result
{
    const auto result = c.reference();
    c.write(result, Value::fromInt(Value::realToInt(c.real())));
}

void intToReal(InternalCall &c) // value, result; also longtoreal
{
    const auto result = c.reference();
    c.write(result, Value::fromReal(double(c.integer())));
}

void byteToInt(InternalCall &c) // value, result
{
    const auto result = c.reference();
    c.write(result, Value::fromInt(c.integer() & 0xFF));
}

void intToLong(InternalCall &c) // value, result
{
    const auto result = c.reference();
    c.write(result, Value::fromInt(c.integer(), ValueType::Long));
}

} // namespace

void addTextFunctions(InternalTable &t)
{
    t[30] = realToString;
    t[31] = stringToReal;
    t[32] = intToString;
    t[33] = stringToInt;
    t[35] = strCat;
    t[36] = strLen;
    t[37] = midStr;
    t[38] = realToInt;
    t[39] = intToReal;
    t[40] = byteToInt;
    t[41] = intToLong;
    t[42] = intToReal; // longtoreal
}

} // namespace Inpa
