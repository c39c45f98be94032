/*
 * Reads the version resource of a PE executable or library and answers queries on it. On Windows,
 * fromFile gets the block through the system's version API; elsewhere, extractResource finds the
 * block in the file bytes by walking the PE headers, the section table and the three-level
 * resource directory. fromBlock parses the block into a tree of keyed nodes with parseNode, and
 * query walks that tree by backslash-separated keys; fileVersion and translations decode values
 * from it. A failed header or bounds check gives an empty result or an invalid object.
 */
#include "peversioninfo.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

constexpr quint16 kResourceTypeVersion = 16; // RT_VERSION
// The fixed info value must begin with this signature and be at least 52 bytes long.
constexpr quint32 kFixedInfoSignature = 0xFEEF04BD;
constexpr qsizetype kFixedInfoSize = 52;
// The deepest nesting parseNode follows, so a block nesting itself cannot recurse without end.
constexpr int kMaxDepth = 8;

// Bounds-checked little-endian reads; false when the field lies outside the data.
bool readU16(const QByteArray &d, qint64 offset, quint16 &out)
{
    // For example, with 4 bytes of data, offset 2 is the last one a 16-bit read accepts.
    if (offset < 0 || offset + 2 > d.size())
        return false;
    out = qFromLittleEndian<quint16>(d.constData() + offset);
    return true;
}

bool readU32(const QByteArray &d, qint64 offset, quint32 &out)
{
    if (offset < 0 || offset + 4 > d.size())
        return false;
    out = qFromLittleEndian<quint32>(d.constData() + offset);
    return true;
}

// Rounds up to a multiple of 4; for example, 13 becomes 16 and 16 stays 16.
qsizetype align4(qsizetype v)
{
    return (v + 3) & ~qsizetype(3);
}

// The four fields of a 40-byte section header that RVA mapping needs.
struct Section
{
    quint32 virtualAddress = 0;
    quint32 virtualSize = 0;
    quint32 rawSize = 0;
    quint32 rawPointer = 0;
};

// File offset of an RVA and how many bytes of the section's raw data follow it; -1 when unmapped.
qint64 rvaToOffset(const QList<Section> &sections, quint32 rva, qint64 fileSize, qint64 *available)
{
    for (const Section &s : sections) {
        // A section covers the larger of its virtual and raw sizes, compared in 64 bits so the end
        // cannot wrap. For example, virtualAddress 0x2000, rawSize 0x400 and rawPointer 0x600 map
        // RVA 0x2010 to offset 0x610 with 0x3F0 bytes available, fewer if the file ends sooner. An
        // RVA past the raw data has no file bytes and gives -1.
        const quint64 span = qMax(s.virtualSize, s.rawSize);
        if (rva < s.virtualAddress || quint64(rva) >= quint64(s.virtualAddress) + span)
            continue;
        const quint64 delta = rva - s.virtualAddress;
        if (delta >= s.rawSize)
            return -1;
        const quint64 offset = quint64(s.rawPointer) + delta;
        if (offset >= quint64(fileSize))
            return -1;
        *available = qMin<qint64>(qint64(s.rawSize - delta), fileSize - qint64(offset));
        return qint64(offset);
    }
    return -1;
}

// A set high bit in name means a string name rather than a numeric id; a set high bit in target
// means a subdirectory rather than a data entry, and the low 31 bits are an offset from the
// resource section start.
struct DirEntry
{
    quint32 name = 0;
    quint32 target = 0;
    bool named() const { return name & 0x80000000u; }
    bool isDirectory() const { return target & 0x80000000u; }
    quint32 targetOffset() const { return target & 0x7FFFFFFFu; }
};

