/*
 * Checks XML read from files before it reaches a DOM parser, and checks text and bytes before they
 * are written as XML. readFile limits the size twice, by the reported size and by what is actually
 * read, then passes the bytes to scan. scan streams the tokens once, refuses at the first element
 * past the depth limit and marks any parser error Malformed. The character checks walk text one
 * code point at a time, and writeProblem applies readFile's limits to bytes about to be saved.
 */
#include "base/xmlguard.h"

#include "base/textcheck.h"

#include <QFile>
#include <QLocale>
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
        // depth counts open elements, so with maxDepth 64 the 65th nested start tag is refused, at
        // the position the reader has reached after it.
        if (token == QXmlStreamReader::StartElement && ++depth > maxDepth) {
            result.verdict = Verdict::Refused;
            result.line = xml.lineNumber();
            result.column = xml.columnNumber();
            result.message = QStringLiteral("nested deeper than %1 levels at line %2, column %3; not read")
                                 .arg(maxDepth)
                                 .arg(result.line)
                                 .arg(result.column);
            // A refusal returns without bytes, so parsable() is false and nothing is handed on.
            return result;
        }
        if (token == QXmlStreamReader::EndElement)
            --depth;
        // The stream reader lets a DOCTYPE pass anywhere; XML (and Qt's DOM) allows one before the root only.
        if (token == QXmlStreamReader::DTD && rootSeen && !xml.hasError())
            xml.raiseError(QStringLiteral("DOCTYPE after the start of the document element"));
        rootSeen = rootSeen || token == QXmlStreamReader::StartElement;
    }
    // A parser error also ends the loop; Malformed keeps the bytes for a tolerant reader, as Ok
    // does.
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
    // Every early return is Refused; only scan can yield Ok or Malformed.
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
    // Reading one byte past the limit tells a file of exactly maxBytes, which passes, from a
    // larger one.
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

bool isXmlChar(char32_t c)
{
    // Below the space only TAB, LF and CR are allowed.
    if (c < 0x20)
        return c == 0x09 || c == 0x0A || c == 0x0D;
    // The gaps are the surrogates U+D800 to U+DFFF and U+FFFE and U+FFFF.
    return c <= 0xD7FF || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

namespace {

// The character at i and its length in UTF-16 units; a lone surrogate stands for itself.
char32_t charAt(QStringView text, qsizetype i, qsizetype *length)
{
    const QChar c = text.at(i);
    *length = 1;
    // A high surrogate at the end or before a non-low unit is returned on its own with length 1.
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        *length = 2;
        return QChar::surrogateToUcs4(c, text.at(i + 1));
    }
    return c.unicode();
}

bool isBadAt(QStringView text, qsizetype i, qsizetype *length)
{
    const char32_t c = charAt(text, i, length);
    // A lone surrogate is no character at all.
    return (c >= 0xD800 && c <= 0xDFFF) || !isXmlChar(c);
}

} // namespace

qsizetype firstBadChar(QStringView text)
{
    // isBadAt sets length before i advances, so a valid pair is stepped over in one go.
    for (qsizetype i = 0, length = 0; i < text.size(); i += length)
        if (isBadAt(text, i, &length))
            return i;
    return -1;
}

QString textProblem(QStringView text, const QString &what)
{
    const qsizetype at = firstBadChar(text);
    if (at < 0)
        return {};
    return TextCheck::charProblem(text, at, what, QStringLiteral("which an XML file cannot hold"));
}

QString withoutBadChars(QStringView text)
{
    // When nothing is bad the text is returned as it is, without rebuilding it.
    if (firstBadChar(text) < 0)
        return text.toString();
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0, length = 0; i < text.size(); i += length)
        if (!isBadAt(text, i, &length))
            out.append(text.mid(i, length));
    return out;
}

qint64 textModeSize(const QByteArray &bytes)
{
#ifdef Q_OS_WIN
    // Text mode on Windows writes each LF as CR LF, so "a\nb" is 3 bytes in memory and 4 on disk.
    return bytes.size() + bytes.count('\n');
#else
    return bytes.size();
#endif
}

QString writeProblem(const QByteArray &bytes, bool textMode, qint64 maxBytes, int maxDepth)
{
    // The limit is checked against the size the file will have on disk.
    const qint64 size = textMode ? textModeSize(bytes) : qint64(bytes.size());
    if (size > maxBytes) {
        // The C locale keeps the decimal point a dot: 6,400,000 bytes shows as 6.1 MB.
        const QLocale c = QLocale::c();
        return QStringLiteral("would be %1 MB, more than the %2 MB that is read back")
            .arg(c.toString(double(size) / (1024 * 1024), 'f', 1))
            .arg(maxBytes / (1024 * 1024));
    }
    // The same scan readFile runs, so a Malformed result counts as a problem too, because ok()
    // requires Ok.
    const Result checked = scan(bytes, maxDepth);
    if (!checked.ok())
        return QStringLiteral("would not be read back: %1").arg(checked.message);
    return {};
}

} // namespace XmlGuard
