/*
 * Owns a QThread that is never started here and forwards only breakEdiabas to InpaRealSession. The
 * script, key, mode and runner methods do nothing, and the retired-thread queries report none.
 */
#include "inpa/inparunnerthread.h"

#include "inpa/inparealsession.h"

#include <QThread>

class InpaRunnerThread::Thread : public QThread
{
public:
    using QThread::QThread;
};

InpaRunnerThread::InpaRunnerThread(QObject *parent) : QObject(parent), m_thread(new Thread) {}

InpaRunnerThread::~InpaRunnerThread()
{
    // The thread has no parent, so it is waited for and then deleted here.
    m_thread->wait();
    delete m_thread;
}

void InpaRunnerThread::setJobRunner(QRunnerThread *) {}
void InpaRunnerThread::startScript(const QString &) {}
void InpaRunnerThread::stopScript() {}
void InpaRunnerThread::sendFKey(int) {}
void InpaRunnerThread::setMode(int, const QString &) {}

void InpaRunnerThread::breakEdiabas()
{
    InpaRealSession::breakEdiabas();
}

QThread *InpaRunnerThread::runnerThread() const
{
    return m_thread;
}

bool InpaRunnerThread::isThreadRunning() const
{
    return m_thread->isRunning();
}

bool InpaRunnerThread::waitForRetiredThreads(int)
{
    return true;
}

int InpaRunnerThread::retiredThreadCount()
{
    return 0;
}
