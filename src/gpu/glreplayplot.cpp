#include "glreplayplot.h"
#include "framewarmup.h"
#include "gpuplotdock.h"
#include "jobs/jobresultlistprocessor.h"
#include "line.h"
#include "linestripwindow.h"
#include "plots/replaydock.h"
#include "unifiedlineplot.h"
#include "vectorwindow.h"

#include <QElapsedTimer>
#include <QOpenGLWindow>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <deque>

// The GL windows of replay plots appear one at a time, each once the one before has shown its first
// frame: a window's first frame makes its context, and the windows of one analysis would otherwise
// all do so in one event-loop turn.
class GlWindowReveal
{
public:
    static void add(GlReplayPlot *plot)
    {
        waiting().push_back(plot);
        if (!current())
            next();
    }

private:
    static std::deque<QPointer<GlReplayPlot>> &waiting()
    {
        static std::deque<QPointer<GlReplayPlot>> plots;
        return plots;
    }
    static QPointer<QObject> &current()
    {
        static QPointer<QObject> window;
        return window;
    }
    static void next()
    {
        current() = nullptr;
        while (!waiting().empty()) {
            QPointer<GlReplayPlot> plot = waiting().front();
            waiting().pop_front();
            if (!plot)
                continue;
            auto *window = qobject_cast<QOpenGLWindow *>(plot->m_plot->plotWindow());
            current() = window;
            FrameWarmUp::queueStep(plot, [plot] { plot->m_container->show(); });
            // Also on when the window never shows a frame (covered, closed).
            const auto done = [window] {
                if (!current() || current() == window) // null: the window is going
                    next();
            };
            QObject::connect(window, &QOpenGLWindow::frameSwapped, window, done, Qt::SingleShotConnection);
            QObject::connect(window, &QObject::destroyed, done);
            QTimer::singleShot(RevealLimitMs, window, done);
            return;
        }
    }
    static constexpr int RevealLimitMs = 1000;
};

namespace {

GlLinePlot *makePlot(ReplayPlot::Kind kind)
{
    if (kind == ReplayPlot::Kind::Unified)
        return new UnifiedLinePlot;
    return new LineStripWindow;
}

} // namespace

GlReplayPlot::GlReplayPlot(Kind kind, QWidget *parent) : QWidget(parent), m_plot(makePlot(kind))
{
    m_plot->setActive(false);
    // Replay windows open while rows stream in: their first frame must not hold up the GUI.
    m_plot->setWarmUpFirstFrame(true);
    m_plot->processor().setKeepUnits(true);
    // A recorded result none of whose values is a number (a text) gets no line.
    m_plot->setLinesAtFirstNumber(true);
    // The container owns the window from here on.
    m_container = QWidget::createWindowContainer(m_plot->plotWindow(), this);
    m_container->setMinimumSize(300, 200);
    m_container->setFocusPolicy(Qt::StrongFocus);
    // Shown by GlWindowReveal; the layout keeps its place meanwhile.
    QSizePolicy policy = m_container->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    m_container->setSizePolicy(policy);
    m_container->hide();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_container);
    m_repaint.setSingleShot(true);
    m_repaint.setInterval(RepaintIntervalMs);
    connect(&m_repaint, &QTimer::timeout, this, [this] {
        // The plots of a replay take turns: two frames in one event-loop turn would hold the GUI
        // for both.
        static QElapsedTimer lastFrame;
        static const GlReplayPlot *lastPlot = nullptr;
        const qint64 gap = RepaintIntervalMs / 2;
        if (lastPlot != this && lastFrame.isValid() && lastFrame.elapsed() < gap) {
            m_repaint.start(int(gap - lastFrame.elapsed()) + 1);
            return;
        }
        lastFrame.start();
        lastPlot = this;
        m_repaint.setInterval(RepaintIntervalMs);
        showRange(false);
        m_plot->plotWindow()->update();
    });
}

GlReplayPlot::~GlReplayPlot() = default;

