#pragma once
#include "base/statmetric.h"
#include "jobs/cjob.h"

#include <QFutureWatcher>
#include <QHash>
#include <QList>
#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QPushButton;
class QTableView;
struct JobRingCursor;

namespace korvu {

class JobQueueTableModel;
class StatsTableModel;

// "Korvu Stats": every timing and gauge probe and the polled jobs, live. While it exists it
// subscribes to the statistics registry (which makes the probes record); snapshots are computed
// on the global thread pool and shown at most once per second.
class StatsWindow : public QWidget
{
    Q_OBJECT
public:
    using SnapshotSource = std::function<QList<MetricSnapshot>()>;
    using Clock = std::function<qint64()>;

    explicit StatsWindow(QWidget *parent = nullptr);
    ~StatsWindow() override;

    StatsTableModel *metricsModel() const { return statsModel; }
    JobQueueTableModel *jobsModel() const { return jobModel; }
    bool isPaused() const { return paused; }
    bool isRefreshPending() const { return refreshPending; }

    // Test seams: what a snapshot computes (run on a pool thread) and the wall clock.
    void setSnapshotSource(SnapshotSource source) { snapshotSource = std::move(source); }
    void setClock(Clock clock) { this->clock = std::move(clock); }

public slots:
    void refresh();
    void onSnapshotReady();
    void onPauseToggled(bool paused);
    void onIntervalChanged(int index);
    void refreshJobQueue();

signals:
    // A computed snapshot was shown (true) or dropped (false).
    void snapshotHandled(bool applied);

private:
    bool isShownOnScreen() const;
    static QString metricsText(qsizetype count);
    static QString jobsText(qsizetype count);

    StatsTableModel *statsModel;
    QTableView *statsView;
    QPushButton *pauseButton;
    QComboBox *intervalCombo;
    QLabel *metricsLabel;
    bool paused = false;
    QFutureWatcher<QList<MetricSnapshot>> watcher;
    bool refreshPending = false;
    qint64 lastAppliedMs = 0;
    JobQueueTableModel *jobModel;
    QTableView *jobView;
    QLabel *jobsLabel;
    SnapshotSource snapshotSource;
    Clock clock;
    // The last finished execution of each job key, read from the finished-job ring: its results
    // and time fill the queue table's "Results" and "Last Exec".
    JobRingCursor *ringCursor = nullptr;
    QHash<QString, JobPtr> lastRuns;
};

} // namespace korvu
