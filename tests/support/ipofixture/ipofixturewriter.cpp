/*
 * Serialises test programs into a little-endian byte stream kept in m_out. The constructor writes
 * two version bytes and a magic line. record, function, screen, menu, stateMachine, globals,
 * constants and skipped then append header-led records, and terminator closes the stream. Every
 * header uses the one layout of writeHeader, whose count defaults to the number of instructions,
 * type bytes, constants or body bytes that follow. For a v1.x writer (isV1), instructions, global
 * types and constants are translated to that encoding, and anything it lacks throws
 * std::invalid_argument. save writes the finished stream to a file.
 */
#include "ipofixturewriter.h"

#include <QFile>

#include <cstring>
#include <stdexcept>
#include <string>

namespace IpoFixture {

namespace {

// Pairs a system-function id with its name. systemFunctionId and systemFunctionName search the
// table below in opposite directions.
struct SystemFunction
{
    int id;
    const char *name;
};

// The system-function table: ids 0 to 161 without 25, 53 and 160.
const SystemFunction kSystemFunctions[] = {
    {0, "setmenutitle"},
    {1, "setmenu"},
    {2, "setitem"},
    {3, "settitle"},
    {4, "setscreen"},
    {5, "setstatemachine"},
    {6, "setstate"},
    {7, "callstatemachine"},
    {8, "returnstatemachine"},
    {9, "settimer"},
    {10, "testtimer"},
    {11, "setjobstatus"},
    {12, "exit"},
    {13, "exitwindows"},
    {14, "scriptselect"},
    {15, "scriptchange"},
    {16, "select"},
    {17, "deselect"},
    {18, "control"},
    {19, "start"},
    {20, "stop"},
    {21, "getapistring"},
    {22, "togglelist"},
    {23, "printscreen"},
    {24, "printfile"},
    {26, "setcolor"},
    {27, "delay"},
    {28, "getdate"},
    {29, "gettime"},
    {30, "realtostring"},
    {31, "stringtoreal"},
    {32, "inttostring"},
    {33, "stringtoint"},
    {34, "hexconvert"},
    {35, "strcat"},
    {36, "strlen"},
    {37, "midstr"},
    {38, "realtoint"},
    {39, "inttoreal"},
    {40, "bytetoint"},
    {41, "inttolong"},
    {42, "longtoreal"},
    {43, "PEMInitialisiere"},
    {44, "PEMProtokollKopf"},
    {45, "PEMProtokollZeile"},
    {46, "PEMSGZ_Kopfzeile"},
    {47, "PEMTrennLinie"},
    {48, "PEMEndLinie"},
    {49, "PEMLoescheTabZeilenPuffer"},
    {50, "PEMUebertrageTabZeilenPuffer"},
    {51, "PEMProtokollAusgabe"},
    {52, "PEMDruckeEtikett"},
    {54, "PEMPrintFormular"},
    {55, "PEMPrinter_ff"},
    {56, "PEMFree_mem"},
    {57, "PEMLoad_formular"},
    {58, "PEMDefault_druckfeld"},
    {59, "PEMDefault_besetzen"},
    {60, "PEMForget_formular"},
    {61, "PEMWrite_druckfeld"},
    {62, "getinputstate"},
    {63, "inputtext"},
    {64, "inputnum"},
    {65, "inputhex"},
    {66, "inputdigital"},
    {67, "input2text"},
    {68, "input2hexnum"},
    {69, "input2hex"},
    {70, "inputint"},
    {71, "input2int"},
    {72, "text"},
    {73, "textout"},
    {74, "ftextout"},
    {75, "digitalout"},
    {76, "analogout"},
    {77, "multianalogout"},
    {78, "hexdump"},
    {79, "ftextclear"},
    {80, "clearrect"},
    {81, "blankscreen"},
    {82, "messagebox"},
    {83, "infobox"},
    {84, "userboxopen"},
    {85, "userboxclose"},
    {86, "userboxftextout"},
    {87, "userboxclear"},
    {88, "userboxsetcolor"},
    {89, "winhelp"},
    {90, "winhelpkey"},
    {91, "callwin"},
    {92, "viewopen"},
    {93, "viewclose"},
    {94, "simnum"},
    {95, "simdigital"},
    {96, "INPAapiInit"},
    {97, "INPAapiEnd"},
    {98, "INPAapiJob"},
    {99, "INPAapiResultText"},
    {100, "INPAapiResultInt"},
    {101, "INPAapiResultSets"},
    {102, "INPAapiResultDigital"},
    {103, "INPAapiResultAnalog"},
    {104, "INPAapiResultBinary"},
    {105, "INPAapiCheckJobStatus"},
    {106, "INPAapiFsLesen2"},
    {107, "INPAapiFsLesen"},
    {108, "INPAapiFsMode"},
    {109, "INP1apiInit"},
    {110, "INP1apiEnd"},
    {111, "INP1apiJob"},
    {112, "INP1apiState"},
    {113, "INP1apiResultText"},
    {114, "INP1apiResultInt"},
    {115, "INP1apiResultSets"},
    {116, "INP1apiResultReal"},
    {117, "INP1apiResultBinary"},
    {118, "INP1apiErrorCode"},
    {119, "INP1apiErrorText"},
    {120, "GetBinaryDataString"},
    {121, "fileopen"},
    {122, "fileclose"},
    {123, "filewrite"},
    {124, "fileread"},
    {125, "DTMFindLogUnit"},
    {126, "DTMGetSGVar"},
    {127, "DTMGetSGArt"},
    {128, "DTMGetVarWert"},
    {129, "DTMSetupGetVarWert"},
    {130, "DTMSetupGetStartPosition"},
    {131, "DTMSetupGetNextAssoc"},
    {132, "DTMLogUnitEintragen"},
    {133, "DTMSGEintragen"},
    {134, "DTMLoescheAuftrag"},
    {135, "DTMVariableEintragen"},
    {136, "DTMVariableLoeschen"},
    {137, "DTMLoescheAlleVariablen"},
    {138, "DTMSetupVariableEintragen"},
    {139, "DTMSetupVariableLoeschen"},
    {140, "StrArrayCreate"},
    {141, "StrArrayDestroy"},
    {142, "StrArrayWrite"},
    {143, "StrArrayRead"},
    {144, "StrArrayGetElementCount"},
    {145, "StrArrayDelete"},
    {146, "SPSInit"},
    {147, "SPSEnd"},
    {148, "SPSLeseVonSPS"},
    {149, "SPSSendeAnSPS"},
    {150, "SPSLeseVakWerte"},
    {151, "ApiJobFsLesenFAB"},
    {152, "ApiResultFsLesenFAB"},
    {153, "ELDIOpenStartDialog"},
    {154, "CreateStructure"},
    {155, "SetStructureMode"},
    {156, "StructureByte"},
    {157, "StructureInt"},
    {158, "StructureLong"},
    {159, "StructureString"},
    {161, "setitemrepeat"},
};

[[noreturn]] void notInV1(const char *what, int code)
{
    // Every v1.x translation failure ends here and names the value, for example "v1.x has no
    // encoding of opcode 16".
    throw std::invalid_argument(std::string("v1.x has no encoding of ") + what + " " + std::to_string(code));
}

// Current opcode -> v1.x opcode; v1.x 13, 14, 15, 16 read as 14, 15, 13, 17.
quint8 v1Opcode(quint8 opcode)
{
    switch (opcode) {
    case 14:
        return 13;
    case 15:
        return 14;
    case 13:
        return 15;
    case 17:
        return 16;
    case 16:
        // notInV1 never returns, so case 16 does not fall through to default.
        notInV1("opcode", opcode);
    default:
        return opcode;
    }
}

// Type sub-codes of opcodes 8 and 17: v1.x 0x52, 0x53, 0x54 read as 0x54, 0x55, 0x53.
quint8 v1SubCode(quint8 opcode, quint8 subCode)
{
    // The test uses the current opcode. encode translates the sub-code first, because after
    // v1Opcode a 17 would be 16 and would no longer match.
    if (opcode != 8 && opcode != 17)
        return subCode;
    switch (subCode) {
    case 0x54:
        return 0x52;
    case 0x55:
        return 0x53;
    case 0x53:
        return 0x54;
    case 0x52:
        // Current 0x52 has no v1.x sub-code and throws.
        notInV1("type sub-code", subCode);
    default:
        return subCode;
    }
}

// Current global type code -> v1.x type byte.
quint8 v1GlobalType(quint8 type)
{
    // The seven listed types map to v1.x bytes 0 to 6, and any other type code throws.
    switch (type) {
    case Type::Void:
        return 0;
    case Type::Bool:
        return 1;
    case Type::Int:
        return 2;
    case Type::Real:
        return 3;
    case Type::String:
        return 4;
    case Type::Long:
        return 5;
    case Type::LongLike:
        return 6;
    default:
        notInV1("global type", type);
    }
}

} // namespace

// A case-sensitive linear search. It returns -1 for an unknown name, which
// IpoAssembler::callSystem turns into an exception.
int systemFunctionId(const QByteArray &name)
{
    for (const SystemFunction &f : kSystemFunctions) {
        if (name == f.name)
            return f.id;
    }
    return -1;
}

// An id absent from the table gives a null QByteArray.
QByteArray systemFunctionName(int id)
{
    for (const SystemFunction &f : kSystemFunctions) {
        if (f.id == id)
            return f.name;
    }
    return QByteArray();
}

// Each factory sets form and type together. form chooses the payload layout, and type is the byte
// written before it in the current encoding. Here true is stored as 1 and false as 0 in integer.
Constant Constant::boolean(bool b)
{
    Constant c;
    c.form = Form::Bool;
    c.type = Type::Bool;
    c.integer = b ? 1 : 0;
    return c;
}

Constant Constant::byte(quint8 b)
{
    Constant c;
    c.form = Form::Byte;
    c.type = Type::Byte;
    c.integer = b;
    return c;
}

Constant Constant::int16(qint16 i)
{
    Constant c;
    c.form = Form::Int16;
    c.type = Type::Int;
    c.integer = i;
    return c;
}

// Only int32 takes its type from the caller. In v1.x it can be written only when that type is
// Type::Long.
Constant Constant::int32(qint32 i, quint8 type)
{
    Constant c;
    c.form = Form::Int32;
    c.type = type;
    c.integer = i;
    return c;
}

Constant Constant::realValue(double d)
{
    Constant c;
    c.form = Form::Real;
    c.type = Type::Real;
    c.real = d;
    return c;
}

Constant Constant::text(const QByteArray &latin1)
{
    Constant c;
    c.form = Form::Text;
    c.type = Type::String;
    c.bytes = latin1;
    return c;
}

// A bare constant writes just its type byte in the current encoding. v1.x has no form for it and
// throws.
Constant Constant::bare(quint8 type)
{
    Constant c;
    c.form = Form::Bare;
    c.type = type;
    return c;
}

// The bytes are written unchanged in both encodings, type byte included, so any layout can be
// produced.
Constant Constant::raw(const QByteArray &typeAndPayload)
{
    Constant c;
    c.form = Form::Raw;
    c.bytes = typeAndPayload;
    return c;
}

// The stream starts with version, version2 and the magic line, in that order. Only version is
// kept, in m_version.
IpoFixtureWriter::IpoFixtureWriter(quint8 version, quint8 version2, const QByteArray &magicLine)
    : m_version(version)
{
    u8(version);
    u8(version2);
    raw(magicLine);
}

IpoFixtureWriter IpoFixtureWriter::withoutHeader(quint8 encoding)
{
    // The writer keeps encoding's version but drops the bytes the constructor wrote, so the stream
    // starts empty.
    IpoFixtureWriter w(encoding);
    w.m_out.clear();
    return w;
}

IpoFixtureWriter &IpoFixtureWriter::raw(const QByteArray &bytes)
{
    m_out += bytes;
    return *this;
}

IpoFixtureWriter &IpoFixtureWriter::u8(quint8 v)
{
    m_out += char(v);
    return *this;
}

IpoFixtureWriter &IpoFixtureWriter::u16(quint16 v)
{
    // Low byte first: 0x1234 is written as 0x34, 0x12.
    m_out += char(v & 0xFF);
    m_out += char(v >> 8);
    return *this;
}

IpoFixtureWriter &IpoFixtureWriter::u32(quint32 v)
{
    // Low byte first, like u16.
    for (int i = 0; i < 4; ++i)
        m_out += char((v >> (8 * i)) & 0xFF);
    return *this;
}

IpoFixtureWriter &IpoFixtureWriter::f64(double v)
{
    quint64 bits;
    // memcpy copies the double's bit pattern, and its eight bytes are then written low byte first.
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i)
        m_out += char((bits >> (8 * i)) & 0xFF);
    return *this;
}

