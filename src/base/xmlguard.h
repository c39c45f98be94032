#pragma once
#include <QByteArray>
#include <QString>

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

} // namespace XmlGuard
