/*
 * Runs the window of one job: a result table on the left of a splitter and a scrolling column of
 * plot containers on the right, one per ticked result, keyed by result name. Finished runs come in
 * on a receiver thread and are posted to an inbox, which hands batches to the main thread. There
 * each run is kept in a bounded history, given to the plots of its results and optionally streamed
 * as lines, and the table is refreshed. A refresh timer updates the throughput and timing texts
 * and, outside Realtime, draws the points gathered since its last tick. Pause, reset, the refresh
 * rate, PNG and threaded CSV export, and the host's actions are handled here too.
 */
#include "plots/plotwindow.h"
#include "base/appsettings.h"
#include "base/klog.h"
#include "base/translationmgr.h"
#include "jobs/cjobresultpair.h"
#include "jobs/datareceiver.h"
#include "jobs/globaljobreceiver.h"
#include "jobs/jobqueue.h"
#include "jobs/jobtranslation.h"
#include "plots/csvexportjob.h"
#include "plots/customqwtcurve.h"
#include "plots/customqwtcurvedata.h"
#include "plots/jobargumentprompt.h"
#include "plots/plotexport.h"
#include "plots/plotstreamlines.h"
#include "plots/plotwidget.h"
#include "plots/plotwidgetcontainer.h"
#include "plots/plotwidgetdata.h"
#include "plots/resulttablemodel.h"
#include "plots/streaminglinesink.h"
#include "recording/loggingsettings.h"
#include "ui_plotwindow.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMutexLocker>
#include <QPixmap>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QTableView>
#include <QThread>
#include <QVBoxLayout>
#include <cmath>
#include <qwt_plot_canvas.h>

namespace {

const char *const Cat = "plotwindow";
// Tick interval in Realtime mode, in ms.
constexpr int DefaultRefreshMs = 500;
constexpr int PlotMinimumHeight = 120;

// Function-local statics: the editor starts as promptJobArgument and the sink factory starts
// empty; both are shared by every window.
PlotWindow::ArgumentEditor &argumentEditor()
{
    static PlotWindow::ArgumentEditor editor = promptJobArgument;
    return editor;
}

PlotWindow::StreamingSinkFactory &streamingSinkFactory()
{
    static PlotWindow::StreamingSinkFactory factory;
    return factory;
}

// The formats that Mark all and Select All tick.
bool isPlottableFormat(int format)
{
    return format == FormatInteger || format == FormatLong || format == FormatReal;
}

// Paths of CSV files still being written by any window: a second export picks other names.
QSet<QString> &pendingCsvPaths()
{
    static QSet<QString> paths;
    return paths;
}

// Result names in the job's order; sendStreamLines compares them to spot a changed layout.
QList<QByteArray> resultNames(const CJob &job)
{
    QList<QByteArray> names;
    names.reserve(job.resultCount());
    for (const CJobResult &r : job.results)
        names << r.name;
    return names;
}

} // namespace

void PlotWindow::setArgumentEditor(ArgumentEditor editor)
{
    // An empty editor restores the default prompt, so the stored editor is never empty.
    argumentEditor() = editor ? std::move(editor) : ArgumentEditor(promptJobArgument);
}

void PlotWindow::setStreamingSinkFactory(StreamingSinkFactory factory)
{
    // With an empty factory the streaming button does nothing.
    streamingSinkFactory() = std::move(factory);
}

