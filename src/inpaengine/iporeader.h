#pragma once
// Loader of compiled INPA scripts (.IPO), current and v1.x encoding. v1.x opcodes, sub-codes,
// global and constant type codes are translated to the current numbering here, so nothing
// after the loader knows the difference. Every read is checked against the end of the data;
// failures are thrown as std::runtime_error and leave no program.
#include "inpaengine/ipoprogram.h"

#include <QByteArray>
#include <QByteArrayView>

namespace Inpa {

// Files above this size are refused before they are read.
constexpr qint64 kMaxIpoFileSize = 16 * 1024 * 1024;

// path: UTF-8. Throws "Cannot open file: ", "File too large: " or a parse failure.
IpoProgram loadIpoFile(const QByteArray &path);
IpoProgram parseIpo(const QByteArray &bytes);

class IpoReader
{
public:
    explicit IpoReader(QByteArrayView data) : m_data(data) {}

    void readHeader(IpoProgram &program);
    IpoRecordHeader readRecordHeader();
    void readRecord(const IpoRecordHeader &header, IpoProgram &program);
    FunctionBlock readBlock(const IpoRecordHeader &header);
    QByteArray readLine();
    double readDouble();
    IpoGlobals readGlobals(const IpoRecordHeader &header);
    IpoConstants readConstants(const IpoRecordHeader &header);
    Value readConstantV1();
    Value readConstantV2();
    IpoScreen readScreen(const IpoRecordHeader &header);
    IpoMenu readMenu(const IpoRecordHeader &header);
    IpoStateMachine readStateMachine(const IpoRecordHeader &header);

    // May be one past the end after a text that ran to the end of the data.
    qint64 position() const { return m_pos; }
    bool atEnd() const { return m_pos >= m_data.size(); }

private:
    // Pointer to n readable bytes at the position, which then moves past them.
    const uchar *take(qint64 n);
    qint64 remaining() const { return m_pos < m_data.size() ? m_data.size() - m_pos : 0; }
    bool nextKindIs(char kind) const { return !atEnd() && m_data[m_pos] == kind; }
    quint8 readU8() { return *take(1); }
    quint16 readU16();
    qint32 readI32();
    void readItems(char kind, QList<IpoItem> &items);
    [[noreturn]] void unexpectedEnd(qint64 offset) const;

    QByteArrayView m_data;
    qint64 m_pos = 0;
    quint8 m_encoding = 0; // the version byte once the header is accepted
};

} // namespace Inpa
