#pragma once
#include "jobs/cjob.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>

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
    QString text;
};

// Reads a `vals` array: numbers, null, strings (with their escapes) and booleans. False for
// anything else (no array, nested values, trailing bytes); `values` then holds what was read
// before the fault.
bool parseRecordedValues(std::string_view json, std::vector<RecordedValue> *values);

// The same array read straight into numbers: numbers[i] for each of the first `capacity` values
// (NaN for null and text, 1 or 0 for booleans); the texts among them go to `texts` as (position,
// text). The number of values in the array, or -1 when it is not a recorded array.
int parseRecordedRow(std::string_view json, double *numbers, int capacity,
                     std::vector<std::pair<int, QString>> *texts);

} // namespace DayFormat