PlotWindow::PlotWindow(const CJob &job, QWidget *parent)
    : QWidget(parent), m_handoffTimer(QStringLiteral("PlotWindow::handleJobResult"), 2000), m_job(job),
      ui(new Ui::PlotWindow),
      m_inbox(this, [this](const QList<JobPtr> &jobs) { handleJobResultsMainThread(jobs); })
{
    KLOG_DEBUG(Cat, ">plotWindow");
    setAttribute(Qt::WA_DeleteOnClose);
    m_translator = TranslationMgr::getInstance();
    // Read now but applied only after the refresh combo has its items.
    const QVariant storedFps = AppSettings::instance().value(QStringLiteral("graph"), QStringLiteral("FPS"));
    m_threads =
        AppSettings::instance().value(QStringLiteral("graph"), QStringLiteral("threads"), false).toBool();
    m_maxCurvePoints = AppSettings::instance()
                           .value(QStringLiteral("graph"), QStringLiteral("maxCurvePoints"),
                                  int(CustomQwtCurveData::DefaultMaxPoints))
                           .toInt();
    // The history keeps at most as many runs as one curve keeps points.
    m_history.setMaxRuns(m_maxCurvePoints);
    // The setting is in MiB and is shifted left by 20 to get bytes (64 becomes 67108864); the
    // default is DefaultMaxBytes shifted right by 20 into MiB.
    m_history.setMaxBytes(AppSettings::instance()
                              .value(QStringLiteral("graph"), QStringLiteral("historyMB"),
                                     int(PlotHistory::DefaultMaxBytes >> 20))
                              .toLongLong()
                          << 20);
    // Single shot, and each resize event restarts it, so resizeDone runs once, after the last
    // resize.
    m_resizeTimer.setSingleShot(true);
    connect(&m_resizeTimer, &QTimer::timeout, this, &PlotWindow::resizeDone);
    connect(&m_refreshTimer, &QTimer::timeout, this, &PlotWindow::timerTimeout);
    m_refreshTimer.setInterval(DefaultRefreshMs);

    ui->setupUi(this);
    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    // The plots take the theme's colours (PlotWidget::applyPalette); nothing here is fixed.
    auto *inner = new QWidget(m_scrollArea);
    m_plotColumn = new QVBoxLayout(inner);
    m_plotColumn->setSpacing(0);
    m_plotColumn->setContentsMargins(0, 0, 0, 0);
    // Shown while no plot exists: addPlotWidget hides it, and removePlotWidget shows it again when
    // the map is empty.
    m_emptyHint = new QLabel(tr("Tick a result in the table to plot it."), inner);
    m_emptyHint->setObjectName(QStringLiteral("emptyHint"));
    m_emptyHint->setAlignment(Qt::AlignCenter);
    m_emptyHint->setMinimumHeight(80);
    m_plotColumn->addWidget(m_emptyHint);
    // The stretch stays last: plots are inserted before it at count() - 1.
    m_plotColumn->addStretch();
    m_scrollArea->setWidget(inner);
    ui->splitter->addWidget(m_scrollArea);
    ui->splitter->setStretchFactor(0, 3);
    ui->splitter->setStretchFactor(1, 7);
    // A 30/70 split of the current width; the stretch factors keep that ratio as the window grows.
    ui->splitter->setSizes({3 * width() / 10, 7 * width() / 10});
    // A horizontal splitter only prefers its height: without this the status row takes half the spare.
    ui->verticalLayout_5->setStretchFactor(ui->splitter, 1);
    ui->btnStreaming->hide();
    // A new font refits the columns: the table takes the room they need again.
    connect(ui->tableView, &ResultTableView::columnsFollowedFont, this, &PlotWindow::fitTableWidth);
    // A share the user dragged to is kept through later fits.
    connect(ui->splitter, &QSplitter::splitterMoved, this, [this] {
        // The width both panes share; the table's fraction of it is what fitTableWidth starts
        // from.
        const int total = ui->splitter->width() - ui->splitter->handleWidth();
        if (total > 0)
            m_userTableShare = double(ui->splitter->sizes().value(0)) / total;
    });
    setWindowTitle(QString::fromUtf8(m_job.title));

    {
        // While blocked, filling the combo does not fire currentIndexChanged, which would store
        // the FPS setting before the stored value is applied.
        const QSignalBlocker block(ui->cmbRefreshRate);
        // The item data is the rate in Hz; Realtime carries 1, which applyRefreshSetting never
        // picks (it needs more than 1).
        ui->cmbRefreshRate->addItem(QStringLiteral("Realtime"), 1);
        for (int hz : {2, 5, 10, 20, 50})
            ui->cmbRefreshRate->addItem(QStringLiteral("%1Hz").arg(hz), hz);
        ui->cmbRefreshRate->setCurrentIndex(0);
    }
    applyRefreshSetting(storedFps);

    // Space pauses wherever the focus is in the window (the result table would toggle a check
    // box); a text field keeps it, as it claims printable keys before shortcuts.
    auto *pause = new QShortcut(QKeySequence(Qt::Key_Space), this);
    // Fires for focus anywhere inside this window's widget tree.
    pause->setContext(Qt::WidgetWithChildrenShortcut);
    connect(pause, &QShortcut::activated, this, &PlotWindow::togglePause);
    // A click on the plots gives the window the focus, so its keys work there too.
    setFocusPolicy(Qt::ClickFocus);

    m_exportLabel = new QLabel(this);
    m_exportLabel->setObjectName(QStringLiteral("lblExport"));
    // Ignored width: a long message cannot widen the window, and showExportStatus elides it
    // instead.
    m_exportLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_exportLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_exportLabel->hide();
    // The filter elides the message again on every resize of the label.
    m_exportLabel->installEventFilter(this);
    ui->gridLayout->addWidget(m_exportLabel, 1, 0, 1, 3);
    ui->btnThroughPut->hide();

    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &PlotWindow::contextMenu);
    // The locale's decimal separator is handed to the CSV export.
    m_decimalPoint = QLocale().decimalPoint().at(0);
    connect(ui->tableView->resultModel(), &ResultTableModel::itemChecked, this, &PlotWindow::onItemChecked);
    m_filterModel = new QSortFilterProxyModel(this);
    m_filterModel->setSourceModel(ui->tableView->resultModel());
    // Applies the current filter text, which also puts the proxy model on the view.
    on_txtFilter_textChanged(ui->txtFilter->text());
    ui->tableView->horizontalHeader()->setStretchLastSection(true);
    KLOG_DEBUG(Cat, "<plotWindow");
    ui->chkTranslate->setChecked(AppSettings::instance()
                                     .value(QStringLiteral("plotwindow"), QStringLiteral("translate"), false)
                                     .toBool());
    updateHostButtons();

    // Runs start to reach handleJobResult from here on.
    m_receiver = DataReceiver::attach(*this, &m_job, 2);
    m_throughputClock.start();
    ui->lblThroughPut->setText(tr("Waiting for data..."));
    ui->lblJobTime->clear();
    ui->lblUI->clear();
    ui->lblReadyWait->clear();
    setStatusText(tr("Not connected / no data yet"));

    // The status row keeps a gap between its texts and each time text whole; the status gives way
    // first and shows all of itself as tool tip.
    ui->gridLayout->setHorizontalSpacing(12);
    ui->gridLayout_2->setHorizontalSpacing(12);
    ui->errorStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    for (QLabel *label : {ui->lblReadyWait, ui->lblUI, ui->lblThroughPut, ui->lblJobTime})
        label->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
}

// Called for every finished run: the same text again changes nothing.
void PlotWindow::setStatusText(const QString &text)
{
    // The same text again triggers no relayout and no tool tip change.
    if (ui->errorStatus->text() == text)
        return;
    ui->errorStatus->setText(text);
    ui->errorStatus->setToolTip(text.trimmed());
}

PlotWindow::~PlotWindow()
{
    // The job leaves the global receiver and the data receiver is detached before the table is
    // cleared.
    GlobalJobReceiver::instance()->removeJob(m_job);
    DataReceiver::detach(m_receiver);
    m_receiver = nullptr;
    ui->tableView->clear();
    KLOG_DEBUG(Cat, "~PlotWindow");
}

void PlotWindow::setMainWnd(PlotWindowHost *host)
{
    m_host = host;
    updateHostButtons();
}

void PlotWindow::updateHostButtons()
{
    // A button shows only while a host is set and provides its action; setMainWnd calls this
    // again.
    const auto provided = [this](PlotWindowHost::Action a) { return m_host && m_host->provides(a); };
    ui->btnMultiCurve->setVisible(provided(PlotWindowHost::Action::MultiCurve));
    ui->btnGauge->setVisible(provided(PlotWindowHost::Action::Gauges));
    ui->btnDataLog->setVisible(provided(PlotWindowHost::Action::DataLog));
}

