/*
 * Reads a built-in function's arguments off the execution context's stack, one per call and
 * converted to the wanted kind, and writes results through reference arguments. Every reader goes
 * through take, so a call that pushed too few values yields empty text, 0, 0.0 or false, logged
 * when tracing.
 */
#include "inpaengine/internalcall.h"

#include "base/klog.h"
#include "inpaengine/systemfunctions.h"

#define INPA_LOG "inpaengine"

namespace Inpa {

std::optional<Value> InternalCall::take()
{
    if (hasArgument())
        return ctx.pop();
    if (trace) {
        const char *name = systemFunctionName(id);
        KLOG_DEBUG(INPA_LOG, "  missing argument: %d %s (default used)", int(id), name ? name : "");
    }
    return std::nullopt;
}

QByteArray InternalCall::text()
{
    const auto v = take();
    return v ? v->toString() : QByteArray();
}

qint32 InternalCall::integer()
{
    const auto v = take();
    return v ? v->toInt() : 0;
}

double InternalCall::real()
{
    const auto v = take();
    return v ? v->toReal() : 0.0;
}

bool InternalCall::boolean()
{
    const auto v = take();
    return v && v->toBool();
}

void InternalCall::write(const std::optional<Value> &reference, const Value &result)
{
    if (reference)
        ctx.assignThroughReference(*reference, result);
}

} // namespace Inpa
