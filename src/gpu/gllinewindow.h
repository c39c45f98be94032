#pragma once
#include "base/perftimer.h"
#include "base/statmetric.h"
#include "framewarmup.h"
#include "gllineplot.h"
#include "jobs/cjob.h"
#include "jobs/datareceiverjobhandler.h"
#include "jobs/jobresultlistprocessor.h"
#include "line.h"
#include "livejobreceiver.h"
#include "qnanoaxis.h"
#include "qnanoscrollbar.h"
#include "vectorfont.h"
#include "vectorwindow.h"

#include <QList>
#include <QOpenGLFunctions>
#include <QPointF>
#include <QRect>
#include <QSharedPointer>
#include <QVector3D>
#include <atomic>
#include <functional>
#include <memory>

class DataReceiver;
class QOpenGLShaderProgram;

// A value of one result of one finished job, handed from the receiver thread to the GUI thread.
// The line is found there by the result's name, after any layout change posted before it.
struct LineSample
{
    QByteArray name;
    float t = 0;
    float value = 0;
};

// The core of the OpenGL line windows (line strips and unified plot): the live intake from the ring
// and the replayed chunks, the time view with follow mode, zoom, pan and scroll bar, the keys and
// pointer input they share, the frame's GL set-up and timing, and the CSV export. A subclass says
// which results it plots and on which line, lays its lines out and draws its overlay.
//
// Follow mode: a live (active) window follows from the start, a page at a time; deactivation, the
// scroll bar and F turn it off, and so does panning by keys or mouse where the subclass says so
// (m_panEndsFollow); F turns it on again in a live window only.
class GlLineWindow : public VectorWindow,
                     protected QOpenGLFunctions,
                     public DataReceiverJobHandler,
                     public GlLinePlot
{
    Q_OBJECT
public:
    static constexpr float DefaultViewWidth = 30.0f;

    ~GlLineWindow() override;

    // Live windows: startReceiver, then setJob (the receiver watches that job from then on).
    void startReceiver();
    void setJob(const CJob &job);
    const CJob &job() const { return m_job; }
    DataReceiver *receiver() const { return m_receiver.get(); }

    void setStartTime(qint64 ms) override { m_startTime.store(ms); }
    qint64 startTime() const override { return m_startTime.load(); }
    void setActive(bool active) override;
    bool isActive() const { return m_active; }
    JobResultListProcessor &processor() override { return m_processor; }
    bool translate() const { return m_translate; }

    // DataReceiverJobHandler (worker thread)
    void handleJobResult(JobPtr job) override;
    void onNewJob(const CJob *job) override;
    QObject *handlerObject() override { return this; }

    // GUI thread intake: one job, samples from the worker, and replayed chunks.
    void handleJobResultMainThread(const CJob &job);
    void appendSamples(const QList<LineSample> &samples);
    void handleJobResultsBatch(const QList<CJob> &jobs) override;
    void handleReplayChunk(const ReplayChunk &chunk) override;

    bool exportCsv(const QString &path) const override;
    void setLinesAtFirstNumber(bool on) override { m_linesAtFirstNumber = on; }
    bool linesAtFirstNumber() const { return m_linesAtFirstNumber; }
    QPaintDeviceWindow *plotWindow() override { return this; }
    void setWarmUpFirstFrame(bool on) override { m_warmUp.setEnabled(on); }
    float defaultViewWidth() const override { return DefaultViewWidth; }

    // View
    bool isFollowing() const override { return m_following; }
    void setFollowing(bool on);
    float viewStart() const override { return m_viewStart; }
    float viewEnd() const override { return m_viewEnd; }
    void setView(float start, float end) override;
    bool scrollBarShown() const { return m_showScrollBar; }
    const QNanoScrollBar &scrollBar() const { return m_scrollBar; }
    // The follow step of a frame at the given time.
    void followStep(qint64 nowMs);
    // Zoom in or out by the window's step with the point at fraction anchor (0..1) kept in place.
    void zoom(bool zoomIn, float anchor);
    // Shifts the view by a fraction of its span and ends following.
    void pan(float fraction);

    double cpuTimeMs() const { return m_cpuMs; }
    double gpuTimeMs() const { return m_gpuMs; }
    // GPU timing (glFinish after each frame) without the timing text; the D key turns on both.
    void setGpuTiming(bool on) { m_gpuTiming = on; }
    // Time from the frame's start until the lines were drawn (glFinish); only while timing the GPU.
    double linesTimeMs() const { return m_linesMs; }
    int retiredLineCount() const { return int(m_retired.size()); }

    // The area the lines are drawn in (logical pixels).
    virtual QRect plotRect() const = 0;

    static QString timeText(double seconds);
    // A numeric result (integer, long, real) that is not a unit or info text of another. Binary
    // data is a hex text, no number: it gets no line.
    static bool isPlotted(const CJobResult &result);
    // The results of the layout that get no line for want of a number, named as the log viewer
    // names its text columns ("1 text result not plotted: BINARY_DATA"); empty when none.
    const QString &notPlottedNote() const { return m_notPlottedNote; }

signals:
    void notPlottedChanged(const QString &note);

public:
    // The line shader (vertex and fragment stage) that every Line of the windows draws with.
    static const char *vertexShaderSource();
    static const char *fragmentShaderSource();

protected:
    // Panning by keys or mouse ends follow mode (the strips); the unified plot keeps following.
    bool m_panEndsFollow = true;

    // name: the class name for the timing probes and log texts; zoomStep: the factor of one zoom.
    GlLineWindow(const char *name, const char *logCategory, float zoomStep);

    // What a subclass decides about its lines.
    // The line (index in plotLines, whose colour its points take) of a plotted result's name, or
    // -1 (GUI thread).
    virtual int lineIndexOf(const QByteArray &name) const = 0;
    // With lines at the first number: makes the line of a numeric result of the layout that has
    // none yet; false when the name has a line or is not in the layout (GUI thread).
    virtual bool addLineFor(const QByteArray &) { return false; }
    // Whether a result of the layout has no line yet.
    virtual bool linesPending() const { return false; }
    // Finite values of one line about to be appended (the unified plot widens its ranges).
    virtual void noteValues(int, const LinePoint *, qsizetype) {}
    // Labels again after the translate switch.
    virtual void relabel() = 0;
    // A key the core does not handle; true when consumed.
    virtual bool handleOwnKey(int, Qt::KeyboardModifiers) { return false; }
    // Width in pixels that a mouse drag across moves the view by its span.
    virtual double dragWidth() const { return double(std::max(plotRect().width(), 1)); }
    // Fraction of the view under a pointer position, for the wheel.
    virtual float anchorAt(const QPointF &pos) const;

    // Frame parts: laying out the frame, the lines (GL) and the overlay (painter).
    virtual void layoutFrame() = 0;
    virtual void drawLines() = 0;
    virtual void drawOverlay() = 0;

    // One line over the view's time range in a viewport (device pixels, origin bottom left), its
    // new points uploaded first; with the line program bound.
    void drawLine(Line &line, const QRect &viewport);
    // The keys of both windows; false for any other key.
    bool handleKey(int key, Qt::KeyboardModifiers modifiers);
    void retireLine(const QSharedPointer<Line> &line);
    void releaseRetired();
    // The receiver stopped, and the lines (and the window's own GL objects) released with the
    // context current; subclasses call it first in their destructors.
    void shutDown(const std::function<void()> &releaseGl);
    // Scroll bar: placed at the bottom, its range the data seen so far and the view.
    void syncScrollBar();
    void setTimeTicks(int pixels);
    void drawPointerLine(float x, float top, float height);
    void drawStatusText(const QString &text, const QColor &colour, float right, float baseline);
    // Names the binary results of a layout's entries, which get no line.
    void noteNotPlotted(const QList<CJobResult> &entries);
    qint64 uploadedPoints() const;
    QString frameTimesText(const QString &pattern) const;
    bool timingShown() const { return m_showTiming; }
    bool followsLive() const { return m_active && m_following && m_startTime.load() > 0; }

    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void initializeGL() override;
    const char *logCategory() const override { return m_logCategory; }
    // The line shader is GLSL 3.30 core.
    std::pair<int, int> requiredGlVersion() const override { return {3, 3}; }
    void resizeGL(int w, int h) override;
    void paintGL() override;

    LiveJobReceiver m_receiver;
    CJob m_job;
    bool m_hasJob = false;
    std::atomic<qint64> m_startTime{0}; // also read on the receiver thread
    JobResultListProcessor m_processor;
    bool m_translate = false;
    qint64 m_maxPoints = Line::DefaultMaxPoints;

    float m_viewStart = 0.0f;
    float m_viewEnd = DefaultViewWidth;
    float m_dataMin = 0.0f;
    float m_dataMax = 60.0f;
    bool m_showScrollBar = true;
    QNanoScrollBar m_scrollBar;
    QNanoAxis m_timeAxis;
    VectorFont m_font;
    int m_fontSize = 14;
    int m_textHeight = 0;
    // The size last given to resizeGL.
    int m_width = 0;
    int m_height = 0;
    QPointF m_pointer; // last pointer position over the window
    std::unique_ptr<QOpenGLShaderProgram> m_program;
    // Background of a frame; multisampling on for the lines, off for the overlay.
    QColor m_background = Qt::black;
    bool m_multisampleLines = false;

private:
    QString m_notPlottedNote;
    void paintFrame(int parts);
    bool buildProgram();
    void updateFrameMode();
    void appendValue(const QList<QSharedPointer<Line>> &lines, int index, float t, float value);
    // Per line the points of a chunk, then each line's block appended at once.
    // Per-line staging for one batch, emptied; kept between batches.
    std::vector<std::vector<LinePoint>> &staging(qsizetype lines);
    void appendStaged(const QList<QSharedPointer<Line>> &lines);
    // Lines for the results of the jobs or the chunk that have none yet and a number now.
    void addLinesWithNumbers(const QList<CJob> &jobs);
    void addLinesWithNumbers(const ReplayChunk &chunk);
    std::vector<std::vector<LinePoint>> m_staged;
    std::vector<float> m_times;

    const QString m_name;
    const char *const m_logCategory;
    const float m_zoomStep;
    bool m_active = true;
    bool m_following = true;
    bool m_scrollGuard = false;
    bool m_showTiming = false;
    bool m_gpuTiming = false;
    bool m_glReady = false;
    bool m_linesAtFirstNumber = false;
    bool m_panning = false;
    QPointF m_press;
    float m_pressStart = 0;
    float m_pressEnd = 0;
    double m_cpuMs = 0;
    double m_gpuMs = 0;
    double m_linesMs = 0;
    QList<QSharedPointer<Line>> m_retired; // released with the context current

    PerfTimer m_handleTimer;
    PerfTimer m_mainTimer;
    PerfTimer m_newJobTimer;
    PerfTimer m_paintTimer;
    FrameWarmUp m_warmUp{this, [this](int parts) { paintFrame(parts); }};
    korvu::TimingMetric m_gpuMetric;
    korvu::GaugeMetric m_fpsMetric;

protected:
    PerfTimer &newJobTimer() { return m_newJobTimer; }
};

Q_DECLARE_METATYPE(LineSample)
