#include "app/appservices.h"

#include "app/firstrunportsetup.h"
#include "app/startup.h"
#include "app/steplog.h"
#include "base/appsettings.h"
#include "base/klog.h"
#include "custom/customexpressionseditor.h"
#include "inpahost/inparunnerthread.h"
#include "jobs/ecudatatable.h"
#include "jobs/globaljobreceiver.h"
#include "jobs/jobqueue.h"
#include "jobs/jobqueuemanager.h"
#include "jobs/jobscheduler.h"
#include "jobs/qrunnerthread.h"
#include "jobs/runnerservice.h"
#include "jobs/workerthread.h"
#include "plots/plotwindow.h"
#include "recording/databaseworker.h"
#include "recording/loggingservice.h"
#include "remote/mcpserver.h"
#include "remote/remoteaccesspolicy.h"
#include "remote/secretstore.h"
#include "remote/websocketserver.h"
#include "scripting/scriptsession.h"
#include "sensors/extsourcemanager.h"
#include "streamingui/streamingdialog.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QSemaphore>
#include <QTcpServer>
#include <QThread>
#include <QThreadPool>

#include <optional>

namespace {

// How long shut-down waits for a service thread before it gives up on it.
constexpr int threadJoinTimeoutMs = 5000;
// How long shut-down waits for the runner's loop to return after its job was broken off.
constexpr int runnerStopTimeoutMs = 5000;
// How long shut-down waits for the recorder to write what is queued.
constexpr int recorderStopTimeoutMs = 10000;

// Waits a bounded time for the thread to end. A thread that does not finish is logged
// and left alive with everything it uses: terminating it could leave locks held or data half-written.
bool joinThread(QThread *thread, const char *name)
{
    if (thread->wait(QDeadlineTimer(threadJoinTimeoutMs)))
        return true;
    KLOG_ERROR("main", "%s did not finish within %d ms; leaving it running", name, threadJoinTimeoutMs);
    return false;
}

} // namespace

AppServices::AppServices(const QStringList &arguments, QWidget *window)
    : m_simulation(Startup::isSimulationMode(arguments)), m_firstRunPort(new FirstRunPortSetup(window, this))
{
    connect(m_firstRunPort, &FirstRunPortSetup::statusMessage, this, &AppServices::statusMessage);
}

AppServices::~AppServices()
{
    if (m_started)
        shutDown();
}

// The start order; each step relies on those above it.
void AppServices::start()
{
    if (m_started)
        return;
    m_started = true;
    initSettings();                 // serial defaults; the first-run port search
    initCoreServices();             // the job queue
    initGlobalJobReceiver();        // registry of latest jobs, on its own thread
    LoggingService::instance();     // on its own thread
    ExtSourceManager::instance();   // owner of the sensor readers
    initRunnerThread(m_simulation); // made, not started yet
    initWebSocketServer();
    initDatabaseWorker();
    initMcpServer();
    initStreaming();
    startServicesAfterUi(); // the runner starts; one-shot jobs of the WebSocket server reach it
}

