#pragma once
#include "jobs/cjob.h"
#include "jobs/ecudatasolver.h"
#include "jobs/ecumsg.h"
#include "jobs/jobqueue.h"
#include "jobs/repeatedlog.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <atomic>

class EdiabasJobSimulation;
class QSerialPort;
class ResultPostProcessor;
class TranslationMgr;

// One job seen by the block-argument rewrite, with how many runs of it were seen (up to 3).
class JobEntry
{
public:
    JobEntry() = default;
    JobEntry(const CJob &job, int retries) : m_job(job), m_retries(retries) {}

    CJob job() const { return m_job; }
    void assignJob(const CJob &job) { m_job = job; }
    int retries() const { return m_retries; }
    void setRetries(int retries) { m_retries = retries; }
    bool matches(const CJob &job) const { return m_job == job; }

private:
    CJob m_job;
    int m_retries = 0;
};

// Runs one CJob at a time on the calling thread, simulated, through the EDIABAS API or as a raw
// serial telegram over the diagnostic cable, and writes the outcome into it: typed, translated
// results with units and renames applied, end time, duration and error text. The runner is the
// one place that publishes a finished run into the finished-job ring; which runs it publishes is
// set by its owner (setPublishing).
class CRunner : public QObject
{
    Q_OBJECT
public:
    // Result codes of raw serial runs: no valid reply ("Message error", "Timeout error"), and the
    // serial port not opened or lost.
    static constexpr int SerialMessageError = 119;
    static constexpr int SerialPortNotOpened = 349;
    // Longest wait for the first bytes of a reply (fast KWP ECUs, the others).
    static constexpr int FastReplyWaitMs = 500;
    static constexpr int ReplyWaitMs = 1000;

    explicit CRunner(QObject *parent = nullptr);
    ~CRunner() override;

    // Set by the owner before the first run.
    void setSimulation(bool simulation) { m_simulation = simulation; }
    // Shortest time a simulated run takes (default 10 ms, about a fast diagnostic job), so a
    // simulation does not flood the ring, the logs and the database with tens of thousands of runs a second.
    void setSimulationPaceMs(quint32 ms) { m_simulationPaceMs = ms; }
    quint32 simulationPaceMs() const { return m_simulationPaceMs; }
    bool simulation() const { return m_simulation; }
    // Which finished runs go into the finished-job ring. The runner thread's runner publishes
    // every run, also one that never got a session, so its windows show the error. By default
    // only EDIABAS runs are published; a private runner (the Job Tool's) publishes only EDIABAS
    // runs that got a session and reports the others to its owner, so nothing records a job that
    // never ran.
    enum class Publishing
    {
        EdiabasRuns,
        StartedEdiabasRuns,
        EveryRun,
    };
    void setPublishing(Publishing publishing) { m_publishing = publishing; }
    Publishing publishing() const { return m_publishing; }
    // The custom-expression step; not owned, must outlive the runner; null applies nothing.
    void setResultPostProcessor(ResultPostProcessor *processor) { m_postProcessor = processor; }
    // Longest wait for a busy EDIABAS job before it is broken off (default 30000 ms).
    void setBusyTimeout(int ms) { m_busyTimeoutMs = ms; }
    int busyTimeout() const { return m_busyTimeoutMs; }
    // Longest waits for the first bytes of a reply, fast ECUs and the others (default
    // FastReplyWaitMs and ReplyWaitMs).
    void setReplyWaits(int fastMs, int otherMs)
    {
        m_fastReplyWaitMs = fastMs;
        m_replyWaitMs = otherMs;
    }
    // After a failed apiInit, runs within this time fail at once with the same error (default 1000 ms).
    void setInitRetryBackoff(int ms) { m_initRetryBackoffMs = ms; }

    EdiabasJobSimulation *simulator() const { return m_simulator; }
    quint32 pauseAfterJob() const { return m_pauseAfterJob; }
    // Whether the last run got as far as the ECU: false when it failed before any exchange (no
    // library, no session, a raw serial job that could not be sent).
    bool lastRunReachedEcu() const { return m_lastRunReachedEcu; }

    // Only the runner thread's runner ends the session when it is destroyed; a private runner
    // (the Job Tool's) leaves the shared session to the others.
    void setOwnsSession(bool owns) { m_ownsSession = owns; }
    bool ownsSession() const { return m_ownsSession; }

