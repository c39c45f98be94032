#pragma once
// What every built-in (internal) system function works through: the arguments of its call,
// taken last first and never below the call's marker, and the writes through its reference
// arguments. A call that pushed fewer values than the function takes leaves the caller's
// values alone: a missing argument reads as its default and a missing reference writes nothing.
//
// The families register their functions by id in one table that VM::handleInternalFunction
// dispatches through. Host overrides take their arguments the same way:
//     InternalCall call(vm, ctx, 98);
#include "inpaengine/executioncontext.h"
#include "inpaengine/value.h"
#include "inpaengine/vm.h"

#include <QByteArray>
#include <QtGlobal>

#include <array>
#include <optional>

namespace Inpa {

class InternalCall
{
public:
    // trace: DEBUG is on for "inpaengine" (missing arguments and the families' lines are logged).
    InternalCall(VM &vm_, ExecutionContext &ctx_, quint8 id_, bool trace_)
        : vm(vm_), ctx(ctx_), id(id_), trace(trace_)
    {
    }
    // For an override of the id: the VM's trace setting.
    InternalCall(VM &vm_, ExecutionContext &ctx_, quint8 id_)
        : InternalCall(vm_, ctx_, id_, vm_.traceEnabled())
    {
    }

    // A value lies above the call's marker (above the bottom of the stack without a marker).
    bool hasArgument() const { return ctx.stack.size() > ctx.markerStackSize(); }

    // The next argument as it is, or nothing when the call pushed no more.
    std::optional<Value> take();
    Value value() { return take().value_or(Value()); }
    QByteArray text();
    qint32 integer();
    double real();
    bool boolean();
    // A result argument; nothing when missing.
    std::optional<Value> reference() { return take(); }
    // Writes through the reference ("Not a reference" and the scope failures as the context
    // throws them); a missing reference writes nothing.
    void write(const std::optional<Value> &reference, const Value &result);

    VM &vm;
    ExecutionContext &ctx;
    const quint8 id;
    const bool trace;
};

using InternalFunction = void (*)(InternalCall &call);
using InternalTable = std::array<InternalFunction, 256>;

// Number and text conversions, concatenation, length and substring.
void addTextFunctions(InternalTable &table);
// String lists and structure buffers.
void addListFunctions(InternalTable &table);
// Neutral substitutes for services the engine does not carry out (EDIABAS without a host,
// printing, PEM, DTM, SPS, FAB, ELDI).
void addSubstituteFunctions(InternalTable &table);

} // namespace Inpa