// Receiver thread: nothing of the window is touched here, only the shared pointer travels.
void PlotWindow::handleJobResult(JobPtr job)
{
    m_inbox.post(std::move(job));
}

void PlotWindow::onNewJob(const CJob *job)
{
    if (!job)
        return;
    // On the window's thread the job is handled at once. Otherwise the lambda holds its own copy,
    // so the pointed-to job is not read after this call returns.
    if (QThread::currentThread() == thread()) {
        onNewJobMainThread(*job);
        return;
    }
    CJob copy = *job;
    QMetaObject::invokeMethod(
        this, [this, copy] { onNewJobMainThread(copy); }, Qt::QueuedConnection);
}

void PlotWindow::handleJobResultMainThread(JobPtr job)
{
    handleJobResultsMainThread({job});
}

// Every job's points first, then one drawing of each plot they reached and the table of the last.
void PlotWindow::handleJobResultsMainThread(const QList<JobPtr> &jobs)
{
    // Times the whole handoff of the batch.
    PerfTimer::Scope timing(&m_handoffTimer);
    for (const JobPtr &job : jobs) {
        // Every run goes into the history, even with no plot or sink, so a result ticked later
        // starts with its past points.
        if (job)
            keepHistory(*job);
    }
    // With neither plots nor a sink there is nothing more to do with the batch.
    if (!m_streamingSink && m_plotMap.isEmpty())
        return;
    QList<PlotWidget *> updated;
    JobPtr last;
    for (const JobPtr &job : jobs) {
        if (!job)
            continue;
        last = job;
        for (const CJobResult &result : std::as_const(job->results)) {
            // Results without a plot of their name are skipped.
            PlotWidgetContainer *container = m_plotMap.value(QString::fromUtf8(result.name), nullptr);
            if (!container)
                continue;
            container->widget()->onJobResultUpdated(result, *job, 0);
            // Each plot is listed once, so it is drawn once per batch however many jobs reached
            // it.
            if (!updated.contains(container->widget()))
                updated << container->widget();
        }
        if (m_streamingSink)
            sendStreamLines(*job);
    }
    // Outside Realtime, drawing and the table are left to the refresh timer.
    if (!last || !m_realtime)
        return;
    for (PlotWidget *plot : std::as_const(updated))
        plot->drawNewPoints(plot->curveAt(0));
    // During a resize the table is not touched; otherwise it shows only the last job of the batch.
    if (!m_resizing) {
        CJob copy = *last;
        ui->tableView->updateJobResults(copy, true);
        ui->tableView->resultModel()->emitDataChanged(true);
    }
}

// A meta line first after every authentication and whenever the job's result layout changed.
void PlotWindow::sendStreamLines(const CJob &job)
{
    const QList<QByteArray> layout = resultNames(job);
    // The meta line carries the translated names; the values line is built from the job as it
    // came.
    if (m_sendMeta || layout != m_streamedLayout) {
        m_sendMeta = false;
        m_streamedLayout = layout;
        CJob translated = job;
        translateJobResults(translated);
        m_streamingSink->sendData(PlotStreamLines::metaLine(translated));
    }
    m_streamingSink->sendData(PlotStreamLines::valuesLine(job, QDateTime::currentMSecsSinceEpoch()));
}

void PlotWindow::setStreamingSink(StreamingLineSink *sink)
{
    m_streamingSink = sink;
    // A new sink gets a meta line before its first values.
    m_sendMeta = true;
}

void PlotWindow::on_btnStreaming_clicked()
{
    if (!m_streamingSink) {
        if (!streamingSinkFactory())
            return;
        setStreamingSink(streamingSinkFactory()(this));
    }
    // The sink is shown only if it is also a widget.
    if (auto *dialog = dynamic_cast<QWidget *>(m_streamingSink)) {
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
    }
}

void PlotWindow::onJobFinished(CJob job, int result)
{
    // The window's job on its own ECU: another ECU may run a job of the same name.
    if (job != m_job)
        return;
    // A failure with an empty error text leaves the status as it was.
    if (result == 0)
        setStatusText(tr("Status: OK"));
    else if (!job.errorText.isEmpty())
        setStatusText(QStringLiteral("  Error: ") + QString::fromUtf8(job.errorText));
    // A failed run adds no points and no history.
    if (result != 0)
        return;
    keepHistory(job);
    QList<PlotWidget *> updated;
    for (const CJobResult &r : std::as_const(job.results)) {
        if (PlotWidgetContainer *container = m_plotMap.value(QString::fromUtf8(r.name), nullptr)) {
            container->widget()->onJobResultUpdated(r, job, 0);
            updated << container->widget();
        }
    }
    // Outside Realtime the refresh timer draws the points and fills the table.
    if (!m_realtime)
        return;
    for (PlotWidget *plot : std::as_const(updated))
        plot->drawNewPoints(plot->curveAt(0));
    ui->tableView->updateJobResults(job, true);
    ui->tableView->resultModel()->emitDataChanged(true);
}

void PlotWindow::timerTimeout()
{
    if (!m_receiver)
        return;
    const quint64 count = m_receiver->receivedCount();
    // A rising count restarts the quiet clock.
    if (count > m_receivedCount) {
        m_receivedCount = count;
        m_dataClock.restart();
    }
    if (count == 0) {
        ui->lblThroughPut->setText(tr("Waiting for data..."));
    } else {
        const qint64 quiet = m_dataClock.isValid() ? m_dataClock.elapsed() : 0;
        // After more than 3000 ms without a new message the quiet time is shown instead: 4500 ms
        // reads "No data for 4.5 s".
        if (quiet > 3000) {
            ui->lblThroughPut->setText(tr("No data for %1 s").arg(double(quiet) / 1000.0, 0, 'f', 1));
        } else {
            // At least 1 ms, so the division below always has a divisor.
            const qint64 elapsed = std::max<qint64>(m_throughputClock.elapsed(), 1);
            // Messages since the base over the elapsed ms, times 1000: 250 messages in 5000 ms
            // give 50.0. min keeps the difference from going below 0 when the base exceeds the
            // count.
            const float rate = float(count - std::min(count, m_throughputBase)) / float(elapsed) * 1000.0f;
            ui->lblThroughPut->setText(tr("%1 msg / sec").arg(double(rate), 8, 'f', 1));
        }
    }
    if (const JobPtr latest = m_receiver->lastJob()) {
        showJobTimes(*latest);
        // A new job refreshes the table, which also draws the plots; the same job again only
        // draws.
        if (latest != m_tickJob) {
            m_tickJob = latest;
            updateResultsTableWithJob(*latest, true);
        } else {
            // The table shows this job already; points handed over since the last tick are drawn.
            drawNewPointsOfAllPlots();
        }
    }
}