void GlReplayPlot::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_revealQueued) {
        m_revealQueued = true;
        GlWindowReveal::add(this);
    }
}

LineStripWindow *GlReplayPlot::lineStrip() const
{
    return dynamic_cast<LineStripWindow *>(m_plot);
}

UnifiedLinePlot *GlReplayPlot::unified() const
{
    return dynamic_cast<UnifiedLinePlot *>(m_plot);
}

void GlReplayPlot::setActive(bool active)
{
    m_plot->setActive(active);
}

void GlReplayPlot::setStartTime(qint64 startMs)
{
    m_plot->setStartTime(startMs);
}

void GlReplayPlot::onNewJob(const CJob &job)
{
    m_plot->onNewJobMainThread(job);
    uploadOnDraw();
}

// A recording is mostly drawn reduced: its blocks go to the GPU only when a zoomed-in view draws them.
void GlReplayPlot::uploadOnDraw()
{
    for (const auto &line : m_plot->plotLines())
        line->setUploadOnDraw(true);
}

void GlReplayPlot::handleJobResultsBatch(const QList<CJob> &jobs)
{
    m_plot->handleJobResultsBatch(jobs);
    uploadOnDraw();
    if (!m_repaint.isActive())
        m_repaint.start();
}

void GlReplayPlot::handleReplayChunk(const ReplayChunk &chunk)
{
    m_plot->handleReplayChunk(chunk);
    uploadOnDraw();
    if (!m_repaint.isActive())
        m_repaint.start();
}

// Following: the newest time window; otherwise every recorded point.
void GlReplayPlot::showRange(bool settled)
{
    float first = 0;
    float last = 0;
    bool any = false;
    for (const auto &line : m_plot->plotLines()) {
        if (line->pointCount() == 0)
            continue;
        const float a = line->pointAt(0).x;
        const float b = line->lastX();
        first = any ? std::min(first, a) : a;
        last = any ? std::max(last, b) : b;
        any = true;
    }
    if (!any)
        return;
    if (m_following) {
        m_plot->setView(last - m_plot->defaultViewWidth(), last);
        return;
    }
    float end = std::max(last, first + 1.0f);
    if (!settled) {
        // While rows stream in, the view's end waits ahead of the newest point and moves a quarter
        // of the span at a time: the lines then draw only their new columns (Line's reduction).
        if (first != m_streamFirst || end > m_streamEnd) {
            m_streamFirst = first;
            m_streamEnd = first + (end - first) * 1.25f;
        }
        end = m_streamEnd;
    }
    m_plot->setView(first, end);
}

void GlReplayPlot::finish()
{
    m_repaint.stop();
    m_following = false;
    showRange();
    m_plot->plotWindow()->update();
}

void GlReplayPlot::setFollowing(bool on)
{
    m_following = on;
    showRange();
    m_plot->plotWindow()->update();
}

// The window's CSV and a sidecar naming its data columns in order.
bool GlReplayPlot::exportCsv(const QString &path, const CJob &, QString *error) const
{
    if (!m_plot->exportCsv(path)) {
        *error = m_plot->plotLines().isEmpty() ? QStringLiteral("Nothing to export: the plot has no lines.")
                                               : QStringLiteral("Cannot write %1.").arg(path);
        return false;
    }
    return writeInfoSidecar(path, m_plot->startTime(), m_plot->csvColumns(), error);
}

void GlReplayPlot::startCsvExport(const QString &path, const CJob &, const std::function<void(int)> &progress,
                                  const std::function<void(const QString &)> &done)
{
    startLinesExport(m_plot, path, progress, done);
}

ReplayPlot *GpuReplayPlotFactory::create(ReplayPlot::Kind kind, QWidget *parent)
{
    return new GlReplayPlot(kind, parent);
}

GpuReplayPlotFactory *GpuReplayPlotFactory::instance()
{
    // A replay window is opening: its plots' windows follow with the first rows.
    VectorWindow::startRendererProbe();
    static GpuReplayPlotFactory factory;
    return &factory;
}
