#pragma once
// The INPAapi*/INP1api* system functions of a Real-mode script: they call the process's EDIABAS
// API on the INPA session (InpaRealSession) and feed every job and every read result into the
// VM's job-result collector. Each holds EdiabasApi::Lock over its own API calls; the session
// claim keeps other users off in between. Ids 106-108 and 120 keep the engine's stubs.
#include <QtGlobal>

namespace Inpa {
class ExecutionContext;
class VM;
} // namespace Inpa

namespace InpaReal {

// Registers the functions below for ids 96-105 and 109-119.
void registerRealHostFunctions(Inpa::VM &vm);

void ediabasRealInit(Inpa::ExecutionContext &ctx, Inpa::VM &vm);
void ediabasRealEnd(Inpa::ExecutionContext &ctx, Inpa::VM &vm);
void ediabasRealJob(Inpa::ExecutionContext &ctx, Inpa::VM &vm);
void ediabasRealResultText(Inpa::ExecutionContext &ctx, Inpa::VM &vm);
void ediabasRealResultInt(Inpa::ExecutionContext &ctx, Inpa::VM &vm);
void ediabasRealResultSets(Inpa::ExecutionContext &ctx, Inpa::VM &vm);
void ediabasRealResultDigital(Inpa::ExecutionContext &ctx, Inpa::VM &vm);
void ediabasRealResultAnalog(Inpa::ExecutionContext &ctx, Inpa::VM &vm);
void ediabasRealResultBinary(Inpa::ExecutionContext &ctx, Inpa::VM &vm);
void ediabasRealCheckJobStatus(Inpa::ExecutionContext &ctx, Inpa::VM &vm);
void inp1RealInit(Inpa::ExecutionContext &ctx, Inpa::VM &vm);
void inp1RealEnd(Inpa::ExecutionContext &ctx, Inpa::VM &vm);
void inp1RealJob(Inpa::ExecutionContext &ctx, Inpa::VM &vm);
void inp1RealState(Inpa::ExecutionContext &ctx, Inpa::VM &vm);
void inp1RealResultText(Inpa::ExecutionContext &ctx, Inpa::VM &vm);
void inp1RealResultInt(Inpa::ExecutionContext &ctx, Inpa::VM &vm);
void inp1RealResultSets(Inpa::ExecutionContext &ctx, Inpa::VM &vm);
void inp1RealResultReal(Inpa::ExecutionContext &ctx, Inpa::VM &vm);
void inp1RealResultBinary(Inpa::ExecutionContext &ctx, Inpa::VM &vm);
void inp1RealErrorCode(Inpa::ExecutionContext &ctx, Inpa::VM &vm);
void inp1RealErrorText(Inpa::ExecutionContext &ctx, Inpa::VM &vm);

} // namespace InpaReal
