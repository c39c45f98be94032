#pragma once
// A small stand-in for a result window: it implements the handler interface as the real windows
// do (the worker thread records, the GUI thread receives through a queued call).
#include "jobs/datareceiver.h"
#include "jobs/datareceiverjobhandler.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <functional>

class TestResultWindow : public QObject, public DataReceiverJobHandler
{
public:
    ~TestResultWindow() override { DataReceiver::detach(m_receiver); }

    // A receiver on the shared worker thread for the job (every job with null), detached when
    // the window goes away, as a closing window does.
    DataReceiver *attach(const CJob *job, int intervalMs = 2)
    {
        m_receiver = DataReceiver::attach(*this, job, intervalMs);
        return m_receiver;
    }
    void detach()
    {
        DataReceiver::detach(m_receiver);
        m_receiver = nullptr;
    }

    void handleJobResult(JobPtr job) override
    {
        if (m_onResult)
            m_onResult(job);
        {
            QMutexLocker lock(&m_mutex);
            m_events << QStringLiteral("result");
            m_results << job;
            m_threads << QThread::currentThread();
        }
        ++m_resultCount;
        QMetaObject::invokeMethod(
            this, [this, job] { m_guiJobs << job; }, Qt::QueuedConnection);
    }

    void onNewJob(const CJob *job) override
    {
        QMutexLocker lock(&m_mutex);
        m_events << QStringLiteral("new:%1").arg(job->resultCount());
    }

    QObject *handlerObject() override { return this; }

    QStringList events() const
    {
        QMutexLocker lock(&m_mutex);
        return m_events;
    }
    QList<JobPtr> results() const
    {
        QMutexLocker lock(&m_mutex);
        return m_results;
    }
    QList<QThread *> threads() const
    {
        QMutexLocker lock(&m_mutex);
        return m_threads;
    }
    int resultCount() const { return m_resultCount; }
    // Jobs handed over to the GUI thread.
    const QList<JobPtr> &guiJobs() const { return m_guiJobs; }
    // Runs on the worker thread at the start of each handleJobResult.
    void setOnResult(std::function<void(const JobPtr &)> fn) { m_onResult = std::move(fn); }

private:
    mutable QMutex m_mutex;
    QStringList m_events;
    QList<JobPtr> m_results;
    QList<QThread *> m_threads;
    QList<JobPtr> m_guiJobs;
    std::atomic<int> m_resultCount{0};
    std::function<void(const JobPtr &)> m_onResult;
    DataReceiver *m_receiver = nullptr;
};
