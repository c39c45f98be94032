#include "prgreader.h"

#include <QIODevice>

#include <cstring>

namespace {
constexpr quint8 kXor = 0xF7;
constexpr quint8 kStoredLf = '\n' ^ kXor;
constexpr int kTableDirWord = 132;
constexpr int kJobDirWord = 136;
constexpr int kInfoWord = 144;
constexpr qint64 kHeaderEnd = kInfoWord + 4;
constexpr qint64 kTableEntrySize = 80;
constexpr qint64 kJobEntrySize = 68;
constexpr qint64 kNameSize = 64;
constexpr qint64 kChunk = 64 * 1024;

void appendDecoded(QByteArray &out, const char *data, qsizetype length)
{
    const qsizetype start = out.size();
    out.resize(start + length);
    char *dst = out.data() + start;
    for (qsizetype i = 0; i < length; ++i)
        dst[i] = char(quint8(data[i]) ^ kXor);
}

qint32 wordAt(const char *data)
{
    const auto *p = reinterpret_cast<const quint8 *>(data);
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
    while (!s.isEmpty() && isLatin1Space(s.front()))
        s = s.sliced(1);
    while (!s.isEmpty() && isLatin1Space(s.back()))
        s.chop(1);
    return s;
}

// A decoded name field: Latin-1 up to the first NUL, or the whole field without one.
QByteArray nameOf(const char *field)
{
    return QByteArray(field, qsizetype(qstrnlen(field, kNameSize)));
}
} // namespace

PrgReader::PrgReader(QIODevice *device) : m_device(device), m_size(device ? device->size() : 0) {}

bool PrgReader::fail(const QString &message)
{
    m_error = message;
    return false;
}

bool PrgReader::readBytes(qint64 pos, qint64 length, QByteArray &out)
{
    if (pos < 0 || length < 0 || pos > m_size || length > m_size - pos)
        return fail(QStringLiteral("%1 bytes at offset %2 lie outside the file (%3 bytes)")
                        .arg(length)
                        .arg(pos)
                        .arg(m_size));
    if (!m_device || !m_device->seek(pos))
        return fail(QStringLiteral("cannot seek to offset %1").arg(pos));
    out = m_device->read(length);
    if (out.size() != length)
        return fail(QStringLiteral("short read at offset %1").arg(pos));
    return true;
}

bool PrgReader::readWord(qint64 pos, qint32 &value, bool xorEncoded)
{
    QByteArray bytes;
    if (!readBytes(pos, 4, bytes))
        return false;
    if (xorEncoded) {
        for (char &c : bytes)
            c = char(quint8(c) ^ kXor);
    }
    value = wordAt(bytes.constData());
    return true;
}

bool PrgReader::headerWord(int pos, qint32 &value)
{
    if (m_size < kHeaderEnd)
        return fail(QStringLiteral("file too short for a header (%1 bytes)").arg(m_size));
    return readWord(pos, value, false);
}

bool PrgReader::readDirectory(const Directory &d, qint32 &count, QByteArray &entries)
{
    count = 0;
    entries.clear();
    qint32 dirOffset = 0;
    if (!headerWord(d.headerWord, dirOffset))
        return false;
    if (dirOffset < 0 || dirOffset > m_size - 4)
        return fail(QStringLiteral("%1 directory offset %2 outside the file").arg(d.what).arg(dirOffset));
    qint32 stored = 0;
    if (!readWord(dirOffset, stored, d.xorCount))
        return false;
    if (stored < 0 || stored > d.maxCount || stored * d.entrySize > m_size - dirOffset - 4)
        return fail(QStringLiteral("%1 count %2 does not fit the file").arg(d.what).arg(stored));
    QByteArray raw;
    if (!readBytes(dirOffset + 4, stored * d.entrySize, raw))
        return false;
    appendDecoded(entries, raw.constData(), raw.size());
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
        tables.append({nameOf(entry), wordAt(entry + 64), wordAt(entry + 72), wordAt(entry + 76)});
    }
    return true;
}