// Stops the services in the order they rely on: producers first, then the threads that read
// what they produced, then the shared objects.
void AppServices::shutDown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    // Remote clients first: no new one-shot reaches the runner while it stops.
    shutDownWebSocketServer();
    stopMcpServer();
    // Sensor readers publish into the ring too: they stop before the recorder's last drain.
    ExtSourceManager::destroy();
    // INPA threads of closed windows end their EDIABAS session and give the claim back while the
    // runner still exists.
    InpaRunnerThread::waitForRetiredThreads(threadJoinTimeoutMs);
    const bool runnerEnded = stopRunner();

    // Everything the runner published goes to the recorder's queue.
    if (m_dbWorker)
        m_dbWorker->flushRingBuffer();

    if (m_dbWorker)
        disconnect(m_dbWorker, nullptr, nullptr, nullptr);
    if (m_globalJobReceiver)
        disconnect(m_globalJobReceiver, nullptr, nullptr, nullptr);

    if (m_receiverThread) {
        // The registry is process-wide and outlives the window: hand it back to this thread from its
        // own thread, then let that thread end.
        QThread *home = thread();
        GlobalJobReceiver *receiver = m_globalJobReceiver;
        QMetaObject::invokeMethod(
            receiver,
            [receiver, home] {
                receiver->moveToThread(home);
                QThread::currentThread()->quit();
            },
            Qt::QueuedConnection);
        if (joinThread(m_receiverThread, "receiverThread")) {
            delete m_receiverThread;
            m_receiverThread = nullptr;
        }
    }

    if (runnerEnded) {
        JobQueue::destroy();
        m_jobQueue = nullptr;
        JobScheduler::destroy();
        destroyBuiltInDataTables(); // a runner left alive may still decode replies
    }

    if (m_dbWorker) {
        m_dbWorker->requestStop(true);
        KLOG_DEBUG("main", "waiting for dbWorker to finish");
        const QDeadlineTimer deadline(recorderStopTimeoutMs);
        if (m_writerRunsDone->tryAcquire(m_writerRuns, int(deadline.remainingTime())) &&
            m_dbWorker->waitForWriter(int(deadline.remainingTime()))) {
            KLOG_DEBUG("main", "dbWorker finished");
            delete m_dbWorker;
        } else {
            // Still writing: it finishes on its pool thread, which the process waits for at exit.
            KLOG_ERROR("main", "job recorder still writing after %d ms; leaving it to finish",
                       recorderStopTimeoutMs);
        }
        m_dbWorker = nullptr;
    }
}

// Stops the runner and waits until its loop has returned. The stop also breaks a busy EDIABAS job.
// A loop that does not return in time keeps its worker, its thread, the queue and the scheduler.
bool AppServices::stopRunner()
{
    if (!m_runnerService)
        return true;
    QRunnerThread *worker = m_runnerService->worker();
    QThread *runnerThread = m_runnerService->runnerThread();
    if (worker) {
        disconnect(worker, nullptr, this, nullptr);
        disconnect(runnerThread, nullptr, this, nullptr);
        worker->stop();
        runnerThread->quit();
        if (!runnerThread->wait(QDeadlineTimer(runnerStopTimeoutMs))) {
            KLOG_ERROR("main", "runner thread still inside a job after %d ms; leaving it running",
                       runnerStopTimeoutMs);
            return false;
        }
    }
    ScriptSession::setRunnerThread(nullptr);
    delete m_runnerService; // the loop has returned: nothing waits here
    m_runnerService = nullptr;
    return true;
}

void AppServices::shutDownWebSocketServer()
{
    if (!m_webSocketServer)
        return;
    WebSocketServer *server = m_webSocketServer;
    m_webSocketServer = nullptr;
    emit webSocketServerRetired();
    server->setRunnerThread(nullptr);
    QThread *thread = server->workerThread();
    if (thread && thread != QThread::currentThread() && thread->isRunning())
        QMetaObject::invokeMethod(server, "stop", Qt::BlockingQueuedConnection);
    // Never terminated: a thread that does not end in time takes the server along when it does.
    if (!retireWorkerThread(thread, server, threadJoinTimeoutMs, "main"))
        KLOG_WARN("main", "WebSocketServer thread did not finish in %d ms; leaving it to end on its own",
                  threadJoinTimeoutMs);
}

QRunnerThread *AppServices::runner() const
{
    return m_runnerService ? m_runnerService->worker() : nullptr;
}

void AppServices::initSettings()
{
    StepLog step("initSettings");
    AppSettings &settings = AppSettings::instance();
    if (!settings.contains(QStringLiteral("serial"), QStringLiteral("port"))) {
        settings.setValue(QStringLiteral("serial"), QStringLiteral("port"), QStringLiteral("COM1"));
        settings.setValue(QStringLiteral("serial"), QStringLiteral("pause_before"), 0);
        settings.setValue(QStringLiteral("serial"), QStringLiteral("pause_read"), 0);
        settings.setValue(QStringLiteral("serial"), QStringLiteral("pause_after"), 20);
        settings.setValue(QStringLiteral("serial"), QStringLiteral("syncwrite"), 1);
    }
    m_firstRunPort->maybeAutoDetectPortOnFirstRun();
}