void PlotWindow::drawNewPointsOfAllPlots()
{
    for (PlotWidgetContainer *container : std::as_const(m_plotMap)) {
        PlotWidget *plot = container->widget();
        if (CustomQwtCurve *curve = plot->curveAt(0))
            plot->drawNewPoints(curve);
    }
}

void PlotWindow::showJobTimes(const CJob &job)
{
    // While paused, job time, UI age and status keep their values, so "Paused" stays; the read
    // wait is still updated.
    if (!m_paused) {
        ui->lblJobTime->setText(QString::asprintf("Job: % 4lld ms", qlonglong(job.execTimeMs)));
        // Both sides are ms since the epoch, so this is the age of the run.
        const qint64 sinceRun = QDateTime::currentMSecsSinceEpoch() - job.lastExecMs;
        ui->lblUI->setText(QString::asprintf("UI: % 4lld ms", qlonglong(sinceRun)));
        setStatusText(job.errorText.isEmpty()
                          ? tr("Job: OK")
                          : QStringLiteral("  Error: ") + QString::fromUtf8(job.errorText));
    }
    ui->lblReadyWait->setText(
        job.hasTelegram() ? QString::asprintf("RWait: % 4lld ms", qlonglong(job.readWaitMs)) : QString());
}

void PlotWindow::updateResultsTableWithJob(CJob job, bool onlyValues)
{
    KLOG_DEBUG(Cat, ">updateResultsTableWithJob,res count:%d", job.resultCount());
    // Names are translated only on a full update; a values-only update keeps the names in the
    // table.
    if (!onlyValues && ui->chkTranslate->isChecked())
        translateJobResults(job);
    // The plots of the job's results draw their new points before the table takes the values.
    for (const CJobResult &r : std::as_const(job.results)) {
        if (PlotWidgetContainer *container = m_plotMap.value(QString::fromUtf8(r.name), nullptr)) {
            PlotWidget *plot = container->widget();
            if (CustomQwtCurve *curve = plot->curveAt(0))
                plot->drawNewPoints(curve);
        }
    }
    ui->tableView->updateJobResults(job, onlyValues);
    ui->tableView->resultModel()->emitDataChanged(onlyValues);
    KLOG_DEBUG(Cat, "<updateResultsTableWithJob");
}

void PlotWindow::onNewJobMainThread(CJob job)
{
    // Every plot is removed and the table rebuilt for the job, then filled with names and values.
    createTableItems(job);
    updateResultsTableWithJob(job, false);
    ui->tableView->resizeColumnToContents(0);
    ui->tableView->resizeColumnToContents(1);
    fitTableWidth();
}

void PlotWindow::fitTableWidth()
{
    QTableView *table = ui->tableView;
    // Name and unit to their texts; the value, the stretched last column, keeps filling the rest
    // (sized to its text it would leave an empty band beside it until the next resize).
    int names = 0;
    // At most the first two columns, the name and the unit.
    for (int column = 0; column < std::min(2, table->model()->columnCount()); ++column) {
        table->resizeColumnToContents(column);
        names += table->columnWidth(column);
    }
    // The value's width is the larger of its content and its header hint; with no third column it
    // is 0.
    const int valueText = table->model()->columnCount() > 2
                              ? std::max(static_cast<const QAbstractItemView *>(table)->sizeHintForColumn(2),
                                         table->horizontalHeader()->sectionSizeHint(2))
                              : 0;
    // Values change with every run: leave room for a longer one than the first.
    const int valueRoom = table->fontMetrics().horizontalAdvance(QStringLiteral("-000000.000"));
    // Both frame edges, a vertical scroll bar's width and 12 px of margin.
    const int chrome = table->frameWidth() * 2 + table->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 12;
    // The header stretches the last column only down to the width it had before (its default
    // section size), more than a short value takes: give it the value's own width instead, so
    // that it shrinks into a table fitted as above. A long value is still elided beyond a
    // number's room.
    if (table->model()->columnCount() > 2)
        table->horizontalHeader()->resizeSection(
            2, std::max(table->horizontalHeader()->sectionSizeHint(2), std::min(valueText, valueRoom)));
    const int needed = chrome + names + std::max(valueText, valueRoom);
    const int total = ui->splitter->width() - ui->splitter->handleWidth();
    const QList<int> sizes = ui->splitter->sizes();
    if (total <= 0 || sizes.size() < 2)
        return;
    // The share the user dragged to, else the window's own; the table grows from it to what its
    // columns need, up to 3/5, and goes back to it when they need less (a smaller font).
    const int base = m_userTableShare > 0 ? int(std::lround(m_userTableShare * total)) : total * 3 / 10;
    // With total 1000 and no dragged share the base is 300: needing 450 gives 450, needing 900 is
    // capped at 600, and needing 200 keeps 300.
    const int tableWidth = std::max(base, std::min(needed, total * 3 / 5));
    // Sizes are set only when they differ by more than 1 px, so a refit with the same result does
    // not move the splitter.
    if (std::abs(sizes.first() - tableWidth) > 1)
        ui->splitter->setSizes({tableWidth, total - tableWidth});
    // A long value (a binary dump) is elided in the last column. Only where the names and a
    // number's room do not fit (a large font) do the names give way too.
    const int over = chrome + names + valueRoom - tableWidth;
    // The name column gives up the overflow, but not below its header hint or 12 average
    // characters.
    if (over > 0) {
        const int least = std::max(table->horizontalHeader()->sectionSizeHint(0),
                                   table->fontMetrics().averageCharWidth() * 12);
        table->setColumnWidth(0, std::max(least, table->columnWidth(0) - over));
    }
}

