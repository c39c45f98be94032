/*
 * Reads a file whose header holds little-endian 32-bit offsets to a table directory, a job
 * directory and an info text. Directory entries, table cells and text are stored with each byte
 * XORed by kXor. PrgReader reads through a QIODevice with bounds-checked seeks; each failing step
 * records a message through fail and returns false or Info::Error. The header is cached on first
 * use. Directories are read with one probe and decoded, tables become tab- and line-separated
 * text, and the info text is read whole or up to its first line. parseJobDescriptions turns
 * decoded info text into job descriptions with their arguments and results.
 */
#include "prgreader.h"

#include <QIODevice>
#include <QLatin1String>
#include <QList>

#include <cstring>

namespace {
// Every stored byte is XORed with this value; decoding applies the same XOR again.
constexpr quint8 kXor = 0xF7;
// LF as it is stored, so the first line can be found before any bytes are decoded.
constexpr quint8 kStoredLf = '\n' ^ kXor;
// Header byte offsets of the words holding the table directory offset, the job directory offset
// and the info offset.
constexpr int kTableDirWord = 132;
constexpr int kJobDirWord = 136;
constexpr int kInfoWord = 144;
// Bytes of header read and cached: up to the end of the info word, 148 bytes.
constexpr qint64 kHeaderEnd = kInfoWord + 4;
// A table entry is a 64-byte name followed by words that are read at 64, 72 and 76; a job entry is
// a name followed by its code offset.
constexpr qint64 kTableEntrySize = 80;
constexpr qint64 kJobEntrySize = 68;
constexpr qint64 kNameSize = 64;
// Read size for chunked reads of table cells and of the first info line.
constexpr qint64 kChunk = 64 * 1024;
// Bytes read at a directory: its count and, for most files, every entry.
constexpr qint64 kDirectoryProbe = 8 * 1024;

// Eight bytes at a time; dst may be src.
void decode(char *dst, const char *src, qsizetype length)
{
    // kXor repeated in all eight bytes, so one 64-bit XOR decodes eight bytes whatever the byte
    // order; memcpy avoids unaligned access.
    constexpr quint64 mask = 0x0101010101010101ULL * kXor;
    qsizetype i = 0;
    for (; i + 8 <= length; i += 8) {
        quint64 word;
        std::memcpy(&word, src + i, 8);
        word ^= mask;
        std::memcpy(dst + i, &word, 8);
    }
    // The remaining 0 to 7 bytes are done one at a time; length 13 takes one word and five single
    // bytes.
    for (; i < length; ++i)
        dst[i] = char(quint8(src[i]) ^ kXor);
}

void appendDecoded(QByteArray &out, const char *data, qsizetype length)
{
    // Grows out and decodes straight into the new tail, so the existing bytes are untouched.
    const qsizetype start = out.size();
    out.resize(start + length);
    decode(out.data() + start, data, length);
}

qint32 wordAt(const char *data)
{
    const auto *p = reinterpret_cast<const quint8 *>(data);
    // Little-endian: the bytes 01 00 00 00 give 1, and FF FF FF FF gives -1.
    return qint32(quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24);
}

// White space as QString::trimmed sees it in Latin-1 text (NEL and NBSP included).
bool isLatin1Space(char c)
{
    const auto u = quint8(c);
    return u == ' ' || (u >= '\t' && u <= '\r') || u == 0x85 || u == 0xA0;
}

QByteArrayView trimmedLatin1(QByteArrayView s)
{
    // Narrows the view from both ends; no bytes are copied.
    while (!s.isEmpty() && isLatin1Space(s.front()))
        s = s.sliced(1);
    while (!s.isEmpty() && isLatin1Space(s.back()))
        s.chop(1);
    return s;
}

// A decoded name field: Latin-1 up to the first NUL, or the whole field without one.
QByteArray nameOf(const char *field)
{
    // qstrnlen stops at kNameSize, so a full field with no NUL yields all 64 bytes.
    return QByteArray(field, qsizetype(qstrnlen(field, kNameSize)));
}
} // namespace

