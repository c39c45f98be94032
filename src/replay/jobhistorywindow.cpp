/*
 * Builds the job history panel: a status strip, a progress bar and a list of job cards, fed by two
 * parentless background loaders. JobListLoader scans the folder's "*.db" files and sends jobs in
 * chunks; each chunk becomes list items, and its slot ends by resuming the scanner. Pressing or
 * activating a card sends a request to JobExecutionsLoader, which answers with queryStarted, one
 * chunkReady per chunk, and then queryFinished or error. Across these the window builds a
 * ReplayAnalysis and, on success, hands its frame to an MDI sub-window. m_pending, m_reports and
 * m_cancelled carry the state of the running loads between these slots.
 */
#include "replay/jobhistorywindow.h"
#include "base/klog.h"
#include "history/jobexecutionsloader.h"
#include "replay/joblistitemdelegate.h"
#include "replay/replayanalysis.h"
#include "replay/replayprogress.h"
#include "replay/replaywindowhost.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int pageSize = 50;
// Progress updates during the scan are dropped when fewer than this many milliseconds have passed
// since the last status (see updateProgressLabel).
constexpr int statusThrottleMs = 100;
// adjustSplitters skips splitters and frames of zero height, so sizing waits until the shown frame
// has had time to lay out.
constexpr int splitterDelayMs = 100;

QString timeText(const QDateTime &t)
{
    return t.isValid() ? t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) : QStringLiteral("(invalid)");
}

// The sub-window at the wanted size, but never larger than the MDI area's viewport, and inside it.
void fitIntoArea(QMdiSubWindow *sub, const QSize &wanted)
{
    QMdiArea *area = sub->mdiArea();
    // Without an MDI area this size is empty, so the next line uses wanted unbounded and the move
    // is skipped.
    const QSize viewport = area ? area->viewport()->size() : QSize();
    sub->resize(viewport.isEmpty() ? wanted : wanted.boundedTo(viewport));
    if (!viewport.isEmpty()) {
        // Keeps the whole sub-window in view, e.g. in an 800-wide viewport a 400-wide sub-window
        // at x=500 moves to x=400; std::max(0, …) keeps the upper bound from going negative when
        // the sub-window is still wider than the viewport.
        const QPoint pos(std::clamp(sub->x(), 0, std::max(0, viewport.width() - sub->width())),
                         std::clamp(sub->y(), 0, std::max(0, viewport.height() - sub->height())));
        sub->move(pos);
    }
}

} // namespace

