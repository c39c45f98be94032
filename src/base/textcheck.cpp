/*
 * Builds the message for the first character that a text cannot carry unchanged. utf8Problem
 * reports whichever comes first, a lone surrogate or, for C strings, a NUL. charProblem turns its
 * UTF-16 index into a 1-based character count and a U+ code.
 */
#include "base/textcheck.h"

namespace TextCheck {

QString charProblem(QStringView text, qsizetype at, const QString &what, const QString &why)
{
    qsizetype position = 1;
    // A surrogate pair before at counts as one character: a, pair, b with at = 3 gives character
    // 3.
    for (qsizetype i = 0; i < at; ++i, ++position)
        if (text.at(i).isHighSurrogate() && i + 1 < at && text.at(i + 1).isLowSurrogate())
            ++i;
    const QString code =
        QStringLiteral("U+%1").arg(uint(text.at(at).unicode()), 4, 16, QLatin1Char('0')).toUpper();
    return QStringLiteral("%1 holds %2 at character %3, %4").arg(what, code).arg(position).arg(why);
}

qsizetype firstLoneSurrogate(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!c.isSurrogate())
            continue;
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        return i;
    }
    return -1;
}

QString utf8Problem(QStringView text, const QString &what, bool cString)
{
    const qsizetype lone = firstLoneSurrogate(text);
    const qsizetype nul = cString ? text.indexOf(QChar(0)) : -1;
    // When both occur, the earlier position is reported.
    if (nul >= 0 && (lone < 0 || nul < lone))
        return charProblem(text, nul, what, QStringLiteral("which would end the text there"));
    if (lone >= 0)
        return charProblem(text, lone, what, QStringLiteral("which UTF-8 cannot hold"));
    return {};
}

} // namespace TextCheck
