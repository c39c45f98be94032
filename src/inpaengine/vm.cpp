/*
 * Interprets compiled INPA function blocks. execute records the interpreter position and the sizes
 * of the frame, marker and value stacks, then runs runLoop until the block returns at its own
 * level, restoring everything afterwards; this lets runs nest, as when setMenu runs a menu block.
 * runLoop fetches instructions by programCounter and dispatches them to operators, calls, system
 * functions and external CALLE handlers. A call must follow a marker pushed since its frame began;
 * each frame stores the marker depth to drop on return. Every iteration also checks for
 * cancellation, a step budget, a periodic slice hook and the memory held by stacks and texts, and
 * overruns end all nested runs through RunawayError.
 */
#include "inpaengine/vm.h"

#include "base/klog.h"
#include "inpaengine/hostimports.h"
#include "inpaengine/inpacallrecorder.h"
#include "inpaengine/internalcall.h"
#include "inpaengine/internaltime.h"
#include "inpaengine/systemfunctions.h"
#include "inpaengine/timertable.h"
#include "inpaengine/uiprovider.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_set>

#define INPA_LOG "inpaengine"

namespace Inpa {

namespace {

// A runaway program (stack, depth, text, budget): ends every run it is nested in, reported once
// by the outermost run.
class RunawayError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The clock is read once per this many instructions.
constexpr quint32 kSliceCheckEvery = 4096;

// execute compares an exception's message with this exact text to decide whether to empty the
// global texts, so both places must use this constant.
const char kMemoryExceeded[] = "Memory limit exceeded";
// What a text costs besides its bytes (the shared block's header).
constexpr qint64 kTextOverhead = 32;

// A plain runtime_error ends only the run it is thrown in; the run that started it carries on.
[[noreturn]] void fail(const char *message)
{
    throw std::runtime_error(message);
}

[[noreturn]] void failUnderflow()
{
    fail("Stack underflow");
}

// Unknown sub-codes read as global scope and do not fail.
ValueScope scopeOf(quint8 subCode)
{
    switch (subCode) {
    case 0:
    case 1:
    case 2:
    case 64:
    case 65:
    case 66:
        return ValueScope(subCode);
    default:
        return ValueScope::Global;
    }
}

// 0x51 and every unnamed sub-code push an Int zero.
ValueType zeroType(quint8 subCode)
{
    switch (subCode) {
    case 0x50:
        return ValueType::Bool;
    case 0x52:
        return ValueType::Byte;
    case 0x53:
        return ValueType::Long;
    case 0x54:
        return ValueType::Real;
    case 0x55:
        return ValueType::String;
    case 0x56:
        return ValueType::Reference;
    case 0x57:
        return ValueType::LongLike;
    default:
        return ValueType::Int;
    }
}

// 0x51 and 0x53 sign-extend the 16-bit operand (0xFFFF gives -1), 0x52 keeps its low byte, and
// other sub-codes zero-extend it (0xFFFF gives 65535).
Value immediate(quint8 subCode, quint16 operand)
{
    switch (subCode) {
    case 0x50:
        return Value::fromBool(operand != 0);
    case 0x51:
        return Value::fromInt(qint16(operand), ValueType::Int);
    case 0x52:
        return Value::fromInt(operand & 0xFF, ValueType::Byte);
    case 0x53:
        return Value::fromInt(qint16(operand), ValueType::Long);
    default:
        return Value::fromInt(operand, ValueType::Int);
    }
}

// An integer result keeps the left operand's type code; a text's becomes int, or the next
// addition would concatenate the number.
ValueType integerType(ValueType left)
{
    return left == ValueType::String ? ValueType::Int : left;
}

// Two's complement wrap-around without signed overflow.
qint32 wrap(quint32 v)
{
    // The arithmetic is done in quint32, where overflow wraps, and the result is reinterpreted:
    // 0x7FFFFFFF + 1 gives INT_MIN.
    return qint32(v);
}

bool isInternalId(quint8 id)
{
    // Ids in these ranges go only to the internal table and never reach callUserInterface; the UI
    // ids (0, 2, 3, 26, 72 to 93, 161) lie outside them.
    return id == 1 || (id >= 4 && id <= 24) || (id >= 27 && id <= 71) || (id >= 94 && id <= 159);
}

bool debugEnabled()
{
    return KLOG_LOGGER(INPA_LOG).isEnabledFor(log4cplus::DEBUG_LOG_LEVEL);
}

// Latin-1 bytes for the printf-style logger.
QByteArray logText(const QString &text)
{
    return toLogText(text).toLatin1();
}

QString hexId(quint8 id)
{
    return QStringLiteral("%1").arg(id, 2, 16, QLatin1Char('0'));
}

void internalSetMenu(InternalCall &c) // in MENU handle
{
    c.vm.setMenu(c.integer());
}

void internalSetScreen(InternalCall &c) // in SCREEN handle, in bool cyclic
{
    // Arguments are taken last first, so the flag comes off before the handle. The handle must be
    // a reference, and its variable index serves as the screen handle.
    const bool cyclic = c.boolean();
    const Value handle = c.value();
    if (handle.isReference())
        c.vm.setScreen(handle.index(), cyclic);
    else
        KLOG_WARN(INPA_LOG, "setscreen: invalid screen reference (handle is not a ref)");
}

void internalExit(InternalCall &c) // exit, exitwindows
{
    // Clearing running ends runLoop before the next instruction. execute then unwinds any frames
    // still open from the call.
    emit c.vm.scriptExit();
    c.vm.running = false;
}

// Internal function by id; ids without one stay empty.
const InternalTable &internalFunctions()
{
    // Built once on first use. Each add call fills further ids of the same table.
    static const InternalTable table = [] {
        InternalTable t{};
        t[1] = internalSetMenu;
        t[4] = internalSetScreen;
        t[12] = internalExit;
        t[13] = internalExit;
        addTextFunctions(t);
        addListFunctions(t);
        addSubstituteFunctions(t);
        addTimeFunctions(t);
        addInputFunctions(t);
        return t;
    }();
    return table;
}

} // namespace

// The stack and frame reservations avoid early reallocation. Their capacities count toward the
// memory limit through fixedBytes. hostImports points at the owned default set.
VM::VM(const IpoProgram *program_, UIProvider *ui, QObject *parent)
    : QObject(parent), program(program_), uiProvider(ui),
      context(program_->globals.types, program_->constants.values), calleRegistry(buildCalleRegistry()),
      timers(&scriptTimers()), m_ownHostImports(createDefaultHostImports())
{
    hostImports = m_ownHostImports.get();
    context.stack.reserve(1024);
    callFrames.reserve(64);
}

VM::~VM() = default;

// Function id 0 is the entry point. Failing that, the first block named inpainit or
// __inpa_startup__ runs, and with neither nothing runs.
void VM::start()
{
    const auto entry = program->functions.constFind(0);
    if (entry != program->functions.cend()) {
        execute(&entry.value(), context);
        return;
    }
    for (auto it = program->functions.cbegin(); it != program->functions.cend(); ++it) {
        const QByteArray &name = it.value().header.name;
        if (name == "inpainit" || name == "__inpa_startup__") {
            execute(&it.value(), context);
            return;
        }
    }
}

// An empty handler removes the override for that id.
void VM::registerSystemFunction(quint8 id, SystemFunctionOverride handler)
{
    if (handler)
        overrides[id] = std::move(handler);
    else
        overrides.erase(id);
}

void VM::setSliceHook(std::function<void()> hook, qint64 sliceMs)
{
    m_sliceHook = std::move(hook);
    // A slice never goes below 1 ms.
    m_sliceMs = qMax<qint64>(sliceMs, 1);
}

void VM::execute(const FunctionBlock *block, ExecutionContext &ctx)
{
    if (!block)
        return;
    // The hook runs between instructions of a live run, so a block started from it would move that
    // run's position and stacks under it.
    if (m_inSliceHook) {
        KLOG_WARN(INPA_LOG, "execute refused: a block may not run from the slice hook");
        return;
    }
    // RunawayError passes through every nested run, so this limit ends the whole chain.
    if (m_runDepth >= kMaxNestedRuns)
        throw RunawayError("Too many nested runs");
    const bool outermost = m_runDepth == 0;
    // Step count, clock, slice countdown and text mark are reset only by the outermost run, so
    // nested runs share one budget and one slice.
    if (outermost) {
        m_trace = debugEnabled();
        m_describe = m_trace || callRecorder;
        m_steps = 0;
        m_thread = QThread::currentThread();
        m_sliceCountdown = kSliceCheckEvery;
        m_sliceClock.start();
        m_textMark = t_textBytesMade;
    }
    const QByteArray &name = block->header.name;
    if (m_trace)
        KLOG_DEBUG(INPA_LOG, "[TRACE] execute block: %s instructions: %lld", name.constData(),
                   qlonglong(block->instructions.size()));

    const bool savedRunning = running;
    const FunctionBlock *savedBlock = currentBlock;
    const quint64 savedCounter = programCounter;
    const RunBase savedRun = m_run;
    // Everything above these marks belongs to this run and is removed if it ends early.
    m_run = RunBase{callFrames.size(), ctx.markers.size(), ctx.stack.size(), ctx.frameOffset};
    currentBlock = block;
    programCounter = 0;
    running = true;
    ++m_runDepth;
    const auto restore = [&] {
        running = savedRunning;
        currentBlock = savedBlock;
        programCounter = savedCounter;
        m_run = savedRun;
        --m_runDepth;
    };

    QString failure;
    try {
        runLoop(ctx);
        // A run ended by exit inside a called function leaves frames that nothing will return to.
        if (callFrames.size() > m_run.frames) {
            unwind(m_run, ctx); // ended inside a function (exit): nothing resumes its frames
        } else if (ctx.markers.size() > m_run.markers) {
            ctx.markers.resize(m_run.markers); // markers no call used
            ctx.frameOffset = m_run.frameOffset;
        }
    } catch (const RunawayError &e) {
        // A nested run restores its own state before rethrowing, so every level is put back and
        // only the outermost reports.
        unwind(m_run, ctx);
        if (!outermost) {
            restore();
            throw;
        }
        failure = QString::fromUtf8(e.what());
        // The globals outlive the run, so texts that broke the limit would end the next run too.
        if (std::strcmp(e.what(), kMemoryExceeded) == 0)
            releaseGlobalTexts(ctx);
    } catch (const std::exception &e) {
        unwind(m_run, ctx);
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        unwind(m_run, ctx);
        failure = QStringLiteral("Unknown failure");
    }
    restore();
    if (!failure.isNull()) {
        if (m_trace)
            KLOG_DEBUG(INPA_LOG, "[TRACE] EXCEPTION in %s: %s", name.constData(),
                       logText(failure).constData());
        emit error(QStringLiteral("VM Error: %1").arg(failure));
    }
    if (m_trace)
        KLOG_DEBUG(INPA_LOG, "[TRACE] execute done: %s", name.constData());
}

void VM::runLoop(ExecutionContext &ctx)
{
    while (running && currentBlock) {
        // Cancellation is checked before every instruction, and the run's stacks are trimmed back
        // to their marks.
        if (cancelRequested.load(std::memory_order_relaxed) || m_thread->isInterruptionRequested()) {
            if (m_trace)
                KLOG_DEBUG(INPA_LOG, "[TRACE] cancel/interruption requested, breaking out of %s",
                           currentBlock->header.name.constData());
            unwind(m_run, ctx);
            return;
        }
        // A budget of 0 means no limit.
        if (m_stepBudget != 0 && ++m_steps > m_stepBudget)
            throw RunawayError("Step budget exceeded");
        if (--m_sliceCountdown == 0) {
            onSlice();
            // Values without texts grow the stack too: a cheap look before a count.
            if (fixedBytes(ctx) + m_lastTextsHeld > m_memoryLimit)
                checkMemory(ctx);
        }
        const QList<Instruction> &code = currentBlock->instructions;
        // A programCounter at or past the end of the block acts as a return.
        if (programCounter < quint64(code.size()))
            executeInstruction(code[qsizetype(programCounter)], ctx);
        else
            doReturn(ctx); // running off the end returns
        // Adds the text bytes made since the last full count to the growth of string lists and
        // buffers, which is clamped at 0 because they can shrink. Once the sum reaches the
        // interval, a full count runs: with a 16 MiB limit that is every 1 MiB of new text.
        if (t_textBytesMade - m_textMark +
                quint64(qMax<qint64>(0, stringListBytes + bufferBytes - m_otherMark)) >=
            quint64(m_memoryInterval))
            checkMemory(ctx);
    }
}

void VM::setMemoryLimit(qint64 bytes)
{
    // The limit is at least 1 MiB and the interval a sixteenth of it but at least 64 KiB. A 2 MiB
    // limit gives 128 KiB; a 1 MiB limit gives 64 KiB.
    m_memoryLimit = qMax<qint64>(bytes, 1024 * 1024);
    m_memoryInterval = qMax<qint64>(m_memoryLimit / 16, 64 * 1024);
}

qint64 VM::fixedBytes(const ExecutionContext &ctx) const
{
    // Capacity, not size, is counted, because reserved slots hold memory too.
    return qint64((ctx.stack.capacity() + ctx.globals.capacity()) * sizeof(Value) +
                  ctx.markers.capacity() * sizeof(CallMarker) + callFrames.capacity() * sizeof(CallFrame)) +
           bufferBytes + stringListBytes;
}

qint64 VM::countTexts(const ExecutionContext &ctx) const
{
    // Copies of one text share its bytes: each block counts once.
    std::unordered_set<const char *> seen;
    qint64 total = 0;
    const auto count = [&](const std::vector<Value> &values) {
        for (const Value &v : values) {
            if (v.payload() != Value::Payload::Text)
                continue;
            const QByteArray &text = v.textPayload();
            // Empty texts cost nothing here, and a data pointer already seen has been counted.
            if (text.isEmpty() || !seen.insert(text.constData()).second)
                continue;
            // The allocation may exceed the text's length; kTextOverhead adds the shared block's
            // header.
            total += qMax(text.capacity(), text.size()) + kTextOverhead;
        }
    };
    count(ctx.stack);
    count(ctx.globals);
    return total;
}

qint64 VM::heldBytes() const
{
    return fixedBytes(context) + countTexts(context);
}

void VM::checkMemory(ExecutionContext &ctx)
{
    // Both marks restart here, so the interval counts only growth after this check.
    m_textMark = t_textBytesMade;
    m_otherMark = stringListBytes + bufferBytes;
    m_lastTextsHeld = countTexts(ctx);
    const qint64 held = fixedBytes(ctx) + m_lastTextsHeld;
    m_peakHeld = qMax(m_peakHeld, held);
    if (held > m_memoryLimit)
        throw RunawayError(kMemoryExceeded);
}

void VM::releaseGlobalTexts(ExecutionContext &ctx)
{
    // The run is gone; what its globals still hold would end every later run as well.
    if (fixedBytes(ctx) + countTexts(ctx) <= m_memoryLimit)
        return;
    for (Value &v : ctx.globals) {
        // The type code stays and only the text becomes empty.
        if (v.payload() == Value::Payload::Text)
            v = Value::fromText(QByteArray(), v.type());
    }
    m_lastTextsHeld = 0;
    KLOG_WARN(INPA_LOG, "memory limit of %lld bytes exceeded: the script's texts were emptied",
              qlonglong(m_memoryLimit));
}

// Only shrinks: a stack smaller than its mark is left as it is.
void VM::unwind(const RunBase &base, ExecutionContext &ctx)
{
    if (callFrames.size() > base.frames)
        callFrames.resize(base.frames);
    if (ctx.markers.size() > base.markers)
        ctx.markers.resize(base.markers);
    if (ctx.stack.size() > base.stack)
        ctx.stack.resize(base.stack);
    ctx.frameOffset = base.frameOffset;
}

void VM::onSlice()
{
    m_sliceCountdown = kSliceCheckEvery;
    // The countdown always restarts, but the hook runs only once the slice time has passed since
    // the clock last restarted.
    if (!m_sliceHook || m_sliceClock.elapsed() < m_sliceMs)
        return;
    // The guard clears the flag and restarts the clock even when the hook throws.
    m_inSliceHook = true;
    const auto done = qScopeGuard([this] {
        m_inSliceHook = false;
        m_sliceClock.restart();
    });
    m_sliceHook();
}

void VM::pushChecked(ExecutionContext &ctx, Value &&value)
{
    if (ctx.stack.size() >= kMaxStackValues)
        throw RunawayError("Stack overflow");
    ctx.stack.push_back(std::move(value));
}

void VM::executeInstruction(const Instruction &in, ExecutionContext &ctx)
{
    switch (in.opcode) {
    case 1: // load
        pushChecked(ctx, ctx.getVariable(scopeOf(in.subCode), in.operand));
        break;
    case 2: // load reference
        pushChecked(ctx, ctx.makeReference(scopeOf(in.subCode), in.operand));
        break;
    case 3: { // load through reference
        Value v = ctx.getVariable(scopeOf(in.subCode), in.operand);
        pushChecked(ctx, v.isReference() ? ctx.resolveReference(v) : std::move(v));
        break;
    }
    case 4: // no operation
        break;
    case 5: { // pop N
        auto &stack = ctx.stack;
        // A truth value on top sets conditionFlag before it goes, which is how a jump-if-false
        // sees a condition. The count is clamped to the stack size.
        if (!stack.empty() && stack.back().type() == ValueType::Bool)
            conditionFlag = stack.back().toBool() ? 1 : 0;
        stack.resize(stack.size() - std::min<size_t>(in.operand, stack.size()));
        break;
    }
    case 6: // store; the value stays
        if (!ctx.stack.empty())
            ctx.setVariable(scopeOf(in.subCode), in.operand, ctx.stack.back());
        break;
    case 7: // store through reference; the value stays
        if (!ctx.stack.empty()) {
            const Value v = ctx.getVariable(scopeOf(in.subCode), in.operand);
            // A variable that holds no reference leaves nothing stored.
            if (v.isReference())
                ctx.assignThroughReference(v, ctx.stack.back());
        }
        break;
    case 8: // push zero value
        pushChecked(ctx, makeDefaultValue(zeroType(in.subCode)));
        break;
    case 9:
        opOperator(in.subCode, ctx);
        break;
    case 10: // jump
        // The operand is an absolute instruction index. The return skips the increment at the end.
        programCounter = in.operand;
        return;
    case 11: // jump if false
        // Jumps when the flag is 0 and otherwise steps to the next instruction.
        programCounter = conditionFlag == 0 ? quint64(in.operand) : programCounter + 1;
        return;
    case 12:
        // opCall moves programCounter itself, into the callee or past the call.
        opCall(in.subCode, in.operand, ctx);
        return;
    case 13:
        opCallE(in.operand, ctx);
        break;
    case 14:
        doReturn(ctx);
        return;
    case 15: // push marker
        if (ctx.markers.size() >= kMaxStackValues)
            throw RunawayError("Stack overflow");
        // The marker records the stack size, so a later call can find where its arguments begin.
        ctx.pushMarker(ctx.stack.size());
        break;
    case 16:
        opLogTable(in.operand, ctx);
        break;
    case 17: // push immediate
        pushChecked(ctx, immediate(in.subCode, in.operand));
        break;
    default: {
        char text[32];
        std::snprintf(text, sizeof text, "Unknown opcode: 0x%02x", unsigned(in.opcode));
        // Ends only this run, as an ordinary failure.
        throw std::runtime_error(text);
    }
    }
    ++programCounter;
}

void VM::opOperator(quint8 code, ExecutionContext &ctx)
{
    auto &stack = ctx.stack;
    // 110 is logical not and also sets conditionFlag. 109 negates a real, or an integer in
    // unsigned arithmetic so that INT_MIN negates to itself.
    if (code == 109 || code == 110) { // unary, in place
        Value &v = ctx.top();
        if (code == 110) {
            const bool result = !v.toBool();
            v = Value::fromBool(result);
            conditionFlag = result ? 1 : 0;
        } else if (v.type() == ValueType::Real) {
            v = Value::fromReal(-v.toReal());
        } else {
            v = Value::fromInt(wrap(0u - quint32(v.toInt())), integerType(v.type()));
        }
        return;
    }
    if (stack.size() < 2) {
        // b is popped before the failure; a lower operand was never there.
        if (!stack.empty())
            stack.pop_back(); // b went, a is missing
        failUnderflow();
    }
    const Value &a = stack[stack.size() - 2];
    const Value &b = stack.back();
    const ValueType ta = a.type();
    const ValueType tb = b.type();
    // The type codes, not the payloads, choose the text, real or integer path. A Real-typed value
    // with an int payload still takes the real path.
    const bool text = ta == ValueType::String || tb == ValueType::String;
    const bool real = ta == ValueType::Real || tb == ValueType::Real;
    Value result;
    const auto setFlag = [&](bool value) {
        conditionFlag = value ? 1 : 0;
        result = Value::fromBool(value);
    };

    switch (code) {
    case 96: // add
        // "A" + 1 gives "A1", and "A" + 1.5 gives "A1.500000" through formatReal. The size check
        // throws before the joined text is made.
        if (text) {
            const QByteArray left = a.toString();
            const QByteArray right = b.toString();
            if (left.size() + right.size() > kMaxTextBytes)
                throw RunawayError("Text too long");
            result = Value::fromText(left + right);
        } else if (real) {
            result = Value::fromReal(a.toReal() + b.toReal());
        } else {
            result = Value::fromInt(wrap(quint32(a.toInt()) + quint32(b.toInt())), integerType(ta));
        }
        break;
    case 97: // subtract
        // Texts have no real or text path here: "12" - "2" parses both to 10, and integerType
        // makes the result Int.
        if (real)
            result = Value::fromReal(a.toReal() - b.toReal());
        else
            result = Value::fromInt(wrap(quint32(a.toInt()) - quint32(b.toInt())), integerType(ta));
        break;
    case 98: // multiply
        if (real)
            result = Value::fromReal(a.toReal() * b.toReal());
        else
            result = Value::fromInt(wrap(quint32(a.toInt()) * quint32(b.toInt())), integerType(ta));
        break;
    case 99: // divide
        if (real) {
            const double divisor = b.toReal();
            if (divisor == 0.0)
                fail("Division by zero");
            result = Value::fromReal(a.toReal() / divisor);
        } else {
            const qint32 divisor = b.toInt();
            if (divisor == 0)
                fail("Division by zero");
            const qint32 dividend = a.toInt();
            // INT_MIN / -1 has no qint32 result, so the dividend is kept.
            const qint32 quotient = dividend == std::numeric_limits<qint32>::min() && divisor == -1
                                        ? dividend // does not fit: wraps to itself
                                        : dividend / divisor;
            result = Value::fromInt(quotient, integerType(ta));
        }
        break;
    case 100:
        // Comparisons always go through toReal, so texts compare by their parsed numbers.
        setFlag(a.toReal() < b.toReal());
        break;
    case 101:
        setFlag(a.toReal() > b.toReal());
        break;
    case 102:
        setFlag(a.toReal() <= b.toReal());
        break;
    case 103:
        setFlag(a.toReal() >= b.toReal());
        break;
    case 104:
    case 105: {
        bool equal;
        bool different;
        if (text) {
            equal = a.toString() == b.toString();
            different = !equal;
        } else if (real) {
            const double d = std::fabs(a.toReal() - b.toReal());
            // 1.00005 and 1.0 count as equal, since their difference is below 0.0001.
            equal = d < 0.0001; // NaN: neither
            different = d >= 0.0001;
        } else {
            equal = a.toInt() == b.toInt();
            different = !equal;
        }
        setFlag(code == 104 ? equal : different);
        break;
    }
    case 106:
        setFlag(a.toBool() && b.toBool());
        break;
    case 107:
        setFlag(a.toBool() || b.toBool());
        break;
    case 108:
        setFlag(a.toBool() != b.toBool());
        break;
    case 111:
        result = Value::fromInt(a.toInt() & b.toInt(), integerType(ta));
        break;
    case 112:
        result = Value::fromInt(a.toInt() | b.toInt(), integerType(ta));
        break;
    case 113:
        result = Value::fromInt(a.toInt() ^ b.toInt(), integerType(ta));
        break;
    default:
        // An unknown operator still replaces both operands, with an Int 0.
        result = Value::fromInt(0, ValueType::Int);
        break;
    }
    // b is popped and a is replaced in place by the result.
    stack.pop_back();
    stack.back() = std::move(result);
}

size_t VM::checkCallMarker(const ExecutionContext &ctx) const
{
    // own is the marker depth when the current frame began, or when the run began. The call must
    // find a marker pushed since then.
    const size_t own = callFrames.size() > m_run.frames ? callFrames.back().markerDepth : m_run.markers;
    const size_t depth = ctx.markers.size();
    // The depth returned is the call's own marker, which dropCallMarker removes once the call is
    // done.
    if (depth > own || depth == 0) // no marker at all: the bottom level of a script, as it always was
        return depth;
    fail("Call without marker");
}

void VM::dropCallMarker(ExecutionContext &ctx, size_t depth)
{
    // Markers the callee left above the call's marker are discarded first.
    if (ctx.markers.size() > depth)
        ctx.markers.resize(depth); // left behind by the callee
    // The call's marker is popped only if it is still on top. If the callee removed it, nothing
    // further is popped.
    if (depth > 0 && ctx.markers.size() == depth)
        ctx.popMarker();
}

void VM::opCall(quint8 subCode, quint16 operand, ExecutionContext &ctx)
{
    const size_t depth = checkCallMarker(ctx);
    if (subCode == 0x80) {
        const auto it = program->functions.constFind(operand);
        // An unknown function id falls through, so the call is skipped but its marker is still
        // dropped.
        if (it != program->functions.cend()) {
            if (callFrames.size() >= kMaxCallDepth)
                throw RunawayError("Call depth exceeded");
            if (m_trace)
                KLOG_DEBUG(INPA_LOG, "[TRACE] >> %s depth=%zu", it.value().header.name.constData(),
                           callFrames.size());
            // The frame keeps the return position and the call's marker depth, and doReturn uses
            // both.
            callFrames.push_back(CallFrame{currentBlock, programCounter + 1, depth});
            ctx.frameOffset = ctx.markerStackSize();
            currentBlock = &it.value();
            programCounter = 0;
            // The flag starts at 0 in the callee and again after return, so a stale condition
            // cannot cross a call.
            conditionFlag = 0;
            return;
        }
    } else if (subCode == 0x81) {
        callSystemFunction(quint8(operand), ctx);
    }
    dropCallMarker(ctx, depth);
    ++programCounter;
}

void VM::doReturn(ExecutionContext &ctx)
{
    // Frames at or below the run's mark belong to an outer run, so a return here ends only this
    // run.
    if (callFrames.size() <= m_run.frames) {
        running = false;
        currentBlock = nullptr;
        if (m_trace)
            KLOG_DEBUG(INPA_LOG, "[TRACE] << (top-level return)");
        return;
    }
    const CallFrame frame = callFrames.back();
    callFrames.pop_back();
    if (m_trace)
        KLOG_DEBUG(INPA_LOG, "[TRACE] << %s depth=%zu", currentBlock->header.name.constData(),
                   callFrames.size());
    dropCallMarker(ctx, frame.markerDepth);
    currentBlock = frame.block;
    programCounter = frame.returnPosition;
    conditionFlag = 0;
}

void VM::opCallE(quint16 operand, ExecutionContext &ctx)
{
    const size_t depth = checkCallMarker(ctx);
    const QList<Value> &constants = program->constants.values;
    // An operand outside the constant pool gives an empty name.
    const QByteArray name = operand < constants.size() ? constants.at(operand).toString() : QByteArray();
    const QString args = m_describe ? ctx.describeArguments() : QString();
    if (m_trace) {
        KLOG_DEBUG(INPA_LOG, "[CALLE] %s", logText(QString::fromUtf8(name)).constData());
        KLOG_DEBUG(INPA_LOG, "[CALLE] args:%s", logText(args).constData());
    }
    const CalleSignature signature = parseCalleName(name);
    const auto handler = calleRegistry.constFind(signature.key);
    const bool known = handler != calleRegistry.cend();
    // Every call is recorded, handled or not, and even without host imports.
    if (callRecorder)
        callRecorder->recordCall(QString::fromUtf8(signature.dll + "::" + signature.function), args, known);
    if (hostImports) {
        if (known) {
            CalleArgs calleArgs = CalleArgs::fromContext(ctx, signature);
            try {
                (*handler)(calleArgs, *hostImports);
            } catch (const std::exception &e) {
                KLOG_WARN(INPA_LOG, "[CALLE] handler threw for %s: %s", signature.key.constData(), e.what());
            }
        } else if (m_trace && signature.dll != "530.dll") {
            KLOG_DEBUG(INPA_LOG, "[CALLE] no handler for %s (skipped)", signature.key.constData());
        }
    }
    dropCallMarker(ctx, depth);
}

void VM::opLogTable(quint16 operand, ExecutionContext &ctx)
{
    Q_UNUSED(operand);
    if (m_trace)
        KLOG_DEBUG(INPA_LOG, "LOGTABLE lookup (stub)");
    // Pushes a Long zero whatever the operand.
    pushChecked(ctx, Value::fromInt(0, ValueType::Long));
}

QString VM::argumentText(const ExecutionContext &ctx) const
{
    return m_describe ? ctx.describeArguments() : QString();
}

void VM::callSystemFunction(quint8 id, ExecutionContext &ctx)
{
    const char *name = systemFunctionName(id);
    const QString args = argumentText(ctx);
    if (m_trace)
        KLOG_DEBUG(INPA_LOG, "SYSFUNC call: %d %s stackSize=%zu args:%s", int(id), name ? name : "UNKNOWN",
                   ctx.stack.size(), logText(args).constData());
    if (callRecorder)
        callRecorder->recordCall(
            QStringLiteral("%1(0x%2)").arg(QLatin1String(name ? name : "sysfunc"), hexId(id)), args, true);
    // Overrides come first, ahead of even internal ids. Next are the internal ids, then the UI
    // functions; anything left is only traced.
    const auto override = overrides.find(id);
    if (override != overrides.end()) {
        override->second(ctx, *this);
        return;
    }
    if (isInternalId(id)) {
        handleInternalFunction(id, ctx);
        return;
    }
    if (callUserInterface(id, ctx))
        return;
    if (m_trace)
        KLOG_DEBUG(INPA_LOG, "  UNHANDLED UI function: %d %s", int(id), name ? name : "");
}

void VM::handleInternalFunction(quint8 id, ExecutionContext &ctx)
{
    const char *name = systemFunctionName(id);
    if (m_trace)
        KLOG_DEBUG(INPA_LOG, "INTERNAL call: %d %s stackSize=%zu", int(id), name ? name : "UNKNOWN",
                   ctx.stack.size());
    // An internal id with no table entry is only traced.
    if (const InternalFunction function = internalFunctions()[id]) {
        InternalCall call(*this, ctx, id, m_trace);
        function(call);
        return;
    }
    if (m_trace)
        KLOG_DEBUG(INPA_LOG, "  UNHANDLED internal: %d %s", int(id), name ? name : "");
}

void VM::setScreen(int handle, bool cyclic)
{
    // The UI is told even when the handle names no screen; the lookup only decides what is logged.
    if (uiProvider)
        uiProvider->setScreen(handle, cyclic);
    if (!program->screens.contains(quint16(handle)))
        KLOG_WARN(INPA_LOG, "setscreen: screen not found for handle %d", handle);
    else if (debugEnabled())
        KLOG_DEBUG(INPA_LOG, "Setting screen: %d cyclic: %s", handle, cyclic ? "true" : "false");
}

void VM::setMenu(int handle)
{
    // The UI switches first, then the menu's block runs as a nested run over the shared context.
    if (uiProvider)
        uiProvider->setMenu(handle);
    const auto menu = program->menus.constFind(quint16(handle));
    if (menu == program->menus.cend())
        return;
    const bool savedRunning = running;
    const quint64 savedCounter = programCounter;
    const FunctionBlock *savedBlock = currentBlock;
    // execute restores the position but not conditionFlag, which the menu block may change.
    const qint32 savedFlag = conditionFlag;
    execute(&menu.value().block, context);
    running = savedRunning;
    programCounter = savedCounter;
    currentBlock = savedBlock;
    conditionFlag = savedFlag;
}

bool VM::callUserInterface(quint8 id, ExecutionContext &ctx)
{
    // Arguments only from above the call's marker: a short call reads defaults for the rest.
    InternalCall call(*this, ctx, id, m_trace);
    // Arguments come off last first, so each case reads them in reverse order. Returns false for
    // ids that are not UI functions.
    const auto text = [&] { return QString::fromUtf8(call.text()); };
    UIProvider *ui = uiProvider;
    switch (id) {
    case 0: { // setmenutitle
        const QString title = text();
        if (ui)
            ui->setMenuTitle(title);
        return true;
    }
    case 2: { // setitem
        const bool enabled = call.boolean();
        const QString label = text();
        const int number = call.integer();
        if (ui)
            ui->setItem(number, label, enabled);
        return true;
    }
    case 3: { // settitle
        const QString title = text();
        if (ui)
            ui->setTitle(title);
        return true;
    }
    case 26: { // setcolor
        const int back = call.integer();
        const int fore = call.integer();
        if (ui)
            ui->setColor(fore, back);
        return true;
    }
    case 72: { // text
        const QString s = text();
        const int col = call.integer();
        const int row = call.integer();
        if (ui)
            ui->outputTextAt(row, col, s);
        return true;
    }
    case 73: { // textout
        const int col = call.integer();
        const int row = call.integer();
        const QString s = text();
        if (ui)
            ui->outputText(s, row, col);
        return true;
    }
    case 74: { // ftextout
        const int attr = call.integer();
        const int size = call.integer();
        const int col = call.integer();
        const int row = call.integer();
        const QString s = text();
        if (ui)
            ui->outputFText(s, row, col, size, attr);
        return true;
    }
    case 75: { // digitalout
        const QString falseText = text();
        const QString trueText = text();
        const int col = call.integer();
        const int row = call.integer();
        const bool value = call.boolean();
        if (ui)
            ui->outputDigital(value, row, col, trueText, falseText);
        return true;
    }
    case 76:   // analogout
    case 77: { // multianalogout: the mode is dropped
        // The mode is the last argument, so it comes off first and is dropped.
        if (id == 77)
            call.take();
        const QString format = text();
        const double maxValid = call.real();
        const double minValid = call.real();
        const double max = call.real();
        const double min = call.real();
        const int col = call.integer();
        const int row = call.integer();
        const double value = call.real();
        if (ui)
            ui->outputAnalog(value, row, col, min, max, minValid, maxValid, format);
        return true;
    }
    case 78: { // hexdump
        const int len = call.integer();
        const QString data = text();
        const int col = call.integer();
        const int row = call.integer();
        if (ui)
            ui->outputHexDump(row, col, data, len);
        return true;
    }
    case 79: { // ftextclear
        const int attr = call.integer();
        const int size = call.integer();
        const int col = call.integer();
        const int row = call.integer();
        const QString s = text();
        if (ui)
            ui->clearFText(s, row, col, size, attr);
        return true;
    }
    case 80: { // clearrect
        const int height = call.integer();
        const int width = call.integer();
        const int col = call.integer();
        const int row = call.integer();
        if (ui)
            ui->clearRectangle(row, col, width, height);
        return true;
    }
    case 81: // blankscreen
        if (ui)
            ui->blankScreen();
        return true;
    case 82: { // messagebox
        const QByteArray body = call.text();
        const QByteArray title = call.text();
        if (m_trace)
            KLOG_DEBUG(INPA_LOG, "  MESSAGEBOX title='%s' text='%s'",
                       logText(QString::fromLocal8Bit(title)).constData(),
                       logText(QString::fromLocal8Bit(body)).constData());
        // The box gets UTF-8 text, while the trace above decodes the same bytes as local 8-bit.
        if (ui)
            emit ui->showMessageBox(QString::fromUtf8(title), QString::fromUtf8(body));
        return true;
    }
    case 83: { // infobox
        const QString body = text();
        const QString title = text();
        if (ui)
            ui->showInfo(title, body);
        return true;
    }
    case 84: // userboxopen .. callwin: accepted, nothing drawn
    case 85:
    case 86:
    case 87:
    case 88:
    case 89:
    case 90:
    case 91: {
        // The number of arguments dropped for ids 84 to 91; id 86, for example, drops 6.
        static const int kArguments[] = {7, 1, 6, 1, 3, 1, 2, 1};
        for (int i = 0; i < kArguments[id - 84]; ++i)
            call.take();
        return true;
    }
    case 92:
        viewOpen(call);
        return true;
    // Takes no arguments.
    case 93: // viewclose
        return true;
    case 161: { // setitemrepeat
        const bool repeat = call.boolean();
        const int number = call.integer();
        if (ui)
            ui->setItemRepeat(number, repeat);
        return true;
    }
    default:
        return false;
    }
}

QString VM::resolveViewFile(const QString &name) const
{
    if (!hostImports)
        return QString();
    // A candidate counts only if hostImports maps it to a path that is an existing file.
    const auto readable = [&](const QString &candidate) {
        const QString path = hostImports->readablePath(candidate.toUtf8());
        return !path.isEmpty() && QFileInfo(path).isFile() ? path : QString();
    };
    QString path = readable(name);
    if (path.isEmpty() && !baseDirectory.isEmpty()) {
        // Tries the base directory with the whole name, then with its last path part only.
        path = readable(baseDirectory + QLatin1Char('/') + name);
        if (path.isEmpty())
            path = readable(baseDirectory + QLatin1Char('/') + name.section(QLatin1Char('/'), -1));
    }
    // If no candidate fits, the plain name's mapping is returned, so viewOpen can still report why
    // it failed.
    return path.isEmpty() ? hostImports->readablePath(name.toUtf8()) : path;
}

void VM::viewOpen(InternalCall &call)
{
    constexpr qint64 kMaxLineBytes = 4096;
    constexpr qint64 kMaxSkippedBytes = 64 * 1024;
    const QString title = QString::fromUtf8(call.text());
    // Backslash separators become slashes before the lookup.
    const QString name = QString::fromUtf8(call.text()).replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString path = resolveViewFile(name);
    QFile file(path);
    const QFileInfo info(path);
    QString why;
    // An empty path means hostImports gave none.
    if (path.isEmpty())
        why = QStringLiteral("Access denied");
    else if (!info.exists())
        why = QStringLiteral("No such file or directory");
    else if (!info.isFile())
        why = QStringLiteral("Not a file");
    else if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        why = file.errorString();
    if (!why.isEmpty()) {
        KLOG_WARN(INPA_LOG, "VIEWOPEN FAILED: %s %s", logText(path.isEmpty() ? name : path).constData(),
                  logText(why).constData());
        return;
    }
    // One file line per screen row, from row 1 up to kViewLines.
    for (int row = 1; row <= kViewLines && !file.atEnd(); ++row) {
        QByteArray line = file.readLine(kMaxLineBytes);
        // A line without a newline was cut at the length bound or is the file's last line. For a
        // last line, atEnd stops the skip loop at once.
        if (!line.endsWith('\n')) {
            // An overlong line: its rest is skipped, up to a bound; a file beyond it is not a text.
            qint64 skipped = 0;
            while (!file.atEnd() && skipped < kMaxSkippedBytes) {
                const QByteArray rest = file.readLine(kMaxLineBytes);
                skipped += rest.size();
                if (rest.endsWith('\n'))
                    break;
            }
            // Setting row to the last row ends the loop after this line is shown.
            if (skipped >= kMaxSkippedBytes)
                row = kViewLines;
        }
        // Both LF and CRLF endings are removed.
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (uiProvider)
            uiProvider->outputText(QString::fromUtf8(line), row, 1);
    }
    if (uiProvider) {
        // The title is set after the text, and a single repaint follows.
        uiProvider->setTitle(title);
        emit uiProvider->needsRepaint();
    }
    if (m_trace)
        KLOG_DEBUG(INPA_LOG, "VIEWOPEN: %s title=%s", logText(path).constData(), logText(title).constData());
}

} // namespace Inpa
