#pragma once
#include <QMetaType>
#include <QString>

// Start/stop rule of a data logger on one result: a file is written while the value passes both thresholds.
// Mode 1: the value must be greater than the threshold; any other mode: less than or equal to it.
struct DataLoggingRule
{
    double min = 0;
    int minMode = 0;
    double max = 0;
    int maxMode = 0;
    bool enabled = false;
    QString resultName;
    QString jobName; // a job key
    // The ECU of the watched job; empty: the first column of that job and result, whatever its ECU.
    QString ecu = {};

    // NaN never passes.
    bool passes(double value) const
    {
        const bool minOk = minMode == 1 ? value > min : value <= min;
        const bool maxOk = maxMode == 1 ? value > max : value <= max;
        return minOk && maxOk;
    }
};

Q_DECLARE_METATYPE(DataLoggingRule)
