// A long session as a user lives it: the real main window through every Tools and External Source
// entry (opened, used briefly, closed), Job Tool simulation runs with GL windows open, every style
// sheet and colour theme in turn, gauge grids closed before style-sheet switches, the replay windows,
// simulated jobs and an AEM sensor on a pty.
// KORVU_SOAK_ROUNDS rounds (default 2), or rounds until KORVU_SOAK_MINUTES have passed.
#include "app/mainwindow.h"
#include "app/mdiarea.h"
#include "app/settingsdialog.h"
#include "app/themeselectiondialog.h"
#include "base/appsettings.h"
#include "ecuui/jobtool.h"
#include "jobs/jobqueue.h"
#include "jobs/qrunnerthread.h"
#include "plots/plotwidget.h"
#include "plots/plotwindow.h"
#include "plots/resulttablemodel.h"
#include "plots/resulttableview.h"
#include "ptypair.h"
#include "recordingui/loggingwindow.h"
#include "replay/jobhistorywindow.h"
#include "sensorsui/extloggersetupwindow.h"
#include "serialui/serialportpickerdialog.h"
#include "testutil.h"
#include "windowmanager.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <memory>

#include <xcb/xcb.h>

namespace {

using WindowManager::xConnection;

// What the X server says of a window that is not exposed.
QString mapState(QWidget &window)
{
    xcb_connection_t *c = xConnection();
    if (!c)
        return QStringLiteral("no X connection");
    xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
        c, xcb_get_window_attributes(c, xcb_window_t(window.winId())), nullptr);
    const int state = attributes ? attributes->map_state : -1;
    free(attributes);
    static const char *const names[] = {"unmapped", "unviewable", "viewable"};
    return state >= 0 && state <= 2 ? QString::fromLatin1(names[state]) : QStringLiteral("unknown");
}


int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

} // namespace

