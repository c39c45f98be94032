/*
 * Carries out variable access for a script run. Globals and constants are bounds-checked vectors,
 * and locals are stack slots counted from a frame base. Screen, menu and state-machine scopes are
 * not stored at all: each read is answered with an integer that refers to itself. A reference to a
 * local records the frame offset at the time it is made, so a later resolve or assign reaches the
 * same slot even after the running frame has changed. Markers bound the arguments of a call, and
 * popMarker cuts the stack back to its marked size. Every failure throws std::runtime_error.
 */
#include "inpaengine/executioncontext.h"

#include <QLocale>

#include <stdexcept>
#include <string>

namespace Inpa {

namespace {

[[noreturn]] void fail(const char *message)
{
    throw std::runtime_error(message);
}

// The three scopes whose value is simply their own index. Nothing is stored for them, so they can
// be read but never written.
bool isHandleScope(ValueScope scope)
{
    return scope == ValueScope::Screen || scope == ValueScope::Menu || scope == ValueScope::StateMachine;
}

// The negative test comes first. The returned reference points into list and stays valid only
// until that vector is resized.
const Value &checkedAt(const std::vector<Value> &list, qint32 index, const char *message)
{
    if (index < 0 || quint64(index) >= list.size())
        fail(message);
    return list[size_t(index)];
}

// Builds text such as "Local index out of bounds: frameOffset=5 index=3 stackSize=7", so the
// failing frame can be seen in the message.
[[noreturn]] void failLocal(const char *prefix, quint64 frameBase, qint32 index, size_t stackSize)
{
    throw std::runtime_error(std::string(prefix) + std::to_string(frameBase) +
                             " index=" + std::to_string(index) + " stackSize=" + std::to_string(stackSize));
}

const char kGlobalBounds[] = "Global index out of bounds";
const char kConstBounds[] = "Const index out of bounds";
const char kUnknownScope[] = "Unknown scope";
const char kCannotSet[] = "Cannot set variable in this scope";

} // namespace

// The constants are copied from the list as given, and the globals are built from their type
// codes.
ExecutionContext::ExecutionContext(const QList<quint8> &globalTypes, const QList<Value> &constantValues)
    : constants(constantValues.cbegin(), constantValues.cend())
{
    initGlobals(globalTypes);
}

void ExecutionContext::initGlobals(const QList<quint8> &globalTypes)
{
    // Appends to any globals already present instead of replacing them, so a second call adds a
    // new set whose indices start at the old size.
    globals.reserve(globals.size() + size_t(globalTypes.size()));
    for (quint8 type : globalTypes)
        globals.push_back(makeDefaultValue(ValueType(type)));
}

void ExecutionContext::throwStackUnderflow()
{
    fail("Stack underflow");
}

// Does nothing when no marker is left.
void ExecutionContext::popMarker()
{
    if (markers.empty())
        return;
    const CallMarker marker = markers.back();
    markers.pop_back();
    // Only shrinks the stack. If it has already been popped below the marked size, it stays as it
    // is.
    if (stack.size() > marker.stackSize)
        stack.resize(size_t(marker.stackSize));
    // Restores the frame of the caller that was running when the marker was pushed.
    frameOffset = marker.savedFrameOffset;
}

qint64 ExecutionContext::localPosition(qint32 index, quint64 frameBase) const
{
    // A negative index reaches below the frame, never below the stack's bottom.
    if (index < 0 && quint64(-qint64(index)) > frameBase)
        return -1;
    // Adding the negative index as a wrapped unsigned value yields frameBase minus its magnitude.
    // For example, frameBase 4 with index -2 gives position 2, while index -5 was already rejected
    // above because 5 > 4.
    const quint64 position = frameBase + quint64(qint64(index));
    if (position >= stack.size())
        return -1;
    return qint64(position);
}

Value ExecutionContext::handleValue(ValueScope scope, qint32 index)
{
    // An Int equal to the index that is also tagged as a reference to that same handle, with frame
    // base 0.
    Value v = Value::fromInt(index, ValueType::Int);
    v.setReference(scope, index, 0);
    return v;
}

Value ExecutionContext::getVariable(ValueScope scope, qint32 index) const
{
    switch (scope) {
    case ValueScope::Global:
        return checkedAt(globals, index, kGlobalBounds);
    case ValueScope::Const:
        return checkedAt(constants, index, kConstBounds);
    case ValueScope::Local:
        // Plain local access is relative to the frame that is running now.
        return getLocal(index, frameOffset);
    case ValueScope::Screen:
    case ValueScope::Menu:
    case ValueScope::StateMachine:
        return handleValue(scope, index);
    }
    // Reached only when the scope holds a value outside the listed enumerators.
    fail(kUnknownScope);
}

// Only Global and Local can be written. Const and the handle scopes throw.
void ExecutionContext::setVariable(ValueScope scope, qint32 index, const Value &value)
{
    switch (scope) {
    case ValueScope::Global:
        if (index < 0 || quint64(index) >= globals.size())
            fail(kGlobalBounds);
        globals[size_t(index)] = value;
        return;
    case ValueScope::Local:
        setLocal(index, frameOffset, value);
        return;
    default:
        fail(kCannotSet);
    }
}

Value ExecutionContext::getLocal(qint32 index, quint64 frameBase) const
{
    const qint64 position = localPosition(index, frameBase);
    if (position < 0)
        failLocal("Local index out of bounds: frameOffset=", frameBase, index, stack.size());
    return stack[size_t(position)];
}

void ExecutionContext::setLocal(qint32 index, quint64 frameBase, const Value &value)
{
    const qint64 position = localPosition(index, frameBase);
    if (position < 0)
        failLocal("Local index out of bounds (set): frameOffset=", frameBase, index, stack.size());
    stack[size_t(position)] = value;
}

Value ExecutionContext::makeReference(ValueScope scope, qint32 index) const
{
    // For handle scopes the index also serves as the integer payload. Other scopes get an empty
    // value of Reference type.
    Value v =
        isHandleScope(scope) ? Value::fromInt(index, ValueType::Reference) : Value(ValueType::Reference);
    // A local reference captures the current frameOffset, so it still points at the caller's slot
    // after it is passed into a callee that has moved the frame.
    v.setReference(scope, index, scope == ValueScope::Local ? frameOffset : 0);
    return v;
}

Value ExecutionContext::resolveReference(const Value &value) const
{
    // Values that are not references come back unchanged, so callers can resolve without checking
    // first.
    if (!value.isReference())
        return value;
    switch (value.scope()) {
    case ValueScope::Local:
        return getLocal(value.index(), value.frameBase());
    case ValueScope::Global:
        return checkedAt(globals, value.index(), kGlobalBounds);
    case ValueScope::Const:
        return checkedAt(constants, value.index(), kConstBounds);
    case ValueScope::Screen:
    case ValueScope::Menu:
    case ValueScope::StateMachine:
        return handleValue(value.scope(), value.index());
    }
    fail(kUnknownScope);
}

void ExecutionContext::assignThroughReference(const Value &reference, const Value &value)
{
    if (!reference.isReference())
        fail("Not a reference");
    switch (reference.scope()) {
    case ValueScope::Local:
        // Uses the frame base stored in the reference, not the current frameOffset.
        setLocal(reference.index(), reference.frameBase(), value);
        return;
    case ValueScope::Global:
        if (reference.index() < 0 || quint64(reference.index()) >= globals.size())
            fail(kGlobalBounds);
        globals[size_t(reference.index())] = value;
        return;
    default:
        fail(kCannotSet);
    }
}

QString ExecutionContext::describeArguments() const
{
    if (markers.empty())
        return QStringLiteral("  (no frame)");
    // Arguments are counted from the top marker. For example, a marker at stack size 3 with a
    // stack of 5 produces the lines [0] and [1].
    const quint64 first = markers.back().stackSize;
    if (stack.size() <= first)
        return QStringLiteral("  (none)");
    QString out;
    for (quint64 pos = first; pos < stack.size(); ++pos) {
        const Value &v = stack[size_t(pos)];
        out += QStringLiteral("  [%1] ").arg(pos - first);
        if (v.isReference()) {
            // References are listed by scope label and index and are not resolved.
            out += QStringLiteral("ref(%1#%2)").arg(QLatin1String(scopeLabel(v.scope()))).arg(v.index());
            continue;
        }
        switch (v.type()) {
        case ValueType::Void:
            out += QStringLiteral("void");
            break;
        case ValueType::Bool:
            out += v.toBool() ? QStringLiteral("bool=true") : QStringLiteral("bool=false");
            break;
        case ValueType::Long:
        case ValueType::LongLike:
            out += QStringLiteral("long=%1").arg(v.toInt());
            break;
        case ValueType::Real:
            // The shortest text that reads back as the same double.
            out += QStringLiteral("real=") + QString::number(v.toReal(), 'g', QLocale::FloatingPointShortest);
            break;
        case ValueType::String:
            out += QStringLiteral("string=\"") + QString::fromUtf8(v.toString()) + QLatin1Char('"');
            break;
        default:
            // Int and any other type not listed above are shown as integers.
            out += QStringLiteral("int=%1").arg(v.toInt());
        }
    }
    return out;
}

} // namespace Inpa
