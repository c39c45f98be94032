/*
 * The program's main window: it builds the MDI area, the theme menu and the ECU job list, passes
 * the application services' reports to the status bar, and opens each tool from its menu action as
 * an MDI sub-window. The constructor's order matters: the form and start time come first, then the
 * type registrations, then the themes and MDI area, and only then the service connections, which
 * use m_themes. Most tools go through showToolWindow, showFormSubWindow or addSubWindow, which add
 * the widget to m_mdiArea and size it with placeSubWindow. Recorder and settings write failures
 * stay visible as labels on a status line created on first use. Closing saves the geometry, and
 * the destructor shuts the services down.
 */
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "aichat/aichatpanel.h"
#include "app/aboutdialog.h"
#include "app/korvusubwindow.h"
#include "app/mdiarea.h"
#include "app/settingsdialog.h"
#include "app/startup.h"
#include "app/statswindow.h"
#include "app/statusline.h"
#include "app/steplog.h"
#include "app/themeselectiondialog.h"
#include "app/translationmanagerwindow.h"
#include "base/appsettings.h"
#include "base/klog.h"
#include "custom/customexpressionseditor.h"
#include "custom/customjobsprovider.h"
#include "customui/customexpressionswindow.h"
#include "customui/managecustomjobform.h"
#include "ecuui/ecudetectwindow.h"
#include "ecuui/ecujoblistwindow.h"
#include "ecuui/jobtool.h"
#include "ecuui/modulescanwindow.h"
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
#include "inpahost/inpasessioncoordinator.h"
#include "inpawindow/inpaenginewindow.h"
#include "jobs/cjob.h"
#include "jobs/crunner.h"
#include "jobs/korvuglobaldata.h"
#include "jobs/qrunnerthread.h"
#include "platform/crashhandler.h"
#include "platform/processmemory.h"
#include "plots/basic2dchart.h"
#include "plots/customqwtcurve.h"
#include "plots/multicurveplotwindow.h"
#include "plots/plotwidget.h"
#include "plots/plotwidgetcontainer.h"
#include "plots/plotwindow.h"
#include "recording/loggingservice.h"
#include "recordingui/loggingwindow.h"
#include "replay/csvanalysiswindow.h"
#include "replay/jobhistorywindow.h"
#include "scriptconsole/scriptrunnerwindow.h"
#include "sensorsui/extloggersetupwindow.h"
#include "sensorsui/innovateconfigform.h"
#include "sensorsui/innovatetesterwindow.h"
#include "sensorsui/plxconfigform.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QStatusBar>
#include <QStyle>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>

// The services get the command-line arguments and this window. They are started only after
// connectServices, so the reports they make while starting already reach the status bar and the
// handlers below.
MainWindow::MainWindow(const QStringList &arguments, QWidget *parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::MainWindow>()),
      m_services(std::make_unique<AppServices>(arguments, this))
{
    initBasicSetup();
    initMetaTypes();
    initMainUI();
    connectServices();
    // The display name set here is the prefix that changeEvent looks for when a maximised
    // sub-window extends the title.
    setWindowTitle(QGuiApplication::applicationDisplayName());
    m_services->start();
    // Nothing in the menus opens the module scan or the INPA engine for now.
    ui->actionModule_Scanner->setVisible(false);
    ui->actionINPA_Engine->setVisible(false);
    // This runs after the two actions are hidden, so a menu left with no visible entry drops out
    // of the menu bar.
    updateMenuVisibility();
    KLOG_INFO("main", "main window created (simulation=%d)", int(m_services->simulation()));
    // An empty path means the last run left no dump. Otherwise the path is logged, and shown in
    // the status bar until another message replaces it.
    const QString dump = CrashHandler::takeLastCrashDump();
    if (!dump.isEmpty()) {
        KLOG_WARN("main", "the last run ended in a crash; dump %s", qUtf8Printable(dump));
        statusBar()->showMessage(tr("The last run of Korvu ended in a crash; the crash dump is %1")
                                     .arg(QDir::toNativeSeparators(dump)));
    }
}

MainWindow::~MainWindow()
{
    KLOG_DEBUG("main", "> ~MainWindow");
    // The services are shut down in the body, while the window and its sub-windows still exist.
    // m_services itself is destroyed after the body, together with the other members.
    m_services->shutDown();
    KLOG_DEBUG("main", "< ~MainWindow");
}

