#pragma once
// Text held in the byte-string fields of the job records is UTF-8.
#include <QByteArray>
#include <QString>

namespace JobText {

// Decodes UTF-8 up to the first NUL byte.
inline QString toText(const QByteArray &bytes)
{
    const qsizetype nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

inline QByteArray toBytes(const QString &text)
{
    return text.toUtf8();
}

} // namespace JobText
