/*
 * Builds a plot window for played-back jobs around a PlotWidget whose feeder keys curves by queue
 * key, with the shared toolbar, scroll bar, legend, zoomers and panner made by CurvePlotParts.
 * Jobs arrive through the onJobFinished signal; the slot hands each result to the plot and sets
 * m_newPoints, and a 20 ms timer replots only while that flag is set. A new curve retitles all
 * curves by ECU and restarts a single-shot legend timer that syncs legend marks and fits short
 * logs. Changes of the bottom axis keep the scroll bar's page range and position in step.
 */
#include "plots/csvgraphwindow.h"
#include "base/klog.h"
#include "plots/curveplotparts.h"
#include "plots/customqwtcurve.h"
#include "plots/plottoolbar.h"
#include "plots/plotwidget.h"
#include "plots/plotwidgetdata.h"
#include "plots/zoomer.h"
#include "ui_csvgraphwindow.h"

#include <QScrollBar>
#include <QToolButton>
#include <qwt_legend.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_panner.h>

namespace {
constexpr const char *Cat = "csvgraph";
} // namespace

CSVGraphWindow::CSVGraphWindow(QWidget *parent) : QWidget(parent), ui(new Ui::CSVGraphWindow)
{
    m_plot = new PlotWidget(this, false);
    m_plot->setAcceptAllResults(true);
    // One job on two ECUs gives two curves, not one of interleaved values.
    m_plot->feeder()->setKeyByQueueKey(true);
    // The canvas keeps the theme's colour: curve pens are made readable against it.
    m_plot->setAlwaysReplot(true);
    m_plot->setAutoReplot(false);
    // The plot's own panner stays off; the window's panner from CurvePlotParts, on Ctrl and left
    // drag, is used instead.
    m_plot->panner()->setEnabled(false);
    connect(m_plot->feeder(), &PlotWidgetData::curveAdded, this, &CSVGraphWindow::onCurveAdded);

    // Emitting onJobFinished runs the slot; from another thread Qt's automatic connection queues
    // the call to this window's thread.
    connect(this, &CSVGraphWindow::onJobFinished, this, &CSVGraphWindow::onJobFinishedSlot);
    connect(this, &CSVGraphWindow::jobResultFinished, m_plot, &PlotWidget::onJobResultUpdated);
    connect(m_plot, &PlotWidget::scaleChanged, this, &CSVGraphWindow::onScaleChanged);
    connect(m_plot, &PlotWidget::scaleMaxChanged, this, &CSVGraphWindow::onScaleMaxChanged);

    // Must come before layOut below, which fills the form's vertical layout and splitter.
    ui->setupUi(this);
    CurvePlotParts parts;
    parts.createZoomers(m_plot);
    m_panner = parts.panner;
    // Ctrl keeps panning apart from plain left drag, which the enabled zoomers use for their
    // rubber band.
    m_panner->setMouseButton(Qt::LeftButton, Qt::ControlModifier);
    m_zoomer1 = parts.zoomer1;
    m_zoomer2 = parts.zoomer2;

    parts.layOut(this, ui->verticalLayout, ui->splitter);
    m_toolBar = parts.toolBar;
    m_scrollBar = parts.scrollBar;
    connect(m_toolBar->button(PlotToolBar::ZoomOut), &QToolButton::clicked, this, &CSVGraphWindow::onZoomOut);
    connect(m_toolBar->button(PlotToolBar::ZoomIn), &QToolButton::clicked, this, &CSVGraphWindow::onZoomIn);
    connect(m_toolBar->button(PlotToolBar::Preferences), &QToolButton::clicked, this,
            &CSVGraphWindow::onPreferences);
    connect(m_toolBar->button(PlotToolBar::Delete), &QToolButton::clicked, this, &CSVGraphWindow::onDelete);
    connect(m_toolBar->button(PlotToolBar::Zoom), &QToolButton::toggled, this,
            &CSVGraphWindow::enableZoomMode);
    // Nothing to choose here: every result is plotted.
    m_toolBar->button(PlotToolBar::Preferences)->hide();
    connect(m_scrollBar, &QScrollBar::valueChanged, m_plot, &PlotWidget::onSliderValueChanged);

    parts.insertLegend(this);
    m_legend = parts.legend;
    m_legendTimer.setSingleShot(true);
    m_legendTimer.setInterval(200);
    // Each new curve restarts the single-shot timer, so a burst of curves gives one legend sync
    // 200 ms after the last.
    connect(&m_legendTimer, &QTimer::timeout, this, &CSVGraphWindow::onLegendTimer);
    connect(m_legend, &QwtLegend::checked, this,
            [this](const QVariant &info, bool on, int) { legendChecked(info, on); });

    // Later points of a played-back log show at the next redraw.
    m_redrawTimer.setInterval(20);
    connect(&m_redrawTimer, &QTimer::timeout, this, &CSVGraphWindow::redraw);
    m_redrawTimer.start();
}

