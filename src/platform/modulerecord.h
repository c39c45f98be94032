#pragma once
#include <QString>

// Which shared library the program has mapped for a module name, and from where. Libraries are
// loaded only from absolute paths and noted here by their loader; on Windows a module that something
// else mapped is found through the system as well.
namespace ModuleRecord {

struct Module
{
    bool mapped = false;
    // Full path with native separators; empty when the system could not tell it.
    QString path;
    // The system's error number when the path could not be read.
    quint32 systemError = 0;
};

// Notes that the library for moduleName (such as "api64.dll") is mapped from path.
void noteLoaded(const QString &moduleName, const QString &path);
// Notes that the library for moduleName is no longer mapped.
void noteUnloaded(const QString &moduleName);
// The mapped library for moduleName; the name compares without regard to case.
Module find(const QString &moduleName);

} // namespace ModuleRecord
