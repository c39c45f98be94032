#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "aichat/aichatpanel.h"
#include "app/aboutdialog.h"
#include "app/fontselectiondialog.h"
#include "app/korvustyle.h"
#include "app/korvusubwindow.h"
#include "app/mdiarea.h"
#include "app/qtthemes.h"
#include "app/settingsdialog.h"
#include "app/startup.h"
#include "app/statswindow.h"
#include "app/themepalette.h"
#include "app/themeselectiondialog.h"
#include "app/translationmanagerwindow.h"
#include "base/appsettings.h"
#include "base/klog.h"
#include "custom/customexpressionseditor.h"
#include "custom/customexpressionswindow.h"
#include "custom/customjobsprovider.h"
#include "custom/managecustomjobform.h"
#include "ecu/ecudetectwindow.h"
#include "ecu/ecujoblistwindow.h"
#include "ecu/jobtool.h"
#include "ecu/modulescanwindow.h"
#include "ediabas/firstrunportconfig.h"
#include "gpu/bargraphwindow.h"
#include "gpu/glreplayplot.h"
#include "gpu/gpuplotdock.h"
#include "gpu/linestripwindow.h"
#include "gpu/localpages.h"
#include "gpu/map3dwindow.h"
#include "gpu/nanobargraphwindow.h"
#include "gpu/qnanogaugegrid.h"
#include "gpu/unifiedlineplot.h"
#include "gpu/webviewwindow.h"
#include "history/executionsloader.h"
#include "history/joblistloader.h"
#include "inpahost/inparunnerthread.h"
#include "inpahost/inpasessioncoordinator.h"
#include "inpawindow/inpaenginewindow.h"
#include "jobs/cjob.h"
#include "jobs/crunner.h"
#include "jobs/ecudatatable.h"
#include "jobs/globaljobreceiver.h"
#include "jobs/jobqueue.h"
#include "jobs/jobqueuemanager.h"
#include "jobs/jobscheduler.h"
#include "jobs/korvuglobaldata.h"
#include "jobs/qrunnerthread.h"
#include "jobs/runnerservice.h"
#include "jobs/workerthread.h"
#include "platform/crashhandler.h"
#include "plots/basic2dchart.h"
#include "plots/customqwtcurve.h"
#include "plots/multicurveplotwindow.h"
#include "plots/plotwidget.h"
#include "plots/plotwidgetcontainer.h"
#include "plots/plotwindow.h"
#include "recording/databaseworker.h"
#include "recording/loggingservice.h"
#include "recording/loggingwindow.h"
#include "remote/mcpserver.h"
#include "remote/remoteaccesspolicy.h"
#include "remote/secretstore.h"
#include "remote/websocketserver.h"
#include "replay/csvanalysiswindow.h"
#include "replay/jobhistorywindow.h"
#include "scriptconsole/scriptrunnerwindow.h"
#include "scripting/scriptsession.h"
#include "sensors/extloggersetupwindow.h"
#include "sensors/extsourcemanager.h"
#include "sensors/innovateconfigform.h"
#include "sensors/innovatetesterwindow.h"
#include "sensors/plxconfigform.h"
#include "serial/serialportpickerdialog.h"
#include "streaming/streamingdialog.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QSemaphore>
#include <QStatusBar>
#include <QStyle>
#include <QTcpServer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <optional>

namespace {

// Logs "<step>: start" and "<step>: done" around a construction step.
class StepLog
{
public:
    explicit StepLog(const char *step) : m_step(step) { KLOG_DEBUG("main", "%s: start", m_step); }
    ~StepLog() { KLOG_DEBUG("main", "%s: done", m_step); }

private:
    const char *m_step;
};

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

void repolish(QWidget *widget)
{
    if (QStyle *style = widget->style()) {
        style->unpolish(widget);
        style->polish(widget);
    }
    widget->update();
}

} // namespace

MainWindow::MainWindow(const QStringList &arguments, QWidget *parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::MainWindow>()), m_basePalette(QApplication::palette())
{
    initBasicSetup();
    initMetaTypes();
    initSettings();
    initCoreServices();
    initMainUI();
    initGlobalJobReceiver();
    LoggingService::instance();
    m_simulation = Startup::isSimulationMode(arguments);
    initRunnerThread(m_simulation);
    initWebSocketServer();
    initDatabaseWorker();
    initMcpServer();
    initStreaming();
    startServicesAfterUi();
    // Nothing in the menus opens the module scan or the INPA engine for now.
    ui->actionModule_Scanner->setVisible(false);
    ui->actionINPA_Engine->setVisible(false);
    updateMenuVisibility();
    KLOG_INFO("main", "main window created (simulation=%d)", int(m_simulation));
    const QString dump = CrashHandler::takeLastCrashDump();
    if (!dump.isEmpty()) {
        KLOG_WARN("main", "the last run ended in a crash; dump %s", qUtf8Printable(dump));
        statusBar()->showMessage(tr("The last run of Korvu ended in a crash; the crash dump is %1")
                                     .arg(QDir::toNativeSeparators(dump)));
    }
}

// A plot window's streaming button opens its own streaming dialog.
void MainWindow::initStreaming()
{
    PlotWindow::setStreamingSinkFactory([](PlotWindow *window) -> StreamingLineSink * {
        auto *dialog = new StreamingDialog(window);
        dialog->setWindowFlag(Qt::Window);
        connect(dialog, &StreamingDialog::readyToStream, window, &PlotWindow::onStreamingReady);
        return dialog;
    });
}

MainWindow::~MainWindow()
{
    KLOG_DEBUG("main", "> ~MainWindow");
    shutDownServices();
    KLOG_DEBUG("main", "< ~MainWindow");
}

