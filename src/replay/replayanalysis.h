#pragma once
#include "jobs/cjob.h"
#include "plots/replayplot.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <vector>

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

    // The first chunk sets the plots' lines up: from its layout (every recorded result) when it has
    // one, else from its first job. Every chunk is one batch per plot.
    void feed(const ReplayChunk &chunk, int chunkIndex);
    void finish();
    // The two docks: line strip at the top, unified plot at the bottom.
    void addDocks(const QString &lineStripTitle, const QString &unifiedTitle,
                  const QString &lineStripExportBase, const QString &unifiedExportBase);
    // Hands the frame over (to a sub-window or to itself); the analysis no longer deletes it.
    QMainWindow *release();

    // Recorded results none of whose values read as a number: the plots draw no line for them.
    // Those with a text, and those without any value, by name in recorded order (units and info
    // texts, which are never drawn, left out).
    QStringList textColumns() const { return notPlotted(true); }
    QStringList emptyColumns() const { return notPlotted(false); }
    // "1 text column not plotted: JOB_STATUS" (noun "column"), the empty ones likewise, joined by
    // "; "; empty when every result has a number.
    QString notPlottedText(const QString &noun) const;

    // 60 % / 40 % of the height for the two docks; every splitter resizes opaquely.
    static void adjustSplitters(QMainWindow *frame);

private:
    void noteValues(const ReplayChunk &chunk);
    QStringList notPlotted(bool text) const;

    QPointer<QMainWindow> m_frame;
    ReplayPlot *m_lineStrip = nullptr;
    ReplayPlot *m_unified = nullptr;
    QDockWidget *m_top = nullptr;
    QDockWidget *m_bottom = nullptr;
    CJob m_baseJob;
    bool m_newJobSent = false;
    // Per recorded result of the chunks' layout: a number seen, a text seen.
    QList<QByteArray> m_names;
    std::vector<bool> m_number;
    std::vector<bool> m_text;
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
