#pragma once
#include <QString>

#include <string_view>
#include <utility>
#include <vector>

// A value as it replays: "1.500000E+00" for 1.5 (six digits after the point, upper case).
QString exponentText(double value);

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

// Reads the JSON array the recorder stores per execution: numbers, null, strings (with their
// escapes) and booleans. False for anything else (no array, nested values, trailing bytes);
// `values` then holds what was read before the fault.
bool parseRecordedValues(std::string_view json, std::vector<RecordedValue> *values);

// The same array read straight into numbers: numbers[i] for each of the first `capacity` values
// (NaN for null and text, 1 or 0 for booleans); the texts among them go to `texts` as (position,
// text). The number of values in the array, or -1 when it is not a recorded array.
int parseRecordedRow(std::string_view json, double *numbers, int capacity,
                     std::vector<std::pair<int, QString>> *texts);
