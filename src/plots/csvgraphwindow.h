#pragma once
#include "history/playback.h"
#include "jobs/cjob.h"

#include <QMetaType>
#include <QTimer>
#include <QWidget>
#include <memory>

class CustomQwtCurve;
class PlotToolBar;
class PlotWidget;
class QScrollBar;
class QwtLegend;
class QwtPlotPanner;
class Zoomer;

namespace Ui {
class CSVGraphWindow;
}

// A plot of played-back jobs: every result of every job given to onJobFinished becomes a curve.
// The Zoom button switches to rubber-band zooming (Ctrl and drag pans).
class CSVGraphWindow : public QWidget
{
    Q_OBJECT
public:
    explicit CSVGraphWindow(QWidget *parent = nullptr);
    ~CSVGraphWindow() override;

    PlotWidget *plotWidget() const { return m_plot; }
    QScrollBar *scrollBar() const { return m_scrollBar; }
    PlotToolBar *toolBar() const { return m_toolBar; }
    QwtLegend *legend() const { return m_legend; }
    Zoomer *zoomer(int index) const { return index == 0 ? m_zoomer1 : m_zoomer2; }
    QwtPlotPanner *panner() const { return m_panner; }
    PlayBack &playBack() { return m_playBack; }
    const QTimer &redrawTimer() const { return m_redrawTimer; }
    // Does nothing; not a slot, as the form has no such scroll bar.
    void on_horizontalScrollBar_sliderMoved(int) {}

signals:
    void jobResultFinished(CJobResult &result, CJob &job, int result_);
    // The entry for jobs.
    void onJobFinished(CJob argJob, int result);

public slots:
    void onJobFinishedSlot(CJob job, int result);
    void onScaleChanged(int axis, double min, double max);
    void onScaleMaxChanged(int axis, double value);
    void onLegendTimer();
    void legendChecked(const QVariant &itemInfo, bool on);
    void enableZoomMode(bool on);
    void onZoomIn();
    void onZoomOut();
    void onPreferences() {}
    void onDelete();
    void onYZoomIn();
    void onYZoomOut();
    void redraw();

private:
    void onCurveAdded(const CustomQwtCurve *curve);

    std::unique_ptr<Ui::CSVGraphWindow> ui;
    PlotWidget *m_plot = nullptr;
    QScrollBar *m_scrollBar = nullptr;
    PlotToolBar *m_toolBar = nullptr;
    PlayBack m_playBack;
    QwtLegend *m_legend = nullptr;
    QTimer m_legendTimer;
    QTimer m_redrawTimer;
    bool m_newPoints = false;
    Zoomer *m_zoomer1 = nullptr;
    Zoomer *m_zoomer2 = nullptr;
    QwtPlotPanner *m_panner = nullptr;
};

Q_DECLARE_METATYPE(CSVGraphWindow *)