// Entries of the resource directory at dirOffset (relative to the resource section start).
bool readDirectory(const QByteArray &image, qint64 rsrcStart, qint64 rsrcSize, quint32 dirOffset,
                   QList<DirEntry> &entries)
{
    entries.clear();
    const qint64 dir = rsrcStart + dirOffset;
    quint16 named = 0, ids = 0;
    // The 16-byte directory header ends with the named and id entry counts at 12 and 14; the
    // 8-byte entries follow it.
    if (qint64(dirOffset) + 16 > rsrcSize || !readU16(image, dir + 12, named) ||
        !readU16(image, dir + 14, ids))
        return false;
    // The whole table must lie inside the resource section; for example, 1 named and 2 id entries
    // need dirOffset + 40 bytes.
    const qint64 count = qint64(named) + ids;
    if (qint64(dirOffset) + 16 + count * 8 > rsrcSize)
        return false;
    for (qint64 i = 0; i < count; ++i) {
        DirEntry e;
        readU32(image, dir + 16 + i * 8, e.name);
        readU32(image, dir + 16 + i * 8 + 4, e.target);
        entries.append(e);
    }
    return true;
}

} // namespace

// Decodes little-endian UTF-16 units up to the first NUL or the end; an odd last byte is ignored,
// and binary values give an empty string.
QString PeVersionInfo::Value::toText() const
{
    if (!text)
        return {};
    const qsizetype units = bytes.size() / 2;
    QString s(units, Qt::Uninitialized);
    qsizetype n = 0;
    for (; n < units; ++n) {
        const char16_t c = qFromLittleEndian<quint16>(bytes.constData() + 2 * n);
        if (c == 0)
            break;
        s[n] = QChar(c);
    }
    s.truncate(n);
    return s;
}

QByteArray PeVersionInfo::extractResource(const QByteArray &image)
{
    const qint64 size = image.size();
    // Needs at least the 64-byte DOS header, whose field at 0x3C holds the PE header offset.
    if (size < 0x40 || image[0] != 'M' || image[1] != 'Z')
        return {};
    quint32 peOffset = 0;
    readU32(image, 0x3C, peOffset);
    quint32 signature = 0;
    if (!readU32(image, peOffset, signature) || signature != 0x00004550) // "PE\0\0"
        return {};
    const qint64 coff = qint64(peOffset) + 4;
    quint16 sectionCount = 0, optionalSize = 0, magic = 0;
    // The section count is at COFF+2 and the optional header size at COFF+16; the optional header
    // follows the 20-byte COFF header and begins with the magic that tells PE32 from PE32+.
    if (!readU16(image, coff + 2, sectionCount) || !readU16(image, coff + 16, optionalSize))
        return {};
    const qint64 optional = coff + 20;
    if (!readU16(image, optional, magic))
        return {};
    qint64 dirCountAt = 0;
    // The data directory count sits at 92 or 108; after it come 8-byte directories, and the
    // resource directory is the third.
    if (magic == 0x10b)
        dirCountAt = optional + 92; // PE32
    else if (magic == 0x20b)
        dirCountAt = optional + 108; // PE32+
    else
        return {};
    quint32 dirCount = 0, rsrcRva = 0, rsrcDirSize = 0;
    const qint64 rsrcDir = dirCountAt + 4 + 2 * 8;
    // The resource directory must lie inside the optional header, as sized by its stated length,
    // and an RVA of 0 means the file has no resources.
    if (!readU32(image, dirCountAt, dirCount) || dirCount < 3 || rsrcDir + 8 > optional + optionalSize ||
        !readU32(image, rsrcDir, rsrcRva) || !readU32(image, rsrcDir + 4, rsrcDirSize) || rsrcRva == 0)
        return {};

    QList<Section> sections;
    const qint64 table = optional + optionalSize;
    // Checking that the whole table fits the file is what lets the section reads below ignore
    // their results.
    if (table + qint64(sectionCount) * 40 > size)
        return {};
    for (int i = 0; i < sectionCount; ++i) {
        Section s;
        const qint64 at = table + qint64(i) * 40;
        readU32(image, at + 8, s.virtualSize);
        readU32(image, at + 12, s.virtualAddress);
        readU32(image, at + 16, s.rawSize);
        readU32(image, at + 20, s.rawPointer);
        sections.append(s);
    }

    qint64 rsrcSize = 0;
    // The resource section's file start and raw byte count; every directory offset is checked
    // against that count.
    const qint64 rsrcStart = rvaToOffset(sections, rsrcRva, size, &rsrcSize);
    if (rsrcStart < 0)
        return {};

    // Three levels: type (RT_VERSION), name (1 preferred), language (the first).
    QList<DirEntry> entries;
    if (!readDirectory(image, rsrcStart, rsrcSize, 0, entries))
        return {};
    const DirEntry *type = nullptr;
    // There is no break, so when several entries match, the last one is used.
    for (const DirEntry &e : entries)
        if (!e.named() && e.name == kResourceTypeVersion && e.isDirectory())
            type = &e;
    if (!type)
        return {};
    const quint32 nameDir = type->targetOffset();
    if (!readDirectory(image, rsrcStart, rsrcSize, nameDir, entries) || entries.isEmpty())
        return {};
    DirEntry name = entries.first();
    for (const DirEntry &e : entries)
        if (!e.named() && e.name == 1) {
            name = e;
            break;
        }
    // A name entry pointing back at its own directory is refused, so the walk cannot loop; the
    // language level must then end in a data entry.
    if (!name.isDirectory() || name.targetOffset() == nameDir)
        return {};
    if (!readDirectory(image, rsrcStart, rsrcSize, name.targetOffset(), entries) || entries.isEmpty() ||
        entries.first().isDirectory())
        return {};

    // A data entry is 16 bytes and starts with the data's RVA and size; that RVA is mapped through
    // the sections again.
    const quint32 dataEntry = entries.first().targetOffset();
    quint32 dataRva = 0, dataSize = 0;
    if (qint64(dataEntry) + 16 > rsrcSize || !readU32(image, rsrcStart + dataEntry, dataRva) ||
        !readU32(image, rsrcStart + dataEntry + 4, dataSize))
        return {};
    qint64 available = 0;
    const qint64 dataStart = rvaToOffset(sections, dataRva, size, &available);
    // Empty data, or data longer than the raw bytes behind its RVA, is refused.
    if (dataStart < 0 || dataSize == 0 || qint64(dataSize) > available)
        return {};
    return image.mid(dataStart, dataSize);
}

