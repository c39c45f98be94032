/*
 * Builds and drives the plot accessories two windows share: the panner, zoomers, toolbar, scroll
 * bar and checkable legend, whose pointers the window keeps. createZoomers sets plot, which the
 * other methods need. Later calls in the shown window use a fresh CurvePlotParts with plot, or
 * every member, filled in from those pointers.
 */
#include "plots/curveplotparts.h"
#include "plots/customqwtcurve.h"
#include "plots/multicurveplotsettingsdialog.h"
#include "plots/plottoolbar.h"
#include "plots/plotwidget.h"
#include "plots/plotwidgetdata.h"
#include "plots/zoomer.h"

#include <QHash>
#include <QPen>
#include <QScrollBar>
#include <QSplitter>
#include <QVBoxLayout>
#include <qwt_legend.h>
#include <qwt_plot_panner.h>

void CurvePlotParts::createZoomers(PlotWidget *target)
{
    plot = target;
    panner = new QwtPlotPanner(plot->canvas());
    // Panner and zoomers stay off until setZoomMode switches them on together.
    panner->setEnabled(false);
    zoomer1 = new Zoomer(QwtPlot::xBottom, QwtPlot::yLeft, plot->canvas());
    zoomer1->setRubberBand(QwtPicker::RectRubberBand);
    zoomer1->setRubberBandPen(QPen(Qt::green));
    zoomer1->setTrackerMode(QwtPicker::ActiveOnly);
    zoomer1->setTrackerPen(QPen(Qt::white));
    zoomer2 = new Zoomer(QwtPlot::xTop, QwtPlot::yRight, plot->canvas());
    zoomer1->setEnabled(false);
    zoomer2->setEnabled(false);
}

void CurvePlotParts::layOut(QWidget *window, QVBoxLayout *layout, QSplitter *splitter)
{
    toolBar = new PlotToolBar(window);
    scrollBar = new QScrollBar(Qt::Horizontal, window);
    layout->addWidget(toolBar, 0, Qt::AlignBottom);
    layout->addWidget(plot);
    layout->addWidget(scrollBar);
    plot->setFocusPolicy(Qt::StrongFocus);
    // Pane 1 gets nine parts of any extra space for pane 0's one.
    splitter->setStretchFactor(1, 9);
    splitter->setStretchFactor(0, 1);
    // The first pane holds nothing: it starts folded away instead of as an empty strip.
    splitter->setSizes({0, 1});
    // Range 1 to 1 until the window sets it from pageCount.
    scrollBar->setMinimum(1);
    scrollBar->setMaximum(1);
}

void CurvePlotParts::insertLegend(QWidget *window)
{
    legend = new QwtLegend(window);
    legend->setDefaultItemMode(QwtLegendData::Checkable);
    legend->setMaxColumns(8);
    plot->insertLegend(legend, QwtPlot::BottomLegend);
}

int CurvePlotParts::pageCount() const
{
    // Example: scale max 45000 and time window 10000 give 4 pages; a time window of 0 gives 1.
    return plot->timeWindow() > 0 ? int(plot->scaleMax() / plot->timeWindow()) : 1;
}

void CurvePlotParts::showCurve(const QVariant &info, bool on)
{
    // Autoscale goes off first, so showing or hiding a curve leaves the value axis where it is.
    plot->setAxisAutoScale(QwtPlot::yLeft, false);
    if (QwtPlotItem *item = plot->infoToItem(info))
        plot->setCurveVisible(item, on);
}

void CurvePlotParts::setZoomMode(bool on)
{
    const QwtInterval x = plot->axisInterval(QwtPlot::xBottom);
    const QwtInterval y = plot->axisInterval(QwtPlot::yLeft);
    // The area shown now (zoomer rectangles grow downwards from the smaller value).
    const QRectF rect(x.minValue(), y.minValue(), x.width(), y.width());
    panner->setEnabled(on);
    zoomer1->setEnabled(on);
    zoomer1->setZoomBase(rect);
    zoomer2->zoom(0);
    zoomer2->setEnabled(on);
    zoomer2->setZoomBase(rect);
    zoomer2->zoom(0);
}

void CurvePlotParts::titleCurvesByEcu()
{
    // Curves count as the same when job key and result name both match.
    const auto identity = [](const CJobResultPair &pair) {
        return MultiCurvePlotSettingsDialog::jobKeyOf(pair) + QLatin1Char('\n') +
               QString::fromUtf8(pair.resultName);
    };
    QHash<QString, int> uses;
    const QList<CustomQwtCurve *> curves = plot->feeder()->curves();
    for (const CustomQwtCurve *curve : curves)
        ++uses[identity(curve->pair())];
    for (CustomQwtCurve *curve : curves) {
        const CJobResultPair &pair = curve->pair();
        QString title = CustomQwtCurve::titleFor(pair);
        // Example: result RPM of one job on ECUs A and B gives RPM (A) and RPM (B); a result on
        // one ECU keeps its plain title.
        if (uses.value(identity(pair)) > 1)
            title += QStringLiteral(" (%1)").arg(QString::fromUtf8(pair.ecu));
        // Titles are set only when they differ, so unchanged curves are not touched.
        if (curve->title().text() != title)
            curve->setTitle(title);
    }
}
