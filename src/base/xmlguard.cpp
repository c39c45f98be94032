#include "base/xmlguard.h"

#include <QFile>
#include <QXmlStreamReader>

namespace XmlGuard {

QString Result::describe(const QString &path) const
{
    return QStringLiteral("%1: %2").arg(path, message);
}

Result scan(const QByteArray &bytes, int maxDepth)
{
    Result result;
    QXmlStreamReader xml(bytes);
    int depth = 0;
    bool rootSeen = false;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement && ++depth > maxDepth) {
            result.verdict = Verdict::Refused;
            result.line = xml.lineNumber();
            result.column = xml.columnNumber();
            result.message = QStringLiteral("nested deeper than %1 levels at line %2, column %3; not read")
                                 .arg(maxDepth)
                                 .arg(result.line)
                                 .arg(result.column);
            return result;
        }
        if (token == QXmlStreamReader::EndElement)
            --depth;
        // The stream reader lets a DOCTYPE pass anywhere; XML (and Qt's DOM) allows one before the root only.
        if (token == QXmlStreamReader::DTD && rootSeen && !xml.hasError())
            xml.raiseError(QStringLiteral("DOCTYPE after the start of the document element"));
        rootSeen = rootSeen || token == QXmlStreamReader::StartElement;
    }
    if (xml.hasError()) {
        result.verdict = Verdict::Malformed;
        result.line = xml.lineNumber();
        result.column = xml.columnNumber();
        result.message = QStringLiteral("not valid XML: %1 at line %2, column %3")
                             .arg(xml.errorString())
                             .arg(result.line)
                             .arg(result.column);
    }
    result.bytes = bytes;
    return result;
}

Result readFile(const QString &path, qint64 maxBytes, int maxDepth)
{
    Result result;
    result.verdict = Verdict::Refused;
    QFile file(path);
    if (!file.exists()) {
        result.message = QStringLiteral("not found");
        return result;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        result.message = QStringLiteral("cannot be read: %1").arg(file.errorString());
        return result;
    }
    if (file.size() > maxBytes) {
        result.message = QStringLiteral("larger than %1 MB; not read").arg(maxBytes / (1024 * 1024));
        return result;
    }
    // A size limit on read too: a device or a growing file reports no size.
    const QByteArray bytes = file.read(maxBytes + 1);
    if (bytes.size() > maxBytes) {
        result.message = QStringLiteral("larger than %1 MB; not read").arg(maxBytes / (1024 * 1024));
        return result;
    }
    if (file.error() != QFileDevice::NoError) {
        result.message = QStringLiteral("cannot be read: %1").arg(file.errorString());
        return result;
    }
    return scan(bytes, maxDepth);
}

} // namespace XmlGuard
