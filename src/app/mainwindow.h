#pragma once
#include "app/appservices.h"
#include "app/firstrunportsetup.h"
#include "app/themecontroller.h"
#include "custom/customjobsprovider.h"
#include "customui/customjobformhost.h"
#include "ecuui/plotwindowfactory.h"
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
class EcuJobListWindow;
class LoggingWindow;
class MdiArea;
class MultiCurvePlotWindow;
class QMdiSubWindow;
class QToolButton;
class SettingsDialog;
class StatusLineFit;

namespace Ui {
class MainWindow;
}

// The application's top-level window: menus, the MDI area that hosts every tool window and the
// saved layout. The long-lived services are AppServices' (started after the window is built, shut
// down when it goes); the looks are ThemeController's.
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

    // The long-lived services (runner, receivers, recorder, servers) and the looks.
    AppServices &services() const { return *m_services; }
    ThemeController &themes() const { return *m_themes; }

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
    EcuJobListWindow *ecuJobListWindow() const { return m_ecuJobListWindow; }
    // The per-job plot window in a sub-window of 800 x 400; the caller shows it.
    QWidget *createPlotWindow(CJob &job, Qt::WindowFlags flags) override;
    bool showPlotWindow(const CJob &job) override;
    // What plot windows may open from here; an action without its window is not offered.
    bool provides(PlotWindowHost::Action action) const override;
    void open(PlotWindowHost::Action action, const CJob &job) override;
    // A new Data Logger window (called by the plot windows; no menu entry).
    LoggingWindow *on_actionLogging_triggered();

    void restoreWindowState();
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
    void showConnFailedDialog();
    // The "Themes" dialog, modal.
    void showThemeDialog();

private slots:
    void onPlotWidgetStatusChanged(int dummystatus, CJob job, QString result);
    void onClosed(QCloseEvent *event);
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
    // A maximised sub-window's title alone: the desktop adds the program's name.
    void changeEvent(QEvent *event) override;

private:
    // Closes and forgets the settings dialog after its Apply (a plain method: not matched by name).
    void on_settings_applied();
    void initBasicSetup();
    void initMetaTypes();
    void initMainUI();
    void connectServices();
    // Adds a form as a delete-on-close sub-window of at least its designed size and shows it.
    void showFormSubWindow(QWidget *form, QSize size);
    // The recorder's file problems in the status line.
    void showRecorderProblem(const QString &path, const QString &reason);
    void showRecorderRecovered(const QString &path, quint64 lost);
    void showRecorderLoss(quint64 total, const QString &reason);
    // Settings that do not reach korvu.ini, said once while it lasts.
    void showSettingsProblem(const QString &path, const QString &reason, int cause);
    void showSettingsRecovered(const QString &path);
    void updateMenuVisibility();
    // Keeps the status line's messages readable beside the problem labels.
    StatusLineFit *statusLine();

    std::unique_ptr<Ui::MainWindow> ui;
    std::unique_ptr<AppServices> m_services;
    ThemeController *m_themes = nullptr;
    EcuJobListWindow *m_ecuJobListWindow = nullptr;
    // The user's custom jobs, for the ECU Jobs window and the Data Logger's "Start jobs".
    std::shared_ptr<CustomJobSource> m_customJobs = std::make_shared<CustomJobsProvider>();
    MdiArea *m_mdiArea = nullptr;
    QLabel *m_recorderStatus = nullptr;
    QLabel *m_settingsStatus = nullptr;
    StatusLineFit *m_statusLine = nullptr;
    QString m_selectedEcu;
    QPointer<SettingsDialog> m_settingsDialog;
    QMutex m_plotWindowMutex;
    qint64 m_startTimeMs = 0;
    QPointer<MultiCurvePlotWindow> m_multiCurveWindow;
};