JobHistoryWindow::JobHistoryWindow(ReplayWindowHost *mainWindow, QWidget *parent, const QString &dbFolder,
                                   ReplayPlotFactory *plotFactory)
    : QWidget(parent), m_mainWindow(mainWindow), m_plotFactory(plotFactory)
{
    KLOG_DEBUG("jobhistory", "JobHistoryWindow::JobHistoryWindow - START");
    // The window paints its own background: where the plots or the hidden bar leave room, nothing
    // stale may show through.
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("jobListWidget"));
    m_list->setViewMode(QListView::ListMode);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // The delegate is parented to the list, so it is deleted with it.
    m_list->setItemDelegate(new JobListItemDelegate(m_list));
    // Lets the view track hover moves, which the delegate paints as the State_MouseOver colours.
    m_list->setMouseTracking(true);
    // Every card has the same height (the delegate's size hint depends only on the font), so the
    // view can measure one item instead of each.
    m_list->setUniformItemSizes(true);
    m_list->setStyleSheet(
        QStringLiteral("QListWidget { background: palette(base); border: 1px solid palette(mid); "
                       "border-radius: 4px; } QListWidget::item { padding: 2px; }"));
    setMinimumSize(400, 300);

    const QStringList dbFiles = getDbFiles(dbFolder);

    m_status = new QLabel(tr("Scanning..."), this);
    m_status->setAutoFillBackground(true);
    m_status->setAttribute(Qt::WA_OpaquePaintEvent);
    m_status->setWordWrap(true);
    // The label's own text is not enough: setStatus also applies the normal tone's style sheet and
    // emits statusChanged.
    setStatus(tr("Scanning..."));
    m_progress = new ReplayProgress(this);
    layout->addWidget(m_status);
    layout->addWidget(m_progress);
    layout->addWidget(m_list, 1);

    // Parentless, so its lifetime is not tied to this widget; the destructor aborts and deletes it
    // explicitly.
    m_scanner = new JobListLoader(nullptr);
    connect(m_scanner, &JobListLoader::scanStarted, this, &JobHistoryWindow::onListScanStarted);
    connect(m_scanner, &JobListLoader::dbOpened, this, &JobHistoryWindow::onListDbOpened);
    connect(m_scanner, &JobListLoader::dbUnreadable, this, &JobHistoryWindow::onListDbUnreadable);
    connect(m_scanner, &JobListLoader::jobsChunk, this, &JobHistoryWindow::onListJobsChunk);
    connect(m_scanner, &JobListLoader::scanFinished, this, &JobHistoryWindow::onListScanFinished);
    // The connections above are made before this request, so the scan's first signals already have
    // receivers.
    m_scanner->requestScan(dbFiles, pageSize);

    m_loader = new JobExecutionsLoader(nullptr);
    connect(m_loader, &JobExecutionsLoader::queryStarted, this, &JobHistoryWindow::onQueryStarted);
    connect(m_loader, &JobExecutionsLoader::chunkReady, this, &JobHistoryWindow::onChunkReady);
    connect(m_loader, &JobExecutionsLoader::queryFinished, this, &JobHistoryWindow::onQueryFinished);
    connect(m_loader, &JobExecutionsLoader::error, this, &JobHistoryWindow::onQueryError);
    connect(m_loader, &JobExecutionsLoader::problem, this, &JobHistoryWindow::onQueryProblem);
    // The flag is read by onQueryFinished, which then reports the cancellation and drops the
    // partial analysis.
    connect(m_progress, &ReplayProgress::cancelRequested, this, [this] {
        m_cancelled = true;
        m_loader->abort();
    });

    connect(m_list, &QListWidget::itemPressed, this, &JobHistoryWindow::on_listWidget_itemPressed);
    // Activation also arrives from the keyboard; a double click produces both signals, which
    // openJob collapses into one load.
    connect(m_list, &QListWidget::itemActivated, this, &JobHistoryWindow::on_listWidget_itemPressed);
    KLOG_DEBUG("jobhistory", "JobHistoryWindow::JobHistoryWindow - END");
}

JobHistoryWindow::~JobHistoryWindow()
{
    KLOG_DEBUG("jobhistory", "JobHistoryWindow::~JobHistoryWindow - START");
    // The loaders are stopped and deleted before the analysis is reset, so no chunk arrives for an
    // analysis that is already freed.
    m_loader->abort();
    delete m_loader; // joins its thread; a chunk not taken is freed with it
    m_loader = nullptr;
    m_scanner->abort();
    delete m_scanner;
    m_scanner = nullptr;
    m_analysis.reset();
    KLOG_DEBUG("jobhistory", "JobHistoryWindow::~JobHistoryWindow - END");
}

QStringList JobHistoryWindow::getDbFiles(const QString &folder)
{
    KLOG_DEBUG("jobhistory", "JobHistoryWindow::getDbFiles - START");
    const QDir dir(folder);
    QStringList files;
    // Name order reversed, e.g. a.db, b.db and c.db come back as c.db, b.db, a.db. A folder with
    // no match, or no folder, yields an empty list, which is still passed to the scan.
    for (const QFileInfo &info :
         dir.entryInfoList({QStringLiteral("*.db")}, QDir::Files, QDir::Name | QDir::Reversed))
        files.append(info.absoluteFilePath());
    KLOG_DEBUG("jobhistory", "JobHistoryWindow::getDbFiles - END");
    return files;
}

void JobHistoryWindow::setStatus(const QString &text, StatusTone tone)
{
    m_status->setText(text);
    m_status->setStyleSheet(statusStyleSheet(tone));
    emit statusChanged(text);
}

