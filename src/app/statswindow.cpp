/*
 * Builds a window with a metrics table over a job-queue table, plus refresh-interval and pause
 * controls. Each registry metricsUpdated signal calls refresh(), which runs the snapshot source on
 * the global thread pool through watcher. onSnapshotReady applies the result only when the window
 * is unpaused, on screen and a second has passed, then refreshes the job table. The constructor
 * adds a ring-buffer reader and subscribes to the registry; the destructor undoes both.
 */
#include "app/statswindow.h"

#include "app/jobqueuetablemodel.h"
#include "app/statstablemodel.h"
#include "base/fontfollowingrows.h"
#include "base/statsregistry.h"
#include "jobs/jobqueue.h"
#include "jobs/jobringbuffer.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace korvu {

namespace {

// Makes the table read-only with whole-row selection. Columns size to their contents, except
// stretchColumn, which takes the spare width.
void setUpTable(QTableView *view, int stretchColumn)
{
    view->setSortingEnabled(false);
    view->setAlternatingRowColors(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QHeaderView *header = view->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setStretchLastSection(true);
    header->setSectionResizeMode(stretchColumn, QHeaderView::Stretch);
    view->verticalHeader()->hide();
    FontFollowingRows::attach(view, 20);
}

QVBoxLayout *block(QHBoxLayout *top, QTableView *table)
{
    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(top);
    layout->addWidget(table, 1);
    return layout;
}

} // namespace

// The default source reads the registry and the default clock is wall time; the setters replace
// both.
StatsWindow::StatsWindow(QWidget *parent)
    : QWidget(parent), statsModel(new StatsTableModel(this)), statsView(new QTableView(this)),
      pauseButton(new QPushButton(tr("Pause"), this)), intervalCombo(new QComboBox(this)),
      metricsLabel(new QLabel(metricsText(0), this)), jobModel(new JobQueueTableModel(this)),
      jobView(new QTableView(this)), jobsLabel(new QLabel(jobsText(0), this)),
      snapshotSource([] { return StatsRegistry::instance().snapshots(); }),
      clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    setWindowTitle(tr("Korvu Stats"));
    resize(1200, 700);

    statsView->setModel(statsModel);
    setUpTable(statsView, 8);

    pauseButton->setCheckable(true);
    connect(pauseButton, &QPushButton::toggled, this, &StatsWindow::onPauseToggled);

    intervalCombo->addItem(QStringLiteral("500 ms"), 500);
    intervalCombo->addItem(QStringLiteral("1 s"), 1000);
    intervalCombo->addItem(QStringLiteral("2 s"), 2000);
    intervalCombo->addItem(QStringLiteral("5 s"), 5000);
    // Chosen before the connection: opening a window leaves the shared interval alone.
    intervalCombo->setCurrentIndex(2);
    connect(intervalCombo, &QComboBox::currentIndexChanged, this, &StatsWindow::onIntervalChanged);

    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(tr("Refresh:"), this));
    top->addWidget(intervalCombo);
    top->addWidget(pauseButton);
    top->addWidget(metricsLabel);
    top->addStretch();

    jobView->setModel(jobModel);
    setUpTable(jobView, 6);
    auto *jobTop = new QHBoxLayout;
    jobTop->addWidget(new QLabel(tr("Job Queue:"), this));
    jobTop->addWidget(jobsLabel);
    jobTop->addStretch();

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(6, 6, 6, 6);
    // Stretch factors 2 and 1 give the metrics block two thirds of the height and the job block
    // one third.
    outer->addLayout(block(top, statsView), 2);
    outer->addLayout(block(jobTop, jobView), 1);

    // Connected before the first refresh, so the first computation's result is handled.
    connect(&watcher, &QFutureWatcher<QList<MetricSnapshot>>::finished, this, &StatsWindow::onSnapshotReady);

    // Each window reads the finished-job ring through its own cursor; the destructor releases it.
    ringCursor = JobRingBuffer::instance().addReader();

    StatsRegistry &registry = StatsRegistry::instance();
    connect(&registry, &StatsRegistry::metricsUpdated, this, &StatsWindow::refresh);
    registry.subscribe();
    // An immediate refresh fills both tables without waiting for the registry's first update.
    // lastAppliedMs is still 0, so a wall-clock result passes the one-second check at once.
    refresh();
    refreshJobQueue();
}

