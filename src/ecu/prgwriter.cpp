/*
 * Builds a .prg image in memory from queued tables, jobs and an optional info text, laid out so
 * that PrgReader can decode it. The add and set methods only append to lists. build then writes a
 * zero-filled header followed by the job code, the encoded cells, both directories and the info
 * block, and patches each section's start into its header word. write saves what build produces.
 */
#include "prgwriter.h"

#include "base/filewrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
constexpr char kXor = char(0xF7);

// XORs each byte with kXor, so applying it twice gives back the input.
QByteArray xored(QByteArray bytes)
{
    for (char &c : bytes)
        c ^= kXor;
    return bytes;
}

// Little-endian: 0x01020304 becomes the bytes 04 03 02 01.
QByteArray plainWord(qint32 value)
{
    const quint32 v = quint32(value);
    QByteArray out(4, Qt::Uninitialized);
    for (int i = 0; i < 4; ++i)
        out[i] = char((v >> (8 * i)) & 0xFF);
    return out;
}

// A NUL-terminated name in a fixed-size field, before encoding.
QByteArray nameField(const QByteArray &name, int size)
{
    // The name is cut to size bytes and padded with NULs. For example, "AB" with size 64 gives AB
    // followed by 62 NULs.
    QByteArray field = name.left(size);
    field.append(QByteArray(size - field.size(), '\0'));
    return field;
}
} // namespace

void PrgWriter::addTable(const QByteArray &name, const QList<Row> &rows)
{
    // The first row is the header row, so 3 rows give 2 data rows. An empty list gives 0 columns
    // and 0 rows.
    const qint32 columns = rows.isEmpty() ? 0 : qint32(rows.first().size());
    addRawTable(name, rows, columns, qint32(qMax<qsizetype>(rows.size() - 1, 0)));
}

// The counts are stored as given, even when they disagree with rows.
void PrgWriter::addRawTable(const QByteArray &name, const QList<Row> &rows, qint32 columns, qint32 dataRows)
{
    m_tables.append({name, rows, columns, dataRows});
}

void PrgWriter::addJob(const QByteArray &name, const QByteArray &code)
{
    m_jobs.append({name, code});
}

void PrgWriter::setInfoText(const QByteArray &latin1Text)
{
    m_info = latin1Text;
    m_hasInfo = true;
}

QByteArray PrgWriter::build() const
{
    QByteArray file(kHeaderSize, '\0');
    file.replace(0, 16, QByteArray("@KORVU PRGWRITER", 16));

    // Job code first, then the cells, then the directories and the info block.
    QList<qint32> codeOffsets;
    for (const Job &job : m_jobs) {
        codeOffsets.append(qint32(file.size()));
        file.append(job.code);
    }
    QList<qint32> cellOffsets;
    for (const Table &table : m_tables) {
        cellOffsets.append(qint32(file.size()));
        for (const Row &row : table.rows) {
            for (const QByteArray &cell : row) {
                // Each cell is followed by kXor, which decodes to a NUL terminator.
                file.append(xored(cell));
                file.append(kXor);
            }
        }
    }

    // The table count is XOR-encoded. Each 80-byte entry, made of a 64-byte name, the cell offset,
    // a zero word, columns and data rows, is encoded whole.
    putPlainWord(file, kTableDirWord, qint32(file.size()));
    file.append(xored(plainWord(qint32(m_tables.size()))));
    for (int i = 0; i < m_tables.size(); ++i) {
        const Table &table = m_tables.at(i);
        QByteArray entry = nameField(table.name, 64);
        entry += plainWord(cellOffsets.at(i));
        entry += plainWord(0);
        entry += plainWord(table.columns);
        entry += plainWord(table.dataRows);
        file.append(xored(entry));
    }

    putPlainWord(file, kJobDirWord, qint32(file.size()));
    // The job count is written plain, while each 68-byte entry is XOR-encoded.
    file.append(plainWord(qint32(m_jobs.size())));
    for (int i = 0; i < m_jobs.size(); ++i)
        file.append(xored(nameField(m_jobs.at(i).name, 64) + plainWord(codeOffsets.at(i))));

    if (m_hasInfo) {
        putPlainWord(file, kInfoWord, qint32(file.size()));
        file.append(plainWord(qint32(m_info.size())));
        file.append(xored(m_info));
    } else {
        // An offset of -1 is what the reader reports as Info::None.
        putPlainWord(file, kInfoWord, -1);
    }
    return file;
}

bool PrgWriter::write(const QString &path, QString *error) const
{
    // The parent folder is created first because saveWhole writes only the file.
    QDir().mkpath(QFileInfo(path).absolutePath());
    return FileWrite::saveWhole(path, build(), error);
}

qint32 PrgWriter::readPlainWord(const QByteArray &file, int pos)
{
    quint32 v = 0;
    // Reads the bytes from pos+3 down to pos, the reverse of plainWord.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | quint8(file.at(pos + i));
    return qint32(v);
}

void PrgWriter::putPlainWord(QByteArray &file, int pos, qint32 value)
{
    file.replace(pos, 4, plainWord(value));
}

void PrgWriter::putXorWord(QByteArray &file, int pos, qint32 value)
{
    // Stores the word in the same XOR-encoded form that build uses for the table count.
    file.replace(pos, 4, xored(plainWord(value)));
}
