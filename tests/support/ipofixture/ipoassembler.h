#pragma once
// A small assembler over the fixture writer's instruction records.
#include "ipofixturewriter.h"

#include <QPair>

namespace IpoFixture {

// Collects a program's constants so instructions can name them by index.
class ConstantPool
{
public:
    int add(const Constant &c);
    int text(const QByteArray &latin1); // the same text twice gives the same index
    QList<Constant> constants() const { return m_constants; }
    qsizetype size() const { return m_constants.size(); }

private:
    QList<Constant> m_constants;
    QList<QByteArray> m_textKeys; // text of each constant, or a null array
};

// Builds one instruction block: opcodes and sub-codes by name, labels for jump targets,
// system functions by name, texts and reals through a constant pool.
class IpoAssembler
{
public:
    explicit IpoAssembler(ConstantPool *pool = nullptr) : m_pool(pool) {}

    IpoAssembler &append(Op op, quint8 subCode = 0, quint16 operand = 0);
    IpoAssembler &append(const Instr &instr);
    IpoAssembler &load(Scope scope, quint16 index) { return append(Op::Load, quint8(scope), index); }
    IpoAssembler &loadRef(Scope scope, quint16 index) { return append(Op::LoadRef, quint8(scope), index); }
    IpoAssembler &loadThroughRef(Scope scope, quint16 index)
    {
        return append(Op::LoadThroughRef, quint8(scope), index);
    }
    IpoAssembler &store(Scope scope, quint16 index) { return append(Op::Store, quint8(scope), index); }
    IpoAssembler &storeThroughRef(Scope scope, quint16 index)
    {
        return append(Op::StoreThroughRef, quint8(scope), index);
    }
    IpoAssembler &nop() { return append(Op::Nop); }
    IpoAssembler &pop(quint16 count = 1) { return append(Op::Pop, 0, count); }
    IpoAssembler &pushZero(TypeSub type) { return append(Op::PushZero, quint8(type)); }
    IpoAssembler &push(TypeSub type, quint16 operand)
    {
        return append(Op::PushImmediate, quint8(type), operand);
    }
    IpoAssembler &pushInt(qint16 value) { return push(TypeSub::Int, quint16(value)); }
    IpoAssembler &pushBool(bool value) { return push(TypeSub::Bool, value ? 1 : 0); }
    IpoAssembler &pushText(const QByteArray &latin1); // a constant of the pool
    IpoAssembler &pushReal(double value);             // a constant of the pool
    IpoAssembler &op(Operator code) { return append(Op::Operator, quint8(code)); }
    IpoAssembler &label(const QByteArray &name);
    IpoAssembler &jump(const QByteArray &label);
    IpoAssembler &jumpIfFalse(const QByteArray &label);
    IpoAssembler &marker() { return append(Op::PushMarker); }
    IpoAssembler &callUser(quint16 functionId)
    {
        return append(Op::Call, quint8(CallKind::User), functionId);
    }
    IpoAssembler &callSystem(const QByteArray &name); // throws std::invalid_argument for an unknown name
    IpoAssembler &callSystem(quint8 id) { return append(Op::Call, quint8(CallKind::System), id); }
    IpoAssembler &callE(const QByteArray &dllAndFunction); // the name becomes a text constant
    IpoAssembler &ret() { return append(Op::Return); }
    IpoAssembler &logTable() { return append(Op::LogTable); }

    int position() const { return int(m_code.size()); }
    // The block with every label resolved; throws std::invalid_argument for an undefined label.
    QList<Instr> code() const;

private:
    ConstantPool &pool();

    ConstantPool *m_pool;
    QList<Instr> m_code;
    QList<QPair<QByteArray, int>> m_labels;
    QList<QPair<int, QByteArray>> m_fixups; // instruction position, label
};

} // namespace IpoFixture