bool PrgReader::readTableContent(const TableEntry &table, QByteArray &content)
{
    content.clear();
    const QString name = QString::fromLatin1(table.name);
    if (table.columns < 1 || table.rows < 0)
        return fail(
            QStringLiteral("table %1: %2 columns, %3 rows").arg(name).arg(table.columns).arg(table.rows));
    if (table.cellOffset < 0 || table.cellOffset >= m_size)
        return fail(
            QStringLiteral("table %1: cell offset %2 outside the file").arg(name).arg(table.cellOffset));
    // Every cell takes at least its terminator byte.
    const qint64 cells = (qint64(table.rows) + 1) * table.columns;
    if (cells > m_size - table.cellOffset)
        return fail(QStringLiteral("table %1: %2 cells do not fit the file").arg(name).arg(cells));

    qint64 pos = table.cellOffset;
    qint64 cellsLeft = cells;
    qint32 column = 0;
    QByteArray chunk;
    while (cellsLeft > 0) {
        if (pos >= m_size) {
            content.clear();
            return fail(QStringLiteral("table %1: cell data runs past the end of the file").arg(name));
        }
        if (!readBytes(pos, qMin(kChunk, m_size - pos), chunk)) {
            content.clear();
            return false;
        }
        const char *p = chunk.constData();
        const char *end = p + chunk.size();
        while (p < end && cellsLeft > 0) {
            const auto *term = static_cast<const char *>(std::memchr(p, kXor, size_t(end - p)));
            appendDecoded(content, p, (term ? term : end) - p);
            if (!term) {
                p = end;
                break;
            }
            p = term + 1;
            --cellsLeft;
            if (++column == table.columns) {
                column = 0;
                content.append('\n');
            } else {
                content.append('\t');
            }
        }
        pos += p - chunk.constData();
    }
    return true;
}

bool PrgReader::readJobDirectory(QList<JobEntry> &jobs)
{
    jobs.clear();
    qint32 count = 0;
    QByteArray decoded;
    // Unlike the table count, the job count is stored plain.
    if (!readDirectory({kJobDirWord, false, kJobEntrySize, kMaxJobs, "job"}, count, decoded))
        return false;
    jobs.reserve(count);
    for (qint32 i = 0; i < count; ++i) {
        const char *entry = decoded.constData() + i * kJobEntrySize;
        const qint32 codeOffset = wordAt(entry + kNameSize);
        if (codeOffset < 0 || codeOffset >= m_size) {
            jobs.clear();
            return fail(QStringLiteral("job %1: code offset %2 outside the file")
                            .arg(QString::fromLatin1(nameOf(entry)))
                            .arg(codeOffset));
        }
        jobs.append({nameOf(entry), codeOffset});
    }
    return true;
}

PrgReader::Info PrgReader::locateInfo(qint64 &textPos, qint32 &length)
{
    qint32 offset = 0;
    if (!headerWord(kInfoWord, offset))
        return Info::Error;
    if (offset == -1)
        return Info::None;
    if (offset < 0 || offset > m_size - 4) {
        fail(QStringLiteral("info offset %1 outside the file").arg(offset));
        return Info::Error;
    }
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

    // Matched on the Latin-1 bytes; only the values become QStrings.
    qsizetype from = 0;
    while (from <= infoText.size()) {
        qsizetype lf = infoText.indexOf('\n', from);
        if (lf < 0)
            lf = infoText.size();
        const QByteArrayView line = trimmedLatin1(infoText.sliced(from, lf - from));
        from = lf + 1;
        if (line.isEmpty())
            continue;
        QString rest;
        const auto take = [&](QByteArrayView prefix) {
            if (!line.startsWith(prefix))
                return false;
            rest = QString::fromLatin1(line.sliced(prefix.size()));
            return true;
        };
        if (take("JOBNAME:")) {
            PrgJobDescription fresh;
            fresh.name = rest;
            job = &*jobs.insert(rest, fresh);
            arg = nullptr;
            result = nullptr;
        } else if (take("JOBCOMMENT:")) {
            if (job)
                job->comments.append(rest);
        } else if (take("ARG:")) {
            if (job) {
                job->args.append({rest, {}, {}});
                arg = &job->args.last();
                result = nullptr;
            }
        } else if (take("ARGTYPE:")) {
            if (arg)
                arg->type = rest;
        } else if (take("ARGCOMMENT:")) {
            addComment(arg, rest);
        } else if (take("RESULT:")) {
            if (job) {
                job->results.append({rest, {}, {}});
                result = &job->results.last();
                arg = nullptr;
            }
        } else if (take("RESULTTYPE:")) {
            if (result)
                result->type = rest;
        } else if (take("RESULTCOMMENT:")) {
            addComment(result, rest);
        }
    }
    return jobs;
}
