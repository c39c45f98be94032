/*
 * Holds a config file as a byte view, one Latin-1 character per byte, so lines can be searched and
 * replaced without altering untouched bytes. decodeValue and encodeValue convert single values
 * between that view and real text. fromBytes removes and remembers a leading kUtf8Bom and marks
 * the file UTF-8 when it had that prefix or its bytes decode without error; otherwise values use
 * the 8-bit code page. bytes() rebuilds the file, and save writes it whole after clearing stale
 * temporaries. The XML helpers escape, unescape and locate comments for values that also go into
 * XML config files.
 */
#include "configfiletext.h"

#include "base/filewrite.h"
#include "base/xmlguard.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>

namespace {

const QByteArray kUtf8Bom("\xEF\xBB\xBF");

bool isValidUtf8(const QByteArray &bytes)
{
    // Stateless makes the decoder judge this buffer alone. Any invalid sequence sets hasError; an
    // empty buffer counts as valid.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString discard = decoder.decode(bytes);
    Q_UNUSED(discard);
    return !decoder.hasError();
}

bool isAscii(const QByteArray &bytes)
{
    for (const char c : bytes)
        if (uchar(c) >= 0x80)
            return false;
    return true;
}

// EDIABAS reads its ini files in the ANSI code page; elsewhere an 8-bit file is taken as Latin-1.
QString fromEightBit(const QByteArray &bytes)
{
#ifdef Q_OS_WIN
    return QString::fromLocal8Bit(bytes);
#else
    return QString::fromLatin1(bytes);
#endif
}

QByteArray toEightBit(const QString &text)
{
#ifdef Q_OS_WIN
    return text.toLocal8Bit();
#else
    return text.toLatin1();
#endif
}

} // namespace

bool ConfigFileText::setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

ConfigFileText ConfigFileText::fromBytes(const QByteArray &raw)
{
    ConfigFileText file;
    QByteArray bytes = raw;
    // The prefix is kept out of the view, so line searches never see it; bytes() puts it back.
    file.m_bom = bytes.startsWith(kUtf8Bom);
    if (file.m_bom)
        bytes.remove(0, kUtf8Bom.size());
    // A pure ASCII file is valid UTF-8 and so counts as UTF-8; new non-ASCII values then go in as
    // UTF-8.
    file.m_utf8 = file.m_bom || isValidUtf8(bytes);
    // fromLatin1 maps each byte to one character and toLatin1 reverses that exactly, so the view
    // round-trips any bytes.
    file.m_view = QString::fromLatin1(bytes);
    return file;
}

bool ConfigFileText::load(const QString &path, ConfigFileText &out, QString *error)
{
    // Both failures leave out untouched.
    if (!QFileInfo::exists(path))
        return setError(error, QStringLiteral("File not found: %1").arg(path));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return setError(error, QStringLiteral("Cannot read %1: %2").arg(path, f.errorString()));
    out = fromBytes(f.readAll());
    return true;
}

QByteArray ConfigFileText::bytes() const
{
    return (m_bom ? kUtf8Bom : QByteArray()) + m_view.toLatin1();
}

void ConfigFileText::removeStaleTemporaries(const QString &path, int minimumAgeSeconds)
{
    const QFileInfo target(path);
    const QDir folder = target.absoluteDir();
    // Example: with minimumAgeSeconds 60, a temporary changed within the last minute is kept.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-minimumAgeSeconds);
    // Matches the target's name, a dot and exactly six characters. Hidden and System let files
    // with those attributes be found too.
    const QStringList candidates = folder.entryList({target.fileName() + QStringLiteral(".??????")},
                                                    QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : candidates) {
        const QString suffix = name.right(6);
        if (!isTemporarySuffix(suffix))
            continue;
        const QFileInfo candidate(folder.filePath(name));
        // A younger one may belong to a writer still at work.
        if (candidate.lastModified().toUTC() > before)
            continue;
        // A failed removal is ignored; the file is tried again on the next save.
        QFile::remove(candidate.absoluteFilePath());
    }
}

// QSaveFile names its temporary file "<name>.XXXXXX" with six random letters. A word of one
// case ("backup", "BACKUP") is far more likely a file the user keeps than a random name.
bool ConfigFileText::isTemporarySuffix(const QString &suffix)
{
    // Example: "aB3xYz" fails on the digit, "backup" lacks an upper-case letter, and "aBcDeF"
    // passes.
    if (suffix.size() != 6)
        return false;
    bool upper = false;
    bool lower = false;
    for (const QChar c : suffix) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            upper = true;
        else if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            lower = true;
        else
            return false;
    }
    return upper && lower;
}

bool ConfigFileText::save(const QString &path, QString *error) const
{
    // A write killed between creating its temporary file and the rename leaves it behind.
    removeStaleTemporaries(path);
    QString reason;
    if (!FileWrite::saveWhole(path, bytes(), &reason))
        return setError(error, QStringLiteral("Cannot write %1: %2").arg(path, reason));
    return true;
}

QString ConfigFileText::decoded() const
{
    return decodeValue(m_view);
}

