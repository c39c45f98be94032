#pragma once
// Display names of job results through the process-wide TranslationMgr (context "RES_L";
// the technical name stays when the catalogue has no text or only "-").
class CJob;
class CJobResultPair;

void translateJobResults(CJob &job);
void translateResult(CJobResultPair &pair);