// One block: wLength, wValueLength, wType, the key (UTF-16, NUL-ended), padding, value, padding, children.
// Returns the block's length, or -1 when it is malformed.
qsizetype PeVersionInfo::parseNode(const QByteArray &data, qsizetype offset, qsizetype limit, Node &node,
                                   int depth)
{
    quint16 length = 0, valueLength = 0, type = 0;
    // limit is the parent's end, so a child's header and length cannot run past its parent.
    if (depth > kMaxDepth || offset + 6 > limit || !readU16(data, offset, length) ||
        !readU16(data, offset + 2, valueLength) || !readU16(data, offset + 4, type))
        return -1;
    // A length under 6 could not cover its own header.
    if (length < 6 || offset + length > limit)
        return -1;
    const qsizetype end = offset + length;
    qsizetype pos = offset + 6;
    // The key is read one unit at a time until a NUL, which must come before the block ends.
    for (;; pos += 2) {
        quint16 c = 0;
        if (pos + 2 > end || !readU16(data, pos, c))
            return -1;
        if (c == 0)
            break;
        node.key.append(QChar(c));
    }
    // Alignment is counted from the start of data, so the block must start at offset 0 or a
    // multiple of 4.
    pos = align4(pos + 2);
    // wType 1 marks text; any other value is treated as binary.
    node.text = type == 1;
    // Text lengths count UTF-16 units; some compilers write bytes, so clamp to the block.
    const qsizetype valueBytes = node.text ? qsizetype(valueLength) * 2 : qsizetype(valueLength);
    if (pos < end)
        node.value = data.mid(pos, qMin(valueBytes, end - pos));
    pos = align4(pos + valueBytes);
    // Children follow at 4-byte boundaries while a 6-byte header still fits. A malformed child
    // stops the loop, but the children before it and the parent are kept.
    while (pos + 6 <= end) {
        Node child;
        const qsizetype childLength = parseNode(data, pos, end, child, depth + 1);
        if (childLength <= 0)
            break;
        node.children.append(child);
        pos = align4(pos + childLength);
    }
    // The stated length, not pos, is returned, so the caller steps over any trailing bytes the
    // block claims.
    return length;
}

