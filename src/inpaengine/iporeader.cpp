/*
 * Reads compiled script bytes into an IpoProgram. loadIpoFile bounds the file size before and
 * after reading; parseIpo then reads two version bytes and a magic line, then records that each
 * start with the same header layout, until the data ends or an all-empty header appears.
 * readRecord dispatches on the header's kind, and screens, menus and state machines go on to
 * consume the following records whose first byte marks them as their children. Every read goes
 * through take, which throws when the data is short. The version byte kept by readHeader decides
 * the v1 translation in readBlock, readGlobals and readConstants.
 */
#include "inpaengine/iporeader.h"

#include "base/klog.h"

#include <QFile>

#include <cstring>
#include <stdexcept>
#include <string>

namespace Inpa {

namespace {

const char kMagic[] = "TEST-Infotext";

std::string hexByte(quint8 b)
{
    // Two lowercase hex digits, for error messages.
    static const char digits[] = "0123456789abcdef";
    return std::string{digits[b >> 4], digits[b & 0x0F]};
}

// v1.x opcodes 13, 14, 15 and 16 are the current 14, 15, 13 and 17.
quint8 translateV1Opcode(quint8 opcode)
{
    switch (opcode) {
    case 13:
        return 14;
    case 14:
        return 15;
    case 15:
        return 13;
    case 16:
        return 17;
    default:
        return opcode;
    }
}

// Type sub-codes of opcodes 8 and 17: v1.x 0x52, 0x53, 0x54 are the current 0x54, 0x55, 0x53.
quint8 translateV1SubCode(quint8 opcode, quint8 subCode)
{
    if (opcode != 8 && opcode != 17)
        return subCode;
    switch (subCode) {
    case 0x52:
        return 0x54;
    case 0x53:
        return 0x55;
    case 0x54:
        return 0x53;
    default:
        return subCode;
    }
}

QByteArray latin1ToUtf8(const uchar *p, qint64 n)
{
    // High bytes are counted first so the output is sized exactly once.
    qint64 high = 0;
    for (qint64 i = 0; i < n; ++i)
        high += p[i] >> 7;
    if (high == 0)
        return n == 0 ? QByteArray() : QByteArray(reinterpret_cast<const char *>(p), n);
    // Each byte from 0x80 up becomes two bytes, e.g. 0xE9 gives 0xC3 0xA9.
    QByteArray out(n + high, Qt::Uninitialized);
    char *o = out.data();
    for (qint64 i = 0; i < n; ++i) {
        const uchar c = p[i];
        if (c < 0x80) {
            *o++ = char(c);
        } else {
            *o++ = char(0xC0 + (c >> 6));
            *o++ = char(0x80 + (c & 0x3F));
        }
    }
    return out;
}

// A regular file is read in one go from its size; a device without one (a pipe) in chunks,
// never more than one byte past the limit.
QByteArray readAtMost(QFile &file, qint64 limit)
{
    const qint64 size = file.size();
    if (!file.isSequential() && size > 0)
        return file.read(qMin(size, limit) + 1);
    QByteArray out;
    while (out.size() <= limit) {
        const QByteArray chunk = file.read(qMin<qint64>(64 * 1024, limit + 1 - out.size()));
        if (chunk.isEmpty())
            break;
        out += chunk;
    }
    return out;
}

} // namespace

IpoProgram loadIpoFile(const QByteArray &path)
{
    QFile file(QString::fromUtf8(path));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Cannot open file: " + path.toStdString());
    // Refused from the reported size before any byte is read.
    if (file.size() > kMaxIpoFileSize)
        throw std::runtime_error("File too large: " + path.toStdString());
    const QByteArray bytes = readAtMost(file, kMaxIpoFileSize);
    // Checked again after reading, for devices without a size and files that grew meanwhile.
    if (bytes.size() > kMaxIpoFileSize)
        throw std::runtime_error("File too large: " + path.toStdString());
    // A read error throws even when some bytes arrived, rather than parsing a partial file.
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error("Cannot read file: " + path.toStdString());
    IpoProgram program = parseIpo(bytes);
    KLOG_DEBUG(
        "inpaengine",
        "loaded %s: version %u, %lld globals, %lld constants, %lld functions, %lld screens, %lld menus",
        path.constData(), unsigned(program.version), qlonglong(program.globals.types.size()),
        qlonglong(program.constants.values.size()), qlonglong(program.functions.size()),
        qlonglong(program.screens.size()), qlonglong(program.menus.size()));
    return program;
}

IpoProgram parseIpo(const QByteArray &bytes)
{
    IpoProgram program;
    IpoReader reader(bytes);
    reader.readHeader(program);
    while (!reader.atEnd()) {
        const IpoRecordHeader header = reader.readRecordHeader();
        // An all-empty header ends the records even with bytes still left.
        if (header.kind == 0 && header.name.isEmpty() && header.count == 0)
            break;
        reader.readRecord(header, program);
    }
    return program;
}

void IpoReader::unexpectedEnd(qint64 offset) const
{
    // Clamped because readLine can leave the position one past the end.
    throw std::runtime_error("Unexpected end of file at offset " +
                             std::to_string(qMin(offset, m_data.size())));
}

const uchar *IpoReader::take(qint64 n)
{
    // Past the end remaining() is 0, so any n above 0 throws while take(0) succeeds.
    if (remaining() < n)
        unexpectedEnd(m_pos);
    const uchar *p = reinterpret_cast<const uchar *>(m_data.data()) + m_pos;
    m_pos += n;
    return p;
}

quint16 IpoReader::readU16()
{
    // Little-endian: bytes 0x34 0x12 give 0x1234.
    const uchar *p = take(2);
    return quint16(p[0] | (p[1] << 8));
}

qint32 IpoReader::readI32()
{
    const uchar *p = take(4);
    // Assembled unsigned, then cast, so FF FF FF FF gives -1.
    return qint32(quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24));
}