// What the services report shows in the window: the status line, the recorder's label and the
// open settings dialog.
void MainWindow::connectServices()
{
    AppServices *services = m_services.get();
    connect(services, &AppServices::statusMessage, statusBar(), &QStatusBar::showMessage);
    // m_themes exists here only because initMainUI created it before connectServices was called.
    connect(m_themes, &ThemeController::statusMessage, statusBar(), &QStatusBar::showMessage);
    // The first-run port detection reports its results to this window's own handlers.
    connect(services->firstRunPort(), &FirstRunPortSetup::detectionFinished, this,
            &MainWindow::firstRunPortDetectionFinished);
    connect(services->firstRunPort(), &FirstRunPortSetup::configPortWriteSettled, this,
            &MainWindow::configPortWriteSettled);
    connect(services, &AppServices::recorderFailed, this, &MainWindow::showRecorderProblem);
    connect(services, &AppServices::recorderRecovered, this, &MainWindow::showRecorderRecovered);
    connect(services, &AppServices::recorderLost, this, &MainWindow::showRecorderLoss);
    // Settings write failures reach the window through the settings' events object.
    // showSettingsProblem ignores a report identical to the one already shown.
    AppSettings &settings = AppSettings::instance();
    connect(settings.events(), &AppSettingsEvents::writeFailed, this, &MainWindow::showSettingsProblem);
    connect(settings.events(), &AppSettingsEvents::writeRecovered, this, &MainWindow::showSettingsRecovered);
    // Writes at start (the serial defaults) may have failed before the window listened.
    if (const AppSettings::WriteProblem problem = settings.writeProblem();
        problem.cause != AppSettings::WriteProblem::None)
        showSettingsProblem(settings.fileName(), problem.reason, problem.cause);
    // Each of these three lambdas checks the dialog first, because the services can report while
    // no settings dialog is open. A retired server is cleared from the dialog so that it no longer
    // refers to it.
    connect(services, &AppServices::webSocketServerRetired, this, [this] {
        if (m_settingsDialog)
            m_settingsDialog->setWebSocketServer(nullptr);
    });
    connect(services, &AppServices::mcpServerChanged, this, [this] {
        if (m_settingsDialog)
            m_settingsDialog->setMcpServer(m_services->mcpServer());
    });
    // The failure text is passed on as it stands; the dialog decides how to show it.
    connect(services, &AppServices::mcpStartSettled, this, [this](const QString &failure) {
        if (m_settingsDialog)
            m_settingsDialog->setMcpFailure(failure);
    });
}

void MainWindow::initBasicSetup()
{
    StepLog step("initBasicSetup");
    ui->setupUi(this);
    // The same epoch milliseconds are kept in the window and copied into KorvuGlobalData, so both
    // hold one start time.
    m_startTimeMs = QDateTime::currentMSecsSinceEpoch();
    KorvuGlobalData::instance()->startTimeMs = m_startTimeMs;
}

void MainWindow::initMetaTypes()
{
    StepLog step("initMetaTypes");
    // The pointer and JobData types are registered so they can pass through queued signal
    // connections between threads. This happens before the services are started.
    registerJobMetaTypes();
    qRegisterMetaType<CJob *>("CJob*");
    qRegisterMetaType<KorvuSubWindow *>("KorvuSubWindow*");
    qRegisterMetaType<JobData>("JobData");
    registerHistoryMetaTypes();
}

