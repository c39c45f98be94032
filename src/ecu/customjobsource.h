#pragma once
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class CJob;

// The user's custom jobs and the block-read helpers of an ECU, as the ECU Jobs window needs
// them. The custom jobs subsystem implements it; without one an ECU simply has no custom jobs.
class CustomJobSource
{
public:
    virtual ~CustomJobSource() = default;
    // Custom jobs of the ECU in file order.
    virtual QList<CJob> getCustomJobs(const QString &ecu) = 0;
    // (block-read job name, argument table name) of the ECU's file; both empty when none.
    virtual QPair<QString, QString> findBlockReadJob(const QString &ecu) = 0;
    // The argument's items; sets error to 1 when the argument cannot be split (never to 0).
    virtual QStringList splitBlockArguments(const QString &jobName, const QString &argument, int &error) = 0;
};
