#pragma once
// One compiled INPA script (.IPO) as loaded: read-only once the loader has returned it.
// Texts are UTF-8 byte strings (the file's Latin-1 bytes converted).
#include "inpaengine/value.h"

#include <QByteArray>
#include <QList>
#include <QMap>

#include <optional>

struct IpoRecordHeader
{
    quint8 kind = 0;
    QByteArray name;
    qint16 id = 0;
    qint16 aux = 0;   // function key of a menu item
    QByteArray text1; // label of a menu item
    QByteArray text2;
    quint8 flag = 0;
    quint16 count = 0; // instructions, type bytes, constants or skipped bytes that follow

    bool operator==(const IpoRecordHeader &) const = default;
};

namespace Inpa {

struct Instruction
{
    quint8 opcode = 0;
    quint8 subCode = 0;
    quint16 operand = 0;

    bool operator==(const Instruction &) const = default;
};

struct FunctionBlock
{
    IpoRecordHeader header;
    QList<Instruction> instructions; // the position in this list is the program counter

    bool operator==(const FunctionBlock &) const = default;
};

} // namespace Inpa

struct IpoItem
{
    IpoRecordHeader header;
    Inpa::FunctionBlock block;

    bool operator==(const IpoItem &) const = default;
};

struct IpoLine
{
    IpoRecordHeader header;
    Inpa::FunctionBlock block;
    QList<IpoItem> subItems;

    bool operator==(const IpoLine &) const = default;
};

struct IpoScreen
{
    IpoRecordHeader header;
    Inpa::FunctionBlock mainBlock;
    std::optional<Inpa::FunctionBlock> cycleBlock;
    QList<IpoLine> lines;

    bool operator==(const IpoScreen &) const = default;
};

struct IpoMenu
{
    IpoRecordHeader header;
    Inpa::FunctionBlock block;
    QList<IpoItem> items;

    bool operator==(const IpoMenu &) const = default;
};

// Loaded and kept; the engine never runs state machines.
struct IpoStateMachine
{
    IpoRecordHeader header;
    Inpa::FunctionBlock block;
    QList<IpoItem> states;

    bool operator==(const IpoStateMachine &) const = default;
};

struct IpoGlobals
{
    IpoRecordHeader header;
    QList<quint8> types; // Inpa::ValueType codes by global index
};

struct IpoConstants
{
    IpoRecordHeader header;
    QList<Inpa::Value> values;
};

struct IpoProgram
{
    quint8 version = 0; // 1 selects the v1.x encoding
    quint8 version2 = 0;
    QByteArray magic;
    IpoGlobals globals;
    IpoConstants constants;
    // Keyed by the id taken as unsigned 16-bit: id -1 sorts last.
    QMap<quint16, Inpa::FunctionBlock> functions;
    QMap<quint16, IpoScreen> screens;
    QMap<quint16, IpoMenu> menus;
    QMap<quint16, IpoStateMachine> stateMachines;
};
