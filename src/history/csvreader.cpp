/*
 * Indexes a CSV log once and then reads any of its records again on demand. load detects a UTF-8
 * BOM, reads the header as record 0 and walks every row, storing the byte offset of every
 * CheckpointEvery-th record. While walking, it reports the first cell, progress and cancellation
 * through the LoadOptions callbacks. readRecord later seeks to the nearest checkpoint, or reuses
 * the scanner's current position, and skips forward to the record it wants. readFields and
 * readLine build on readRecord and decode bytes as UTF-8 or ISO 8859-1.
 */
#include "history/csvreader.h"
#include "base/klog.h"

#include <QFile>

#include <cstring>

namespace {

// 8 << 20 is 8,388,608 bytes, so progress is reported at most once per 8 MiB read.
constexpr qint64 ProgressEvery = 8 << 20;

} // namespace

CSVReader::CSVReader() = default;

bool CSVReader::load(const QString &path)
{
    return load(path, LoadOptions());
}

bool CSVReader::load(const QString &path, const LoadOptions &options)
{
    KLOG_DEBUG("CSVReader", ">load:%s", qUtf8Printable(path));
    // The checkpoints and record count describe a single file, so loading a second one into the
    // same reader is refused.
    if (!m_path.isEmpty()) {
        m_error = QStringLiteral("A CSV reader loads one file only.");
        return false;
    }
    m_path = path;
    qint64 start = 0;
    {
        QFile probe(path);
        if (!probe.open(QIODevice::ReadOnly)) {
            m_error = QStringLiteral("Cannot open %1: %2").arg(path, probe.errorString());
            KLOG_WARN("CSVReader", "%s", qUtf8Printable(m_error));
            return false;
        }
        // Only the three-byte UTF-8 BOM switches decoding to UTF-8, and reading then starts after
        // it.
        m_utf8 = probe.read(3) == QByteArrayLiteral("\xEF\xBB\xBF");
        start = m_utf8 ? 3 : 0;
    }
    if (!m_scanner.open(path)) {
        m_error = QStringLiteral("Cannot open %1: %2").arg(path, m_scanner.errorString());
        KLOG_WARN("CSVReader", "%s", qUtf8Printable(m_error));
        return false;
    }
    m_scanner.setSeparator(options.separator);
    m_scanner.seek(start);

    KLOG_DEBUG("CSVReader", "> while");
    const qint64 total = m_scanner.size();
    qint64 nextProgress = ProgressEvery;
    CsvScanner::Record rec;
    if (m_scanner.nextHeader(&rec)) {
        // Checkpoint 0 is the header's own offset, so readHeader can return to it.
        m_checkpoints.push_back(rec.offset);
        m_records = 1;
        CsvFields fields;
        if (!rec.overlong) {
            fields.split(rec.begin, rec.end, options.separator);
            m_headerText = decode(std::string_view(rec.begin, size_t(rec.end - rec.begin)));
        }
        for (qsizetype i = 0; i < fields.size(); ++i)
            m_headerFields.append(decode(fields.at(i)));
        m_headerFieldCount = fields.size();
        // Later rows are scanned against the header's field count.
        m_scanner.setExpectedFields(m_headerFieldCount);
    }
    m_rowsOffset = m_scanner.position();
    while (m_scanner.next(&rec)) {
        // Before the increment m_records is this record's index, so checkpoint k holds the offset
        // of record k × CheckpointEvery.
        if (m_records % CheckpointEvery == 0)
            m_checkpoints.push_back(rec.offset);
        if (options.firstCell && !rec.overlong) {
            // The first cell ends at the first separator byte; quotes are not taken into account
            // here.
            const char *sep = static_cast<const char *>(
                std::memchr(rec.begin, options.separator, size_t(rec.end - rec.begin)));
            options.firstCell(m_records,
                              std::string_view(rec.begin, size_t((sep ? sep : rec.end) - rec.begin)));
        }
        ++m_records;
        // Cancellation and progress are checked only once every 1024 records, to keep the loop
        // cheap.
        if ((m_records & 1023) == 0) {
            if (options.cancel && options.cancel->load(std::memory_order_relaxed)) {
                m_error = QStringLiteral("Loading was cancelled.");
                KLOG_INFO("CSVReader", "load cancelled: %s", qUtf8Printable(path));
                return false;
            }
            if (options.progress && m_scanner.position() >= nextProgress) {
                nextProgress = m_scanner.position() + ProgressEvery;
                options.progress(m_scanner.position(), total);
            }
        }
    }
    // The scanner stopping before the end of the file means a read error, not the end of the data.
    if (m_scanner.position() < m_scanner.size()) {
        m_error = QStringLiteral("Reading %1 failed after %2 bytes.").arg(path).arg(m_scanner.position());
        KLOG_WARN("CSVReader", "%s", qUtf8Printable(m_error));
        return false;
    }
    if (options.progress)
        options.progress(m_scanner.size(), m_scanner.size());
    KLOG_DEBUG("CSVReader", "< while");
    KLOG_DEBUG("CSVReader", "<load:%s", qUtf8Printable(path));
    m_nextRecord = -1;
    m_lastRecord = -1;
    return true;
}