// The size is taken once. With a null device it is 0, and every read then fails.
PrgReader::PrgReader(QIODevice *device) : m_device(device), m_size(device ? device->size() : 0) {}

bool PrgReader::fail(const QString &message)
{
    // Keeps only the latest message; returning false lets callers write return fail(...).
    m_error = message;
    return false;
}

bool PrgReader::readBytes(qint64 pos, qint64 length, QByteArray &out)
{
    // Reuses the caller's buffer: chunked readers call this in a loop.
    out.resize(qMax<qint64>(length, 0));
    // On failure the buffer is emptied, never left half-filled.
    if (!readInto(pos, length, out.data())) {
        out.clear();
        return false;
    }
    return true;
}

bool PrgReader::readInto(qint64 pos, qint64 length, char *dst)
{
    // Written as length > m_size - pos so that no sum can overflow; for example pos 100 with
    // length 50 fails on a 120-byte file.
    if (pos < 0 || length < 0 || pos > m_size || length > m_size - pos)
        return fail(QStringLiteral("%1 bytes at offset %2 lie outside the file (%3 bytes)")
                        .arg(length)
                        .arg(pos)
                        .arg(m_size));
    // A null device is caught here.
    if (!m_device || !m_device->seek(pos))
        return fail(QStringLiteral("cannot seek to offset %1").arg(pos));
    if (m_device->read(dst, length) != length)
        return fail(QStringLiteral("short read at offset %1").arg(pos));
    return true;
}

bool PrgReader::readWord(qint64 pos, qint32 &value, bool xorEncoded)
{
    QByteArray bytes;
    if (!readBytes(pos, 4, bytes))
        return false;
    // With xorEncoded, the four bytes are decoded before the word is assembled.
    if (xorEncoded) {
        for (char &c : bytes)
            c = char(quint8(c) ^ kXor);
    }
    value = wordAt(bytes.constData());
    return true;
}

bool PrgReader::headerWord(int pos, qint32 &value)
{
    // A file shorter than kHeaderEnd fails on every header access, before any read is tried.
    if (m_size < kHeaderEnd)
        return fail(QStringLiteral("file too short for a header (%1 bytes)").arg(m_size));
    // The header is read once: every directory and the info block start from it.
    if (m_header.size() != kHeaderEnd && !readBytes(0, kHeaderEnd, m_header))
        return false;
    // pos is one of the header word constants, all ending within the cached 148 bytes.
    value = wordAt(m_header.constData() + pos);
    return true;
}

bool PrgReader::readDirectory(const Directory &d, qint32 &count, QByteArray &entries)
{
    // Outputs are reset first, so a failure leaves count 0.
    count = 0;
    entries.clear();
    qint32 dirOffset = 0;
    if (!headerWord(d.headerWord, dirOffset))
        return false;
    // The offset must leave room for the four-byte count.
    if (dirOffset < 0 || dirOffset > m_size - 4)
        return fail(QStringLiteral("%1 directory offset %2 outside the file").arg(d.what).arg(dirOffset));
    // The count and, in most files, all entries in one read.
    if (!readBytes(dirOffset, qMin(kDirectoryProbe, m_size - dirOffset), entries))
        return false;
    // Only the four count bytes are decoded here; the entries are decoded once they are cut to
    // size.
    if (d.xorCount)
        decode(entries.data(), entries.constData(), 4);
    const qint32 stored = wordAt(entries.constData());
    // The count must not exceed the directory's maximum, and its entries must fit between the
    // count and the end of the file; 100 job entries need 6800 bytes.
    if (stored < 0 || stored > d.maxCount || stored * d.entrySize > m_size - dirOffset - 4) {
        entries.clear();
        return fail(QStringLiteral("%1 count %2 does not fit the file").arg(d.what).arg(stored));
    }
    const qint64 bytes = stored * d.entrySize;
    // When the probe already holds every entry, the count is dropped and the rest cut to size.
    // Otherwise exactly the entries are read again: 200 tables need 16000 bytes, more than the
    // 8192-byte probe.
    if (4 + bytes <= entries.size()) {
        entries.remove(0, 4);
        entries.truncate(bytes);
    } else if (!readBytes(dirOffset + 4, bytes, entries)) {
        return false;
    }
    // Decoded in place; count is set only once every step has succeeded.
    decode(entries.data(), entries.constData(), entries.size());
    count = stored;
    return true;
}

