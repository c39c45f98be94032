#pragma once
#include "history/csvscanner.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <climits>
#include <functional>
#include <string_view>
#include <vector>

// Indexes the records of a CSV data log once, so that any row can be read by its number later.
// The index is sparse: the offset of every CheckpointEvery-th record, found in one quote-aware
// pass; a read walks forward from the nearest checkpoint, and rows read in order need no seek.
// Record 0 is the header. The bytes are ISO 8859-1 as the logger writes them, UTF-8 after a BOM.
class CSVReader
{
public:
    static constexpr qint64 CheckpointEvery = 4096;

    struct LoadOptions
    {
        char separator = ';';
        // Called now and then with the bytes indexed and the file size.
        std::function<void(qint64 done, qint64 total)> progress;
        // Set by another thread to give up; load then returns false.
        const std::atomic<bool> *cancel = nullptr;
        // Called for every record after the header with its number and its first cell as written.
        std::function<void(qint64 record, std::string_view firstCell)> firstCell;
    };

    CSVReader();

    // Builds the index; false when the file cannot be opened or read, or the load was cancelled.
    bool load(const QString &path);
    bool load(const QString &path, const LoadOptions &options);
    QString errorString() const { return m_error; }

    // The text of data row `row` as written, without its line end; empty outside the rows.
    QString readLine(int row);
    // The header line; empty when the file has none.
    QString readFirstLine() const { return m_headerText; }
    // The records of the file, the header included.
    int lineCount() const { return int(std::min<qint64>(m_records, INT_MAX)); }

    // The cells of record `record` (0 is the header); false outside the records, for a record
    // too long to read (*overlong set) or when the file no longer reads.
    bool readFields(qint64 record, CsvFields *fields, bool *overlong = nullptr);
    QStringList headerFields() const { return m_headerFields; }
    bool isUtf8() const { return m_utf8; }
    char separator() const { return m_scanner.separator(); }
    QString decode(std::string_view bytes) const;
    QString path() const { return m_path; }
    qint64 fileSize() const { return m_scanner.size(); }

private:
    bool readRecord(qint64 record, CsvScanner::Record *out);
    bool readHeader(CsvScanner::Record *out);

    QString m_path;
    CsvScanner m_scanner;
    std::vector<qint64> m_checkpoints; // offset of record i * CheckpointEvery
    qint64 m_records = 0;
    bool m_utf8 = false;
    QString m_headerText;
    QStringList m_headerFields;
    QString m_error;
    qsizetype m_headerFieldCount = 0;
    qint64 m_rowsOffset = 0;  // of record 1
    qint64 m_nextRecord = -1; // the record that starts at the scanner's position
    qint64 m_lastRecord = -1; // the record read last and its offset
    qint64 m_lastOffset = 0;
};
