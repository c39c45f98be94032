/*
 * Splits a CSV file into records, and records into cells. CsvScanner reads the file unbuffered
 * into its own buffer, which holds four maximum-length records. It tracks positions as file
 * offsets (m_bufOffset plus m_pos), so seeking back into bytes it still holds needs no read.
 * next() gives each record as a view into that buffer, and the view stays valid only until a later
 * call moves or refills the buffer. nextHeader() reads the header with no field count expected,
 * then leaves set the count that decides quoted line breaks for the rows after it.
 * CsvFields::split cuts one record's bytes into cells.
 */
#include "history/csvscanner.h"

#include <cstring>

namespace {

// Four maximum records, so after the unread bytes move to the front there is always room for
// fill(MaxRecordBytes + 1).
constexpr qsizetype BufferBytes = 4 * CsvScanner::MaxRecordBytes;

// memchr over [from, to); an empty or reversed range gives nullptr instead of a call with a
// negative length.
const char *findByte(const char *from, const char *to, char c)
{
    return from < to ? static_cast<const char *>(std::memchr(from, c, size_t(to - from))) : nullptr;
}

} // namespace

// Walks the record once. A quoted cell is copied into m_unquoted with each doubled quote turned
// into one, and an unquoted cell is a view into the given bytes. For example, `"a""b"x;c` gives
// `a"bx` and `c`, `a;;` gives `a` and two empty cells, and an empty record gives one empty cell.
void CsvFields::split(const char *begin, const char *end, char separator)
{
    clear();
    // Unquoted copies are never longer than the record: no view moves while splitting.
    m_unquoted.reserve(size_t(end - begin));
    const char *p = begin;
    for (;;) {
        if (p < end && *p == '"') {
            const size_t start = m_unquoted.size();
            ++p;
            while (p < end) {
                const char *q = findByte(p, end, '"');
                // No closing quote: the rest of the record belongs to the cell.
                if (!q) {
                    m_unquoted.append(p, size_t(end - p));
                    p = end;
                    break;
                }
                m_unquoted.append(p, size_t(q - p));
                p = q + 1;
                // A doubled quote is one literal quote, and the cell stays open.
                if (p < end && *p == '"') {
                    m_unquoted.push_back('"');
                    ++p;
                    continue;
                }
                // A closing quote was found; any text after it, up to the next separator, stays in
                // the cell.
                const char *r = findByte(p, end, separator);
                r = r ? r : end;
                m_unquoted.append(p, size_t(r - p));
                p = r;
                break;
            }
            m_fields.emplace_back(m_unquoted.data() + start, m_unquoted.size() - start);
        } else {
            const char *r = findByte(p, end, separator);
            r = r ? r : end;
            m_fields.emplace_back(p, size_t(r - p));
            p = r;
        }
        if (p >= end)
            return;
        ++p; // the separator
        // A separator as the last byte leaves one more, empty cell.
        if (p == end) {
            m_fields.emplace_back();
            return;
        }
    }
}

CsvScanner::CsvScanner() = default;

// Unbuffered, because the scanner keeps its own buffer. Resetting the offsets and the no-quote
// range drops every trace of a file opened before.
bool CsvScanner::open(const QString &path)
{
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    m_size = m_file.size();
    m_buf.resize(size_t(BufferBytes));
    m_bufOffset = 0;
    m_len = 0;
    m_pos = 0;
    m_noQuoteFrom = m_noQuoteTo = 0;
    return true;
}

// An offset inside the held bytes (their end included) only moves m_pos, so returning to a record
// just read costs no read. Otherwise the buffer is emptied, and the next fill() reads from that
// offset.
bool CsvScanner::seek(qint64 offset)
{
    if (!m_file.isOpen() || offset < 0 || offset > m_size)
        return false;
    if (offset >= m_bufOffset && offset <= m_bufOffset + m_len) {
        m_pos = qsizetype(offset - m_bufOffset);
        return true;
    }
    m_bufOffset = offset;
    m_len = 0;
    m_pos = 0;
    return true;
}

// Returns true without reading when at least `wanted` unread bytes are held, or when the buffer
// already reaches the end of the file. Otherwise the unread bytes move to the front, which moves
// every Record view given out before, and the rest of the buffer is read in. Returns false only
// when the file cannot be seeked or read.
bool CsvScanner::fill(qsizetype wanted)
{
    if (m_len - m_pos >= wanted || m_bufOffset + m_len >= m_size)
        return true;
    if (m_pos > 0) {
        std::memmove(m_buf.data(), m_buf.data() + m_pos, size_t(m_len - m_pos));
        m_bufOffset += m_pos;
        m_len -= m_pos;
        m_pos = 0;
    }
    const qint64 at = m_bufOffset + m_len;
    if (m_file.pos() != at && !m_file.seek(at))
        return false;
    while (m_len < BufferBytes && m_bufOffset + m_len < m_size) {
        const qint64 want = std::min<qint64>(BufferBytes - m_len, m_size - (m_bufOffset + m_len));
        const qint64 got = m_file.read(m_buf.data() + m_len, want);
        if (got < 0)
            return false;
        if (got == 0) {
            m_size = m_bufOffset + m_len; // the file was cut since it was opened
            break;
        }
        m_len += qsizetype(got);
    }
    return true;
}

