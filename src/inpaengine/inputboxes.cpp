/*
 * Carries out the script's input-box system functions through one handler registered under each of
 * their ids. The handler first checks that enough values were pushed above the call marker. It
 * then pops the arguments in the order each case lists them, with the result references last. Next
 * it asks the host's InputBoxes for an answer, passing a stop check that reports cancellation, and
 * writes any answer back through the result references. vm.inputState records the outcome, which
 * getinputstate reads back later.
 */
#include "inpaengine/inputboxes.h"

#include "base/klog.h"
#include "inpaengine/executioncontext.h"
#include "inpaengine/internalcall.h"
#include "inpaengine/internaltime.h"
#include "inpaengine/systemfunctions.h"
#include "inpaengine/vm.h"

#include <QThread>

#define INPA_LOG "inpaengine"

namespace Inpa {

namespace {

// Values each box takes, results included.
int argumentCount(quint8 id)
{
    switch (id) {
    case 62:
        return 1;
    case 63:
        return 3;
    case 64:
    case 65:
    case 66:
    case 70:
    case 94:
    case 95:
        return 5;
    case 67:
        return 6;
    case 68:
    case 69:
    case 71:
        return 10;
    default:
        return 0;
    }
}

qint32 toInteger(const QString &text)
{
    bool ok = false;
    // Base 10 only: any text that is not a whole qint32, such as "12a" or an empty text, becomes
    // 0.
    const qint32 v = text.toInt(&ok, 10);
    return ok ? v : 0;
}

Value textValue(const QString &text)
{
    return Value::fromText(text.toUtf8());
}

// A box for a call that pushed fewer values than it takes would show made-up texts: such a call
// shows nothing and changes nothing (a WARN line says so).
bool hasCallArguments(const ExecutionContext &ctx, quint8 id, size_t count)
{
    // Only values above the current call marker count. A stack at or below the marker counts as
    // zero pushed instead of wrapping around.
    const quint64 base = ctx.markerStackSize();
    const size_t pushed = ctx.stack.size() > base ? ctx.stack.size() - size_t(base) : 0;
    if (pushed >= count)
        return true;
    const char *name = systemFunctionName(id);
    KLOG_WARN(INPA_LOG, "%s: %zu arguments expected, %zu given; call ignored", name ? name : "?", count,
              pushed);
    return false;
}

void inputFunction(InternalCall &c)
{
    VM &vm = c.vm;
    ExecutionContext &ctx = c.ctx;
    const quint8 id = c.id;
    // An ignored call returns here, leaving inputState as it was.
    if (!hasCallArguments(ctx, id, size_t(argumentCount(id))))
        return;
    if (id == 62) { // getinputstate
        const Value result = ctx.pop();
        // Hands back the outcome stored by the last box that ran, without showing anything.
        ctx.assignThroughReference(result, Value::fromInt(vm.inputState));
        return;
    }

    QThread *thread = QThread::currentThread();
    // Passed to every box. It answers true once the VM is cancelled or an interruption is
    // requested on the script's thread.
    const InputBoxes::StopCheck stop = [&vm, thread] {
        return vm.cancelRequested.load(std::memory_order_relaxed) || thread->isInterruptionRequested();
    };
    InputBoxes *boxes = vm.inputBoxes;
    const char *name = systemFunctionName(id);
    // Without InputBoxes every box gets no answer, so the call counts as cancelled and inputState
    // becomes 1.
    const auto ask = [&](auto call) -> decltype(call(*boxes)) {
        if (!boxes) {
            KLOG_WARN(INPA_LOG, "%s: no input boxes available, counted as cancelled", name ? name : "?");
            return std::nullopt;
        }
        return call(*boxes);
    };
    const auto text = [&ctx] { return QString::fromUtf8(ctx.popString()); };
    bool confirmed = false;

    switch (id) {
    case 63: { // inputtext
        const QString label = text();
        const QString title = text();
        const Value result = ctx.pop();
        const auto answer = ask([&](InputBoxes &b) { return b.text(title, label, QString(), stop); });
        if (answer) {
            ctx.assignThroughReference(result, textValue(*answer));
            confirmed = true;
        }
        break;
    }
    case 64:   // inputnum
    case 94: { // simnum
        const double max = ctx.popReal();
        const double min = ctx.popReal();
        const QString label = text();
        const QString title = id == 94 ? QStringLiteral("SIM: ") + text() : text();
        const Value result = ctx.pop();
        // inputnum starts at 0 clamped into the range: min 5 and max 10 start at 5, while min -3
        // and max 4 start at 0. simnum always starts at min.
        const double start = id == 94 ? min : qMax(min, qMin(max, 0.0));
        const auto answer =
            ask([&](InputBoxes &b) { return b.number(title, label, start, min, max, 2, stop); });
        if (answer) {
            ctx.assignThroughReference(result, Value::fromReal(*answer));
            confirmed = true;
        }
        break;
    }
    case 65: { // inputhex
        // Min and max arrive as texts. They appear in the label and serve as the starting text,
        // but the answer is not checked against them.
        const QString max = text();
        const QString min = text();
        const QString label =
            text() + QStringLiteral(" (") + min + QStringLiteral(" - ") + max + QLatin1Char(')');
        const QString title = text();
        const Value result = ctx.pop();
        const auto answer = ask([&](InputBoxes &b) { return b.text(title, label, min, stop); });
        // An empty answer counts as cancelled, so the result is left unchanged.
        if (answer && !answer->isEmpty()) {
            ctx.assignThroughReference(result, textValue(*answer));
            confirmed = true;
        }
        break;
    }
    case 66:   // inputdigital
    case 95: { // simdigital
        const QString onText = text();
        const QString offText = text();
        const QString label = text();
        const QString title = id == 95 ? QStringLiteral("SIM: ") + text() : text();
        const Value result = ctx.pop();
        const auto answer = ask([&](InputBoxes &b) {
            return b.choice(title, label, QStringList{offText, onText}, 0, stop);
        });
        if (answer) {
            // The result is true only when the chosen text equals onText, so if both texts are
            // equal, either choice gives true.
            ctx.assignThroughReference(result, Value::fromBool(*answer == onText));
            confirmed = true;
        }
        break;
    }
    case 70: { // inputint: one integer field, kept within Min and Max
        const qint32 max = ctx.popInt();
        const qint32 min = ctx.popInt();
        const QString label = text();
        const QString title = text();
        const Value result = ctx.pop();
        const auto answer = ask(
            [&](InputBoxes &b) { return b.integer(title, label, qMax(min, qMin(max, 0)), min, max, stop); });
        if (answer) {
            // The answer is clamped again, so a value outside Min and Max from the box still lands
            // in range.
            ctx.assignThroughReference(result, Value::fromInt(qMax(min, qMin(max, *answer))));
            confirmed = true;
        }
        break;
    }
    case 67:            // input2text
    case 68:            // input2hexnum
    case 69:            // input2hex
    case 71: {          // input2int
        // The numeric variants have four range values on top of the texts. They are popped and
        // discarded.
        if (id != 67) { // ranges: taken, not used
            for (int i = 0; i < 4; ++i)
                ctx.pop();
        }
        const QString label2 = text();
        const QString label1 = text();
        const QString boxText = text();
        const QString title = text();
        const Value second = ctx.pop();
        const Value first = ctx.pop();
        const auto answer =
            ask([&](InputBoxes &b) { return b.twoTexts(title, boxText, label1, label2, stop); });
        if (answer) {
            // input2int converts both fields to integers and input2hexnum only the second.
            // toInteger reads decimal only, so hex text such as "1F" becomes 0.
            ctx.assignThroughReference(first, id == 71 ? Value::fromInt(toInteger(answer->first))
                                                       : textValue(answer->first));
            ctx.assignThroughReference(second, id == 68 || id == 71
                                                   ? Value::fromInt(toInteger(answer->second))
                                                   : textValue(answer->second));
            confirmed = true;
        }
        break;
    }
    default:
        break;
    }
    // Reached by every box except getinputstate and ignored calls. It stores 0 when confirmed and
    // 1 on cancel, stop, an empty hex answer or no boxes.
    vm.inputState = confirmed ? 0 : 1;
}

} // namespace

void addInputFunctions(InternalTable &t)
{
    // Ids 62 to 71, 94 and 95 all share one handler that switches on the id. The loop stops at 71,
    // so the quint8 counter never wraps.
    for (quint8 id = 62; id <= 71; ++id)
        t[id] = inputFunction;
    t[94] = inputFunction;
    t[95] = inputFunction;
}

} // namespace Inpa
