#pragma once
#include "jobs/cjob.h"
#include "jobs/cjobresultpair.h"
#include "jobs/datareceiverjobhandler.h"
#include "jobs/jobqueue.h"
#include "recording/datalogger.h"
#include "recording/loggingsettings.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

class CustomJobSource;
class DataLoggerSet;
class DataReceiver;
class LoggingSettingsWidget;
class PlotWindowFactory;
class QListWidgetItem;
class TranslationMgr;

namespace Ui {
class LoggingWindow;
}

// "Data Logger": chooses which results of the running jobs a CSV log records, starts and stops the
// log, keeps presets, names sync jobs, sets a start/stop rule, queues a preset's jobs and inserts
// markers with Enter. Owns one DataLogger on the logging service thread and one ring reader.
class LoggingWindow : public QWidget, public DataReceiverJobHandler
{
    Q_OBJECT
public:
    static constexpr int ValuesRefreshMs = 250;
    // The pseudo-preset of every result of every known job, all checked.
    static const QString activeJobsPresetName;

    explicit LoggingWindow(PlotWindowFactory *mainWnd, QWidget *parent = nullptr);
    ~LoggingWindow() override;

    // The live feed, on the shared worker thread.
    void handleJobResult(JobPtr job) override;
    void onNewJob(const CJob *) override {}
    QObject *handlerObject() override { return this; }

    // Where "Start jobs" looks for custom jobs; none: plain jobs only.
    void setCustomJobSource(std::shared_ptr<CustomJobSource> source) { m_customJobs = std::move(source); }
    // Selects "[Active jobs]" and checks every result of every known job.
    void selectActiveJobsPreset();

    DataLogger *dataLogger() const { return m_logger; }
    LoggingSettingsWidget *settingsWidget() const { return m_settingsWidget; }
    bool isLogging() const { return m_logging.load(); }
    // The columns last handed to the logger, in table order.
    QList<CJobResultPair> columns() const { return m_columns; }
    // The error or notice shown in the window; empty when there is none.
    QString message() const;

public slots:
    void onJobFinished(JobPtr job);
    void jobsChanged();
    void doJobsChangedUpdate();
    void plotWidgetStatusChanged(int status, CJob job, QString result);
    void onQueueStatusChanged(JobQueue::Event event, const CJob &job);
    void logFileStarted(const QString &fileName);
    void logFileStopped(const QString &fileName);
    void handleUILogStart();
    void handleUILogStop();
    void updateLinesCount();
    void createSaveFilter();

signals:
    void markerEvent();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void on_btnExec_clicked();
    void on_btnSettings_clicked();
    void on_btnStartJobs_clicked();
    void on_pushButton_3_clicked();
    void on_btnPresetDel_clicked();
    void on_cmbPreset_currentIndexChanged(int index);
    void on_cmbPreset_editTextChanged(const QString &text);
    void on_chkTranslate_clicked();
    void on_txtFilter_textChanged(const QString &text);
    void on_listSyncJobs_itemClicked(QListWidgetItem *item);
    void on_listSelectedSyncJobs_itemClicked(QListWidgetItem *item);
    void onLoggerError(const QString &message);

private:
    void on_tabWidget_selected();
    void on_cmbPreset_activated(const QString &name);
    void ensureDataReceiver();
    void showLatestValues();
    void createSaveFilterFromJSON();
    bool handleLoggerSetSaveAction();
    void selectAllActiveJobs();
    void refillUnchecked(bool onlyWhenJobsKnown);
    void storeSettings();
    void takeSettings();
    void fillPresetList();
    void selectPresetItem(const QString &name);
    bool loadPresetSet(DataLoggerSet *set);
    bool writePresets(const std::function<void(DataLoggerSet &)> &change, const QString &what);
    QList<CJob> knownJobs() const;
    void setPill(bool logging);
    void showMessage(const QString &text);
    // The message in the room kept for it, shortened where it needs more.
    void fitMessage();
    void feed(const JobPtr &job);

    std::unique_ptr<Ui::LoggingWindow> ui;
    PlotWindowFactory *m_mainWnd;
    // Written on the GUI thread, read by the feed on the worker thread.
    std::atomic<bool> m_logging{false};
    QPointer<DataLogger> m_logger;
    JobQueue *m_jobQueue;
    TranslationMgr *m_translator;
    QTimer m_linesTimer;
    // Refreshes the table's Value column from the latest runs, four times a second.
    QTimer m_valuesTimer;
    QMutex m_latestMutex;
    QHash<QString, JobPtr> m_latest; // queue key -> latest run not shown yet
    QTimer m_jobsTimer;
    LoggingSettings m_settings;
    LoggingSettingsWidget *m_settingsWidget = nullptr;
    DataReceiver *m_receiver = nullptr;
    std::shared_ptr<CustomJobSource> m_customJobs;
    QList<CJobResultPair> m_columns;
    bool m_everStarted = false;
    QString m_message;
};