bool PrgReader::readTableDirectory(QList<TableEntry> &tables)
{
    tables.clear();
    qint32 count = 0;
    QByteArray decoded;
    if (!readDirectory({kTableDirWord, true, kTableEntrySize, kMaxTables, "table"}, count, decoded))
        return false;
    tables.reserve(count);
    for (qint32 i = 0; i < count; ++i) {
        const char *entry = decoded.constData() + i * kTableEntrySize;
        // Each entry is built from its name and the words at 64, 72 and 76.
        tables.append({nameOf(entry), wordAt(entry + 64), wordAt(entry + 72), wordAt(entry + 76)});
    }
    return true;
}

bool PrgReader::readTableContent(const TableEntry &table, QByteArray &content)
{
    content.clear();
    const auto name = [&table] { return QString::fromLatin1(table.name); };
    // At least one column is needed, since a row ends at the terminator of its last column.
    if (table.columns < 1 || table.rows < 0)
        return fail(
            QStringLiteral("table %1: %2 columns, %3 rows").arg(name()).arg(table.columns).arg(table.rows));
    if (table.cellOffset < 0 || table.cellOffset >= m_size)
        return fail(
            QStringLiteral("table %1: cell offset %2 outside the file").arg(name()).arg(table.cellOffset));
    // Every cell takes at least its terminator byte.
    const qint64 cells = (qint64(table.rows) + 1) * table.columns;
    if (cells > m_size - table.cellOffset)
        return fail(QStringLiteral("table %1: %2 cells do not fit the file").arg(name()).arg(cells));

    // Cells are read straight into the result and decoded in place; each terminator then
    // becomes a TAB or, after the last column, an LF. The first read is sized to the table.
    qint64 pos = table.cellOffset;
    qint64 cellsLeft = cells;
    qint32 column = 0;
    qsizetype done = 0;
    // The first read allows 16 bytes per cell, bounded to between 4096 and kChunk: 8 cells give
    // 4096, 10000 cells give 65536.
    qint64 want = qBound<qint64>(4096, cells * 16, kChunk);
    while (cellsLeft > 0) {
        // Cells are still owed but no bytes are left: the data ends early.
        if (pos >= m_size) {
            content.clear();
            return fail(QStringLiteral("table %1: cell data runs past the end of the file").arg(name()));
        }
        const qint64 length = qMin(want, m_size - pos);
        content.resize(done + length);
        char *const begin = content.data() + done;
        if (!readInto(pos, length, begin)) {
            content.clear();
            return false;
        }
        char *const end = begin + length;
        decode(begin, begin, length);
        char *p = begin;
        while (cellsLeft > 0) {
            // A cell cut off at the end of a chunk has no NUL yet. Its bytes are kept, and the
            // next read continues from the end of the chunk.
            auto *zero = static_cast<char *>(std::memchr(p, 0, size_t(end - p)));
            if (!zero) {
                p = end;
                break;
            }
            // The column counter carries across chunks, so a row split between two reads still
            // ends with LF.
            if (++column == table.columns) {
                column = 0;
                *zero = '\n';
            } else {
                *zero = '\t';
            }
            p = zero + 1;
            --cellsLeft;
        }
        // When the last cell ends inside a chunk, p stops just after its terminator, and the final
        // resize cuts off the bytes that follow.
        done += p - begin;
        pos += p - begin;
        // Reads after the first use the full chunk.
        want = kChunk;
    }
    content.resize(done);
    return true;
}

