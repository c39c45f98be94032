/*
 * Each call is forwarded to a newly made CustomJobsEditor or BlockReadJobs, so nothing outlives a
 * call. The only conversion is of the block-read answer, from StringPair to QPair.
 */
#include "custom/customjobsprovider.h"

#include "custom/blockreadjobs.h"
#include "custom/customjobseditor.h"
#include "jobs/cjob.h"

QList<CJob> CustomJobsProvider::getCustomJobs(const QString &ecu)
{
    return CustomJobsEditor().getCustomJobs(ecu);
}

QPair<QString, QString> CustomJobsProvider::findBlockReadJob(const QString &ecu)
{
    const StringPair pair = BlockReadJobs().findBlockReadJob(ecu);
    return {pair.first, pair.second};
}

QStringList CustomJobsProvider::splitBlockArguments(const QString &jobName, const QString &argument,
                                                    int &error)
{
    return BlockReadJobs::splitBlockArguments(jobName, argument, error);
}
