#pragma once
#include "jobs/cjob.h"

#include <QFile>
#include <QString>
#include <QWidget>

#include <memory>

class CRunner;
class QThread;
class ResultPostProcessor;

namespace Ui {
class JobTool;
}

// "Job Tool": reads a memory region block by block with one job repeated on an advancing hex
// address, on a private runner and thread, and writes the chosen result of every block into a
// hex dump file. One job is handed to the runner at a time, so closing the tool drops the rest, and
// a block without its result ends the run there. The runner applies the user's custom expressions
// (when given) as the cyclic runner does.
class JobTool : public QWidget
{
    Q_OBJECT
public:
    // Lines the log view keeps; older ones scroll out.
    static constexpr int MaxLogLines = 3000;
    // Longest wait for the runner when the tool closes; a runner still busy ends on its own.
    static constexpr int CloseWaitMs = 300;

    explicit JobTool(QWidget *parent = nullptr, ResultPostProcessor *expressions = nullptr);
    // Ticks "Simulate"; the main window sets it from the program's mode.
    void setSimulation(bool simulate);
    ~JobTool() override;

    bool isRunning() const { return m_running; }
    QString currentLogFileName() const { return logFileName; }

signals:
    void emitRunJob(const CJob &job, bool waitBusy);

private slots:
    void on_pushButton_clicked();
    void onJobFinished(const CJob &job, int ret);

private:
    void appendLine(const QString &line);
    void fail(const QString &message);
    // The job of index i of the run, its address text and the hex digits it asks for.
    CJob makeJob(int index, QString &addressArg, qint64 &askedDigits) const;
    void issueNext();
    void finishRun();

    std::unique_ptr<Ui::JobTool> ui;
    QThread *runnerThread = nullptr;
    CRunner *runner = nullptr;
    QString logFileName;
    QFile logFile;
    qint32 blockSize = 0;
    qint32 blockCount = 0;
    qint32 finishedCount = 0;
    qint32 issuedCount = 0;

    // The run's plan; jobs are made one at a time as the previous one reports back.
    int m_jobTotal = 0;
    bool m_totalMode = false;
    quint32 m_remainder = 0;
    int m_fieldCount = 0;
    int m_addressWidth = 0;
    quint64 m_startAddress = 0;
    QString m_amountName;
    QString m_targetName;
    QString m_resultName;
    QString m_currentAddress;
    qint64 m_currentAsked = 0;

    bool m_running = false;
    bool m_sharedRun = false;
    bool m_writing = false;
    int m_blocksWritten = 0;
    QString m_stopReason;
};