    // Restarts the run clock; the runner thread calls it when its loop starts.
    void startClock();
    // Ends the EDIABAS session if this runner opened it; the next EDIABAS run opens a new one.
    void endApi();
    // The diagnostic cable's port while raw serial jobs run (null before the first); runner thread only.
    QSerialPort *serialPort() const { return m_serialPort; }
    bool serialMode() const { return m_serialMode; }
    EcuDataSolver &dataSolver() { return m_dataSolver; }
    // Ends a busy or serial wait at its next check; stays set for the runner's life. Any thread.
    void requestStop() { m_stopRequested = true; }

    // The main window's Start and Stop EDIABAS actions.
    static bool initEdiabasApi();
    static void endEdiabasApi();

signals:
    void jobFinished(const CJob &job, int result);

public slots:
    // Forgets the block-argument count of the job, so it starts counting again.
    void onJobQueueStatusChanged(JobQueue::Event event, const CJob &job);
    void setPauseAfter(int time) { m_pauseAfter = time; }
    // Closes and deletes the serial port; the runner thread calls it when its loop has ended.
    void closeSerialPort();
    // Runs the job; returns 0 or the run's error code. waitForBusy has no effect: an EDIABAS
    // job is always waited for, up to the busy timeout.
    int runJob(CJob &job, bool waitForBusy = false);

private:
    bool publishes(bool ediabasRun) const;
    int runSimulated(CJob &job);
    int runEdiabas(CJob &job);
    int runRawSerial(CJob &job);
    QSerialPort *ensureSerialPort();
    bool openPort(bool fast);
    void applyLineSettings(bool fast);
    void leaveSerialMode();
    bool serialPortLost() const;
    qint64 waitForReply(int ms);
    QByteArray readReply();
    int failSerialRun(CJob &job, int code, const QByteArray &text);
    int serialPortGone(CJob &job);
    bool ensureSession(int &code, QByteArray &text);
    int waitWhileBusy();
    void pauseUnlessStopped(quint32 ms);
    void breakBusyJob(const CJob &job, int &code, QByteArray &text);
    void readResults(CJob &job, int count);
    CJobResult readResult(int index, char *name, char *text);
    void postProcess(CJob &job);
    void adjustBlockArgument(CJob &job);
    void applyResultRenames(CJob &job);
    void fillUnits(CJob &job);

    bool m_simulation = false;
    Publishing m_publishing = Publishing::EdiabasRuns;
    bool m_lastRunStarted = false;
    QDateTime m_runTime;
    QElapsedTimer m_runTimer;
    EdiabasJobSimulation *m_simulator = nullptr;
    TranslationMgr *m_translator = nullptr;
    ResultPostProcessor *m_postProcessor = nullptr;

    quint32 m_pauseAfter = 0;
    quint32 m_pauseBefore = 0;
    quint32 m_pauseRead = 0;
    bool m_syncWrite = false;
    bool m_clearMwBlock = true;
    quint32 m_pauseAfterJob = 0;
    quint32 m_simulationPaceMs = 10;
    int m_busyTimeoutMs = 30000;
    int m_fastReplyWaitMs = FastReplyWaitMs;
    int m_replyWaitMs = ReplyWaitMs;
    int m_initRetryBackoffMs = 1000;

    bool m_ownsSession = false;
    bool m_apiInitDone = false;
    bool m_apiEnded = false;
    bool m_initFailed = false;
    QElapsedTimer m_initFailedAt;
    int m_initErrorCode = 0;
    QByteArray m_initErrorText;
    std::atomic<bool> m_stopRequested{false};
    bool m_lastRunReachedEcu = false;

    QSerialPort *m_serialPort = nullptr;
    QString m_portSetting; // the port name as the settings give it, for messages
    bool m_serialMode = false;
    bool m_serialFast = false; // line settings the open port has
    bool m_replyTimedOut = false;
    EcuMsg m_ecuMsg;
    EcuDataSolver m_dataSolver;
    // The same failure is logged once, then summarised.
    RepeatedLog m_failureLog;
    RepeatedLog m_portLog;

    QList<QSharedPointer<CJob>> m_unitJobs;
    QMap<QString, QString> m_unitMap;
    QMutex m_blockMutex;
    QList<JobEntry> m_blockEntries;
};
