/*
 * Maps external calls named "dll::function:suffix" to handlers that act through host imports.
 * parseCalleName builds a lower-case lookup key and tells whether the suffix marks a result slot.
 * CalleArgs views the arguments as the stack values above the context's marker: reads resolve
 * references, writes go only through reference arguments, and a result goes into the last argument
 * when there is a result slot. buildCalleRegistry fills the handler table, and
 * formatFirstConversion renders the first conversion of a printf-style format for wvsprintfa.
 */
#include "inpaengine/calle.h"

#include "inpaengine/cformat.h"
#include "inpaengine/hostimports.h"

#include <limits>

namespace Inpa {

namespace {

// Width and precision are clamped to this value; formatC's buffer is one larger.
constexpr int kMaxField = 127;

bool isFlag(char c)
{
    return c == '-' || c == '+' || c == '0' || c == ' ' || c == '#';
}

bool isLengthModifier(char c)
{
    return c == 'h' || c == 'l' || c == 'L' || c == 'I' || c == 'z' || c == 'j' || c == 't';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A run of digits as a field size, clamped.
int readNumber(const QByteArray &s, qsizetype &pos)
{
    int n = 0;
    while (pos < s.size() && isDigit(s.at(pos))) {
        // Clamping to 1000 while accumulating keeps long digit runs from overflowing int. For
        // example, "99999" stops at 1000, and the result is then 127.
        n = qMin(n * 10 + (s.at(pos) - '0'), 1000);
        ++pos;
    }
    return qMin(n, kMaxField);
}

qint32 byteLength(const QByteArray &s)
{
    // Lengths beyond qint32 saturate at its maximum.
    return qint32(qMin<qsizetype>(s.size(), std::numeric_limits<qint32>::max()));
}

void addHandlers(CalleRegistry &r)
{
    r.insert("kernel32::getcurrentdirectorya", [](CalleArgs &a, INpaHostImports &h) {
        const QByteArray dir = h.getCurrentDirectory();
        // The directory goes back through argument 1, and its byte length becomes the result.
        a.setText(1, dir);
        a.setResultInt(byteLength(dir));
    });
    r.insert("kernel32::setcurrentdirectorya", [](CalleArgs &a, INpaHostImports &h) {
        a.setResultInt(h.setCurrentDirectory(a.argText(0)) ? 1 : 0);
    });
    r.insert("kernel32::createdirectorya", [](CalleArgs &a, INpaHostImports &h) {
        a.setResultInt(h.createDirectory(a.argText(0)) ? 1 : 0);
    });
    // The file is only checked for existence: 0 when it exists, −1 otherwise.
    r.insert("kernel32::openfile",
             [](CalleArgs &a, INpaHostImports &h) { a.setResultInt(h.fileExists(a.argText(0)) ? 0 : -1); });
    r.insert("kernel32::getprivateprofilestringa", [](CalleArgs &a, INpaHostImports &h) {
        // Arguments 0, 1 and 2 give section, key and default, argument 5 the file; the text is
        // written back through argument 3.
        const QByteArray text =
            h.getPrivateProfileString(a.argText(0), a.argText(1), a.argText(2), a.argText(5));
        a.setText(3, text);
        a.setResultInt(byteLength(text));
    });
    r.insert("kernel32::getprivateprofileinta", [](CalleArgs &a, INpaHostImports &h) {
        a.setResultInt(h.getPrivateProfileInt(a.argText(0), a.argText(1), a.argInt(2), a.argText(3)));
    });
    r.insert("kernel32::writeprivateprofilestringa", [](CalleArgs &a, INpaHostImports &h) {
        a.setResultInt(
            h.writePrivateProfileString(a.argText(0), a.argText(1), a.argText(2), a.argText(3)) ? 1 : 0);
    });
    r.insert("kernel32::getenvironmentvariablea", [](CalleArgs &a, INpaHostImports &h) {
        const QByteArray value = h.getEnvironmentVariable(a.argText(0));
        a.setText(1, value);
        a.setResultInt(byteLength(value));
    });
    r.insert("kernel32::getcomputernamea", [](CalleArgs &a, INpaHostImports &h) {
        const QByteArray name = h.getComputerName();
        a.setText(0, name);
        // The name's length is written through argument 1, and the result is always 1.
        a.setInt(1, byteLength(name));
        a.setResultInt(1);
    });
    r.insert("kernel32::getwindowsdirectorya", [](CalleArgs &a, INpaHostImports &h) {
        const QByteArray dir = h.getWindowsDirectory();
        a.setText(0, dir);
        a.setResultInt(byteLength(dir));
    });
    r.insert("kernel32::getcommandlinea",
             [](CalleArgs &a, INpaHostImports &h) { a.setResultText(h.getCommandLine()); });
    r.insert("kernel32::gettickcount", [](CalleArgs &a, INpaHostImports &h) {
        // Keeps the low 32 bits as a signed value, so the count wraps like a 32-bit counter: 2^32
        // + 5 becomes 5.
        a.setResultInt(qint32(quint32(quint64(h.getTickCount()))));
    });
    r.insert("advapi32::getusernamea", [](CalleArgs &a, INpaHostImports &h) {
        const QByteArray name = h.getUserName();
        a.setText(0, name);
        a.setInt(1, byteLength(name));
        a.setResultInt(1);
    });
    r.insert("user32::charlowera", [](CalleArgs &a, INpaHostImports &h) {
        const QByteArray text = h.charLower(a.argText(0));
        // The converted text is written back to argument 0 and also given as the result.
        a.setText(0, text);
        a.setResultText(text);
    });
    r.insert("user32::charuppera", [](CalleArgs &a, INpaHostImports &h) {
        const QByteArray text = h.charUpper(a.argText(0));
        a.setText(0, text);
        a.setResultText(text);
    });
    r.insert("user32::wvsprintfa", [](CalleArgs &a, INpaHostImports &) {
        // The value count excludes a trailing result slot. Only when a third value exists does
        // argument 2 supply the int, real and text at once; the conversion character picks which
        // one is used.
        const quint64 values = a.count - (a.signature.hasResultSlot && a.count > 0 ? 1 : 0);
        qint32 i = 0;
        double d = 0.0;
        QByteArray text;
        if (values > 2) {
            i = a.argInt(2);
            d = a.value(2).toReal();
            text = a.argText(2);
        }
        const QByteArray out = formatFirstConversion(a.argText(1), i, d, text);
        a.setText(0, out);
        a.setResultInt(byteLength(out));
    });
    r.insert("shell32::shellexecutea", [](CalleArgs &a, INpaHostImports &h) {
        // Gives 42 on success and 0 otherwise.
        a.setResultInt(h.shellExecute(a.argText(1), a.argText(2), a.argText(3)) ? 42 : 0);
    });
}

} // namespace

CalleSignature parseCalleName(const QByteArray &name)
{
    CalleSignature sig;
    sig.name = name;
    const qsizetype sep = name.indexOf("::");
    // Without "::", the whole lower-cased name is the key, with no dll and no result slot.
    if (name.size() < 2 || sep < 0) {
        sig.key = name.toLower();
        return sig;
    }
    sig.dll = name.left(sep).toLower();
    const QByteArray rest = name.mid(sep + 2);
    const qsizetype colon = rest.indexOf(':');
    QByteArray suffix;
    if (colon < 0) {
        sig.function = rest;
    } else {
        sig.function = rest.left(colon);
        suffix = rest.mid(colon + 1);
    }
    // Only the key is lower-cased; function keeps its case. For "Kernel32::GetTickCount:%l", dll
    // is kernel32, suffix is "%l", and the key is kernel32::gettickcount.
    sig.key = sig.dll + "::" + sig.function.toLower();
    const qsizetype percent = suffix.indexOf('%');
    // A '%' counts only with at least one character after it, so a suffix ending in a bare "%"
    // gives no result slot.
    sig.hasResultSlot = percent >= 0 && percent < suffix.size() - 1;
    return sig;
}

CalleArgs CalleArgs::fromContext(ExecutionContext &context, const CalleSignature &signature)
{
    CalleArgs args;
    args.context = &context;
    args.base = context.markerStackSize();
    // count holds the values above the marker, 0 when the stack is no deeper than the marker.
    args.count = context.stack.size() > args.base ? context.stack.size() - args.base : 0;
    args.signature = signature;
    return args;
}

const Value *CalleArgs::stackValue(quint64 i) const
{
    if (!context || i >= count)
        return nullptr;
    const quint64 index = base + i;
    // index < base catches wrap-around of base + i.
    if (index < base || index >= context->stack.size())
        return nullptr;
    return &context->stack[size_t(index)];
}

Value CalleArgs::value(quint64 i) const
{
    // Bounded by the stack only, not by count; argInt and argText add the count check.
    if (!context || base + i < base || base + i >= context->stack.size())
        return Value();
    const Value &v = context->stack[size_t(base + i)];
    return v.isReference() ? context->resolveReference(v) : v;
}

qint32 CalleArgs::argInt(quint64 i) const
{
    return i < count ? value(i).toInt() : 0;
}

QByteArray CalleArgs::argText(quint64 i) const
{
    return i < count ? value(i).toString() : QByteArray();
}

void CalleArgs::assign(quint64 i, const Value &v)
{
    const Value *target = stackValue(i);
    // Only reference arguments are written; a plain value argument is left as it is.
    if (target && target->isReference()) {
        const Value reference = *target;
        context->assignThroughReference(reference, v);
    }
}

void CalleArgs::setInt(quint64 i, qint32 v)
{
    assign(i, Value::fromInt(v, ValueType::Long));
}

void CalleArgs::setText(quint64 i, const QByteArray &s)
{
    assign(i, Value::fromText(s, ValueType::String));
}

void CalleArgs::setResultInt(qint32 v)
{
    // The result slot is the last argument.
    if (signature.hasResultSlot && count > 0)
        setInt(count - 1, v);
}

void CalleArgs::setResultText(const QByteArray &s)
{
    if (signature.hasResultSlot && count > 0)
        setText(count - 1, s);
}

CalleRegistry buildCalleRegistry()
{
    CalleRegistry registry;
    addHandlers(registry);
    return registry;
}

QByteArray formatFirstConversion(const QByteArray &format, qint32 intValue, double realValue,
                                 const QByteArray &textValue)
{
    const qsizetype p = format.indexOf('%');
    // With no '%', or with '%' as the last character, the format comes back unchanged.
    if (format.isEmpty() || p < 0 || p == format.size() - 1)
        return format;
    QByteArray out = format.left(p);
    qsizetype pos = p + 1;

    QByteArray flags;
    while (pos < format.size() && isFlag(format.at(pos))) {
        // Repeated flags are kept once.
        if (!flags.contains(format.at(pos)))
            flags.append(format.at(pos));
        ++pos;
    }
    // Whether a width is present is checked before readNumber advances pos.
    const bool hasWidth = pos < format.size() && isDigit(format.at(pos));
    const int width = readNumber(format, pos);
    bool hasPrecision = false;
    int precision = 0;
    if (pos < format.size() && format.at(pos) == '.') {
        ++pos;
        hasPrecision = true;
        precision = readNumber(format, pos);
    }
    while (pos < format.size() && isLengthModifier(format.at(pos)))
        ++pos;
    if (pos >= format.size()) {
        out += format.mid(p); // no conversion character: copied as it stands
        return out;
    }
    const char conversion = format.at(pos);
    ++pos;

    // The spec is rebuilt from the clamped width and precision with length modifiers dropped. For
    // example, "%-08.3lf" becomes "%-08.3f".
    QByteArray spec = '%' + flags;
    if (hasWidth)
        spec += QByteArray::number(width);
    if (hasPrecision)
        spec += '.' + QByteArray::number(precision);
    spec += conversion;

    switch (conversion) {
    case 'e':
    case 'f':
    case 'g':
    case 'E':
    case 'F':
    case 'G':
        out += formatC<kMaxField + 1>(spec.constData(), realValue);
        break;
    case 'd':
    case 'i':
        out += formatC<kMaxField + 1>(spec.constData(), int(intValue));
        break;
    case 'u':
    case 'o':
    case 'x':
    case 'X':
        // The int's bits are reinterpreted as unsigned, so −1 prints as 4294967295 with %u.
        out += formatC<kMaxField + 1>(spec.constData(), unsigned(quint32(intValue)));
        break;
    case 'c':
        // %c ignores flags, width and precision and prints the value's low byte.
        out += formatC<kMaxField + 1>("%c", int(quint8(intValue)));
        break;
    case 's':
        out += formatC<kMaxField + 1>(spec.constData(), textValue.constData());
        break;
    default:
        out += format.mid(p, pos - p); // "%%", "%n", "%p" and the like stay as they are
        break;
    }
    // The rest of the format is copied verbatim, later '%' specs included. For example, "Wert: %5d
    // ms %d" with 42 gives "Wert:    42 ms %d".
    out += format.mid(pos);
    return out;
}

} // namespace Inpa
