// Internal functions: string lists (growable arrays of texts) and structure buffers (byte
// arrays filled and read field by field, little-endian), with the VM's buffer operations.
// Both are capped per VM so that a hostile index or length ends the run instead of the process.
#include "base/klog.h"
#include "inpaengine/internalcall.h"
#include "inpaengine/systemfunctions.h"
#include "inpaengine/vm.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <algorithm>
#include <stdexcept>

#define INPA_LOG "inpaengine"

namespace Inpa {

namespace {

// What one entry or one buffer costs beyond its bytes, in the caps' bookkeeping.
constexpr qint64 kEntryCost = qint64(sizeof(QByteArray));
constexpr qint64 kBufferCost = 64;

// Every failing check in this file calls this before it changes any list, buffer or counter, so a
// failed call leaves the bookkeeping as it was.
[[noreturn]] void fail(const char *message)
{
    throw std::runtime_error(message);
}

// Returns the counter's current value and advances it by one; from 2147483647 it goes on at
// -2147483648.
qint32 nextHandle(qint32 &counter)
{
    const qint32 handle = counter;
    counter = qint32(quint32(counter) + 1); // wraps instead of overflowing
    return handle;
}

// The caps' charge for one list: kEntryCost per entry plus its bytes, so a list of "ab" and ""
// costs 2 * kEntryCost + 2; destroying the list subtracts exactly this.
qint64 listCost(const QList<QByteArray> &list)
{
    qint64 cost = list.size() * kEntryCost;
    for (const QByteArray &entry : list)
        cost += entry.size();
    return cost;
}

// Arguments come off last first, so the handle reference (the script's second argument) is taken
// before rc. Indexing the map creates the empty list, then the handle is written before rc is set
// to true.
void strArrayCreate(InternalCall &c) // rc, hStrArray
{
    const auto handleRef = c.reference();
    const auto rc = c.reference();
    VM &vm = c.vm;
    if (vm.stringLists.size() >= VM::kMaxStringLists)
        fail("Too many string lists");
    const qint32 handle = nextHandle(vm.nextStringListHandle);
    vm.stringLists[handle];
    if (c.trace)
        KLOG_DEBUG(INPA_LOG, "  StrArrayCreate handle=%d", handle);
    c.write(handleRef, Value::fromInt(handle));
    c.write(rc, Value::fromBool(true));
}

// Unknown handles are ignored; the list's cost is subtracted before it is erased, so
// stringListBytes drops by what the list was charged.
void strArrayDestroy(InternalCall &c) // hStrArray; also StrArrayDelete
{
    VM &vm = c.vm;
    const auto it = vm.stringLists.find(c.integer());
    if (it == vm.stringLists.end())
        return;
    vm.stringListBytes -= listCost(it->second);
    vm.stringLists.erase(it);
}

// Takes the text, then the index, then the handle. An unknown handle or a negative index writes
// nothing; an index at or past kMaxListEntries ends the run.
void strArrayWrite(InternalCall &c) // hStrArray, index, str
{
    const QByteArray text = c.text();
    const qint32 index = c.integer();
    VM &vm = c.vm;
    const auto it = vm.stringLists.find(c.integer());
    if (it == vm.stringLists.end() || index < 0)
        return;
    QList<QByteArray> &list = it->second;
    if (index >= VM::kMaxListEntries)
        fail("String list too long");
    // Example: a list of 2 entries written at index 4 with "abc" grows by 3 entries, so total =
    // stringListBytes + 3 * kEntryCost + 3 - 0; the padding entries stay empty and cost only
    // kEntryCost each.
    const qint64 grown = index >= list.size() ? (qint64(index) + 1 - list.size()) * kEntryCost : 0;
    const qint64 old = index < list.size() ? list.at(index).size() : 0;
    const qint64 total = vm.stringListBytes + grown + text.size() - old;
    // The cap is checked before the resize, so a failing write leaves both the list and the byte
    // count untouched.
    if (total > VM::kMaxStringListBytes)
        fail("String lists too large");
    if (index >= list.size())
        list.resize(qsizetype(index) + 1);
    list[index] = text;
    vm.stringListBytes = total;
}

// An unknown handle or an index outside the list yields empty text rather than an error.
void strArrayRead(InternalCall &c) // hStrArray, index, str
{
    const auto result = c.reference();
    const qint32 index = c.integer();
    const qint32 handle = c.integer();
    const auto it = c.vm.stringLists.find(handle);
    QByteArray text;
    if (it != c.vm.stringLists.end() && index >= 0 && index < it->second.size())
        text = it->second.at(index);
    c.write(result, Value::fromText(text));
}

void strArrayCount(InternalCall &c) // hStrArray, ElementCount
{
    const auto result = c.reference();
    const auto it = c.vm.stringLists.find(c.integer());
    c.write(result, Value::fromInt(it == c.vm.stringLists.end() ? 0 : qint32(it->second.size())));
}

// length is the script's last argument, so it is taken before the handle reference; the new handle
// is written as a Long.
void createStructure(InternalCall &c) // handle, length
{
    const qint32 length = c.integer();
    const auto handleRef = c.reference();
    const qint32 handle = c.vm.createBuffer(length);
    if (c.trace)
        KLOG_DEBUG(INPA_LOG, "  CreateStructure length=%d handle=%d", length, handle);
    c.write(handleRef, Value::fromInt(handle, ValueType::Long));
}

void setStructureMode(InternalCall &c) // ReadWrite
{
    // 0 makes the Structure* calls below write into buffers; any other value makes them read.
    c.vm.structureMode = c.integer();
    if (c.trace)
        KLOG_DEBUG(INPA_LOG, "  SetStructureMode mode=%d", c.vm.structureMode);
}

// StructureByte (1), StructureInt (2) and StructureLong (4): handle, Offset, value.
template <int Width> void structureNumber(InternalCall &c)
{
    constexpr const char *kName = Width == 1   ? "StructureByte"
                                  : Width == 2 ? "StructureInt"
                                               : "StructureLong";
    // value is taken as it lies on the stack: in write mode it is resolved to the number to store
    // (0 when missing), in read mode it is the reference the result goes to.
    const auto value = c.take();
    const qint32 offset = c.integer();
    const qint32 handle = c.integer();
    VM &vm = c.vm;
    if (vm.structureMode == 0) {
        const qint32 v = value ? c.ctx.resolveReference(*value).toInt() : 0;
        if (Width == 1)
            vm.setBufferByte(handle, offset, v);
        else if (Width == 2)
            vm.setBufferWord(handle, offset, v);
        else
            vm.setBufferDword(handle, offset, v);
        if (c.trace)
            KLOG_DEBUG(INPA_LOG, "  %s WRITE handle=%d offset=%d val=%d", kName, handle, offset, v);
        return;
    }
    Value read;
    // A byte reads 0 to 255, while the word is sign-extended: bytes FF FF read 0xFFFF and give -1.
    if (Width == 1)
        read = Value::fromInt(vm.bufferByte(handle, offset), ValueType::Byte);
    else if (Width == 2)
        read = Value::fromInt(qint16(vm.bufferWord(handle, offset)));
    else
        read = Value::fromInt(qint32(vm.bufferDword(handle, offset)), ValueType::Long);
    if (c.trace)
        KLOG_DEBUG(INPA_LOG, "  %s READ handle=%d offset=%d val=%d", kName, handle, offset, read.toInt());
    c.write(value, read);
}

void structureString(InternalCall &c) // handle, Offset, length, value
{
    const auto value = c.take();
    const qint32 length = c.integer();
    const qint32 offset = c.integer();
    const qint32 handle = c.integer();
    VM &vm = c.vm;
    if (vm.structureMode == 0) {
        vm.setBufferText(handle, offset, value ? c.ctx.resolveReference(*value).toString() : QByteArray());
        if (c.trace)
            KLOG_DEBUG(INPA_LOG, "  StructureString WRITE handle=%d offset=%d", handle, offset);
        return;
    }
    // A length of 0 or less reads up to 256 bytes; write mode above ignores length and cuts the
    // text at the buffer's end.
    const QByteArray text = vm.bufferText(handle, offset, length > 0 ? length : 256);
    if (c.trace)
        KLOG_DEBUG(INPA_LOG, "  StructureString READ handle=%d offset=%d val='%s'", handle, offset,
                   toLogText(QString::fromUtf8(text)).toLatin1().constData());
    c.write(value, Value::fromText(text));
}

// The buffer when the field [position, position + width) lies inside it, else nullptr.
template <typename Buffers> auto *field(Buffers &buffers, qint32 handle, qint32 position, qint64 width)
{
    const auto it = buffers.find(handle);
    // position + width is summed in 64 bits so a position near the qint32 maximum cannot wrap past
    // the size check. Buffers may be const, giving a const pointer to the readers and a mutable
    // one to the setters.
    if (it == buffers.end() || position < 0 || qint64(position) + width > it->second.size())
        return decltype(&it->second)(nullptr);
    return &it->second;
}

} // namespace

void addListFunctions(InternalTable &t)
{
    t[140] = strArrayCreate;
    t[141] = strArrayDestroy;
    t[142] = strArrayWrite;
    t[143] = strArrayRead;
    t[144] = strArrayCount;
    // 141 and 145 share one function, as 156 to 158 share one template through their width.
    t[145] = strArrayDestroy; // StrArrayDelete
    t[154] = createStructure;
    t[155] = setStructureMode;
    t[156] = structureNumber<1>;
    t[157] = structureNumber<2>;
    t[158] = structureNumber<4>;
    t[159] = structureString;
}

qint32 VM::createBuffer(qint32 size)
{
    // Each buffer is charged its size plus kBufferCost, so even empty buffers count: a 10-byte
    // buffer adds 74 to bufferBytes. All checks come before a handle is drawn.
    if (size < 0)
        fail("Negative structure length");
    if (buffers.size() >= kMaxBuffers)
        fail("Too many buffers");
    const qint64 total = bufferBytes + size + kBufferCost;
    if (total > kMaxBufferBytes)
        fail("Buffer too large");
    const qint32 handle = nextHandle(nextBufferHandle);
    buffers[handle] = QByteArray(qsizetype(size), '\0');
    bufferBytes = total;
    return handle;
}

quint8 VM::bufferByte(qint32 handle, qint32 position) const
{
    const QByteArray *b = field(buffers, handle, position, 1);
    // An unknown handle or a position outside the buffer reads 0, as in the word and dword
    // readers.
    return b ? quint8(b->at(position)) : 0;
}

quint16 VM::bufferWord(qint32 handle, qint32 position) const
{
    const QByteArray *b = field(buffers, handle, position, 2);
    if (!b)
        return 0;
    // Little-endian: bytes 34 12 at position read 0x1234.
    return quint16(quint8(b->at(position)) | (quint8(b->at(position + 1)) << 8));
}

quint32 VM::bufferDword(qint32 handle, qint32 position) const
{
    const QByteArray *b = field(buffers, handle, position, 4);
    if (!b)
        return 0;
    quint32 v = 0;
    // Builds from the highest byte down, so bytes 01 02 03 04 give 0x04030201.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | quint8(b->at(position + i));
    return v;
}

QByteArray VM::bufferText(qint32 handle, qint32 position, qint32 maxLength) const
{
    // Only position must lie inside the buffer; mid clamps the length at its end and the text
    // stops at the first NUL. Example: buffer "ab\0cd", position 0, maxLength 5 gives "ab".
    const QByteArray *b = field(buffers, handle, position, 1);
    if (!b || maxLength <= 0)
        return QByteArray();
    QByteArray text = b->mid(position, maxLength);
    const qsizetype zero = text.indexOf('\0');
    if (zero >= 0)
        text.truncate(zero);
    return text;
}

void VM::setBufferByte(qint32 handle, qint32 position, qint32 value)
{
    // Only the low 8 bits are stored, so 0x1FF becomes 0xFF; an out-of-range position writes
    // nothing.
    if (QByteArray *b = field(buffers, handle, position, 1))
        (*b)[position] = char(value & 0xFF);
}

void VM::setBufferWord(qint32 handle, qint32 position, qint32 value)
{
    if (QByteArray *b = field(buffers, handle, position, 2)) {
        (*b)[position] = char(value & 0xFF);
        (*b)[position + 1] = char((value >> 8) & 0xFF);
    }
}

void VM::setBufferDword(qint32 handle, qint32 position, qint32 value)
{
    if (QByteArray *b = field(buffers, handle, position, 4)) {
        // Cast to unsigned so the shifts also spread negative values: -1 stores FF FF FF FF.
        const quint32 v = quint32(value);
        for (int i = 0; i < 4; ++i)
            (*b)[position + i] = char((v >> (8 * i)) & 0xFF);
    }
}

void VM::setBufferText(qint32 handle, qint32 position, const QByteArray &text)
{
    QByteArray *b = field(buffers, handle, position, 1);
    if (!b)
        return;
    // Example: an 8-byte buffer at position 5 has room 3; "abcdef" stores "abc" with no
    // terminator, while "ab" stores "ab" and a NUL after it.
    const qsizetype room = b->size() - position;
    const qsizetype n = qMin(text.size(), room);
    char *data = b->data(); // detaches once
    std::copy_n(text.constData(), n, data + position);
    if (n < room)
        data[position + n] = '\0';
}

} // namespace Inpa
