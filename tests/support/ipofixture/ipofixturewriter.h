#pragma once
// Writes compiled INPA script files (.IPO) for tests, byte by byte from the format's tables,
// without any engine code: the header with both version bytes, every record kind with its
// sub-records, globals and constants in the current and the v1.x encoding, the terminator
// record, and raw bytes for damaged files.
//
// Instructions, type codes and constants are given in the current numbering; a v1.x writer
// (version byte 1) encodes them back into v1.x. That translation is not invertible: v1.x has
// no encoding of the current opcode 16 (table lookup) nor of the type sub-code 0x52 (byte) of
// opcodes 8 and 17, nor of the global types 2, 8 and 9. The writer throws std::invalid_argument
// for them; write such bytes with rawInstruction() or raw() when a test needs them.
#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace IpoFixture {

// Opcodes (current numbering).
enum class Op : quint8
{
    Load = 1,
    LoadRef = 2,
    LoadThroughRef = 3,
    Nop = 4,
    Pop = 5,
    Store = 6,
    StoreThroughRef = 7,
    PushZero = 8,
    Operator = 9,
    Jump = 10,
    JumpIfFalse = 11,
    Call = 12,
    CallE = 13,
    Return = 14,
    PushMarker = 15,
    LogTable = 16,
    PushImmediate = 17
};

// Scope sub-codes of Load, LoadRef, LoadThroughRef, Store and StoreThroughRef.
enum class Scope : quint8
{
    Global = 0,
    Const = 1,
    Local = 2,
    Screen = 64,
    Menu = 65,
    StateMachine = 66
};

// Type sub-codes of PushZero and PushImmediate (current numbering).
enum class TypeSub : quint8
{
    Bool = 0x50,
    Int = 0x51,
    Byte = 0x52,
    Long = 0x53,
    Real = 0x54,
    String = 0x55,
    Reference = 0x56,
    LongLike = 0x57
};

// Operator codes of Op::Operator.
enum class Operator : quint8
{
    Add = 96,
    Subtract = 97,
    Multiply = 98,
    Divide = 99,
    Less = 100,
    Greater = 101,
    LessEqual = 102,
    GreaterEqual = 103,
    Equal = 104,
    NotEqual = 105,
    And = 106,
    Or = 107,
    Xor = 108,
    Negate = 109,
    Not = 110,
    BitAnd = 111,
    BitOr = 112,
    BitXor = 113
};

// Sub-codes of Op::Call.
enum class CallKind : quint8
{
    User = 0x80,
    System = 0x81
};

// Value type codes of the current encoding (globals and constants).
namespace Type {
constexpr quint8 Void = 0, Bool = 1, Byte = 2, Int = 3, Long = 4, Real = 5, String = 6, LongLike = 7,
                 IntLike = 8, Reference = 9;
}

// Record kinds.
namespace Kind {
constexpr quint8 End = 0, Screen = 1, Menu = 2, StateMachine = 3, Function = 5, Globals = 17, Constants = 18,
                 Cycle = '!', Line = '"', SubItem = '#', MenuItem = '$', State = '%';
}

struct Instr
{
    quint8 opcode = 0;
    quint8 subCode = 0;
    quint16 operand = 0;

    Instr() = default;
    Instr(Op op, quint8 sub = 0, quint16 operand_ = 0) : opcode(quint8(op)), subCode(sub), operand(operand_)
    {
    }
    Instr(quint8 op, quint8 sub, quint16 operand_) : opcode(op), subCode(sub), operand(operand_) {}
    bool operator==(const Instr &) const = default;
};

// A record header; texts are the file's bytes (Latin-1), written with a line feed.
struct Header
{
    quint8 kind = 0;
    QByteArray name;
    qint16 id = 0;
    qint16 aux = 0;
    QByteArray text1;
    QByteArray text2;
    quint8 flag = 0;
    std::optional<quint16> count; // by default the number of what follows
};

struct Block
{
    Header header;
    QList<Instr> code;
};

struct Line
{
    Block block;
    QList<Block> subItems;
};