IpoFixtureWriter &IpoFixtureWriter::text(const QByteArray &latin1)
{
    // A text has no length prefix, and the newline ends it.
    m_out += latin1;
    m_out += '\n';
    return *this;
}

QByteArray IpoFixtureWriter::encode(const Instr &instr) const
{
    quint8 opcode = instr.opcode;
    quint8 subCode = instr.subCode;
    if (isV1()) {
        subCode = v1SubCode(opcode, subCode); // decided on the current opcode
        opcode = v1Opcode(opcode);
    }
    // Each instruction is four bytes: opcode, sub-code, then the operand's low and high bytes.
    QByteArray out(4, '\0');
    out[0] = char(opcode);
    out[1] = char(subCode);
    out[2] = char(instr.operand & 0xFF);
    out[3] = char(instr.operand >> 8);
    return out;
}

// The bytes go out exactly as given, with no v1.x translation, so the encoder's translation and
// checks are bypassed.
IpoFixtureWriter &IpoFixtureWriter::rawInstruction(quint8 opcode, quint8 subCode, quint16 operand)
{
    u8(opcode);
    u8(subCode);
    return u16(operand);
}

void IpoFixtureWriter::writeHeader(const Header &header, quint16 count)
{
    // Layout: kind byte, name line, 16-bit id and aux, two text lines, flag byte, 16-bit count. A
    // count set in the header wins over the computed one, so a count can disagree with the body.
    u8(header.kind);
    text(header.name);
    // id and aux are cut to 16 bits, so an id of -1 is written as FF FF.
    u16(quint16(header.id));
    u16(quint16(header.aux));
    text(header.text1);
    text(header.text2);
    u8(header.flag);
    u16(header.count.value_or(count));
}

