/*
 * RecordingPlot stands in for a replay plot widget: each call from the replay windows is logged as
 * a short text in calls, and the jobs and batch sizes it gets are kept, so a test can check the
 * order and chunking of a replay. RecordingPlotFactory hands out these plots, passes its onBatch
 * hook to each one and keeps a guarded pointer to each, which turns null when the plot is deleted.
 * TestHost puts sub-windows into a QMdiArea that it shows.
 */
#pragma once
// A replay plot that records what the windows call, for tests without Qwt or GL.
#include "plots/replayplot.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

class RecordingPlot : public QWidget, public ReplayPlot
{
public:
    RecordingPlot(Kind kind, QWidget *parent) : QWidget(parent), kind(kind) {}

    // The bool is formatted as a number, so the log reads "active 0" or "active 1".
    void setActive(bool active) override { calls.append(QStringLiteral("active %1").arg(active)); }
    void setStartTime(qint64 startMs) override
    {
        startTime = startMs;
        calls.append(QStringLiteral("start %1").arg(startMs));
    }
    void onNewJob(const CJob &job) override
    {
        newJobs.append(job);
        calls.append(QStringLiteral("newJob"));
    }
    void handleJobResultsBatch(const QList<CJob> &jobs) override
    {
        // Only the size of the batch is kept; onBatch runs after it is recorded, so a hook already
        // sees batches.size() == 1 during the first batch.
        batches.append(int(jobs.size()));
        calls.append(QStringLiteral("batch %1").arg(jobs.size()));
        if (onBatch)
            onBatch(this);
    }
    void finish() override { calls.append(QStringLiteral("finish")); }
    bool isFollowing() const override { return following; }
    void setFollowing(bool on) override { following = on; }
    // Reports success without writing anything.
    bool exportCsv(const QString &, const CJob &, QString *) const override { return true; }
    QWidget *widget() override { return this; }

    const Kind kind;
    qint64 startTime = -1;
    bool following = false;
    QList<CJob> newJobs;
    QList<int> batches;
    QStringList calls;
    // Copied from the factory when the plot is made.
    std::function<void(RecordingPlot *)> onBatch;
};

class RecordingPlotFactory : public ReplayPlotFactory
{
public:
    ReplayPlot *create(ReplayPlot::Kind kind, QWidget *parent) override
    {
        auto *plot = new RecordingPlot(kind, parent);
        plot->onBatch = onBatch;
        made.append(plot);
        return plot;
    }
    // The plots made, in order (null once deleted).
    QList<QPointer<RecordingPlot>> made;
    // A hook set here reaches only plots created afterwards.
    std::function<void(RecordingPlot *)> onBatch;
};

// An MDI area as the main window's stand-in.
#include "replay/replaywindowhost.h"
#include <QMdiArea>
#include <QMdiSubWindow>

class TestHost : public ReplayWindowHost
{
public:
    TestHost()
    {
        // The area is sized and shown so the sub-windows added to it are visible during the tests.
        area.resize(1400, 1000);
        area.show();
    }
    QMdiSubWindow *addSubWindow(QWidget *widget) override { return area.addSubWindow(widget); }
    QMdiArea area;
};
