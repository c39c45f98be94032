#pragma once
#include "scripting/ecufiles.h"

#include <QAtomicInt>
#include <QHash>
#include <QJSValue>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

class QJSEngine;
class QThreadPool;
class ScriptSession;

// The scripts' direct line to EDIABAS (the globals jobRunner and ecu): jobs as readable text or
// JSON, asynchronous jobs with a callback, and the session calls. Lives on its script thread;
// jobs go through the script's ScriptSession (a shared run, or the script's own stretch between
// apiInit and apiEnd).
class JobRunner : public QObject
{
    Q_OBJECT
public:
    // Asynchronous jobs whose callbacks have not run yet; one more is refused with an exception.
    static constexpr int MaxPendingAsync = 64;
    // How long the destructor waits for an asynchronous job still running.
    static constexpr int ShutdownWaitMs = 5000;

    // Without a session the runner makes its own.
    explicit JobRunner(std::shared_ptr<ScriptSession> session = {}, QObject *parent = nullptr);
    // Waits for a running asynchronous job (bounded), drops callbacks not yet run; both logged.
    ~JobRunner() override;

    // The engine that exceptions of runJobAsync are thrown into.
    void setEngine(QJSEngine *engine) { m_engine = engine; }
    // Called from the pool when an asynchronous job's callback waits for delivery: wakes the
    // script thread, which delivers posted events between scripts and while idle.
    void setWakeUp(std::function<void()> wake);
    // Callbacks not yet run. Any thread.
    int pendingAsyncJobs() const { return m_pendingCount.loadRelaxed(); }

    // The EDIABAS argument: "key=value" items in key order, joined by ",".
    static QString formatParams(const QVariantMap &params);
    // The folder writeFile writes into: [scripting] outputFolder (relative to korvu.ini's folder).
    static QString outputFolder();

    // What one run may write through writeFile: bytes in all ([scripting] writeQuotaMb, MiB) and
    // files it creates ([scripting] writeQuotaEntries), where a write that failed takes a file's
    // place. A write beyond either is refused with an exception that ends the script unless it
    // catches it.
    static constexpr int DefaultWriteQuotaMb = 64;
    static constexpr int DefaultWriteQuotaEntries = 1000;
    // Starts a run: the quota is read from the settings and nothing is booked yet.
    void beginRun();
    qint64 writeQuotaBytes() const { return m_quotaBytes; }
    int writeQuotaEntries() const { return m_quotaEntries; }
    // A PRGTable's split text as the JSON text of readTable.
    static QString tableJson(const QString &name, const QString &prgFile, int rows, int columns,
                             const EcuFiles::SplitTable &table);

    Q_INVOKABLE QString runJob(const QString &ecu, const QString &jobName, int priority,
                               const QVariantMap &params);
    Q_INVOKABLE void runJobAsync(const QString &ecu, const QString &jobName, int priority,
                                 const QVariantMap &params, const QJSValue &callback);
    Q_INVOKABLE void simpleJob(const QString &message);
    Q_INVOKABLE qint64 calculate(int a, int b);
    Q_INVOKABLE bool setConfig(const QString &key, const QString &value);
    Q_INVOKABLE int apiState();
    Q_INVOKABLE QString apiErrorText();
    Q_INVOKABLE void apiEnd();
    Q_INVOKABLE bool apiInit();
    // ECU description files, read anew from the ECU folder on every call.
    Q_INVOKABLE QStringList listTables(const QString &ecu);
    // JSON text of the table, or {"ecu", "error", "table"} when it is missing or has more than
    // EcuFiles::MaxTableRows rows.
    Q_INVOKABLE QString readTable(const QString &ecu, const QString &tableName);
    Q_INVOKABLE QStringList listJobs(const QString &ecu);
    Q_INVOKABLE QString readDescription(const QString &ecu);
    Q_INVOKABLE QString readEcuDescription(const QString &ecu);
    Q_INVOKABLE QJsonArray getJobInfos(const QString &ecu);
    Q_INVOKABLE QJsonObject getJobDescription(const QString &ecu, const QString &jobName);
    Q_INVOKABLE QJsonObject getAllJobDescriptions(const QString &ecu);
    // Writes a text file inside the output folder ([scripting] outputFolder, default
    // "scripts_output" beside korvu.ini); paths leading out of it are refused.
    Q_INVOKABLE bool writeFile(const QString &path, const QString &content);
    // Jobs polled by the job runner without a window. Names JobNames does not take throw a
    // TypeError and start nothing.
    Q_INVOKABLE bool startHeadlessJob(const QString &ecu, const QString &jobName,
                                      const QString &jobArgument = QString(),
                                      const QString &virtualName = QString());
    Q_INVOKABLE bool stopHeadlessJob(const QString &ecu, const QString &jobName);
    // The latest results of a polled job on that ECU.
    Q_INVOKABLE QJsonObject getJobResults(const QString &ecu, const QString &jobName);
    Q_INVOKABLE QJsonObject execJob(const QString &ecu, const QString &jobName,
                                    const QVariantMap &params = QVariantMap());

signals:
    void jobCompleted(const QString &jobName, const QString &result);

private:
    struct AsyncState;
    struct TextOutcome
    {
        QString text;
        QString refusal; // set when EDIABAS was not called
    };
    static TextOutcome jobText(ScriptSession &session, const QString &ecu, const QString &jobName,
                               int priority, const QVariantMap &params);
    void deliverAsync(quint64 id, const QString &text);

    std::shared_ptr<ScriptSession> m_session;
    std::shared_ptr<AsyncState> m_async;
    QThreadPool *m_pool = nullptr;
    QJSEngine *m_engine = nullptr;
    QHash<quint64, QJSValue> m_callbacks;
    QAtomicInt m_pendingCount;
    quint64 m_nextId = 0;
    // Why the last session call, job or file write of this script was refused; apiErrorText
    // tells it.
    QString m_refusal;
    qint64 m_quotaBytes = 0;
    int m_quotaEntries = 0;
    qint64 m_writtenBytes = 0;
    int m_createdEntries = 0;
    int m_failedWrites = 0;
};
