/*
 * Runs the EDIABAS jobs of one script thread in one of two ways: under a session claim the script
 * took (a stretch), or as shared runs beside the job runner. It counts the stretch's running jobs
 * so that ending the stretch waits for them. The job runner's thread is stored process-wide and
 * the calling thread's session per thread. directJob falls back to one service session when the
 * caller has none. runJob picks its path under m_mutex, then calls EDIABAS outside it.
 */
#include "scripting/scriptsession.h"

#include "base/klog.h"
#include "base/logtext.h"
#include "ediabas/ediabasapi.h"
#include "jobs/ediabassessionclaim.h"
#include "jobs/ediabasutils.h"

#include <atomic>

namespace {

// Written and read from any thread; each new claim reads it.
std::atomic<QRunnerThread *> g_runner{nullptr};
// Null on every thread that has not set a session; the script thread sets its own.
thread_local ScriptSession *t_current = nullptr;

} // namespace

QString ScriptSession::errorText(const Job &job)
{
    QString text = QString::fromUtf8(job.errorText);
    if (text.isEmpty())
        text = QStringLiteral("unknown error");
    if (job.errorCode == EdiabasApi::NoLibrary)
        text += QStringLiteral(". Jobs run directly only with an EDIABAS installation; in simulation mode "
                               "only polled jobs run: start one with jobRunner.startHeadlessJob(ecu, job) "
                               "and read it with jobRunner.getJobResults(ecu, job) (in scripts and "
                               "korvu_run_script)");
    return text;
}

ScriptSession::ScriptSession(const QString &user) : m_user(user) {}

ScriptSession::~ScriptSession()
{
    endStretch();
}

void ScriptSession::setRunnerThread(QRunnerThread *runner)
{
    g_runner = runner;
}

QRunnerThread *ScriptSession::runnerThread()
{
    return g_runner;
}

ScriptSession *ScriptSession::current()
{
    return t_current;
}

void ScriptSession::setCurrent(ScriptSession *session)
{
    t_current = session;
}

ScriptSession::Job ScriptSession::execute(const QString &ecu, const QString &jobName, const QString &argument)
{
    Job job;
    // The error text belongs to this job only while no other job can start.
    EdiabasApi::Lock lock;
    EdiabasUtils utils;
    job.state = utils.execApiJob(ecu, jobName, argument, job.sets);
    if (job.state != EdiabasApi::ApiReady) {
        job.errorCode = apiErrorCode();
        job.errorText = apiErrorText();
    }
    return job;
}

ScriptSession::Job ScriptSession::runJob(const QString &ecu, const QString &jobName, const QString &argument)
{
    bool stretch = false;
    {
        // The path is chosen and the job counted under the mutex, so an endStretch that starts
        // later waits for this job before calling apiEnd.
        QMutexLocker lock(&m_mutex);
        if (m_claim) {
            stretch = true;
            ++m_stretchJobs;
        }
    }
    if (stretch) {
        Job job = execute(ecu, jobName, argument);
        QMutexLocker lock(&m_mutex);
        // The last stretch job wakes endStretch or dropStretch waiting on m_jobsDone.
        if (--m_stretchJobs == 0)
            m_jobsDone.wakeAll();
        m_lastRefusal.clear();
        return job;
    }
    QString refusal;
    if (!EdiabasSessionClaim::beginSharedRun(m_user, &refusal)) {
        Job job;
        job.refused = true;
        job.refusal = refusal;
        QMutexLocker lock(&m_mutex);
        // A repeated refusal is logged once; any job that runs clears it, so the same refusal
        // after a success is logged again.
        if (refusal != m_lastRefusal) {
            m_lastRefusal = refusal;
            KLOG_WARN("scripting", "%s:%s not run: %s", KLOG_TEXT(ecu), KLOG_TEXT(jobName),
                      KLOG_TEXT(refusal));
        }
        return job;
    }
    Job job = execute(ecu, jobName, argument);
    EdiabasSessionClaim::endSharedRun(m_user);
    QMutexLocker lock(&m_mutex);
    m_lastRefusal.clear();
    return job;
}

bool ScriptSession::takeStretch(QString *refusal, bool *taken)
{
    if (taken)
        *taken = false;
    QMutexLocker lock(&m_mutex);
    if (m_claim)
        return true;
    // A claim that is not held is destroyed on return, leaving m_claim empty.
    auto claim = std::make_unique<EdiabasSessionClaim>(runnerThread(), m_user);
    if (!claim->isHeld()) {
        if (refusal)
            *refusal = claim->errorText();
        return false;
    }
    m_claim = std::move(claim);
    if (taken)
        *taken = true;
    KLOG_INFO("scripting", "%s holds the EDIABAS session", KLOG_TEXT(m_user));
    return true;
}

bool ScriptSession::endStretch()
{
    QMutexLocker lock(&m_mutex);
    if (!m_claim)
        return false;
    // Asynchronous jobs of the stretch finish first; each ends within its poll limit.
    while (m_stretchJobs > 0)
        m_jobsDone.wait(&m_mutex);
    // apiEnd runs while the claim is still held, so the job runner resumes only after the session
    // has ended.
    apiEnd();
    m_claim.reset();
    KLOG_INFO("scripting", "%s gave the EDIABAS session back", KLOG_TEXT(m_user));
    return true;
}

void ScriptSession::dropStretch()
{
    QMutexLocker lock(&m_mutex);
    while (m_stretchJobs > 0)
        m_jobsDone.wait(&m_mutex);
    // Unlike endStretch, no apiEnd is called; it is still called when no claim is held.
    m_claim.reset();
}

bool ScriptSession::inStretch() const
{
    QMutexLocker lock(&m_mutex);
    return m_claim != nullptr;
}

ScriptSession::Job ScriptSession::directJob(const QString &ecu, const QString &jobName,
                                            const QString &argument)
{
    if (ScriptSession *session = current())
        return session->runJob(ecu, jobName, argument);
    // Created on the first call and never deleted; every caller without a session shares it, its
    // mutex guarding its counters.
    static ScriptSession *const service = new ScriptSession(QStringLiteral("Scripting service"));
    return service->runJob(ecu, jobName, argument);
}