double IpoReader::readDouble()
{
    const uchar *p = take(8);
    quint64 bits = 0;
    // Little-endian IEEE bits, built from the last byte down.
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | p[i];
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

QByteArray IpoReader::readLine()
{
    // A position equal to the size is allowed and yields an empty text; only one past that throws.
    if (m_pos > m_data.size())
        unexpectedEnd(m_pos);
    const uchar *begin = reinterpret_cast<const uchar *>(m_data.data()) + m_pos;
    const qint64 available = m_data.size() - m_pos;
    const void *lf = available > 0 ? std::memchr(begin, 0x0A, size_t(available)) : nullptr;
    // A text without a line feed runs to the end of the data, leaving the position one past it, so
    // atEnd is true and any later fixed-size read throws. A carriage return before the line feed
    // stays in the text.
    const qint64 length = lf ? static_cast<const uchar *>(lf) - begin : available;
    m_pos += length + 1; // past the line feed, or one past the end
    return latin1ToUtf8(begin, length);
}

void IpoReader::readHeader(IpoProgram &program)
{
    program.version = readU8();
    program.version2 = readU8();
    const QByteArray magic = readLine();
    if (magic != kMagic) {
        throw std::runtime_error(std::string("Invalid magic: expected '") + kMagic + "', got '" +
                                 magic.toStdString() + "'");
    }
    program.magic = magic;
    // Set only once the magic is accepted.
    m_encoding = program.version;
}

IpoRecordHeader IpoReader::readRecordHeader()
{
    IpoRecordHeader h;
    h.kind = readU8();
    h.name = readLine();
    h.id = qint16(readU16());
    h.aux = qint16(readU16());
    h.text1 = readLine();
    h.text2 = readLine();
    h.flag = readU8();
    h.count = readU16();
    return h;
}

void IpoReader::readRecord(const IpoRecordHeader &header, IpoProgram &program)
{
    // QMap::insert replaces an earlier record with the same key; a later globals or constants
    // record likewise replaces the earlier one.
    const quint16 key = quint16(header.id);
    switch (header.kind) {
    case 1:
        program.screens.insert(key, readScreen(header));
        return;
    case 2:
        program.menus.insert(key, readMenu(header));
        return;
    case 3:
        program.stateMachines.insert(key, readStateMachine(header));
        return;
    case 5:
    case 33:
    case 34:
    case 35:
    case 36:
    case 37:
        program.functions.insert(key, readBlock(header));
        return;
    case 17:
        program.globals = readGlobals(header);
        return;
    case 18:
        program.constants = readConstants(header);
        return;
    default:
        // Throws when fewer than count bytes remain.
        take(header.count); // skipped unread, but it must be there
    }
}

FunctionBlock IpoReader::readBlock(const IpoRecordHeader &header)
{
    FunctionBlock block;
    block.header = header;
    // Four bytes per instruction: opcode, sub-code, operand little-endian.
    const qint64 bytes = qint64(header.count) * 4;
    if (remaining() < bytes)
        unexpectedEnd(m_pos + remaining() / 4 * 4); // the first instruction that is cut
    const uchar *p = take(bytes);
    block.instructions.resize(header.count);
    Instruction *out = block.instructions.data();
    const bool v1 = m_encoding == 1;
    for (quint16 i = 0; i < header.count; ++i, p += 4) {
        Instruction &ins = out[i];
        ins.opcode = p[0];
        ins.subCode = p[1];
        ins.operand = quint16(p[2] | (p[3] << 8));
        if (v1) {
            ins.opcode = translateV1Opcode(ins.opcode);
            // The sub-code check uses the already translated opcode.
            ins.subCode = translateV1SubCode(ins.opcode, ins.subCode);
        }
    }
    return block;
}

IpoGlobals IpoReader::readGlobals(const IpoRecordHeader &header)
{
    // v1.x type bytes 0 to 6 by the current type code.
    static const quint8 v1Types[] = {0, 1, 3, 5, 6, 4, 7};
    IpoGlobals globals;
    globals.header = header;
    // One type byte per global; v1 bytes above 6 throw.
    const uchar *p = take(header.count);
    globals.types.resize(header.count);
    for (quint16 i = 0; i < header.count; ++i) {
        quint8 type = p[i];
        if (m_encoding == 1) {
            if (type > 6)
                throw std::runtime_error("Unknown v1.x global type byte: 0x" + hexByte(type));
            type = v1Types[type];
        }
        globals.types[i] = type;
    }
    return globals;
}

IpoConstants IpoReader::readConstants(const IpoRecordHeader &header)
{
    IpoConstants constants;
    constants.header = header;
    // Every constant takes at least its type byte.
    constants.values.reserve(qMin<qint64>(header.count, remaining()));
    for (quint16 i = 0; i < header.count; ++i)
        constants.values.append(m_encoding == 1 ? readConstantV1() : readConstantV2());
    return constants;
}

Value IpoReader::readConstantV2()
{
    const quint8 type = readU8();
    // Payload sizes: types 1 and 2 one byte, 3 two bytes signed, 4, 7, 8 and 9 four bytes, 5
    // eight, 6 a text line; any other type reads no payload and yields an empty Value of that
    // type.
    switch (type) {
    case 1:
        return Value::fromBool(readU8() != 0);
    case 2:
        return Value::fromInt(readU8(), ValueType::Byte);
    case 3:
        return Value::fromInt(qint16(readU16()), ValueType::Int);
    case 4:
    case 7:
    case 8:
    case 9:
        return Value::fromInt(readI32(), ValueType(type));
    case 5:
        return Value::fromReal(readDouble());
    case 6:
        return Value::fromText(readLine());
    default:
        return Value(ValueType(type));
    }
}

Value IpoReader::readConstantV1()
{
    const quint8 type = readU8();
    switch (type) {
    case 1:
        return Value::fromBool(readU8() != 0);
    case 2:
        return Value::fromInt(qint16(readU16()), ValueType::Int);
    case 3:
        return Value::fromReal(readDouble());
    case 4:
        return Value::fromText(readLine());
    case 5:
        return Value::fromInt(readI32(), ValueType::Long);
    default:
        throw std::runtime_error("Unknown v1.x constant type byte: 0x" + hexByte(type));
    }
}

void IpoReader::readItems(char kind, QList<IpoItem> &items)
{
    // Peeks without moving and stops at the first record of another kind.
    while (nextKindIs(kind)) {
        IpoItem item;
        item.header = readRecordHeader();
        item.block = readBlock(item.header);
        items.append(std::move(item));
    }
}

IpoScreen IpoReader::readScreen(const IpoRecordHeader &header)
{
    IpoScreen screen;
    screen.header = header;
    screen.mainBlock = readBlock(header);
    // An optional cycle block comes right after the main block, then lines, each followed by its
    // own items.
    if (nextKindIs('!'))
        screen.cycleBlock = readBlock(readRecordHeader());
    while (nextKindIs('"')) {
        IpoLine line;
        line.header = readRecordHeader();
        line.block = readBlock(line.header);
        readItems('#', line.subItems);
        screen.lines.append(std::move(line));
    }
    return screen;
}

IpoMenu IpoReader::readMenu(const IpoRecordHeader &header)
{
    IpoMenu menu;
    menu.header = header;
    menu.block = readBlock(header);
    readItems('$', menu.items);
    return menu;
}

IpoStateMachine IpoReader::readStateMachine(const IpoRecordHeader &header)
{
    IpoStateMachine sm;
    sm.header = header;
    sm.block = readBlock(header);
    readItems('%', sm.states);
    return sm;
}

} // namespace Inpa
