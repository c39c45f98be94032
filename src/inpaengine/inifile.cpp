/*
 * Reads and rewrites INI text by first cutting it into line spans and then walking them in order.
 * Each line is sorted as a section header, a key line or neither, and the walk tracks whether the
 * wanted section is the current one. value returns the first matching key. withValue copies the
 * content and does one of three things: replaces the text after "=" on the matching line, inserts
 * a key line after the section's last non-blank line, or appends a new section. Both trim the
 * names and compare them ignoring letter case, so " Main " and "main" name the same section.
 */
#include "inpaengine/inifile.h"

#include <QList>

namespace Inpa::IniFile {

namespace {

// Offsets into the content. The text from begin to end is the line without its break, and next
// skips past the break.
struct Line
{
    qsizetype begin = 0; // first byte of the line
    qsizetype end = 0;   // first byte of its line end ("\r\n", "\n") or of the next line
    qsizetype next = 0;  // first byte of the next line
};

QList<Line> splitLines(QByteArrayView content)
{
    QList<Line> lines;
    qsizetype pos = 0;
    while (pos < content.size()) {
        const qsizetype nl = content.indexOf('\n', pos);
        // A last line with no "\n" ends at the content's end, so end and next both equal
        // content.size() and the loop stops.
        Line line{pos, nl < 0 ? content.size() : nl, nl < 0 ? content.size() : nl + 1};
        // A "\r" right before the line end is dropped from the text. "a=1\r\n" gives the text
        // "a=1", with end pointing at the "\r", so CRLF and LF files read alike.
        if (line.end > line.begin && content.at(line.end - 1) == '\r')
            --line.end;
        lines.append(line);
        pos = line.next;
    }
    return lines;
}

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The section name of a "[name]" line, or none.
std::optional<QByteArrayView> sectionName(QByteArrayView text)
{
    // A missing "]" still gives a section name: "[Main" names Main.
    text = text.trimmed();
    if (!text.startsWith('['))
        return std::nullopt;
    text = text.sliced(1);
    const qsizetype close = text.indexOf(']');
    return (close < 0 ? text : text.first(close)).trimmed();
}

struct KeyLine
{
    QByteArrayView key;
    qsizetype equals = -1; // offset of "=" within the line
};

std::optional<KeyLine> keyLine(QByteArrayView text)
{
    const QByteArrayView trimmed = text.trimmed();
    // Lines starting with ";" or "#" are never keys, even when they contain "=".
    if (trimmed.isEmpty() || trimmed.startsWith(';') || trimmed.startsWith('#'))
        return std::nullopt;
    // The "=" is found in the untrimmed text, so its offset counts from the line's begin, which
    // withValue needs to rewrite the line in place.
    const qsizetype eq = text.indexOf('=');
    if (eq < 0)
        return std::nullopt;
    return KeyLine{text.first(eq).trimmed(), eq};
}

bool isOneLine(QByteArrayView text)
{
    return !text.contains('\n') && !text.contains('\r');
}

} // namespace

std::optional<QByteArray> value(QByteArrayView content, QByteArrayView section, QByteArrayView key)
{
    section = section.trimmed();
    key = key.trimmed();
    bool inSection = false;
    for (const Line &line : splitLines(content)) {
        const QByteArrayView text = content.sliced(line.begin, line.end - line.begin);
        if (const auto name = sectionName(text)) {
            // Every header resets the state. A key is found only between a matching header and the
            // next header, and a later header with the same name is searched again.
            inSection = sameName(*name, section);
            continue;
        }
        if (!inSection)
            continue;
        if (const auto kl = keyLine(text); kl && sameName(kl->key, key))
            return text.sliced(kl->equals + 1).trimmed().toByteArray();
    }
    return std::nullopt;
}

std::optional<QByteArray> withValue(const QByteArray &content, QByteArrayView section, QByteArrayView key,
                                    QByteArrayView value)
{
    section = section.trimmed();
    key = key.trimmed();
    value = value.trimmed();
    // These refusals keep the written line readable as the same key. A key starting with "[" would
    // read back as a header, and one starting with ";" as a comment.
    if (section.isEmpty() || key.isEmpty() || !isOneLine(section) || !isOneLine(key) || !isOneLine(value) ||
        section.contains(']') || key.contains('=') || key.startsWith('[') || key.startsWith(';'))
        return std::nullopt;

    // New lines follow the file's style: CRLF if any CRLF is present or the file is empty,
    // otherwise LF.
    const QByteArray eol = content.contains("\r\n") || content.isEmpty() ? "\r\n" : "\n";
    const QList<Line> lines = splitLines(content);
    qsizetype insertAt = -1; // after the last non-blank line of the section
    bool inSection = false;
    for (const Line &line : lines) {
        const QByteArrayView text = QByteArrayView(content).sliced(line.begin, line.end - line.begin);
        if (const auto name = sectionName(text)) {
            // The walk stops at the header after the first matching section, so a later section
            // with the same name is never changed.
            if (inSection)
                break;
            inSection = sameName(*name, section);
            // A section with no keys gets the new key right after its header line.
            if (inSection)
                insertAt = line.next;
            continue;
        }
        if (!inSection)
            continue;
        if (const auto kl = keyLine(text); kl && sameName(kl->key, key)) {
            QByteArray out = content;
            const qsizetype from = line.begin + kl->equals + 1;
            // Only the bytes from after "=" to the line end are replaced, so the key's spacing and
            // the line break stay. Setting "Port = 3\r\n" to 7 gives "Port =7\r\n".
            out.replace(from, line.end - from, value.toByteArray());
            return out;
        }
        // insertAt moves only past non-blank lines, so blank lines at the end of the section stay
        // after the inserted key.
        if (!text.trimmed().isEmpty())
            insertAt = line.next;
    }

    QByteArray out = content;
    QByteArray added;
    if (insertAt < 0) {
        // Makes the appended header start on a line of its own.
        if (!out.isEmpty() && !out.endsWith('\n'))
            out.append(eol);
        added = '[' + section.toByteArray() + ']' + eol;
        insertAt = out.size();
    } else if (insertAt > 0 && out.at(insertAt - 1) != '\n') {
        added = eol; // the section's last line had no line end
    }
    added += key.toByteArray() + '=' + value.toByteArray() + eol;
    out.insert(insertAt, added);
    return out;
}

} // namespace Inpa::IniFile
