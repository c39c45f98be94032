#pragma once
#include "history/joblistloader.h"
#include "history/replaychunk.h"
#include "jobs/cjob.h"
#include "replay/replayanalysis.h"

#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QWidget>

#include <memory>

class JobExecutionsLoader;
class QLabel;
class QListWidget;
class QListWidgetItem;
class ReplayPlotFactory;
class ReplayProgress;
class ReplayWindowHost;

// Lists the recorded jobs of the day databases of a folder, newest first, as cards; pressing one
// replays its executions into an analysis sub-window with a line-strip and a unified plot.
class JobHistoryWindow : public QWidget
{
    Q_OBJECT
public:
    // Scans the "*.db" files of dbFolder at once. Without a factory the Qwt plots are used.
    JobHistoryWindow(ReplayWindowHost *mainWindow, QWidget *parent, const QString &dbFolder,
                     ReplayPlotFactory *plotFactory = nullptr);
    ~JobHistoryWindow() override;

    // The "*.db" files of a folder, names descending, as absolute paths.
    static QStringList getDbFiles(const QString &folder);

    QListWidget *listWidget() const { return m_list; }
    QLabel *statusLabel() const { return m_status; }
    ReplayProgress *progress() const { return m_progress; }
    // The analysis being built while a job loads, else null.
    ReplayAnalysis *pendingAnalysis() const { return m_analysis.get(); }
    // Requests the executions of a listed job (as a press of its card does).
    void openJob(const JobData &job);

signals:
    // An analysis was handed to its sub-window (or shown on its own).
    void analysisOpened(QWidget *frame);
    void statusChanged(const QString &text);

private slots:
    void onListScanStarted(int totalDbFiles);
    void onListDbOpened(const QString &dbFile, int rowCount);
    void onListDbUnreadable(const QString &dbFile, const QString &message);
    void onListJobsChunk(QList<JobData> *chunk, const QString &dbFile);
    void onListScanFinished(int totalJobsLoaded);
    void on_listWidget_itemPressed(QListWidgetItem *item);
    void onQueryStarted(int totalRows, const CJob &baseJob);
    void onChunkReady(ReplayChunk *chunk, int chunkIndex, int totalChunks);
    void onQueryFinished(int totalRowsLoaded);
    void onQueryError(const QString &message);
    void onQueryProblem(const QString &message);
    void updateProgressLabel();

private:
    void setStatus(const QString &text, StatusTone tone = StatusTone::Normal);
    void discardAnalysis();
    void openAnalysis();
    QString unreadableSummary() const;

    ReplayWindowHost *m_mainWindow;
    ReplayPlotFactory *m_plotFactory;
    JobExecutionsLoader *m_loader = nullptr;
    QListWidget *m_list = nullptr;
    JobListLoader *m_scanner = nullptr;
    QLabel *m_status = nullptr;
    ReplayProgress *m_progress = nullptr;
    int m_dbOpened = 0;
    int m_dbTotal = 0;
    int m_jobsListed = 0;
    QElapsedTimer m_throttle;
    std::unique_ptr<ReplayAnalysis> m_analysis;
    CJob m_baseJob;
    // Requests sent and not yet ended, oldest first: (job id, database file).
    QList<QPair<int, QString>> m_pending;
    QStringList m_unreadable;      // file names
    QStringList m_unreadableNotes; // their messages
    QStringList m_reports;         // problems the loader reported for the running load
    bool m_cancelled = false;
};
