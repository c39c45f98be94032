#pragma once
#include <QString>

#include <string_view>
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
