#pragma once
#include "jobs/cjob.h"
#include "jobs/cjobresultpair.h"

#include <QFont>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QRegion>
#include <QSize>
#include <QStringList>
#include <QTimer>
#include <qwt_plot.h>
#include <qwt_scale_div.h>
#include <qwt_text.h>

class CurveTracker;
class CustomQwtCurve;
class PlotWidgetData;
class QThread;
class QwtPlotDirectPainter;
class QwtPlotGrid;
class QwtPlotTextLabel;
class QwtPlotItem;
class QwtPlotPanner;
class TimeMagnifier;

// One live time-series plot. The time axis shows one page (time window) at a time and follows
// the newest data; new points are painted incrementally with the direct painter and the plot is
// only replotted on a page advance, a change of the value scale or a zoom.
class PlotWidget : public QwtPlot
{
    Q_OBJECT
public:
    static constexpr int DefaultTimeWindow = 20000;

    explicit PlotWidget(QWidget *parent = nullptr, bool ownThread = false);
    ~PlotWidget() override;

    void drawNewPoints(CustomQwtCurve *curve);
    void redrawAllCurves();

    void zoomIn();
    void zoomOut();
    void shrinkTimeWindow(int ms);
    void growTimeWindow(int ms);
    void zoomInVertical();
    void zoomOutVertical();
    // The time-window change of one zoom step (0: no step).
    static int zoomInStep(int window);
    static int zoomOutStep(int window);

    void resetPlot();
    void replot() override;
    void setAlwaysReplot(bool on) { m_alwaysReplot = on; }
    void setAcceptAllResults(bool accept);
    void setMaxCurvePoints(int maxPoints);

    CustomQwtCurve *curveAt(int index) const;
    int curveCount() const;
    bool isFollowing() const { return m_follow; }
    qint64 scaleMax() const { return m_pageEnd; }
    int timeWindow() const { return m_timeWindow; }
    int verticalWindow() const { return m_verticalWindow; }
    QList<CJobResultPair> selectedPairs() const;
    PlotWidgetData *feeder() const { return m_data; }
    CurveTracker *tracker() const { return m_tracker; }
    bool isResizing() const { return m_resizing; }
    // Drawings that had new points (or a page move) to show; ticks without any do not count.
    quint64 drawCount() const { return m_drawCount; }
    // Segments still to paint, or painted columns not yet drawn again as a whole.
    bool drawingPending() const;
    // New segments not yet painted onto the canvas.
    bool segmentsPending() const { return !m_pendingSegments.isEmpty(); }

    void setTimeScale(int axis, double min, double max);
    void setCurveVisible(QwtPlotItem *item, bool on);
    // Sets the check mark of every legend label to its item's visibility, without signals.
    void syncLegendMarks();
    // The plot's own panner (Ctrl and the left button).
    QwtPlotPanner *panner() const { return m_panner; }
    void rebuildValueLabel();
    void removeValueLabels();
    // The name the value label gives a plot's only curve (the translated name the window shows);
    // empty: the curve's own title.
    void setDisplayTitle(const QString &title);
    static constexpr int ValueLabelDelayMs = 250;
    // New values reach the value label at most this often.
    static constexpr int ValueLabelFrameMs = 200;
    // New segments reach the screen at most this often (about 40 frames a second).
    static constexpr int SegmentPaintMs = 25;
    static constexpr double ValueLabelZ = 1000;
    // Most major ticks of the value axis; fewer on small plots.
    static constexpr int DefaultMaxMajorTicks = 8;
    void fitValueAxisTicks();
    // The text of the value label for the newest values (rich text); on the canvas within
    // ValueLabelFrameMs.
    QString valueLabelText() const;
    // The label item (null before the first build).
    const QwtPlotTextLabel *valueLabel() const { return m_valueLabel; }
    // Where the label's box lies on the canvas as last set (empty without a label).
    QRect valueLabelBox() const;

    // Canvas, axes, grid, labels and curve pens from the widget's palette; runs again whenever
    // the palette or style changes.
    void applyPalette();
    // The curve's pen: its nominal colour made readable on this plot's canvas.
    void applyCurvePen(CustomQwtCurve *curve);

