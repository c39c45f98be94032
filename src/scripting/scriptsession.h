#pragma once
#include "jobs/ediabaspolling.h"

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <memory>

class EdiabasSessionClaim;
class QRunnerThread;

// How one script thread reaches the process's EDIABAS session. Outside a stretch each job runs as
// a shared run beside the job runner (refused while someone holds the session); between the
// script's apiInit and apiEnd the script holds the session claim, so the runner stays out, and
// its jobs run under that claim. The stretch ends with apiEnd or with the script thread.
// Stretch calls come from the script thread; jobs also from the pool (asynchronous jobs).
class ScriptSession
{
public:
    // The outcome of one direct job.
    struct Job
    {
        int state = 3;        // final EDIABAS state; 3 when refused
        bool refused = false; // EDIABAS was not called
        QString refusal;      // "EDIABAS is busy: ..."
        int errorCode = 0;    // EDIABAS's error number when the state is not 1
        QByteArray errorText; // EDIABAS's error text when the state is not 1
        ResultList sets;      // every result set when the state is 1
    };

    // A failed job's error text; without an EDIABAS library (simulation mode) it also says what
    // runs instead.
    static QString errorText(const Job &job);

    // user names the session's jobs and claim in refusals of others ("Script").
    explicit ScriptSession(const QString &user);
    // Ends a stretch still held.
    ~ScriptSession();
    ScriptSession(const ScriptSession &) = delete;
    ScriptSession &operator=(const ScriptSession &) = delete;

    QString user() const { return m_user; }

    // Runs one job to its end on the calling thread, in the stretch or as a shared run.
    Job runJob(const QString &ecu, const QString &jobName, const QString &argument);

    // Takes the session for a stretch (pausing the job runner) unless already held. False with the
    // reason when someone else has it; taken tells whether this call took it.
    bool takeStretch(QString *refusal, bool *taken = nullptr);
    // Ends the EDIABAS session and gives the claim back, once the stretch's running jobs are
    // done. False (nothing called) when no stretch is held.
    bool endStretch();
    // Gives the claim back without ending the session (an apiInit that failed opened nothing).
    void dropStretch();
    bool inStretch() const;

    // The job runner that claims pause; given by the main window at start-up. Any thread.
    static void setRunnerThread(QRunnerThread *runner);
    static QRunnerThread *runnerThread();

    // The session of the script thread calling, or null on other threads.
    static ScriptSession *current();
    static void setCurrent(ScriptSession *session);

    // A direct job for any caller: in the calling script's session, else as a shared run named
    // "Scripting service" (MCP, AI chat).
    static Job directJob(const QString &ecu, const QString &jobName, const QString &argument);

private:
    static Job execute(const QString &ecu, const QString &jobName, const QString &argument);

    const QString m_user;
    mutable QMutex m_mutex;
    QWaitCondition m_jobsDone;
    std::unique_ptr<EdiabasSessionClaim> m_claim;
    int m_stretchJobs = 0;
    QString m_lastRefusal; // logged once while it repeats
};
