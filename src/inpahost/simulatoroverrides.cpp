/*
 * Answers the script's EDIABAS system functions, ids 96 to 120, from an EdiabasSimulator instead
 * of the real API. installSimulatorOverrides registers one closure per id, and each call builds an
 * InternalCall and hands it to the handler at kHandlers[id - 96]. Handlers take their arguments
 * last parameter first, so each pop order is the reverse of the parameter list in its comment, and
 * output references are written with the results. A job opened by apiJob feeds the VM's collector
 * a job start, the readers feed one result record per value read, and apiEnd sets the status and
 * flushes, all against the simulator's shared jobFound and resultSetCount.
 */
#include "inpahost/simulatoroverrides.h"

#include "inpahost/ediabassimulator.h"
#include "inpaengine/internalcall.h"
#include "inpaengine/jobresultcollector.h"
#include "inpaengine/vm.h"

#include <QByteArray>
#include <QString>

#include <iterator>

namespace Inpa {

namespace {

using Handler = void (*)(InternalCall &call, EdiabasSimulator &sim);

QString text(InternalCall &c)
{
    return QString::fromUtf8(c.text());
}

Value textValue(const QString &s)
{
    return Value::fromText(s.toUtf8());
}

// Six significant digits in 'g' form: 12.3456789 becomes "12.3457" and 10000000 becomes "1e+07",
// so the fed text can be shorter than the value written to the script.
QByteArray realText(double value)
{
    return QByteArray::number(value, 'g', 6);
}

void feed(InternalCall &c, const QString &name, quint8 type, const QByteArray &value,
          const QByteArray &format = QByteArray())
{
    // Without a collector the read still reaches the script; only the record is dropped.
    if (c.vm.jobCollector)
        c.vm.jobCollector->feedResult(makeResultRecord(name.toUtf8(), type, value, format));
}

quint8 typeOf(const SimResult *r)
{
    // A missing result passes an empty type name, so its record still gets a code from
    // resultTypeCode.
    return resultTypeCode(r ? r->type : QString());
}

// 98, 111: ecu, Job, Arg1, Arg2; the previous job is published as the new one opens. The INP1
// readers feed their results as the INPA ones do, so an INP1 job is published whole too.
void apiJob(InternalCall &c, EdiabasSimulator &sim)
{
    // Arg2 is the last parameter and so comes off first; swapping these pops would mix up ECU, job
    // and arguments.
    const QByteArray arg2 = c.text();
    const QByteArray arg1 = c.text();
    const QByteArray job = c.text();
    const QByteArray ecu = c.text();
    sim.job(QString::fromUtf8(ecu), QString::fromUtf8(job), QString::fromUtf8(arg1), QString::fromUtf8(arg2));
    // Status 0 when the simulator found the job, 1 otherwise; the same rule sets the status at
    // end.
    if (c.vm.jobCollector)
        c.vm.jobCollector->feedJobStart(ecu, job, arg1, arg2, sim.jobFound ? 0 : 1);
}

// 97, 110: the open job gets its status and is published.
void apiEnd(InternalCall &c, EdiabasSimulator &sim)
{
    // Only id 97 ends the simulator's job; id 110 shares this handler but only sets the status and
    // flushes.
    if (c.id == 97)
        sim.end();
    if (c.vm.jobCollector)
        c.vm.jobCollector->setStatusAndFlush(sim.jobFound ? 0 : 1);
}

void apiInit(InternalCall &, EdiabasSimulator &sim) // 96
{
    sim.init();
}

void apiResultText(InternalCall &c, EdiabasSimulator &sim) // 99: ResultText, ApiResult, ApiSet, Format
{
    const QString format = text(c);
    const qint32 set = c.integer();
    const QString name = text(c);
    const auto out = c.reference();
    // The text comes from the simulator's own formatting, while the type is looked up separately,
    // so a missing result is still fed with its empty text.
    const QString value = sim.resultText(name, set, format);
    c.write(out, textValue(value));
    feed(c, name, typeOf(sim.findResult(name, set)), value.toUtf8(), format.toUtf8());
}

void apiResultInt(InternalCall &c, EdiabasSimulator &sim) // 100: ResultInt, ApiResult, ApiSet
{
    const qint32 set = c.integer();
    const QString name = text(c);
    const auto out = c.reference();
    const SimResult *r = sim.findResult(name, set);
    // A missing result is written and fed as 0, the same as a result whose value is 0.
    const qint32 value = r ? r->toInt() : 0;
    c.write(out, Value::fromInt(value));
    feed(c, name, typeOf(r), QByteArray::number(value));
}

void apiResultSets(InternalCall &c, EdiabasSimulator &sim) // 101: sets
{
    c.write(c.reference(), Value::fromInt(sim.resultSetCount));
}

void apiResultDigital(InternalCall &c, EdiabasSimulator &sim) // 102: ResultValue, ApiResult, ApiSet
{
    const qint32 set = c.integer();
    const QString name = text(c);
    const auto out = c.reference();
    const SimResult *r = sim.findResult(name, set);
    // Fed with the fixed type code 1 and the text "1" or "0", not with the result's own type.
    const bool value = r && r->toBool();
    c.write(out, Value::fromBool(value));
    feed(c, name, 1, value ? "1" : "0");
}

void apiResultAnalog(InternalCall &c, EdiabasSimulator &sim) // 103: ResultValue, ApiResult, ApiSet
{
    const qint32 set = c.integer();
    const QString name = text(c);
    const auto out = c.reference();
    const SimResult *r = sim.findResult(name, set);
    const double value = r ? r->toReal() : 0.0;
    c.write(out, Value::fromReal(value));
    // Fed with the fixed type code 5 and the six-digit text, whatever type the stored result has.
    feed(c, name, 5, realText(value));
}

void apiResultBinary(InternalCall &c, EdiabasSimulator &) // 104: ApiResult, ApiSet
{
    // Both arguments are popped only to consume them; nothing is written or fed.
    c.integer();
    c.text();
}

void apiCheckJobStatus(InternalCall &c, EdiabasSimulator &sim) // 105: RefStr
{
    sim.checkJobStatus(text(c));
}

void apiFsLesen(InternalCall &c, EdiabasSimulator &sim) // 106, 107: ecu, FileName
{
    const QString file = text(c);
    const QString ecu = text(c);
    sim.fsLesen(ecu, file);
}

void apiFsMode(InternalCall &c, EdiabasSimulator &sim) // 108
{
    const QString job = text(c);
    const QString post = text(c);
    const QString pre = text(c);
    const QString fileMode = text(c);
    // The mode is the first parameter and so comes off last, after the four texts.
    const qint32 mode = c.integer();
    sim.fsMode(mode, fileMode, pre, post, job);
}

void inp1Init(InternalCall &c, EdiabasSimulator &) // 109: rc
{
    // Always reports success without asking the simulator.
    c.write(c.reference(), Value::fromBool(true));
}

void inp1State(InternalCall &c, EdiabasSimulator &sim) // 112: ApiState
{
    c.write(c.reference(), Value::fromInt(sim.apiState()));
}

void inp1ResultText(InternalCall &c, EdiabasSimulator &sim) // 113: rc, ResultText, ApiResult, ApiSet, Format
{
    const QString format = text(c);
    const qint32 set = c.integer();
    const QString name = text(c);
    const auto out = c.reference();
    // rc is the first parameter, so its reference is popped after the output's.
    const auto rc = c.reference();
    const SimResult *r = sim.findResult(name, set);
    // A missing result gives empty text and false in rc, letting the script tell it apart from a
    // found empty value.
    const QString value = r ? r->toText(format) : QString();
    c.write(out, textValue(value));
    c.write(rc, Value::fromBool(r != nullptr));
    feed(c, name, typeOf(r), value.toUtf8(), format.toUtf8());
}

void inp1ResultInt(InternalCall &c, EdiabasSimulator &sim) // 114: rc, ResultInt, ApiResult, ApiSet
{
    const qint32 set = c.integer();
    const QString name = text(c);
    const auto out = c.reference();
    const auto rc = c.reference();
    const SimResult *r = sim.findResult(name, set);
    const qint32 value = r ? r->toInt() : 0;
    c.write(out, Value::fromInt(value));
    c.write(rc, Value::fromBool(r != nullptr));
    feed(c, name, typeOf(r), QByteArray::number(value));
}

void inp1ResultSets(InternalCall &c, EdiabasSimulator &sim) // 115: rc, sets
{
    const auto sets = c.reference();
    const auto rc = c.reference();
    c.write(sets, Value::fromInt(sim.resultSetCount));
    // Always true, even when the simulator holds no sets.
    c.write(rc, Value::fromBool(true));
}

void inp1ResultReal(InternalCall &c, EdiabasSimulator &sim) // 116: rc, ResultValue, ApiResult, ApiSet
{
    const qint32 set = c.integer();
    const QString name = text(c);
    const auto out = c.reference();
    const auto rc = c.reference();
    const SimResult *r = sim.findResult(name, set);
    const double value = r ? r->toReal() : 0.0;
    c.write(out, Value::fromReal(value));
    c.write(rc, Value::fromBool(r != nullptr));
    feed(c, name, 5, realText(value));
}

void inp1ResultBinary(InternalCall &c, EdiabasSimulator &sim) // 117: rc, ApiResult, ApiSet
{
    const qint32 set = c.integer();
    const QString name = text(c);
    const auto rc = c.reference();
    // Only rc is written: true when the named result exists in that set.
    c.write(rc, Value::fromBool(sim.findResult(name, set) != nullptr));
}

void inp1ErrorCode(InternalCall &c, EdiabasSimulator &sim) // 118: ErrorCode
{
    c.write(c.reference(), Value::fromInt(sim.errorCode()));
}

void inp1ErrorText(InternalCall &c, EdiabasSimulator &sim) // 119: ErrorText
{
    c.write(c.reference(), textValue(sim.errorText()));
}

// 120 GetBinaryDataString: DataString, DataStringLen keep their values.
void binaryDataString(InternalCall &c, EdiabasSimulator &)
{
    // Both references are popped so the call's arguments are consumed; the script's variables are
    // left unchanged.
    c.reference();
    c.reference();
}

// Indexed by id - 96, so the order here is the id mapping: 106 and 107 share apiFsLesen, 110 and
// 111 reuse the INPA end and job handlers.
constexpr Handler kHandlers[] = {
    apiInit,           // 96
    apiEnd,            // 97
    apiJob,            // 98
    apiResultText,     // 99
    apiResultInt,      // 100
    apiResultSets,     // 101
    apiResultDigital,  // 102
    apiResultAnalog,   // 103
    apiResultBinary,   // 104
    apiCheckJobStatus, // 105
    apiFsLesen,        // 106
    apiFsLesen,        // 107
    apiFsMode,         // 108
    inp1Init,          // 109
    apiEnd,            // 110
    apiJob,            // 111
    inp1State,         // 112
    inp1ResultText,    // 113
    inp1ResultInt,     // 114
    inp1ResultSets,    // 115
    inp1ResultReal,    // 116
    inp1ResultBinary,  // 117
    inp1ErrorCode,     // 118
    inp1ErrorText,     // 119
    binaryDataString,  // 120
};
// Guards the installer's loop, which reads kHandlers[0] through kHandlers[24].
static_assert(std::size(kHandlers) == 25);

} // namespace

void installSimulatorOverrides(VM *vm, EdiabasSimulator *simulator)
{
    if (!vm || !simulator)
        return;
    for (quint8 id = 96; id <= 120; ++id) {
        const Handler handler = kHandlers[id - 96];
        // The closure holds the raw simulator pointer, so the simulator must stay alive as long as
        // the VM may call these ids.
        vm->registerSystemFunction(id, [handler, simulator, id](ExecutionContext &ctx, VM &target) {
            InternalCall call(target, ctx, id);
            handler(call, *simulator);
        });
    }
}

} // namespace Inpa