// Stops the services in the order they rely on: producers first, then the threads that read
// what they produced, then the shared objects.
void MainWindow::shutDownServices()
{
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
bool MainWindow::stopRunner()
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

void MainWindow::shutDownWebSocketServer()
{
    if (!m_webSocketServer)
        return;
    WebSocketServer *server = m_webSocketServer;
    m_webSocketServer = nullptr;
    if (m_settingsDialog)
        m_settingsDialog->setWebSocketServer(nullptr);
    server->setRunnerThread(nullptr);
    QThread *thread = server->workerThread();
    if (thread && thread != QThread::currentThread() && thread->isRunning())
        QMetaObject::invokeMethod(server, "stop", Qt::BlockingQueuedConnection);
    // Never terminated: a thread that does not end in time takes the server along when it does.
    if (!retireWorkerThread(thread, server, threadJoinTimeoutMs, "main"))
        KLOG_WARN("main", "WebSocketServer thread did not finish in %d ms; leaving it to end on its own",
                  threadJoinTimeoutMs);
}

QRunnerThread *MainWindow::runner() const
{
    return m_runnerService ? m_runnerService->worker() : nullptr;
}

void MainWindow::initBasicSetup()
{
    StepLog step("initBasicSetup");
    ui->setupUi(this);
    m_startTimeMs = QDateTime::currentMSecsSinceEpoch();
    KorvuGlobalData::instance()->startTimeMs = m_startTimeMs;
}

void MainWindow::initMetaTypes()
{
    StepLog step("initMetaTypes");
    registerJobMetaTypes();
    qRegisterMetaType<CJob *>("CJob*");
    qRegisterMetaType<KorvuSubWindow *>("KorvuSubWindow*");
    qRegisterMetaType<JobData>("JobData");
    registerHistoryMetaTypes();
}

void MainWindow::initSettings()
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
    maybeAutoDetectPortOnFirstRun();
}

namespace {
MainWindow::ConfigWriteAnswer &configWriteAnswerHook()
{
    static MainWindow::ConfigWriteAnswer hook;
    return hook;
}
const QString kSerial = QStringLiteral("serial");
const QString kDeclined = QStringLiteral("config_port_write_declined");
} // namespace

void MainWindow::setConfigWriteAnswerHook(const ConfigWriteAnswer &hook)
{
    configWriteAnswerHook() = hook;
}

// On the first run the diagnostic cable's port is looked for once, and again at each start while
// EdiabasLib has no ObdComPort (unless the user declined to have it written). Probing the ports takes
// time, so it runs on the pool and the answer arrives on this thread later.
void MainWindow::maybeAutoDetectPortOnFirstRun()
{
    StepLog step("maybeAutoDetectPortOnFirstRun");
    AppSettings &settings = AppSettings::instance();
    const bool done = settings.value(kSerial, QStringLiteral("autodetect_done"), false).toBool();
    const bool libPortMissing =
        !settings.value(kSerial, kDeclined, false).toBool() && FirstRunPortConfig::ediabasLibPortMissing();
    if (done && !libPortMissing) {
        KLOG_DEBUG("portpicker",
                   "maybeAutoDetectPortOnFirstRun: already done and EdiabasLib has a port, skipping");
        return;
    }
    // Written first: a search that finds nothing is not repeated at the next start.
    settings.setValue(kSerial, QStringLiteral("autodetect_done"), true);
    auto *watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher] {
        applyDetectedPort(watcher->result());
        watcher->deleteLater();
    });
    watcher->setFuture(QtConcurrent::run([] { return SerialPortPickerDialog::tryAutoDetect(); }));
}

void MainWindow::applyDetectedPort(const QString &port)
{
    if (port.isEmpty()) {
        KLOG_INFO("portpicker", "first-run auto-detect: no clear OBD adapter found, leaving COM port unset");
    } else {
        KLOG_INFO("portpicker", "first-run auto-detect: selected port '%s'", qUtf8Printable(port));
        AppSettings::instance().setValue(kSerial, QStringLiteral("port"), port);
        offerConfigPortWrites(port);
    }
    emit firstRunPortDetectionFinished(port);
}