bool PrgReader::readJobDirectory(QList<JobEntry> &jobs)
{
    jobs.clear();
    QByteArray decoded;
    qint32 count = 0;
    if (!readCheckedJobDirectory(decoded, count))
        return false;
    jobs.reserve(count);
    for (qint32 i = 0; i < count; ++i) {
        const char *entry = decoded.constData() + i * kJobEntrySize;
        // The name and the code offset word that follows it.
        jobs.append({nameOf(entry), wordAt(entry + kNameSize)});
    }
    return true;
}

bool PrgReader::readJobNames(QStringList &names)
{
    names.clear();
    QByteArray decoded;
    qint32 count = 0;
    if (!readCheckedJobDirectory(decoded, count))
        return false;
    names.reserve(count);
    for (qint32 i = 0; i < count; ++i) {
        const char *entry = decoded.constData() + i * kJobEntrySize;
        // Latin-1 name up to its NUL, or the whole 64 bytes.
        names.append(QString::fromLatin1(entry, qsizetype(qstrnlen(entry, kNameSize))));
    }
    return true;
}

bool PrgReader::readCheckedJobDirectory(QByteArray &decoded, qint32 &count)
{
    // Unlike the table count, the job count is stored plain.
    if (!readDirectory({kJobDirWord, false, kJobEntrySize, kMaxJobs, "job"}, count, decoded))
        return false;
    // Every code offset is checked against the file size before any entry is handed out; one bad
    // offset fails the whole directory.
    for (qint32 i = 0; i < count; ++i) {
        const char *entry = decoded.constData() + i * kJobEntrySize;
        const qint32 codeOffset = wordAt(entry + kNameSize);
        if (codeOffset < 0 || codeOffset >= m_size) {
            count = 0;
            return fail(QStringLiteral("job %1: code offset %2 outside the file")
                            .arg(QString::fromLatin1(nameOf(entry)))
                            .arg(codeOffset));
        }
    }
    return true;
}

PrgReader::Info PrgReader::locateInfo(qint64 &textPos, qint32 &length)
{
    qint32 offset = 0;
    if (!headerWord(kInfoWord, offset))
        return Info::Error;
    // -1 marks a file with no info text. The result is Info::None, not an error, and no message is
    // set.
    if (offset == -1)
        return Info::None;
    if (offset < 0 || offset > m_size - 4) {
        fail(QStringLiteral("info offset %1 outside the file").arg(offset));
        return Info::Error;
    }
    // The length word is stored plain and is followed by that many stored bytes.
    if (!readWord(offset, length, false))
        return Info::Error;
    if (length < 0 || length > m_size - offset - 4) {
        fail(QStringLiteral("info length %1 does not fit the file").arg(length));
        return Info::Error;
    }
    textPos = qint64(offset) + 4;
    return Info::Ok;
}

PrgReader::Info PrgReader::readInfoText(QByteArray &text)
{
    text.clear();
    qint64 pos = 0;
    qint32 length = 0;
    const Info state = locateInfo(pos, length);
    if (state != Info::Ok)
        return state;
    QByteArray stored;
    // Stored bytes are read first and then decoded into text.
    if (!readBytes(pos, length, stored))
        return Info::Error;
    appendDecoded(text, stored.constData(), stored.size());
    return Info::Ok;
}

PrgReader::Info PrgReader::readInfoFirstLine(QByteArray &line)
{
    line.clear();
    qint64 pos = 0;
    qint32 length = 0;
    const Info state = locateInfo(pos, length);
    if (state != Info::Ok)
        return state;
    // Up to and including the first LF; a text without one runs to the end of the file.
    QByteArray chunk;
    // Searches the stored bytes for kStoredLf, so only the bytes up to the LF are decoded; a text
    // whose first LF is at byte 30 yields 31 decoded bytes.
    while (pos < m_size) {
        if (!readBytes(pos, qMin(kChunk, m_size - pos), chunk)) {
            line.clear();
            return Info::Error;
        }
        const auto *lf =
            static_cast<const char *>(std::memchr(chunk.constData(), kStoredLf, size_t(chunk.size())));
        if (lf) {
            appendDecoded(line, chunk.constData(), lf - chunk.constData() + 1);
            break;
        }
        appendDecoded(line, chunk.constData(), chunk.size());
        pos += chunk.size();
    }
    return Info::Ok;
}