void JobHistoryWindow::onListScanStarted(int totalDbFiles)
{
    m_dbTotal = totalDbFiles;
    m_dbOpened = 0;
    m_jobsListed = 0;
    // Restarting the timer here makes the throttle count from this status, so progress updates in
    // the next 100 ms are dropped.
    m_throttle.start();
    setStatus(tr("Reading 0/%1 databases").arg(totalDbFiles));
}

// The row count is not used; only the number of opened databases is shown.
void JobHistoryWindow::onListDbOpened(const QString &, int)
{
    ++m_dbOpened;
    updateProgressLabel();
}

void JobHistoryWindow::onListDbUnreadable(const QString &dbFile, const QString &message)
{
    // Parallel lists: the bare file name goes into the status summary, and the message at the same
    // index goes into the tooltip.
    m_unreadable.append(QFileInfo(dbFile).fileName());
    m_unreadableNotes.append(message);
}

void JobHistoryWindow::onListJobsChunk(QList<JobData> *chunk, const QString &)
{
    if (!chunk)
        return;
    // Updates are off while items are added, so the view repaints once per chunk instead of once
    // per item.
    m_list->setUpdatesEnabled(false);
    for (const JobData &job : std::as_const(*chunk)) {
        auto *item = new QListWidgetItem;
        item->setData(Qt::UserRole, QVariant::fromValue(job));
        m_list->addItem(item);
    }
    m_jobsListed += int(chunk->size());
    // This slot owns the chunk and frees it once its jobs are copied into items.
    delete chunk;
    m_list->setUpdatesEnabled(true);
    updateProgressLabel();
    // The scanner is resumed only after this chunk has been added and freed.
    m_scanner->resume();
}

QString JobHistoryWindow::unreadableSummary() const
{
    // Empty when every database was read, so the final status gets no suffix.
    if (m_unreadable.isEmpty())
        return {};
    const QString names = m_unreadable.join(QStringLiteral(", "));
    // E.g. two unreadable files a.db and b.db give " — 2 databases unreadable: a.db, b.db".
    return m_unreadable.size() == 1
               ? tr(" — 1 database unreadable: %1").arg(names)
               : tr(" — %1 databases unreadable: %2").arg(m_unreadable.size()).arg(names);
}

void JobHistoryWindow::onListScanFinished(int totalJobsLoaded)
{
    setStatus((totalJobsLoaded == 1 ? tr("1 job loaded") : tr("%1 jobs loaded").arg(totalJobsLoaded)) +
                  unreadableSummary(),
              m_unreadable.isEmpty() ? StatusTone::Normal : StatusTone::Warning);
    // One message per line; with no unreadable files the join is empty, which clears the tooltip.
    m_status->setToolTip(m_unreadableNotes.join(QLatin1Char('\n')));
}

void JobHistoryWindow::updateProgressLabel()
{
    // A dropped update is not lost for good, because onListScanFinished replaces the status at the
    // end. E.g. calls made 40 ms and then 120 ms after the last shown status: the first is dropped
    // and the second is shown.
    if (!m_status || (m_throttle.isValid() && m_throttle.elapsed() < statusThrottleMs))
        return;
    m_throttle.start();
    setStatus(m_jobsListed == 1 ? tr("Reading %1/%2 databases — 1 job loaded").arg(m_dbOpened).arg(m_dbTotal)
                                : tr("Reading %1/%2 databases — %3 jobs loaded")
                                      .arg(m_dbOpened)
                                      .arg(m_dbTotal)
                                      .arg(m_jobsListed));
}

void JobHistoryWindow::on_listWidget_itemPressed(QListWidgetItem *item)
{
    if (!item)
        return;
    openJob(item->data(Qt::UserRole).value<JobData>());
}