void MainWindow::initMainUI()
{
    StepLog step("initMainUI");
    // The controller fills the Themes menu and reports theme status and dialog requests back to
    // this window.
    m_themes = new ThemeController(ui->menuThemes_2, this);
    connect(m_themes, &ThemeController::themeDialogRequested, this, &MainWindow::showThemeDialog);
    // This is connected before the menu is built, so a menuRebuilt emitted during the build
    // already updates the menu bar.
    connect(m_themes, &ThemeController::menuRebuilt, this, &MainWindow::updateMenuVisibility);
    m_themes->buildThemesMenu(ThemeController::themesFolder());
    m_mdiArea = new MdiArea(this);
    setCentralWidget(m_mdiArea); // discards the form's placeholder
    m_themes->setMdiArea(m_mdiArea);
    m_themes->applySavedStyleSheet();
    // m_selectedEcu follows every ecuSelected, including the ones the job list relays through the
    // connection made below.
    connect(this, &MainWindow::ecuSelected, this, [this](const QString &ecu) { m_selectedEcu = ecu; });
    m_ecuJobListWindow = new EcuJobListWindow(*this, this);
    m_ecuJobListWindow->setCustomJobSource(m_customJobs);
    // The form's size is read before it is wrapped in a sub-window. For example, a 600 x 400 form
    // with a 4 px frame and a 22 px title asks for at least 608 x 426.
    const QSize form = m_ecuJobListWindow->size();
    QMdiSubWindow *sub = m_mdiArea->addSubWindow(m_ecuJobListWindow);
    // The form's own size plus the frame: the sub-window would otherwise shrink to the minimum.
    const int frame = sub->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, sub);
    const int title = sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, sub);
    m_mdiArea->placeSubWindow(sub, sub->sizeHint().expandedTo(form + QSize(2 * frame, title + frame)));
    connect(m_ecuJobListWindow, &EcuJobListWindow::ecuSelected, this, &MainWindow::ecuSelected);
    // "Open Job List" of the module scan selects the module's ECU here.
    connect(this, &MainWindow::ecuDetected, m_ecuJobListWindow, &EcuJobListWindow::selectEcu);
    // The Job Control entry appears only when the page file can be found.
    ui->actionJob_Control->setVisible(!findJobControlPage().isEmpty());
}

void MainWindow::on_actionPause_triggered()
{
    // The runner may be absent; in that case Pause does nothing. Start behaves the same way.
    if (QRunnerThread *worker = m_services->runner())
        worker->pause();
}

void MainWindow::on_actionStart_triggered()
{
    if (QRunnerThread *worker = m_services->runner())
        worker->unpause();
}

QWidget *MainWindow::createPlotWindow(CJob &job, Qt::WindowFlags flags)
{
    // The mutex is held for the whole method, so callers on several threads create their plot
    // windows one at a time.
    QMutexLocker lock(&m_plotWindowMutex);
    KLOG_DEBUG("main", "> createPlotWindow,'%s'", job.jobName.constData());
    auto *plot = new PlotWindow(job, this);
    KLOG_DEBUG("main", " new");
    plot->setMainStyleSheet(styleSheet());
    KLOG_DEBUG("main", " setMainWnd");
    plot->setMainWnd(this);
    KLOG_DEBUG("main", " addSubWindow");
    QMdiSubWindow *sub = m_mdiArea->addSubWindow(plot, flags);
    // Plot windows ask for 800 x 400 inside the visible area.
    m_mdiArea->placeSubWindow(sub, QSize(800, 400));
    KLOG_DEBUG("main", " connect joblistener");
    // Status changes are relayed through this window's own plotWidgetStatusChanged signal, to
    // which every Logging window connects.
    connect(plot, &PlotWindow::plotWidgetStatusChanged, this, &MainWindow::onPlotWidgetStatusChanged);
    connect(plot, &PlotWindow::closed, this, &MainWindow::onClosed);
    KLOG_DEBUG("main", "< createPlotWindow");
    return plot;
}

void MainWindow::on_actionExternal_source_triggered()
{
    auto *setup = new ExtLoggerSetupWindow(this, this);
    // This uses the default placement, with no requested size.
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
    // A new sub-window on each call; it is deleted when closed.
    QMdiSubWindow *sub = m_mdiArea->addSubWindow(form);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    // The frame is the difference between the two size hints. For example, 560 x 340 against 550 x
    // 310 gives 10 x 30, so a requested 550 x 310 becomes at least 560 x 340.
    const QSize frame = sub->sizeHint() - form->sizeHint();
    m_mdiArea->placeSubWindow(sub, sub->sizeHint().expandedTo(size + frame));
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
    // The window gets this window twice (as host and as parent), the recorder's database folder
    // and the GPU replay plot factory.
    auto *window =
        new JobHistoryWindow(this, this, AppServices::databaseFolder(), GpuReplayPlotFactory::instance());
    QMdiSubWindow *sub = addSubWindow(window);
    sub->setWindowTitle(QStringLiteral("Job history"));
    // Without rubber bands, moving and resizing redraw the window live instead of drawing an
    // outline.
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
    // A range of 0 to 0 shows an animated busy bar with no progress value.
    busy->setRange(0, 0);
    layout->addWidget(label);
    layout->addWidget(busy);
    layout->addStretch();
    placeholder->resize(360, 140);
    // This is held as a QPointer because the user may close the placeholder before the timer
    // fires; the check then finds it null.
    const QPointer<QMdiSubWindow> placeholderSub = showToolWindow(placeholder, tr("AI Chat"));
    // With this window as the timer's context, the panel is not made if the window is destroyed
    // within those 50 ms.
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
    // An empty path means the dialog was cancelled; no window is made.
    if (path.isEmpty())
        return;
    // The window gets no parent widget; the MDI area takes it over at the next line.
    auto *window = new CsvAnalysisWindow(this, nullptr, GpuReplayPlotFactory::instance());
    QMdiSubWindow *sub = addSubWindow(window);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    // The window's own 800 x 600, inside the visible area.
    m_mdiArea->placeSubWindow(sub, QSize(800, 600));
    window->loadCsv(path);
    sub->show();
}

