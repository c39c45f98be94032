/*
 * Builds Windows version resources and a minimal PE image to hold them. versionBlock() nests
 * blocks made by block(), which writes key, padding, value and children before patching its three
 * header words once the length is known. image() wraps a non-empty block in a DOS stub, PE and
 * optional headers and one .rsrc section. All fields are little-endian and are written at fixed
 * offsets into zero-filled buffers.
 */
#include "pebuilder.h"

#include <QtEndian>

namespace PeBuilder {

namespace {

// Overwrites bytes in place, so callers size the buffer first.
void putU16(QByteArray &d, qsizetype at, quint16 v)
{
    qToLittleEndian<quint16>(v, d.data() + at);
}

void putU32(QByteArray &d, qsizetype at, quint32 v)
{
    qToLittleEndian<quint32>(v, d.data() + at);
}

void pad4(QByteArray &d)
{
    while (d.size() % 4)
        d.append('\0');
}

// Writes each UTF-16 unit low byte first plus a two-byte terminator: "Ab" gives 41 00 62 00 00 00.
QByteArray utf16z(const QString &s)
{
    QByteArray out;
    for (const QChar c : s) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    out.append(2, '\0');
    return out;
}

// wLength, wValueLength, wType, key, padding, value, padding, children.
QByteArray block(const QString &key, const QByteArray &value, bool text, const QList<QByteArray> &children,
                 quint16 valueLength)
{
    // Reserves wLength, wValueLength and wType, which are patched after the children are appended.
    QByteArray d(6, '\0');
    d += utf16z(key);
    pad4(d);
    d += value;
    for (const QByteArray &child : children) {
        // Each child starts on a four-byte boundary; no padding follows the last child.
        pad4(d);
        d += child;
    }
    putU16(d, 0, quint16(d.size()));
    putU16(d, 2, valueLength);
    putU16(d, 4, text ? 1 : 0);
    return d;
}

QByteArray stringBlock(const QString &name, const QString &value)
{
    const QByteArray v = utf16z(value);
    // Counts the value in UTF-16 units including the terminator: "1.0" is 8 bytes, so wValueLength
    // is 4.
    return block(name, v, true, {}, quint16(v.size() / 2));
}

} // namespace

QByteArray versionBlock(const Version &version)
{
    QByteArray fixed;
    // Signature, struct version, then file and product version from the same MS/LS pair, then OS
    // and file type; all other fields stay zero.
    if (version.fixedInfo) {
        fixed = QByteArray(52, '\0');
        putU32(fixed, 0, 0xFEEF04BD);
        putU32(fixed, 4, 0x00010000);
        putU32(fixed, 8, version.fileVersionMS);
        putU32(fixed, 12, version.fileVersionLS);
        putU32(fixed, 16, version.fileVersionMS);
        putU32(fixed, 20, version.fileVersionLS);
        putU32(fixed, 40, 0x00040004); // VOS_NT_WINDOWS32
        putU32(fixed, 44, 2);          // VFT_DLL
    }
    QList<QByteArray> children;
    if (!version.tables.isEmpty()) {
        QList<QByteArray> tables;
        for (const StringTable &t : version.tables) {
            QList<QByteArray> strings;
            for (const auto &[name, value] : t.strings)
                strings.append(stringBlock(name, value));
            // Four hex digits each, lowercase: 0x0409 and 0x04B0 give "040904b0".
            const QString key = QStringLiteral("%1%2")
                                    .arg(t.language, 4, 16, QLatin1Char('0'))
                                    .arg(t.codePage, 4, 16, QLatin1Char('0'));
            tables.append(block(key, {}, true, strings, 0));
        }
        children.append(block(QStringLiteral("StringFileInfo"), {}, true, tables, 0));
    }
    if (!version.translations.isEmpty()) {
        QByteArray pairs;
        for (const auto &[language, codePage] : version.translations) {
            QByteArray p(4, '\0');
            putU16(p, 0, language);
            putU16(p, 2, codePage);
            pairs += p;
        }
        // A binary value counts bytes: two pairs give 8.
        const QByteArray var = block(QStringLiteral("Translation"), pairs, false, {}, quint16(pairs.size()));
        children.append(block(QStringLiteral("VarFileInfo"), {}, true, {var}, 0));
    }
    return block(QStringLiteral("VS_VERSION_INFO"), fixed, false, children, quint16(fixed.size()));
}

QByteArray image(const QByteArray &versionBlock, bool pe32Plus)
{
    constexpr quint32 kPeOffset = 0x40;
    constexpr quint32 kSectionRva = 0x1000;
    constexpr quint32 kRawPointer = 0x200;
    // 224 bytes for PE32, 240 for PE32+.
    const quint16 optionalSize = pe32Plus ? 240 : 224;

    // Resource section: three directory levels (type 16, name 1, language 0x409), a data entry, the data.
    QByteArray rsrc;
    if (!versionBlock.isEmpty()) {
        // Three 24-byte directory levels, then the 16-byte data entry at 72; the block itself
        // starts at 88.
        rsrc = QByteArray(3 * 24 + 16, '\0');
        auto directory = [&rsrc](qsizetype at, quint32 id, quint32 target) {
            putU16(rsrc, at + 14, 1); // one id entry
            putU32(rsrc, at + 16, id);
            putU32(rsrc, at + 20, target);
        };
        // The high bit marks an offset to a subdirectory; the last level points at the data entry
        // at 72.
        directory(0, 16, 0x80000000u | 24);
        directory(24, 1, 0x80000000u | 48);
        directory(48, 0x409, 72);
        // The data entry holds an RVA, not a file offset: 0x1000 + 88.
        putU32(rsrc, 72, kSectionRva + 88);
        putU32(rsrc, 76, quint32(versionBlock.size()));
        rsrc += versionBlock;
        // Pads the section to the 0x200 file alignment.
        while (rsrc.size() % 0x200)
            rsrc.append('\0');
    }

    QByteArray d(kRawPointer, '\0');
    d[0] = 'M';
    d[1] = 'Z';
    // e_lfanew points at the PE signature at 0x40.
    putU32(d, 0x3C, kPeOffset);
    d.replace(kPeOffset, 4, QByteArray("PE\0\0", 4));
    const qsizetype coff = kPeOffset + 4;
    putU16(d, coff, pe32Plus ? 0x8664 : 0x14C);
    putU16(d, coff + 2, rsrc.isEmpty() ? 0 : 1);
    putU16(d, coff + 16, optionalSize);
    putU16(d, coff + 18, 0x2022); // executable, large-address aware, DLL
    const qsizetype opt = coff + 20;
    putU16(d, opt, pe32Plus ? 0x20B : 0x10B);
    putU32(d, opt + 32, 0x1000); // section alignment
    putU32(d, opt + 36, 0x200);  // file alignment
    // NumberOfRvaAndSizes lies 92 bytes into a PE32 optional header and 108 into PE32+; directory
    // entry 2 (8 bytes each) is the resource table.
    const qsizetype dirCount = opt + (pe32Plus ? 108 : 92);
    putU32(d, dirCount, 16);
    if (!rsrc.isEmpty()) {
        putU32(d, dirCount + 4 + 2 * 8, kSectionRva);
        putU32(d, dirCount + 4 + 2 * 8 + 4, quint32(rsrc.size()));
        const qsizetype section = opt + optionalSize;
        d.replace(section, 8, QByteArray(".rsrc\0\0\0", 8));
        putU32(d, section + 8, quint32(rsrc.size()));
        putU32(d, section + 12, kSectionRva);
        putU32(d, section + 16, quint32(rsrc.size()));
        putU32(d, section + 20, kRawPointer);
        putU32(d, section + 36, 0x40000040); // initialised data, readable
    }
    return d + rsrc;
}

Version simpleVersion(quint32 ms, quint32 ls, const QString &company, const QString &description,
                      const QString &copyright, const QString &product)
{
    Version v;
    v.fileVersionMS = ms;
    v.fileVersionLS = ls;
    StringTable t;
    t.strings = {
        {QStringLiteral("CompanyName"), company},
        {QStringLiteral("FileDescription"), description},
        {QStringLiteral("FileVersion"),
         QStringLiteral("%1.%2.%3.%4").arg(ms >> 16).arg(ms & 0xFFFF).arg(ls >> 16).arg(ls & 0xFFFF)},
        {QStringLiteral("LegalCopyright"), copyright},
        {QStringLiteral("ProductName"), product}};
    v.tables = {t};
    v.translations = {{t.language, t.codePage}};
    return v;
}

} // namespace PeBuilder