void AppServices::initCoreServices()
{
    StepLog step("initCoreServices");
    m_jobQueue = JobQueue::instance();
}

void AppServices::initGlobalJobReceiver()
{
    StepLog step("initGlobalJobReceiver");
    m_globalJobReceiver = GlobalJobReceiver::instance();
    m_receiverThread = new QThread;
    m_receiverThread->setObjectName(QStringLiteral("GlobalJobReceiver"));
    m_globalJobReceiver->moveToThread(m_receiverThread);
    m_receiverThread->start(QThread::InheritPriority);
}

void AppServices::initRunnerThread(bool simulation)
{
    StepLog step("initRunnerThread");
    m_runnerService = new RunnerService(simulation);
    // The custom expressions: installed before the runner thread starts, read on the pool.
    CustomExpressionsEditor &expressions = CustomExpressionsEditor::instance();
    m_runnerService->worker()->runner().setResultPostProcessor(&expressions);
    (void)expressions.loadInBackground();
    connect(m_runnerService->runnerThread(), &QThread::finished, this, &AppServices::onRunnerThreadFinished);
    connect(m_runnerService->worker(), &QRunnerThread::statusChanged, this,
            &AppServices::onRunnerThreadStatusChanged);
    // A script that takes the EDIABAS session pauses this runner meanwhile.
    ScriptSession::setRunnerThread(m_runnerService->worker());
    JobQueueManager::instance();
}

void AppServices::onRunnerThreadStatusChanged(int status)
{
    KLOG_DEBUG("main", "onRunnerStatusChanged:%d", status);
}

void AppServices::onRunnerThreadFinished()
{
    KLOG_DEBUG("main", "runnerThreadFinished");
}

void AppServices::initWebSocketServer()
{
    StepLog step("initWebSocketServer");
    const AppSettings &s = AppSettings::instance();
    const bool enabled =
        s.value(QStringLiteral("services"), QStringLiteral("websocket/enabled"), true).toBool();
    const auto port =
        quint16(s.value(QStringLiteral("services"), QStringLiteral("websocket/port"), 33333).toUInt());
    m_webSocketServer = new WebSocketServer;
    m_webSocketServer->moveToWorkerThread();
    if (enabled)
        startWebSocketServer(port);
}

void AppServices::startWebSocketServer(quint16 port)
{
    if (!m_webSocketServer)
        return;
    WebSocketAccess access = WebSocketAccess::fromSettings();
    if (RemoteAccessPolicy::isLoopbackHost(access.bindHost)) {
        m_webSocketServer->setAccess(access);
        QMetaObject::invokeMethod(m_webSocketServer, "start", Qt::QueuedConnection, Q_ARG(quint16, port));
        return;
    }
    // Reachable from other machines: only with the token from the keychain.
    SecretStore *store = SecretStore::instance();
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(
        store, &SecretStore::secretRead, this,
        [this, access, port, connection](const QString &key, const QString &value, int error,
                                         const QString &errorText) mutable {
            if (key != QLatin1String(SecretStore::WebSocketTokenKey))
                return;
            disconnect(*connection);
            if (!m_webSocketServer)
                return;
            access.token = value;
            if (value.isEmpty())
                emit statusMessage(
                    tr("WebSocket server not started: it is set to listen on %1, which needs an access token "
                       "(Settings, New access token): %2")
                        .arg(access.bindHost, SecretStore::describe(error, errorText)),
                    0);
            m_webSocketServer->setAccess(access);
            QMetaObject::invokeMethod(m_webSocketServer, "start", Qt::QueuedConnection, Q_ARG(quint16, port));
        });
    store->read(QLatin1String(SecretStore::WebSocketTokenKey));
}