// One constant by meaning, encoded by the file's version (type byte and payload).
struct Constant
{
    enum class Form
    {
        Bool,
        Byte,
        Int16,
        Int32,
        Real,
        Text,
        Bare,
        Raw
    };
    Form form = Form::Bare;
    quint8 type = 0; // current type code
    qint64 integer = 0;
    double real = 0.0;
    QByteArray bytes; // text (Latin-1, no line feed) or, for Raw, type byte and payload as written

    static Constant boolean(bool b);
    static Constant byte(quint8 b);                            // type 2, current encoding only
    static Constant int16(qint16 i);                           // type 3
    static Constant int32(qint32 i, quint8 type = Type::Long); // 4; 7, 8 and 9 current only
    static Constant realValue(double d);                       // type 5
    static Constant text(const QByteArray &latin1);            // type 6
    static Constant bare(quint8 type);                         // type byte only, current encoding
    static Constant raw(const QByteArray &typeAndPayload);
};

// The system-function table: id of a name (-1 when unknown) and name of an id (empty).
int systemFunctionId(const QByteArray &name);
QByteArray systemFunctionName(int id);

class IpoFixtureWriter
{
public:
    static constexpr const char *Magic = "TEST-Infotext";

    // Writes the file header: both version bytes and the magic line (magicLine as written).
    explicit IpoFixtureWriter(quint8 version = 2, quint8 version2 = 0,
                              const QByteArray &magicLine = QByteArray(Magic) + '\n');
    // No header at all; `encoding` (a version byte) only decides how records are encoded.
    static IpoFixtureWriter withoutHeader(quint8 encoding = 2);

    bool isV1() const { return m_version == 1; }

    // A record header and `code` as its body; the count is code.size() unless set.
    IpoFixtureWriter &record(const Header &header, const QList<Instr> &code = {});
    IpoFixtureWriter &record(const Block &block) { return record(block.header, block.code); }
    // A header alone (count 0 unless set).
    IpoFixtureWriter &recordHeader(const Header &header);

    // The helpers below set the kinds themselves.
    IpoFixtureWriter &function(qint16 id, const QByteArray &name, const QList<Instr> &code,
                               quint8 kind = Kind::Function);
    IpoFixtureWriter &screen(const Block &main, const std::optional<Block> &cycle = std::nullopt,
                             const QList<Line> &lines = {});
    IpoFixtureWriter &menu(const Block &menu, const QList<Block> &items = {});
    IpoFixtureWriter &stateMachine(const Block &machine, const QList<Block> &states = {});
    // Type codes in the current numbering, encoded for the version.
    IpoFixtureWriter &globals(const QList<quint8> &types, Header header = {});
    // Type bytes written as they are.
    IpoFixtureWriter &rawGlobals(const QByteArray &typeBytes, Header header = {});
    IpoFixtureWriter &constants(const QList<Constant> &values, Header header = {});
    // A record of another kind whose body the loader skips.
    IpoFixtureWriter &skipped(quint8 kind, const QByteArray &body, const QByteArray &name = {});
    // Kind 0, empty name, count 0: loading stops here.
    IpoFixtureWriter &terminator();

    IpoFixtureWriter &raw(const QByteArray &bytes);
    IpoFixtureWriter &rawInstruction(quint8 opcode, quint8 subCode, quint16 operand);
    IpoFixtureWriter &u8(quint8 v);
    IpoFixtureWriter &u16(quint16 v);
    IpoFixtureWriter &u32(quint32 v);
    IpoFixtureWriter &f64(double v);
    IpoFixtureWriter &text(const QByteArray &latin1); // with its line feed

    // The instruction's four bytes in this file's encoding.
    QByteArray encode(const Instr &instr) const;

    QByteArray bytes() const { return m_out; }
    qsizetype size() const { return m_out.size(); }
    bool save(const QString &path) const;

private:
    void writeHeader(const Header &header, quint16 count);
    void writeConstant(const Constant &c);

    quint8 m_version;
    QByteArray m_out;
};

} // namespace IpoFixture
