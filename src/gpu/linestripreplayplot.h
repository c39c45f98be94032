#pragma once
#include "plots/replayplot.h"

#include <QTimer>
#include <QWidget>

class LineStripWindow;

// The GL line-strip window as the strip plot of the replay windows: inactive, recorded units kept,
// repainted a few times a second while chunks stream in, the whole range shown at the end.
class LineStripReplayPlot : public QWidget, public ReplayPlot
{
    Q_OBJECT
public:
    static constexpr int RepaintIntervalMs = 250;

    explicit LineStripReplayPlot(QWidget *parent = nullptr);
    ~LineStripReplayPlot() override;

    void setActive(bool active) override;
    void setStartTime(qint64 startMs) override;
    void onNewJob(const CJob &job) override;
    void handleJobResultsBatch(const QList<CJob> &jobs) override;
    void finish() override;
    bool isFollowing() const override { return m_following; }
    void setFollowing(bool on) override;
    bool exportCsv(const QString &path, const CJob &baseJob, QString *error) const override;
    QWidget *widget() override { return this; }

    LineStripWindow *window() const { return m_window; }
    QWidget *container() const { return m_container; }

private:
    void showRange();

    LineStripWindow *m_window;
    QWidget *m_container;
    QTimer m_repaint;
    bool m_following = false;
};

// Replay plots with the GL line strip; the unified plot stays the standard one.
class GpuReplayPlotFactory : public ReplayPlotFactory
{
public:
    ReplayPlot *create(ReplayPlot::Kind kind, QWidget *parent) override;
    static GpuReplayPlotFactory *instance();
};