// The EDIABAS files are the user's: the detected port goes into them only after a Yes. A No is kept,
// so the question is not put at every start.
void MainWindow::offerConfigPortWrites(const QString &port)
{
    if (AppSettings::instance().value(kSerial, kDeclined, false).toBool())
        return;
    const QList<FirstRunPortConfig::Write> writes = FirstRunPortConfig::proposals(port);
    if (writes.isEmpty())
        return;
    const QString question =
        QStringLiteral(
            "Korvu found the diagnostic cable on %1. Write it into the EDIABAS configuration?\n\n%2")
            .arg(port, FirstRunPortConfig::describe(writes));
    auto settle = [this, writes](bool yes) {
        bool written = false;
        if (yes) {
            written = true;
            for (const FirstRunPortConfig::Write &w : writes)
                written = FirstRunPortConfig::apply(w) && written;
            if (!written && statusBar())
                statusBar()->showMessage(
                    QStringLiteral("The detected port could not be written into the EDIABAS configuration; "
                                   "see korvu.log"),
                    10000);
        } else {
            KLOG_INFO("portpicker", "first-run auto-detect: writing the port into the EDIABAS configuration "
                                    "declined");
            AppSettings::instance().setValue(kSerial, kDeclined, true);
        }
        emit configPortWriteSettled(written);
    };
    if (configWriteAnswerHook()) {
        settle(configWriteAnswerHook()(question));
        return;
    }
    if (Startup::isHeadlessPlatform()) {
        KLOG_INFO("portpicker", "first-run auto-detect: nobody to ask, EDIABAS configuration left unchanged");
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Question, QStringLiteral("Diagnostic cable found"), question,
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    connect(box, &QMessageBox::finished, this,
            [box, settle](int) { settle(box->clickedButton() == box->button(QMessageBox::Yes)); });
    box->show();
}

void MainWindow::initCoreServices()
{
    StepLog step("initCoreServices");
    m_jobQueue = JobQueue::instance();
}

void MainWindow::initMainUI()
{
    StepLog step("initMainUI");
    buildThemesMenu(themesFolder());
    m_mdiArea = new MdiArea(this);
    setCentralWidget(m_mdiArea); // discards the form's placeholder
    connect(this, &MainWindow::ecuSelected, this, [this](const QString &ecu) { m_selectedEcu = ecu; });
    m_ecuJobListWindow = new EcuJobListWindow(*this, this);
    m_ecuJobListWindow->setCustomJobSource(m_customJobs);
    const QSize form = m_ecuJobListWindow->size();
    QMdiSubWindow *sub = m_mdiArea->addSubWindow(m_ecuJobListWindow);
    // The form's own size plus the frame: the sub-window would otherwise shrink to the minimum.
    const int frame = sub->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, sub);
    const int title = sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, sub);
    sub->resize(sub->sizeHint().expandedTo(form + QSize(2 * frame, title + frame)));
    m_mdiArea->placeSubWindow(sub);
    connect(m_ecuJobListWindow, &EcuJobListWindow::ecuSelected, this, &MainWindow::ecuSelected);
    // "Open Job List" of the module scan selects the module's ECU here.
    connect(this, &MainWindow::ecuDetected, m_ecuJobListWindow, &EcuJobListWindow::selectEcu);
    ui->actionJob_Control->setVisible(!findJobControlPage().isEmpty());
}

void MainWindow::initGlobalJobReceiver()
{
    StepLog step("initGlobalJobReceiver");
    m_globalJobReceiver = GlobalJobReceiver::instance();
    m_receiverThread = new QThread;
    m_receiverThread->setObjectName(QStringLiteral("GlobalJobReceiver"));
    m_globalJobReceiver->moveToThread(m_receiverThread);
    m_receiverThread->start(QThread::InheritPriority);
}

void MainWindow::initRunnerThread(bool simulation)
{
    StepLog step("initRunnerThread");
    m_runnerService = new RunnerService(simulation);
    // The custom expressions: installed before the runner thread starts, read on the pool.
    CustomExpressionsEditor &expressions = CustomExpressionsEditor::instance();
    m_runnerService->worker()->runner().setResultPostProcessor(&expressions);
    (void)expressions.loadInBackground();
    connect(m_runnerService->runnerThread(), &QThread::finished, this, &MainWindow::onRunnerThreadFinished);
    connect(m_runnerService->worker(), &QRunnerThread::statusChanged, this,
            &MainWindow::onRunnerThreadStatusChanged);
    // A script that takes the EDIABAS session pauses this runner meanwhile.
    ScriptSession::setRunnerThread(m_runnerService->worker());
    JobQueueManager::instance();
}

void MainWindow::onRunnerThreadStatusChanged(int status)
{
    KLOG_DEBUG("main", "onRunnerStatusChanged:%d", status);
}

void MainWindow::onRunnerThreadFinished()
{
    KLOG_DEBUG("main", "runnerThreadFinished");
}

void MainWindow::on_actionPause_triggered()
{
    if (QRunnerThread *worker = runner())
        worker->pause();
}

void MainWindow::on_actionStart_triggered()
{
    if (QRunnerThread *worker = runner())
        worker->unpause();
}

QWidget *MainWindow::createPlotWindow(CJob &job, Qt::WindowFlags flags)
{
    QMutexLocker lock(&m_plotWindowMutex);
    KLOG_DEBUG("main", "> createPlotWindow,'%s'", job.jobName.constData());
    auto *plot = new PlotWindow(job, this);
    KLOG_DEBUG("main", " new");
    plot->setMainStyleSheet(styleSheet());
    KLOG_DEBUG("main", " setMainWnd");
    plot->setMainWnd(this);
    KLOG_DEBUG("main", " addSubWindow");
    QMdiSubWindow *sub = m_mdiArea->addSubWindow(plot, flags);
    sub->resize(800, 400);
    m_mdiArea->placeSubWindow(sub);
    KLOG_DEBUG("main", " connect joblistener");
    connect(plot, &PlotWindow::plotWidgetStatusChanged, this, &MainWindow::onPlotWidgetStatusChanged);
    connect(plot, &PlotWindow::closed, this, &MainWindow::onClosed);
    KLOG_DEBUG("main", "< createPlotWindow");
    return plot;
}

void MainWindow::on_actionExternal_source_triggered()
{
    auto *setup = new ExtLoggerSetupWindow(this, this);
    QMdiSubWindow *sub = addSubWindow(setup);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    setup->show();
}

void MainWindow::on_actionPLX_Config_triggered()
{
    showFormSubWindow(new PLXConfigForm(this), QSize(550, 310));
}

// The form's own size (its layout would shrink it), placed inside the viewport.
void MainWindow::showFormSubWindow(QWidget *form, QSize size)
{
    QMdiSubWindow *sub = m_mdiArea->addSubWindow(form);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    const QSize frame = sub->sizeHint() - form->sizeHint();
    sub->resize(sub->sizeHint().expandedTo(size + frame));
    m_mdiArea->placeSubWindow(sub);
    form->show();
}

// A further form at each activation.
void MainWindow::on_actionInnovate_Config_triggered()
{
    showFormSubWindow(new InnovateConfigForm(this), QSize(550, 310));
}

