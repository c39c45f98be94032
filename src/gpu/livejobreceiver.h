#pragma once
#include "jobs/datareceiver.h"

// The ring receiver of a live window that watches one job: started once the window asks for it and
// has a job, and replaced when the job changes (a receiver takes its job before it moves to the
// worker thread). stop() returns once no handler call runs.
class LiveJobReceiver
{
public:
    LiveJobReceiver() = default;
    LiveJobReceiver(const LiveJobReceiver &) = delete;
    LiveJobReceiver &operator=(const LiveJobReceiver &) = delete;
    ~LiveJobReceiver() { stop(); }

    void start(DataReceiverJobHandler &handler, const CJob *job)
    {
        m_wanted = true;
        if (!m_receiver && job)
            m_receiver = DataReceiver::attach(handler, job, IntervalMs);
    }
    void setJob(DataReceiverJobHandler &handler, const CJob *job)
    {
        if (!m_wanted)
            return;
        stop();
        m_receiver = DataReceiver::attach(handler, job, IntervalMs);
    }
    void stop()
    {
        DataReceiver::detach(m_receiver);
        m_receiver = nullptr;
    }
    DataReceiver *get() const { return m_receiver; }

private:
    static constexpr int IntervalMs = 2;
    DataReceiver *m_receiver = nullptr;
    bool m_wanted = false;
};
