#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

// A configuration file of the EDIABAS installation, edited in place. Every byte outside an edit is
// written back as it was: line ends, a UTF-8 byte-order mark and 8-bit characters of files in the ANSI
// code page. Edits work on the byte view, a text with one character per byte (Latin-1), so positions
// are byte offsets; values are encoded the way the file already is. The file is replaced through a
// temporary file, so a failed write leaves the old one intact.
class ConfigFileText
{
public:
    // "File not found: %1" or "Cannot read %1: %2".
    static bool load(const QString &path, ConfigFileText &out, QString *error = nullptr);
    static ConfigFileText fromBytes(const QByteArray &bytes);
    // "Cannot write %1: %2". Removes stale temporary files of earlier writes of the same file first.
    bool save(const QString &path, QString *error = nullptr) const;
    // Removes the temporary files ("<name>.XXXXXX") that writes of path killed before their rename
    // left behind, when they are at least that old.
    static void removeStaleTemporaries(const QString &path, int minimumAgeSeconds = 60);
    static bool isTemporarySuffix(const QString &suffix);

    QByteArray bytes() const;
    // The text as the file means it (without the byte-order mark): UTF-8 when it is valid UTF-8,
    // otherwise the 8-bit code page.
    QString decoded() const;
    // One character per byte, without the byte-order mark.
    const QString &byteView() const { return m_view; }
    void setByteView(const QString &view) { m_view = view; }
    // The file's line end: that of its first line, CR LF when it has none.
    QString lineEnd() const { return lineEndOf(m_view); }
    static QString lineEndOf(const QString &text);

    // The view's lines split at LF; a CR before the LF stays at the end of its line, so replaced lines
    // keep their ends. A file that ends with a line break has an empty last line.
    QStringList lines() const { return m_view.split(QLatin1Char('\n')); }
    void setLines(const QStringList &lines) { m_view = lines.join(QLatin1Char('\n')); }

    // A value in the file's encoding, as byte-view text; false when the file's character set cannot
    // hold it.
    bool encodeValue(const QString &value, QString &viewText) const;
    // Byte-view text back to characters, in the file's encoding.
    QString decodeValue(const QString &viewText) const;

    // Refuses values that would break the line or section structure of a file: line breaks, other
    // control characters, "[" and "]"; also characters no XML file can hold (U+FFFE, U+FFFF, a lone
    // surrogate). The message names what was refused ("ECU path", "port", ...).
    static bool checkValue(const QString &value, const QString &what, QString *error);
    // Escapes for a double-quoted XML attribute; non-ASCII characters become character references, so
    // the value reads back the same whatever encoding the file declares.
    static QString xmlAttributeEscape(const QString &value);
    // Decodes the five predefined entities and character references; anything else stays as written.
    static QString xmlAttributeUnescape(const QString &value);
    static bool isInsideXmlComment(const QString &text, qsizetype position);

    static bool setError(QString *error, const QString &text);

private:
    bool m_bom = false;
    bool m_utf8 = true; // the file is valid UTF-8 (or plain ASCII)
    QString m_view;
};