void JobHistoryWindow::openJob(const JobData &job)
{
    const qint64 durationMs =
        job.startTime.isValid() && job.endTime.isValid() ? job.startTime.msecsTo(job.endTime) : -1;
    KLOG_INFO("jobhistory",
              "Job clicked - id=%d db=%s prg=%s name=%s start=%s end=%s durationMs=%lld dataCount=%s", job.id,
              qUtf8Printable(job.dbFile), qUtf8Printable(job.prgName), qUtf8Printable(job.name),
              qUtf8Printable(timeText(job.startTime)), qUtf8Printable(timeText(job.endTime)), durationMs,
              qUtf8Printable(job.dataCount));
    // Jobs with an id below 1 or without a database file are logged but never requested.
    if (job.id < 1 || job.dbFile.isEmpty())
        return;
    // A double click presses and activates the same card: one load is enough.
    const QPair<int, QString> request(job.id, job.dbFile);
    // The key is (id, database file), so the same id in two day databases counts as two requests.
    if (m_pending.contains(request)) {
        KLOG_DEBUG("jobhistory", "job %d of %s is loading already", job.id, qUtf8Printable(job.dbFile));
        return;
    }
    m_pending.append(request);
    setStatus(
        tr("Loading %1 (#%2)...").arg(job.displayName.isEmpty() ? job.name : job.displayName).arg(job.id));
    // m_pending stays in request order, and each finish or error removes the oldest entry,
    // matching answers to requests in the order they were sent.
    m_loader->requestQuery(job.id, job.dbFile);
}

void JobHistoryWindow::discardAnalysis()
{
    m_analysis.reset();
}

void JobHistoryWindow::onQueryStarted(int totalRows, const CJob &baseJob)
{
    KLOG_DEBUG("jobhistory", "JobHistoryWindow::onQueryStarted - START");
    m_baseJob = baseJob;
    // Reports belong to one load, so those of an earlier load must not show up in this one's
    // status.
    m_reports.clear();
    // Drops an analysis left over from an earlier load that did not reach openAnalysis before the
    // new one is made.
    discardAnalysis();
    // No frame parent: the QMainWindow stays top-level until openAnalysis hands it to the host.
    m_analysis =
        std::make_unique<ReplayAnalysis>(m_plotFactory, nullptr, QStringLiteral("JobAnalysisDockWindow"),
                                         QStringLiteral("Job Execution Analysis"), baseJob);
    m_progress->startRows(totalRows);
    KLOG_DEBUG("jobhistory", "JobHistoryWindow::onQueryStarted - END");
    // Resumed only now, so the first chunk finds the analysis already in place.
    m_loader->resume();
}

void JobHistoryWindow::onChunkReady(ReplayChunk *chunk, int chunkIndex, int)
{
    // The loader reads the next chunk while the plots take this one; it is queued behind it.
    m_loader->resume();
    // consumeChunk feeds the analysis, adds the rows to the progress bar and frees the chunk; with
    // no analysis only the rows are counted.
    consumeChunk(m_analysis.get(), chunk, chunkIndex, m_progress);
}

void JobHistoryWindow::onQueryProblem(const QString &message)
{
    m_reports.append(message);
    // Problems accumulate for the running load and are shown together, joined with "; ".
    setStatus(m_reports.join(QStringLiteral("; ")), StatusTone::Warning);
}

void JobHistoryWindow::onQueryError(const QString &message)
{
    if (!m_pending.isEmpty())
        m_pending.removeFirst();
    KLOG_ERROR("jobhistory", "job load failed: %s", qUtf8Printable(message));
    setStatus(tr("Error: %1").arg(message), StatusTone::Error);
    // The bar and the cancel flag are reset only when no request is left, since a later request's
    // load still uses them. The analysis is left for the next onQueryStarted or the destructor to
    // drop.
    if (m_pending.isEmpty()) {
        m_progress->finish();
        m_cancelled = false;
    }
}

