#pragma once
#include <QList>
#include <QString>
#include <QStringList>

// One entry of an ECU file's job directory.
struct PrgJobEntry
{
    QString name;    // trimmed of surrounding white space
    qint32 offset{}; // file offset of the job's code
};

// One argument or result of a job, as the info text describes it.
struct PrgJobField
{
    QString name;
    QString type;
    QString comment; // several comment lines joined with LF
};

// One job of the info text.
struct PrgJobDescription
{
    QString name;
    QStringList comments; // one per JOBCOMMENT line, in file order
    QList<PrgJobField> args;
    QList<PrgJobField> results;
};
