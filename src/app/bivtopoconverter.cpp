/*
 * Converts a TAB-separated translation table into a gettext catalogue, built in memory and written
 * in one go. convert() reads and decodes the whole table and notes the first line holding
 * undecodable bytes. It turns each line of at least three fields into a msgctxt/msgid/msgstr entry
 * and stops at the first key repeated under one type. The catalogue goes through a QSaveFile, so a
 * failure after opening cancels the write and leaves the old target untouched; escaped() quotes
 * each field for the literals.
 */
#include "bivtopoconverter.h"

#include "base/filewrite.h"

#include <QFile>
#include <QHash>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>

QString BivToPoConverter::escaped(const QString &text)
{
    // The five characters that cannot stand raw inside a gettext literal; the switch below gives
    // each a two-character backslash form.
    const auto special = [](QChar c) {
        return c == QLatin1Char('\\') || c == QLatin1Char('"') || c == QLatin1Char('\n') ||
               c == QLatin1Char('\r') || c == QLatin1Char('\t');
    };
    // Common case: with nothing to escape, the input is returned as it is and no copy is built.
    if (std::none_of(text.begin(), text.end(), special))
        return text;
    QString out;
    // Room for a few escapes, each adding one character; more just grow the string. For example,
    // a"b becomes a\"b, four characters from three.
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool BivToPoConverter::convert(const QString &sourcePath, const QString &targetPath)
{
    // The results of an earlier call are cleared first, so one converter can be reused for several
    // tables.
    m_error.clear();
    m_warnings.clear();
    m_firstBadLine = 0;
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("cannot read %1: %2").arg(sourcePath, source.errorString());
        return false;
    }
    // Unbuffered, so a full disk shows in the write and never reaches commit().
    QSaveFile target(targetPath);
    if (!target.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered)) {
        m_error = QStringLiteral("cannot write %1: %2").arg(targetPath, target.errorString());
        return false;
    }

    QString out;
    // The header entry has an empty msgid, and its msgstr carries the metadata lines, each ending
    // in an escaped \n; it comes before every other entry.
    out += QLatin1String("msgid \"\"\n"
                         "msgstr \"\"\n"
                         "\"MIME-Version: 1.0\\n\"\n"
                         "\"Project-Id-Version: \\n\"\n"
                         "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
                         "\"Content-Transfer-Encoding: 8bit\\n\"\n"
                         "\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n"
                         "\"Language: de_DE\\n\"\n"
                         "\"X-Qt-Contexts: true\\n\"\n"
                         "\n");

    const QByteArray bytes = source.readAll();
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(bytes);
    const QStringList lines = text.split(QLatin1Char('\n'));
    // hasError() is known only after the whole buffer is decoded, so the search for the bad line
    // runs over the lines already split.
    if (utf8.hasError()) {
        // Bad bytes decode as replacement characters: the first line holding one is named.
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines.at(i).contains(QChar::ReplacementCharacter)) {
                m_firstBadLine = int(i) + 1;
                break;
            }
        }
    }
    // A size guess: the entry markup and the escapes roughly double the table text.
    out.reserve(text.size() * 2);
    // Context and key of every entry written, with its line: gettext tools refuse a catalogue
    // that defines one twice.
    QHash<QString, int> seen;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i);
        const int lineNumber = int(i) + 1;
        // CRLF tables are accepted because splitting on LF leaves the CR at each line's end. An
        // empty line, including the one after a final line break, is passed over.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.isEmpty())
            continue;
        const QStringList fields = line.split(QLatin1Char('\t'));
        // Lines with fewer than three fields are dropped without a warning, and fields after the
        // third are ignored.
        if (fields.size() < 3)
            continue;
        // msgid "" is the catalogue's header to every gettext reader.
        if (fields.at(0).isEmpty()) {
            m_warnings.append(QStringLiteral("line %1: empty key, entry skipped").arg(lineNumber));
            continue;
        }
        // The NUL separator keeps type "ab" with key "c" apart from type "a" with key "bc". The
        // same key under two different types makes two entries, not a duplicate.
        const QString id = fields.at(1) + QChar(0) + fields.at(0);
        const auto first = seen.constFind(id);
        if (first != seen.cend()) {
            m_error =
                QStringLiteral("%1 line %2: duplicate key %3 (type %4), first at line %5; not converted")
                    .arg(sourcePath)
                    .arg(lineNumber)
                    .arg(fields.at(0), fields.at(1))
                    .arg(first.value());
            target.cancelWriting();
            return false;
        }
        seen.insert(id, lineNumber);
        // Double quotes in the translation become single quotes before escaping, so no \" ever
        // appears in a msgstr.
        QString translation = fields.at(2);
        translation.replace(QLatin1Char('"'), QLatin1Char('\''));
        // Each entry is an empty comment line, then the type plus "|" as context, then the key and
        // the translation. For example, key Start, type btn and text Los give msgctxt "btn|",
        // msgid "Start", msgstr "Los".
        out += QLatin1String("# \nmsgctxt \"") + escaped(fields.at(1)) + QLatin1String("|\"\nmsgid \"") +
               escaped(fields.at(0)) + QLatin1String("\"\nmsgstr \"") + escaped(translation) +
               QLatin1String("\"\n\n");
    }
    // A read error during readAll() only shows here; the catalogue is then dropped instead of
    // being written from partial data.
    if (source.error() != QFileDevice::NoError) {
        m_error = QStringLiteral("cannot read %1: %2").arg(sourcePath, source.errorString());
        target.cancelWriting();
        return false;
    }
    const QByteArray encoded = out.toUtf8();
    // writeAll returns the count written, and anything short of the full size is a failure;
    // FileWrite::failure() turns that count into the reason text.
    const qint64 written = FileWrite::writeAll(target, encoded);
    if (written != encoded.size()) {
        m_error = QStringLiteral("cannot write %1: %2")
                      .arg(targetPath, FileWrite::failure(target, written, encoded.size()));
        target.cancelWriting();
        return false;
    }
    // Only commit() puts the temporary file in place of the target, so every earlier return leaves
    // the existing catalogue as it was.
    if (!target.commit()) {
        m_error = QStringLiteral("cannot write %1: %2").arg(targetPath, target.errorString());
        return false;
    }
    return true;
}
