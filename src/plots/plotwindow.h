#pragma once
#include "base/perftimer.h"
#include "base/resultcolorindex.h"
#include "jobs/cjob.h"
#include "jobs/datareceiverjobhandler.h"
#include "jobs/jobinbox.h"
#include "plots/plothistory.h"
#include "plots/plotwindowhost.h"

#include <QElapsedTimer>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QSize>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class CustomQwtCurveData;
class DataReceiver;
class PlotWidget;
class PlotWidgetContainer;
class QCloseEvent;
class QLabel;
class QScrollArea;
class QSortFilterProxyModel;
class QVBoxLayout;
class StreamingLineSink;
class TranslationMgr;

namespace Ui {
class PlotWindow;
}

// The live window of one job: its results in a table with a check box per row and one paged,
// incrementally drawn plot per checked result. A DataReceiver on the shared worker thread hands
// every successful run of the job to the window.
class PlotWindow : public QWidget, public DataReceiverJobHandler
{
    Q_OBJECT
public:
    // Edits a job argument; nullopt when the user cancelled.
    using ArgumentEditor = std::function<std::optional<QString>(QWidget *parent, const QString &argument)>;
    // Creates the streaming dialog of a window (the sink is also expected to be a QWidget).
    using StreamingSinkFactory = std::function<StreamingLineSink *(PlotWindow *window)>;

    PlotWindow(const CJob &job, QWidget *parent = nullptr);
    ~PlotWindow() override;

    void setMainWnd(PlotWindowHost *host);
    void setMainStyleSheet(const QString &styleSheet) { m_mainStyleSheet = styleSheet; }
    CJob job() const { return m_job; }
    QMap<QString, PlotWidgetContainer *> plotWidgetMap() const { return m_plotMap; }
    DataReceiver *receiver() const { return m_receiver; }
    // Every result's points since the window's start time, for results ticked later.
    const PlotHistory &history() const { return m_history; }

    // DataReceiverJobHandler, called on the receiver's thread.
    void handleJobResult(JobPtr job) override;
    void onNewJob(const CJob *job) override;
    QObject *handlerObject() override { return this; }

    // One CSV file per plot into the log folder, written on the export thread from a snapshot of
    // the points; returns the paths it is writing (empty when nothing is written, which is shown).
    // Progress and the result appear in the status line; csvExportFinished reports the end.
    QStringList exportCsv();
    bool isExportingCsv() const { return m_csvExports > 0; }
    // The export message of the status line (progress, the file written or the failure).
    QString exportStatus() const { return m_exportMessage; }
    // The window's picture into the log folder; the path, or empty on failure (shown).
    QString exportPng();
    // The folder of the exports: the data logger's log folder.
    static QString exportFolder();

    void setAllChecked(bool checked);
    void showJobTimes(const CJob &job);
    void updateResultsTableWithJob(CJob job, bool onlyValues);
    bool isRealtime() const { return m_realtime; }
    bool isPaused() const { return m_paused; }
    int refreshInterval() const { return m_refreshTimer.interval(); }
    bool isRefreshTimerActive() const { return m_refreshTimer.isActive(); }
    // The context menu's actions, by their text.
    void runContextAction(const QString &text);
    void togglePause();

    // The streaming dialog, once created; lines are sent to it.
    void setStreamingSink(StreamingLineSink *sink);
    StreamingLineSink *streamingSink() const { return m_streamingSink; }

    // Same as resetPlotWidgets; not a slot, as the form has no such button.
    void on_pushButton_clicked() { resetPlotWidgets(); }

