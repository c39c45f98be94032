#pragma once
#include "ecu/prgrecords.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class QIODevice;

// Decodes an ECU description file (.prg) from an open random-access device: the table
// directory and cells, the job directory and the info block. Every count, offset and
// length is checked against the device size before it is used, so a damaged file gives
// an error (errorString) instead of a read outside the file or an allocation larger
// than the file. Names and texts come back as the stored Latin-1 bytes, decoded.
class PrgReader
{
public:
    struct TableEntry
    {
        QByteArray name;
        qint32 cellOffset{};
        qint32 columns{};
        qint32 rows{}; // data rows, without the header row
    };
    struct JobEntry
    {
        QByteArray name; // as stored, not trimmed
        qint32 codeOffset{};
    };
    enum class Info
    {
        Ok,
        None,
        Error
    };

    // Sanity caps on top of the size checks; real files stay far below them.
    static constexpr qint64 kMaxTables = 65536;
    static constexpr qint64 kMaxJobs = 65536;

    explicit PrgReader(QIODevice *device);

    bool readTableDirectory(QList<TableEntry> &tables);
    // The table's rows + 1 lines; cells end at their terminator, however long they are.
    bool readTableContent(const TableEntry &table, QByteArray &content);
    bool readJobDirectory(QList<JobEntry> &jobs);
    // The job names alone, as stored (not trimmed).
    bool readJobNames(QStringList &names);
    // Info::None when the file has no info block (offset -1).
    Info readInfoText(QByteArray &text);
    // The first line of the info text with its LF, or the rest of the file when it has none.
    Info readInfoFirstLine(QByteArray &line);

    // Builds the job descriptions from the JOBNAME/ARG/RESULT... lines of a decoded
    // (Latin-1) info text; other lines are ignored.
    static QHash<QString, PrgJobDescription> parseJobDescriptions(QByteArrayView infoText);

    QString errorString() const { return m_error; }

private:
    bool fail(const QString &message);
    bool readBytes(qint64 pos, qint64 length, QByteArray &out);
    bool readInto(qint64 pos, qint64 length, char *dst);
    bool readWord(qint64 pos, qint32 &value, bool xorEncoded);
    bool headerWord(int pos, qint32 &value);
    struct Directory
    {
        int headerWord;
        bool xorCount;
        qint64 entrySize;
        qint64 maxCount;
        const char *what;
    };
    // Checks a directory against the file and returns its entries decoded.
    bool readDirectory(const Directory &d, qint32 &count, QByteArray &entries);
    Info locateInfo(qint64 &textPos, qint32 &length);
    // The decoded job directory, every code offset checked against the file.
    bool readCheckedJobDirectory(QByteArray &decoded, qint32 &count);

    QIODevice *m_device;
    qint64 m_size;
    QByteArray m_header;
    QString m_error;
};