void AppServices::stopWebSocketServer()
{
    if (m_webSocketServer)
        QMetaObject::invokeMethod(m_webSocketServer, "stop", Qt::QueuedConnection);
}

QString AppServices::databaseFolder()
{
    return QFileInfo(AppSettings::instance().fileName()).absolutePath();
}

void AppServices::initDatabaseWorker()
{
    StepLog step("initDatabaseWorker");
    // A disabled recorder is not created at all, so it makes no file.
    if (!AppSettings::instance()
             .value(QStringLiteral("services"), QStringLiteral("database/enabled"), true)
             .toBool()) {
        KLOG_INFO("main", "job recorder disabled in settings");
        return;
    }
    createDatabaseWorker();
    startDatabaseWriter();
}

void AppServices::createDatabaseWorker()
{
    m_dbWorker = new DatabaseWorker(databaseFolder());
    connect(m_dbWorker, &DatabaseWorker::databaseFailed, this, &AppServices::recorderFailed);
    connect(m_dbWorker, &DatabaseWorker::databaseRecovered, this, &AppServices::recorderRecovered);
    connect(m_dbWorker, &DatabaseWorker::executionsLost, this, &AppServices::recorderLost);
    m_dbWorker->setEnabled(true);
}

// Runs the writer loop on the pool. Every run is counted, so shut-down knows when no task can
// touch the recorder any more, even one that had not started yet.
void AppServices::startDatabaseWriter()
{
    if (!m_writerRunsDone)
        m_writerRunsDone = std::make_shared<QSemaphore>();
    DatabaseWorker *worker = m_dbWorker;
    std::shared_ptr<QSemaphore> done = m_writerRunsDone;
    ++m_writerRuns;
    QThreadPool::globalInstance()->start([worker, done] {
        worker->process();
        done->release();
    });
}

void AppServices::restartDatabaseWorker()
{
    if (!m_dbWorker) {
        createDatabaseWorker();
        // Jobs polled before recording was switched on get their rows now.
        for (const CJob &job : JobQueue::instance()->jobs())
            m_dbWorker->jobStarted(job);
        startDatabaseWriter();
        return;
    }
    if (!m_dbWorker->isStopRequested())
        return;
    m_dbWorker->setEnabled(true);
    m_dbWorker->start();
    startDatabaseWriter();
}

void AppServices::stopDatabaseWorker()
{
    if (!m_dbWorker)
        return;
    m_dbWorker->setEnabled(false);
    m_dbWorker->stop();
}

void AppServices::initMcpServer()
{
    if (!AppSettings::instance().value(QStringLiteral("mcp"), QStringLiteral("enabled"), false).toBool()) {
        KLOG_DEBUG("main", "MCP server disabled in settings");
        return;
    }
    createMcpServer(McpServer::Config::fromSettings().port, true);
}

void AppServices::restartMcpServer(quint16 port)
{
    if ((m_mcpServer && m_mcpServer->isRunning()) || m_mcpStarting)
        return;
    createMcpServer(port, false);
}

// Why a server cannot listen on host:port, as the system says it.
static QString listenProblem(const QString &host, quint16 port)
{
    QTcpServer probe;
    const QHostAddress address(host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
                                   ? QStringLiteral("127.0.0.1")
                                   : host);
    if (probe.listen(address, port))
        return QObject::tr("could not listen on %1:%2").arg(host).arg(port);
    return QObject::tr("%1:%2: %3").arg(host).arg(port).arg(probe.errorString());
}

