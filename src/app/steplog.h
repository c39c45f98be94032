#pragma once
#include "base/klog.h"

// Logs "<step>: start" and "<step>: done" (category "main") around a construction step.
class StepLog
{
public:
    explicit StepLog(const char *step) : m_step(step) { KLOG_DEBUG("main", "%s: start", m_step); }
    ~StepLog() { KLOG_DEBUG("main", "%s: done", m_step); }

private:
    const char *m_step;
};
