/*
 * Collects finished jobs handed over from the data receiver's thread, remembers the first copy of
 * each by queue key, and feeds every result to one PlotWidget whose feeder keys curves by queue
 * key. The settings dialog offers the numeric results of remembered jobs that are still queued,
 * and its OK goes straight to the plot's selection. The toolbar, scroll bar, legend, zoomers and
 * panner come from CurvePlotParts. The short-lived CurvePlotParts built in the slots carry only
 * the pointers each helper needs. A 20 ms timer redraws all curves.
 */
#include "plots/multicurveplotwindow.h"
#include "base/klog.h"
#include "jobs/datareceiver.h"
#include "plots/curveplotparts.h"
#include "plots/customqwtcurve.h"
#include "plots/multicurveplotsettingsdialog.h"
#include "plots/plottoolbar.h"
#include "plots/plotwidget.h"
#include "plots/plotwidgetdata.h"
#include "plots/zoomer.h"
#include "ui_multicurveplotwindow.h"

#include <QMouseEvent>
#include <QScrollBar>
#include <QSet>
#include <QThread>
#include <QToolButton>
#include <QWheelEvent>
#include <qwt_legend.h>
#include <qwt_plot_panner.h>

#include <algorithm>

namespace {
constexpr const char *Cat = "multicurve";

bool isPlottableFormat(int format)
{
    return format == FormatInteger || format == FormatLong || format == FormatBinary || format == FormatReal;
}
} // namespace

MultiCurvePlotWindow::MultiCurvePlotWindow(QWidget *parent)
    : QWidget(parent), m_inbox(this,
                               [this](const QList<JobPtr> &jobs) {
                                   for (const JobPtr &job : jobs)
                                       handleJobResultMainThread(job);
                               }),
      ui(new Ui::MultiCurvePlotWindow)
{
    // The plot exists before setupUi, so layOut can place it into the generated layout.
    m_plot = new PlotWidget(this, true);
    m_plot->setAlwaysReplot(false);
    // Keyed by queue key, so one job on two ECUs makes two curves, matching the keys offeredPairs
    // gives the dialog.
    m_plot->feeder()->setKeyByQueueKey(true);
    connect(m_plot->feeder(), &PlotWidgetData::curveAdded, this, &MultiCurvePlotWindow::onCurveAdded);

    m_receiver = DataReceiver::attach(*this, nullptr, 20);

    CurvePlotParts parts;
    parts.createZoomers(m_plot);
    m_panner = parts.panner;
    // The window's panner drags with the plain left button until zoom mode takes that button.
    m_panner->setMouseButton(Qt::LeftButton, Qt::NoModifier);
    m_panner->setEnabled(true);
    m_zoomer1 = parts.zoomer1;
    m_zoomer2 = parts.zoomer2;

    connect(JobQueue::instance(), &JobQueue::statusChanged, this, &MultiCurvePlotWindow::onJobQueueEvent);

    connect(this, &MultiCurvePlotWindow::jobResultFinished, m_plot, &PlotWidget::onJobResultUpdated);
    connect(m_plot, &PlotWidget::scaleChanged, this, &MultiCurvePlotWindow::onScaleChanged);
    connect(m_plot, &PlotWidget::scaleMaxChanged, this, &MultiCurvePlotWindow::onScaleMaxChanged);

    ui->setupUi(this);
    parts.layOut(this, ui->verticalLayout, ui->splitter);
    m_toolBar = parts.toolBar;
    m_scrollBar = parts.scrollBar;
    connect(m_toolBar->button(PlotToolBar::ZoomOut), &QToolButton::clicked, this,
            &MultiCurvePlotWindow::onZoomOut);
    connect(m_toolBar->button(PlotToolBar::ZoomIn), &QToolButton::clicked, this,
            &MultiCurvePlotWindow::onZoomIn);
    connect(m_toolBar->button(PlotToolBar::Preferences), &QToolButton::clicked, this,
            &MultiCurvePlotWindow::onPreferences);
    connect(m_toolBar->button(PlotToolBar::Delete), &QToolButton::clicked, this,
            &MultiCurvePlotWindow::onDelete);
    connect(m_toolBar->button(PlotToolBar::Zoom), &QToolButton::toggled, this,
            &MultiCurvePlotWindow::enableZoomMode);

    parts.insertLegend(this);
    m_legend = parts.legend;
    connect(m_legend, &QwtLegend::checked, this,
            [this](const QVariant &info, bool on, int) { legendChecked(info, on); });

    connect(m_scrollBar, &QScrollBar::valueChanged, m_plot, &PlotWidget::onSliderValueChanged);

    m_redrawTimer.setInterval(20);
    connect(&m_redrawTimer, &QTimer::timeout, this, &MultiCurvePlotWindow::redraw);
    m_redrawTimer.start();
    m_plot->replot();
}

MultiCurvePlotWindow::~MultiCurvePlotWindow()
{
    DataReceiver::detach(m_receiver);
    m_receiver = nullptr;
    m_redrawTimer.stop();
    KLOG_DEBUG(Cat, "~MultiCurvePlotWindow");
}

// Receiver thread: only the shared pointer travels.
void MultiCurvePlotWindow::handleJobResult(JobPtr job)
{
    m_inbox.post(std::move(job));
}

