#pragma once
// The values of one script run: globals, constants, the one value stack that carries
// arguments, locals and intermediate results, the call markers and the frame offset.
// Used only by the thread that runs the script; failures are thrown as std::runtime_error
// with fixed texts and leave the context unchanged.
#include "inpaengine/value.h"

#include <QList>
#include <QString>

#include <vector>

namespace Inpa {

struct CallMarker
{
    quint64 savedFrameOffset = 0;
    quint64 stackSize = 0; // values on the stack when the marker was pushed
};

class ExecutionContext
{
public:
    ExecutionContext(const QList<quint8> &globalTypes, const QList<Value> &constantValues);

    void initGlobals(const QList<quint8> &globalTypes);

    void push(const Value &value) { stack.push_back(value); }
    void push(Value &&value) { stack.push_back(std::move(value)); }
    Value pop()
    {
        if (stack.empty())
            throwStackUnderflow();
        Value v = std::move(stack.back());
        stack.pop_back();
        return v;
    }
    Value popValue() { return pop(); }
    bool popBool() { return pop().toBool(); }
    qint32 popInt() { return pop().toInt(); }
    double popReal() { return pop().toReal(); }
    QByteArray popString() { return pop().toString(); }
    Value &top()
    {
        if (stack.empty())
            throwStackUnderflow();
        return stack.back();
    }

    void pushMarker(quint64 stackSize) { markers.push_back(CallMarker{frameOffset, stackSize}); }
    void popMarker();
    quint64 markerStackSize() const { return markers.empty() ? 0 : markers.back().stackSize; }

    Value getVariable(ValueScope scope, qint32 index) const;
    void setVariable(ValueScope scope, qint32 index, const Value &value);
    Value getLocal(qint32 index, quint64 frameBase) const;
    void setLocal(qint32 index, quint64 frameBase, const Value &value);
    Value makeReference(ValueScope scope, qint32 index) const;
    Value resolveReference(const Value &value) const;
    void assignThroughReference(const Value &reference, const Value &value);

    // The arguments of the call in progress as trace lines show them.
    QString describeArguments() const;

    std::vector<Value> globals;
    std::vector<Value> constants;
    std::vector<Value> stack; // the back is the top
    std::vector<CallMarker> markers;
    quint64 frameOffset = 0; // stack index of local 0 of the running function

private:
    [[noreturn]] static void throwStackUnderflow();
    // Stack position of a local, or -1 when it lies outside the stack.
    qint64 localPosition(qint32 index, quint64 frameBase) const;
    static Value handleValue(ValueScope scope, qint32 index);
};

} // namespace Inpa