IpoFixtureWriter &IpoFixtureWriter::recordHeader(const Header &header)
{
    // The header is written alone, with a computed count of 0.
    writeHeader(header, 0);
    return *this;
}

IpoFixtureWriter &IpoFixtureWriter::record(const Header &header, const QList<Instr> &code)
{
    // The count is the number of instructions, and each is then encoded in four bytes.
    writeHeader(header, quint16(code.size()));
    for (const Instr &instr : code)
        m_out += encode(instr);
    return *this;
}

IpoFixtureWriter &IpoFixtureWriter::function(qint16 id, const QByteArray &name, const QList<Instr> &code,
                                             quint8 kind)
{
    Header h;
    h.kind = kind;
    h.name = name;
    h.id = id;
    return record(h, code);
}

namespace {

// The block is taken by value, so the caller's header keeps its own kind.
Block withKind(Block block, quint8 kind)
{
    block.header.kind = kind;
    return block;
}

} // namespace

IpoFixtureWriter &IpoFixtureWriter::screen(const Block &main, const std::optional<Block> &cycle,
                                           const QList<Line> &lines)
{
    // The screen block comes first, then the optional cycle block, then each line followed by its
    // sub-items. Each block's kind is overwritten to match its place.
    record(withKind(main, Kind::Screen));
    if (cycle)
        record(withKind(*cycle, Kind::Cycle));
    for (const Line &line : lines) {
        record(withKind(line.block, Kind::Line));
        for (const Block &item : line.subItems)
            record(withKind(item, Kind::SubItem));
    }
    return *this;
}