void MainWindow::on_actionInnovate_triggered()
{
    showFormSubWindow(new InnovateTesterWindow(this), QSize(618, 476));
}

// The day databases are listed from the folder the recorder writes them into.
void MainWindow::on_actionJob_History_triggered()
{
    auto *window = new JobHistoryWindow(this, this, databaseFolder(), GpuReplayPlotFactory::instance());
    QMdiSubWindow *sub = addSubWindow(window);
    sub->setWindowTitle(QStringLiteral("Job history"));
    sub->setOption(QMdiSubWindow::RubberBandResize, false);
    sub->setOption(QMdiSubWindow::RubberBandMove, false);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
}

// Every use opens a further console with an engine of its own.
void MainWindow::on_actionScripts_triggered()
{
    showToolWindow(new ScriptRunnerWindow(this), tr("Scripting console"));
}

// A light placeholder first, so the menu closes at once; the panel 50 ms later.
void MainWindow::on_actionAI_Chat_triggered()
{
    auto *placeholder = new QWidget;
    placeholder->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(placeholder);
    layout->setContentsMargins(20, 20, 20, 20);
    auto *label = new QLabel(tr("Loading AI Chat..."), placeholder);
    label->setAlignment(Qt::AlignCenter);
    auto *busy = new QProgressBar(placeholder);
    busy->setRange(0, 0);
    layout->addWidget(label);
    layout->addWidget(busy);
    layout->addStretch();
    placeholder->resize(360, 140);
    const QPointer<QMdiSubWindow> placeholderSub = showToolWindow(placeholder, tr("AI Chat"));
    QTimer::singleShot(50, this, [this, placeholderSub] {
        auto *panel = new AIChatPanel;
        panel->setAttribute(Qt::WA_DeleteOnClose);
        showToolWindow(panel, tr("AI Chat"));
        if (placeholderSub)
            placeholderSub->close();
    });
}

void MainWindow::on_actionOpen_CSV_triggered()
{
    const QString path =
        QFileDialog::getOpenFileName(this, tr("Open CSV"), QString(), tr("CSV Files (*.csv)"));
    if (path.isEmpty())
        return;
    auto *window = new CsvAnalysisWindow(this, nullptr, GpuReplayPlotFactory::instance());
    QMdiSubWindow *sub = addSubWindow(window);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    // The window's own 800 x 600, inside the visible area.
    const QSize area = m_mdiArea->viewport()->size();
    sub->resize(area.isEmpty() ? QSize(800, 600) : QSize(800, 600).boundedTo(area));
    m_mdiArea->placeSubWindow(sub);
    window->loadCsv(path);
    sub->show();
}

void MainWindow::on_actionMulti_plot_window_triggered()
{
    auto *window = new MultiCurvePlotWindow(this);
    m_multiCurveWindow = window;
    QMdiSubWindow *sub = m_mdiArea->addSubWindow(window);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    // 600 x 400 in the middle of the visible area, smaller where the area is smaller.
    const QSize area = m_mdiArea->viewport()->size();
    const QSize size = area.isEmpty() ? QSize(600, 400) : QSize(600, 400).boundedTo(area);
    sub->resize(size);
    sub->move(std::max(0, area.width() / 2 - size.width() / 2),
              std::max(0, area.height() / 2 - size.height() / 2));
    sub->show();
}

void MainWindow::on_actionChart2D_triggered()
{
    auto *chart = new Basic2DChart(this);
    showToolWindow(chart);
    chart->setMainWnd(this);
}

bool MainWindow::showPlotWindow(const CJob &job)
{
    const QString key = job.queueKey();
    for (QMdiSubWindow *sub : subWindowList()) {
        auto *plot = qobject_cast<PlotWindow *>(sub->widget());
        if (!plot || plot->job().queueKey() != key)
            continue;
        if (sub->isMinimized())
            sub->showNormal();
        m_mdiArea->setActiveSubWindow(sub);
        sub->raise();
        return true;
    }
    return false;
}

bool MainWindow::provides(PlotWindowHost::Action action) const
{
    return action == PlotWindowHost::Action::Gauges || action == PlotWindowHost::Action::DataLog ||
           action == PlotWindowHost::Action::MultiCurve;
}

void MainWindow::open(PlotWindowHost::Action action, const CJob &job)
{
    if (action == PlotWindowHost::Action::MultiCurve) {
        openMultiCurveDocks(job);
        return;
    }
    if (action == PlotWindowHost::Action::DataLog) {
        // The open Data Logger window, else a new one, with every active result selected.
        LoggingWindow *logging = nullptr;
        for (QMdiSubWindow *sub : subWindowList()) {
            if (auto *w = qobject_cast<LoggingWindow *>(sub->widget())) {
                logging = w;
                if (sub->isMinimized())
                    sub->showNormal();
                m_mdiArea->setActiveSubWindow(sub);
                break;
            }
        }
        if (!logging)
            logging = on_actionLogging_triggered();
        logging->selectActiveJobsPreset();
        return;
    }
    if (action != PlotWindowHost::Action::Gauges)
        return;
    auto *grid = new QNanoGaugeGrid();
    grid->startReceiver();
    QMdiSubWindow *sub = m_mdiArea->addSubWindow(grid);
    sub->setWindowTitle(QString());
    sub->resize(int(width() * 0.6), int(height() * 0.6));
    m_mdiArea->placeSubWindow(sub);
    sub->show();
}