QString ConfigFileText::lineEndOf(const QString &text)
{
    // Decided by the first line break only; text without any "\n" gets CR LF.
    const qsizetype nl = text.indexOf(QLatin1Char('\n'));
    if (nl < 0)
        return QStringLiteral("\r\n");
    return nl > 0 && text[nl - 1] == QLatin1Char('\r') ? QStringLiteral("\r\n") : QStringLiteral("\n");
}

bool ConfigFileText::encodeValue(const QString &value, QString &viewText) const
{
    const QByteArray utf8 = value.toUtf8();
    // ASCII values, and every value in a UTF-8 file, go in as their UTF-8 bytes and always
    // succeed.
    if (isAscii(utf8) || m_utf8) {
        viewText = QString::fromLatin1(utf8);
        return true;
    }
    const QByteArray eight = toEightBit(value);
    viewText = QString::fromLatin1(eight);
    // A round trip through the code page shows lost characters: the value is refused, while
    // viewText still holds the lossy bytes.
    return fromEightBit(eight) == value;
}

QString ConfigFileText::decodeValue(const QString &viewText) const
{
    const QByteArray bytes = viewText.toLatin1();
    // Each view character is one byte, so toLatin1 restores the file's bytes before they are
    // decoded.
    return m_utf8 ? QString::fromUtf8(bytes) : fromEightBit(bytes);
}

bool ConfigFileText::checkValue(const QString &value, const QString &what, QString *error)
{
    // Control characters, DEL and brackets are rejected, since they could split a line or start a
    // section header.
    for (const QChar c : value)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == QLatin1Char('[') || c == QLatin1Char(']'))
            return setError(error, QStringLiteral("Invalid %1: line breaks, control characters, \"[\" and "
                                                  "\"]\" are not allowed")
                                       .arg(what));
    // Values also go into EdiabasLib.config, where no character reference brings these back.
    const QString problem = XmlGuard::textProblem(value, QStringLiteral("The ") + what);
    if (!problem.isEmpty())
        return setError(error, problem);
    return true;
}

QString ConfigFileText::xmlAttributeEscape(const QString &value)
{
    QString out;
    for (const char32_t c : value.toUcs4()) {
        // Only these four characters get named entities; the apostrophe passes through as is.
        switch (c) {
        case U'&':
            out += QStringLiteral("&amp;");
            break;
        case U'<':
            out += QStringLiteral("&lt;");
            break;
        case U'>':
            out += QStringLiteral("&gt;");
            break;
        case U'"':
            out += QStringLiteral("&quot;");
            break;
        default:
            // Characters from DEL up become upper-case hex references, so "é" becomes "&#xE9;".
            if (c >= 0x7F)
                out += QStringLiteral("&#x%1;").arg(QString::number(quint32(c), 16).toUpper());
            else
                out += QChar(char16_t(c));
        }
    }
    return out;
}

QString ConfigFileText::xmlAttributeUnescape(const QString &value)
{
    // Accepts hex references of up to six digits, decimal ones of up to seven, and five named
    // entities; anything else, such as "&nbsp;", is copied unchanged.
    static const QRegularExpression entity(
        QStringLiteral("&(#x[0-9A-Fa-f]{1,6}|#[0-9]{1,7}|lt|gt|amp|quot|apos);"));
    QString out;
    qsizetype last = 0;
    for (auto it = entity.globalMatch(value); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += value.mid(last, m.capturedStart() - last);
        const QString name = m.captured(1);
        QString replacement;
        if (name.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            const uint code = name.startsWith(QLatin1String("#x")) ? name.mid(2).toUInt(&ok, 16)
                                                                   : name.mid(1).toUInt(&ok, 10);
            // References to 0, beyond 0x10FFFF or into the surrogate range stay as written;
            // "&#xD800;" stays literal.
            if (ok && code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
                const char32_t c = char32_t(code);
                replacement = QString::fromUcs4(&c, 1);
            } else {
                replacement = m.captured(0);
            }
        } else {
            static const QHash<QString, QString> named = {{QStringLiteral("lt"), QStringLiteral("<")},
                                                          {QStringLiteral("gt"), QStringLiteral(">")},
                                                          {QStringLiteral("amp"), QStringLiteral("&")},
                                                          {QStringLiteral("quot"), QStringLiteral("\"")},
                                                          {QStringLiteral("apos"), QStringLiteral("'")}};
            // The pattern admits only these five names, so value() always finds one.
            replacement = named.value(name);
        }
        out += replacement;
        last = m.capturedEnd();
    }
    // Appends the text after the last entity, or the whole value when there is none.
    out += value.mid(last);
    return out;
}

bool ConfigFileText::isInsideXmlComment(const QString &text, qsizetype position)
{
    // The search finds the last opening at or before position. position is inside only when the
    // first "-->" after that opening lies beyond it: in "<!-- a -->", position 5 gives open 0 and
    // close 7, so true.
    const qsizetype open = text.lastIndexOf(QLatin1String("<!--"), position);
    if (open < 0)
        return false;
    const qsizetype close = text.indexOf(QLatin1String("-->"), open + 4);
    return close > position;
}
