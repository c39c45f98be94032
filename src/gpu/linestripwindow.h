#pragma once
#include "base/perftimer.h"
#include "framewarmup.h"
#include "gllineplot.h"
#include "jobs/cjob.h"
#include "jobs/datareceiverjobhandler.h"
#include "jobs/jobresultlistprocessor.h"
#include "line.h"
#include "livejobreceiver.h"
#include "qnanoaxis.h"
#include "qnanoscrollbar.h"
#include "qnanotextblock.h"
#include "qnanotooltip.h"
#include "strippaging.h"
#include "tickset.h"
#include "vectorfont.h"
#include "vectorwindow.h"

#include <QHash>
#include <QList>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QPoint>
#include <QRectF>
#include <QSharedPointer>
#include <atomic>
#include <memory>

class DataReceiver;
class QOpenGLVertexArrayObject;
class QWidget;

// A value of one result of one finished job, handed from the receiver thread to the GUI thread.
// The line is found there by the result's name, after any layout change posted before it.
struct LineSample
{
    QByteArray name;
    float t = 0;
    float value = 0;
};

// Every numeric result of one job as its own horizontal strip on a shared time axis: live from the
// finished-job ring, or replayed in batches by the history windows. Follows the current time, pages
// through many strips, zooms and pans by keys, wheel, mouse and scroll bar, and shows hover values.
class LineStripWindow : public VectorWindow,
                        protected QOpenGLFunctions,
                        public DataReceiverJobHandler,
                        public GlLinePlot
{
    Q_OBJECT
public:
    // The value ticks of a strip whose labels fit between top and bottom without touching: the nice
    // values (nice, ticks of the scale lo..hi drawn over the axis rectangle), or at least the line's
    // extremes (lineMin, lineMax) when fewer than two nice values fit.
    static QList<double> fittedValueTicks(const QList<double> &nice, double lo, double hi, double lineMin,
                                          double lineMax, const QRectF &axis, double top, double bottom,
                                          double textHeight);
    static constexpr int ValueBand = 70;
    static constexpr int RightMargin = 80;
    static constexpr int TimeAxisHeight = 30;
    static constexpr int ScrollBarHeight = 25;

    struct HoverEntry
    {
        float value = 0;
        QString name;
        QColor color;
    };

    explicit LineStripWindow(QWidget *parent = nullptr);
    ~LineStripWindow() override;

    // Live windows: startReceiver, then setJob (the receiver watches that job from then on).
    void startReceiver();
    void setJob(const CJob &job);
    const CJob &job() const { return m_job; }
    DataReceiver *receiver() const { return m_receiver.get(); }

    void setStartTime(qint64 ms) override { m_startTime.store(ms); }
    qint64 startTime() const override { return m_startTime.load(); }
    void setActive(bool active) override;
    bool isActive() const { return m_active; }
    bool isFollowing() const override { return m_following; }
    void setFollowing(bool on);

    // The processor that picks the results; history windows keep the recorded units with it.
    JobResultListProcessor &processor() override { return m_processor; }

    // DataReceiverJobHandler (worker thread)
    void handleJobResult(JobPtr job) override;
    void onNewJob(const CJob *job) override;
    QObject *handlerObject() override { return this; }

    void handleJobResultsBatch(const QList<CJob> &jobs) override;
    void handleReplayChunk(const ReplayChunk &chunk) override;
    bool exportCsv(const QString &path) const override;
    QStringList csvNames() const override;
    QList<QPair<QString, QString>> csvColumns() const override;
    QPaintDeviceWindow *plotWindow() override { return this; }
    QList<QSharedPointer<Line>> plotLines() const override { return m_lines; }
    void setWarmUpFirstFrame(bool on) override { m_warmUp.setEnabled(on); }
    float defaultViewWidth() const override { return m_timeWindow; }
    QString displayName(const CJobResult &result) const;
    static QColor lineColor(int index);
    static bool isPlotted(const CJobResult &result);
    // The value column's labels when strips are step pixels apart and a label is textHeight high:
    // the font scale and which labels are drawn (every n-th), so no two overlap.
    struct ValueColumnLayout
    {
        float scale = 1.0f;
        int every = 1;
    };
    static constexpr float MinValueFontScale = 0.6f;
    static ValueColumnLayout valueColumnLayout(float step, float textHeight);

    const QList<QSharedPointer<Line>> &lines() const { return m_lines; }
    const QList<CJobResult> &lineResults() const { return m_lineResults; }
    int retiredLineCount() const { return int(m_retiredLines.size()); }
    // Point cap per line ("graph"/"lineStripMaxPoints").
    qint64 maxPointsPerLine() const { return m_maxPoints; }

    // View
    float viewStart() const override { return m_viewStart; }
    float viewEnd() const override { return m_viewEnd; }
    void setView(float start, float end) override;
    float timeWindow() const { return m_timeWindow; }
    float hoverZoom() const { return m_hoverZoom; }
    const StripPaging &paging() const { return m_paging; }
    bool tooltipShown() const { return m_showTooltip; }
    bool debugShown() const { return m_showDebug; }
    bool scrollBarShown() const { return m_showScrollBar; }
    bool translate() const { return m_translate; }
    QString statusText() const;
    const QList<HoverEntry> &hoverValues() const { return m_hover; }
    // The value column: the newest value of each visible strip, empty for a strip without points.
    QStringList valueColumnTexts() const;
    double cpuTimeMs() const { return m_cpuMs; }
    double gpuTimeMs() const { return m_gpuMs; }
    // GPU timing (glFinish after each frame) without the debug text; the D key turns on both.
    void setGpuTiming(bool on) { m_gpuTiming = on; }
    // Time from the frame's start until the lines were drawn (glFinish); only while timing the GPU.
    double linesTimeMs() const { return m_linesMs; }

    void zoom(bool zoomIn, float anchor);
    // One key press; every key is consumed.
    void keyPressed(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // The follow step of a frame at the given time.
    void followStep(qint64 nowMs);
    void renameLines();

    // Layout of a frame (logical pixels).
    QRect plotRect() const;
    QRect cellRect(int row, int column, int rows, int columns) const;
    int bandWidth() const;
    // Where the tooltip of the given size goes for a cursor position.
    QPoint tooltipPosition(const QPoint &cursor, const QSize &size) const;

    // The line shader (vertex and fragment stage) that every Line of the window draws with.
    static const char *vertexShaderSource();
    static const char *fragmentShaderSource();

    static QString timeText(double seconds);
    static QString valueText(double value);

public slots:
    void onJobFinished(const CJob &argJob, int result)
    {
        Q_UNUSED(argJob)
        Q_UNUSED(result)
    }
    void onNewJobMainThread(const CJob &job) override;
    void handleJobResultMainThread(const CJob &job);
    void appendSamples(const QList<LineSample> &samples);

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    // FrameWarmUp parts of a frame; paintGL draws both.
    void paintFrame(int parts);
    void buildLineProgram();
    void updateFrameMode();
    void gpuDraw();
    void updateHoverValues();
    void drawStripLabels();
    void drawTooltip();
    void updateScrollBar();
    void computeScales();
    void drawGridGL();
    void drawAxes();
    void drawDebug();
    void retireLine(const QSharedPointer<Line> &line);
    void releaseRetiredLines();
    void appendValue(int index, float t, float value);
    int columnsForLayout() const;
    QPoint cursorInWindow() const;
    float anchorAt(const QPointF &pos) const;

    LiveJobReceiver m_receiver;
    CJob m_job;
    bool m_hasJob = false;
    std::atomic<qint64> m_startTime{0}; // also read on the receiver thread
    QList<QSharedPointer<Line>> m_lines;
    QList<CJobResult> m_lineResults;
    QHash<QByteArray, int> m_lineIndexByName;
    JobResultListProcessor m_processor;
    CJob m_layoutJob;
    bool m_hasLayoutJob = false;
    bool m_translate = false;
    bool m_linesReady = false;
    QList<QSharedPointer<Line>> m_retiredLines;
    qint64 m_maxPoints = Line::DefaultMaxPoints;

    float m_timeWindow = 30.0f;
    float m_viewStart = 0.0f;
    float m_viewEnd = 30.0f;
    float m_dataMin = 0.0f;
    float m_dataMax = 60.0f;
    bool m_active = true;
    bool m_following = true;
    bool m_scrollGuard = false;
    bool m_showTimeAxis = true;
    bool m_showGrid = true;
    bool m_showValueLabels = true;
    bool m_showTooltip = false;
    bool m_showDebug = false;
    bool m_showScrollBar = true;
    bool m_showCursorLine = true;
    bool m_showValueColumn = true;
    bool m_showStatus = true;
    StripPaging m_paging;

    VectorFont m_font;
    int m_fontSize = 14;
    int m_textHeight = 0;
    QNanoScrollBar m_scrollBar;
    QNanoAxis m_timeAxis;
    QNanoTooltip m_tooltip;
    QNanoTextBlock m_debugText;
    QList<HoverEntry> m_hover;
    float m_hoverPos = 0.0f;
    bool m_hoverValid = false;
    // The view and the newest point count when the hover list was computed: the time under the
    // cursor moves with the view, and new points may land there.
    float m_hoverViewStart = 0.0f;
    float m_hoverViewEnd = 0.0f;
    qint64 m_hoverPoints = -1;
    float m_hoverZoom = 1.0f;
    QPointF m_lastMouse;
    int m_cursorX = -1;
    double m_cpuMs = 0;
    double m_gpuMs = 0;
    double m_linesMs = 0;
    bool m_gpuTiming = false;
    float m_panX = 0;
    float m_panY = 0;

    // Value scale of a visible strip: ticks whose labels fit the cell, and the range drawn.
    struct StripScale
    {
        QRectF axisRect;
        QRectF gridRect;
        TickSet ticks;
        double lo = 0;
        double hi = 1;
    };
    QList<StripScale> m_scales;
    std::unique_ptr<QOpenGLShaderProgram> m_program;
    std::unique_ptr<QOpenGLVertexArrayObject> m_gridVao;
    GLuint m_gridBuffer = 0;
    QList<LineVertex> m_gridVertices;
    bool m_glReady = false;

    PerfTimer m_handleTimer{QStringLiteral("LineStripWindow::handleJobResult"), 2000};
    PerfTimer m_mainTimer{QStringLiteral("LineStripWindow::handleJobResultMainThread"), 2000};
    PerfTimer m_newJobTimer{QStringLiteral("LineStripWindow::onNewJobMainThread"), 2000};
    PerfTimer m_paintTimer{QStringLiteral("LineStripWindow::paintGL"), 2000};
    FrameWarmUp m_warmUp{this, [this](int parts) { paintFrame(parts); }};
    korvu::TimingMetric m_gpuMetric{QStringLiteral("LineStripWindow::gpuDraw")};
    korvu::GaugeMetric m_fpsMetric{QStringLiteral("LineStripWindow::gpuFps"), QStringLiteral("fps")};
};

Q_DECLARE_METATYPE(LineSample)