void MainWindow::on_actionBar_Graph_triggered()
{
    auto *bars = new NanoBarGraphWindow();
    QWidget *container = QWidget::createWindowContainer(bars);
    QMdiSubWindow *sub = m_mdiArea->addSubWindow(container);
    // 900 x 700, but never larger than the MDI area shows.
    const QSize area = m_mdiArea->viewport()->size();
    sub->resize(qMin(900, qMax(300, area.width())), qMin(700, qMax(200, area.height())));
    sub->move(0, 0);
    sub->show();
    auto *pages = new BarGraphWindow(this);
    pages->resize(900, 700);
    showToolWindow(pages, tr("Bar Graph"));
}

QMdiSubWindow *MainWindow::open3DSurface(const CJob &job)
{
    auto *map = new Map3DWindow();
    map->setStyleSheet(styleSheet());
    map->startReceiver();
    map->setJob(job);
    map->resize(900, 650);
    const QString key = job.key();
    return showToolWindow(map, key.isEmpty() ? tr("3D Surface") : tr("3D Surface: %1").arg(key));
}

// Hands the allocator's free memory back to the system (glibc keeps it for the process).
static void releaseFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

QMdiSubWindow *MainWindow::openMultiCurveDocks(const CJob &job)
{
    auto *strips = new LineStripWindow();
    strips->startReceiver();
    strips->setJob(job);
    auto *unified = new UnifiedLinePlot();
    unified->startReceiver();
    unified->setJob(job);
    auto *frame = new QMainWindow();
    frame->setWindowTitle(tr("Multi-Curve Plots"));
    QWidget *stripsBox = QWidget::createWindowContainer(strips);
    stripsBox->setMinimumSize(300, 200);
    stripsBox->setFocusPolicy(Qt::StrongFocus);
    QWidget *unifiedBox = QWidget::createWindowContainer(unified);
    unifiedBox->setMinimumSize(300, 200);
    unifiedBox->setFocusPolicy(Qt::StrongFocus);
    const QString key = job.key();
    const QString baseName = QStringLiteral("%1_%2").arg(
        key, QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")));
    const QString stripsTitle = tr("LineStrip: %1").arg(key);
    const QString unifiedTitle = tr("Unified: %1").arg(key);
    frame->addDockWidget(Qt::TopDockWidgetArea, createLineStripDock(frame, strips, stripsBox, &strips->job(),
                                                                    stripsTitle, stripsTitle, baseName));
    frame->addDockWidget(Qt::BottomDockWidgetArea,
                         createUnifiedPlotDock(frame, unified, unifiedBox, &unified->job(), unifiedTitle,
                                               unifiedTitle, baseName));
    frame->resize(900, 700);
    QMdiSubWindow *sub = showToolWindow(frame, tr("LineStrip + Unified"));
    // The lines' blocks go with the docks; the allocator keeps freed memory until told to give
    // it back.
    connect(sub, &QObject::destroyed, this, [] { QTimer::singleShot(0, [] { releaseFreedMemory(); }); });
    return sub;
}

void MainWindow::on_actionMap3D_triggered()
{
    open3DSurface(CJob());
}

void MainWindow::on_actionJob_Tool_triggered()
{
    auto *tool = new JobTool(this, &CustomExpressionsEditor::instance());
    tool->setSimulation(m_simulation); // follows the program's mode
    showToolWindow(tool);
}

void MainWindow::on_actionWeb_View_triggered()
{
    auto *page = new WebViewWindow(this);
    page->resize(800, 600);
    showToolWindow(page, tr("Web View"));
}

void MainWindow::on_actionDetect_ECU_triggered()
{
    auto *window = new EcuDetectWindow(this, runner());
    showToolWindow(window);
    connect(window, SIGNAL(ecuDetected(QString)), m_ecuJobListWindow, SLOT(selectEcu(QString)));
}

void MainWindow::on_actionModule_Scanner_triggered()
{
    showToolWindow(new ModuleScanWindow(this, this, runner()), tr("Module Scanner"));
}

// A new INPA window each time. In Real mode its runner thread takes the EDIABAS session from the
// job runner itself (pause, release, resume only a runner that was polling), on the INPA thread.
void MainWindow::on_actionINPA_Engine_triggered()
{
    auto *window = new InpaEngineWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->coordinator()->setJobRunner(runner());
    showToolWindow(window, QStringLiteral("INPA Engine"));
}

void MainWindow::onPlotWidgetStatusChanged(int dummystatus, CJob job, QString result)
{
    emit plotWidgetStatusChanged(dummystatus, job, result);
}

// A plot window closed itself: its now empty sub-window goes too. The sender's own sub-window is
// closed, not whichever happens to be active.
void MainWindow::onClosed(QCloseEvent *)
{
    auto *plot = qobject_cast<QWidget *>(sender());
    for (QMdiSubWindow *sub : subWindowList()) {
        if (sub->widget() == plot) {
            sub->close();
            return;
        }
    }
}

void MainWindow::on_actionCustom_jobs_triggered()
{
    // A new window on every use.
    showToolWindow(new ManageCustomJobForm(*this, *this));
}

void MainWindow::on_actionCustom_expressions_triggered()
{
    showToolWindow(new CustomExpressionsWindow(this));
}

LoggingWindow *MainWindow::on_actionLogging_triggered()
{
    auto *window = new LoggingWindow(this, this);
    connect(this, &MainWindow::plotWidgetStatusChanged, window, &LoggingWindow::plotWidgetStatusChanged);
    window->setCustomJobSource(m_customJobs);
    showToolWindow(window, tr("Logging"));
    return window;
}

// A new Translation Manager each time; it opens its viewers in the MDI area.
void MainWindow::on_actionTranslations_triggered()
{
    showToolWindow(new TranslationManagerWindow(m_mdiArea, this));
}

// A new statistics window each time; it goes when its sub-window is closed.
void MainWindow::on_actionStats_triggered()
{
    auto *window = new korvu::StatsWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    showToolWindow(window);
}

QString MainWindow::databaseFolder()
{
    return QFileInfo(AppSettings::instance().fileName()).absolutePath();
}

void MainWindow::initDatabaseWorker()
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

void MainWindow::createDatabaseWorker()
{
    m_dbWorker = new DatabaseWorker(databaseFolder());
    connect(m_dbWorker, &DatabaseWorker::databaseFailed, this, &MainWindow::showRecorderProblem);
    connect(m_dbWorker, &DatabaseWorker::databaseRecovered, this, &MainWindow::showRecorderRecovered);
    connect(m_dbWorker, &DatabaseWorker::executionsLost, this, &MainWindow::showRecorderLoss);
    m_dbWorker->setEnabled(true);
}

void MainWindow::showRecorderProblem(const QString &path, const QString &reason)
{
    // A permanent label: menu hints and other messages do not wipe it out while the problem lasts.
    if (!m_recorderStatus) {
        m_recorderStatus = new QLabel(this);
        m_recorderStatus->setObjectName(QStringLiteral("recorderStatus"));
        statusBar()->addPermanentWidget(m_recorderStatus);
    }
    m_recorderStatus->setText(tr("Job recording paused: cannot write %1").arg(path));
    m_recorderStatus->setToolTip(
        tr("%1\nRetrying with growing intervals; executions that do not fit in memory meanwhile are lost.")
            .arg(reason));
    m_recorderStatus->show();
}

void MainWindow::showRecorderRecovered(const QString &path, quint64 lost)
{
    if (m_recorderStatus)
        m_recorderStatus->hide();
    statusBar()->showMessage(
        tr("Job recording writes %1 again; %2 executions were lost meanwhile.").arg(path).arg(lost), 15000);
}

void MainWindow::showRecorderLoss(quint64 total, const QString &reason)
{
    statusBar()->showMessage(
        tr("Job recording lost executions: %1 (%2 lost since start; details in korvu.log).")
            .arg(reason)
            .arg(total),
        15000);
}

// Runs the writer loop on the pool. Every run is counted, so shut-down knows when no task can
// touch the recorder any more, even one that had not started yet.
void MainWindow::startDatabaseWriter()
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

void MainWindow::restartDatabaseWorker()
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

void MainWindow::stopDatabaseWorker()
{
    if (!m_dbWorker)
        return;
    m_dbWorker->setEnabled(false);
    m_dbWorker->stop();
}

void MainWindow::startServicesAfterUi()
{
    StepLog step("startServicesAfterUi");
    setWindowTitle(QGuiApplication::applicationDisplayName());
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

void MainWindow::initWebSocketServer()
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

void MainWindow::startWebSocketServer(quint16 port)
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
                statusBar()->showMessage(
                    tr("WebSocket server not started: it is set to listen on %1, which needs an access token "
                       "(Settings, New access token): %2")
                        .arg(access.bindHost, SecretStore::describe(error, errorText)));
            m_webSocketServer->setAccess(access);
            QMetaObject::invokeMethod(m_webSocketServer, "start", Qt::QueuedConnection, Q_ARG(quint16, port));
        });
    store->read(QLatin1String(SecretStore::WebSocketTokenKey));
}

