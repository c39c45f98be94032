/*
 * Implements the constant pool and the block assembler. Emitting methods append Instr records to
 * m_code and return the assembler for chaining. Texts and reals go through the pool, and each jump
 * records a fixup naming its label. code() resolves these only when called, so a jump may name a
 * label defined later.
 */
#include "ipoassembler.h"

#include <stdexcept>

namespace IpoFixture {

int ConstantPool::add(const Constant &c)
{
    m_constants.append(c);
    // Keeps m_textKeys index-aligned with m_constants. A null key marks a constant added directly,
    // which text() does not reuse.
    m_textKeys.append(QByteArray());
    return int(m_constants.size() - 1);
}

int ConstantPool::text(const QByteArray &latin1)
{
    for (qsizetype i = 0; i < m_textKeys.size(); ++i) {
        if (m_constants[i].form == Constant::Form::Text && m_textKeys[i] == latin1)
            return int(i);
    }
    const int index = add(Constant::text(latin1));
    m_textKeys[index] = latin1;
    return index;
}

ConstantPool &IpoAssembler::pool()
{
    // Only texts, reals and callE need a pool. Without one they throw, and all other instructions
    // still work.
    if (!m_pool)
        throw std::invalid_argument("this assembler has no constant pool");
    return *m_pool;
}

IpoAssembler &IpoAssembler::append(Op op, quint8 subCode, quint16 operand)
{
    return append(Instr(op, subCode, operand));
}

IpoAssembler &IpoAssembler::append(const Instr &instr)
{
    m_code.append(instr);
    return *this;
}

IpoAssembler &IpoAssembler::pushText(const QByteArray &latin1)
{
    return load(Scope::Const, quint16(pool().text(latin1)));
}

IpoAssembler &IpoAssembler::pushReal(double value)
{
    return load(Scope::Const, quint16(pool().add(Constant::realValue(value))));
}

IpoAssembler &IpoAssembler::label(const QByteArray &name)
{
    for (const auto &l : std::as_const(m_labels)) {
        if (l.first == name)
            throw std::invalid_argument("label defined twice: " + name.toStdString());
    }
    m_labels.append({name, position()});
    return *this;
}

IpoAssembler &IpoAssembler::jump(const QByteArray &label)
{
    // The fixup holds this jump's position, taken before the append. Its operand stays 0 until
    // code() patches it.
    m_fixups.append({position(), label});
    return append(Op::Jump);
}

IpoAssembler &IpoAssembler::jumpIfFalse(const QByteArray &label)
{
    m_fixups.append({position(), label});
    return append(Op::JumpIfFalse);
}

IpoAssembler &IpoAssembler::callSystem(const QByteArray &name)
{
    const int id = systemFunctionId(name);
    if (id < 0)
        throw std::invalid_argument("unknown system function: " + name.toStdString());
    return callSystem(quint8(id));
}

IpoAssembler &IpoAssembler::callE(const QByteArray &dllAndFunction)
{
    return append(Op::CallE, 0, quint16(pool().text(dllAndFunction)));
}

QList<Instr> IpoAssembler::code() const
{
    // code() patches a copy, so m_code keeps zero operands and code() can be called again after
    // more instructions.
    QList<Instr> code = m_code;
    for (const auto &fixup : m_fixups) {
        int target = -1;
        for (const auto &l : m_labels) {
            if (l.first == fixup.second)
                target = l.second;
        }
        if (target < 0)
            throw std::invalid_argument("undefined label: " + fixup.second.toStdString());
        // For example, label "end" at 5 and a jump at 2 give code[2].operand == 5, an absolute
        // instruction index.
        code[fixup.first].operand = quint16(target);
    }
    return code;
}

} // namespace IpoFixture