void MultiCurvePlotWindow::handleJobResultMainThread(JobPtr job)
{
    if (!job)
        return;
    const QString key = job->queueKey();
    // Only the first copy is kept, so the dialog offers the results of the job's first arrival;
    // later copies still feed the plot.
    if (!m_jobMap.contains(key))
        m_jobMap.insert(key, *job);
    for (const CJobResult &result : std::as_const(job->results))
        m_plot->onJobResultUpdated(result, *job, 0);
}

void MultiCurvePlotWindow::onJobQueueEvent(JobQueue::Event event, const CJob &job)
{
    // Forgetting a removed job keeps it out of the dialog; offeredPairs also drops any job that is
    // no longer queued.
    if (event == JobQueue::Removed)
        m_jobMap.remove(job.queueKey());
}

QList<CJobResultPair> MultiCurvePlotWindow::offeredPairs()
{
    QSet<QString> queued;
    for (const CJob &job : JobQueue::instance()->jobs())
        queued.insert(job.queueKey());
    // Jobs no longer in the queue are erased here, so opening the dialog also shrinks jobMap.
    for (auto it = m_jobMap.begin(); it != m_jobMap.end();) {
        if (queued.contains(it.key()))
            ++it;
        else
            it = m_jobMap.erase(it);
    }
    // In key order, so the table does not reshuffle between openings.
    QStringList keys = m_jobMap.keys();
    std::sort(keys.begin(), keys.end());
    QList<CJobResultPair> pairs;
    for (const QString &key : std::as_const(keys)) {
        const CJob &job = m_jobMap[key];
        for (const CJobResult &result : job.results) {
            // Only integer, long, binary and real results can become curves.
            if (!isPlottableFormat(result.format))
                continue;
            CJobResultPair pair(job, result.name);
            // The queue key replaces the pair's job key, so the dialog's JobKeyRole and the plot's
            // curves use the same key.
            pair.jobKey = key;
            pair.resultDisplayName = result.displayName;
            pairs << pair;
        }
    }
    return pairs;
}

void MultiCurvePlotWindow::onPreferences()
{
    MultiCurvePlotSettingsDialog dialog(this);
    const QList<CJobResultPair> pairs = offeredPairs();
    // OK in the dialog goes straight to the plot; Cancel emits nothing, so the plot keeps its
    // curves.
    connect(&dialog, &MultiCurvePlotSettingsDialog::settingsChanged, m_plot, &PlotWidget::onSettingsChanged);
    // The selection is set before the results because setResults checks the rows against it.
    dialog.setSelectedPairs(m_plot->selectedPairs());
    dialog.setResults(pairs);
    dialog.exec();
    // The legend marks are synced again 200 ms later, whether the dialog was accepted or not.
    QTimer::singleShot(200, this, &MultiCurvePlotWindow::onLegendTimer);
}

void MultiCurvePlotWindow::onZoomIn()
{
    m_plot->zoomIn();
}

void MultiCurvePlotWindow::onZoomOut()
{
    m_plot->zoomOut();
}

void MultiCurvePlotWindow::onDelete()
{
    m_plot->resetPlot();
}

void MultiCurvePlotWindow::redraw()
{
    m_plot->redrawAllCurves();
}

// Only the time axis moves the pages.
void MultiCurvePlotWindow::onScaleChanged(int axis, double, double max)
{
    if (axis != QwtPlot::xBottom)
        return;
    CurvePlotParts parts;
    parts.plot = m_plot;
    // When following, a max of 65000 with a time window of 10000 moves the scroll bar to page 6.
    m_scrollBar->setMaximum(parts.pageCount());
    if (m_plot->isFollowing())
        m_scrollBar->setValue(int(max / m_plot->timeWindow()));
}

void MultiCurvePlotWindow::onScaleMaxChanged(int, double)
{
    CurvePlotParts parts;
    parts.plot = m_plot;
    m_scrollBar->setMaximum(parts.pageCount());
}

void MultiCurvePlotWindow::legendChecked(const QVariant &info, bool on)
{
    CurvePlotParts parts;
    parts.plot = m_plot;
    parts.showCurve(info, on);
}

// The marks follow the curves: a curve the user hid stays unchecked.
void MultiCurvePlotWindow::onLegendTimer()
{
    m_plot->syncLegendMarks();
}

// The window's own panner takes the left button; in zoom mode the button draws the zoom
// rectangle and Ctrl with it pans (the plot's panner).
void MultiCurvePlotWindow::enableZoomMode(bool on)
{
    // Zoom mode needs every part, unlike the other slots, which set only the plot.
    CurvePlotParts parts{m_plot, m_scrollBar, m_toolBar, m_legend, m_zoomer1, m_zoomer2, m_panner};
    parts.setZoomMode(on);
    m_panner->setEnabled(!on);
}

void MultiCurvePlotWindow::onCurveAdded(const CustomQwtCurve *)
{
    CurvePlotParts parts;
    parts.plot = m_plot;
    // Each new curve retitles all curves by ECU and syncs the legend marks again.
    parts.titleCurvesByEcu();
    m_plot->syncLegendMarks();
}

void MultiCurvePlotWindow::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A double click that reaches the window opens the settings dialog.
    event->accept();
    onPreferences();
}

// Reached by wheel turns the plot does not take (over the toolbar or the scroll bar).
void MultiCurvePlotWindow::wheelEvent(QWheelEvent *event)
{
    // Only a turn away from the user zooms; a turn the other way does nothing here.
    if (event->angleDelta().y() > 0) {
        m_zoomer1->zoom(100);
        m_zoomer2->zoom(100);
    }
    // Ignored even after zooming, so the event still goes on to the parent widget.
    event->ignore();
}
