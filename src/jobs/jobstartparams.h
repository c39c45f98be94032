#pragma once
#include <QMetaType>
#include <QString>

// A polled job started on behalf of a remote client or script.
struct JobStartParams
{
    QString prgName;     // ECU name (description file without extension)
    QString jobName;     // EDIABAS job name
    QString argument;    // may be empty
    QString virtualName; // may be empty
    QString requestorId; // copied into CJob::requestorId; may be empty
};

Q_DECLARE_METATYPE(JobStartParams)