void MainWindow::on_actionMulti_plot_window_triggered()
{
    auto *window = new MultiCurvePlotWindow(this);
    // Only the most recently opened multi-plot window is remembered.
    m_multiCurveWindow = window;
    QMdiSubWindow *sub = m_mdiArea->addSubWindow(window);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    // 600 x 400 in the middle of the visible area, smaller where the area is smaller; placed before
    // it is shown, as showing it maximises it when the active one is.
    m_mdiArea->placeSubWindow(sub, QSize(600, 400), MdiArea::Placement::Centre);
    // The widget is shown before its sub-window. Placement already happened, while it was still
    // hidden.
    window->show();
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
    // Plot windows are matched by the job's queue key. The first match in creation order is
    // raised, and false tells the caller that no window shows this job.
    const QString key = job.queueKey();
    for (QMdiSubWindow *sub : subWindowList()) {
        auto *plot = qobject_cast<PlotWindow *>(sub->widget());
        if (!plot || plot->job().queueKey() != key)
            continue;
        // A minimised window is restored first, otherwise activating it would leave it as an icon.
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
    // Gauges, DataLog and MultiCurve are the only actions this host offers; open ignores every
    // other action.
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
    // Gauges take 60 % of the main window's size; 1280 x 800 asks for 768 x 480.
    m_mdiArea->placeSubWindow(sub, QSize(int(width() * 0.6), int(height() * 0.6)));
    sub->show();
}

void MainWindow::on_actionBar_Graph_triggered()
{
    auto *bars = new NanoBarGraphWindow();
    // The GL bar graph is a window rather than a widget, so a container widget embeds it in the
    // sub-window.
    QWidget *container = QWidget::createWindowContainer(bars);
    QMdiSubWindow *sub = m_mdiArea->addSubWindow(container);
    // This is given both the sub-window and the GL window.
    NanoBarGraphWindow::remakeOnGlLoss(sub, bars);
    // 900 x 700 in the corner, but never larger than the MDI area shows.
    m_mdiArea->placeSubWindow(sub, QSize(900, 700), MdiArea::Placement::Corner);
    sub->show();
    // Each activation also opens this second window, so one use of the action makes two
    // sub-windows.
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
    // The title carries the job key when there is one.
    return showToolWindow(map, key.isEmpty() ? tr("3D Surface") : tr("3D Surface: %1").arg(key));
}

QMdiSubWindow *MainWindow::openMultiCurveDocks(const CJob &job)
{
    // Each of the two GL windows starts its receiver and takes the job before it is embedded in a
    // container.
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
    // Both docks get the same base name: the key, then the local time to the second.
    const QString baseName = QStringLiteral("%1_%2").arg(
        key, QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")));
    const QString stripsTitle = tr("LineStrip: %1").arg(key);
    const QString unifiedTitle = tr("Unified: %1").arg(key);
    // The docks get pointers to the job held by each window, not to the caller's job, which is
    // only borrowed for this call.
    frame->addDockWidget(Qt::TopDockWidgetArea, createLineStripDock(frame, strips, stripsBox, &strips->job(),
                                                                    stripsTitle, stripsTitle, baseName));
    frame->addDockWidget(Qt::BottomDockWidgetArea,
                         createUnifiedPlotDock(frame, unified, unifiedBox, &unified->job(), unifiedTitle,
                                               unifiedTitle, baseName));
    // Results that get no line (binary data) are named under the plots.
    auto *notPlotted = new QLabel(frame->statusBar());
    notPlotted->setObjectName(QStringLiteral("notPlotted"));
    frame->statusBar()->addWidget(notPlotted, 1);
    // The status bar stays hidden until a note arrives. Only the strip window's notes are shown
    // there, and an empty note hides it again.
    frame->statusBar()->hide();
    connect(strips, &GlLineWindow::notPlottedChanged, frame, [frame, notPlotted](const QString &note) {
        notPlotted->setText(note);
        frame->statusBar()->setVisible(!note.isEmpty());
    });
    frame->resize(900, 700);
    QMdiSubWindow *sub = showToolWindow(frame, tr("LineStrip + Unified"));
    // The lines' blocks go with the docks; the allocator keeps freed memory until told to give
    // it back.
    connect(sub, &QObject::destroyed, this,
            [] { QTimer::singleShot(0, [] { ProcessMemory::releaseFreed(); }); });
    return sub;
}

void MainWindow::on_actionMap3D_triggered()
{
    // This uses a default CJob. When its key is empty, the window gets the plain "3D Surface"
    // title.
    open3DSurface(CJob());
}

void MainWindow::on_actionJob_Tool_triggered()
{
    auto *tool = new JobTool(this, &CustomExpressionsEditor::instance());
    // The tool is told the mode once, when it is created.
    tool->setSimulation(m_services->simulation()); // follows the program's mode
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
    // The detect window is given the runner as it is, including when there is none.
    auto *window = new EcuDetectWindow(this, m_services->runner());
    showToolWindow(window);
    // This is a string-based connection: a wrong signature shows up only at run time, when connect
    // fails.
    connect(window, SIGNAL(ecuDetected(QString)), m_ecuJobListWindow, SLOT(selectEcu(QString)));
}

void MainWindow::on_actionModule_Scanner_triggered()
{
    showToolWindow(new ModuleScanWindow(this, this, m_services->runner()), tr("Module Scanner"));
}

// A new INPA window each time. In Real mode its runner thread takes the EDIABAS session from the
// job runner itself (pause, release, resume only a runner that was polling), on the INPA thread.
void MainWindow::on_actionINPA_Engine_triggered()
{
    auto *window = new InpaEngineWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    // The coordinator gets the job runner so that the INPA thread can borrow the EDIABAS session
    // from it.
    window->coordinator()->setJobRunner(m_services->runner());
    showToolWindow(window, QStringLiteral("INPA Engine"));
}

void MainWindow::onPlotWidgetStatusChanged(int dummystatus, CJob job, QString result)
{
    // The signal is re-emitted so that every Logging window, which connects to this window at
    // creation, receives plot status changes.
    emit plotWidgetStatusChanged(dummystatus, job, result);
}

// A plot window closed itself: its now empty sub-window goes too. The sender's own sub-window is
// closed, not whichever happens to be active.
void MainWindow::onClosed(QCloseEvent *)
{
    // The sender is the plot window. Its sub-window is found by comparing it with each
    // sub-window's widget; if none holds it, nothing closes.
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
    // Each call makes another Logging window. It gets relayed plot status changes and the custom
    // job source.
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

void MainWindow::showRecorderProblem(const QString &path, const QString &reason)
{
    // A permanent label: menu hints and other messages do not wipe it out while the problem lasts.
    if (!m_recorderStatus)
        m_recorderStatus = statusLine()->addLabel(QStringLiteral("recorderStatus"));
    m_recorderStatus->setText(tr("Job recording paused: cannot write %1").arg(path));
    m_recorderStatus->setToolTip(
        tr("%1\nRetrying with growing intervals; executions that do not fit in memory meanwhile are lost.")
            .arg(reason));
    m_recorderStatus->show();
    statusLine()->fit();
}

StatusLineFit *MainWindow::statusLine()
{
    // The status line is made on first use, over the window's status bar, and shared by both
    // problem labels.
    if (!m_statusLine)
        m_statusLine = new StatusLineFit(statusBar());
    return m_statusLine;
}

void MainWindow::showRecorderRecovered(const QString &path, quint64 lost)
{
    // The permanent label goes, and the recovery and loss count show for 15 s.
    if (m_recorderStatus)
        m_recorderStatus->hide();
    statusBar()->showMessage(
        tr("Job recording writes %1 again; %2 executions were lost meanwhile.").arg(path).arg(lost), 15000);
}

void MainWindow::showRecorderLoss(quint64 total, const QString &reason)
{
    // This is only a timed message; no permanent label is created for losses.
    statusBar()->showMessage(
        tr("Job recording lost executions: %1 (%2 lost since start; details in korvu.log).")
            .arg(reason)
            .arg(total),
        15000);
}

void MainWindow::showSettingsProblem(const QString &path, const QString &reason, int cause)
{
    const QString file = QDir::toNativeSeparators(path);
    const QString text = tr("Settings cannot be saved: cannot write %1").arg(file);
    QString advice;
    // Only these three causes add advice; any other cause leaves the tooltip with the reason and
    // the closing note.
    switch (cause) {
    case AppSettings::WriteProblem::FolderInPlace:
        advice = tr("A folder stands where the settings file should be. Move or rename that folder.");
        break;
    case AppSettings::WriteProblem::FileReadOnly:
        advice = tr("Your user may not write the settings file. Make it writable for your user (Korvu "
                    "also makes files in its folder), or run Korvu from a folder you may write.");
        break;
    case AppSettings::WriteProblem::FolderReadOnly:
        advice = tr("No file may be made in %1. Make that folder writable for your user, or run Korvu "
                    "from a folder you may write.")
                     .arg(QDir::toNativeSeparators(QFileInfo(path).absolutePath()));
        break;
    default:
        break;
    }
    QString tip = tr("Cannot write %1: %2.").arg(file, reason);
    if (!advice.isEmpty())
        tip += QLatin1Char('\n') + advice;
    tip += QLatin1Char('\n') +
           tr("Changes made meanwhile are kept and written to the file by the next save that works; "
              "closing Korvu before that loses them.");
    // Told once: a report queued before the window asked for the state finds it shown already.
    if (m_settingsStatus && !m_settingsStatus->isHidden() && m_settingsStatus->text() == text &&
        m_settingsStatus->toolTip() == tip)
        return;
    if (!m_settingsStatus)
        m_settingsStatus = statusLine()->addLabel(QStringLiteral("settingsStatus"));
    m_settingsStatus->setText(text);
    m_settingsStatus->setToolTip(tip);
    m_settingsStatus->show();
    statusLine()->fit();
    KLOG_WARN("main", "settings cannot be saved: cannot write %s (%s)", qUtf8Printable(path),
              qUtf8Printable(reason));
}

void MainWindow::showSettingsRecovered(const QString &path)
{
    // A recovery with no problem shown is ignored, so a start-up without a failure stays silent.
    if (!m_settingsStatus || m_settingsStatus->isHidden())
        return;
    m_settingsStatus->hide();
    statusBar()->showMessage(tr("Settings are saved to %1 again.").arg(QDir::toNativeSeparators(path)),
                             15000);
    KLOG_INFO("main", "settings are saved to %s again", qUtf8Printable(path));
}

// Menus stay in the bar with their object names; one with nothing to offer is hidden.
void MainWindow::updateMenuVisibility()
{
    // Five menus are checked, and separators do not count. A menu whose only visible entries are
    // separators is hidden.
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
    // An empty title falls back to the widget's own window title.
    sub->setWindowTitle(title.isEmpty() ? window->windowTitle() : title);
    m_mdiArea->placeSubWindow(sub, wanted);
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
    // Creation order is relied on: showPlotWindow takes the first match, and closeEvent keeps the
    // last plot window.
    return m_mdiArea->subWindowList(QMdiArea::CreationOrder);
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowTitleChange)
        return;
    // A maximised sub-window makes the title "<this title> - [<its title>]", and the desktop then
    // appends the program's name, which the title already starts with.
    const QString name = QGuiApplication::applicationDisplayName();
    const QString title = windowTitle();
    const QString prefix = name + QStringLiteral(" - [");
    // For a name "App" and title "App - [Logging]", the prefix is 9 characters and the title
    // becomes "Logging". The new title fails the prefix test, so setting it does not loop. A bare
    // "App - []" is left unchanged.
    if (name.isEmpty() || title.size() <= prefix.size() + 1 || !title.startsWith(prefix) ||
        !title.endsWith(QLatin1Char(']')))
        return;
    setWindowTitle(title.mid(prefix.size()).chopped(1));
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    AppSettings &settings = AppSettings::instance();
    const QString group = QStringLiteral("windows");
    // State version 2 is written here and must match the version restoreWindowState passes.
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
        // Only the first curve of each container is logged; nothing here is saved.
        for (PlotWidgetContainer *container : plots) {
            if (CustomQwtCurve *curve =
                    container && container->widget() ? container->widget()->curveAt(0) : nullptr)
                KLOG_DEBUG("main", "job:'%s',result:'%s'", qUtf8Printable(curve->pair().jobKey),
                           curve->pair().resultName.constData());
        }
    }
    // The sub-windows are closed while the MDI area still exists, before the window itself closes.
    m_mdiArea->closeAllSubWindows();
    // A sub-window that refuses to close does not keep the application open.
    event->accept();
}

void MainWindow::restoreWindowState()
{
    AppSettings &settings = AppSettings::instance();
    // Missing keys give empty arrays, and the current geometry is then kept. main calls this after
    // the window is shown.
    restoreGeometry(settings.value(QStringLiteral("windows"), QStringLiteral("geometry")).toByteArray());
    restoreState(settings.value(QStringLiteral("windows"), QStringLiteral("windowState")).toByteArray(), 2);
}

void MainWindow::showThemeDialog()
{
    // The dialog lives on the stack and runs modally until it is closed.
    ThemeSelectionDialog dialog(m_themes, this);
    dialog.exec();
}

QString MainWindow::findJobControlPage()
{
    return LocalPages::find(QStringLiteral("jobcontrol.html"));
}

// EDIABAS is never called from the GUI thread: the session calls run on the pool.
void MainWindow::on_actionStart_EDIABAS_triggered()
{
    // A failed initialisation is only logged; the menu gives no message.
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
    // An empty path means the page was not found. The same lookup decided whether the action is
    // visible.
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
    // The open dialog is brought to the front instead of making a second one.
    if (m_settingsDialog) {
        m_settingsDialog->show();
        m_settingsDialog->raise();
        m_settingsDialog->activateWindow();
        return;
    }
    auto *dialog = new SettingsDialog(this);
    m_settingsDialog = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Applying the settings closes the dialog and clears m_settingsDialog.
    connect(dialog, &SettingsDialog::settingsApplied, this, &MainWindow::on_settings_applied);
    AppServices *services = m_services.get();
    dialog->setWebSocketServer(services->webSocketServer());
    connect(dialog, &SettingsDialog::webSocketStartRequested, services, &AppServices::startWebSocketServer);
    connect(dialog, &SettingsDialog::webSocketStopRequested, services, &AppServices::stopWebSocketServer);
    dialog->setDatabaseWorker(services->databaseWorker());
    dialog->setRunnerThread(m_services->runner());
    dialog->setLoggingService(LoggingService::instance());
    connect(dialog, &SettingsDialog::databaseStartRequested, services, &AppServices::restartDatabaseWorker);
    connect(dialog, &SettingsDialog::databaseStopRequested, services, &AppServices::stopDatabaseWorker);
    // The recorder may be made or replaced by a start request.
    connect(dialog, &SettingsDialog::databaseStartRequested, dialog,
            [services, dialog] { dialog->setDatabaseWorker(services->databaseWorker()); });
    dialog->setMcpServer(services->mcpServer());
    dialog->setMcpFailure(services->mcpFailure());
    connect(dialog, &SettingsDialog::mcpStartRequested, services, &AppServices::restartMcpServer);
    connect(dialog, &SettingsDialog::mcpStopRequested, services, &AppServices::stopMcpServer);
    // Starting and stopping the runner from the dialog do nothing when no runner exists.
    connect(dialog, &SettingsDialog::runnerStartRequested, this, [this] {
        if (QRunnerThread *r = m_services->runner())
            r->unpause();
    });
    connect(dialog, &SettingsDialog::runnerStopRequested, this, [this] {
        if (QRunnerThread *r = m_services->runner())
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
    // The pointer is cleared even when no dialog was open, so the next use makes a new one.
    m_settingsDialog = nullptr;
}

void MainWindow::on_actionDonate_triggered()
{
    AboutDialog about(this);
    // Application-modal: other top-level windows are blocked until the dialog closes.
    about.setWindowModality(Qt::ApplicationModal);
    about.exec();
}

void MainWindow::on_actionMain_Help_triggered()
{
    // The help file is looked up in the current directory, not next to the executable.
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(QDir::current().absoluteFilePath(QStringLiteral("korvu.chm"))));
}

void MainWindow::showConnFailedDialog()
{
    // The message has no parent, so it is not tied to this window.
    QMessageBox::warning(nullptr, QStringLiteral("Korvu"),
                         tr("EDIABAS init failed\nSome other program is using com port"));
}

// The button's height is fixed at 48 px to match its icon, and it stretches only sideways.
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
