#pragma once
#include <QAtomicInt>
#include <QHash>
#include <QJSValue>
#include <QJsonObject>
#include <QObject>
#include <QString>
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

    Q_INVOKABLE QString runJob(const QString &ecu, const QString &jobName, int priority,
                               const QVariantMap &params);
    Q_INVOKABLE void runJobAsync(const QString &ecu, const QString &jobName, int priority,
                                 const QVariantMap &params, const QJSValue &callback);
    Q_INVOKABLE void simpleJob(const QString &message);
    Q_INVOKABLE int calculate(int a, int b);
    Q_INVOKABLE bool setConfig(const QString &key, const QString &value);
    Q_INVOKABLE int apiState();
    Q_INVOKABLE QString apiErrorText();
    Q_INVOKABLE void apiEnd();
    Q_INVOKABLE bool apiInit();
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
    // Why the last session call or job of this script was refused; apiErrorText tells it.
    QString m_refusal;
};
