#pragma once
#include "jobs/cjob.h"
#include "sensors/lineassembler.h"
#include "sensors/serialsource.h"

#include <QByteArrayView>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

class ExtSourceDataHandler;
class QSerialPort;
class QThread;

// The generic serial read loop of a sensor source. On a thread of its own it opens the port with
// the handler's settings, reads either carriage-return-terminated lines (line mode) or whatever
// arrived (block mode), hands the bytes to the handler and publishes every job the handler
// completes into the finished-job ring with result code 0. A port that does not open gives one
// job with code 349 and the loop ends.
class QExtRunnerThread : public QObject
{
    Q_OBJECT
public:
    // Longest line accepted in line mode; longer ones are dropped up to the next CR.
    static constexpr qsizetype MaxLineBytes = 256;
    // Most bytes handed to the handler in one block-mode pass.
    static constexpr qsizetype MaxBlockBytes = 64 * 1024;
    // Longest time one block-mode pass keeps gathering a burst.
    static constexpr int BlockGatherMs = 20;
    // Slice of every wait for data: the stop flag is seen at least this often.
    static constexpr int WaitSliceMs = 100;
    // Silence after which block mode reports a time-out.
    static constexpr int ReadTimeoutMs = 500;
    // How long stop waits for the loop to return.
    static constexpr int StopTimeoutMs = 3000;
    static constexpr int OpenFailedCode = SerialSource::OpenFailedCode;

    // parent must be null. The thread starts with start().
    explicit QExtRunnerThread(const QString &jobName, QObject *parent = nullptr);
    // Stops the loop and waits for its thread (see stop); a caller that cannot wait calls stop first.
    ~QExtRunnerThread() override;

    // Before start(); the handler is not owned and must outlive the loop.
    void setDataHandler(ExtSourceDataHandler *handler);
    ExtSourceDataHandler *dataHandler() const { return m_handler; }
    // Takes effect from the next pass.
    void setReadLine(bool readLine);
    bool readLine() const { return m_readLine.load(std::memory_order_relaxed); }
    QString jobName() const { return m_jobName; }

    // Starts the loop's thread once; later calls do nothing. False without a handler.
    bool start();
    bool isRunning() const;
    // True once the loop has returned and its thread has ended (or it never started).
    bool isFinished() const;

    // True while the loop has its port open.
    bool isPortOpen() const { return m_portOpen.load(std::memory_order_acquire); }
    // True once the loop's open has failed (the reason with openFailed).
    bool hasOpenFailed() const { return m_openFailed.load(std::memory_order_acquire); }
    // Why the port did not open; written once before hasOpenFailed turns true.
    QString openFailureReason() const { return hasOpenFailed() ? m_openFailureReason : QString(); }
    // Lines dropped for exceeding MaxLineBytes.
    quint64 droppedLines() const { return m_droppedLines.load(std::memory_order_relaxed); }
    quint64 publishedCount() const { return m_published.load(std::memory_order_relaxed); }

public slots:
    // GUI thread. Sets the stop flag and waits up to StopTimeoutMs for the loop's thread. True when
    // it has finished; false when it did not (logged): the object must then stay alive until
    // finished() is emitted.
    bool stop();
    // The read loop; runs on the runner's own thread.
    void runLoop();

signals:
    // The loop's thread has ended; emitted from that thread.
    void finished();
    // The loop's open of its port, from the loop's thread: opened, or failed with the reason.
    void portOpened();
    void openFailed(QString reason);

private:
    void publish(CJob &job, int code);
    bool waitForData(QSerialPort &port, int timeoutMs);
    void readLines(QSerialPort &port, QElapsedTimer &passTimer);
    void readBlock(QSerialPort &port, QElapsedTimer &passTimer);
    void handOver(QByteArray &data, QElapsedTimer &passTimer);
    void handOverLine(QByteArrayView line, QElapsedTimer &passTimer);
    // Publishes the job when ready, then every further job the handler holds.
    void publishAll(CJob &job, bool jobReady, QElapsedTimer &passTimer);

    QString m_jobName;
    ExtSourceDataHandler *m_handler = nullptr;
    std::atomic<bool> m_readLine{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_portOpen{false};
    std::atomic<bool> m_openFailed{false};
    QString m_openFailureReason;
    std::atomic<quint64> m_droppedLines{0};
    std::atomic<quint64> m_published{0};
    // Loop thread only.
    LineAssembler m_lines{MaxLineBytes};
    bool m_silenceLogged = false;
    QElapsedTimer m_silence;
    std::unique_ptr<QThread> m_thread;
    bool m_started = false;
};
