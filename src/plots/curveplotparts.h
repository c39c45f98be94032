#pragma once
#include <QVariant>

class PlotToolBar;
class PlotWidget;
class QScrollBar;
class QSplitter;
class QVBoxLayout;
class QWidget;
class QwtLegend;
class QwtPlotPanner;
class Zoomer;

// What the multi-curve and the CSV graph window share around their plot: toolbar, scroll bar,
// checkable legend, two zoomers and a panner. The widgets belong to the window.
class CurvePlotParts
{
public:
    // The zoomers (bottom/left and top/right axes, disabled) and a disabled panner on the plot's canvas.
    void createZoomers(PlotWidget *plot);
    // Toolbar, plot and scroll bar into the layout; the plot pane gets the splitter's space.
    void layOut(QWidget *window, QVBoxLayout *layout, QSplitter *splitter);
    // A checkable legend below the plot, at most 8 columns.
    void insertLegend(QWidget *window);

    // Pages of the plot's time axis: int(page end / time window).
    int pageCount() const;
    // Legend check box: the curve is shown or hidden; the value axis stops scaling itself.
    void showCurve(const QVariant &info, bool on);
    // Curves of one job and result on two ECUs (keyed by queue key) get the ECU in their title.
    void titleCurvesByEcu();
    // Rubber-band zooming on both axis pairs from the axes shown now, and the panner.
    void setZoomMode(bool on);

    PlotWidget *plot = nullptr;
    QScrollBar *scrollBar = nullptr;
    PlotToolBar *toolBar = nullptr;
    QwtLegend *legend = nullptr;
    Zoomer *zoomer1 = nullptr;
    Zoomer *zoomer2 = nullptr;
    QwtPlotPanner *panner = nullptr;
};
