#pragma once
#include <QtGlobal>

// The process's own memory as the system sees it.
namespace ProcessMemory {

// Resident bytes now, -1 where the system does not tell (read from /proc/self/statm).
qint64 residentBytes();

// Hands the heap's free pages back to the system. glibc keeps freed memory for the process
// (in every thread's arena) until asked; elsewhere the allocator returns it by itself.
void releaseFreed();

} // namespace ProcessMemory
