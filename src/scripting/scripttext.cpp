#include "scripting/scripttext.h"

#include <QRegularExpression>

namespace {

int jsonCost(QChar c)
{
    const char16_t u = c.unicode();
    if (u == u'"' || u == u'\\')
        return 2;
    if (u < 0x20)
        return u == u'\b' || u == u'\f' || u == u'\n' || u == u'\r' || u == u'\t' ? 2 : 6;
    if (u < 0x80)
        return 1;
    if (u < 0x800)
        return 2;
    return 3; // a surrogate pair takes 4, a lone surrogate is written as U+FFFD
}

QString fitJsonBytes(const QString &head, qint64 length, qint64 max)
{
    length = qMax(length, qint64(head.size()));
    if (length == head.size()) {
        qint64 used = 0;
        qsizetype i = 0;
        for (; i < head.size() && used <= max; ++i)
            used += jsonCost(head.at(i));
        if (i == head.size() && used <= max)
            return head;
    }
    // The mark at its longest: it follows whatever is kept.
    const qint64 room = max - ScriptText::leftOutMark(length, length).size();
    if (room < 0)
        return QString();
    qint64 used = 0;
    qsizetype keep = 0;
    while (keep < head.size()) {
        const int c = jsonCost(head.at(keep));
        if (used + c > room)
            break;
        used += c;
        ++keep;
    }
    if (keep > 0 && head.at(keep - 1).isHighSurrogate())
        --keep;
    return head.left(keep) + ScriptText::leftOutMark(length - keep, length);
}

} // namespace

qint64 ScriptText::jsonBytes(QStringView text, qint64 limit)
{
    qint64 bytes = 0;
    for (qsizetype i = 0; i < text.size() && (limit < 0 || bytes <= limit); ++i)
        bytes += jsonCost(text.at(i));
    return bytes;
}

QString ScriptText::leftOutMark(qint64 leftOut, qint64 length)
{
    return QStringLiteral(" [... %1 of %2 characters left out]").arg(leftOut).arg(length);
}

QString ScriptText::fitJson(const QString &head, qint64 length, qint64 maxBytes)
{
    return fitJsonBytes(head, length, maxBytes);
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
    static const QRegularExpression mark(
        QStringLiteral(" \\[\\.\\.\\. (\\d+) of (\\d+) characters left out\\]$"));
    // Only the end is looked at.
    const qsizetype tail = qMin(text.size(), qsizetype(80));
    const QRegularExpressionMatch m = mark.match(QStringView(text).right(tail));
    if (m.hasMatch()) {
        const qsizetype headLength = text.size() - tail + m.capturedStart();
        const qint64 length = m.captured(2).toLongLong();
        if (length - m.captured(1).toLongLong() == headLength)
            return fitChars(text.left(headLength), length, maxChars);
    }
    return fitChars(text, text.size(), maxChars);
}