PeVersionInfo PeVersionInfo::fromBlock(const QByteArray &block)
{
    PeVersionInfo info;
    Node root;
    // Unless the root parses with the key VS_VERSION_INFO (case ignored), the object stays
    // invalid, so query and fileVersion return nullopt and translations returns an empty list.
    if (parseNode(block, 0, block.size(), root, 0) > 0 &&
        root.key.compare(QLatin1String("VS_VERSION_INFO"), Qt::CaseInsensitive) == 0) {
        info.m_root = root;
        info.m_valid = true;
    }
    return info;
}

PeVersionInfo PeVersionInfo::fromFile(const QString &path)
{
#ifdef Q_OS_WIN
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    DWORD handle = 0;
    // A size of 0 means the file has no version info or could not be read. The system hands back
    // the version block itself, so extractResource is not used on this path.
    const DWORD size = GetFileVersionInfoSizeW(native.c_str(), &handle);
    if (size == 0)
        return {};
    QByteArray block(qsizetype(size), Qt::Uninitialized);
    if (!GetFileVersionInfoW(native.c_str(), 0, size, block.data()))
        return {};
    return fromBlock(block);
#else
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() <= 0)
        return {};
    const qint64 size = file.size();
    // A mappable file is parsed without copying; otherwise it is read whole, but only when it is
    // at most 512 MiB.
    if (uchar *mapped = file.map(0, size)) {
        // Parsed in place; the mapping lives until the file closes at the end of this scope.
        const QByteArray image = QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), size);
        return fromBlock(extractResource(image));
    }
    constexpr qint64 kMaxRead = qint64(512) * 1024 * 1024;
    if (size > kMaxRead)
        return {};
    return fromBlock(extractResource(file.readAll()));
#endif
}

std::optional<PeVersionInfo::Value> PeVersionInfo::query(const QString &subBlock) const
{
    if (!m_valid)
        return std::nullopt;
    const Node *node = &m_root;
    // Empty parts are skipped, so "\" names the root and "\A\\B" equals "\A\B"; keys compare
    // without regard to case, and the first matching child wins.
    const QStringList parts = subBlock.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const Node *next = nullptr;
        for (const Node &child : node->children)
            if (child.key.compare(part, Qt::CaseInsensitive) == 0) {
                next = &child;
                break;
            }
        if (!next)
            return std::nullopt;
        node = next;
    }
    // A node that exists but has no value bytes still gives nullopt.
    if (node->value.isEmpty())
        return std::nullopt;
    return Value{node->value, node->text};
}

std::optional<std::pair<quint32, quint32>> PeVersionInfo::fileVersion() const
{
    const std::optional<Value> fixed = query(QStringLiteral("\\"));
    if (!fixed || fixed->bytes.size() < kFixedInfoSize)
        return std::nullopt;
    quint32 signature = 0, ms = 0, ls = 0;
    readU32(fixed->bytes, 0, signature);
    readU32(fixed->bytes, 8, ms);
    readU32(fixed->bytes, 12, ls);
    if (signature != kFixedInfoSignature)
        return std::nullopt;
    return std::make_pair(ms, ls);
}

QList<PeVersionInfo::Translation> PeVersionInfo::translations() const
{
    QList<Translation> out;
    const std::optional<Value> v = query(QStringLiteral("\\VarFileInfo\\Translation"));
    if (!v)
        return out;
    // Each 4-byte entry holds a language, then a code page, 16 bits each; a short tail is ignored,
    // so 6 bytes give one translation.
    for (qsizetype at = 0; at + 4 <= v->bytes.size(); at += 4) {
        Translation t;
        readU16(v->bytes, at, t.language);
        readU16(v->bytes, at + 2, t.codePage);
        out.append(t);
    }
    return out;
}
