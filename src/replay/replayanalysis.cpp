/*
 * Builds one replay analysis: a QMainWindow frame holding a line-strip plot and a unified plot
 * made by a ReplayPlotFactory. JobHistoryWindow drives it in this order: construct, feed each
 * chunk, addDocks, finish, then release to hand the frame out. Until release the destructor
 * deletes the frame. Compact chunks are also scanned for results that never carry a finite number,
 * which notPlottedText reports. consumeChunk and statusStyleSheet are free helpers for chunk
 * delivery and the status strip's colours.
 */
#include "replay/replayanalysis.h"
#include "plots/notplotted.h"
#include "plots/replaydock.h"
#include "replay/replayprogress.h"

#include <QDockWidget>
#include <QMainWindow>
#include <QSplitter>
#include <QWidget>

#include <cmath>

ReplayAnalysis::ReplayAnalysis(ReplayPlotFactory *factory, QWidget *frameParent, const QString &objectName,
                               const QString &title, const CJob &baseJob)
    : m_baseJob(baseJob)
{
    if (!factory)
        factory = ReplayPlotFactory::standard();
    m_frame = new QMainWindow(frameParent);
    // Only an embedded frame loses its window flags; without a parent it stays a top-level window.
    if (frameParent)
        m_frame->setWindowFlags(Qt::Widget); // embedded, not a window of its own
    m_frame->setObjectName(objectName);
    m_frame->setWindowTitle(title);
    m_frame->setMinimumSize(600, 400);
    m_frame->setDockNestingEnabled(true);
    m_frame->setDockOptions(QMainWindow::AllowNestedDocks | QMainWindow::AllowTabbedDocks |
                            QMainWindow::GroupedDragging);
    m_lineStrip = factory->create(ReplayPlot::Kind::LineStrip, m_frame);
    m_unified = factory->create(ReplayPlot::Kind::Unified, m_frame);
    // Both plots start hidden; addDocks shows them once they sit in their docks.
    for (ReplayPlot *plot : {m_lineStrip, m_unified}) {
        QWidget *w = plot->widget();
        w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        w->setMinimumSize(300, 200);
        w->hide();
        plot->setActive(false);
        plot->setStartTime(baseJob.lastExecMs);
    }
}

ReplayAnalysis::~ReplayAnalysis()
{
    // After release() m_frame is null, so a frame that was handed out is not deleted here.
    delete m_frame.data();
}

void ReplayAnalysis::feed(const ReplayChunk &chunk, int chunkIndex)
{
    if (!m_frame || chunk.isEmpty())
        return;
    if (!m_newJobSent) { // the first chunk, index 0
        m_newJobSent = true;
        // Every recorded result may get a line, also one whose first value is a text or missing:
        // the plots draw a line from a result's first number on.
        CJob first = chunk.job(0);
        if (chunk.isCompact())
            first.results = chunk.layout().results;
        m_lineStrip->onNewJob(first);
        m_unified->onNewJob(first);
    }
    if (chunk.isCompact())
        noteValues(chunk);
    m_lineStrip->handleReplayChunk(chunk);
    m_unified->handleReplayChunk(chunk);
}

// A result is looked at until its first number.
void ReplayAnalysis::noteValues(const ReplayChunk &chunk)
{
    const QList<CJobResult> &results = chunk.layout().results;
    // The names and flags are rebuilt only when the result count changes. With the same count the
    // flags carry over from chunk to chunk, so a result already seen as a number is skipped.
    if (m_names.size() != results.size()) {
        m_names.clear();
        for (const CJobResult &r : results)
            m_names.append(r.name);
        m_number.assign(size_t(results.size()), false);
        m_text.assign(size_t(results.size()), false);
    }
    for (int c = 0; c < chunk.width(); ++c) {
        if (m_number[size_t(c)])
            continue;
        for (qsizetype row = 0; row < chunk.size(); ++row) {
            // Rows shorter than this column are skipped.
            if (c >= chunk.count(row))
                continue;
            // E.g. a column holding "abc", a non-finite value, then 3.2 first sets the text flag
            // and then the number flag. Once the number flag is set, the text flag no longer
            // counts in notPlotted.
            if (std::isfinite(chunk.number(row, c))) {
                m_number[size_t(c)] = true;
                break;
            }
            if (!m_text[size_t(c)] && chunk.isText(row, c))
                m_text[size_t(c)] = true;
        }
    }
}