IpoFixtureWriter &IpoFixtureWriter::menu(const Block &menu, const QList<Block> &items)
{
    // The menu record comes first and its items after it, each with its kind forced.
    record(withKind(menu, Kind::Menu));
    for (const Block &item : items)
        record(withKind(item, Kind::MenuItem));
    return *this;
}

IpoFixtureWriter &IpoFixtureWriter::stateMachine(const Block &machine, const QList<Block> &states)
{
    // The machine record comes first and its states after it, each with its kind forced.
    record(withKind(machine, Kind::StateMachine));
    for (const Block &state : states)
        record(withKind(state, Kind::State));
    return *this;
}

IpoFixtureWriter &IpoFixtureWriter::globals(const QList<quint8> &types, Header header)
{
    QByteArray bytes;
    for (quint8 type : types)
        bytes += char(isV1() ? v1GlobalType(type) : type);
    return rawGlobals(bytes, header);
}

IpoFixtureWriter &IpoFixtureWriter::rawGlobals(const QByteArray &typeBytes, Header header)
{
    // The kind is forced to Globals, and the default count is the number of type bytes.
    header.kind = Kind::Globals;
    writeHeader(header, quint16(typeBytes.size()));
    return raw(typeBytes);
}

IpoFixtureWriter &IpoFixtureWriter::constants(const QList<Constant> &values, Header header)
{
    header.kind = Kind::Constants;
    // The count is the number of constants, not of bytes, because each constant's size depends on
    // its form.
    writeHeader(header, quint16(values.size()));
    for (const Constant &c : values)
        writeConstant(c);
    return *this;
}