QHash<QString, PrgJobDescription> PrgReader::parseJobDescriptions(QByteArrayView infoText)
{
    QHash<QString, PrgJobDescription> jobs;
    // The job, argument and result being filled. Type and comment lines apply to whichever of ARG
    // or RESULT came last.
    PrgJobDescription *job = nullptr;
    PrgJobField *arg = nullptr;
    PrgJobField *result = nullptr;

    // A comment line adds to the field's comment, one LF between lines.
    const auto addComment = [](PrgJobField *field, const QString &rest) {
        if (!field)
            return;
        if (field->comment.isEmpty()) {
            field->comment = rest;
        } else {
            field->comment += QLatin1Char('\n');
            field->comment += rest;
        }
    };

    // Type words repeat all through a file: each distinct one is made once and shared.
    QList<QString> types;
    // Linear search over the distinct types seen so far; returning the stored QString lets equal
    // types share one buffer.
    const auto typeText = [&types](QByteArrayView word) {
        for (const QString &t : std::as_const(types)) {
            if (QLatin1String(word.data(), word.size()) == t)
                return t;
        }
        types.append(QString::fromLatin1(word));
        return types.constLast();
    };

    // Matched on the Latin-1 bytes; only the values become QStrings.
    qsizetype from = 0;
    // Uses <= so the text after the last LF, or an empty text, is still read as one line.
    while (from <= infoText.size()) {
        qsizetype lf = infoText.indexOf('\n', from);
        if (lf < 0)
            lf = infoText.size();
        const QByteArrayView line = trimmedLatin1(infoText.sliced(from, lf - from));
        from = lf + 1;
        // Lines shorter than four bytes cannot hold a key and are skipped.
        if (line.size() < 4)
            continue;
        QByteArrayView value;
        const auto starts = [&](QByteArrayView prefix) {
            if (!line.startsWith(prefix))
                return false;
            value = line.sliced(prefix.size());
            return true;
        };
        const auto text = [&] { return QString::fromLatin1(value); };
        // Switching on the first byte means most lines test only one to three prefixes.
        switch (line.front()) {
        case 'J':
            if (starts("JOBNAME:")) {
                const QString name = text();
                // A repeated job name replaces the earlier description, since insert overwrites
                // the value.
                auto it = jobs.insert(name, PrgJobDescription());
                job = &*it;
                job->name = name;
                arg = nullptr;
                result = nullptr;
            } else if (starts("JOBCOMMENT:")) {
                // JOBCOMMENT lines before any JOBNAME are ignored; each one adds one comment
                // entry.
                if (job)
                    job->comments.append(text());
            }
            break;
        case 'A':
            if (starts("ARG:")) {
                if (job) {
                    // A new argument becomes the target of ARGTYPE and ARGCOMMENT lines, and
                    // result lines stop applying until the next RESULT.
                    job->args.append({text(), {}, {}});
                    arg = &job->args.last();
                    result = nullptr;
                }
            } else if (starts("ARGTYPE:")) {
                if (arg)
                    arg->type = typeText(value);
            } else if (starts("ARGCOMMENT:")) {
                // Two ARGCOMMENT lines "a" and "b" give the comment "a", a line feed, then "b".
                addComment(arg, text());
            }
            break;
        case 'R':
            if (starts("RESULT:")) {
                if (job) {
                    // Mirrors ARG: the new result takes type and comment lines, and the current
                    // argument is dropped.
                    job->results.append({text(), {}, {}});
                    result = &job->results.last();
                    arg = nullptr;
                }
            } else if (starts("RESULTTYPE:")) {
                if (result)
                    result->type = typeText(value);
            } else if (starts("RESULTCOMMENT:")) {
                addComment(result, text());
            }
            break;
        default:
            break;
        }
    }
    return jobs;
}
