#pragma once
#include <QAtomicInt>
#include <QAtomicInteger>
#include <QJSValue>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>

#include <functional>
#include <memory>
#include <optional>

class JobRunner;
class QJSEngine;
class ScriptConsole;
class ScriptServiceBridge;
class ScriptSession;

// The thread of one script runner: builds a QJSEngine with the globals jobRunner/ecu, scripting,
// console and print, then runs the scripts handed to it one at a time, and between them (and
// while idle) delivers the callbacks of asynchronous jobs. The object belongs to the runner's
// thread; only run() executes on the new thread.
class ScriptThread : public QThread
{
    Q_OBJECT
public:
    // Console lines kept for the owner between two of its reads; more are counted as dropped.
    // A line counts with its whole length, and one longer than the room left is cut to it.
    static constexpr int MaxConsoleLines = 1000;
    static constexpr qsizetype MaxConsoleChars = 1 << 20;
    // A script's result and error texts are cut to take at most this much as JSON text, with a
    // mark that says how much was left out.
    static constexpr qint64 MaxResultBytes = 512 * 1024;
    static constexpr qint64 MaxErrorBytes = 16 * 1024;
    // The engines' value stack, set for the process before its first engine unless
    // QV4_JS_MAX_STACK_SIZE is set already. Some built-ins of the engine (JSON.parse, calls that
    // spread an array, array literals) fill it without a check and end the process beyond it; one
    // value takes 8 bytes, so 1 GiB holds about 134 million elements: more than a JSON text or an
    // array a script builds within the default memory limit can have. Reserved address space,
    // resident only as far as a call uses it.
    static constexpr qint64 EngineStackBytes = qint64(1) << 30;

    explicit ScriptThread(QObject *parent = nullptr);
    ~ScriptThread() override;

    // Stores the script as the next to run, replacing one still waiting (which fails with "Script
    // not run: replaced by a newer script"). An empty text only drops the waiting one. Any thread.
    void setPendingScript(const QString &script);

    // Interrupts the evaluation numbered token if it is still running: the time limit, or with
    // renewEngine the memory limit, after which the engine is dropped and a fresh one built (its
    // memory goes back to the system). Any thread.
    void interruptEvaluation(quint64 token, bool renewEngine = false);
    // Ends the thread: drops the waiting script, interrupts a running one (whose memory goes back
    // to the system once it returns) and wakes the loop.
    void stop();
    // Drops the waiting script (it fails with "Script not run: stopped") and interrupts the
    // running evaluation, whose engine is then dropped for a fresh one; the thread goes on with
    // the next script. The token of the evaluation interrupted, 0 when none ran. Any thread.
    quint64 cancel();

    // One console line, or the completion of a job the script ran (which keeps its place among
    // the lines).
    struct ConsoleEntry
    {
        QString text; // the line, or the job's result text
        QString jobName;
        bool job = false;
    };
    // The entries written since the last call and how many lines were dropped meanwhile; the next
    // entry announces itself with consoleLinesWaiting again. Any thread.
    QList<ConsoleEntry> takeConsoleLines(qint64 *dropped);

    // Asynchronous jobs whose callbacks have not run. Any thread.
    int pendingAsyncJobs() const;
    // Has the engine collect its garbage before the next script (then garbageCollected). Any thread.
    void requestGarbageCollection();

