#pragma once
#include "jobs/cjob.h"
#include "jobs/cjobresultpair.h"
#include "jobs/datareceiverjobhandler.h"
#include "jobs/jobinbox.h"
#include "jobs/jobqueue.h"

#include <QHash>
#include <QTimer>
#include <QWidget>
#include <memory>

class DataReceiver;
class PlotToolBar;
class PlotWidget;
class QScrollBar;
class QwtLegend;
class QwtPlotPanner;
class Zoomer;
class CustomQwtCurve;

namespace Ui {
class MultiCurvePlotWindow;
}

// Chosen results of any polled jobs, from any ECU, as the curves of one plot: every finished
// job reaches the window, the user picks the (job, result) pairs to draw in the settings dialog.
// Jobs are told apart by their queue key, so one job on two ECUs gives two curves.
class MultiCurvePlotWindow : public QWidget, public DataReceiverJobHandler
{
    Q_OBJECT
public:
    explicit MultiCurvePlotWindow(QWidget *parent = nullptr);
    ~MultiCurvePlotWindow() override;

    // DataReceiverJobHandler, called on the receiver's thread.
    void handleJobResult(JobPtr job) override;
    void onNewJob(const CJob *) override {}
    QObject *handlerObject() override { return this; }

    PlotWidget *plotWidget() const { return m_plot; }
    QScrollBar *scrollBar() const { return m_scrollBar; }
    PlotToolBar *toolBar() const { return m_toolBar; }
    QwtLegend *legend() const { return m_legend; }
    Zoomer *zoomer(int index) const { return index == 0 ? m_zoomer1 : m_zoomer2; }
    QwtPlotPanner *panner() const { return m_panner; }
    DataReceiver *receiver() const { return m_receiver; }
    // The remembered first copy of every job, by queue key.
    const QHash<QString, CJob> &jobMap() const { return m_jobMap; }
    // The pairs the dialog offers: the numeric results of every remembered job that is still
    // queued (jobs no longer queued are forgotten first).
    QList<CJobResultPair> offeredPairs();

signals:
    void jobResultFinished(CJobResult &result, CJob &job, int result_);

public slots:
    void onJobQueueEvent(JobQueue::Event event, const CJob &job);
    void onPreferences();
    void onZoomIn();
    void onZoomOut();
    void onDelete();
    void redraw();
    void onScaleChanged(int axis, double min, double max);
    void onScaleMaxChanged(int axis, double value);
    void legendChecked(const QVariant &info, bool on);
    void onLegendTimer();
    void enableZoomMode(bool on);
    void handleJobResultMainThread(JobPtr job);

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    JobInbox m_inbox;
    void onCurveAdded(const CustomQwtCurve *curve);

    DataReceiver *m_receiver = nullptr;
    QHash<QString, CJob> m_jobMap;
    std::unique_ptr<Ui::MultiCurvePlotWindow> ui;
    PlotWidget *m_plot = nullptr;
    QScrollBar *m_scrollBar = nullptr;
    PlotToolBar *m_toolBar = nullptr;
    QTimer m_redrawTimer;
    QwtLegend *m_legend = nullptr;
    Zoomer *m_zoomer1 = nullptr;
    Zoomer *m_zoomer2 = nullptr;
    QwtPlotPanner *m_panner = nullptr;
};