void IpoFixtureWriter::writeConstant(const Constant &c)
{
    using Form = Constant::Form;
    // Raw constants skip both encodings.
    if (c.form == Form::Raw) {
        raw(c.bytes);
        return;
    }
    if (isV1()) {
        switch (c.form) {
        case Form::Bool:
            // v1.x writes its own type byte for each form, 1 for bool through 5 for long, and
            // ignores c.type. The exception is Int32, which must carry Type::Long.
            u8(1).u8(c.integer ? 1 : 0);
            return;
        case Form::Int16:
            u8(2).u16(quint16(c.integer));
            return;
        case Form::Real:
            u8(3).f64(c.real);
            return;
        case Form::Text:
            u8(4).text(c.bytes);
            return;
        case Form::Int32:
            if (c.type != Type::Long)
                notInV1("constant type", c.type);
            u8(5).u32(quint32(c.integer));
            return;
        default:
            notInV1("constant type", c.type);
        }
    }
    // The current encoding writes c.type as given, then a payload by form. That is one byte for
    // Bool and Byte, two, four or eight bytes for the numbers, a newline-ended line for text, and
    // nothing for Bare.
    u8(c.type);
    switch (c.form) {
    case Form::Bool:
    case Form::Byte:
        u8(quint8(c.integer));
        break;
    case Form::Int16:
        u16(quint16(c.integer));
        break;
    case Form::Int32:
        u32(quint32(c.integer));
        break;
    case Form::Real:
        f64(c.real);
        break;
    case Form::Text:
        text(c.bytes);
        break;
    case Form::Bare:
    case Form::Raw:
        break;
    }
}

// Writes a record of any kind whose body is opaque bytes. The default count is the body's length
// in bytes.
IpoFixtureWriter &IpoFixtureWriter::skipped(quint8 kind, const QByteArray &body, const QByteArray &name)
{
    Header h;
    h.kind = kind;
    h.name = name;
    writeHeader(h, quint16(body.size()));
    return raw(body);
}

IpoFixtureWriter &IpoFixtureWriter::terminator()
{
    // A default-constructed header closes the stream.
    return recordHeader(Header{});
}

bool IpoFixtureWriter::save(const QString &path) const
{
    QFile file(path);
    // Succeeds only when the file opens and every byte is written. An existing file is truncated
    // first.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(m_out) == m_out.size();
}

} // namespace IpoFixture
