/*
 * Owns the ECU's jobs: the copy constructor deep-copies each job, the destructor deletes them, and
 * add and insert ignore null jobs.
 */
#include "cprgfile.h"

#include "jobs/cjob.h"

CPRGFile::CPRGFile(const CPRGFile &other) : QObject(nullptr), name(other.name), description(other.description)
{
    jobs.reserve(other.jobs.size());
    for (const CJob *job : other.jobs)
        jobs.append(new CJob(*job));
}

CPRGFile::~CPRGFile()
{
    qDeleteAll(jobs);
}

void CPRGFile::addJob(CJob *job)
{
    if (job)
        jobs.append(job);
}

void CPRGFile::insertJob(int index, CJob *job)
{
    if (job)
        jobs.insert(qBound(0, index, jobCount()), job);
}
