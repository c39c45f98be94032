#pragma once
#include "formats/csvlogformat.h"
#include "jobs/cjob.h"
#include "jobs/cjobresultpair.h"
#include "recording/dataloggingrule.h"

#include <QFile>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>

// Writes one CSV data log at a time (with its .info sidecar): one row per finished job of a logged job,
// the last value of every logged result, markers, excluded sync jobs and a start/stop rule on one result.
// Lives on the logging service thread; configuration and control calls from other threads are queued
// onto it, so they never race with row writing.
class DataLogger : public QObject
{
    Q_OBJECT
public:
    enum Status
    {
        STOPPED = 0,
        STOPPING = 1,
        SAVING = 2,
    };
    Q_ENUM(Status)

    // Jobs waiting for processQueue, and jobs posted to handleData; more are dropped and counted.
    static constexpr int MaxQueuedJobs = 8192;
    // A file the rule could not start is tried again after this long, or at once after a change of
    // the folder, prefix, separator or decimal character.
    static constexpr int DefaultRuleRetryMs = 5000;

    explicit DataLogger(QObject *parent = nullptr);
    ~DataLogger() override;

    // Options: separator, decimal character, time mode, markers and units apply from the next file on.
    void setSeparator(QChar separator);
    void setDecimalChar(QChar decimalChar);
    void setTimeMode(int mode);
    void setFillAllColumns(bool fill);
    void setMarkersEnabled(bool enabled);
    void setUnitsInHeading(bool enabled);
    void setFilePrefix(const QString &prefix);
    void setLogFolder(const QString &folder);
    void setLayout(int layout);

    // Columns. While a file holds rows its columns stay fixed: a changed set starts a new file
    // (new header, new sidecar) at the next row. setFilters replaces the set in one step.
    void clearFilter();
    void addToFilter(const CJobResultPair &column);
    void setFilters(const QList<CJobResultPair> &columns);
    void addExcludedJob(const QString &jobKey);
    // Replaces the sync jobs (their jobs fill their columns but write no row of their own).
    void setExcludedJobs(const QStringList &jobKeys);
    void setLoggingRule(const DataLoggingRule &rule);

    // Queries, from any thread.
    QString fileName() const;
    int lineCount() const { return m_lineCount.load(); }
    // Rows of the file closed last (lineCount is 0 once a file is closed).
    int lastFileLineCount() const { return m_lastFileLineCount.load(); }
    bool isRuleEnabled() const { return m_ruleEnabled.load(); }
    QList<CJobResultPair> filters() const;
    Status status() const;
    qint64 droppedJobCount() const;
    int markerCount() const { return m_markerCount.load(); }

    // Control, from any thread.
    void startLogging();
    void stopLogging();
    // The current file, while it has no row yet, takes the execution time of its first job as start time.
    void markStartTime();

    // Source of "now" in ms since the epoch (file names, start times, system-time cells, rule
    // retries); set before use.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }
    void setRuleRetryInterval(int ms);

    // Any thread: hands a finished job to handleData on the logger's thread (the rule's feed).
    // At most MaxQueuedJobs wait; more are dropped and counted.
    void postJob(const CJob &job);

public slots:
    void handleData(const CJob &job);
    void queueJob(const CJob &job);
    void processQueue();
    void onMarkerEvent();
    void writeBuffer();

signals:
    void logFileStarted(const QString &filename);
    void logFileStopped(const QString &filename);
    // A start refused, a file that could not be created or written; the logger is then stopped.
    void errorOccurred(const QString &message);

private:
    struct Column
    {
        CJobResultPair pair;
        QString key; // ECU, job key and result name
        bool binary = false;
        int slot = -1; // of the value store
        // The last value text and its cell: most cells repeat the previous row's value.
        QString lastText;
        QString lastCell;
        bool cached = false;
    };

    template <typename F> void onOwnThread(F &&f);
    qint64 now() const;
    bool openNewFile(qint64 startMs);
    static bool writeInfoFile(const QString &csvPath, qint64 startMs, const CsvLogOptions &options,
                              const QList<Column> &columns, QString *error);
    void closeFile(bool emitStopped);
    void fail(const QString &message);
    // A changed option may cure a failing start: report and retry it afresh.
    void optionsChanged();
    void noteDropLocked();
    void doStop();
    void writeLine(const QString &line);
    void setStatus(Status status);
    void scheduleProcessingLocked();
    void stageColumns(const QList<CJobResultPair> &columns);
    void resetValue(const QString &key);
    int slotFor(const QString &key);
    void freezeColumns();
    bool fileOpen() const { return m_file && m_file->isOpen(); }
    bool ruleWatches(const Column &column) const;
    // Applies the rule to one column; true when it opened or closed a file.
    bool checkRules(const Column &column, qint64 execMs, bool *stopped);

    std::unique_ptr<QFile> m_file;
    QList<Column> m_columns; // of the open file
    QSet<QString> m_columnJobs;    // ECU and job key of every column
    QList<Column> m_stagedColumns; // as configured
    QSet<QString> m_stagedJobs;
    bool m_stagedDirty = false;
    // The last value text of every result of a job on one ECU (keyed by ECU, job key and result
    // name): the key's slot indexes m_values; m_valueRow tells which row's job delivered it.
    QHash<QString, int> m_valueSlots;
    QList<QString> m_values;
    QList<quint64> m_valueRow;
    quint64 m_row = 0;
    qint64 m_startMs = 0;
    bool m_toldEarlyJob = false;
    bool m_fillAllColumns = true;
    QStringList m_excludedJobs;
    DataLoggingRule m_rule;
    QString m_pending;
    bool m_errorReported = false;
    qint64 m_ruleFailedAtMs = -1; // when the rule last failed to start a file; -1: it did not
    int m_ruleRetryMs = DefaultRuleRetryMs;
    int m_layout = 1;
    CsvLogOptions m_options;     // as configured
    CsvLogOptions m_fileOptions; // of the open file
    QString m_markerPrefix = QStringLiteral("Marker.");
    QString m_filePrefix;
    QString m_logFolder;
    std::function<qint64()> m_clock;

    std::atomic<int> m_lineCount{0};
    std::atomic<int> m_lastFileLineCount{0};
    std::atomic<bool> m_ruleEnabled{false};
    std::atomic<bool> m_startFromFirstJob{false};
    std::atomic<int> m_markerCount{0};

    // Lock order: queue lock before status lock.
    mutable QMutex m_statusLock;
    Status m_status = STOPPED;
    QString m_fileName;
    QList<CJobResultPair> m_filterSnapshot;

    mutable QMutex m_queueLock;
    std::deque<CJob> m_queue;
    bool m_processingScheduled = false;
    qint64 m_droppedJobs = 0;
    std::atomic<int> m_postedJobs{0};
};
