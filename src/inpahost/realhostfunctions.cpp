/*
 * Real-mode EDIABAS host functions for the INPA VM. registerRealHostFunctions binds each system
 * function number to a handler, and each handler first builds an InternalCall with that same
 * number. The handler then takes the script's arguments, calls the EDIABAS API and writes results
 * into the script's reference arguments. EDIABAS calls in the shared helpers run under
 * EdiabasApi::Lock. When the VM has a job collector, job starts, results and job ends are also fed
 * to it as records; the INP1 variants mostly differ by also writing a boolean success flag.
 */
#include "inpahost/realhostfunctions.h"

#include "base/klog.h"
#include "ediabas/apiexports.h"
#include "ediabas/ediabasapi.h"
#include "inpahost/inparealsession.h"
#include "inpaengine/internalcall.h"
#include "inpaengine/jobresultcollector.h"
#include "inpaengine/systemfunctions.h"
#include "inpaengine/value.h"
#include "inpaengine/vm.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>

#define INPA_LOG "inpaengine"

using Inpa::ExecutionContext;
using Inpa::InternalCall;
using Inpa::Value;
using Inpa::VM;

namespace InpaReal {

namespace {

// Runs names through Inpa::toLogText, via a UTF-8 round trip, before they reach the log.
QByteArray logText(const QByteArray &text)
{
    return Inpa::toLogText(QString::fromUtf8(text)).toUtf8();
}

// Keeps a failure warning from ending in an empty text.
QByteArray errorTextOrNone()
{
    const QByteArray text = apiErrorText();
    return text.isEmpty() ? QByteArray("(no error text)") : text;
}

// The prefix supplies the opening parenthesis, so the line reads like "apiResultInt(result=NAME,
// set=2) failed: …".
void warnFailed(const char *prefix, const QByteArray &name, quint16 set)
{
    KLOG_WARN(INPA_LOG, "%s%s, set=%u) failed: %s", prefix, logText(name).constData(), unsigned(set),
              errorTextOrNone().constData());
}

// A no-op without a collector, so result readers work the same whether or not results are being
// recorded.
void feed(VM &vm, const QByteArray &name, quint8 type, const QByteArray &text,
          const QByteArray &format = QByteArray())
{
    if (vm.jobCollector)
        vm.jobCollector->feedResult(Inpa::makeResultRecord(name, type, text, format));
}

// The record type of a text result, by its EDIABAS format.
quint8 typeOfFormat(int format)
{
    // Any format not listed maps to 6, including 0, which readText passes when there is no
    // collector or apiResultFormat fails.
    switch (format) {
    case 1:
        return 2;
    case 2:
    case 3:
        return 3;
    case 4:
        return 4;
    case 5:
        return 7;
    case 8:
        return 5;
    default:
        return 6;
    }
}

// The arguments of a result reader: set and name; the text readers' format comes first.
struct ReadArgs
{
    QByteArray name;
    quint16 set = 0;
};

// Arguments come off last first: set is taken before name, matching the reverse order in startJob.
ReadArgs takeNameAndSet(InternalCall &call)
{
    ReadArgs a;
    a.set = quint16(call.integer());
    a.name = call.text();
    return a;
}

// Closes the current job's records with the current error code; EDIABAS itself is not ended.
void finishJob(VM &vm, const char *line)
{
    if (vm.jobCollector) {
        EdiabasApi::Lock lock;
        vm.jobCollector->setStatusAndFlush(apiErrorCode());
    }
    KLOG_DEBUG(INPA_LOG, "%s", line);
}

// The four texts are taken from last to first: arg2, arg1, job, then ecu.
void startJob(InternalCall &call, const char *prefix)
{
    const QByteArray arg2 = call.text();
    const QByteArray arg1 = call.text();
    const QByteArray job = call.text();
    const QByteArray ecu = call.text();
    KLOG_DEBUG(INPA_LOG, "%sapiJob ecu=%s job=%s arg1=%s arg2=%s", prefix, logText(ecu).constData(),
               logText(job).constData(), logText(arg1).constData(), logText(arg2).constData());
    // One lock spans the flush, the job start and its record, so no other EDIABAS call slips
    // between them.
    EdiabasApi::Lock lock;
    // Results of the previous job are flushed with its error code before apiJob replaces them.
    if (call.vm.jobCollector)
        call.vm.jobCollector->setStatusAndFlush(apiErrorCode());
    apiJob(ecu.constData(), job.constData(), arg1.constData(), arg2.constData());
    if (call.vm.jobCollector)
        call.vm.jobCollector->feedJobStart(ecu, job, arg1, arg2, 0);
}

// Text readers: out text (and rc), name, set, format.
void readText(InternalCall &call, bool inp1)
{
    // The format is the last script argument, so it comes off before set and name.
    const QByteArray format = call.text();
    const ReadArgs a = takeNameAndSet(call);
    const std::optional<Value> value = call.reference();
    const std::optional<Value> rc = inp1 ? call.reference() : std::nullopt;
    // Zero-filled so the text read below is empty, not garbage, when apiResultText writes nothing.
    std::array<char, ApiResultBufferSize> buffer{};
    bool ok = false;
    int ediabasFormat = 0;
    {
        EdiabasApi::Lock lock;
        ok = apiResultText(buffer.data(), a.name.constData(), a.set, format.constData());
        if (!ok)
            warnFailed(inp1 ? "INP1 apiResultText(result=" : "apiResultText(result=", a.name, a.set);
        // The EDIABAS format is only needed to type the collector record, so it is not asked for
        // without a collector.
        if (call.vm.jobCollector && !apiResultFormat(&ediabasFormat, a.name.constData(), a.set))
            ediabasFormat = 0;
    }
    // The value is written even on failure, so the script then gets whatever text the buffer
    // holds.
    const QByteArray text(buffer.data());
    call.write(value, Value::fromText(text));
    if (inp1)
        call.write(rc, Value::fromBool(ok));
    // Fed with the original format text and a type derived from the EDIABAS format.
    feed(call.vm, a.name, typeOfFormat(ediabasFormat), text, format);
}

void readInt(InternalCall &call, bool inp1)
{
    const ReadArgs a = takeNameAndSet(call);
    const std::optional<Value> value = call.reference();
    const std::optional<Value> rc = inp1 ? call.reference() : std::nullopt;
    // On failure 0 is still written to the script and fed to the collector.
    qint16 v = 0;
    bool ok = false;
    {
        EdiabasApi::Lock lock;
        ok = apiResultInt(&v, a.name.constData(), a.set);
        if (!ok)
            warnFailed(inp1 ? "INP1 apiResultInt(result=" : "apiResultInt(result=", a.name, a.set);
    }
    call.write(value, Value::fromInt(v));
    if (inp1)
        call.write(rc, Value::fromBool(ok));
    // Fed as decimal text with type 3, e.g. v = -12 gives "-12".
    feed(call.vm, a.name, 3, QByteArray::number(v));
}

void readReal(InternalCall &call, bool inp1)
{
    const ReadArgs a = takeNameAndSet(call);
    const std::optional<Value> value = call.reference();
    const std::optional<Value> rc = inp1 ? call.reference() : std::nullopt;
    double v = 0.0;
    bool ok = false;
    {
        EdiabasApi::Lock lock;
        ok = apiResultReal(&v, a.name.constData(), a.set);
        if (!ok)
            warnFailed(inp1 ? "INP1 apiResultReal(result=" : "apiResultReal(result=", a.name, a.set);
    }
    call.write(value, Value::fromReal(v));
    if (inp1)
        call.write(rc, Value::fromBool(ok));
    // Six significant digits: 3.14159265 is fed as "3.14159", 1234567.0 as "1.23457e+06".
    feed(call.vm, a.name, 5, QString::number(v, 'g', 6).toLatin1());
}

// Binary data is read and dropped; nothing is fed.
void readBinary(InternalCall &call, bool inp1)
{
    const ReadArgs a = takeNameAndSet(call);
    const std::optional<Value> rc = inp1 ? call.reference() : std::nullopt;
    // The bytes are read only for the success flag; the buffer is dropped with the function.
    std::array<unsigned char, ApiResultBufferSize> buffer{};
    quint16 length = 0;
    bool ok = false;
    {
        EdiabasApi::Lock lock;
        ok = apiResultBinary(buffer.data(), &length, a.name.constData(), a.set);
        if (!ok)
            warnFailed(inp1 ? "INP1 apiResultBinary(result=" : "apiResultBinary(result=", a.name, a.set);
    }
    if (inp1)
        call.write(rc, Value::fromBool(ok));
}

// Returns 0 when apiResultSets fails; ok may be null when the caller does not need the flag.
quint16 resultSets(bool *ok)
{
    quint16 sets = 0;
    EdiabasApi::Lock lock;
    const bool read = apiResultSets(&sets);
    if (ok)
        *ok = read;
    return sets;
}

} // namespace

void ediabasRealInit(ExecutionContext &ctx, VM &vm)
{
    InternalCall call(vm, ctx, 96);
    // Its result is dropped here; only inp1RealInit hands it to the script.
    InpaRealSession::ensureRealSession();
}

void ediabasRealEnd(ExecutionContext &ctx, VM &vm)
{
    InternalCall call(vm, ctx, 97);
    // The EDIABAS session stays open for the window's life, so ending a script only closes the
    // collector's current job.
    finishJob(vm, "apiEnd() suppressed - EDIABAS session kept open for window lifetime");
}

void ediabasRealJob(ExecutionContext &ctx, VM &vm)
{
    InternalCall call(vm, ctx, 98);
    startJob(call, "");
}

void ediabasRealResultText(ExecutionContext &ctx, VM &vm)
{
    InternalCall call(vm, ctx, 99);
    readText(call, false);
}

void ediabasRealResultInt(ExecutionContext &ctx, VM &vm)
{
    InternalCall call(vm, ctx, 100);
    readInt(call, false);
}

void ediabasRealResultSets(ExecutionContext &ctx, VM &vm)
{
    InternalCall call(vm, ctx, 101);
    const std::optional<Value> sets = call.reference();
    // The non-INP1 form passes no flag pointer, so the script gets 0 on failure and cannot tell it
    // from zero sets.
    call.write(sets, Value::fromInt(resultSets(nullptr)));
}

void ediabasRealResultDigital(ExecutionContext &ctx, VM &vm)
{
    InternalCall call(vm, ctx, 102);
    const ReadArgs a = takeNameAndSet(call);
    const std::optional<Value> value = call.reference();
    quint8 v = 0;
    {
        EdiabasApi::Lock lock;
        if (!apiResultByte(&v, a.name.constData(), a.set))
            warnFailed("apiResultByte(result=", a.name, a.set);
    }
    // Any nonzero byte becomes true and is fed as "1"; zero becomes false and "0".
    call.write(value, Value::fromBool(v != 0));
    feed(vm, a.name, 1, v != 0 ? QByteArray("1") : QByteArray("0"));
}

void ediabasRealResultAnalog(ExecutionContext &ctx, VM &vm)
{
    InternalCall call(vm, ctx, 103);
    readReal(call, false);
}

void ediabasRealResultBinary(ExecutionContext &ctx, VM &vm)
{
    InternalCall call(vm, ctx, 104);
    readBinary(call, false);
}

void ediabasRealCheckJobStatus(ExecutionContext &ctx, VM &vm)
{
    InternalCall call(vm, ctx, 105);
    // Its one text argument is taken and ignored.
    call.text();
}

void inp1RealInit(ExecutionContext &ctx, VM &vm)
{
    InternalCall call(vm, ctx, 109);
    const std::optional<Value> rc = call.reference();
    // The INP1 form reports whether the Real session is available, where ediabasRealInit reports
    // nothing.
    call.write(rc, Value::fromBool(InpaRealSession::ensureRealSession()));
}

void inp1RealEnd(ExecutionContext &ctx, VM &vm)
{
    InternalCall call(vm, ctx, 110);
    finishJob(vm, "INP1 apiEnd() suppressed - EDIABAS session kept open for window lifetime");
}

void inp1RealJob(ExecutionContext &ctx, VM &vm)
{
    InternalCall call(vm, ctx, 111);
    startJob(call, "INP1 ");
}

void inp1RealState(ExecutionContext &ctx, VM &vm)
{
    InternalCall call(vm, ctx, 112);
    const std::optional<Value> state = call.reference();
    // apiState goes straight to the script as an integer.
    call.write(state, Value::fromInt(apiState()));
}

void inp1RealResultText(ExecutionContext &ctx, VM &vm)
{
    InternalCall call(vm, ctx, 113);
    readText(call, true);
}

void inp1RealResultInt(ExecutionContext &ctx, VM &vm)
{
    InternalCall call(vm, ctx, 114);
    readInt(call, true);
}

void inp1RealResultSets(ExecutionContext &ctx, VM &vm)
{
    InternalCall call(vm, ctx, 115);
    const std::optional<Value> sets = call.reference();
    const std::optional<Value> rc = call.reference();
    bool ok = false;
    // Both values are written: the count (0 on failure) and whether the read succeeded.
    const quint16 count = resultSets(&ok);
    call.write(sets, Value::fromInt(count));
    call.write(rc, Value::fromBool(ok));
}

void inp1RealResultReal(ExecutionContext &ctx, VM &vm)
{
    InternalCall call(vm, ctx, 116);
    readReal(call, true);
}

void inp1RealResultBinary(ExecutionContext &ctx, VM &vm)
{
    InternalCall call(vm, ctx, 117);
    readBinary(call, true);
}

void inp1RealErrorCode(ExecutionContext &ctx, VM &vm)
{
    InternalCall call(vm, ctx, 118);
    const std::optional<Value> code = call.reference();
    call.write(code, Value::fromInt(apiErrorCode()));
}

void inp1RealErrorText(ExecutionContext &ctx, VM &vm)
{
    InternalCall call(vm, ctx, 119);
    const std::optional<Value> text = call.reference();
    call.write(text, Value::fromText(apiErrorText()));
}

// Numbers 106 to 108 are not registered here; each number here maps to the handler that builds its
// InternalCall with the same number.
void registerRealHostFunctions(VM &vm)
{
    vm.registerSystemFunction(96, ediabasRealInit);
    vm.registerSystemFunction(97, ediabasRealEnd);
    vm.registerSystemFunction(98, ediabasRealJob);
    vm.registerSystemFunction(99, ediabasRealResultText);
    vm.registerSystemFunction(100, ediabasRealResultInt);
    vm.registerSystemFunction(101, ediabasRealResultSets);
    vm.registerSystemFunction(102, ediabasRealResultDigital);
    vm.registerSystemFunction(103, ediabasRealResultAnalog);
    vm.registerSystemFunction(104, ediabasRealResultBinary);
    vm.registerSystemFunction(105, ediabasRealCheckJobStatus);
    vm.registerSystemFunction(109, inp1RealInit);
    vm.registerSystemFunction(110, inp1RealEnd);
    vm.registerSystemFunction(111, inp1RealJob);
    vm.registerSystemFunction(112, inp1RealState);
    vm.registerSystemFunction(113, inp1RealResultText);
    vm.registerSystemFunction(114, inp1RealResultInt);
    vm.registerSystemFunction(115, inp1RealResultSets);
    vm.registerSystemFunction(116, inp1RealResultReal);
    vm.registerSystemFunction(117, inp1RealResultBinary);
    vm.registerSystemFunction(118, inp1RealErrorCode);
    vm.registerSystemFunction(119, inp1RealErrorText);
}

} // namespace InpaReal
