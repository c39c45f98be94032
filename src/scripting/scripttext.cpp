#include "scripting/scripttext.h"

#include <QRegularExpression>

using ScriptText::Form;

namespace {

// The bytes of the character at i in the form; units: the UTF-16 units it takes.
int charCost(QStringView text, qsizetype i, Form form, int *units)
{
    const char16_t u = text.at(i).unicode();
    *units = 1;
    int bytes = 3;
    int escapes = 0; // backslashes and quotes of its JSON form, escaped once more in the text
    if (u == u'"' || u == u'\\') {
        bytes = 2;
        escapes = 2;
    } else if (u < 0x20) {
        bytes = u == u'\b' || u == u'\f' || u == u'\n' || u == u'\r' || u == u'\t' ? 2 : 6;
        escapes = 1;
    } else if (u < 0x80) {
        bytes = 1;
    } else if (u < 0x800) {
        bytes = 2;
    } else if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        bytes = 4;
        *units = 2;
    } else if (QChar::isSurrogate(u)) {
        bytes = 6; // a lone one is written as \udxxx
        escapes = 1;
    }
    return form == Form::Json ? bytes : 2 * bytes + escapes;
}

// The beginning of a text cut already and the length of the whole, from the mark at its end.
bool markedHead(const QString &text, qsizetype *headLength, qint64 *length)
{
    static const QRegularExpression mark(
        QStringLiteral(" \\[\\.\\.\\. (\\d+) of (\\d+) characters left out\\]$"));
    // Only the end is looked at, from a whole character: the expression refuses half a pair.
    qsizetype tail = qMin(text.size(), qsizetype(80));
    if (tail < text.size() && text.at(text.size() - tail).isLowSurrogate())
        ++tail;
    const QRegularExpressionMatch m = mark.match(QStringView(text).right(tail));
    if (!m.hasMatch())
        return false;
    *headLength = text.size() - tail + m.capturedStart();
    *length = m.captured(2).toLongLong();
    return *length - m.captured(1).toLongLong() == *headLength;
}

} // namespace

qint64 ScriptText::jsonBytes(QStringView text, qint64 limit, Form form)
{
    qint64 bytes = 0;
    int units = 1;
    for (qsizetype i = 0; i < text.size() && (limit < 0 || bytes <= limit); i += units)
        bytes += charCost(text, i, form, &units);
    return bytes;
}

QString ScriptText::leftOutMark(qint64 leftOut, qint64 length)
{
    return QStringLiteral(" [... %1 of %2 characters left out]").arg(leftOut).arg(length);
}

QString ScriptText::fitJson(const QString &head, qint64 length, qint64 maxBytes, Form form)
{
    length = qMax(length, qint64(head.size()));
    if (length == head.size() && jsonBytes(head, maxBytes, form) <= maxBytes)
        return head;
    // The mark at its longest: it follows whatever is kept.
    const qint64 room = maxBytes - jsonBytes(leftOutMark(length, length), -1, form);
    if (room < 0)
        return QString();
    qint64 used = 0;
    qsizetype keep = 0;
    int units = 1;
    while (keep < head.size()) {
        const int c = charCost(head, keep, form, &units);
        if (used + c > room)
            break;
        used += c;
        keep += units;
    }
    // Half of a pair: the head may end inside one.
    if (keep > 0 && head.at(keep - 1).isHighSurrogate())
        --keep;
    return head.left(keep) + leftOutMark(length - keep, length);
}

QString ScriptText::shortenJson(const QString &text, qint64 maxBytes, Form form)
{
    if (jsonBytes(text, maxBytes, form) <= maxBytes)
        return text;
    qsizetype headLength = 0;
    qint64 length = 0;
    if (markedHead(text, &headLength, &length))
        return fitJson(text.left(headLength), length, maxBytes, form);
    return fitJson(text, text.size(), maxBytes, form);
}

QString ScriptText::fitChars(const QString &head, qint64 length, qint64 maxChars)
{
    // Counted without a look at the characters: a console line passes here.
    length = qMax(length, qint64(head.size()));
    if (length == head.size() && length <= maxChars)
        return head;
    const qint64 room = maxChars - leftOutMark(length, length).size();
    if (room < 0)
        return QString();
    qsizetype keep = qsizetype(qMin(room, qint64(head.size())));
    if (keep > 0 && head.at(keep - 1).isHighSurrogate())
        --keep;
    return head.left(keep) + leftOutMark(length - keep, length);
}

QString ScriptText::shorten(const QString &text, qint64 maxChars)
{
    if (text.size() <= maxChars)
        return text;
    qsizetype headLength = 0;
    qint64 length = 0;
    if (markedHead(text, &headLength, &length))
        return fitChars(text.left(headLength), length, maxChars);
    return fitChars(text, text.size(), maxChars);
}