    static void setArgumentEditor(ArgumentEditor editor);
    static void setStreamingSinkFactory(StreamingSinkFactory factory);

signals:
    void closed(QCloseEvent *event);
    void plotWidgetStatusChanged(int dummystatus, CJob job, QString resultName);
    void jobResultUpdated(CJobResult &result, int);
    void onJobFinished2(CJob job, int result);
    // An export could not be written; the text is also shown to the user.
    void exportFailed(QString message);
    // A CSV export ended; written holds the files that are complete.
    void csvExportFinished(QStringList written, QString error);

public slots:
    void onJobFinished(CJob job, int result);
    void onItemChecked(int row, int col, Qt::CheckState state);
    void resetPlotWidgets();
    void setStartTime(qint64 startTime);
    void throughPutClicked();
    void onNewJobMainThread(CJob job);
    void handleJobResultMainThread(JobPtr job);
    void handleJobResultsMainThread(const QList<JobPtr> &jobs);
    void timerTimeout();
    void contextMenu(const QPoint &pos);
    void resizeDone();
    void resizeTimerFunc();
    void on_btnMarkAll_clicked();
    void on_cmbRefreshRate_currentIndexChanged(int index);
    void on_btnMultiCurve_clicked();
    void on_btnGauge_clicked();
    void on_txtFilter_textChanged(const QString &text);
    void on_btnDataLog_clicked();
    void on_chkTranslate_clicked();
    void on_btnThroughPut_clicked() { throughPutClicked(); }
    void on_btnStreaming_clicked();
    // The streaming dialog's client authenticated: the next line is a meta line.
    void onStreamingReady() { m_sendMeta = true; }

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void setStatusText(const QString &text);
    void drawNewPointsOfAllPlots();
    void createTableItems(CJob &job);
    void addPlotWidget(const CJobResult &result);
    void removePlotWidget(const QString &name);
    void applyRefreshSetting(const QVariant &stored);
    void setRealtimeMode();
    void setRefreshRate(int hz);
    // Paused: every plot's curve in grey; resumed: each in its own colour again.
    void setCurvesPaused(bool paused);
    void sendStreamLines(const CJob &job);
    void reportExportFailure(const QString &message);
    void showExportStatus(const QString &message);
    void onCsvExportProgress(int percent, const QString &path);
    void onCsvExportFinished(const QStringList &written, const QString &error);
    // Gives the table the width its columns need (up to 3/5 of the window), so names and values
    // are not cut at the window's default size; a long value is elided, the names stay whole.
    void fitTableWidth();
    void updateHostButtons();
    // Every result's points since the window's start time, so a result ticked later shows them
    // from the same start as the first one (on screen and in its CSV), within the history's bound.
    void keepHistory(const CJob &job);
    void fillFromHistory(PlotWidget *plot, const QByteArray &name);

    DataReceiver *m_receiver = nullptr;
    PerfTimer m_handoffTimer;
    CJob m_job;
    QString m_mainStyleSheet;
    std::unique_ptr<Ui::PlotWindow> ui;
    QMutex m_plotMapMutex;
    JobInbox m_inbox;
    QMap<QString, PlotWidgetContainer *> m_plotMap;
    QChar m_decimalPoint;
    QTimer m_refreshTimer;
    QElapsedTimer m_throughputClock;
    quint64 m_throughputBase = 0;
    quint64 m_receivedCount = 0;
    JobPtr m_tickJob; // the latest job at the last refresh tick
    QElapsedTimer m_dataClock;
    QTimer m_resizeTimer;
    bool m_resizing = false;
    QSize m_pendingSize;
    bool m_realtime = false;
    bool m_paused = false;
    QSortFilterProxyModel *m_filterModel = nullptr;
    TranslationMgr *m_translator = nullptr;
    bool m_threads = false;
    int m_maxCurvePoints = 0;
    // The plots' colours, handed out across all of them: no two plotted results share one.
    std::shared_ptr<ResultColors::WindowSlots> m_colourSlots = std::make_shared<ResultColors::WindowSlots>();
    qint64 m_startTime = 0;
    double m_userTableShare = 0; // of the splitter, as the user dragged it; 0: never dragged
    PlotHistory m_history;
    QScrollArea *m_scrollArea = nullptr;
    QVBoxLayout *m_plotColumn = nullptr;
    QLabel *m_emptyHint = nullptr;
    StreamingLineSink *m_streamingSink = nullptr;
    bool m_sendMeta = true;
    QList<QByteArray> m_streamedLayout;
    PlotWindowHost *m_host = nullptr;
    QLabel *m_exportLabel = nullptr;
    QString m_exportMessage;
    int m_csvExports = 0;
};