void AppServices::createMcpServer(quint16 port, bool logOutcome)
{
    McpServer::Config config = McpServer::Config::fromSettings();
    config.enabled = true;
    config.port = port;
    const auto create = [this, settings = config, logOutcome](const QString &token) {
        m_mcpStarting = false;
        McpServer::Config config = settings;
        config.bearerToken = token;
        delete m_mcpServer;
        m_mcpServer = new McpServer(config);
        if (m_mcpServer->start()) {
            if (logOutcome)
                KLOG_INFO("main", "MCP server listening at %s", qUtf8Printable(m_mcpServer->url()));
        } else {
            if (logOutcome)
                KLOG_WARN("main", "MCP server failed to start: %s", qUtf8Printable(m_mcpServer->lastError()));
            delete m_mcpServer;
            m_mcpServer = nullptr;
            if (token.isEmpty() && !RemoteAccessPolicy::isLoopbackHost(config.bindHost)) {
                m_mcpFailure = tr("%1 needs an access token").arg(config.bindHost);
                emit statusMessage(tr("MCP server not started: it is set to listen on %1, which needs an "
                                      "access token (Settings, MCP Server, New access token)")
                                       .arg(config.bindHost),
                                   0);
            } else {
                m_mcpFailure = listenProblem(config.bindHost, config.port);
            }
        }
        if (m_mcpServer)
            m_mcpFailure.clear();
        emit mcpServerChanged();
        emit mcpStartSettled(m_mcpFailure);
    };
    SecretStore *store = SecretStore::instance();
    const QString key = QLatin1String(McpServer::TokenKey);
    // An older version kept the token in clear in korvu.ini: it moves to the keychain.
    const QString legacy =
        AppSettings::instance().value(QStringLiteral("mcp"), QStringLiteral("bearerToken")).toString();
    if (!legacy.isEmpty()) {
        auto moved = std::make_shared<QMetaObject::Connection>();
        *moved = connect(
            store, &SecretStore::secretWritten, this,
            [moved, key](const QString &written, int error, const QString &errorText) {
                if (written != key)
                    return;
                disconnect(*moved);
                if (error == SecretStore::NoError) {
                    AppSettings::instance().remove(QStringLiteral("mcp"), QStringLiteral("bearerToken"));
                    KLOG_INFO("main", "MCP bearer token moved from korvu.ini to the system keychain");
                } else {
                    KLOG_WARN("main", "MCP bearer token stays in korvu.ini: %s",
                              qUtf8Printable(SecretStore::describe(error, errorText)));
                }
            });
        store->write(key, legacy);
        create(legacy);
        return;
    }
    if (const std::optional<QString> cached = store->cached(key)) {
        create(*cached);
        return;
    }
    m_mcpStarting = true;
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(store, &SecretStore::secretRead, this,
                          [connection, key, create](const QString &read, const QString &value, int error,
                                                    const QString &errorText) {
                              if (read != key)
                                  return;
                              QObject::disconnect(*connection);
                              if (error != SecretStore::NoError && error != SecretStore::EntryNotFound)
                                  KLOG_INFO("main", "MCP token not read, starting without one: %s",
                                            qUtf8Printable(SecretStore::describe(error, errorText)));
                              create(value);
                          });
    store->read(key);
}

void AppServices::stopMcpServer()
{
    if (m_mcpServer) {
        m_mcpServer->stop();
        delete m_mcpServer;
        m_mcpServer = nullptr;
    }
    emit mcpServerChanged();
}

// A plot window's streaming button opens its own streaming dialog.
void AppServices::initStreaming()
{
    PlotWindow::setStreamingSinkFactory([](PlotWindow *window) -> StreamingLineSink * {
        auto *dialog = new StreamingDialog(window);
        dialog->setWindowFlag(Qt::Window);
        connect(dialog, &StreamingDialog::readyToStream, window, &PlotWindow::onStreamingReady);
        return dialog;
    });
}

void AppServices::startServicesAfterUi()
{
    StepLog step("startServicesAfterUi");
    const bool autostart = AppSettings::instance()
                               .value(QStringLiteral("services"), QStringLiteral("runner/autostart"), true)
                               .toBool();
    m_runnerService->start(autostart);
    if (m_webSocketServer && runner()) {
        m_webSocketServer->setRunnerThread(runner());
        connect(runner(), &QRunnerThread::oneShotFinished, m_webSocketServer,
                &WebSocketServer::onOneShotFinished, Qt::QueuedConnection);
    }
}
