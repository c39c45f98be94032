/*
 * Shows a LineStripWindow as the replay windows' strip plot: the window is wrapped in a widget
 * container, fed job results, and repainted by a single-shot timer while chunks stream in. Each
 * timer shot and each following change recomputes the view from the lines' first and last points;
 * finish stops the timer, leaves following and shows every point.
 */
#include "linestripreplayplot.h"
#include "linestripwindow.h"
#include "plots/plotexport.h"
#include "recording/csvlogformat.h"

#include <QVBoxLayout>
#include <algorithm>

LineStripReplayPlot::LineStripReplayPlot(QWidget *parent) : QWidget(parent), m_window(new LineStripWindow)
{
    // Starts inactive; the replay turns it on through setActive.
    m_window->setActive(false);
    m_window->processor().setKeepUnits(true);
    // The container owns the window from here on.
    m_container = QWidget::createWindowContainer(m_window, this);
    m_container->setMinimumSize(300, 200);
    m_container->setFocusPolicy(Qt::StrongFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_container);
    m_repaint.setSingleShot(true);
    m_repaint.setInterval(RepaintIntervalMs);
    connect(&m_repaint, &QTimer::timeout, this, [this] {
        showRange();
        m_window->update();
    });
}

LineStripReplayPlot::~LineStripReplayPlot() = default;

void LineStripReplayPlot::setActive(bool active)
{
    m_window->setActive(active);
}

void LineStripReplayPlot::setStartTime(qint64 startMs)
{
    m_window->setStartTime(startMs);
}

void LineStripReplayPlot::onNewJob(const CJob &job)
{
    m_window->onNewJobMainThread(job);
}

void LineStripReplayPlot::handleJobResultsBatch(const QList<CJob> &jobs)
{
    m_window->handleJobResultsBatch(jobs);
    // Started only when idle, so a steady stream of batches repaints every 250 ms instead of
    // pushing the timer back on each batch.
    if (!m_repaint.isActive())
        m_repaint.start();
}

// Following: the newest time window; otherwise every recorded point.
void LineStripReplayPlot::showRange()
{
    // The view spans the earliest first point and the latest last point over all lines; lines
    // without points are skipped, and with none the view stays as it was.
    float first = 0;
    float last = 0;
    bool any = false;
    for (const auto &line : m_window->lines()) {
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
    // Following shows timeWindow seconds ending at the newest point, e.g. last 40 with a 10 s
    // window gives 30..40; otherwise the view is at least one second wide, so a single time 5
    // gives 5..6.
    if (m_following)
        m_window->setView(last - m_window->timeWindow(), last);
    else
        m_window->setView(first, std::max(last, first + 1.0f));
}

void LineStripReplayPlot::finish()
{
    m_repaint.stop();
    m_following = false;
    showRange();
    m_window->update();
}

void LineStripReplayPlot::setFollowing(bool on)
{
    m_following = on;
    showRange();
    m_window->update();
}

// The strip CSV (time in seconds, one column per line) and a sidecar naming its columns in order.
bool LineStripReplayPlot::exportCsv(const QString &path, const CJob &baseJob, QString *error) const
{
    if (!m_window->exportCsv(path)) {
        *error = m_window->lines().isEmpty() ? QStringLiteral("Nothing to export: the plot has no lines.")
                                             : QStringLiteral("Cannot write %1.").arg(path);
        return false;
    }
    // The sidecar lists one column per line result, named after it and tied to baseJob, with the
    // comma the strip CSV uses.
    CsvLogOptions options;
    options.separator = QLatin1Char(',');
    QList<CJobResultPair> columns;
    for (const CJobResult &r : m_window->lineResults()) {
        CJobResultPair pair(baseJob, r.name);
        pair.result = r;
        columns.append(pair);
    }
    return PlotExport::writeFile(CsvLogFormat::infoPath(path),
                                 CsvLogFormat::infoDocument(m_window->startTime(), options, columns), error);
}

ReplayPlot *GpuReplayPlotFactory::create(ReplayPlot::Kind kind, QWidget *parent)
{
    // Only the line strip is made here; every other kind comes from the standard factory.
    if (kind == ReplayPlot::Kind::LineStrip)
        return new LineStripReplayPlot(parent);
    return ReplayPlotFactory::standard()->create(kind, parent);
}

GpuReplayPlotFactory *GpuReplayPlotFactory::instance()
{
    static GpuReplayPlotFactory factory;
    return &factory;
}
