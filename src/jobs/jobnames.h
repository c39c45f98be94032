#pragma once
#include "jobs/jobstartparams.h"

#include <QString>

// The names a job may be started under when they come from outside (remote clients, scripts,
// MCP and chat tools). The same ECU rule guards every read of an ECU file by name.
namespace JobNames {

// An ECU name is a file name in the ECU folder.
constexpr qsizetype MaxEcuNameChars = 255;
// Job names in an ECU file hold at most 64 bytes; virtual names are names a user picks.
constexpr qsizetype MaxJobNameChars = 128;
// The tag a remote client puts on the jobs it starts; every client sees it in the job stream.
constexpr qsizetype MaxRequestorIdChars = 128;
// Job arguments are short semicolon-separated lists; remote clients list them for each other.
constexpr qsizetype MaxArgumentChars = 1024;

// Empty when the name may be used; else why not, without the name itself (it may be huge).
// ECU: not empty, at most MaxEcuNameChars, no path separator, no "..", no drive colon, no
// control, format or line-separator characters.
QString ecuNameProblem(const QString &ecu);
// Job and virtual names: not empty, at most MaxJobNameChars, no control, format or
// line-separator characters.
QString jobNameProblem(const QString &job);
// Requestor id (tag) and argument: may be empty; else at most MaxRequestorIdChars or
// MaxArgumentChars, no control, format or line-separator characters.
QString requestorIdProblem(const QString &requestorId);
QString argumentProblem(const QString &argument);

// The first problem of a job's names, as "ECU name ...", "job name ..." or "virtual name ...";
// an empty virtual name is fine.
QString startProblem(const QString &ecu, const QString &job, const QString &virtualName = QString());
// Also "argument ..." and "requestor id ...": a polled job shows both to every remote client.
QString startProblem(const JobStartParams &params);

} // namespace JobNames
