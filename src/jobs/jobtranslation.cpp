/*
 * Fills the display-name fields of a job's results, or of one result pair, with translated text,
 * decoding the stored UTF-8 technical name and storing UTF-8 back.
 */
#include "jobs/jobtranslation.h"

#include "base/translationmgr.h"
#include "jobs/cjob.h"
#include "jobs/cjobresultpair.h"
#include "jobs/jobtext.h"

void translateJobResults(CJob &job)
{
    const TranslationMgr *mgr = TranslationMgr::getInstance();
    for (CJobResult &r : job.results)
        r.displayName = mgr->translateName(JobText::toText(r.name)).toUtf8();
}

void translateResult(CJobResultPair &pair)
{
    pair.resultDisplayName =
        TranslationMgr::getInstance()->translateName(JobText::toText(pair.resultName)).toUtf8();
}
