#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

// Writes small ECU description files (.prg): tables, a job directory with code blobs and an
// info block, laid out as the reader expects them. Used for the demonstration data, tests and
// benchmarks.
// Names and texts are Latin-1 bytes; the writer applies the XOR 0xF7 encoding itself.
class PrgWriter
{
public:
    using Row = QList<QByteArray>;

    // Header words that hold the directory offsets.
    static constexpr int kTableDirWord = 132;
    static constexpr int kJobDirWord = 136;
    static constexpr int kInfoWord = 144;
    static constexpr int kHeaderSize = 160;
    static constexpr int kTableEntrySize = 80;
    static constexpr int kJobEntrySize = 68;

    // rows[0] is the header row (column names); the others are data rows.
    void addTable(const QByteArray &name, const QList<Row> &rows);
    // A table whose directory entry gives other counts than the cells written.
    void addRawTable(const QByteArray &name, const QList<Row> &rows, qint32 columns, qint32 dataRows);
    // name is stored as given (padding blanks included), truncated to the 64-byte field.
    void addJob(const QByteArray &name, const QByteArray &code = QByteArray("\x1d\x00\x00\x00", 4));
    // Info text with LF line ends; without a call the file has no info block (offset -1).
    void setInfoText(const QByteArray &latin1Text);

    QByteArray build() const;
    // Replaces path whole or leaves it as it was; *error gets the system's reason.
    bool write(const QString &path, QString *error = nullptr) const;

    // Helpers for tests that damage a built file on purpose.
    static qint32 readPlainWord(const QByteArray &file, int pos);
    static void putPlainWord(QByteArray &file, int pos, qint32 value);
    static void putXorWord(QByteArray &file, int pos, qint32 value);

private:
    struct Table
    {
        QByteArray name;
        QList<Row> rows;
        qint32 columns;
        qint32 dataRows;
    };
    struct Job
    {
        QByteArray name;
        QByteArray code;
    };

    QList<Table> m_tables;
    QList<Job> m_jobs;
    QByteArray m_info;
    bool m_hasInfo = false;
};
