#pragma once
#include "jobs/cjob.h"

class QObject;

// Implemented by every result window beside its widget class; called by the window's
// DataReceiver on the shared worker thread. Implementations must not touch widgets there, and
// must not block on the GUI thread: hand the data over with a queued call.
class DataReceiverJobHandler
{
public:
    // Every job of the window's queue key that finished with result code 0.
    virtual void handleJobResult(JobPtr job) = 0;
    virtual ~DataReceiverJobHandler() = default;
    // Before handleJobResult when the job's result count differs from the last one seen (and
    // for the first job). The job is the published one: copy what is kept.
    virtual void onNewJob(const CJob *job) = 0;
    virtual QObject *handlerObject() = 0;
};
