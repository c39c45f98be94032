#pragma once
#include <QFile>
#include <QString>

#include <string>
#include <string_view>
#include <vector>

// The cells of one CSV record as byte views: into the scanned bytes, or into the list's own
// storage for quoted cells. Valid until the next split or the next read of the scanner.
class CsvFields
{
public:
    qsizetype size() const { return qsizetype(m_fields.size()); }
    std::string_view at(qsizetype i) const { return m_fields[size_t(i)]; }
    void clear()
    {
        m_fields.clear();
        m_unquoted.clear();
    }

    // RFC 4180: a cell that starts with a quote is quoted and "" stands for one quote; text after
    // the closing quote is kept, an unclosed quote runs to the end of the record. Quotes inside an
    // unquoted cell are plain characters (as Python's csv module reads them).
    void split(const char *begin, const char *end, char separator);

private:
    std::vector<std::string_view> m_fields;
    std::string m_unquoted;
};

// Finds the records of a CSV file in one forward pass, a buffer at a time.
// A record ends at a line feed outside quotes (a CR before it is dropped). A quoted line break
// counts only when the record then has the expected number of fields and every closing quote is
// followed by a separator or the line end; otherwise the quote was
// stray and the record ends at its first line break, so one bad quote cannot swallow the file.
// The rule depends only on the bytes from the record's start: a scan started at any record
// start finds the same records as a scan from the top.
class CsvScanner
{
public:
    // A record longer than this is skipped as a whole up to its line feed.
    static constexpr qsizetype MaxRecordBytes = 1 << 20;

    struct Record
    {
        const char *begin = nullptr;
        const char *end = nullptr;
        qint64 offset = 0;     // of its first byte in the file
        bool quoted = false;   // holds a quote: split with the full rules
        bool overlong = false; // longer than MaxRecordBytes; no bytes given
    };

    CsvScanner();

    bool open(const QString &path);
    QString errorString() const { return m_file.errorString(); }
    qint64 size() const { return m_size; }
    void setSeparator(char separator) { m_separator = separator; }
    char separator() const { return m_separator; }
    // Fields a record must have for a quoted line break to count; 0 while unknown (the header).
    void setExpectedFields(qsizetype count) { m_expectedFields = count; }

    // The next record starts at offset (a record start found earlier).
    bool seek(qint64 offset);
    qint64 position() const { return m_bufOffset + m_pos; }
    // The record at the position; false at the end of the file or when the file cannot be read.
    bool next(Record *record);
    // The first record, the header: a quoted line break counts when every quote closes before a
    // separator or the line end and the record after it has as many fields (or there is none);
    // otherwise the header is its first line, as a row's stray quote ends at its line.
    bool nextHeader(Record *record);

private:
    // Fields of the record from the position when it holds a quoted line break and every quote
    // closes before a separator or the line end; 0 otherwise. The buffer holds the record.
    qsizetype quotedBreakFields() const;
    bool fill(qsizetype wanted);
    const char *findQuote(const char *from, const char *to);
    bool skipLine(Record *record);
    void finish(Record *record, const char *begin, const char *end, const char *next);

    QFile m_file;
    qint64 m_size = 0;
    std::vector<char> m_buf;
    qint64 m_bufOffset = 0; // file offset of m_buf[0]
    qsizetype m_len = 0;    // valid bytes in m_buf
    qsizetype m_pos = 0;    // next record start in m_buf
    char m_separator = ';';
    qsizetype m_expectedFields = 0;
    // [m_noQuoteFrom, m_noQuoteTo) of the file holds no quote: quotes are searched once.
    qint64 m_noQuoteFrom = 0;
    qint64 m_noQuoteTo = 0;
};
