#pragma once
#include "jobs/cjob.h"

#include <QByteArray>
#include <QDate>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <string_view>
#include <utility>
#include <vector>

// The day database: one SQLite file per local calendar day ("2024_03_09.db") holding the jobs
// recorded that day (table jobs), the names and units of their results (result_definitions) and
// one row per run (job_executions) whose `vals` is a JSON array of the run's values in result
// order. Everything that writes or reads the file takes its shape from here. The files carry no
// version stamp: the schema below is the only one there is.
namespace DayFormat {

// Creates the tables and indexes; harmless on a file that has them.
extern const char *const schemaStatements[7];

// "%1_%2_%3.db" of a local calendar date.
QString fileNameForDate(const QDate &date);
// The name filter that finds day databases in a folder.
inline constexpr char fileNameFilter[] = "*.db";

// ---- Statements --------------------------------------------------------------------------------
// Every statement run on the file, with positional parameters bound in the order given. A reader
// takes the columns by the positions listed.
namespace Sql {

// The recorder's.
// prgName, name, displayName, startTime, endTime, runningTime, virtualName
extern const char insertJob[];
// endTime (never below startTime), id
extern const char closeJob[];
// prgName, name, virtualName → id of the active row
extern const char findActiveJob[];
// prgName, name, virtualName, since, since → id of an active row started before `since` without
// an execution at `since` or later, newest first
extern const char findIdleActiveJob[];
// jobId, idx, name, unit
extern const char insertDefinition[];
// jobId, jobNum, ts, vals
extern const char insertExecution[];
// → id of every active row
extern const char activeJobIds[];
// id → 1 when the row is still active, else 0
extern const char countActiveJob[];
// id
extern const char deleteJob[];
// jobId
extern const char deleteDefinitions[];
// jobId → count of its executions
extern const char countExecutions[];

// Shared by the recorder and the readers.
// jobId → idx, name, unit; by idx
extern const char definitions[];

// The readers'.
// → count of job rows
extern const char countJobs[];
// id → prgName, name, displayname, virtualName, startTime
extern const char jobById[];
enum JobByIdColumn
{
    JobPrgName,
    JobName,
    JobDisplayName,
    JobVirtualName,
    JobStartTime,
};
// Job rows newest start first, in the columns below; ListLastExecution holds, for a row without
// endTime, the ts of its last execution (0 when it has none) and 0 for ended rows.
extern const char listJobs[];
// The same with 0 as ListLastExecution, for a file that cannot answer the other.
extern const char listJobsPlain[];
// The same columns but ListLastExecution (always 0), only rows of an ECU and/or a job name when
// asked; parameters: [prgName], [name], the number of rows at most.
QString listJobsLimited(bool byEcu, bool byName);
enum ListColumn
{
    ListId,
    ListPrgName,
    ListName,
    ListDisplayName,
    ListStartTime,
    ListEndTime,
    ListVirtualName,
    ListLastExecution,
};
// jobId → id of each of its executions
extern const char executionIds[];
// first id, last id, jobId → jobNum, ts, vals of the job's executions in that id range
extern const char executionsInIdRange[];
// jobId, count at most → ts, vals of its newest executions, newest first
extern const char latestExecutions[];

} // namespace Sql

// ---- `vals` ------------------------------------------------------------------------------------
// Numbers as integers or "%.15g" reals (null for NaN and infinities), texts as JSON strings of
// their UTF-8 bytes with the control characters escaped.

// The result values of a job as the JSON array stored in `vals`.
QByteArray encodeValues(const CJob &job);
// The same with result i at position positions[i] (none when negative); positions no result
// fills hold null.
QByteArray encodeValues(const CJob &job, const QList<int> &positions);
// The same appended to out (a buffer reused from row to row).
void appendValues(QByteArray &out, const CJob &job);
void appendValues(QByteArray &out, const CJob &job, const QList<int> &positions);
// A text as a JSON string of its UTF-8 bytes, escaped as `vals` holds it: quote, backslash and the
// control characters escaped as QJsonDocument escapes them; a lone surrogate becomes "?".
void appendJsonString(QByteArray &out, QStringView text);
// One element of a recorded `vals` array.
struct RecordedValue
{
    enum Kind
    {
        Number,
        Null, // a real that was NaN or infinite
        Text,
        Boolean,
    };
    Kind kind = Null;
    double number = 0.0;
    // A number written without fraction and exponent that fits 64 bits, as its exact value (the
    // numbers QJsonDocument keeps as integers).
    bool isInteger = false;
    qint64 integer = 0;
    QString text;
};

// Reads a `vals` array: numbers, null, strings (with their escapes) and booleans. False for
// anything else (no array, nested values, trailing bytes); `values` then holds what was read
// before the fault.
bool parseRecordedValues(std::string_view json, std::vector<RecordedValue> *values);

// The same array as JSON values, each as QJsonDocument reads it (integers as integers). False
// for anything parseRecordedValues refuses; `values` is then empty.
bool parseRecordedJson(std::string_view json, QJsonArray *values);

// The same array read straight into numbers: numbers[i] for each of the first `capacity` values
// (NaN for null and text, 1 or 0 for booleans); the texts among them go to `texts` as (position,
// text). The number of values in the array, or -1 when it is not a recorded array.
int parseRecordedRow(std::string_view json, double *numbers, int capacity,
                     std::vector<std::pair<int, QString>> *texts);

} // namespace DayFormat
