#pragma once
#include "jobs/cjob.h"
#include "jobs/cjobresult.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>

// Names one result of one job: the key of a plotted curve, a logged column, a chart axis.
class CJobResultPair
{
public:
    CJobResultPair() = default;
    CJobResultPair(const CJob &job, const QByteArray &resultName);

    // Job key and result name only; the ECU, argument, title and carried result do not count.
    bool operator==(const CJobResultPair &other) const;
    bool operator!=(const CJobResultPair &other) const { return !(*this == other); }
    // Job key (UTF-16, case-sensitive), then result name (unsigned bytes, prefix first).
    bool operator<(const CJobResultPair &other) const;

    QString jobKey;
    QByteArray jobTitle;
    QByteArray resultName;
    QByteArray resultDisplayName;
    QByteArray virtualName;
    QByteArray argument;
    QByteArray ecu;
    CJobResult result;
};

size_t qHash(const CJobResultPair &pair, size_t seed = 0);

Q_DECLARE_METATYPE(CJobResultPair)
