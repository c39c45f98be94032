#pragma once
// The EDIABAS system functions of a script (ids 96 to 120) answered by an EdiabasSimulator, each
// job reported to the VM's job-result collector when it has one.
namespace Inpa {

class EdiabasSimulator;
class VM;

// Registers the 25 handlers on the VM; nothing when either pointer is null. The simulator must
// outlive every call of the script.
void installSimulatorOverrides(VM *vm, EdiabasSimulator *simulator);

} // namespace Inpa