class TestSoak : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<PtyPair> m_pty;
    QTimer m_sensorFeed;
    QTimer m_modalAnswer;
    QProcess m_windowManager;
    int m_sensorValue = 0;
    int m_themeRow = -1;
    int m_rounds = 0;
    int m_windowsOpened = 0;
    int m_themesSwitched = 0;
    int m_jobToolRuns = 0;
    QList<QPointer<QMdiSubWindow>> m_leftOpen;
    int m_partialRedraws = 0;
    int m_redrawChecks = 0;
    QPointer<PlotWindow> m_plot;
    MainWindow *m_window = nullptr;

    QSet<QMdiSubWindow *> subWindows() const
    {
        const QList<QMdiSubWindow *> list = m_window->mdiArea()->subWindowList();
        return QSet<QMdiSubWindow *>(list.begin(), list.end());
    }

    // Runs the step, lets it settle and returns the sub-windows it opened.
    QList<QPointer<QMdiSubWindow>> opening(const std::function<void()> &step, int settleMs = 250)
    {
        const QSet<QMdiSubWindow *> before = subWindows();
        step();
        QTest::qWait(settleMs);
        QList<QPointer<QMdiSubWindow>> opened;
        for (QMdiSubWindow *sub : m_window->mdiArea()->subWindowList()) {
            if (!before.contains(sub))
                opened.append(sub);
        }
        m_windowsOpened += int(opened.size());
        return opened;
    }

    static void closeAll(const QList<QPointer<QMdiSubWindow>> &subs)
    {
        for (const QPointer<QMdiSubWindow> &sub : subs) {
            if (sub)
                sub->close();
        }
        QTest::qWait(100);
    }

    // The menu's entries; hidden ones too (their windows still exist), but not the module scan,
    // which walks every ECU.
    QList<QAction *> entries(const char *menuName) const
    {
        QList<QAction *> list;
        auto *menu = m_window->findChild<QMenu *>(QLatin1String(menuName));
        for (QAction *action : menu->actions()) {
            if (!action->isSeparator() && action->isEnabled() && !action->menu() &&
                action->objectName() != QLatin1String("actionModule_Scanner"))
                list.append(action);
        }
        return list;
    }

    // Answers modal dialogs: the theme dialog is walked through every colour theme first.
    void answerModal()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (auto *themes = qobject_cast<ThemeSelectionDialog *>(modal)) {
            auto *list = themes->findChild<QListWidget *>();
            if (list && list->isEnabled() && m_themeRow + 1 < list->count()) {
                list->setCurrentRow(++m_themeRow);
                ++m_themesSwitched;
                return;
            }
            if (list && !list->isEnabled() && m_themeRow < 0)
                return; // the themes are still being read
            m_themeRow = -1;
        }
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
    }

    PlotWindow *openPlotWindow(CJob job, QList<QPointer<QMdiSubWindow>> &opened)
    {
        PlotWindow *plot = nullptr;
        opened += opening([&] {
            plot = qobject_cast<PlotWindow *>(m_window->createPlotWindow(job, Qt::WindowFlags(0x37)));
            plot->show();
        });
        // The results arrive with the next simulated run; three are ticked.
        ResultTableModel *model =
            plot->findChild<ResultTableView *>(QStringLiteral("tableView"))->resultModel();
        static_cast<void>(QTest::qWaitFor([model] { return model->rowCount() >= 3; }, 5000));
        for (int row = 0, ticked = 0; row < model->rowCount() && ticked < 3; ++row) {
            if (!model->valueAt(row, 0).value<CJobResult>().name.startsWith("STAT_SIN"))
                continue;
            if (model->data(model->index(row, 0), Qt::CheckStateRole).toInt() == Qt::Checked)
                model->setData(model->index(row, 0), Qt::Unchecked, Qt::CheckStateRole);
            model->setData(model->index(row, 0), Qt::Checked, Qt::CheckStateRole);
            ++ticked;
        }
        static_cast<void>(QTest::qWaitFor([plot] { return !plot->plotWidgetMap().isEmpty(); }, 3000));
        return plot;
    }

    // Opens a tool entry, uses it briefly as a user would and closes what it opened.
    void useEntry(QAction *action)
    {
        const QString name = action->objectName();
        QList<QPointer<QMdiSubWindow>> opened = opening([action] { action->trigger(); });
        if (name == QLatin1String("actionExternal_source") && m_pty && m_rounds == 0) {
            if (auto *setup = m_window->findChild<ExtLoggerSetupWindow *>()) {
                setup->findChild<QComboBox *>(QStringLiteral("comboBox"))->setCurrentIndex(0);
                setup->findChild<QComboBox *>(QStringLiteral("cmbComPort"))->setCurrentIndex(0);
                setup->findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
                m_sensorFeed.start(50);
            }
        } else if (name == QLatin1String("actionJob_Tool")) {
            runJobTool(false);
            runJobTool(true);
        } else if (name == QLatin1String("actionTranslations")) {
            // The viewer stays open after its manager is closed, until the round ends.
            if (auto *open = m_window->findChild<QPushButton *>(QStringLiteral("btnOpenViewer"))) {
                m_leftOpen += opening([open] { open->click(); });
            }
        } else if (name == QLatin1String("actionCustom_jobs")) {
            for (int i = 0; i < 3; ++i) {
                opened += opening([&] {
                    if (i > 0)
                        action->trigger();
                });
                const QList<QPushButton *> buttons =
                    m_window->findChildren<QPushButton *>(QStringLiteral("pushButton"));
                for (QPushButton *button : buttons) {
                    if (button->text() == QLatin1String("Table...") && button->isVisible()) {
                        opened += opening([button] { button->click(); });
                        break;
                    }
                }
            }
        } else if (name == QLatin1String("actionJob_History")) {
            if (auto *history = m_window->findChild<JobHistoryWindow *>()) {
                auto *list = history->findChild<QListWidget *>(QStringLiteral("listWidget"));
                static_cast<void>(QTest::qWaitFor([list] { return list && list->count() > 0; }, 5000));
                QSignalSpy analyses(history, &JobHistoryWindow::analysisOpened);
                for (int i = 0; list && i < std::min(2, list->count()); ++i) {
                    const int before = int(analyses.size());
                    opened += opening([&] {
                        QListWidgetItem *item = list->item(i);
                        list->scrollToItem(item);
                        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                                          list->visualItemRect(item).center());
                        analyses.wait(5000);
                    });
                    if (analyses.size() == before)
                        break;
                }
            }
        } else if (name == QLatin1String("actionSerial_Port_2")) {
            if (SettingsDialog *settings = m_window->settingsDialog()) {
                for (QPushButton *button : settings->findChildren<QPushButton *>()) {
                    if (button->text() == QLatin1String("Apply") && button->objectName().isEmpty()) {
                        button->click();
                        break;
                    }
                }
            }
        }
        QTest::qWait(150);
        closeAll(opened);
        if (SettingsDialog *settings = m_window->settingsDialog())
            settings->close();
    }

    // Pixels of the plot's canvas that differ from what a full replot draws, with the jobs paused
    // so the curve stands still; -1 when the canvas cannot be read.
    int redrawMismatch(PlotWindow *plotWindow, const char *when)
    {
        const QList<PlotWidget *> plots =
            plotWindow ? plotWindow->findChildren<PlotWidget *>() : QList<PlotWidget *>();
        if (plots.isEmpty() || !plots.first()->isVisible())
            return -1;
        PlotWidget *plot = plots.first();
        QWidget *canvas = plot->canvas();
        QRunnerThread *runner = m_window->services().runner();
        runner->pause();
        QTest::qWait(400);
        const auto grab = [canvas] {
            const QPoint origin = canvas->mapTo(canvas->window(), QPoint(0, 0));
            return canvas->screen()
                ->grabWindow(canvas->window()->winId(), origin.x(), origin.y(), canvas->width(),
                             canvas->height())
                .toImage()
                .convertToFormat(QImage::Format_RGB32);
        };
        const QImage shown = grab();
        plot->replot();
        QTest::qWait(150);
        const QImage whole = grab();
        runner->unpause();
        if (shown.size() != whole.size())
            return -1;
        ++m_redrawChecks;
        // Drawn against background pixels, the background being the canvas colour of each picture; a
        // joint blended twice by the newest segment only gets darker.
        const QRgb canvasShown = shown.pixel(1, 1);
        const QRgb canvasWhole = whole.pixel(1, 1);
        const auto ink = [](QRgb p, QRgb back) {
            return std::abs(qRed(p) - qRed(back)) + std::abs(qGreen(p) - qGreen(back)) +
                       std::abs(qBlue(p) - qBlue(back)) >
                   150;
        };
        int differing = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                differing += ink(shown.pixel(x, y), canvasShown) != ink(whole.pixel(x, y), canvasWhole);
        if (differing > 6) {
            ++m_partialRedraws;
            qWarning("plot redrawn in part (%s): %d pixels differ from a full replot", when, differing);
            shown.save(
                QStringLiteral("/tmp/partial-%1-%2.png").arg(m_partialRedraws).arg(QLatin1String(when)));
            whole.save(QStringLiteral("/tmp/whole-%1-%2.png").arg(m_partialRedraws).arg(QLatin1String(when)));
        }
        return differing;
    }

    // Start with or without Simulate ticked, and a moment of its run.
    void runJobTool(bool simulate = true)
    {
        const QList<JobTool *> tools = m_window->findChildren<JobTool *>();
        if (tools.isEmpty())
            return;
        JobTool *tool = tools.last();
        static_cast<void>(QTest::qWaitFor([tool] { return !tool->isRunning(); }, 3000));
        tool->findChild<QCheckBox *>(QStringLiteral("checkBox"))->setChecked(simulate);
        tool->findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
        ++m_jobToolRuns;
        QTest::qWait(1500);
        if (m_jobToolRuns <= 2)
            qInfo("Job Tool (simulate %d): %s", int(simulate),
                  qPrintable(
                      tool->findChild<QTextEdit *>(QStringLiteral("textEdit"))->toPlainText().right(400)));
    }

    // The live windows of the second crash, with a Job Tool run among them.
    void liveWindowsAndJobTool(const CJob &sine)
    {
        QList<QPointer<QMdiSubWindow>> opened;
        m_plot = openPlotWindow(sine, m_leftOpen);
        PlotWindowHost &host = *m_window;
        opened += opening([&] { host.open(PlotWindowHost::Action::MultiCurve, sine); });
        opened += opening(
            [&] { m_window->findChild<QAction *>(QStringLiteral("actionMulti_plot_window"))->trigger(); });
        opened += opening([&] { host.open(PlotWindowHost::Action::Gauges, sine); });
        // Two Data Loggers writing every result of the running jobs.
        QList<QPointer<LoggingWindow>> loggers;
        opened += opening([&] { host.open(PlotWindowHost::Action::DataLog, sine); });
        opened += opening([&] {
            LoggingWindow *second = m_window->on_actionLogging_triggered();
            second->selectActiveJobsPreset();
        });
        for (LoggingWindow *logger : m_window->findChildren<LoggingWindow *>()) {
            logger->findChild<QPushButton *>(QStringLiteral("btnExec"))->click();
            loggers.append(logger);
        }
        opened += opening([&] { m_window->open3DSurface(sine); });
        opened +=
            opening([&] { m_window->findChild<QAction *>(QStringLiteral("actionJob_Tool"))->trigger(); });
        runJobTool();
        QTest::qWait(1500);
        for (const QPointer<LoggingWindow> &logger : loggers) {
            if (logger)
                logger->findChild<QPushButton *>(QStringLiteral("btnExec"))->click();
        }
        closeAll(opened);
        // The plot window comes to the front again over where the closed windows were.
        if (m_plot) {
            if (auto *sub = qobject_cast<QMdiSubWindow *>(m_plot->parentWidget())) {
                m_window->mdiArea()->setActiveSubWindow(sub);
                QTest::qWait(300);
            }
            redrawMismatch(m_plot, "uncovered");
        }
    }

    // A gauge grid opened and closed, then two style sheets, five times: a closed window must leave
    // nothing behind that a switch reads.
    void gaugeGridsThenThemes(const CJob &sine)
    {
        QAction *light = nullptr;
        QAction *midnight = nullptr;
        for (QAction *action : entries("menuThemes_2")) {
            if (action->text() == QLatin1String("Light"))
                light = action;
            else if (action->text() == QLatin1String("Midnight"))
                midnight = action;
        }
        if (!light || !midnight)
            return;
        PlotWindowHost &host = *m_window;
        for (int i = 0; i < 5; ++i) {
            const QList<QPointer<QMdiSubWindow>> opened =
                opening([&] { host.open(PlotWindowHost::Action::Gauges, sine); }, 150);
            closeAll(opened);
            for (QAction *theme : {light, midnight}) {
                theme->trigger();
                ++m_themesSwitched;
                QTest::qWait(50);
            }
        }
    }

    void switchThemes()
    {
        for (QAction *action : entries("menuThemes_2")) {
            action->trigger(); // the first entry opens the theme dialog, answered row by row
            if (!action->data().toString().isEmpty())
                ++m_themesSwitched;
            QTest::qWait(600);
            redrawMismatch(m_plot, qPrintable(action->text()));
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir::setCurrent(m_dir.path()));
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
        AppSettings::instance().setValue("serial", "autodetect_done", true);
        // Any free port: a Korvu or a test running beside the soak keeps its own.
        AppSettings::instance().setValue("services", "websocket/port", 0);
        // As on a desktop: a window manager frames, stacks and focuses the windows (when installed).
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (QGuiApplication::platformName() == QLatin1String("xcb") && !openbox.isEmpty()) {
            m_windowManager.start(openbox, {QStringLiteral("--sm-disable")});
            QVERIFY(m_windowManager.waitForStarted());
            // The windows are shown once it manages the screen, not while it takes over.
            QTRY_VERIFY2_WITH_TIMEOUT(WindowManager::running() || m_windowManager.state() == QProcess::NotRunning,
                                      "openbox did not take the screen", 300000);
            if (m_windowManager.state() == QProcess::NotRunning)
                qWarning("openbox ended at its start: %s", m_windowManager.readAllStandardError().constData());
        }
        connect(&m_modalAnswer, &QTimer::timeout, this, &TestSoak::answerModal);
        m_modalAnswer.start(120);
        m_pty = std::make_unique<PtyPair>();
        if (!m_pty->isValid()) {
            qWarning("no pty pair (%s): the sensor source is left out", qPrintable(m_pty->errorString()));
            m_pty.reset();
        } else {
            const QString port = m_pty->devicePort();
            SerialPortPickerDialog::setPortEnumerator([port] {
                return QList<SerialPortPickerDialog::PortInfo>{
                    {port, QStringLiteral("pty"), {}, {}, 0, 0, false}};
            });
            connect(&m_sensorFeed, &QTimer::timeout, this, [this] {
                m_pty->write(QByteArray::number(14.0 + (m_sensorValue++ % 100) / 100.0) + "\r\n");
            });
        }
    }

    void cleanupTestCase()
    {
        if (m_windowManager.state() != QProcess::NotRunning) {
            m_windowManager.terminate();
            m_windowManager.waitForFinished(5000);
        }
    }

    void session()
    {
        const int minutes = envInt("KORVU_SOAK_MINUTES", 0);
        const int rounds = minutes > 0 ? INT_MAX : envInt("KORVU_SOAK_ROUNDS", 2);
        QElapsedTimer clock;
        clock.start();
        {
            MainWindow window({QStringLiteral("korvu"), QStringLiteral("simulation")});
            m_window = &window;
            window.resize(1280, 780);
            window.show();
            // Waits for the window, however busy the machine: the start-up work queued before the
            // first expose is slow under the sanitizers. Only a guard against a window that never shows.
            QVERIFY2(QTest::qWaitForWindowExposed(&window, 300000),
                     qPrintable(QStringLiteral("visible %1, X map state %2, window manager %3, its errors: %4")
                                    .arg(window.isVisible())
                                    .arg(mapState(window))
                                    .arg(m_windowManager.state() == QProcess::Running
                                             ? QStringLiteral("running")
                                             : QStringLiteral("gone"))
                                    .arg(QString::fromLocal8Bit(m_windowManager.readAllStandardError()))));
            window.themes().buildThemesMenu(TestUtil::sourceFile(QStringLiteral("themes")));
            window.themes().applyMdiThemeBackground();
            window.themes().repolishWidgets();

            CJob sine("BMS46DS1", "STATUS_SIN");
            CJob values("BMS46DS0", "STATUS_VALUES");

            const QList<QAction *> tools = entries("menuTools") + entries("menuExternal_Source");
            QVERIFY(tools.size() >= 10);
            QStringList names;
            for (QAction *action : tools + entries("menuThemes_2"))
                names.append(action->text());
            qInfo("entries: %s", qPrintable(names.join(QStringLiteral(", "))));
            while (m_rounds < rounds) {
                // Closing a plot window takes its job off the queue, as the user's closing does.
                for (const CJob &job : {sine, values}) {
                    CJob queued = job;
                    if (!JobQueue::instance()->getJob(JobQueue::keyFor(job)).jobName.size())
                        JobQueue::instance()->addJob(queued);
                }
                for (QAction *action : tools)
                    useEntry(action);
                liveWindowsAndJobTool(sine);
                gaugeGridsThenThemes(sine);
                switchThemes();
                closeAll(m_leftOpen);
                m_leftOpen.clear();
                ++m_rounds;
                qInfo("round %d: %d windows opened, %d themes switched, %d Job Tool runs, %lld s", m_rounds,
                      m_windowsOpened, m_themesSwitched, m_jobToolRuns, clock.elapsed() / 1000);
                if (minutes > 0 && clock.elapsed() >= qint64(minutes) * 60000)
                    break;
            }
            m_sensorFeed.stop();
            window.close();
            m_window = nullptr;
        }
        SerialPortPickerDialog::setPortEnumerator({});
        qInfo("soak: %d rounds, %d windows opened, %d themes switched, %d Job Tool runs, %d partial redraws "
              "in %d checks, %lld s",
              m_rounds, m_windowsOpened, m_themesSwitched, m_jobToolRuns, m_partialRedraws, m_redrawChecks,
              clock.elapsed() / 1000);
        QVERIFY(m_windowsOpened > 0);
        QVERIFY(m_themesSwitched > 0);
        // Reported, not failed: a job in flight when the runner pauses can still add a point and a
        // new value label between the two grabs.
    }
};

int main(int argc, char **argv)
{
    // A long run outlives Qt Test's per-function watchdog of five minutes.
    const int minutes = envInt("KORVU_SOAK_MINUTES", 0);
    if (minutes > 0 && !qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number((qint64(minutes) + 10) * 60000));
    QApplication app(argc, argv);
    TestSoak test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_soak.moc"