CSVGraphWindow::~CSVGraphWindow()
{
    m_redrawTimer.stop();
    KLOG_DEBUG(Cat, "~CSVGraphWindow");
}

void CSVGraphWindow::onJobFinishedSlot(CJob job, int result)
{
    KLOG_TRACE(Cat, ">onJobFinished:%s", qUtf8Printable(job.key()));
    for (const CJobResult &r : std::as_const(job.results))
        m_plot->onJobResultUpdated(r, job, result);
    // The flag stays set until redraw clears it, however many jobs arrive in between; a job with
    // no results leaves it as it is.
    m_newPoints = m_newPoints || !job.results.isEmpty();
    KLOG_TRACE(Cat, "<onJobFinished");
}

void CSVGraphWindow::onScaleChanged(int axis, double, double max)
{
    if (axis != QwtPlot::xBottom)
        return;
    CurvePlotParts parts;
    parts.plot = m_plot;
    m_scrollBar->setMaximum(parts.pageCount());
    // Example: an axis maximum of 25000 with a time window of 10000 puts the slider on page 2.
    m_scrollBar->setValue(int(max / m_plot->timeWindow()));
}

void CSVGraphWindow::onScaleMaxChanged(int, double)
{
    CurvePlotParts parts;
    parts.plot = m_plot;
    m_scrollBar->setMaximum(parts.pageCount());
}

// New curves get their check marks; a short log is shown whole.
void CSVGraphWindow::onLegendTimer()
{
    m_plot->syncLegendMarks();
    // Example: a scale maximum of 12000 shows the axis from 0 to 12000; at 30000 and above the
    // scale is left alone.
    if (int(m_plot->scaleMax()) < 30000)
        m_plot->setTimeScale(QwtPlot::xBottom, 0, double(m_plot->scaleMax()));
}

void CSVGraphWindow::legendChecked(const QVariant &itemInfo, bool on)
{
    CurvePlotParts parts;
    parts.plot = m_plot;
    parts.showCurve(itemInfo, on);
}

void CSVGraphWindow::enableZoomMode(bool on)
{
    CurvePlotParts parts{m_plot, m_scrollBar, m_toolBar, m_legend, m_zoomer1, m_zoomer2, m_panner};
    parts.setZoomMode(on);
}

void CSVGraphWindow::onZoomIn()
{
    m_plot->zoomIn();
}

void CSVGraphWindow::onZoomOut()
{
    m_plot->zoomOut();
}

void CSVGraphWindow::onDelete()
{
    m_plot->resetPlot();
}

void CSVGraphWindow::onYZoomIn()
{
    m_plot->zoomOutVertical();
}

void CSVGraphWindow::onYZoomOut()
{
    m_plot->zoomInVertical();
}

// Only when points arrived since the last one: a full replot of a long log is not free.
void CSVGraphWindow::redraw()
{
    if (!m_newPoints)
        return;
    // One full redraw covers every job that arrived since the last tick.
    m_newPoints = false;
    m_plot->redrawAllCurves();
}

void CSVGraphWindow::onCurveAdded(const CustomQwtCurve *)
{
    CurvePlotParts parts;
    parts.plot = m_plot;
    // All curves are retitled, as a new curve can make an existing title shared and so need the
    // ECU suffix.
    parts.titleCurvesByEcu();
    m_legendTimer.start();
}