    // The script thread the caller runs on, or null.
    static ScriptThread *current();
    // How deep this thread's scripts are nested in runScript calls (0: not started by one).
    void setNestingDepth(int depth) { m_nestingDepth.storeRelaxed(depth); }
    int nestingDepth() const { return m_nestingDepth.loadRelaxed(); }
    // The process's resident bytes when the running evaluation began (-1 where unknown).
    qint64 residentAtStart() const { return m_residentAtStart.loadRelaxed(); }
    // The process's resident bytes now (-1 where the system does not tell).
    static qint64 residentBytes();
    // When an evaluation ends (or is interrupted) while the script holds the EDIABAS session and
    // no asynchronous job is left, the session is ended and a console line says so (the Script
    // Console, whose engine outlives its scripts). Any thread.
    void setEndStretchAfterScript(bool end) { m_endStretch.storeRelaxed(end ? 1 : 0); }
    // True once the running evaluation is interrupted or the thread is ending: a native call
    // that waits (a nested script) gives up then. Any thread.
    bool evaluationInterrupted() const;

signals:
    void scriptFinished(const QString &result);
    void scriptError(const QString &error);
    void threadReady();
    // An evaluation (a script, or the callbacks of asynchronous jobs) started at startMs
    // (QDateTime::currentMSecsSinceEpoch); the time limit applies to it until it ends.
    void evaluationStarted(quint64 token, qint64 startMs);
    void evaluationEnded(quint64 token);
    // Console lines wait in takeConsoleLines; emitted once until they are taken.
    void consoleLinesWaiting();
    void garbageCollected();
    // A stopped evaluation's engine was dropped and a fresh one is ready: what scripts defined
    // before is gone.
    void engineRenewed();

public slots:
    // From the script's console.log, on the script thread: msg is the beginning of a line of
    // length characters (all of it when length is -1).
    void consoleLog(const QString &msg, qint64 length = -1);

protected:
    void run() override;

private:
    // The engine and the natives its globals forward to.
    void setUpEngine();
    void tearDownEngine(const std::function<void()> &beforeEngine = {});
    // Drops the engine if its evaluation was stopped for good (Stop, the memory limit) and gives
    // the memory back; builds the next one unless the thread is ending. False when none is left.
    bool renewIfStopped();
    // "Script error at line N: ..." naming a line of the script, or no line.
    QString errorMessage(const QJSValue &error, const QStringList &stack) const;
    // The value's text cut to maxBytes (as JSON) in the engine; none when its conversion threw
    // or the engine is interrupted.
    std::optional<QString> textOf(const QJSValue &value, qint64 maxBytes) const;
    // A result's text cut to MaxResultBytes; an interruption fails the script instead.
    QString resultText(const QJSValue &value, QString *failure) const;
    quint64 beginEvaluation();
    void endEvaluation(quint64 token);
    void wakeUp();
    // From the job runner, on the script thread.
    void jobFinished(const QString &jobName, const QString &result);
    // Delivers the thread's posted events: the callbacks of finished asynchronous jobs. False
    // when a stopped callback's engine was dropped and the thread is ending.
    bool deliverPostedEvents();
    void endHeldStretch();

    QAtomicInt m_endStretch{0};
    QAtomicInteger<qint64> m_residentAtStart{-1};
    mutable QMutex m_mutex;
    QWaitCondition m_wake;
    QString m_pendingScript;
    bool m_woken = false;
    bool m_collectGarbage = false;
    bool m_stopping = false;
    QJSEngine *m_engine = nullptr; // while run() has one
    quint64 m_running = 0;         // token of the running evaluation, 0 when none
    quint64 m_nextToken = 0;
    bool m_interrupted = false;
    bool m_renew = false; // the running evaluation's engine goes once it ends
    QAtomicInt m_nestingDepth{0};
    JobRunner *m_jobRunner = nullptr; // while run() has one
    // Owned by run() on the script thread, like m_engine and m_jobRunner.
    std::shared_ptr<ScriptSession> m_session;
    ScriptServiceBridge *m_bridge = nullptr;
    ScriptConsole *m_consoleNative = nullptr;
    QString m_globalsFile; // the name frames of the globals' functions carry
    QJSValue m_head;       // the globals' function that cuts a text inside the engine

    QMutex m_consoleMutex;
    QList<ConsoleEntry> m_console;
    qsizetype m_consoleChars = 0;
    qint64 m_consoleDropped = 0;
    bool m_consoleAnnounced = false;
};
