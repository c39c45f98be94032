#pragma once
#include "plots/replayplot.h"

#include <QTimer>
#include <QWidget>

class GlLinePlot;
class LineStripWindow;
class UnifiedLinePlot;

// A GL line window (line strips or unified plot) as a plot of the replay windows: inactive,
// recorded units kept, repainted a few times a second while chunks stream in, the whole range shown
// at the end.
class GlReplayPlot : public QWidget, public ReplayPlot
{
    Q_OBJECT
public:
    static constexpr int RepaintIntervalMs = 250;

    explicit GlReplayPlot(Kind kind, QWidget *parent = nullptr);
    ~GlReplayPlot() override;

    void setActive(bool active) override;
    void setStartTime(qint64 startMs) override;
    void onNewJob(const CJob &job) override;
    void handleJobResultsBatch(const QList<CJob> &jobs) override;
    void handleReplayChunk(const ReplayChunk &chunk) override;
    void finish() override;
    bool isFollowing() const override { return m_following; }
    void setFollowing(bool on) override;
    bool exportCsv(const QString &path, const CJob &baseJob, QString *error) const override;
    void startCsvExport(const QString &path, const CJob &baseJob, const std::function<void(int)> &progress,
                        const std::function<void(const QString &)> &done) override;
    QWidget *widget() override { return this; }

    GlLinePlot *plot() const { return m_plot; }
    LineStripWindow *lineStrip() const;
    UnifiedLinePlot *unified() const;
    QWidget *container() const { return m_container; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    friend class GlWindowReveal;
    // Following: the newest time window; otherwise every recorded point, with room for more while
    // rows still stream in (not settled).
    void showRange(bool settled = true);
    void uploadOnDraw();

    GlLinePlot *m_plot;
    QWidget *m_container;
    QTimer m_repaint;
    bool m_following = false;
    bool m_revealQueued = false;
    float m_streamFirst = 0;
    float m_streamEnd = -1;
};

// Replay plots drawn with OpenGL.
class GpuReplayPlotFactory : public ReplayPlotFactory
{
public:
    ReplayPlot *create(ReplayPlot::Kind kind, QWidget *parent) override;
    static GpuReplayPlotFactory *instance();
};