    // The page index of a time.
    static qint64 pageIndex(double t, int window);

signals:
    void scaleChanged(int axis, double min, double max);
    void scaleMaxChanged(int axis, double value);
    void curveRemoved(CustomQwtCurve *curve);
    void jobResultUpdated(const CJobResult &result, const CJob &job, int result_);

public slots:
    void pan(int, int) {}
    void zoomed(const QRectF &rect);
    void onJobResultUpdated(const CJobResult &result, const CJob &job, int result_ = 0);
    void onSliderValueChanged(int value);
    void onSettingsChanged(const QList<CJobResultPair> &jobs);
    void setStartTime(const qint64 &startTime);
    void onMinYChanged(CJobResultPair pair, double value);
    void resizeDone();
    void curveAdded(const CustomQwtCurve *curve);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setTimeWindow(int window);
    void showNewestPage();
    // Moves the page to the newest time when it left the current one; true when it did.
    bool advancePage();
    bool pageAdvanceDue() const;
    void repaintCanvas();
    // Axes are updated by hand only when the data bounds moved; scales set by hand, and
    // replots, clear m_axesBoundsValid.
    void updateAxesIfBoundsChanged();
    bool autoScalesUnchanged() const;
    void paintNewPoints(CustomQwtCurve *curve, int from, int to);
    void flushPendingPaint();
    void paintPendingSegments();
    // New points arrived: the value label follows them, at most four times a second.
    void valueLabelDirty();
    void onValueLabelTimer();
    void onLabelFrame();
    QSizeF measureValueLabel(const QString &html) const;
    QwtText valueLabelQwtText(const QString &html) const;
    QRect valueLabelRect() const;
    bool redrawInStore(const QRegion &area);
    QList<double> canvasGeometry() const;
    QString buildValueLabelText() const;
    // With names shortened to at most maxNameChars characters (-1: whole).
    QString buildValueLabelText(int maxNameChars) const;
    void updateValueLabelNow();
    // The label into the canvas's backing store within clip (only where its new text changes it
    // with changesOnly), and that part repainted; false without a store.
    bool paintValueLabelInStore(const QRect &clip, bool changesOnly = false);
    bool copyStoreByRects(const QRegion &region);

    QwtPlotPanner *m_panner = nullptr;
    int m_timeWindow = DefaultTimeWindow;
    int m_verticalWindow = 100;
    qint64 m_pageEnd = DefaultTimeWindow;
    bool m_follow = true;
    PlotWidgetData *m_data = nullptr;
    QMutex m_zoomMutex;
    QwtPlotDirectPainter *m_directPainter = nullptr;
    QwtScaleDiv m_savedScaleDiv{0, 0};
    QTimer m_resizeTimer;
    bool m_resizing = false;
    QSize m_pendingSize;
    QThread *m_workerThread = nullptr;
    bool m_alwaysReplot = false;
    QList<double> m_axesBounds;
    QRegion m_pendingPaint;
    struct PendingSegment
    {
        QPointer<CustomQwtCurve> curve;
        double fromX = 0; // x of the last point painted before the segment
    };
    QList<PendingSegment> m_pendingSegments;
    QRegion m_untidy;              // drawn by segments since the last whole drawing
    mutable QRect m_valueLabelBox; // valueLabelRect() when the label's text or the canvas was last set
    mutable QRect m_labelBoxCanvas;
    QRect m_labelTextCanvas; // the canvas the label's text was last fitted to
    // Names and canvas width the shortened name length was found for.
    mutable int m_labelFitWidth = -1;
    mutable QStringList m_labelFitNames;
    mutable int m_labelNameChars = -1;
    QList<double> m_tidyGeometry; // canvasGeometry() at the last tidying
    bool m_replotSinceTidy = true;
    QTimer m_paintTimer;
    bool m_axesBoundsValid = false;
    TimeMagnifier *m_magnifier = nullptr;
    CurveTracker *m_tracker = nullptr;
    QwtPlotGrid *m_grid = nullptr;
    QwtPlotTextLabel *m_valueLabel = nullptr;
    QString m_valueLabelText;
    QTimer m_valueLabelTimer;
    QString m_displayTitle;
    bool m_valueLabelDirty = false; // segments or a replot to tidy at the next label tick
    bool m_labelStale = false;      // new values for the next label frame
    QTimer m_labelFrameTimer;
    // Sizes of label texts measured in this font, by the text with its digits as zeros.
    mutable QHash<QString, QSizeF> m_measuredLabelSizes;
    mutable QFont m_measuredLabelFont;
    mutable QString m_lastMeasuredText; // the text measured last, and its size
    mutable QSizeF m_lastMeasuredSize;
    bool m_applyingPalette = false;
    QTimer m_paletteTimer;
    quint64 m_drawCount = 0;
};