QStringList ReplayAnalysis::notPlotted(bool text) const
{
    QStringList names;
    for (qsizetype c = 0; c < m_names.size(); ++c) {
        const QByteArray &name = m_names.at(c);
        // notPlotted(true) lists results that had text but no number, and notPlotted(false) lists
        // those with neither. Names ending in _EINH or _INFO are never listed.
        if (m_number[size_t(c)] || m_text[size_t(c)] != text || name.endsWith("_EINH") ||
            name.endsWith("_INFO"))
            continue;
        names.append(QString::fromUtf8(name));
    }
    return names;
}

QString ReplayAnalysis::notPlottedText(const QString &noun) const
{
    return ::notPlottedText(noun, notPlotted(true), notPlotted(false));
}

void ReplayAnalysis::finish()
{
    if (!m_frame)
        return;
    m_lineStrip->finish();
    m_unified->finish();
}

void ReplayAnalysis::addDocks(const QString &lineStripTitle, const QString &unifiedTitle,
                              const QString &lineStripExportBase, const QString &unifiedExportBase)
{
    // A second call does nothing: m_top is already set.
    if (!m_frame || m_top)
        return;
    m_top = createLineStripDock(m_frame, m_lineStrip, m_baseJob, lineStripTitle, lineStripTitle,
                                lineStripExportBase);
    m_bottom =
        createUnifiedPlotDock(m_frame, m_unified, m_baseJob, unifiedTitle, unifiedTitle, unifiedExportBase);
    m_frame->addDockWidget(Qt::TopDockWidgetArea, m_top);
    m_frame->addDockWidget(Qt::BottomDockWidgetArea, m_bottom);
    m_lineStrip->widget()->show();
    m_unified->widget()->show();
}

QMainWindow *ReplayAnalysis::release()
{
    QMainWindow *frame = m_frame;
    m_frame = nullptr;
    return frame;
}

void ReplayAnalysis::adjustSplitters(QMainWindow *frame)
{
    if (!frame)
        return;
    for (QSplitter *splitter : frame->findChildren<QSplitter *>()) {
        splitter->setOpaqueResize(true);
        splitter->setChildrenCollapsible(false);
        const int h = splitter->height();
        // Vertical two-pane splitters get a 60/40 split, e.g. a height of 500 gives 300 and 200.
        if (splitter->orientation() == Qt::Vertical && splitter->count() == 2 && h > 0)
            splitter->setSizes({int(h * 0.6), int(h * 0.4)});
    }
    // Docks in the top and bottom areas are split by the frame's own layout, not by a splitter.
    QList<QDockWidget *> docks;
    for (QDockWidget *dock : frame->findChildren<QDockWidget *>(Qt::FindDirectChildrenOnly)) {
        if (!dock->isFloating() && dock->isVisible())
            docks.append(dock);
    }
    const int h = frame->height();
    if (docks.size() == 2 && h > 0) {
        // Orders the pair so the top dock gets the 60 % share.
        const bool topFirst = frame->dockWidgetArea(docks[0]) == Qt::TopDockWidgetArea;
        if (!topFirst)
            std::swap(docks[0], docks[1]);
        frame->resizeDocks(docks, {int(h * 0.6), int(h * 0.4)}, Qt::Vertical);
    }
}

void consumeChunk(ReplayAnalysis *analysis, ReplayChunk *chunk, int chunkIndex, ReplayProgress *progress)
{
    if (!chunk)
        return;
    if (analysis)
        analysis->feed(*chunk, chunkIndex);
    // The rows are counted even without an analysis; progress is dereferenced, so it must not be
    // null.
    progress->addRows(int(chunk->size()));
    // The chunk is freed here, so the caller must not use it afterwards.
    delete chunk;
}

// Fixed colours on a fixed dark strip: readable (above 4.5:1) whatever the theme.
QString statusStyleSheet(StatusTone tone)
{
    switch (tone) {
    case StatusTone::Warning:
        return QStringLiteral("QLabel { background: #2e2a14; color: #ffd966; padding: 4px 8px; }");
    case StatusTone::Error:
        return QStringLiteral("QLabel { background: #3a1a1a; color: #ff6666; padding: 4px 8px; }");
    case StatusTone::Normal:
        break;
    }
    // Normal, and any value outside the three cases, gets the neutral dark strip.
    return QStringLiteral("QLabel { background: #1a1a1a; color: #ddd; padding: 4px 8px; }");
}
