#pragma once
#include <QByteArray>
#include <QString>
#include <QStringView>

// The one check every XML file of the user passes before it reaches QDomDocument. Qt's DOM parses
// in time quadratic in the nesting depth and saves and frees its tree recursively, so a deep file
// hangs or crashes the program: a linear scan with QXmlStreamReader refuses such files first.
namespace XmlGuard {

// Hand-edited configuration files are a few kilobytes and a few levels deep.
constexpr int MaxDepth = 64;
constexpr qint64 MaxBytes = 4 * 1024 * 1024;

enum class Verdict
{
    Ok,
    // Not well-formed XML; message, line and column say where. The elements before the error are
    // within the depth limit, so a tolerant reader may still parse that part.
    Malformed,
    // Missing, unreadable, too large or nested too deep: never to be parsed.
    Refused
};

struct Result
{
    Verdict verdict = Verdict::Ok;
    // Problem without the file name, for example "nested deeper than 64 levels at line 70".
    QString message;
    qint64 line = 0;
    qint64 column = 0;
    // The file's content when it was read (Ok and Malformed).
    QByteArray bytes;

    bool ok() const { return verdict == Verdict::Ok; }
    bool parsable() const { return verdict != Verdict::Refused; }
    // "<path>: <message>".
    QString describe(const QString &path) const;
};

// Scans bytes already in memory.
Result scan(const QByteArray &bytes, int maxDepth = MaxDepth);
// Reads and scans a file; a missing file is Refused with "not found".
Result readFile(const QString &path, qint64 maxBytes = MaxBytes, int maxDepth = MaxDepth);

// The characters an XML 1.0 file can hold: TAB, LF, CR, U+0020 to U+D7FF, U+E000 to U+FFFD and
// U+10000 to U+10FFFF. Neither escaping nor a character reference brings any other back.
bool isXmlChar(char32_t c);
// Position (in UTF-16 units) of the first character of text that XML cannot hold, a surrogate
// without its partner included; -1 when there is none.
qsizetype firstBadChar(QStringView text);
// Why text cannot go into an XML file, for example "comment holds U+0001 at character 6, which an
// XML file cannot hold"; empty when it can. what names the text.
QString textProblem(QStringView text, const QString &what);
// text without the characters XML cannot hold, for text from outside that must be written anyway.
QString withoutBadChars(QStringView text);

// Empty when bytes, once in a file, pass readFile with the same limits; otherwise the cause,
// for example "would be 6.1 MB, more than the 4 MB that is read back". textMode: the file is
// written with QIODevice::Text (see textModeSize).
QString writeProblem(const QByteArray &bytes, bool textMode = false, qint64 maxBytes = MaxBytes,
                     int maxDepth = MaxDepth);
// Size on disk of bytes written in text mode (QIODevice::Text) on this system.
qint64 textModeSize(const QByteArray &bytes);

} // namespace XmlGuard