StatsWindow::~StatsWindow()
{
    // Releases the cursor and the subscription taken in the constructor.
    JobRingBuffer::instance().removeReader(ringCursor);
    StatsRegistry::instance().unsubscribe();
    // A computation still running finishes on its pool thread; its result is dropped with the future.
    watcher.disconnect(this);
    // Disconnected first, so no finished signal brought on by the cancel reaches onSnapshotReady
    // while the window is being destroyed.
    watcher.cancel();
}

void StatsWindow::refresh()
{
    // At most one computation is in flight, so a slow pool or a short interval cannot pile up
    // tasks. Ticks that arrive while one is running, or while paused, are dropped.
    if (paused || refreshPending)
        return;
    refreshPending = true;
    // The task holds its own copy of the source: it never touches the window.
    watcher.setFuture(QtConcurrent::run(QThreadPool::globalInstance(), snapshotSource));
}

bool StatsWindow::isShownOnScreen() const
{
    if (!isVisible())
        return false;
    // Minimised here means the window's own sub-window or the main window.
    for (const QWidget *w = this; w; w = w->parentWidget()) {
        if (w->isMinimized())
            return false;
    }
    return true;
}

void StatsWindow::onSnapshotReady()
{
    // Cleared before any early return, so the next tick can start a new computation even when this
    // result is dropped.
    refreshPending = false;
    const QFuture<QList<MetricSnapshot>> future = watcher.future();
    // Cancelled (no pool thread, or the window going): the next tick tries again.
    if (future.isCanceled() || future.resultCount() < 1) {
        emit snapshotHandled(false);
        return;
    }
    const qint64 now = clock();
    // Results are applied at most once per second, whatever the interval. If the last apply was at
    // 10000 ms, a result at 10999 is dropped (999 ≤ 999) and one at 11000 is shown. A paused,
    // hidden or minimised window still computes but shows nothing.
    if (paused || !isShownOnScreen() || now - lastAppliedMs <= 999) {
        emit snapshotHandled(false);
        return;
    }
    lastAppliedMs = now;
    const QList<MetricSnapshot> snapshots = future.result();
    statsModel->setSnapshots(snapshots);
    metricsLabel->setText(metricsText(snapshots.size()));
    // The job table is refreshed at the same pace as the metrics table.
    refreshJobQueue();
    emit snapshotHandled(true);
}

QString StatsWindow::metricsText(qsizetype count)
{
    // Only a count of exactly 1 takes the singular, so 0 reads "0 metrics".
    return count == 1 ? tr("1 metric") : tr("%1 metrics").arg(count);
}

QString StatsWindow::jobsText(qsizetype count)
{
    return count == 1 ? tr("1 job in queue") : tr("%1 jobs in queue").arg(count);
}

void StatsWindow::onPauseToggled(bool checked)
{
    // Resuming refreshes at once. A result that arrives while paused is dropped in
    // onSnapshotReady.
    paused = checked;
    pauseButton->setText(paused ? tr("Resume") : tr("Pause"));
    if (!paused)
        refresh();
}

void StatsWindow::onIntervalChanged(int index)
{
    const QVariant ms = intervalCombo->itemData(index);
    // An index with no data, such as -1 after the combo is cleared, leaves the interval unchanged.
    if (ms.isValid())
        StatsRegistry::instance().setInterval(ms.toInt());
}

void StatsWindow::refreshJobQueue()
{
    // Only the latest execution of a job matters: a lapped read loses nothing shown here.
    JobRingBuffer &ring = JobRingBuffer::instance();
    JobPtr finished;
    int code = 0;
    // Drains every entry this cursor has not read yet. A later run with the same key overwrites an
    // earlier one, so only the newest run stays.
    while (ring.tryRead(ringCursor, finished, code)) {
        if (finished)
            lastRuns.insert(finished->queueKey(), finished);
    }
    // The queued jobs are copied, and each copy takes the results and time of its last recorded
    // run. Jobs with no recorded run are shown as the queue gives them.
    QList<CJob> jobs = JobQueue::instance()->jobs();
    QHash<QString, JobPtr> queued;
    for (CJob &job : jobs) {
        const QString key = job.queueKey();
        const JobPtr last = lastRuns.value(key);
        if (!last)
            continue;
        job.results = last->results;
        job.lastExecMs = last->lastExecMs;
        queued.insert(key, last);
    }
    // Jobs that left the queue are forgotten.
    lastRuns = std::move(queued);
    jobModel->setJobs(jobs);
    jobsLabel->setText(jobsText(jobs.size()));
}

} // namespace korvu
