#pragma once
#include "ecu/customjobsource.h"

// The ECU Jobs window's view of the custom jobs file and the block-read job knowledge. Stateless:
// each call makes its own editor, so any thread may call it.
class CustomJobsProvider : public CustomJobSource
{
public:
    QList<CJob> getCustomJobs(const QString &ecu) override;
    QPair<QString, QString> findBlockReadJob(const QString &ecu) override;
    QStringList splitBlockArguments(const QString &jobName, const QString &argument, int &error) override;
};
