#pragma once
#include "jobs/cjobresult.h"

#include <QHash>
#include <QList>

#include <functional>

// Every result set of one EDIABAS job by set number; set 0 holds EDIABAS's system results.
using ResultList = QHash<int, QList<CJobResult>>;

// The pieces a direct EDIABAS caller (ECU detection, the module scan, the Job Tool) shares: waiting
// for a busy job with a bounded break-off, and reading result sets as plain text results.
// Callers hold EdiabasApi::Lock around a job, its polls and its result reads.
namespace EdiabasPolling {

// Waits between polls and around sessions; tests shorten them.
struct Pacing
{
    int pollMs = 50;
    int initPauseMs = 500;  // after apiInit
    int resetPauseMs = 100; // between apiEnd and apiInit of a session reset
    int releaseTimeoutMs = 3000;
};
Pacing pacing();
void setPacing(const Pacing &pacing);

struct Outcome
{
    int state = 0;
    int polls = 0;       // polls before the break-off (or the end)
    int settlePolls = 0; // polls after apiBreak
    bool stopped = false;
    bool timedOut = false;
};

// Polls apiState every pacing().pollMs while the job is busy. After more than pollLimit polls,
// or when stopRequested answers true after a poll, calls apiBreak and polls at most 20 more
// times while the state stays busy. Both checks come before the state's: a job that turns
// ready in the poll that breaks it off is still reported with its state.
Outcome waitWhileBusy(int pollLimit, const std::function<bool()> &stopRequested);

// Sleeps ms in short steps; false as soon as stopRequested answers true.
bool sleepUnlessStopped(int ms, const std::function<bool()> &stopRequested);

// The results of one set, each with name, display name, format, type word and text.
QList<CJobResult> readSet(int set);

} // namespace EdiabasPolling