void MainWindow::initMcpServer()
{
    if (!AppSettings::instance().value(QStringLiteral("mcp"), QStringLiteral("enabled"), false).toBool()) {
        KLOG_DEBUG("main", "MCP server disabled in settings");
        return;
    }
    createMcpServer(McpServer::Config::fromSettings().port, true);
}

void MainWindow::restartMcpServer(quint16 port)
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

void MainWindow::createMcpServer(quint16 port, bool logOutcome)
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
                statusBar()->showMessage(
                    tr("MCP server not started: it is set to listen on %1, which needs an "
                       "access token (Settings, MCP Server, New access token)")
                        .arg(config.bindHost));
            } else {
                m_mcpFailure = listenProblem(config.bindHost, config.port);
            }
        }
        if (m_mcpServer)
            m_mcpFailure.clear();
        if (m_settingsDialog) {
            m_settingsDialog->setMcpServer(m_mcpServer);
            m_settingsDialog->setMcpFailure(m_mcpFailure);
        }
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

void MainWindow::stopMcpServer()
{
    if (m_mcpServer) {
        m_mcpServer->stop();
        delete m_mcpServer;
        m_mcpServer = nullptr;
    }
    if (m_settingsDialog)
        m_settingsDialog->setMcpServer(nullptr);
}

void MainWindow::stopWebSocketServer()
{
    if (m_webSocketServer)
        QMetaObject::invokeMethod(m_webSocketServer, "stop", Qt::QueuedConnection);
}

// Menus stay in the bar with their object names; one with nothing to offer is hidden.
void MainWindow::updateMenuVisibility()
{
    for (QMenu *menu :
         {ui->menuFile, ui->menuTools, ui->menuExternal_Source, ui->menuThemes_2, ui->menuAbout}) {
        const QList<QAction *> actions = menu->actions();
        const bool any = std::any_of(actions.begin(), actions.end(),
                                     [](const QAction *a) { return a->isVisible() && !a->isSeparator(); });
        menu->menuAction()->setVisible(any);
    }
}