void PlotWindow::createTableItems(CJob &job)
{
    KLOG_DEBUG(Cat, ">createTableItems, rows:%d", ui->tableView->rowCount());
    // The keys are copied first because each removal takes its entry out of the map.
    const QStringList names = m_plotMap.keys();
    for (const QString &name : names)
        removePlotWidget(name);
    KLOG_DEBUG(Cat, "  plotWidgets count:%d", int(m_plotMap.size()));
    KLOG_DEBUG(Cat, "  view rowcount after remove:%d", ui->tableView->rowCount());
    ui->tableView->resetModel(job);
    ui->tableView->setCurrentJob(job);
    // The reset put the table's own model back on the view: keep the user's filter.
    on_txtFilter_textChanged(ui->txtFilter->text());
    // A rebuilt table sends the meta line again before the next values.
    m_sendMeta = true;
    KLOG_DEBUG(Cat, "<createTableItems");
}

void PlotWindow::onItemChecked(int row, int col, Qt::CheckState state)
{
    // Only the check box column adds or removes plots.
    if (col != 0)
        return;
    const CJobResult result = ui->tableView->resultModel()->valueAt(row, 0).value<CJobResult>();
    // A row without a result changes nothing.
    if (result.name.isEmpty())
        return;
    if (state == Qt::Checked)
        addPlotWidget(result);
    else
        removePlotWidget(QString::fromUtf8(result.name));
}

void PlotWindow::addPlotWidget(const CJobResult &result)
{
    // The mutex guards the map; it is released before the signal is emitted.
    QMutexLocker lock(&m_plotMapMutex);
    const QString name = QString::fromUtf8(result.name);
    KLOG_DEBUG(Cat, ">addPlotWidget:%s", qUtf8Printable(name));
    if (m_plotMap.contains(name)) {
        KLOG_DEBUG(Cat, "result already exists");
        return;
    }
    KLOG_DEBUG(Cat, "result NOT FOUND");
    QElapsedTimer clock;
    clock.start();
    auto *container = new PlotWidgetContainer(this, m_threads);
    container->setMinimumHeight(PlotMinimumHeight);
    KLOG_DEBUG(Cat, "  PlotWidgetContainer created in %d ms", int(clock.restart()));
    PlotWidget *plot = container->widget();
    plot->setAcceptAllResults(true);
    plot->setMaxCurvePoints(m_maxCurvePoints);
    plot->feeder()->setColourSlots(m_colourSlots);
    // A plot ticked before any run has arrived starts the window's time now.
    if (m_startTime == 0)
        m_startTime = QDateTime::currentMSecsSinceEpoch();
    plot->setStartTime(m_startTime);
    CJobResultPair pair(m_job, result.name);
    pair.resultDisplayName = result.displayName;
    pair.result = result;
    KLOG_DEBUG(Cat, ">adding pair: %s:%s", qUtf8Printable(pair.jobKey), pair.resultName.constData());
    container->setJobInfo(pair);
    // The history fills the plot before it is put in the map and in the column.
    fillFromHistory(plot, result.name);
    KLOG_DEBUG(Cat, "  addCurve in %d ms", int(clock.restart()));
    m_plotMap.insert(name, container);
    // The plots share the column's height; the trailing stretch only takes what they leave.
    m_plotColumn->insertWidget(m_plotColumn->count() - 1, container, 1);
    m_emptyHint->hide();
    KLOG_DEBUG(Cat, "  addWidget in %d ms", int(clock.restart()));
    lock.unlock();
    emit plotWidgetStatusChanged(0, m_job, name);
    KLOG_DEBUG(Cat, "<addPlotWidget");
}

void PlotWindow::removePlotWidget(const QString &name)
{
    QMutexLocker lock(&m_plotMapMutex);
    KLOG_DEBUG(Cat, ">removePlotWidget:%s", qUtf8Printable(name));
    // take removes the entry and returns it; an unknown name gives null, and then nothing is
    // emitted.
    PlotWidgetContainer *container = m_plotMap.take(name);
    if (container) {
        m_plotColumn->removeWidget(container);
        container->hide();
        // deleteLater leaves the deletion to the event loop, after the current handlers have
        // returned.
        container->deleteLater();
        m_emptyHint->setVisible(m_plotMap.isEmpty());
        KLOG_DEBUG(Cat, " remove really:%s", qUtf8Printable(name));
        lock.unlock();
        emit plotWidgetStatusChanged(0, m_job, name);
    }
    KLOG_DEBUG(Cat, "<removePlotWidget");
}

void PlotWindow::resetPlotWidgets()
{
    // Every plot, and what a result ticked later gets, starts again now.
    m_history.clear();
    // Plots ticked later are given this new start time too.
    m_startTime = QDateTime::currentMSecsSinceEpoch();
    for (PlotWidgetContainer *container : std::as_const(m_plotMap)) {
        container->widget()->resetPlot();
        container->widget()->setStartTime(m_startTime);
        container->widget()->replot();
    }
}

// The window's start time is the first run it received; from then on every result's points are
// kept (within the history's bound), whether or not the result is plotted yet.
void PlotWindow::keepHistory(const CJob &job)
{
    // The first run kept sets the window's start time.
    if (m_startTime == 0)
        m_startTime = job.lastExecMs;
    // Runs that ended before the start time, as after a reset, are not kept.
    if (job.lastExecMs < m_startTime)
        return;
    m_history.append(job.lastExecMs, job.results);
}