// Remembers, as file offsets, a range already searched without a quote, so a search that starts
// inside it resumes at its end. For example, if a search from offset 100 found a quote at 900, a
// second search from 100 starts at 900 and finds it at once. File offsets keep this valid after
// fill() moves the buffer.
const char *CsvScanner::findQuote(const char *from, const char *to)
{
    const char *base = m_buf.data();
    const qint64 f = m_bufOffset + (from - base);
    const qint64 t = m_bufOffset + (to - base);
    const char *start = from;
    if (f >= m_noQuoteFrom && f <= m_noQuoteTo) {
        if (t <= m_noQuoteTo)
            return nullptr;
        start = base + (m_noQuoteTo - m_bufOffset);
    } else {
        m_noQuoteFrom = f;
    }
    const char *q = findByte(start, to, '"');
    m_noQuoteTo = q ? m_bufOffset + (q - base) : t;
    return q;
}

// Drops one CR before the line end and records the file offset of the first byte. It moves the
// position to `next`, which is the byte after the line feed, or the end of the buffer when the
// record ends at the end of the file. `quoted` is left for the caller to set.
void CsvScanner::finish(Record *record, const char *begin, const char *end, const char *next)
{
    if (end > begin && end[-1] == '\r')
        --end;
    record->begin = begin;
    record->end = end;
    record->offset = m_bufOffset + (begin - m_buf.data());
    record->overlong = false;
    m_pos = next - m_buf.data();
}

// Both callers have seen no line feed in the MaxRecordBytes from the position. This scans on,
// refilling one buffer at a time, until the byte after the next line feed or the end of the file.
bool CsvScanner::skipLine(Record *record)
{
    record->offset = position();
    record->begin = record->end = nullptr;
    record->quoted = false;
    record->overlong = true;
    m_pos += MaxRecordBytes; // holds no line feed
    for (;;) {
        const char *base = m_buf.data();
        if (const char *lf = findByte(base + m_pos, base + m_len, '\n')) {
            m_pos = lf + 1 - base;
            return true;
        }
        m_pos = m_len;
        if (m_bufOffset + m_len >= m_size)
            return true;
        if (!fill(1))
            return false;
    }
}

// Without a quote before its line feed, a record ends at that line feed. With a quote, up to
// MaxRecordBytes are walked cell by cell: separators outside quotes are counted, and the first
// line feed inside quotes is noted. That quoted break is kept only when the record fits the
// expected field count; otherwise the record is cut at it.
bool CsvScanner::next(Record *record)
{
    if (!m_file.isOpen())
        return false;
    // A line feed with no quote before it ends the record however far the buffer reaches:
    // refill only when the buffer holds no such line.
    if (m_pos < m_len) {
        const char *p0 = m_buf.data() + m_pos;
        const char *lf = findByte(p0, p0 + std::min(m_len - m_pos, MaxRecordBytes), '\n');
        if (lf && !findQuote(p0, lf)) {
            record->quoted = false;
            finish(record, p0, lf, lf + 1);
            return true;
        }
    }
    // MaxRecordBytes + 1 bytes hold a record of the greatest length together with its line feed.
    // Returns false once nothing is left to read.
    if (!fill(MaxRecordBytes + 1) || m_pos >= m_len)
        return false;
    const char *p0 = m_buf.data() + m_pos;
    const char *bufEnd = m_buf.data() + m_len;
    const char *limit = bufEnd - p0 > MaxRecordBytes ? p0 + MaxRecordBytes : bufEnd;
    // When the window ends at the end of the file, a record without a line feed there is the last
    // record, not an overlong one.
    const bool limitIsEof = limit == bufEnd && m_bufOffset + m_len >= m_size;

    // Nearly every record: no quote before its line feed.
    const char *lf = findByte(p0, limit, '\n');
    if (!findQuote(p0, lf ? lf : limit)) {
        record->quoted = false;
        if (lf) {
            finish(record, p0, lf, lf + 1);
            return true;
        }
        if (limitIsEof) {
            finish(record, p0, limit, limit);
            return true;
        }
        return skipLine(record);
    }

    record->quoted = true;
    const char sep = m_separator;
    // The walk stops at the first line feed outside quotes (end) or at limit. A quote left open at
    // limit keeps inQuotes set.
    qsizetype fields = 1;
    const char *firstQuotedLf = nullptr;
    const char *end = nullptr;
    bool inQuotes = false;
    bool malformed = false; // a closing quote not followed by a separator or the line end
    bool fieldStart = true;
    const char *p = p0;
    while (p < limit) {
        if (fieldStart && *p == '"') {
            ++p;
            inQuotes = true;
            for (;;) {
                const char *q = findQuote(p, limit);
                // Only the first line feed inside quotes matters, since a cut record ends there.
                if (!firstQuotedLf)
                    firstQuotedLf = findByte(p, q ? q : limit, '\n');
                if (!q) {
                    p = limit;
                    break;
                }
                p = q + 1;
                if (p < limit && *p == '"') {
                    ++p;
                    continue;
                }
                inQuotes = false;
                if (p < limit && *p != sep && *p != '\n' && *p != '\r')
                    malformed = true;
                break;
            }
            fieldStart = false;
            continue;
        }
        fieldStart = false;
        while (p < limit && *p != sep && *p != '\n')
            ++p;
        if (p == limit)
            break;
        if (*p == sep) {
            ++fields;
            ++p;
            fieldStart = true;
            continue;
        }
        end = p;
        break;
    }

    // The header (no expected count yet) is one line; a row's quoted line break must make it fit,
    // its quotes closing as the logger writes them.
    const bool fits = m_expectedFields > 0 && fields == m_expectedFields && !malformed;
    // Take three fields expected. Then `a;"x` LF `y";z` is one record, while `a;"x` LF `y";z;w` is
    // cut to `a;"x` and the next record starts at `y"`. The same cut happens when the file ends
    // with the quote still open.
    bool cut = false;
    // The cases are: a line feed outside quotes; the end of the file; a quoted break with no
    // record end within MaxRecordBytes, so the break cannot be kept; and no line feed at all,
    // which is an overlong record.
    if (end)
        cut = firstQuotedLf && !fits;
    else if (limitIsEof)
        cut = firstQuotedLf && (inQuotes || !fits);
    else if (firstQuotedLf)
        cut = true;
    else
        return skipLine(record);

    if (cut)
        finish(record, p0, firstQuotedLf, firstQuotedLf + 1);
    else if (end)
        finish(record, p0, end, end + 1);
    else
        finish(record, p0, limit, limit);
    return true;
}