QMdiSubWindow *MainWindow::showToolWindow(QWidget *window, const QString &title)
{
    // Its own size as far as the visible area allows, placed fully inside it; gone when closed.
    const QSize wanted = window->size();
    QMdiSubWindow *sub = m_mdiArea->addSubWindow(window);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->setWindowTitle(title.isEmpty() ? window->windowTitle() : title);
    const QSize area = m_mdiArea->viewport()->size();
    sub->resize(area.isEmpty() ? wanted : wanted.boundedTo(area));
    m_mdiArea->placeSubWindow(sub);
    window->show();
    return sub;
}

QMdiSubWindow *MainWindow::addSubWindow(QWidget *widget)
{
    QMdiSubWindow *sub = m_mdiArea->addSubWindow(widget);
    m_mdiArea->placeSubWindow(sub);
    return sub;
}

QList<QMdiSubWindow *> MainWindow::subWindowList() const
{
    return m_mdiArea->subWindowList(QMdiArea::CreationOrder);
}

void MainWindow::repolishWidgets()
{
    for (QMdiSubWindow *sub : subWindowList())
        repolish(sub);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    AppSettings &settings = AppSettings::instance();
    const QString group = QStringLiteral("windows");
    settings.setValue(group, QStringLiteral("geometry"), saveGeometry());
    settings.setValue(group, QStringLiteral("windowState"), saveState(2));
    settings.setValue(group, QStringLiteral("MDIgeometry"), m_mdiArea->saveGeometry());
    // The last plot window in creation order is remembered.
    for (QMdiSubWindow *sub : subWindowList()) {
        auto *plot = qobject_cast<PlotWindow *>(sub->widget());
        if (!plot)
            continue;
        const CJob job = plot->job();
        settings.setValue(group, QStringLiteral("lastPlotEcu"), job.ecuText());
        settings.setValue(group, QStringLiteral("lastPlotJob"), job.jobNameText());
        settings.setValue(group, QStringLiteral("lastPlotGeom"), plot->geometry());
        settings.setValue(group, QStringLiteral("lastJob"), QVariant::fromValue(job));
        const QMap<QString, PlotWidgetContainer *> plots = plot->plotWidgetMap();
        for (PlotWidgetContainer *container : plots) {
            if (CustomQwtCurve *curve =
                    container && container->widget() ? container->widget()->curveAt(0) : nullptr)
                KLOG_DEBUG("main", "job:'%s',result:'%s'", qUtf8Printable(curve->pair().jobKey),
                           curve->pair().resultName.constData());
        }
    }
    m_mdiArea->closeAllSubWindows();
    // A sub-window that refuses to close does not keep the application open.
    event->accept();
}

void MainWindow::restoreWindowState()
{
    AppSettings &settings = AppSettings::instance();
    restoreGeometry(settings.value(QStringLiteral("windows"), QStringLiteral("geometry")).toByteArray());
    restoreState(settings.value(QStringLiteral("windows"), QStringLiteral("windowState")).toByteArray(), 2);
}

void MainWindow::applyMdiThemeBackground()
{
    setMdiThemeBackground(AppSettings::instance()
                              .value(QStringLiteral("ui"), QStringLiteral("mdiAreaThemeBg"), false)
                              .toBool());
}

void MainWindow::setMdiThemeBackground(bool useTheme)
{
    QString color = QStringLiteral("#000000");
    if (useTheme) {
        if (const std::optional<qt_themes::Theme> theme = qt_themes::findTheme(QString())) {
            QColor c = theme->crust.isValid() ? theme->crust : theme->mantle;
            if (!c.isValid() && theme->base.isValid())
                c = theme->base.darker(theme->isDark() ? 140 : 115);
            if (c.isValid())
                color = c.name();
        }
    }
    // Replaces the picture background until the area is next resized.
    m_mdiArea->setStyleSheet(QString());
    m_mdiArea->setBackground(QBrush(QColor(color)));
}

void MainWindow::showThemeDialog()
{
    ThemeSelectionDialog dialog(this, this);
    dialog.exec();
}

void MainWindow::showFontDialog()
{
    FontSelectionDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString family = dialog.selectedFamily();
    const int size = dialog.selectedSize();
    AppSettings &settings = AppSettings::instance();
    const bool saved = settings.setValue(QStringLiteral("ui"), QStringLiteral("fontFamily"), family) &&
                       settings.setValue(QStringLiteral("ui"), QStringLiteral("fontSize"), size);
    if (!saved)
        statusBar()->showMessage(tr("The font could not be saved to %1; it applies until Korvu is closed.")
                                     .arg(QDir::toNativeSeparators(settings.fileName())),
                                 10000);
    QApplication::setFont(QFont(family, size));
    applyDarkStyle();
}

QString MainWindow::darkStyleSheet(const QFont &font)
{
    Q_INIT_RESOURCE(appstyles);
    QFile file(QStringLiteral(":/app/styles/dark.qss"));
    const QString body = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    return QStringLiteral("QWidget { font-family: \"%1\"; font-size: %2pt; }\n")
               .arg(font.family())
               .arg(font.pointSize()) +
           body;
}

void MainWindow::applyDarkStyle()
{
    QApplication::setStyle(new KorvuStyle);
    QApplication::setPalette(QApplication::style()->standardPalette());
    qApp->setStyleSheet(QString());
    QApplication::setPalette(Startup::darkPalette());
    m_basePalette = Startup::darkPalette();
    qApp->setStyleSheet(darkStyleSheet(QApplication::font()));
    applyMdiThemeBackground();
    repolishWidgets();
}

QString MainWindow::themesFolder()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/themes");
}

