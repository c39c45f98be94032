/*
 * Builds a result key from a job and a result name; equality, ordering and hashing all look only
 * at the job key and the result name, so sorted and hashed containers treat the same pairs as
 * equal.
 */
#include "jobs/cjobresultpair.h"

#include <cstring>

CJobResultPair::CJobResultPair(const CJob &job, const QByteArray &resultName)
    : jobKey(job.key()), jobTitle(job.title), resultName(resultName), virtualName(job.virtualName),
      argument(job.argument), ecu(job.ecu)
{
}

bool CJobResultPair::operator==(const CJobResultPair &other) const
{
    return jobKey == other.jobKey && resultName == other.resultName;
}

bool CJobResultPair::operator<(const CJobResultPair &other) const
{
    const int keyOrder = QString::compare(jobKey, other.jobKey, Qt::CaseSensitive);
    if (keyOrder != 0)
        return keyOrder < 0;
    const qsizetype common = std::min(resultName.size(), other.resultName.size());
    const int byteOrder = std::memcmp(resultName.constData(), other.resultName.constData(), size_t(common));
    if (byteOrder != 0)
        return byteOrder < 0;
    return resultName.size() < other.resultName.size();
}

// Hashes exactly the two fields that operator== compares, so equal pairs always hash alike.
size_t qHash(const CJobResultPair &pair, size_t seed)
{
    return qHashMulti(seed, pair.jobKey, pair.resultName);
}