// A new plot starts with the result's kept points since the window's start time.
void PlotWindow::fillFromHistory(PlotWidget *plot, const QByteArray &name)
{
    // Only the result's points since the window's start time.
    const PlotHistory::Series series = m_history.series(name, m_startTime);
    const qsizetype n = series.x.size();
    if (n == 0)
        return;
    CustomQwtCurve *curve = plot->feeder()->curveFor(plot->feeder()->pairFor(m_job, name));
    // Runs end where the kept runs end (pauses), as they did when the points came.
    QList<qsizetype> starts = series.gaps;
    // n closes the last run: with n = 10 and gaps {4, 7} the runs are [0,4), [4,7) and [7,10), and
    // a gap is marked before the second and the third.
    starts.append(n);
    qsizetype from = 0;
    for (const qsizetype to : std::as_const(starts)) {
        if (from > 0)
            curve->curveData()->markGap();
        if (to > from)
            curve->appendPoints(series.x.constData() + from, series.y.constData() + from, to - from);
        from = to;
    }
    // The feeder's newest time becomes the last kept x.
    plot->feeder()->setNewestTime(qint64(series.x.last()));
    plot->replot();
}

void PlotWindow::setStartTime(qint64 startTime)
{
    KLOG_DEBUG(Cat, "setStartTime:%lld", startTime);
    m_startTime = startTime;
    for (PlotWidgetContainer *container : std::as_const(m_plotMap))
        container->widget()->setStartTime(startTime);
}

void PlotWindow::throughPutClicked()
{
    // The rate counts again from now, against the count received so far.
    m_throughputClock.restart();
    m_throughputBase = m_receiver ? m_receiver->receivedCount() : 0;
}

void PlotWindow::on_btnMarkAll_clicked()
{
    // The button's own text is the state, compared with the untranslated "Mark all".
    if (ui->btnMarkAll->text() == QLatin1String("Mark all")) {
        setAllChecked(true);
        ui->btnMarkAll->setText(QStringLiteral("Unmark"));
    } else {
        setAllChecked(false);
        ui->btnMarkAll->setText(QStringLiteral("Mark all"));
    }
}