void JobHistoryWindow::onQueryFinished(int totalRowsLoaded)
{
    KLOG_DEBUG("jobhistory", "JobHistoryWindow::onQueryFinished - START");
    if (!m_pending.isEmpty())
        m_pending.removeFirst();
    // Read before the flag is reset below, so this load still sees a cancel request made while it
    // ran.
    const bool cancelled = m_cancelled;
    if (m_pending.isEmpty()) {
        m_progress->finish();
        m_cancelled = false;
    }
    // No rows, no analysis or a cancel all end here. When none of these is a cancel and the loader
    // reported problems, the status keeps those warnings instead of "No executions loaded.".
    if (totalRowsLoaded == 0 || !m_analysis || cancelled) {
        discardAnalysis();
        if (cancelled)
            setStatus(tr("Loading cancelled."), StatusTone::Warning);
        else if (m_reports.isEmpty())
            setStatus(tr("No executions loaded."), StatusTone::Warning);
        KLOG_DEBUG("jobhistory", "JobHistoryWindow::onQueryFinished - END (no data)");
        return;
    }
    // Results that the plots leave out are said in the status, a warning only beside the loader's.
    const QString notPlotted = m_analysis->notPlottedText(QStringLiteral("result"));
    openAnalysis();
    // E.g. "120 executions of <key> loaded", then the not-plotted note and the loader's reports,
    // each after " — ".
    QString opened = tr("%1 executions of %2 loaded").arg(totalRowsLoaded).arg(m_baseJob.key());
    if (!notPlotted.isEmpty())
        opened += QStringLiteral(" — ") + notPlotted;
    if (m_reports.isEmpty())
        setStatus(opened);
    else
        setStatus(opened + QStringLiteral(" — ") + m_reports.join(QStringLiteral("; ")), StatusTone::Warning);
    KLOG_DEBUG("jobhistory", "JobHistoryWindow::onQueryFinished - END");
}

void JobHistoryWindow::openAnalysis()
{
    const QString key = m_baseJob.key();
    const QString time =
        QDateTime::fromMSecsSinceEpoch(m_baseJob.lastExecMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QString exportBase = QStringLiteral("%1_%2").arg(key, time);
    // Colons and spaces become '-' and '_' (e.g. "12:30:05" becomes "12-30-05") so the base can be
    // used as a file name; colons are not allowed in Windows file names.
    exportBase.replace(QLatin1Char(':'), QLatin1Char('-')).replace(QLatin1Char(' '), QLatin1Char('_'));
    m_analysis->addDocks(QStringLiteral("%1 [%2]").arg(key, time),
                         QStringLiteral("Unified: %1 [%2]").arg(key, time), exportBase, exportBase);
    m_analysis->finish();
    // The order matters: release() nulls the analysis' frame pointer, so the reset on the next
    // line deletes the ReplayAnalysis but leaves the frame alive for the sub-window.
    QMainWindow *frame = m_analysis->release();
    m_analysis.reset();

    // With no host, or when the host gives no sub-window, the frame is shown as a top-level window
    // instead.
    QMdiSubWindow *sub = m_mainWindow ? m_mainWindow->addSubWindow(frame) : nullptr;
    if (sub) {
        sub->setWindowTitle(QStringLiteral("Job Analysis: %1").arg(key));
        // With the rubber bands off, moving and resizing redraw the window live instead of an
        // outline.
        sub->setOption(QMdiSubWindow::RubberBandResize, false);
        sub->setOption(QMdiSubWindow::RubberBandMove, false);
        // Closing the sub-window deletes it instead of hiding it.
        sub->setAttribute(Qt::WA_DeleteOnClose);
        fitIntoArea(sub, QSize(900, 700));
        sub->show();
    } else {
        qWarning() << (m_mainWindow ? "Failed to create MDI subwindow!"
                                    : "No main window or MDI area available!");
        frame->setAttribute(Qt::WA_DeleteOnClose);
        frame->resize(900, 700);
        frame->show();
    }
    // The frame is the timer's context object, so if the frame is deleted before the delay ends
    // the call is dropped.
    QTimer::singleShot(splitterDelayMs, frame, [frame] { ReplayAnalysis::adjustSplitters(frame); });
    emit analysisOpened(frame);
}