void MainWindow::buildThemesMenu(const QString &folder)
{
    QMenu *menu = ui->menuThemes_2;
    menu->clear();
    connect(menu->addAction(tr("Themes...")), &QAction::triggered, this, &MainWindow::showThemeDialog);
    menu->addSeparator();
    QDir dir(folder);
    const QFileInfoList files = dir.entryInfoList({QStringLiteral("*.qss")}, QDir::Files | QDir::Readable,
                                                  QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &file : files) {
        const QString name = file.fileName().chopped(4);
        QAction *action = menu->addAction(QString(name).replace(QLatin1Char('&'), QStringLiteral("&&")));
        action->setData(file.absoluteFilePath());
        connect(action, &QAction::triggered, this, &MainWindow::onThemeSelected);
    }
    updateMenuVisibility();
}

void MainWindow::onThemeSelected()
{
    if (auto *action = qobject_cast<QAction *>(sender()))
        applyStyleSheetFile(action->data().toString());
}

bool MainWindow::applyStyleSheetFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        KLOG_WARN("main", "cannot read style sheet %s: %s", qUtf8Printable(file.fileName()),
                  qUtf8Printable(file.errorString()));
        statusBar()->showMessage(
            tr("Cannot read the style sheet %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()),
            10000);
        return false;
    }
    const QString sheet = QString::fromUtf8(file.readAll());
    // The roles a sheet cannot set (links, placeholders, disabled text) must read on its colours.
    QApplication::setPalette(ThemePalette::fitToStyleSheet(sheet, m_basePalette));
    qApp->setStyleSheet(sheet);
    repolishWidgets();
    return true;
}

QString MainWindow::findJobControlPage()
{
    return LocalPages::find(QStringLiteral("jobcontrol.html"));
}

// EDIABAS is never called from the GUI thread: the session calls run on the pool.
void MainWindow::on_actionStart_EDIABAS_triggered()
{
    QThreadPool::globalInstance()->start([] {
        if (!CRunner::initEdiabasApi())
            KLOG_WARN("main", "Start EDIABAS: apiInit failed");
    });
}

void MainWindow::on_actionStop_EDIABAS_triggered()
{
    QThreadPool::globalInstance()->start([] { CRunner::endEdiabasApi(); });
}

void MainWindow::on_actionJob_Control_triggered()
{
    const QString page = findJobControlPage();
    if (page.isEmpty()) {
        QMessageBox::warning(
            this, tr("Job Control"),
            tr("Could not find jobcontrol.html.\nExpected location: www/jobcontrol.html next to "
               "the executable."));
        return;
    }
    if (!LocalPages::open(page))
        QMessageBox::warning(this, tr("Job Control"),
                             tr("Could not open jobcontrol.html in browser.\nPath: %1").arg(page));
}

// One settings dialog at most; it asks for service actions, this window carries them out.
void MainWindow::on_actionSerial_Port_2_triggered()
{
    if (m_settingsDialog) {
        m_settingsDialog->show();
        m_settingsDialog->raise();
        m_settingsDialog->activateWindow();
        return;
    }
    auto *dialog = new SettingsDialog(this);
    m_settingsDialog = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &SettingsDialog::settingsApplied, this, &MainWindow::on_settings_applied);
    dialog->setWebSocketServer(m_webSocketServer);
    connect(dialog, &SettingsDialog::webSocketStartRequested, this, &MainWindow::startWebSocketServer);
    connect(dialog, &SettingsDialog::webSocketStopRequested, this, &MainWindow::stopWebSocketServer);
    dialog->setDatabaseWorker(m_dbWorker);
    dialog->setRunnerThread(runner());
    dialog->setLoggingService(LoggingService::instance());
    connect(dialog, &SettingsDialog::databaseStartRequested, this, &MainWindow::restartDatabaseWorker);
    connect(dialog, &SettingsDialog::databaseStopRequested, this, &MainWindow::stopDatabaseWorker);
    // The recorder may be made or replaced by a start request.
    connect(dialog, &SettingsDialog::databaseStartRequested, dialog,
            [this, dialog] { dialog->setDatabaseWorker(m_dbWorker); });
    dialog->setMcpServer(m_mcpServer);
    dialog->setMcpFailure(m_mcpServer ? QString() : m_mcpFailure);
    connect(dialog, &SettingsDialog::mcpStartRequested, this, &MainWindow::restartMcpServer);
    connect(dialog, &SettingsDialog::mcpStopRequested, this, &MainWindow::stopMcpServer);
    connect(dialog, &SettingsDialog::runnerStartRequested, this, [this] {
        if (QRunnerThread *r = runner())
            r->unpause();
    });
    connect(dialog, &SettingsDialog::runnerStopRequested, this, [this] {
        if (QRunnerThread *r = runner())
            r->pause();
    });
    dialog->setWindowTitle(tr("Settings"));
    dialog->setModal(false);
    dialog->show();
}

SettingsDialog *MainWindow::settingsDialog() const
{
    return m_settingsDialog;
}

void MainWindow::on_settings_applied()
{
    if (m_settingsDialog)
        m_settingsDialog->close();
    m_settingsDialog = nullptr;
}

void MainWindow::on_actionDonate_triggered()
{
    AboutDialog about(this);
    about.setWindowModality(Qt::ApplicationModal);
    about.exec();
}

void MainWindow::on_actionMain_Help_triggered()
{
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(QDir::current().absoluteFilePath(QStringLiteral("korvu.chm"))));
}

void MainWindow::showConnFailedDialog()
{
    QMessageBox::warning(nullptr, QStringLiteral("Korvu"),
                         tr("EDIABAS init failed\nSome other program is using com port"));
}

QToolButton *MainWindow::createSvgButton(const QString &svgPath)
{
    auto *button = new QToolButton;
    button->setIcon(QIcon(svgPath));
    button->setIconSize(QSize(48, 48));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setAutoRaise(true);
    button->setFixedHeight(48);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}