QString CSVReader::decode(std::string_view bytes) const
{
    return m_utf8 ? QString::fromUtf8(bytes.data(), qsizetype(bytes.size()))
                  : QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

bool CSVReader::readRecord(qint64 record, CsvScanner::Record *out)
{
    if (record < 0 || record >= m_records)
        return false;
    qint64 at = 0;
    // The fast paths are a sequential read, a re-read of the last record by seeking back to its
    // offset, and a short forward jump that skips from the current position.
    if (record == m_nextRecord) {
        at = record;
    } else if (record == m_lastRecord && m_scanner.seek(m_lastOffset)) {
        at = record;
    } else if (m_nextRecord >= 0 && record > m_nextRecord && record - m_nextRecord < CheckpointEvery) {
        at = m_nextRecord;
    } else {
        // For record 2 × CheckpointEvery + 5, this seeks checkpoint 2 and skips 5 records.
        const size_t cp = size_t(record / CheckpointEvery);
        if (cp >= m_checkpoints.size())
            return false;
        if (cp == 0) {
            // The header has a rule of its own: the rows are walked from the first one.
            if (record == 0)
                return readHeader(out);
            if (!m_scanner.seek(m_rowsOffset))
                return false;
            at = 1;
        } else {
            if (!m_scanner.seek(m_checkpoints[cp]))
                return false;
            at = qint64(cp) * CheckpointEvery;
        }
    }
    // The position is cleared first, so a failed skip leaves no stale position behind.
    m_nextRecord = -1;
    CsvScanner::Record skipped;
    for (; at < record; ++at) {
        if (!m_scanner.next(&skipped))
            return false;
    }
    if (!m_scanner.next(out))
        return false;
    m_lastRecord = record;
    m_lastOffset = out->offset;
    m_nextRecord = record + 1;
    return true;
}

bool CSVReader::readHeader(CsvScanner::Record *out)
{
    m_nextRecord = -1;
    m_lastRecord = -1;
    if (m_checkpoints.empty() || !m_scanner.seek(m_checkpoints.front()))
        return false;
    const bool ok = m_scanner.nextHeader(out);
    // The expected field count is set again to the header's count, so rows read after the header
    // are checked against it.
    m_scanner.setExpectedFields(m_headerFieldCount);
    if (ok)
        m_nextRecord = 1;
    return ok;
}

bool CSVReader::readFields(qint64 record, CsvFields *fields, bool *overlong)
{
    fields->clear();
    if (overlong)
        *overlong = false;
    CsvScanner::Record rec;
    if (!readRecord(record, &rec))
        return false;
    if (rec.overlong) {
        if (overlong)
            *overlong = true;
        return false;
    }
    // An overlong record is reported through *overlong and is never split.
    fields->split(rec.begin, rec.end, m_scanner.separator());
    return true;
}

QString CSVReader::readLine(int row)
{
    CsvScanner::Record rec;
    // Row 0 is the first record after the header, so the header itself can never come back from
    // here.
    if (row < 0 || !readRecord(qint64(row) + 1, &rec) || rec.overlong)
        return {};
    return decode(std::string_view(rec.begin, size_t(rec.end - rec.begin)));
}
