#pragma once
#include "jobs/cjob.h"
#include "plots/replayplot.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>

class QDockWidget;
class ReplayProgress;

class QWidget;

// One analysis of a replay: a frame (QMainWindow) with a line-strip plot and a unified plot, fed
// chunk by chunk. The plots are children of the frame from the start, so deleting the frame frees
// everything, whether or not the docks were made.
class ReplayAnalysis
{
public:
    ReplayAnalysis(ReplayPlotFactory *factory, QWidget *frameParent, const QString &objectName,
                   const QString &title, const CJob &baseJob);
    ~ReplayAnalysis();
    ReplayAnalysis(const ReplayAnalysis &) = delete;
    ReplayAnalysis &operator=(const ReplayAnalysis &) = delete;

    QMainWindow *frame() const { return m_frame; }
    ReplayPlot *lineStrip() const { return m_lineStrip; }
    ReplayPlot *unified() const { return m_unified; }
    const CJob &baseJob() const { return m_baseJob; }

    // The first chunk sets the plots' lines up from its first job; every chunk is one batch per plot.
    void feed(const ReplayChunk &chunk, int chunkIndex);
    void finish();
    // The two docks: line strip at the top, unified plot at the bottom.
    void addDocks(const QString &lineStripTitle, const QString &unifiedTitle,
                  const QString &lineStripExportBase, const QString &unifiedExportBase);
    // Hands the frame over (to a sub-window or to itself); the analysis no longer deletes it.
    QMainWindow *release();

    // 60 % / 40 % of the height for the two docks; every splitter resizes opaquely.
    static void adjustSplitters(QMainWindow *frame);

private:
    QPointer<QMainWindow> m_frame;
    ReplayPlot *m_lineStrip = nullptr;
    ReplayPlot *m_unified = nullptr;
    QDockWidget *m_top = nullptr;
    QDockWidget *m_bottom = nullptr;
    CJob m_baseJob;
    bool m_newJobSent = false;
};

// Feeds a loader's chunk to the analysis (none: the chunk is dropped), counts it and frees it.
void consumeChunk(ReplayAnalysis *analysis, ReplayChunk *chunk, int chunkIndex, ReplayProgress *progress);

// The look of a replay window's status strip: progress, reports of the loader, errors.
enum class StatusTone
{
    Normal,
    Warning,
    Error,
};
QString statusStyleSheet(StatusTone tone);