// Walks like next() but with plain searches, so it stays const and leaves the no-quote range
// alone. It returns 0 on an unclosed quote, on text after a closing quote, or on a record that
// runs past MaxRecordBytes before the file ends.
qsizetype CsvScanner::quotedBreakFields() const
{
    const char *p = m_buf.data() + m_pos;
    const char *bufEnd = m_buf.data() + m_len;
    const char *limit = bufEnd - p > MaxRecordBytes ? p + MaxRecordBytes : bufEnd;
    const bool limitIsEof = limit == bufEnd && m_bufOffset + m_len >= m_size;
    const char sep = m_separator;
    qsizetype fields = 1;
    bool quotedBreak = false;
    bool fieldStart = true;
    while (p < limit) {
        if (fieldStart && *p == '"') {
            for (++p;;) {
                const char *q = findByte(p, limit, '"');
                if (!q)
                    return 0; // open to the end
                quotedBreak = quotedBreak || findByte(p, q, '\n');
                p = q + 1;
                if (p < limit && *p == '"') {
                    ++p;
                    continue;
                }
                break;
            }
            if (p < limit && *p != sep && *p != '\n' && *p != '\r')
                return 0; // text after a closing quote: the quote was stray
            fieldStart = false;
            continue;
        }
        fieldStart = false;
        while (p < limit && *p != sep && *p != '\n')
            ++p;
        if (p < limit && *p == sep) {
            ++fields;
            ++p;
            fieldStart = true;
            continue;
        }
        break;
    }
    if (p == limit && !limitIsEof)
        return 0; // longer than a record may be
    return quotedBreak ? fields : 0;
}

// First reads the header as its first line, since no count is expected. If the header holds
// quotes, it counts the fields with quoted breaks honoured and tries that count. The count is kept
// when next() then reads a longer header and the record after it splits into as many cells, or is
// missing or overlong. The count decided (0 if none) stays set for the rows that follow.
bool CsvScanner::nextHeader(Record *record)
{
    const qint64 start = position();
    m_expectedFields = 0;
    if (!next(record))
        return false;
    if (!record->quoted || record->overlong)
        return true;
    // next() filled the buffer with the record's bytes: walk them again, quotes honoured.
    const qsizetype lineBytes = record->end - record->begin;
    const qsizetype fields = seek(start) && fill(MaxRecordBytes + 1) ? quotedBreakFields() : 0;
    bool whole = false;
    if (fields > 0) {
        // With that count expected, next() reads the same record as a row and on every re-read.
        m_expectedFields = fields;
        Record candidate;
        // Equal length means next() still cut the header at its first line.
        if (next(&candidate) && !candidate.overlong && candidate.end - candidate.begin > lineBytes) {
            whole = true;
            Record following;
            if (next(&following) && !following.overlong) {
                CsvFields cells;
                cells.split(following.begin, following.end, m_separator);
                whole = cells.size() == fields;
            }
        }
    }
    // Read it once more: the look ahead may have moved the buffer.
    m_expectedFields = whole ? fields : 0;
    seek(start);
    return next(record);
}
