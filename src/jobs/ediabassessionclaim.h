#pragma once
#include <QString>

class QRunnerThread;

// Exclusive use of the process's one EDIABAS session for a stretch of work (the connection test,
// ECU detection, the module scan, a script between its apiInit and apiEnd). Taken on a worker
// thread, never the GUI thread: the runner is paused and asked to end its session, which waits
// for its running job. Only one holder at a time; a refusal names whoever has the session.
// The runner reopens its session by itself with its next job once the claim is given back.
class EdiabasSessionClaim
{
public:
    // Takes the claim for holder (a name users know: "ECU detection", "Script", ...). Without a
    // runner (tests, shut-down) nothing is paused.
    EdiabasSessionClaim(QRunnerThread *runner, const QString &holder, int releaseTimeoutMs = 3000);
    // Gives the claim back and resumes the runner if it was polling.
    ~EdiabasSessionClaim();
    EdiabasSessionClaim(const EdiabasSessionClaim &) = delete;
    EdiabasSessionClaim &operator=(const EdiabasSessionClaim &) = delete;

    bool isHeld() const { return m_held; }
    // Why the claim was refused, beginning "EDIABAS is busy: "; empty while held.
    QString errorText() const { return m_error; }

    // Someone holds the session now.
    static bool isClaimed();
    // The name of the present holder; empty when nobody holds the session.
    static QString holder();

    // A tool that runs jobs on the shared session beside the runner (the Job Tool, a script's
    // single jobs) marks its run under its name, so the two never overlap: a run is refused while
    // a claim is held, a claim while a run lasts. Any thread. False with the reason in error
    // (when given) if a claim is held. Every successful begin is ended with the same name.
    static bool beginSharedRun(const QString &user, QString *error = nullptr);
    static void endSharedRun(const QString &user);

    // Called by QRunnerThread's constructor and destructor: a claim never calls a runner that is
    // gone (a detection may outlive the main window's runner at shut-down).
    static void runnerCreated(QRunnerThread *runner);
    static void runnerDestroyed(QRunnerThread *runner);

private:
    QRunnerThread *m_runner = nullptr;
    bool m_held = false;
    bool m_wasPolling = false;
    QString m_error;
};
