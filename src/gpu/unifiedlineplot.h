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
#include "unifiedtimescaledraw.h"
#include "vectorfont.h"
#include "vectorwindow.h"

#include <QColor>
#include <QList>
#include <QMap>
#include <QOpenGLFunctions>
#include <QPointF>
#include <QRectF>
#include <QSharedPointer>
#include <atomic>
#include <limits>
#include <memory>

class DataReceiver;
class QOpenGLShaderProgram;
class QWidget;

// Every numeric result of one job as a coloured line on one shared time axis, normalised per line
// or on one shared scale, with a legend of the values under the pointer, a scroll bar, follow mode
// and a statistics text. Fed live from the finished-job ring or replayed in batches.
class UnifiedLinePlot : public VectorWindow,
                        protected QOpenGLFunctions,
                        public DataReceiverJobHandler,
                        public GlLinePlot
{
    Q_OBJECT
public:
    enum YAxisMode
    {
        NORMALIZED = 0,
        SHARED_SCALE = 1,
    };

    struct LineInfo
    {
        QString name; // the key
        QString displayName;
        QColor color;
        QSharedPointer<Line> line;
        float minValue = std::numeric_limits<float>::max();
        float maxValue = std::numeric_limits<float>::lowest();
        QString unit;
    };

    explicit UnifiedLinePlot(QWidget *parent = nullptr);
    ~UnifiedLinePlot() override;

    // Live plots: startReceiver, then setJob.
    void startReceiver();
    void setJob(const CJob &job);
    DataReceiver *receiver() const { return m_receiver.get(); }
    const CJob &job() const { return m_job; }

    void setStartTime(qint64 ms) override { m_startTime.store(ms); }
    qint64 startTime() const override { return m_startTime.load(); }
    void setActive(bool active) override;
    bool isActive() const { return m_active; }
    JobResultListProcessor &processor() override { return m_processor; }

    void addLine(const QString &name, const QColor &color, const QString &axisName);
    const QMap<QString, LineInfo> &lines() const { return m_lines; }
    // Where each legend entry starts (the left end of its colour mark, at the row's middle) in the
    // plot area: every entry inside it, in columns when the rows do not fit.
    static QList<QPointF> legendLayout(int count, float rowHeight, float columnWidth, const QRectF &area);
    static QColor paletteColor(int index);
    // The result's name without "STAT_", "STATUS_" and "_WERT" (any letter case).
    static QString cleanedName(const QByteArray &name);
    static bool isNumeric(const CJobResult &result);
    QString displayName(const CJobResult &result, const QString &cleaned) const;

    // DataReceiverJobHandler (worker thread)
    void handleJobResult(JobPtr job) override;
    void onNewJob(const CJob *job) override;
    QObject *handlerObject() override { return this; }

    void onNewJobMainThread(const CJob &job) override;
    void handleJobResultMainThread(const CJob &job);
    void handleJobResultsBatch(const QList<CJob> &jobs) override;
    void handleReplayChunk(const ReplayChunk &chunk) override;
    void addPoint(const QString &key, float t, float value);
    void retranslate();

    bool exportCsv(const QString &path) const override;
    QStringList csvNames() const override;
    QList<QPair<QString, QString>> csvColumns() const override;
    QPaintDeviceWindow *plotWindow() override { return this; }
    QList<QSharedPointer<Line>> plotLines() const override;
    void setWarmUpFirstFrame(bool on) override { m_warmUp.setEnabled(on); }

    // View
    bool isFollowing() const override { return m_following; }
    float viewStart() const override { return m_viewStart; }
    float viewEnd() const override { return m_viewEnd; }
    void setView(float start, float end) override;
    float defaultViewWidth() const override { return 30.0f; }
    YAxisMode mode() const { return m_mode; }
    float sharedMin() const { return m_sharedMin; }
    float sharedMax() const { return m_sharedMax; }
    bool statisticsShown() const { return m_showStats; }
    bool scrollBarShown() const { return m_showScrollBar; }
    bool translate() const { return m_translate; }
    float zoomX() const { return m_zoomX; }
    float zoomY() const { return m_zoomY; }
    float pointerNdc() const { return m_pointerNdc; }
    bool pointerInPlot() const { return m_pointerInPlot; }
    double cpuTimeMs() const { return m_cpuMs; }
    double gpuTimeMs() const { return m_gpuMs; }
    const QNanoScrollBar &scrollBar() const { return m_scrollBar; }
    QStringList statisticsLines() const;

    void zoomTime(bool zoomIn, float anchor);
    // The follow step of a frame at the given time.
    void followStep(qint64 nowMs);
    // The value range a line is drawn over in the current mode.
    QPair<float, float> valueRange(const LineInfo &info) const;
    // Legend text of a line at the pointer.
    QString legendText(const LineInfo &info) const;

    QRect plotRect() const;
    static QString timeText(double seconds);

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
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
    void layoutLines(const CJob &job, bool create);
    void removeLine(const QString &key);
    void releaseRetired();
    void drawLines();
    void drawOverlay();
    void drawLegend();
    void syncScrollBar();
    void layoutTimeAxis(const QRect &plot);
    void widen(LineInfo &info, float value);
    void pan(float fraction);
    QSize viewSize() const;

    LiveJobReceiver m_receiver;
    QMap<QString, LineInfo> m_lines;
    qint64 m_maxPoints = Line::configuredMaxPoints();
    QList<QSharedPointer<Line>> m_retired; // released with the context current
    float m_sharedMin = 0.0f;
    float m_sharedMax = 1.0f;
    bool m_autoScale = true;
    std::unique_ptr<UnifiedTimeScaleDraw> m_timeScaleDraw;
    YAxisMode m_mode = NORMALIZED;
    bool m_translate = false;
    CJob m_job;
    bool m_hasJob = false;
    JobResultListProcessor m_processor;
    bool m_active = false;
    std::atomic<qint64> m_startTime{0}; // also read on the receiver thread

    std::unique_ptr<QOpenGLShaderProgram> m_program;
    float m_viewStart = 0.0f;
    float m_viewEnd = 30.0f;
    float m_zoomX = 1.0f;
    float m_zoomY = 1.0f;
    bool m_showStats = false;
    double m_cpuMs = 0;
    double m_gpuMs = 0;
    bool m_panning = false;
    double m_pressX = 0;
    float m_pressStart = 0;
    float m_pressEnd = 0;
    float m_pointerNdc = 0.0f;
    // The pointer is over the plot area: the legend shows the values under it, else the newest.
    bool m_pointerInPlot = false;
    bool m_following = false;
    VectorFont m_font;
    int m_appFontSize = 14;
    int m_fontSize = 14;
    int m_textHeight = 0;
    int m_width = 0;
    int m_height = 0;
    int m_pointerX = -1;
    QNanoTextBlock m_stats;
    QRect m_followRect;
    QNanoScrollBar m_scrollBar;
    bool m_showScrollBar = true;
    float m_dataMin = 0.0f;
    float m_dataMax = 60.0f;
    QNanoAxis m_timeAxis;
    bool m_glReady = false;

    PerfTimer m_handleTimer{QStringLiteral("UnifiedLinePlot::handleJobResult"), 2000};
    PerfTimer m_mainTimer{QStringLiteral("UnifiedLinePlot::handleJobResultMainThread"), 2000};
    PerfTimer m_newJobTimer{QStringLiteral("UnifiedLinePlot::onNewJobMainThread"), 2000};
    PerfTimer m_paintTimer{QStringLiteral("UnifiedLinePlot::paintGL"), 2000};
    FrameWarmUp m_warmUp{this, [this](int parts) { paintFrame(parts); }};
    korvu::TimingMetric m_gpuMetric{QStringLiteral("UnifiedLinePlot::gpuDraw")};
    korvu::GaugeMetric m_fpsMetric{QStringLiteral("UnifiedLinePlot::gpuFps"), QStringLiteral("fps")};
};