// Only integer, long and real results are marked; the others can be checked by hand.
void PlotWindow::setAllChecked(bool checked)
{
    // Repaints are held off during the bulk change and the scroll area's signals are blocked; both
    // are restored afterwards.
    m_scrollArea->setUpdatesEnabled(false);
    const bool blocked = m_scrollArea->blockSignals(true);
    for (int row = 0; row < m_filterModel->rowCount(); ++row) {
        const QModelIndex index = m_filterModel->index(row, 0);
        // UserRole gives the row's CJobResult through the proxy.
        const CJobResult result = m_filterModel->data(index, Qt::UserRole).value<CJobResult>();
        if (!isPlottableFormat(result.format))
            continue;
        // Set through the proxy, so only rows that match the filter change.
        m_filterModel->setData(index, checked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    }
    m_scrollArea->blockSignals(blocked);
    m_scrollArea->setUpdatesEnabled(true);
}

void PlotWindow::on_txtFilter_textChanged(const QString &text)
{
    // Matched without regard to case against column 0, the name.
    QRegularExpression expression(text, QRegularExpression::CaseInsensitiveOption);
    if (!expression.isValid()) // half-typed pattern: match the text as it stands
        expression.setPattern(QRegularExpression::escape(text));
    m_filterModel->setFilterKeyColumn(0);
    m_filterModel->setFilterRegularExpression(expression);
    // The view gets the proxy only if it does not have it already.
    if (ui->tableView->model() != m_filterModel)
        ui->tableView->setModel(m_filterModel);
    ui->tableView->resizeColumnsToContents();
    ui->tableView->horizontalHeader()->setStretchLastSection(true);
}

void PlotWindow::setRealtimeMode()
{
    m_realtime = true;
    // The tick keeps the status texts current; points are drawn as each job arrives.
    m_refreshTimer.setInterval(DefaultRefreshMs);
    m_refreshTimer.start();
}

void PlotWindow::setRefreshRate(int hz)
{
    m_realtime = false;
    // 1000 / hz ms: 5 Hz gives 200 ms and 50 Hz gives 20 ms. Both callers pass only hz above 0.
    m_refreshTimer.setInterval(1000 / hz);
    m_refreshTimer.start();
}

void PlotWindow::on_cmbRefreshRate_currentIndexChanged(int index)
{
    // Index -1 (an emptied combo) gives 0 Hz.
    const int hz = index >= 0 ? ui->cmbRefreshRate->itemData(index).toInt() : 0;
    // Realtime for index 0 or a rate that is not positive; only index 0 is stored as "realtime".
    if (index <= 0 || hz <= 0) {
        setRealtimeMode();
        if (index == 0)
            AppSettings::instance().setValue(QStringLiteral("graph"), QStringLiteral("FPS"),
                                             QStringLiteral("realtime"));
        return;
    }
    setRefreshRate(hz);
    AppSettings::instance().setValue(QStringLiteral("graph"), QStringLiteral("FPS"), hz);
}

// A stored rate that is no entry of the combo (or no setting at all) means Realtime.
void PlotWindow::applyRefreshSetting(const QVariant &stored)
{
    const QString text = stored.toString().trimmed();
    bool isNumber = false;
    const int hz = text.toInt(&isNumber);
    // "5" picks the 5Hz entry; "1", "7" or text that is no number give -1 and end in Realtime.
    const int index = isNumber && hz > 1 ? ui->cmbRefreshRate->findData(hz) : -1;
    if (index > 0) {
        ui->cmbRefreshRate->setCurrentIndex(index);
        return;
    }
    // A warning only for a number that is not offered or for other text; an empty setting or
    // "realtime" passes without one.
    if (isNumber || (!text.isEmpty() && text.compare(QLatin1String("realtime"), Qt::CaseInsensitive) != 0))
        KLOG_WARN(Cat, "refresh rate setting '%s' is not offered, using Realtime", qUtf8Printable(text));
    // Blocked, so selecting Realtime here does not store the setting again.
    const QSignalBlocker block(ui->cmbRefreshRate);
    ui->cmbRefreshRate->setCurrentIndex(0);
    setRealtimeMode();
}

// The plot makes the colour readable on its canvas (PlotWidget::applyCurvePen), also when the
// theme changes later.
void PlotWindow::setCurvesPaused(bool paused)
{
    for (PlotWidgetContainer *container : std::as_const(m_plotMap)) {
        PlotWidget *plot = container->widget();
        if (CustomQwtCurve *curve = plot->curveAt(0)) {
            // The pen is rebuilt from the nominal colour at width 2 before it is held grey or
            // released.
            curve->setPen(
                QPen(QBrush(curve->nominalColor()), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
            if (paused)
                curve->holdPen(Qt::gray, 2);
            else
                curve->releasePen();
            plot->applyCurvePen(curve);
            plot->replot();
        }
    }
}

void PlotWindow::togglePause()
{
    if (!m_paused) {
        m_paused = true;
        setStatusText(tr("Paused"));
        // Taking the job out of the queue stops its polling; resuming queues a copy again.
        JobQueue::instance()->removeJob(m_job);
        setCurvesPaused(true);
    } else {
        m_paused = false;
        setCurvesPaused(false);
        // No line bridges the pause: the first point after it starts a new run.
        for (PlotWidgetContainer *container : std::as_const(m_plotMap)) {
            // A gap on each plot's first curve and in the history, so neither the plot nor a later
            // fill from history joins the points across the pause.
            if (CustomQwtCurve *curve = container->widget()->curveAt(0))
                curve->curveData()->markGap();
        }
        m_history.markGap();
        CJob queued = m_job;
        JobQueue::instance()->addJob(queued);
    }
}

// Ctrl+E and Ctrl+S are the window's own keys even where the main window has a shortcut on them.
bool PlotWindow::event(QEvent *event)
{
    // Accepting the override delivers Ctrl+E and Ctrl+S as key presses to keyPressEvent.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->modifiers() == Qt::ControlModifier && (key->key() == Qt::Key_E || key->key() == Qt::Key_S)) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void PlotWindow::keyPressEvent(QKeyEvent *event)
{
    KLOG_DEBUG(Cat, "PlotWindow::keyPressEvent:%d", event->key());
    // Every other Ctrl combination is taken here and not passed on.
    if (event->modifiers() == Qt::ControlModifier) {
        if (event->key() == Qt::Key_E)
            exportPng();
        else if (event->key() == Qt::Key_S)
            exportCsv();
        return;
    }
    if (event->key() == Qt::Key_Space)
        togglePause();
    else if (event->key() == Qt::Key_R || event->key() == Qt::Key_F1)
        resetPlotWidgets();
    else
        QWidget::keyPressEvent(event);
}

void PlotWindow::contextMenu(const QPoint &pos)
{
    QMenu menu(this);
    // The untranslated text is the action's data, so runContextAction matches it in any language.
    for (const char *text : {"Job parameters", "Reset graph", "Screenshot", "Save CSV", "Select All"})
        menu.addAction(tr(text))->setData(QString::fromLatin1(text));
    QMenu *speed = menu.addMenu(tr("Display refresh speed"));
    for (const char *text : {"Realtime", "2Hz", "5Hz", "10Hz", "20Hz", "50Hz"})
        speed->addAction(tr(text))->setData(QString::fromLatin1(text));
    if (QAction *chosen = menu.exec(mapToGlobal(pos)))
        runContextAction(chosen->data().toString());
}

void PlotWindow::runContextAction(const QString &text)
{
    if (text == QLatin1String("Job parameters")) {
        const QString old = QString::fromUtf8(m_job.argument);
        // A cancelled edit (no value) keeps the old argument; the job is queued again either way.
        const std::optional<QString> edited = argumentEditor()(this, old);
        m_job.argument = edited.value_or(old).toUtf8();
        KLOG_DEBUG(Cat, "after dialog, argument=%s", m_job.argument.constData());
        // Removed and added again so the queue takes the job with its current argument.
        JobQueue::instance()->removeJob(m_job);
        CJob queued = m_job;
        JobQueue::instance()->addJob(queued);
    } else if (text == QLatin1String("Reset graph")) {
        resetPlotWidgets();
    } else if (text == QLatin1String("Screenshot")) {
        exportPng();
    } else if (text == QLatin1String("Save CSV")) {
        exportCsv();
    } else if (text == QLatin1String("Select All")) {
        setAllChecked(true);
    } else if (text == QLatin1String("Realtime")) {
        // Only the flag is set; the refresh timer keeps its interval.
        m_realtime = true;
    } else if (text.endsWith(QLatin1String("Hz"))) {
        // "20Hz" loses its last two characters and gives 20.
        const int hz = text.chopped(2).toInt();
        if (hz > 0)
            setRefreshRate(hz);
    }
}

void PlotWindow::on_btnMultiCurve_clicked()
{
    // The host and its action are checked again at click time.
    if (m_host && m_host->provides(PlotWindowHost::Action::MultiCurve))
        m_host->open(PlotWindowHost::Action::MultiCurve, m_job);
}

void PlotWindow::on_btnGauge_clicked()
{
    if (m_host && m_host->provides(PlotWindowHost::Action::Gauges))
        m_host->open(PlotWindowHost::Action::Gauges, m_job);
}

void PlotWindow::on_btnDataLog_clicked()
{
    if (m_host && m_host->provides(PlotWindowHost::Action::DataLog))
        m_host->open(PlotWindowHost::Action::DataLog, m_job);
}

void PlotWindow::on_chkTranslate_clicked()
{
    // Stored as 1 or 0; the constructor reads it back with toBool.
    AppSettings::instance().setValue(QStringLiteral("plotwindow"), QStringLiteral("translate"),
                                     ui->chkTranslate->isChecked() ? 1 : 0);
    if (m_receiver) {
        // The latest run is shown again as a full update, so the names follow the new choice.
        if (const JobPtr latest = m_receiver->lastJob())
            updateResultsTableWithJob(*latest, false);
    }
}

QString PlotWindow::exportFolder()
{
    LoggingSettings settings;
    loadLoggingSettings(settings);
    // The configured log path, else the default log folder.
    return settings.logfilepath.isEmpty() ? defaultLogFolder()
                                          : QDir::fromNativeSeparators(settings.logfilepath);
}

void PlotWindow::reportExportFailure(const QString &message)
{
    KLOG_ERROR(Cat, "%s", qUtf8Printable(message));
    setStatusText(message);
    showExportStatus(message);
    emit exportFailed(message);
    // A window-modal box opened without blocking, deleted when it closes.
    auto *box = new QMessageBox(QMessageBox::Warning, windowTitle(), message, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// The export line under the status texts; a long path is shortened in the middle to fit.
void PlotWindow::showExportStatus(const QString &message)
{
    m_exportMessage = message;
    m_exportLabel->setToolTip(message);
    m_exportLabel->setText(m_exportLabel->fontMetrics().elidedText(message, Qt::ElideMiddle,
                                                                   std::max(m_exportLabel->width(), 200)));
    m_exportLabel->setVisible(!message.isEmpty());
}

bool PlotWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_exportLabel && event->type() == QEvent::Resize && !m_exportMessage.isEmpty())
        m_exportLabel->setText(m_exportLabel->fontMetrics().elidedText(m_exportMessage, Qt::ElideMiddle,
                                                                       m_exportLabel->width()));
    return QWidget::eventFilter(watched, event);
}

QStringList PlotWindow::exportCsv()
{
    const QString folder = exportFolder();
    if (!QDir().mkpath(folder)) {
        reportExportFailure(tr("CSV export failed: the folder %1 cannot be created.").arg(folder));
        return {};
    }
    // Only a shallow copy of each curve's points is taken here; formatting and writing happen
    // on the export thread.
    const QString title = QString::fromUtf8(m_job.title);
    QList<PlotExport::CurveSnapshot> curves;
    // Starts from the paths pending in any window and grows with each file chosen here, so two
    // curves with the same result name get different paths.
    QSet<QString> taken = pendingCsvPaths();
    for (auto it = m_plotMap.cbegin(); it != m_plotMap.cend(); ++it) {
        const CustomQwtCurve *curve = it.value()->widget()->curveAt(0);
        if (!curve)
            continue;
        const QString resultName = QString::fromUtf8(curve->pair().resultName);
        const QString path = PlotExport::uniquePath(
            folder, PlotExport::csvFileName(title, resultName, QDateTime::currentDateTime()), taken);
        taken.insert(path);
        curves << PlotExport::snapshot(*curve, resultName, path);
    }
    if (curves.isEmpty()) {
        showExportStatus(tr("Nothing to export: no plot has data yet."));
        return {};
    }
    auto *job = new CsvExportJob(curves, m_decimalPoint);
    const QStringList paths = job->paths();
    for (const QString &path : paths)
        pendingCsvPaths().insert(path);
    // The names are released whatever becomes of this window.
    connect(job, &CsvExportJob::finished, job, [paths] {
        for (const QString &path : paths)
            pendingCsvPaths().remove(path);
    });
    connect(job, &CsvExportJob::progress, this, &PlotWindow::onCsvExportProgress);
    connect(job, &CsvExportJob::finished, this, &PlotWindow::onCsvExportFinished);
    // The number of exports still running from this window.
    ++m_csvExports;
    showExportStatus(tr("Writing CSV: %1").arg(QDir::toNativeSeparators(paths.first())));
    job->start();
    return paths;
}

void PlotWindow::onCsvExportProgress(int percent, const QString &path)
{
    showExportStatus(tr("Writing CSV %1 %: %2").arg(percent).arg(QDir::toNativeSeparators(path)));
}

void PlotWindow::onCsvExportFinished(const QStringList &written, const QString &error)
{
    --m_csvExports;
    if (!error.isEmpty()) {
        reportExportFailure(error);
    } else {
        QStringList names;
        for (const QString &path : written)
            names << QDir::toNativeSeparators(path);
        showExportStatus(tr("CSV written: %1").arg(names.join(QStringLiteral(", "))));
        KLOG_INFO(Cat, "CSV written: %s", qUtf8Printable(names.join(QStringLiteral(", "))));
    }
    emit csvExportFinished(written, error);
}

QString PlotWindow::exportPng()
{
    const QString folder = exportFolder();
    // A screenshot also avoids the names of CSV files still being written.
    const QString path = PlotExport::uniquePath(
        folder, PlotExport::pngFileName(QString::fromUtf8(m_job.title), QDateTime::currentDateTime()),
        pendingCsvPaths());
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // This text stays the error if grabbing or encoding the picture fails.
    QString error = tr("the picture could not be encoded");
    if (!QDir().mkpath(folder)) {
        error = tr("the folder cannot be created");
    } else if (grab().save(&buffer, "PNG") && PlotExport::writeFile(path, bytes, &error)) {
        showExportStatus(tr("Screenshot written: %1").arg(QDir::toNativeSeparators(path)));
        return path;
    }
    reportExportFailure(tr("Screenshot to %1 failed: %2").arg(QDir::toNativeSeparators(path), error));
    return {};
}

void PlotWindow::closeEvent(QCloseEvent *event)
{
    KLOG_DEBUG(Cat, "PlotWindow::closeEvent()");
    // The receiver is stopped and the job taken off the queue before the plots are removed.
    if (m_receiver)
        m_receiver->setStopped(true);
    JobQueue::instance()->removeJob(m_job);
    event->accept();
    const QStringList names = m_plotMap.keys();
    for (const QString &name : names)
        removePlotWidget(name);
    m_resizeTimer.stop();
    emit closed(event);
}

void PlotWindow::resizeEvent(QResizeEvent *event)
{
    // Each resize restarts the 200 ms wait; until resizeDone the refresh timer is stopped and the
    // table is not updated.
    m_resizeTimer.start(200);
    m_resizing = true;
    m_refreshTimer.stop();
    m_pendingSize = event->size();
    // The window's signals stay on: a plot added or the window closed during a resize must
    // still reach the main window.
}

void PlotWindow::resizeDone()
{
    m_resizing = false;
    // The refresh timer resumes with the interval it had.
    m_refreshTimer.start();
}

void PlotWindow::resizeTimerFunc()
{
    // Fits the name and unit columns to their texts.
    ui->tableView->resizeColumnToContents(0);
    ui->tableView->resizeColumnToContents(1);
}

// A double click must not close the window: closing also stops the job's polling.
void PlotWindow::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Accepted and not passed on, so a double click does nothing here.
    event->accept();
}
