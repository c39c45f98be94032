/*
 * Walks an IpoProgram and flattens it into one space-separated string by chaining small
 * formatters. code renders one block, items tags each block of a list, value renders a constant by
 * type and payload, and of assembles the sections. No state is shared, and each function only
 * reads its argument.
 */
#pragma once
// One line of text for a loaded program, so loader tests compare whole programs in one go:
// "v<version>.<version2>", then globals (G:), constants (C:), functions (F<id>:), screens
// (S<id>:), menus (M<id>:) and state machines (T<id>:) in map order. Instructions are shown
// as their four bytes in hexadecimal, names as UTF-8 text.
#include "inpaengine/ipoprogram.h"

#include <QString>
#include <QStringList>

namespace ProgramDigest {

// Only the header name and the instructions of a block are printed, so other header fields never
// show in a digest. Each instruction is padded to eight hex digits: opcode 0x1, subCode 0xa and
// operand 0x2c read 010a002c. Padding widens short values but does not cut wider ones.
inline QString code(const Inpa::FunctionBlock &block)
{
    QStringList out;
    for (const Inpa::Instruction &i : block.instructions) {
        out += QStringLiteral("%1%2%3")
                   .arg(i.opcode, 2, 16, QLatin1Char('0'))
                   .arg(i.subCode, 2, 16, QLatin1Char('0'))
                   .arg(i.operand, 4, 16, QLatin1Char('0'));
    }
    // A block with no instructions still gets its brackets, e.g. name[].
    return QString::fromUtf8(block.header.name) + QLatin1Char('[') + out.join(QLatin1Char(',')) +
           QLatin1Char(']');
}

// The tag goes straight before each block with no separator, so an empty list adds nothing.
inline QString items(QChar kind, const QList<IpoItem> &list)
{
    QString out;
    for (const IpoItem &item : list)
        out += kind + code(item.block);
    return out;
}

inline QString value(const Inpa::Value &v)
{
    using P = Inpa::Value::Payload;
    // The type number comes first, so two values with equal payloads but different types still
    // differ.
    QString out = QStringLiteral("t%1").arg(int(v.type()));
    switch (v.payload()) {
    case P::None:
        return out;
    case P::Bool:
        return out + (v.boolPayload() ? QStringLiteral("=true") : QStringLiteral("=false"));
    case P::Int:
        return out + QLatin1Char('=') + QString::number(v.intPayload());
    case P::Real:
        // Seventeen significant digits are enough for distinct doubles to print differently.
        return out + QLatin1Char('=') + QString::number(v.realPayload(), 'g', 17);
    case P::Text:
        // The text is quoted but not escaped, so a quote mark inside it is printed as it is.
        return out + QStringLiteral("=\"") + QString::fromUtf8(v.textPayload()) + QLatin1Char('"');
    }
    // Reached only for a payload outside the cases above.
    return out;
}

inline QString of(const IpoProgram &p)
{
    // The version pair is always the first token, even for an otherwise empty program.
    QStringList out{QStringLiteral("v%1.%2").arg(p.version).arg(p.version2)};
    // Empty global and constant sections are left out entirely rather than printed as a bare G: or
    // C:.
    if (!p.globals.types.isEmpty()) {
        QStringList types;
        for (quint8 t : p.globals.types)
            types += QString::number(t);
        out += QStringLiteral("G:") + types.join(QLatin1Char(','));
    }
    if (!p.constants.values.isEmpty()) {
        QStringList values;
        for (const Inpa::Value &v : p.constants.values)
            values += value(v);
        out += QStringLiteral("C:") + values.join(QLatin1Char(','));
    }
    for (auto it = p.functions.cbegin(); it != p.functions.cend(); ++it)
        out += QStringLiteral("F%1:").arg(it.key()) + code(it.value());
    for (auto it = p.screens.cbegin(); it != p.screens.cend(); ++it) {
        const IpoScreen &s = it.value();
        QString line = QStringLiteral("S%1:").arg(it.key()) + code(s.mainBlock);
        // The cycle block is optional and appears, marked by !, only when present. After it, each
        // screen line starts with a quote mark and carries its sub-items tagged #.
        if (s.cycleBlock)
            line += QLatin1Char('!') + code(*s.cycleBlock);
        for (const IpoLine &l : s.lines)
            line += QLatin1Char('"') + code(l.block) + items(QLatin1Char('#'), l.subItems);
        out += line;
    }
    // Menu items are tagged $ and state-machine states %, so the three kinds of lists cannot be
    // confused in the digest.
    for (auto it = p.menus.cbegin(); it != p.menus.cend(); ++it)
        out += QStringLiteral("M%1:").arg(it.key()) + code(it.value().block) +
               items(QLatin1Char('$'), it.value().items);
    for (auto it = p.stateMachines.cbegin(); it != p.stateMachines.cend(); ++it) {
        out += QStringLiteral("T%1:").arg(it.key()) + code(it.value().block) +
               items(QLatin1Char('%'), it.value().states);
    }
    // Sections are joined with single spaces, so a test compares the whole program with one
    // string.
    return out.join(QLatin1Char(' '));
}

} // namespace ProgramDigest
