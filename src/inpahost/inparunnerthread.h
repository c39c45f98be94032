#pragma once
// Runs one INPA Engine window's scripts, one at a time, on a thread of their own. The object
// lives on the GUI thread and is driven from there; every engine object is created, run and
// destroyed by the worker on the runner thread. The GUI thread reaches the running script only
// through queued calls, the VM's cancel flag, an interruption request, the call-log flush and
// breakEdiabas.
//
// Destroying the object never blocks and never terminates: the thread is asked to stop and, if
// it does not end at once, escalates on its own (apiBreak after 1500 ms) and deletes itself when
// it ends, keeping the INPA session flags and its EDIABAS claim until then.
#include <QObject>
#include <QString>

class QRunnerThread;
class QThread;

class InpaRunnerThread : public QObject
{
    Q_OBJECT

public:
    class Worker;
    class Thread;

    static constexpr int kStopWaitMs = 1500;
    static constexpr int kBreakWaitMs = 3500;

    explicit InpaRunnerThread(QObject *parent = nullptr);
    ~InpaRunnerThread() override;

    // The job runner paused while a Real-mode script holds the EDIABAS session; set before the
    // first start (none: nothing to pause).
    void setJobRunner(QRunnerThread *runner);

    void startScript(const QString &ipoPath);
    void stopScript();
    void sendFKey(int key);
    // mode 1 = Simulator (definition file simJsonPath), anything else = Real; for the next start.
    void setMode(int mode, const QString &simJsonPath);
    // Aborts a wedged EDIABAS call of the INPA session this window's thread holds (GUI thread);
    // nothing when it holds none, so another window's job is never touched. True when it broke.
    bool breakEdiabas();
    // This window's thread holds the EDIABAS session claim (taken at its first Real-mode start).
    bool holdsEdiabasSession() const;

    // The runner thread (tests); it may outlive this object after destruction.
    QThread *runnerThread() const;
    bool isThreadRunning() const;

    // Waits, bounded, for runner threads whose owners were destroyed while they still ran (at
    // application exit, GUI thread). True when none is left.
    static bool waitForRetiredThreads(int timeoutMs);
    static int retiredThreadCount();

signals:
    void scriptExited();
    void frameReady(const QString &asciiFrame);
    void statusMessage(const QString &msg);

private:
    Thread *m_thread;
};
