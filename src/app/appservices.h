#pragma once
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class DatabaseWorker;
class FirstRunPortSetup;
class GlobalJobReceiver;
class JobQueue;
class McpServer;
class QRunnerThread;
class QSemaphore;
class QThread;
class QWidget;
class RunnerService;
class WebSocketServer;

// The application's long-lived services: job queue, registry of latest jobs on its own thread,
// logging, job runner on its own thread, WebSocket server on its own thread, job recorder with its
// writer loop on the pool, MCP server, streaming, the first-run port setup, and the owner of the sensor
// readers (ExtSourceManager).
//
// start() creates and starts them in one order, shutDown() stops them in the order they rely on:
//   remote clients (WebSocket, MCP) -> sensor readers -> retired INPA threads -> runner
//   -> last ring drain into the recorder -> registry thread -> queue, scheduler, data tables
//   -> recorder (writes what is queued, last).
// Both run on the GUI thread. Windows reach the services through the accessors; the window shows
// what the services report through the signals.
class AppServices : public QObject
{
    Q_OBJECT
public:
    // arguments: the process's arguments ("simulation" among them simulates EDIABAS). window:
    // parent of the questions the services ask, may be null.
    AppServices(const QStringList &arguments, QWidget *window);
    // Shuts down if that has not been done.
    ~AppServices() override;

    // Creates and starts every service, in order. Called once, after the window is built.
    void start();
    // Stops and deletes every service, in order; a second call does nothing.
    void shutDown();

    bool simulation() const { return m_simulation; }
    // The job runner; null once it has been shut down.
    QRunnerThread *runner() const;
    GlobalJobReceiver *globalJobReceiver() const { return m_globalJobReceiver; }
    // The WebSocket server on its own thread; null once it has been shut down.
    WebSocketServer *webSocketServer() const { return m_webSocketServer; }
    // The MCP server; null while stopped.
    McpServer *mcpServer() const { return m_mcpServer; }
    // Why the last MCP start failed; empty while one runs.
    QString mcpFailure() const { return m_mcpServer ? QString() : m_mcpFailure; }
    // The job recorder; null while recording has never been enabled in this run.
    DatabaseWorker *databaseWorker() const { return m_dbWorker; }
    FirstRunPortSetup *firstRunPort() const { return m_firstRunPort; }
    // Folder of the daily job databases: the folder of the settings file.
    static QString databaseFolder();

public slots:
    // Starts the WebSocket server with the access settings of the moment; one bound to an address
    // other than loopback first fetches its token from the system keychain.
    void startWebSocketServer(quint16 port);
    void stopWebSocketServer();
    // A new MCP server on that port (other keys of group "mcp"), unless one runs.
    void restartMcpServer(quint16 port);
    void stopMcpServer();
    // Recording on again after a stop (or for the first time when it was disabled at start-up).
    void restartDatabaseWorker();
    // Recording off: the writer stores what is queued, closes the open job rows and ends.
    void stopDatabaseWorker();

signals:
    // A message for the status line (timeout in ms, 0: until replaced).
    void statusMessage(const QString &text, int timeoutMs);
    // The WebSocket server is gone for good (shut-down).
    void webSocketServerRetired();
    // The MCP server was replaced, or stopped (null).
    void mcpServerChanged();
    // An MCP start ended; failure is empty when it runs.
    void mcpStartSettled(const QString &failure);
    // The recorder's file problems.
    void recorderFailed(const QString &path, const QString &reason);
    void recorderRecovered(const QString &path, quint64 lost);
    void recorderLost(quint64 total, const QString &reason);

private slots:
    void onRunnerThreadStatusChanged(int status);
    void onRunnerThreadFinished();

private:
    void initSettings();
    void initCoreServices();
    void initGlobalJobReceiver();
    void initRunnerThread(bool simulation);
    void initWebSocketServer();
    void initDatabaseWorker();
    void initMcpServer();
    void initStreaming();
    void startServicesAfterUi();
    // Makes and starts the MCP server once its token is known (keychain, or an old korvu.ini entry).
    void createMcpServer(quint16 port, bool logOutcome);
    void createDatabaseWorker();
    void startDatabaseWriter();
    bool stopRunner();
    void shutDownWebSocketServer();

    bool m_simulation = false;
    bool m_started = false;
    bool m_shutDown = false;
    FirstRunPortSetup *m_firstRunPort = nullptr;
    JobQueue *m_jobQueue = nullptr;
    RunnerService *m_runnerService = nullptr;
    GlobalJobReceiver *m_globalJobReceiver = nullptr;
    QThread *m_receiverThread = nullptr;
    DatabaseWorker *m_dbWorker = nullptr;
    WebSocketServer *m_webSocketServer = nullptr;
    McpServer *m_mcpServer = nullptr;
    QString m_mcpFailure; // why the last MCP start failed
    bool m_mcpStarting = false;
    // One permit per finished run of the recorder's writer loop on the pool.
    std::shared_ptr<QSemaphore> m_writerRunsDone;
    int m_writerRuns = 0;
};
