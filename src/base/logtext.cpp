#include "base/logtext.h"

namespace korvu {

namespace {

bool hidden(char32_t u)
{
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

} // namespace

QString toLogText(QStringView text, LogTextChars chars)
{
    QString out;
    out.reserve(qMin(text.size(), MaxLogTextChars) + 8);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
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
            if (hidden(QChar::surrogateToUcs4(u, low))) {
                out += QLatin1Char('?');
            } else {
                out += QChar(u);
                out += QChar(low);
            }
            ++i;
        } else {
            out += hidden(u) ? QChar(u'?') : QChar(u);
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
