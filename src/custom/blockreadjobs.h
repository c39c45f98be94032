#pragma once
#include <QString>
#include <QStringList>

class CJob;

// A block-read job name and its argument table; both empty when the ECU offers none.
struct StringPair
{
    QString first;
    QString second;
};

// What is known about the EDIABAS jobs that read several measured values in one call: which one an
// ECU file offers, the table and column the argument values come from, and how an argument string
// is split into items, joined, extended and cut. Stateless.
class BlockReadJobs
{
public:
    enum class Kind
    {
        None, // any other job name
        MwSelectLesenNorm,
        MwSelectLesenNorm2,
        StatusMesswertblockLesen,
        MesswertblockLesen,
        StatusBlockLesen,
    };

    // Reads the job directory of <ecu>.prg in the ECU folder and at most one table.
    StringPair findBlockReadJob(const QString &ecu) const;

    static Kind blockReadKind(const QString &jobName);
    static QString argumentSeparator(Kind kind);
    static QString argumentTableName(const QString &jobName);
    static QString argumentColumnName(const QString &ecu, const QString &jobName, const QString &argument);
    static QString initialArgument(const QString &jobName, const CJob &job);
    static bool isHexAddressArgument(const QString &jobName, const QString &value);

    // Sets error to 1 (never to 0) when the argument cannot be split: an MW_SELECT_LESEN_NORM
    // argument whose length is no multiple of four, or a job name of no known kind.
    static QStringList splitBlockArguments(const QString &jobName, const QString &argument, int &error);
    // For a job name of no known kind the job's argument comes back unchanged.
    static QString joinBlockArguments(const CJob &job, const QStringList &items);
    static void appendBlockArgument(CJob &job, const QString &value);
    static void removeBlockArgument(CJob &job, const QString &value);
};
