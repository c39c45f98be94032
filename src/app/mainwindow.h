#pragma once
#include "custom/customjobformhost.h"
#include "custom/customjobsprovider.h"
#include "ecu/plotwindowfactory.h"
#include "jobs/cjob.h"
#include "plots/plotwindowhost.h"
#include "replay/replaywindowhost.h"
#include <QPointer>
#include <functional>

#include <QMainWindow>
#include <QMutex>
#include <QStringList>

#include <memory>

class QLabel;
class DatabaseWorker;
class EcuJobListWindow;
class GlobalJobReceiver;
class JobQueue;
class LoggingWindow;
class MdiArea;
class MultiCurvePlotWindow;
class QRunnerThread;
class RunnerService;
class QMdiSubWindow;
class QSemaphore;
class QThread;
class QToolButton;

class McpServer;
class SettingsDialog;
class WebSocketServer;

namespace Ui {
class MainWindow;
}

// The application's top-level window: menus, the MDI area that hosts every tool window,
// the saved layout, and the long-lived services with their start-up and shut-down order.
class MainWindow : public QMainWindow,
                   public PlotWindowFactory,
                   public PlotWindowHost,
                   public ReplayWindowHost,
                   public CustomJobFormHost
{
    Q_OBJECT
public:
    explicit MainWindow(const QStringList &arguments, QWidget *parent = nullptr);
    ~MainWindow() override;

    bool simulationMode() const { return m_simulation; }

    // Answers the question about writing a detected port into the EDIABAS files instead of asking the
    // user (tests); gets the question text, returns Yes (true) or No. Empty: ask.
    using ConfigWriteAnswer = std::function<bool(const QString &question)>;
    static void setConfigWriteAnswerHook(const ConfigWriteAnswer &hook);
    qint64 startTime() const { return m_startTimeMs; }

    MdiArea *mdiArea() const { return m_mdiArea; }
    QMdiSubWindow *addSubWindow(QWidget *widget) override;
    // A tool window as a delete-on-close sub-window of its own size, placed inside the visible area.
    QMdiSubWindow *showToolWindow(QWidget *window, const QString &title = QString());
    QList<QMdiSubWindow *> subWindowList() const;
    // A live 3D surface of three results; an empty job lets every job's results be chosen.
    QMdiSubWindow *open3DSurface(const CJob &job);
    // The job's line strips (top) and unified plot (bottom), live, in one "Multi-Curve Plots" window.
    QMdiSubWindow *openMultiCurveDocks(const CJob &job);
    QString selectedEcu() const override { return m_selectedEcu; }
    // The open settings dialog, or null.
    SettingsDialog *settingsDialog() const;
    GlobalJobReceiver *globalJobReceiver() const { return m_globalJobReceiver; }
    // The job runner; null once it has been shut down.
    QRunnerThread *runner() const;
    // The WebSocket server on its own thread; null once it has been shut down.
    WebSocketServer *webSocketServer() const { return m_webSocketServer; }
    // Starts the WebSocket server with the access settings of the moment; one bound to an address
    // other than loopback first fetches its token from the system keychain.
    void startWebSocketServer(quint16 port);
    void stopWebSocketServer();
    // The MCP server; null while stopped.
    McpServer *mcpServer() const { return m_mcpServer; }
    // A new MCP server on that port (other keys of group "mcp"), unless one runs.
    void restartMcpServer(quint16 port);
    void stopMcpServer();
    EcuJobListWindow *ecuJobListWindow() const { return m_ecuJobListWindow; }
    // The per-job plot window in a sub-window of 800 x 400; the caller shows it.
    QWidget *createPlotWindow(CJob &job, Qt::WindowFlags flags) override;
    bool showPlotWindow(const CJob &job) override;
    // What plot windows may open from here; an action without its window is not offered.
    bool provides(PlotWindowHost::Action action) const override;
    void open(PlotWindowHost::Action action, const CJob &job) override;
    // A new Data Logger window (called by the plot windows; no menu entry).
    LoggingWindow *on_actionLogging_triggered();
    // The job recorder; null while recording has never been enabled in this run.
    DatabaseWorker *databaseWorker() const { return m_dbWorker; }
    // Folder of the daily job databases: the folder of the settings file.
    static QString databaseFolder();

    // Called by main once the window is shown.
    void applyMdiThemeBackground();
    void repolishWidgets();
    void restoreWindowState();

    // The current colour theme's crust (else mantle, else darker base) when useTheme, else black.
    void setMdiThemeBackground(bool useTheme);
    // Fusion with the built-in dark palette and style sheet.
    void applyDarkStyle();
    static QString darkStyleSheet(const QFont &font);

    // The "themes" folder beside the executable.
    static QString themesFolder();
    // Lists the *.qss files of folder in the Themes menu (name order, ignoring case).
    void buildThemesMenu(const QString &folder);
    // Makes the style sheet file the application's, with a palette that fits it; false when the
    // file cannot be read.
    bool applyStyleSheetFile(const QString &path);
    // The palette the style sheets are fitted over: the one in use when the window was made.
    QPalette basePalette() const { return m_basePalette; }
    // First existing copy of the job-control page, empty when there is none.
    static QString findJobControlPage();

    Q_INVOKABLE QToolButton *createSvgButton(const QString &svgPath);

signals:
    // Relays the ECU Jobs window's selection; the selected ECU is stored on the way.
    void ecuSelected(const QString &ecu);
    // Emitted by the module scan for a present module.
    void ecuDetected(const QString &ecu);
    // Relays a plot window's plot being added or removed.
    void plotWidgetStatusChanged(int dummystatus, CJob job, QString result);
    // The first-run search for the diagnostic cable has ended; port is empty when none was clear.
    void firstRunPortDetectionFinished(const QString &port);
    // The question about writing the detected port into the EDIABAS files was answered (or skipped).
    void configPortWriteSettled(bool written);

public slots:
    // Recording on again after a stop (or for the first time when it was disabled at start-up).
    void restartDatabaseWorker();
    // Recording off: the writer stores what is queued, closes the open job rows and ends.
    void stopDatabaseWorker();
    void onThemeSelected();
    void showConnFailedDialog();
    // The "Themes" dialog, modal.
    void showThemeDialog();
    // Font Selection; on Apply the font is saved and the dark style applied with it.
    Q_INVOKABLE void showFontDialog();

private slots:
    void onPlotWidgetStatusChanged(int dummystatus, CJob job, QString result);
    void onClosed(QCloseEvent *event);
    void onRunnerThreadStatusChanged(int status);
    void onRunnerThreadFinished();
    void on_actionPause_triggered();
    void on_actionStart_triggered();
    void on_actionStart_EDIABAS_triggered();
    void on_actionStop_EDIABAS_triggered();
    void on_actionJob_Control_triggered();
    void on_actionCustom_jobs_triggered();
    void on_actionCustom_expressions_triggered();
    void on_actionTranslations_triggered();
    void on_actionStats_triggered();
    void on_actionSerial_Port_2_triggered();
    void on_actionMain_Help_triggered();
    void on_actionDonate_triggered();
    void on_actionExternal_source_triggered();
    void on_actionPLX_Config_triggered();
    void on_actionInnovate_Config_triggered();
    void on_actionInnovate_triggered();
    void on_actionMulti_plot_window_triggered();
    void on_actionJob_History_triggered();
    void on_actionAI_Chat_triggered();
    void on_actionScripts_triggered();
    void on_actionOpen_CSV_triggered();
    void on_actionChart2D_triggered();
    void on_actionBar_Graph_triggered();
    void on_actionDetect_ECU_triggered();
    void on_actionModule_Scanner_triggered();
    void on_actionINPA_Engine_triggered();
    void on_actionMap3D_triggered();
    void on_actionJob_Tool_triggered();
    void on_actionWeb_View_triggered();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Closes and forgets the settings dialog after its Apply (a plain method: not matched by name).
    void on_settings_applied();
    void initBasicSetup();
    void initMetaTypes();
    void initSettings();
    void maybeAutoDetectPortOnFirstRun();
    void applyDetectedPort(const QString &port);
    void offerConfigPortWrites(const QString &port);
    void initCoreServices();
    void initMainUI();
    void initGlobalJobReceiver();
    void initRunnerThread(bool simulation);
    void initWebSocketServer();
    void initDatabaseWorker();
    void initMcpServer();
    void initStreaming();
    // Makes and starts the MCP server once its token is known (keychain, or an old korvu.ini entry).
    void createMcpServer(quint16 port, bool logOutcome);
    // Adds a form as a delete-on-close sub-window of at least its designed size and shows it.
    void showFormSubWindow(QWidget *form, QSize size);
    void createDatabaseWorker();
    // The recorder's file problems in the status line.
    void showRecorderProblem(const QString &path, const QString &reason);
    void showRecorderRecovered(const QString &path, quint64 lost);
    void showRecorderLoss(quint64 total, const QString &reason);
    void startDatabaseWriter();
    void startServicesAfterUi();
    void updateMenuVisibility();
    void shutDownServices();
    bool stopRunner();
    void shutDownWebSocketServer();

    std::unique_ptr<Ui::MainWindow> ui;
    JobQueue *m_jobQueue = nullptr;
    EcuJobListWindow *m_ecuJobListWindow = nullptr;
    // The user's custom jobs, for the ECU Jobs window and the Data Logger's "Start jobs".
    std::shared_ptr<CustomJobSource> m_customJobs = std::make_shared<CustomJobsProvider>();
    MdiArea *m_mdiArea = nullptr;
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
    QLabel *m_recorderStatus = nullptr;
    QString m_selectedEcu;
    QPointer<SettingsDialog> m_settingsDialog;
    QMutex m_plotWindowMutex;
    bool m_simulation = false;
    qint64 m_startTimeMs = 0;
    QPalette m_basePalette;
    QPointer<MultiCurvePlotWindow> m_multiCurveWindow;
};
