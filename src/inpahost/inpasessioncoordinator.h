#pragma once
// The INPA Engine window's one entry point: owns the window's InpaRunnerThread for the window's
// life, forwards start, stop, mode and keys to it, escalates a stop that does not complete, and
// relays frames and status texts to the window. In Real mode the runner thread borrows the
// EDIABAS session from the job runner (its claim, taken and given back on the INPA thread), so
// nothing here waits for EDIABAS on the GUI thread.
#include <QObject>
#include <QString>

#include <functional>

class InpaRunnerThread;
class QRunnerThread;

class InpaSessionCoordinator : public QObject
{
    Q_OBJECT

public:
    static constexpr int StopWatchdogMs = 1500;

    explicit InpaSessionCoordinator(QObject *parent = nullptr);
    // Releases the session (releaseSession).
    ~InpaSessionCoordinator() override;

    // The job runner the Real-mode claim pauses and resumes; set before the first start. None
    // (tests, no runner): nothing is paused.
    void setJobRunner(QRunnerThread *runner);
    QRunnerThread *jobRunner() const { return m_jobRunner; }

    void startScript(const QString &ipoPath);
    void stopScript();
    // 1 = Simulator, any other value = Real; both take effect at the next start.
    void setMode(int mode, const QString &simJsonPath);
    int mode() const { return m_mode; }
    QString simJsonPath() const { return m_simJsonPath; }
    // Forwarded only while a script runs.
    void sendFKey(int key);
    bool isRunning() const { return m_running; }

    // The runner thread, none before the first start.
    InpaRunnerThread *runnerThread() const { return m_thread; }

    // Called on the GUI thread: before the first Real-mode start, and once at release after it.
    // They must not block: the session itself changes hands on the INPA thread.
    std::function<void()> beforeStart;
    std::function<void()> afterStop;

signals:
    void frameReady(const QString &asciiFrame);
    void statusMessage(const QString &msg);
    void scriptStarted();
    void scriptFinished();

private:
    void releaseSession();

    InpaRunnerThread *m_thread = nullptr; // a child; never replaced once made
    QRunnerThread *m_jobRunner = nullptr;
    bool m_running = false;
    bool m_sessionPaused = false;
    int m_mode = 0;
    QString m_simJsonPath;
};
